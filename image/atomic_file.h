// Files as the formats open them: an owned input stream, and an output that
// replaces its target only once every byte has been stored.
#ifndef SKALIVO_IMAGE_ATOMIC_FILE_H_
#define SKALIVO_IMAGE_ATOMIC_FILE_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "image/file_times.h"

namespace skalivo {

// An open stdio stream, closed when the owner goes. Movable, not copyable.
class InputFile {
 public:
  InputFile() = default;
  // Opens `path` for binary reading; check with IsOpen(). A folder does not
  // open (errno EISDIR). A pipe or a device opens, without waiting for a
  // writer, as the plain-file copy of all it sends (image/input_stream.h):
  // it never blocks for longer than the stream's idle limit, and opening it
  // again reads the same bytes.
  explicit InputFile(const std::string& path);
  InputFile(InputFile&& other) noexcept
      : file_(other.file_), error_(other.error_), stream_(other.stream_) {
    other.file_ = nullptr;
  }
  InputFile& operator=(InputFile&& other) noexcept;
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  ~InputFile() { Close(); }

  bool IsOpen() const { return file_ != nullptr; }
  FILE* get() const { return file_; }
  void Close();
  // Why the opening failed (an errno value), 0 when it did not.
  int error() const { return error_; }
  // The path named a pipe or a device, not a plain file.
  bool stream() const { return stream_; }

 private:
  FILE* file_ = nullptr;
  int error_ = 0;
  bool stream_ = false;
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
// symbolic link points to, when `path` is one) and works from then on
// relative to that folder, so a folder renamed during the write still gets
// its file and keeps no litter. The temporary name begins with "." and ends
// in ".tmp", so a file left behind by a killed process is never taken for a
// picture. Commit() flushes it, syncs its data, gives it the owner,
// permission bits and extended attributes of the file it replaces (or the
// usual bits for a new file), renames it over the target and syncs the
// folder. Every failure, destruction without Commit(), and a SIGTERM, SIGINT
// or SIGHUP once InstallWriteSignalHandlers() has run, removes the temporary
// file and leaves the old target whole.
//
// Example:
//   AtomicOutputFile out;
//   if (!out.Open(path)) { report.Error(FileFailure(..., path, out.error())); return false; }
//   if (!out.Write(header, 54)) ok = false;
//   ...
//   if (!(ok && out.Commit())) report.Error(FileFailure(msg::kCouldNotWrite, path, out.error()));
class AtomicOutputFile {
 public:
  AtomicOutputFile() = default;
  AtomicOutputFile(const AtomicOutputFile&) = delete;
  AtomicOutputFile& operator=(const AtomicOutputFile&) = delete;
  ~AtomicOutputFile();

  // False, with error() and errno set, when no temporary file can be made
  // beside the target (a missing folder, no permission, a name longer than
  // the folder's filesystem takes) or the target must not be replaced: not a
  // plain file (a folder, a device, a pipe, a loop of links: none is replaced
  // by a file); a file the user could not open for writing (EACCES, EROFS),
  // which a rename would replace all the same; or reached through a link
  // that another user planted in a shared sticky folder such as /tmp
  // (EACCES), which the kernel would not follow either. A target whose name
  // is near the system's limit gets a temporary name with a shorter copy of
  // it.
  [[nodiscard]] bool Open(const std::string& path);

  // Has Commit() give the file `times` once its bytes are flushed, before
  // the rename (a write after it would set the modification time again, the
  // rename keeps it); nullopt leaves it the time of the write. Call after
  // Open(), which forgets the times of the file before.
  void SetTimes(const std::optional<FileTimes>& times) { times_ = times; }

  // The errno of a failure to give the file its times in the last Commit(),
  // 0 when they were given or none were asked. Such a failure fails nothing:
  // the file is in place with the time of its write.
  int timesError() const { return timesError_; }

  // The stream of the temporary file, for libraries that write to a FILE*.
  FILE* get() const { return file_; }

  // Writes `size` bytes; false when fewer were stored.
  [[nodiscard]] bool Write(const void* data, size_t size);

  // Puts the file in place of the target. False when anything failed,
  // including an earlier error on the stream; the temporary file is then
  // gone and error() tells why.
  [[nodiscard]] bool Commit();

  // Closes and removes the temporary file without touching the target.
  void Abandon();

  // The errno of the failure that made Open(), a write or Commit() fail, 0
  // when none has; kept until the next Open().
  int error() const { return error_; }

  // Removes every temporary file still open in this process. For a process
  // that must end at once (a fatal codec error in a command-line job, a
  // signal). Async-signal-safe: it takes no lock and allocates nothing.
  static void RemoveAllPending();

  // Tests make the next outputs fail once `bytes` bytes have been written
  // through Write() or the stream; a negative value switches it off.
  static void SetFailAfterBytesForTesting(int64_t bytes);

 private:
  [[nodiscard]] bool Fail(int error);
  [[nodiscard]] bool GiveItTheTargetsAttributes();

  FILE* file_ = nullptr;
  int fd_ = -1;                     // the temporary file's descriptor, owned by the stream
  int folder_ = -1;                 // the target's folder, owned
  std::unique_ptr<char[]> buffer_;  // the stream's buffer, freed after it closes
  std::string name_;                // the target's name in its folder
  std::string temp_;                // the temporary file's name in the folder
  int slot_ = -1;                   // its entry among the pending files, or -1
  int64_t written_ = 0;
  bool failed_ = false;
  int error_ = 0;
  std::optional<FileTimes> times_;
  int timesError_ = 0;
};

// ENAMETOOLONG when no file can be made at `path` for its length alone (the
// whole path, or its last name for the folder's filesystem), else 0. Lets a
// job refuse such an output before it does any work.
int OutputNameError(const std::string& path);

// Makes SIGTERM, SIGINT and SIGHUP remove every pending temporary file and
// then end the process as the signal would have (a signal the process was
// started to ignore stays ignored), and ignores SIGXFSZ and SIGPIPE, so that
// a file-size limit or a closed standard error makes a write fail instead of
// ending the process. Called once, at start-up, before any thread starts.
void InstallWriteSignalHandlers();

}  // namespace skalivo

#endif  // SKALIVO_IMAGE_ATOMIC_FILE_H_
