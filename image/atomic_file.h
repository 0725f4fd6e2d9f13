// Files as the formats open them: an owned input stream, and an output that
// replaces its target only once every byte has been stored.
#ifndef SKALIVO_IMAGE_ATOMIC_FILE_H_
#define SKALIVO_IMAGE_ATOMIC_FILE_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

namespace skalivo {

// An open stdio stream, closed when the owner goes. Movable, not copyable.
class InputFile {
 public:
  InputFile() = default;
  // Opens `path` for binary reading; check with IsOpen(). A folder does not
  // open (errno EISDIR).
  explicit InputFile(const std::string& path);
  InputFile(InputFile&& other) noexcept : file_(other.file_) { other.file_ = nullptr; }
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() { Close(); }

  bool IsOpen() const { return file_ != nullptr; }
  FILE* get() const { return file_; }
  void Close();

 private:
  FILE* file_ = nullptr;
};

// Reads `count` rows of `rowBytes` bytes each from `in`'s position into
// memory, row i at `first` + i × `step` (a negative step fills a picture from
// the bottom up), and returns the bytes read: all of them, or fewer when the
// file ends or a read fails (a row cut off holds what came of it). A regular
// file is read with one request per IOV_MAX rows, straight into the rows;
// any other stream row by row. The stream is left after the bytes read.
int64_t ReadRowsInPlace(FILE* in, uint8_t* first, int64_t step, int64_t rowBytes, int64_t count);

// Writes a file in full or not at all.
//
// Open() creates a temporary file in the folder of the target (the file a
// symbolic link points to, when `path` is one). Its name begins with "." and
// ends in ".tmp", so a file left behind by a killed process is never taken
// for a picture. Commit() flushes it, syncs its data, gives it the permission bits
// of the file it replaces (or the usual bits for a new file) and renames it
// over the target. Every failure, and destruction without Commit(), removes
// the temporary file and leaves the old target whole.
//
// Example:
//   AtomicOutputFile out;
//   if (!out.Open(path)) { ReportError(...); return false; }
//   if (!out.Write(header, 54)) ok = false;
//   ...
//   return ok && out.Commit();
class AtomicOutputFile {
 public:
  AtomicOutputFile() = default;
  AtomicOutputFile(const AtomicOutputFile&) = delete;
  AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;
  ~AtomicOutputFile();

  // False when no temporary file can be made beside the target (a missing
  // folder, no permission) or the target is not a plain file (a folder, a
  // device, a pipe, a loop of links: none is replaced by a file). Sets
  // errno. A target whose name is near the system's limit gets a temporary
  // name with a shorter copy of it.
  [[nodiscard]] bool Open(const std::string& path);

  // The stream of the temporary file, for libraries that write to a FILE*.
  FILE* get() const { return file_; }

  // Writes `size` bytes; false when fewer were stored.
  [[nodiscard]] bool Write(const void* data, size_t size);

  // Puts the file in place of the target. False when anything failed,
  // including an earlier error on the stream; the temporary file is then gone.
  [[nodiscard]] bool Commit();

  // Closes and removes the temporary file without touching the target.
  void Abandon();

  // Removes every temporary file still open in this process. For a process
  // that must end at once (a fatal codec error in a command-line job).
  static void RemoveAllPending();

  // Tests make the next outputs fail once `bytes` bytes have been written
  // through Write() or the stream; a negative value switches it off.
  static void SetFailAfterBytesForTesting(int64_t bytes);

 private:
  FILE* file_ = nullptr;
  int fd_ = -1;                     // the temporary file's descriptor, owned by the stream
  std::unique_ptr<char[]> buffer_;  // the stream's buffer, freed after it closes
  std::string target_;
  std::string temp_;
  int64_t written_ = 0;
  bool failed_ = false;
};

}  // namespace skalivo

#endif  // SKALIVO_IMAGE_ATOMIC_FILE_H_
