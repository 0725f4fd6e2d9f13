#include "image/input_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "image/allocation.h"

namespace skalivo {

namespace {

using Clock = std::chrono::steady_clock;

// The memory check is asked again each time the copy grows by this much.
constexpr int64_t kMemoryCheckStep = int64_t{16} << 20;
constexpr size_t kChunkBytes = size_t{1} << 16;

std::atomic<int64_t> g_maxBytes{kMaxStreamBytes};
std::atomic<int> g_idleMilliseconds{kStreamIdleSeconds * 1000};

// One stream read while a scope lives. The stream's own descriptor stays
// open with it, so that its device and inode name no other pipe meanwhile.
struct StreamCopy {
  dev_t device;
  ino_t inode;
  int source;
  int copy;   // the content, or -1 when reading it failed
  int error;  // why, when it failed
};

std::mutex g_mutex;
int g_scopes = 0;                  // StreamCopyScopes alive; guarded by g_mutex
std::vector<StreamCopy> g_copies;  // kept while a scope lives; guarded by g_mutex

// An unnamed pipe (`cat x.bmp |`) has had its writer from the start: reading
// nothing means its end. A named pipe that no writer has opened yet reads as
// ended too, and must be waited for.
bool IsNamedPipe(int fd, const struct stat& st) {
  if (!S_ISFIFO(st.st_mode)) return false;
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  char target[16] = {};
  const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
  return n < 0 || std::strncmp(target, "pipe:", 5) != 0;
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Waits for `source` to be readable until the idle time since `lastData`
// runs out. 1 when it may be read, 0 when the time ran out, -1 on an error.
int AwaitData(int source, Clock::time_point lastData) {
  for (;;) {
    const auto idle = std::chrono::milliseconds(g_idleMilliseconds.load());
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(lastData + idle - Clock::now());
    if (left.count() <= 0) return 0;
    pollfd p{source, POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min<int64_t>(left.count(), INT32_MAX)));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return -1;
    if (r > 0) return 1;
  }
}

// Reads `source` to its end into a new memory file. Its descriptor, or -1
// with errno set.
int ReadStream(int source, bool namedPipe) {
  const int copy = ::memfd_create("skalivo-input", MFD_CLOEXEC);
  if (copy < 0) return -1;
  const auto fail = [copy](int error) {
    ::close(copy);
    errno = error;
    return -1;
  };
  std::vector<char> chunk(kChunkBytes);
  int64_t total = 0;
  int64_t checkedUpTo = 0;
  bool waitForWriter = namedPipe;
  bool toldReadable = false;  // the last wait said the stream may be read
  Clock::time_point lastData = Clock::now();
  for (;;) {
    const ssize_t n = ::read(source, chunk.data(), chunk.size());
    if (n > 0) {
      if (total + n > g_maxBytes.load()) return fail(EFBIG);
      if (total + n > checkedUpTo) {
        if (!AllocationFits(total + n + kMemoryCheckStep)) return fail(ENOMEM);
        checkedUpTo = total + n + kMemoryCheckStep;
      }
      if (!WriteAll(copy, chunk.data(), static_cast<size_t>(n))) return fail(errno);
      total += n;
      lastData = Clock::now();
      waitForWriter = false;
      toldReadable = false;
      continue;
    }
    if (n == 0 && !waitForWriter) break;  // the end of the stream
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return fail(errno);
    // Nothing yet: a writer that sends nothing at the moment, or a named
    // pipe still without a writer. A device that cannot be waited for says
    // it may be read and then has nothing: it is asked again a little later.
    if (toldReadable) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int r = AwaitData(source, lastData);
    if (r == 0) return fail(ETIMEDOUT);
    if (r < 0) return fail(errno);
    toldReadable = true;
    // Once a writer has come, its data or its going away shows in the read.
    if (n == 0) waitForWriter = false;
  }
  return copy;
}

// A descriptor of its own, at the start, on the copy `copy`.
int Reopen(int copy) {
  const std::string self = "/proc/self/fd/" + std::to_string(copy);
  int fd = ::open(self.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) return fd;
  // Without /proc, a duplicate shares the copy's position; each reader
  // begins at the start all the same.
  fd = ::fcntl(copy, F_DUPFD_CLOEXEC, 0);
  if (fd >= 0 && ::lseek(fd, 0, SEEK_SET) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  return fd;
}

int Give(const StreamCopy& entry) {
  if (entry.copy < 0) {
    errno = entry.error;
    return -1;
  }
  return Reopen(entry.copy);
}

}  // namespace

StreamCopyScope::StreamCopyScope() {
  std::lock_guard<std::mutex> lock(g_mutex);
  ++g_scopes;
}

StreamCopyScope::~StreamCopyScope() {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (--g_scopes > 0) return;
  for (const StreamCopy& entry : g_copies) {
    ::close(entry.source);
    if (entry.copy >= 0) ::close(entry.copy);
  }
  g_copies.clear();
}

int OpenStreamCopy(int fd, const struct stat& st) {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (const StreamCopy& entry : g_copies) {
    if (entry.device == st.st_dev && entry.inode == st.st_ino) {
      ::close(fd);
      return Give(entry);
    }
  }
  const int copy = ReadStream(fd, IsNamedPipe(fd, st));
  const int error = errno;
  if (g_scopes == 0) {
    // Nothing keeps it: the copy itself is the one opening's.
    ::close(fd);
    if (copy >= 0 && ::lseek(copy, 0, SEEK_SET) != 0) {
      const int seekError = errno;
      ::close(copy);
      errno = seekError;
      return -1;
    }
    errno = error;
    return copy;
  }
  const StreamCopy entry{st.st_dev, st.st_ino, fd, copy, copy < 0 ? error : 0};
  g_copies.push_back(entry);
  return Give(entry);
}

std::string StreamFailureText(int error) {
  if (error == EFBIG) {
    const int64_t most = g_maxBytes.load();
    return "it sends more than " + (most % (int64_t{1} << 20) == 0
                                        ? std::to_string(most >> 20) + " MiB"
                                        : std::to_string(most) + " bytes");
  }
  if (error == ETIMEDOUT) {
    const int ms = g_idleMilliseconds.load();
    return "nothing came through it for " + (ms % 1000 == 0 ? std::to_string(ms / 1000) + " seconds"
                                                            : std::to_string(ms) + " milliseconds");
  }
  return std::strerror(error);
}

void SetStreamLimitsForTesting(int64_t maxBytes, int idleMilliseconds) {
  g_maxBytes = maxBytes < 0 ? kMaxStreamBytes : maxBytes;
  g_idleMilliseconds = idleMilliseconds < 0 ? kStreamIdleSeconds * 1000 : idleMilliseconds;
}

}  // namespace skalivo
