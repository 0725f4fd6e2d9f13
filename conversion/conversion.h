// One conversion of one file, as a value: its settings in; its own store,
// report (status and messages) and progress out.
#ifndef SKALIVO_CONVERSION_CONVERSION_H_
#define SKALIVO_CONVERSION_CONVERSION_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "image/error_report.h"
#include "image/formats/format_registry.h"
#include "image/image_store.h"
#include "image/metadata/photo_preparation.h"
#include "image/report.h"
#include "processing/filter.h"
#include "processing/progress.h"
#include "processing/size_rule.h"

namespace skalivo {

// The two questions a conversion may ask before it writes.
enum class Question {
  kSave,       // "Save '%s'?"
  kOverwrite,  // "Overwrite '%s'?"
};

// The writer of a conversion's output.
enum class OutputWriter {
  kByName,   // chosen by the output name's extension ("bmp", "jpg", "png", ...)
  kAsInput,  // the format the input was read as (JPEG for a HEIC or AVIF input)
  kBmp,
  kJpeg,
  kPng,
  kTga,
  kWebp,
};

// What ConversionSettings::planOutput sees and may change.
struct OutputPlan {
  int32_t sourceWidth = 0;  // the picture read
  int32_t sourceHeight = 0;
  OutputSize size{};       // the size rule's, to keep or change
  std::string outputPath;  // the settings' outputPath, to keep or change
};

// Everything one conversion needs to know. A plain value: copy it, change a
// field, run another conversion with it.
struct ConversionSettings {
  std::string inputPath;
  std::string outputPath;
  uint32_t targetWidth = 1024;
  uint32_t targetHeight = 768;
  // The size rule's four toggles (processing/size_rule.h).
  bool fitWidth = false;
  bool fitHeight = false;
  bool bestFit = true;
  bool atLeast = false;
  // The kernel of the filter pass, or nullptr for no filter. Not owned; its
  // snapshot is taken under its lock when the pass begins, so a kernel
  // changed during the resize is the one used.
  const FilterKernel* filter = nullptr;
  // When set, the output path is made from the result's size once the size
  // is known, and replaces outputPath (a batch written into a folder with a
  // name pattern). Called on the conversion's thread.
  std::function<std::string(OutputSize size)> outputPathFor;
  // A result larger than the source on either side keeps the source's size.
  bool shrinkOnly = false;
  // Removes the input after a successful write, unless the output is the
  // same file (same device and inode) or the input is no plain file (a pipe,
  // a device, the system's /dev/stdin).
  bool deleteOriginal = false;
  // The removal moves the input to the desktop's Trash instead (see
  // conversion/trash.h); an input that cannot be moved there stays, with a
  // warning in the report.
  bool deleteToTrash = false;
  // Ask "Save '%s'?" before writing.
  bool confirmSave = false;
  // Ask "Overwrite '%s'?" before writing over a file that exists, readable
  // or not.
  bool warnOnOverwrite = false;
  // Answers a question with true for Yes. Called on the conversion's thread
  // with the question's kind and its full text. Without it every question is
  // answered No, so nothing is written.
  std::function<bool(Question question, const std::string& text)> ask;
  // Where errors are shown while showErrors is on (not owned; nullptr shows
  // nothing). Every error is recorded in the report either way.
  ErrorSink* errorSink = nullptr;
  bool showErrors = true;
  // Whether a codec library's fatal error is shown through errorSink like
  // any error (true), or only recorded for the caller to tell (false: the
  // command-line job writes it to standard error itself).
  bool showFatalErrors = true;
  // Whether the source may stream into the resize as it is read, never held
  // whole: only when nothing will look at the source picture (no input
  // viewer: command-line jobs, batches). SourceImage then gets the picture's
  // size but no pixels; the result is the same. The photo's preparation,
  // shrinkOnly, outputPathFor and planOutput then run on the size the
  // header states, before any row is decoded (a plan that ends the
  // conversion ends the read there); a photo to turn upright reads whole.
  bool streamSource = false;
  // Which writer makes the output: by default the output name's extension
  // chooses, as the classic job does.
  OutputWriter writer = OutputWriter::kByName;
  // JPEG quality, 1 to 100. At 75 the library's own defaults are used
  // unchanged, which is what the classic job writes.
  int quality = 75;
  // Called once the source is read and the size rule has given the output
  // size, before the resize: the caller may change the size (each side at
  // least 1) and the output's path in `plan` (a caller that names outputs by
  // their size names them here), or return false to end the conversion there
  // (ConversionEnd::kStopped) with nothing written and nothing removed; the
  // report keeps its status. Called on the conversion's thread; afterwards
  // settings().outputPath and outputSize() are what the plan left. Without
  // it the conversion goes on with the size rule's size and outputPath.
  std::function<bool(OutputPlan& plan)> planOutput;
  // What is done with a photo: turned upright, its profile, metadata and
  // dates kept (see PhotoOptions). Empty, as for the classic job: the picture
  // is taken as stored and its file is written with nothing beside it.
  std::optional<PhotoOptions> photo;
  // A WebP output: lossy at this quality (0 to 100), or lossless.
  int webpQuality = 75;
  bool webpLossless = false;
};

class Conversion;

// The points where a caller may look at the conversion's pictures while it
// runs, or show its progress. Every call comes from the conversion's thread.
// The default bodies do nothing.
class ConversionObserver {
 public:
  virtual ~ConversionObserver() = default;
  // After the read, also a refused one, before its outcome is judged. The
  // observer may read the input again into the store through the report (the
  // input viewer does); the conversion goes on with what the store and the
  // report then hold.
  virtual void OnRead(Conversion& conversion);
  // SourceImage has just been turned upright (a photo stored sideways or
  // mirrored); not called for a picture that stays as stored.
  virtual void OnTurnedUpright(Conversion& conversion);
  // The output size, once computed from the source's size.
  virtual void OnOutputSize(Conversion& conversion, OutputSize size);
  // ResultImage holds the resized picture.
  virtual void OnResized(Conversion& conversion);
  // ResultImage holds the filtered picture.
  virtual void OnFiltered(Conversion& conversion);
  // Resize and filter are done; the questions and the write come next.
  virtual void OnProcessed(Conversion& conversion);
  // The write was tried and, when asked, the original removed.
  virtual void OnWritten(Conversion& conversion);
  // Resize and ApplyFilter's positions of the bar, 0 to 100.
  virtual void OnProgress(int position);
  // The wait cursor: a picture is being resampled.
  virtual void OnWaitCursor();
};

// The size of "shrink only": `size`, or the source's size when `size` is
// larger than the source on either side. Pure.
OutputSize ShrunkOnly(OutputSize size, int32_t sourceWidth, int32_t sourceHeight);

// How a run of a conversion ended. The report's status tells the cause.
enum class ConversionEnd {
  kNoInput,   // the input path was empty ("No input file specified")
  kNoReader,  // the input cannot be opened or no reader takes it
  kFailed,    // a step failed; the report says which and why
  kDeclined,  // a question was answered No; nothing was written
  kStopped,   // planOutput ended it after the size was known; nothing written
  kWritten,   // the output file is complete
};

// One conversion of one file. It touches no global state and no window, so
// conversions on different threads run at once; one conversion belongs to
// one thread at a time.
class Conversion {
 public:
  // A conversion in a store of its own.
  explicit Conversion(ConversionSettings settings);
  // A conversion in `store` (not owned), which keeps the pictures after the
  // conversion ends: the window's viewers show the window's store.
  Conversion(ConversionSettings settings, ImageStore& store);
  ~Conversion();
  Conversion(const Conversion&) = delete;
  Conversion& operator=(const Conversion&) = delete;

  // Sends the steps and the progress to `observer` (not owned; nullptr for
  // none). Set before Run.
  void SetObserver(ConversionObserver* observer) { observer_ = observer; }

  // Reads, prepares the photo (with settings.photo: upright, its metadata
  // and dates chosen), checks the size, resizes, filters, asks, writes and
  // removes the original, stopping at the first failure: an empty input path
  // (status 1); an input that cannot be opened or that no reader takes (7 to
  // 10); a read refused, no memory for the upright picture, or a cut-off
  // input whose output is the input itself (11, nothing written); a source
  // narrower or lower than 2 pixels (2); memory for Resize (3, 4) or the
  // filter (5); a fatal error of a codec library (1, no step after it, no
  // partial output); no writer for the output name or a write that failed
  // (12). A question answered No ends it with status 0, and so does
  // planOutput returning false. Run once.
  ConversionEnd Run();

  const ConversionSettings& settings() const { return settings_; }
  ImageStore& store() { return *store_; }
  Report& report() { return report_; }
  const Report& report() const { return report_; }
  // The output size, once OnOutputSize has been called.
  OutputSize outputSize() const { return outputSize_; }

 private:
  class Progress;
  struct RunState;

  // The steps of Run. Each reports its own failure; a step that returns how
  // the conversion ends has ended it.
  // Refuses, with status 12, an output name no folder can hold.
  bool RefuseOutputName(const std::string& path);
  // Reads the source (streamed into the row pass when it may be), prepares
  // the photo and plans the output; nothing when the conversion goes on.
  std::optional<ConversionEnd> ReadAndPlan(RunState& run);
  // Turns a photo upright and chooses its metadata; false on failure.
  bool PrepareSource(RunState& run);
  // The result's size for a source of this size, and where it goes: the
  // size rule, a size kept from growing, an output named by its size and the
  // plan. Nothing when the conversion goes on.
  std::optional<ConversionEnd> PlanFor(int32_t width, int32_t height);
  // Resizes, or finishes the streamed row pass, then filters.
  bool ResizeAndFilter(RunState& run);
  // Asks what the settings ask, writes, and removes the original.
  ConversionEnd AskAndWrite(RunState& run);
  // A codec library's fatal error ends the conversion with status 1.
  ConversionEnd FatalEnd();
  // The writer settings().writer names (`reader` read the input), at the
  // settings' quality; nullptr, after reporting why, when there is none.
  ImageFormat* ChooseWriter(ImageFormat* reader);
  // Whether the output may be encoded as the resize finishes its rows: a
  // JPEG output, no filter, no question that would be asked before the
  // write, and more than one thread to share the work.
  bool EncodesWhileResizing(const RunState& run);

  ConversionSettings settings_;
  std::unique_ptr<ImageStore> ownStore_;
  ImageStore* store_;
  FormatRegistry formats_;
  Report report_;
  std::unique_ptr<Progress> progress_;
  ConversionObserver* observer_ = nullptr;
  OutputSize outputSize_{};
};

// Whether two paths name one file (same device and inode). False when either
// cannot be examined.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace skalivo

#endif  // SKALIVO_CONVERSION_CONVERSION_H_
