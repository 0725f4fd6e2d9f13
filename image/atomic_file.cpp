#include "image/atomic_file.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

namespace skalivo {

namespace {

std::atomic<int64_t> g_failAfter{-1};

// The buffer of the output stream: a 2 MB picture goes out in a few dozen
// writes instead of hundreds.
constexpr size_t kStreamBufferSize = size_t{64} << 10;

std::mutex& PendingMutex() {
  static std::mutex m;
  return m;
}
std::set<std::string>& Pending() {
  static std::set<std::string> s;
  return s;
}

// The stream over the temporary file counts what passes through it so that
// tests can make a write fail at a chosen byte, as a full disk would.
struct Cookie {
  int fd;
  int64_t* written;
  bool* failed;
};

ssize_t CookieWrite(void* c, const char* buf, size_t size) {
  auto* cookie = static_cast<Cookie*>(c);
  const int64_t limit = g_failAfter.load();
  size_t allowed = size;
  if (limit >= 0) {
    const int64_t room = limit - *cookie->written;
    if (room <= 0) {
      *cookie->failed = true;
      errno = ENOSPC;
      return -1;
    }
    if (static_cast<int64_t>(size) > room) allowed = static_cast<size_t>(room);
  }
  size_t done = 0;
  while (done < allowed) {
    const ssize_t n = ::write(cookie->fd, buf + done, allowed - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      *cookie->failed = true;
      return done > 0 ? static_cast<ssize_t>(done) : -1;
    }
    done += static_cast<size_t>(n);
  }
  *cookie->written += static_cast<int64_t>(done);
  if (done < size) {
    *cookie->failed = true;
    errno = ENOSPC;
    return done > 0 ? static_cast<ssize_t>(done) : -1;
  }
  return static_cast<ssize_t>(done);
}

int CookieClose(void* c) {
  auto* cookie = static_cast<Cookie*>(c);
  const int rc = ::close(cookie->fd);
  delete cookie;
  return rc;
}

// The path whose folder receives the temporary file: the file a symbolic
// link finally names, so that writing through a link replaces its target.
// Empty for a chain of links that never ends (a loop), which names no file.
std::string ResolveTarget(const std::string& path) {
  std::string current = path;
  for (int depth = 0; depth < 40; ++depth) {
    struct stat st;
    if (::lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return current;
    std::string link(PATH_MAX, '\0');
    const ssize_t n = ::readlink(current.c_str(), link.data(), link.size());
    if (n < 0) return current;
    link.resize(static_cast<size_t>(n));
    if (!link.empty() && link[0] == '/') {
      current = link;
    } else {
      const size_t slash = current.rfind('/');
      current = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) + link;
    }
  }
  return std::string();
}

// The name of the temporary file for `name` in `folder` (which ends in "/" or
// is empty), with six X for mkstemps: "." + name + ".skalivo-XXXXXX.tmp".
// The copy of `name` is cut short where the whole would pass the system's
// limits on a name or a path, so that every name the system accepts can be
// written; empty when even a temporary name without it does not fit.
std::string TemporaryName(const std::string& folder, const std::string& name) {
  static constexpr char kPrefix[] = ".";
  static constexpr char kSuffix[] = ".skalivo-XXXXXX.tmp";
  const size_t fixed = sizeof kPrefix - 1 + sizeof kSuffix - 1;
  long nameMax = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  if (nameMax <= 0) nameMax = NAME_MAX;
  // PATH_MAX counts the terminating zero.
  if (static_cast<size_t>(nameMax) < fixed || folder.size() + fixed >= PATH_MAX)
    return std::string();
  const size_t pathRoom = PATH_MAX - 1 - folder.size() - fixed;
  const size_t keep = std::min({name.size(), static_cast<size_t>(nameMax) - fixed, pathRoom});
  return kPrefix + name.substr(0, keep) + kSuffix;
}

mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

InputFile::InputFile(const std::string& path) {
  file_ = std::fopen(path.c_str(), "rb");
  // A folder opens here but reads as an empty file; it cannot be opened as a
  // file, so it is refused as one that cannot be opened.
  struct stat st;
  if (file_ != nullptr && ::fstat(::fileno(file_), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::fclose(file_);
    file_ = nullptr;
    errno = EISDIR;
  }
}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    Close();
    file_ = other.file_;
    other.file_ = nullptr;
  }
  return *this;
}

void InputFile::Close() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
}

int64_t ReadRowsInPlace(FILE* in, uint8_t* first, int64_t step, int64_t rowBytes, int64_t count) {
  if (rowBytes <= 0 || count <= 0) return 0;
  const int64_t total = rowBytes * count;
  const int fd = ::fileno(in);
  struct stat st;
  const off_t start = ::ftello(in);
  if (fd < 0 || start < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    int64_t got = 0;
    for (int64_t i = 0; i < count; ++i) {
      const size_t n = std::fread(first + i * step, 1, static_cast<size_t>(rowBytes), in);
      got += static_cast<int64_t>(n);
      if (n < static_cast<size_t>(rowBytes)) break;
    }
    return got;
  }
  // The stream's buffer may hold bytes past `start`; they are read again from
  // the file itself.
  std::vector<iovec> rows(static_cast<size_t>(std::min<int64_t>(count, IOV_MAX)));
  int64_t got = 0;
  while (got < total) {
    const int64_t row = got / rowBytes;
    const int64_t skip = got % rowBytes;  // a request may end inside a row
    const int64_t rowCount = std::min<int64_t>(count - row, IOV_MAX);
    for (int64_t k = 0; k < rowCount; ++k) {
      rows[k].iov_base = first + (row + k) * step;
      rows[k].iov_len = static_cast<size_t>(rowBytes);
    }
    rows[0].iov_base = static_cast<uint8_t*>(rows[0].iov_base) + skip;
    rows[0].iov_len -= static_cast<size_t>(skip);
    const ssize_t n = ::preadv(fd, rows.data(), static_cast<int>(rowCount), start + got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  if (::fseeko(in, start + got, SEEK_SET) != 0) std::clearerr(in);
  return got;
}

AtomicOutputFile::~AtomicOutputFile() { Abandon(); }

bool AtomicOutputFile::Open(const std::string& path) {
  Abandon();
  if (path.empty()) {
    errno = ENOENT;
    return false;
  }
  target_ = ResolveTarget(path);
  if (target_.empty()) {
    errno = ELOOP;  // replacing a link of the loop would break the loop's links
    return false;
  }
  struct stat st;
  if (::stat(target_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    // A folder cannot be replaced, and a device, pipe or socket must not be
    // replaced by a plain file (a link to /dev/null would take /dev/null away).
    errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
    target_.clear();
    return false;
  }
  const size_t slash = target_.rfind('/');
  const std::string folder =
      slash == std::string::npos ? std::string() : target_.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
  // A leading "." hides it; the ".tmp" ending keeps it from passing for a picture.
  const std::string bufferName = TemporaryName(folder, name);
  if (bufferName.empty()) {
    errno = ENAMETOOLONG;
    target_.clear();
    return false;
  }
  std::string buffer = folder + bufferName;
  const int fd = ::mkstemps(buffer.data(), 4);
  if (fd < 0) {
    target_.clear();
    return false;
  }
  temp_ = buffer;
  {
    std::lock_guard<std::mutex> lock(PendingMutex());
    Pending().insert(temp_);
  }
  auto* cookie = new Cookie{fd, &written_, &failed_};
  cookie_io_functions_t io{};
  io.write = CookieWrite;
  io.close = CookieClose;
  file_ = ::fopencookie(cookie, "wb", io);
  if (file_ == nullptr) {
    ::close(fd);
    delete cookie;
    Abandon();
    return false;
  }
  fd_ = fd;
  // Rows and codec blocks gather into large writes.
  buffer_ = std::make_unique<char[]>(kStreamBufferSize);
  if (std::setvbuf(file_, buffer_.get(), _IOFBF, kStreamBufferSize) != 0) buffer_.reset();
  written_ = 0;
  failed_ = false;
  return true;
}

bool AtomicOutputFile::Write(const void* data, size_t size) {
  if (file_ == nullptr) return false;
  if (size == 0) return true;
  return std::fwrite(data, 1, size, file_) == size;
}

bool AtomicOutputFile::Commit() {
  if (file_ == nullptr) return false;
  bool ok = std::fflush(file_) == 0 && !std::ferror(file_) && !failed_;
  if (ok) {
    mode_t mode = 0666 & ~CurrentUmask();
    struct stat st;
    if (::stat(target_.c_str(), &st) == 0) {
      mode = st.st_mode & 07777;
      // A replaced file keeps its owner where the process may give it (as
      // root, converting another user's file in place); elsewhere the call
      // fails harmlessly and the file belongs to whoever wrote it. The owner
      // is set before the mode, which a change of owner may clear.
      if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
        (void)::fchown(fd_, st.st_uid, st.st_gid);
      }
    }
    // The bytes must be on the disk before the name points at them: a rename
    // over a file whose data is still in memory can leave an empty file after
    // a power cut. The data sync also stores the size the data needs.
    ok = ::fchmod(fd_, mode) == 0 && ::fdatasync(fd_) == 0;
  }
  ok = (std::fclose(file_) == 0) && ok;
  file_ = nullptr;
  fd_ = -1;
  buffer_.reset();
  if (ok) ok = std::rename(temp_.c_str(), target_.c_str()) == 0;
  if (!ok) {
    const int saved = errno;
    ::unlink(temp_.c_str());
    errno = saved;
  }
  {
    std::lock_guard<std::mutex> lock(PendingMutex());
    Pending().erase(temp_);
  }
  temp_.clear();
  target_.clear();
  return ok;
}

void AtomicOutputFile::Abandon() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  fd_ = -1;
  buffer_.reset();
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    std::lock_guard<std::mutex> lock(PendingMutex());
    Pending().erase(temp_);
  }
  temp_.clear();
  target_.clear();
}

void AtomicOutputFile::RemoveAllPending() {
  std::lock_guard<std::mutex> lock(PendingMutex());
  for (const std::string& temp : Pending()) ::unlink(temp.c_str());
  Pending().clear();
}

void AtomicOutputFile::SetFailAfterBytesForTesting(int64_t bytes) { g_failAfter.store(bytes); }

}  // namespace skalivo
