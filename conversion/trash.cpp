#include "conversion/trash.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <memory>

namespace skalivo {

namespace {

// A name is tried with this many numbers before the trash counts as full.
constexpr int kMostNameTries = 10000;

bool IsAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

std::string ParentOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NamePart(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The folder made when missing, with mode 0700. True when it is a real
// folder (not a symbolic link) afterwards.
bool MakeFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Every folder of `path`, from the first missing one down, made.
bool MakeFolders(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const std::string parent = ParentOf(path);
  if (parent != path && !MakeFolders(parent)) return false;
  return MakeFolder(path);
}

// The highest folder above (and including) `folder` on the device `device`.
std::string TopFolder(std::string folder, dev_t device) {
  while (folder != "/") {
    const std::string parent = ParentOf(folder);
    struct stat st;
    if (::stat(parent.c_str(), &st) != 0 || st.st_dev != device) break;
    folder = parent;
  }
  return folder;
}

// The absolute, link-free form of the folder holding `path`, with the
// file's own name after it (a link itself is trashed, not what it names).
bool AbsoluteName(const std::string& path, std::string* folder, std::string* name) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(ParentOf(path).c_str(), nullptr),
                                                   &std::free);
  if (!real) return false;
  *folder = real.get();
  *name = NamePart(path);
  return !name->empty() && *name != "." && *name != "..";
}

std::string DeletionDate() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

// The name with ".n" before its extension (a leading dot is no extension).
std::string NumberedName(const std::string& name, int n) {
  if (n == 1) return name;
  const size_t dot = name.rfind('.');
  const std::string number = "." + std::to_string(n);
  if (dot == std::string::npos || dot == 0) return name + number;
  return name.substr(0, dot) + number + name.substr(dot);
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Moves `from` into the trash at `trash` (its files/ and info/ made), the
// .trashinfo's Path being `shownPath`. Sets errno on failure.
bool MoveInto(const std::string& trash, const std::string& from, const std::string& name,
              const std::string& shownPath) {
  const std::string files = trash + "/files";
  const std::string info = trash + "/info";
  if (!MakeFolder(trash) || !MakeFolder(files) || !MakeFolder(info)) return false;
  const std::string contents = "[Trash Info]\nPath=" + TrashInfoPathValue(shownPath) +
                               "\nDeletionDate=" + DeletionDate() + "\n";
  for (int n = 1; n <= kMostNameTries; ++n) {
    const std::string candidate = NumberedName(name, n);
    const std::string infoPath = info + "/" + candidate + ".trashinfo";
    // The info file claims the name; a file already in files/ under it
    // (left by another program) keeps it taken.
    const int fd = ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    struct stat st;
    const std::string target = files + "/" + candidate;
    if (::lstat(target.c_str(), &st) == 0) {
      ::close(fd);
      ::unlink(infoPath.c_str());
      continue;
    }
    const bool written = WriteAll(fd, contents);
    const int closed = ::close(fd);
    if (!written || closed != 0) {
      const int saved = errno;
      ::unlink(infoPath.c_str());
      errno = saved;
      return false;
    }
    if (::rename(from.c_str(), target.c_str()) != 0) {
      const int saved = errno;
      ::unlink(infoPath.c_str());
      errno = saved;
      return false;
    }
    return true;
  }
  errno = ENOSPC;
  return false;
}

bool Fail(int* error, int value) {
  if (error != nullptr) *error = value;
  return false;
}

}  // namespace

std::string HomeTrashFolder() {
  const char* dataHome = std::getenv("XDG_DATA_HOME");
  if (IsAbsolute(dataHome)) return std::string(dataHome) + "/Trash";
  const char* home = std::getenv("HOME");
  if (!IsAbsolute(home)) return {};
  return std::string(home) + "/.local/share/Trash";
}

std::string TrashInfoPathValue(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

bool MoveToTrash(const std::string& path, int* error) {
  struct stat file;
  if (::lstat(path.c_str(), &file) != 0) return Fail(error, errno);
  if (S_ISDIR(file.st_mode)) return Fail(error, EISDIR);
  std::string folder;
  std::string name;
  if (!AbsoluteName(path, &folder, &name)) return Fail(error, errno != 0 ? errno : EINVAL);
  const std::string absolute = (folder == "/" ? "" : folder) + "/" + name;

  // The home trash, when it lies on the file's file system.
  const std::string home = HomeTrashFolder();
  if (!home.empty() && MakeFolders(home)) {
    struct stat trash;
    if (::stat(home.c_str(), &trash) == 0 && trash.st_dev == file.st_dev) {
      if (MoveInto(home, absolute, name, absolute)) return true;
      return Fail(error, errno);
    }
  }

  // A trash at the top of the file's own file system; its Path values are
  // relative to that top folder.
  const std::string top = TopFolder(folder, file.st_dev);
  const std::string below = absolute.substr(top == "/" ? 1 : top.size() + 1);
  const std::string uid = std::to_string(::getuid());
  const std::string shared = (top == "/" ? "" : top) + "/.Trash";
  struct stat st;
  if (::lstat(shared.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0) {
    if (MoveInto(shared + "/" + uid, absolute, name, below)) return true;
  }
  const std::string own = (top == "/" ? "" : top) + "/.Trash-" + uid;
  // Another user's folder of that name is not ours to fill.
  if (!MakeFolder(own)) return Fail(error, errno != 0 ? errno : EXDEV);
  if (::lstat(own.c_str(), &st) != 0 || st.st_uid != ::getuid()) return Fail(error, EACCES);
  if (MoveInto(own, absolute, name, below)) return true;
  return Fail(error, errno != 0 ? errno : EXDEV);
}

}  // namespace skalivo
