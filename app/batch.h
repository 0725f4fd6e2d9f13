// The long-option command line's batch: which files, in which order, which
// share, where each output goes, many files at once, and what is told.
#ifndef SKALIVO_APP_BATCH_H_
#define SKALIVO_APP_BATCH_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "app/long_options.h"
#include "processing/size_rule.h"

namespace skalivo {

// One file of the list and the folder it sits in below the operand folder it
// came from ("" for a file named as an operand or directly in that folder).
struct BatchFile {
  std::string path;
  std::string folderBelow;
  bool fromFolder = false;  // found in an operand folder, not named itself
  bool operator==(const BatchFile&) const = default;
};

// The file list of `operands`, in their order: a folder stands for the
// pictures directly in it (with `recursive`, the pictures anywhere below it,
// not following links to folders), sorted by their path below it; hidden
// files and folders are left out; a picture is a file whose extension names
// a format the program reads. Any other operand, also one that does not
// exist, is taken as it is (its conversion says what is wrong with it). A
// file reached twice is listed once, where it comes first.
std::vector<BatchFile> ExpandOperands(const std::vector<std::string>& operands, bool recursive);

// Leaves out of `files` the pictures found in folders that are outputs of
// other files of the list written beside them (their name is the name
// pattern filled in with another listed file's stem), so that running a
// batch again, or shares while others write, sees the same list. Only when
// outputs go beside their inputs; files named as operands always stay.
// Returns how many were left out.
size_t LeaveOutOwnOutputs(std::vector<BatchFile>& files, const LongOptions& options);

// The positions of the list that share `k` of `n` takes: i with i mod n = k.
std::vector<size_t> ShareOf(size_t count, int k, int n);

// Which file of a batch each output path belongs to, so that two files never
// write one output, and the first in the list keeps it at every job count.
// Any thread.
class OutputClaims {
 public:
  // Claims `path` for the file at `index` (`input`). True when the path was
  // free or is already that file's; else false with the holder's input in
  // *holder. Names known before the batch runs are claimed this way in the
  // list's order.
  bool Claim(const std::string& path, size_t index, const std::string& input, std::string* holder);

  // For names that need the result's size: before the batch runs, the name
  // of each file with no size filled in (`unsized`), in any order.
  void Expect(const std::string& unsized, size_t index);
  // Claims `path` once every earlier file expected with the same unsized
  // name has claimed its own or settled without one, so that of two files
  // whose sizes give one name the earlier keeps it. Then as Claim. Waits
  // only for files earlier in the list.
  bool ClaimInOrder(const std::string& unsized, const std::string& path, size_t index,
                    const std::string& input, std::string* holder);
  // The file at `index` claims nothing (it ended before its name was known).
  // Calling it after ClaimInOrder changes nothing.
  void Settle(size_t index);

 private:
  bool ClaimLocked(const std::string& path, size_t index, const std::string& input,
                   std::string* holder);

  std::mutex mutex_;
  std::condition_variable settled_;
  std::map<std::string, std::pair<size_t, std::string>> claims_;
  std::map<std::string, std::vector<size_t>> expected_;  // unsized name -> indices
  std::set<size_t> done_;                                // claimed or settled
};

// What one conversion is asked to do.
struct FileTask {
  size_t index = 1;  // 1-based position in the whole list, before sharing
  BatchFile file;
  const LongOptions* options = nullptr;
  OutputClaims* claims = nullptr;  // none: outputs are not checked
};

enum class FileResult { kConverted, kSkipped, kFailed, kPlanned };

struct FileOutcome {
  FileResult result = FileResult::kFailed;
  int status = 0;  // the classic job's exit code for this file
  std::string output;
  // Why it failed or was skipped, in words; empty otherwise.
  std::string message;
  int32_t sourceWidth = 0;
  int32_t sourceHeight = 0;
  int32_t resultWidth = 0;
  int32_t resultHeight = 0;
  int64_t sourceBytes = -1;  // -1: unknown
  int64_t resultBytes = -1;
  double seconds = 0;
};

// Converts one file. Called on several threads at once, one task each.
using Converter = std::function<FileOutcome(const FileTask&)>;

// Whether the output's name needs the result's size ({width} or {height} in
// the pattern).
bool NameNeedsSize(const LongOptions& options);

// The extension {ext} stands for: the --format given, else the input's own
// extension when it names a format the program writes, else the format its
// first bytes show ("jpg" when nothing does).
std::string OutputExtension(const FileTask& task);

// Where the task's output goes for a result of width × height: --output,
// the input itself (--in-place), or the name pattern filled in, in
// --output-dir (with the folder below the operand under --recursive) or
// beside the input.
std::string OutputPathFor(const FileTask& task, int32_t width, int32_t height);

// The result's size for a source of sourceWidth × sourceHeight (both at least
// 2): the fit rule's size, or the scaled size (rounded to nearest, at least
// 1); with shrinkOnly a result larger than the source on either side keeps
// the source's size.
OutputSize BatchOutputSize(const LongOptions& options, int32_t sourceWidth, int32_t sourceHeight);

// A message of the program in words for a person (the window's words, as
// part of a line), with the fixed text kept in brackets: "the file is empty
// (JERR_INPUT_EMPTY)". A text without words of its own is returned as it is.
std::string InWords(const std::string& text);

// The memory one conversion of a file of `fileBytes` bytes named `path` may
// need with `options`, a generous guess from the file's size: its decoded
// picture (a JPEG of about one bit a pixel; a BMP or TGA of eight bits a
// pixel or more), the row pass's intermediate picture, and the result.
int64_t ConversionMemoryEstimate(const LongOptions& options, const std::string& path,
                                 int64_t fileBytes);

// Files converted at once: `requested` when it is above 0, else `cores`, as
// many as `memoryAvailable` bytes allow conversions of `perFile` bytes each
// (memoryAvailable below 0: unknown, no limit); never more than `files`,
// never less than 1. Pure.
int JobCountFor(int requested, size_t files, int cores, int64_t memoryAvailable, int64_t perFile);

// JobCountFor with the threads the passes may use (ThreadCount()) as the
// cores and the memory the system reports available (MemAvailable).
int ChooseJobCount(int requested, size_t files, int64_t perFile);

// Shares the threads of the picture passes among the conversions running at
// once: while n run, each pass that begins uses budget ÷ n threads (at least
// 1), so conversions × pass threads stay within the budget. Sets the
// process-wide count (SetThreadCount) and puts the previous setting back
// when it ends. Any thread.
class PassThreadShare {
 public:
  explicit PassThreadShare(int budget);
  ~PassThreadShare();
  PassThreadShare(const PassThreadShare&) = delete;
  PassThreadShare& operator=(const PassThreadShare&) = delete;

  // A conversion begins or ends.
  void Begin();
  void End();

 private:
  void Apply();  // under mutex_

  const int budget_;
  const int previous_;
  std::mutex mutex_;
  int running_ = 0;
};

// Runs work(0) … work(count − 1) on `jobs` threads (on the calling thread when
// jobs is 1) and calls done(i, outcome) on the calling thread in the order of
// i, each as soon as it and every one before it are finished.
void RunInOrder(size_t count, int jobs, const std::function<FileOutcome(size_t)>& work,
                const std::function<void(size_t, const FileOutcome&)>& done);

// One line of --json for a file: input, output, status, outcome, message,
// sizes and seconds.
std::string JsonLine(const std::string& input, const FileOutcome& outcome);

// The lines on standard error that say which asked-for photo options are
// not built yet, where they would change the outputs.
std::vector<std::string> NotYetBuiltNotes(const LongOptions& options);

// Where the batch writes what it tells.
struct BatchStreams {
  FILE* out = stdout;
  FILE* err = stderr;
  bool errIsTerminal = false;  // for --progress auto
};

// Runs the whole batch of `options` with `convert` and returns the exit
// status: for one file its status, for several 0 when each was converted or
// skipped, else the status of the first failed file in the list's order.
int RunBatch(const LongOptions& options, const Converter& convert, const BatchStreams& streams);

}  // namespace skalivo

#endif  // SKALIVO_APP_BATCH_H_
