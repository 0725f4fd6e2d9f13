#include "image/atomic_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "image/input_stream.h"

namespace skalivo {

namespace {

std::atomic<int64_t> g_failAfter{-1};

// The buffer of the output stream: a 2 MB picture goes out in a few dozen
// writes instead of hundreds.
constexpr size_t kStreamBufferSize = size_t{64} << 10;

// The temporary files still open, in a fixed table that a signal handler
// may read: no lock, no allocation. A slot is busy only while its thread
// holds the cleanup signals off, for the few calls that make or remove its
// file, so a handler on another thread waits for it a moment at most.
constexpr int kSlotFree = 0;
constexpr int kSlotBusy = 1;
constexpr int kSlotReady = 2;
constexpr int kSlotCount = 64;  // a batch on every processor of a large machine
struct PendingSlot {
  std::atomic<int> state{kSlotFree};
  int folder = -1;
  char name[NAME_MAX + 1] = {};
};
static_assert(std::atomic<int>::is_always_lock_free);
PendingSlot g_pending[kSlotCount];

// The signals that end the process with its temporary files removed.
constexpr int kCleanupSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Holds the cleanup signals off the calling thread while it lives.
class SignalBlock {
 public:
  SignalBlock() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : kCleanupSignals) sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalBlock() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalBlock(const SignalBlock&) = delete;
  SignalBlock& operator=(const SignalBlock&) = delete;

 private:
  sigset_t old_;
};

void ReleaseSlot(int slot) {
  if (slot >= 0) g_pending[slot].state.store(kSlotFree);
}

void RemoveAndDie(int sig) {
  AtomicOutputFile::RemoveAllPending();
  // The handler was reset on entry (SA_RESETHAND); the signal, held off
  // while it runs, ends the process as soon as it returns.
  ::raise(sig);
}

// Links followed on the way to a file before it counts as a loop, as the
// kernel counts them.
constexpr int kMaxLinks = 40;

// The stream over the temporary file counts what passes through it so that
// tests can make a write fail at a chosen byte, as a full disk would.
struct Cookie {
  int fd;
  int64_t* written;
  bool* failed;
  int* error;  // the first failure's errno
};

void Failed(Cookie* cookie, int error) {
  *cookie->failed = true;
  if (*cookie->error == 0) *cookie->error = error;
  errno = error;
}

ssize_t CookieWrite(void* c, const char* buf, size_t size) {
  auto* cookie = static_cast<Cookie*>(c);
  const int64_t limit = g_failAfter.load();
  size_t allowed = size;
  if (limit >= 0) {
    const int64_t room = limit - *cookie->written;
    if (room <= 0) {
      Failed(cookie, ENOSPC);
      return -1;
    }
    if (static_cast<int64_t>(size) > room) allowed = static_cast<size_t>(room);
  }
  size_t done = 0;
  while (done < allowed) {
    const ssize_t n = ::write(cookie->fd, buf + done, allowed - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      Failed(cookie, errno);
      *cookie->written += static_cast<int64_t>(done);
      return done > 0 ? static_cast<ssize_t>(done) : -1;
    }
    done += static_cast<size_t>(n);
  }
  *cookie->written += static_cast<int64_t>(done);
  if (done < size) {
    Failed(cookie, ENOSPC);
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

// Splits `path` into its folder ("." when it has none; "/" for the root) and
// its last name (empty when the path ends in "/").
void SplitPath(const std::string& path, std::string& folder, std::string& name) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    folder = ".";
    name = path;
    return;
  }
  folder = slash == 0 ? "/" : path.substr(0, slash);
  name = path.substr(slash + 1);
}

// A descriptor of the folder `path` (relative to `at`), or -1 with errno. A
// folder that may be searched but not read still opens, for the names in it.
int OpenFolder(int at, const std::string& path) {
  int fd = ::openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == EACCES) fd = ::openat(at, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  return fd;
}

// Whether the link described by `link`, in `folder`, may be followed: in a
// folder that everyone may write and that keeps its files to their owners
// (/tmp), only a link of the user's own or of the folder's owner, so that a
// link planted by another user cannot send the write to a file of its
// choosing. The kernel's own rule for the links it follows there.
bool MayFollowLink(int folder, const struct stat& link) {
  struct stat dir;
  if (::fstat(folder, &dir) != 0) return false;
  const bool shared = (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
  return !shared || link.st_uid == ::geteuid() || link.st_uid == dir.st_uid;
}

// Makes the temporary file for `name` in `folder`: "." + name +
// ".skalivo-XXXXXX.tmp" with six random characters, the copy of `name` cut
// short where the whole would pass `nameMax`. Its name goes to `temp` and
// into a pending slot (`slot`, or -1 when all are taken) before the cleanup
// signals are let through again. The descriptor, or -1 with errno.
int CreateTemporary(int folder, const std::string& name, size_t nameMax, std::string& temp,
                    int& slot) {
  static constexpr char kSuffix[] = ".skalivo-XXXXXX.tmp";
  const size_t fixed = 1 + sizeof kSuffix - 1;
  if (nameMax < fixed) {
    errno = ENAMETOOLONG;
    return -1;
  }
  static constexpr char kLetters[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  static std::atomic<uint64_t> counter{0};
  const std::string base = "." + name.substr(0, std::min(name.size(), nameMax - fixed));
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint64_t bits =
        (static_cast<uint64_t>(::getpid()) << 32) ^ counter.fetch_add(1) * 0x9E3779B97F4A7C15u ^
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::string random(6, 'x');
    for (char& ch : random) {
      ch = kLetters[bits % (sizeof kLetters - 1)];
      bits /= sizeof kLetters - 1;
      bits ^= bits << 13;
    }
    const std::string candidate = base + ".skalivo-" + random + ".tmp";
    const SignalBlock block;
    slot = -1;
    for (int i = 0; i < kSlotCount; ++i) {
      int expected = kSlotFree;
      if (g_pending[i].state.compare_exchange_strong(expected, kSlotBusy)) {
        slot = i;
        break;
      }
    }
    const int fd = ::openat(folder, candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const int saved = errno;
    if (slot >= 0) {
      if (fd >= 0) {
        g_pending[slot].folder = folder;
        std::memcpy(g_pending[slot].name, candidate.c_str(), candidate.size() + 1);
        g_pending[slot].state.store(kSlotReady);
      } else {
        ReleaseSlot(slot);
        slot = -1;
      }
    }
    if (fd >= 0) {
      temp = candidate;
      return fd;
    }
    if (saved != EEXIST) {
      errno = saved;
      return -1;
    }
  }
  errno = EEXIST;
  return -1;
}

// True when a failed fchmod of `fd` means that its filesystem stores no
// permission bits (vfat, exFAT): the write then goes on without them.
bool ModeBitsNotStored(int fd) {
  const int error = errno;
  if (error == ENOTSUP || error == EOPNOTSUPP) return true;
  if (error != EPERM) return false;
  // The file was made by this process, so its owner may change its bits
  // wherever the filesystem keeps them; a filesystem that refuses even that
  // keeps none (and one that maps every file to one owner refuses others).
  struct stat st;
  if (::fstat(fd, &st) == 0 && st.st_uid == ::geteuid()) {
    errno = error;
    return true;
  }
  struct statfs fs;
  if (::fstatfs(fd, &fs) != 0) return false;
  constexpr long kMsdos = 0x4d44;      // vfat, fat
  constexpr long kExfat = 0x2011BAB0;  // exFAT
  constexpr long kNtfs = 0x5346544e;   // ntfs3, with no permission mapping
  const long type = static_cast<long>(fs.f_type);
  const bool noBits = type == kMsdos || type == kExfat || type == kNtfs;
  errno = error;
  return noBits;
}

// Copies the extended attributes of `name` in `folder` (its access list
// among them) to `fd`. Attributes the process may not read or set
// (security.*, trusted.* as a user) or that the filesystem does not keep are
// left behind: what cannot be copied is never a right the file gains.
void CopyAttributes(int folder, const std::string& name, int fd) {
  const int source = ::openat(folder, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (source < 0) return;
  const std::string proc = "/proc/self/fd/" + std::to_string(source);
  ssize_t size = ::listxattr(proc.c_str(), nullptr, 0);
  if (size > 0) {
    std::vector<char> names(static_cast<size_t>(size));
    size = ::listxattr(proc.c_str(), names.data(), names.size());
    for (ssize_t at = 0; at < size;) {
      const char* key = names.data() + at;
      at += static_cast<ssize_t>(std::strlen(key)) + 1;
      const ssize_t length = ::getxattr(proc.c_str(), key, nullptr, 0);
      if (length < 0) continue;
      std::vector<char> value(static_cast<size_t>(length));
      const ssize_t got = ::getxattr(proc.c_str(), key, value.data(), value.size());
      if (got >= 0) (void)::fsetxattr(fd, key, value.data(), static_cast<size_t>(got), 0);
    }
  }
  ::close(source);
}

// Syncs the folder's list of names, so that a rename in it survives a power
// cut. A filesystem that cannot sync a folder (or a folder that may not be
// read, which cannot be opened to sync) is no failure.
bool SyncFolder(int folder) {
  int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  const bool ok = ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS || errno == ENOTSUP;
  const int saved = errno;
  ::close(fd);
  errno = saved;
  return ok;
}

mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

}  // namespace

InputFile::InputFile(const std::string& path) {
  // Not blocking: a named pipe opens at once, writer or not.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && ::fstat(fd, &st) != 0) {
    const int error = errno;
    ::close(fd);
    fd = -1;
    errno = error;
  }
  if (fd < 0) {
    error_ = errno;
    return;
  }
  if (S_ISDIR(st.st_mode)) {
    // A folder opens but reads as an empty file; it cannot be opened as a
    // file, so it is refused as one that cannot be opened.
    ::close(fd);
    error_ = errno = EISDIR;
    return;
  }
  if (S_ISREG(st.st_mode)) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  } else {
    stream_ = true;
    fd = OpenStreamCopy(fd, st);
    if (fd < 0) {
      error_ = errno;
      return;
    }
  }
  file_ = ::fdopen(fd, "rb");
  if (file_ == nullptr) {
    error_ = errno;
    ::close(fd);
    errno = error_;
  }
}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    Close();
    file_ = other.file_;
    error_ = other.error_;
    stream_ = other.stream_;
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

bool AtomicOutputFile::Fail(int error) {
  error_ = error;
  Abandon();
  errno = error;
  return false;
}

bool AtomicOutputFile::Open(const std::string& path) {
  Abandon();
  error_ = 0;
  times_.reset();
  timesError_ = 0;
  if (path.empty()) return Fail(ENOENT);
  if (path.size() >= PATH_MAX) return Fail(ENAMETOOLONG);
  std::string folder;
  SplitPath(path, folder, name_);
  if (name_.empty()) return Fail(EISDIR);  // "pictures/" names a folder
  folder_ = OpenFolder(AT_FDCWD, folder);
  if (folder_ < 0) return Fail(errno);

  // The links are followed by hand, so that the rename replaces the file
  // the last one names, and checked as the kernel checks a link it follows.
  struct stat st;
  bool exists = false;
  for (int depth = 0;; ++depth) {
    if (::fstatat(folder_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return Fail(errno);
      break;  // a new file
    }
    if (!S_ISLNK(st.st_mode)) {
      exists = true;
      break;
    }
    // A loop of links names no file, and replacing one of them would break it.
    if (depth == kMaxLinks) return Fail(ELOOP);
    if (!MayFollowLink(folder_, st)) return Fail(EACCES);
    std::string link(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(folder_, name_.c_str(), link.data(), link.size());
    if (n < 0) return Fail(errno);
    link.resize(static_cast<size_t>(n));
    SplitPath(link, folder, name_);
    if (name_.empty()) return Fail(EISDIR);
    const int next = OpenFolder(folder_, folder);
    if (next < 0) return Fail(errno);
    ::close(folder_);
    folder_ = next;
  }
  if (exists) {
    // A folder cannot be replaced, and a device, pipe or socket must not be
    // replaced by a plain file (a link to /dev/null would take /dev/null away).
    if (!S_ISREG(st.st_mode)) return Fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    // The rename needs only the folder's permission; the file is replaced
    // only where the user could have written it (a read-only file, another
    // user's file), as copying onto it would.
    if (::faccessat(folder_, name_.c_str(), W_OK, AT_EACCESS) != 0) return Fail(errno);
  }

  long nameMax = ::fpathconf(folder_, _PC_NAME_MAX);
  if (nameMax <= 0) nameMax = NAME_MAX;
  if (name_.size() > static_cast<size_t>(nameMax)) return Fail(ENAMETOOLONG);
  const int fd = CreateTemporary(folder_, name_, static_cast<size_t>(nameMax), temp_, slot_);
  if (fd < 0) return Fail(errno);

  auto* cookie = new Cookie{fd, &written_, &failed_, &error_};
  cookie_io_functions_t io{};
  io.write = CookieWrite;
  io.close = CookieClose;
  file_ = ::fopencookie(cookie, "wb", io);
  if (file_ == nullptr) {
    const int saved = errno;
    ::close(fd);
    delete cookie;
    return Fail(saved);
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

bool AtomicOutputFile::GiveItTheTargetsAttributes() {
  struct stat st;
  if (::fstatat(folder_, name_.c_str(), &st, 0) != 0) {
    // A new file gets the usual bits.
    if (::fchmod(fd_, 0666 & ~CurrentUmask()) == 0 || ModeBitsNotStored(fd_)) return true;
    error_ = errno;
    return false;
  }
  mode_t mode = st.st_mode & 07777;
  // A replaced file keeps its owner where the process may give it (as root,
  // converting another user's file in place); elsewhere the call fails
  // harmlessly and the file belongs to whoever wrote it. The owner is set
  // before the mode, which a change of owner may clear.
  if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
    (void)::fchown(fd_, st.st_uid, st.st_gid);
  }
  // The file never gains a right through the change: the set-user and
  // set-group bits stay only with the owner they were given by.
  struct stat now;
  if (::fstat(fd_, &now) != 0) {
    error_ = errno;
    return false;
  }
  if (now.st_uid != st.st_uid) mode &= ~mode_t{S_ISUID};
  if (now.st_gid != st.st_gid) mode &= ~mode_t{S_ISGID};
  if (::fchmod(fd_, mode) != 0 && !ModeBitsNotStored(fd_)) {
    error_ = errno;
    return false;
  }
  // Extended attributes, the access list among them: setting the list sets
  // the group bits from its mask, as the old file had them.
  CopyAttributes(folder_, name_, fd_);
  return true;
}

bool AtomicOutputFile::Commit() {
  if (file_ == nullptr) return false;
  bool ok = std::fflush(file_) == 0 && !std::ferror(file_) && !failed_;
  if (!ok && error_ == 0) error_ = errno != 0 ? errno : EIO;
  // The bytes must be on the disk before the name points at them: a rename
  // over a file whose data is still in memory can leave an empty file after
  // a power cut. The data sync also stores the size the data needs.
  if (ok) ok = GiveItTheTargetsAttributes();
  // After the last byte, so that nothing sets the modification time again;
  // the data sync below does not.
  if (ok && times_) {
    const timespec times[2] = {times_->access, times_->modification};
    if (::futimens(fd_, times) != 0) timesError_ = errno;
  }
  if (ok && ::fdatasync(fd_) != 0) {
    error_ = errno;
    ok = false;
  }
  if (std::fclose(file_) != 0 && ok) {
    error_ = errno;
    ok = false;
  }
  file_ = nullptr;
  fd_ = -1;
  buffer_.reset();
  if (ok) {
    const SignalBlock block;
    if (::renameat(folder_, temp_.c_str(), folder_, name_.c_str()) == 0) {
      ReleaseSlot(slot_);
      temp_.clear();
    } else {
      error_ = errno;
      ok = false;
    }
  }
  // The new name must be on the disk too before anything counts on it (the
  // removal of the input after it, above all).
  if (ok && !SyncFolder(folder_)) {
    error_ = errno;
    ok = false;
  }
  const int saved = error_;
  Abandon();
  error_ = saved;
  if (!ok) errno = error_;
  return ok;
}

void AtomicOutputFile::Abandon() {
  if (file_ != nullptr) std::fclose(file_);
  file_ = nullptr;
  fd_ = -1;
  buffer_.reset();
  if (!temp_.empty()) {
    const SignalBlock block;
    ::unlinkat(folder_, temp_.c_str(), 0);
    ReleaseSlot(slot_);
  }
  slot_ = -1;
  temp_.clear();
  name_.clear();
  if (folder_ >= 0) ::close(folder_);
  folder_ = -1;
}

void AtomicOutputFile::RemoveAllPending() {
  for (PendingSlot& slot : g_pending) {
    int state = slot.state.load();
    // A slot being filled or emptied belongs to a thread that holds the
    // signals off for those few calls; it is done in a moment.
    while (state == kSlotBusy) state = slot.state.load();
    if (state == kSlotReady) ::unlinkat(slot.folder, slot.name, 0);
  }
}

int OutputNameError(const std::string& path) {
  if (path.size() >= PATH_MAX) return ENAMETOOLONG;
  std::string folder;
  std::string name;
  SplitPath(path, folder, name);
  long nameMax = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  if (nameMax <= 0) nameMax = NAME_MAX;
  return name.size() > static_cast<size_t>(nameMax) ? ENAMETOOLONG : 0;
}

void InstallWriteSignalHandlers() {
  for (int sig : kCleanupSignals) {
    struct sigaction old {};
    // A signal the process was started to ignore (nohup) stays ignored.
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = RemoveAndDie;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int other : kCleanupSignals) sigaddset(&action.sa_mask, other);
    ::sigaction(sig, &action, nullptr);
  }
  // A file-size limit makes a write fail (and be cleaned up) instead of
  // killing the process; a closed standard error makes a message fail
  // instead of ending the job with another status.
  ::signal(SIGXFSZ, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
}

void AtomicOutputFile::SetFailAfterBytesForTesting(int64_t bytes) { g_failAfter.store(bytes); }

}  // namespace skalivo
