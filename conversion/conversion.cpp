#include "conversion/conversion.h"

#include "conversion/trash.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "image/atomic_file.h"
#include "image/file_messages.h"
#include "image/formats/heif_format.h"
#include "image/formats/jpeg_format.h"
#include "image/formats/png_format.h"
#include "image/formats/webp_format.h"
#include "image/input_stream.h"
#include "image/messages.h"
#include "image/metadata/file_dates.h"
#include "image/stage_trace.h"
#include "processing/alpha.h"
#include "processing/resampler.h"

namespace skalivo {

void ConversionObserver::OnRead(Conversion&) {}
void ConversionObserver::OnTurnedUpright(Conversion&) {}
void ConversionObserver::OnOutputSize(Conversion&, OutputSize) {}
void ConversionObserver::OnResized(Conversion&) {}
void ConversionObserver::OnFiltered(Conversion&) {}
void ConversionObserver::OnProcessed(Conversion&) {}
void ConversionObserver::OnWritten(Conversion&) {}
void ConversionObserver::OnProgress(int) {}
void ConversionObserver::OnWaitCursor() {}

// Resize and ApplyFilter report to the conversion, which passes their
// positions on to its observer.
class Conversion::Progress : public ProgressSink {
 public:
  explicit Progress(Conversion& conversion) : conversion_(conversion) {}
  void SetProgress(int position) override {
    if (conversion_.observer_ != nullptr) conversion_.observer_->OnProgress(position);
  }
  void SetWaitCursor() override {
    if (conversion_.observer_ != nullptr) conversion_.observer_->OnWaitCursor();
  }

 private:
  Conversion& conversion_;
};

namespace {

// A file the write would replace: the output, or the file its links name, is
// a plain file. Whether it can be read does not matter. A folder, a pipe or a
// device is never replaced (the write refuses it), so nothing is asked for
// it, and nothing is opened: a pipe would wait for a writer.
bool OutputExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether "Delete Original" may remove the input: a plain file, and not
// reached through one of the system's names for what the program was given
// (/dev/stdin, /dev/fd/N, /proc/self/fd/N): removing such a name would take
// it away from every program, and the file it reached is not the input's.
bool RemovableInput(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  char* real = ::realpath(folder.c_str(), nullptr);
  if (real == nullptr) return true;
  const std::string resolved = real;
  std::free(real);
  return resolved != "/dev" && resolved != "/proc" && resolved.rfind("/proc/", 0) != 0;
}

}  // namespace

Conversion::Conversion(ConversionSettings settings)
    : settings_(std::move(settings)),
      ownStore_(std::make_unique<ImageStore>()),
      store_(ownStore_.get()),
      formats_(*store_),
      report_(settings_.errorSink, settings_.showErrors),
      progress_(std::make_unique<Progress>(*this)) {
  report_.SetShowFatal(settings_.showFatalErrors);
}

Conversion::Conversion(ConversionSettings settings, ImageStore& store)
    : settings_(std::move(settings)),
      store_(&store),
      formats_(*store_),
      report_(settings_.errorSink, settings_.showErrors),
      progress_(std::make_unique<Progress>(*this)) {
  report_.SetShowFatal(settings_.showFatalErrors);
}

Conversion::~Conversion() = default;

ConversionEnd Conversion::Run() {
  ConversionObserver none;
  ConversionObserver& observer = observer_ != nullptr ? *observer_ : none;
  // A pipe or a device is read once: the detection, the reader and a viewer
  // that reads the input again all read the same bytes.
  StreamCopyScope oneReadOfEachStream;
  ConversionSettings& s = settings_;
  ImageStore& store = *store_;

  if (s.inputPath.empty()) {
    report_.Error(msg::kNoInputFile);
    report_.SetStatus(RunStatus::kNoInputFile);
    return ConversionEnd::kNoInput;
  }

  // An output name that no folder can hold is refused before any work (a
  // name still to be planned, once it is known).
  const auto refuseOutputName = [this](const std::string& path) {
    const int error = OutputNameError(path);
    if (error == 0) return false;
    report_.Error(FileFailure(msg::kWhileCreating, path, error));
    report_.SetStatus(RunStatus::kWriteFailed);
    return true;
  };
  if ((!s.planOutput || !s.outputPath.empty()) && refuseOutputName(s.outputPath)) {
    return ConversionEnd::kFailed;
  }

  // Taken before anything reads the input, which may change its access time.
  std::optional<FileTimes> inputTimes;
  if (s.photo && s.photo->keepDates) inputTimes = InputFileTimes(s.inputPath, report_);

  ImageFormat* reader = formats_.DetectInputFormat(s.inputPath, report_);
  if (reader == nullptr) return ConversionEnd::kNoReader;

  // Whatever a conversion before chose to write beside its picture does not
  // go out with this one's.
  store.ResultMetadata.Clear();
  store.ResultTimes.reset();

  TraceStage("read");
  reader->Read(s.inputPath, report_);
  if (report_.fatal()) return FatalEnd();
  // A reader that refused the file has said why; the conversion must not end
  // as if it had succeeded.
  if (!store.SourceImage.HasPixels()) report_.SetStatus(RunStatus::kReadFailed);
  observer.OnRead(*this);
  if (report_.fatal()) return FatalEnd();
  if (!report_.ok()) return ConversionEnd::kFailed;
  // The observer may have read the file again; when that read was refused
  // there is nothing to convert, and that is a failure too.
  if (!store.SourceImage.HasPixels()) {
    report_.SetStatus(RunStatus::kReadFailed);
    return ConversionEnd::kFailed;
  }
  // A photo is turned upright before anything looks at its size.
  if (s.photo) {
    TraceStage("prepare");
    const bool turns = s.photo->autoOrient && store.SourceMetadata.orientation != 1;
    if (!PreparePhoto(store, *s.photo, report_)) {
      report_.SetStatus(RunStatus::kReadFailed);
      return ConversionEnd::kFailed;
    }
    store.ResultTimes = inputTimes;
    if (turns) observer.OnTurnedUpright(*this);
  }

  const RasterImage& source = store.SourceImage;
  if (source.width < 2 || source.height < 2) {
    report_.Error(msg::FormatMessage(msg::kDimensionsTooSmall, source.width, source.height));
    report_.SetStatus(RunStatus::kTooSmall);
    return ConversionEnd::kFailed;
  }

  outputSize_ = ComputeOutputSize(s.fitWidth, s.fitHeight, s.bestFit, s.atLeast, s.targetWidth,
                                  s.targetHeight, source.width, source.height);
  if (s.shrinkOnly && (outputSize_.width > source.width || outputSize_.height > source.height)) {
    outputSize_ = OutputSize{source.width, source.height};
  }
  if (s.outputPathFor) {
    s.outputPath = s.outputPathFor(outputSize_);
    if (refuseOutputName(s.outputPath)) return ConversionEnd::kFailed;
  }
  if (s.planOutput) {
    OutputPlan plan{source.width, source.height, outputSize_, s.outputPath};
    if (!s.planOutput(plan)) return ConversionEnd::kStopped;
    outputSize_ = {std::max(plan.size.width, 1), std::max(plan.size.height, 1)};
    if (plan.outputPath != s.outputPath || plan.outputPath.empty()) {
      settings_.outputPath = std::move(plan.outputPath);
      if (refuseOutputName(s.outputPath)) return ConversionEnd::kFailed;
    }
  }
  // A file that ended before its picture did holds more than the part that
  // was read: written over itself it would be lost. Written to another file,
  // the part read goes on. Told once the output path is final.
  if (report_.inputCutOff() && SameFile(s.inputPath, s.outputPath)) {
    report_.Error(msg::FormatMessage(msg::kCutOffKept, ShownPath(s.inputPath).c_str()));
    report_.SetStatus(RunStatus::kReadFailed);
    return ConversionEnd::kFailed;
  }
  observer.OnOutputSize(*this, outputSize_);

  const bool filter = s.filter != nullptr;
  TraceStage("resize");
  if (!Resize(store, outputSize_.width, outputSize_.height, filter, progress_.get(), report_)) {
    return ConversionEnd::kFailed;
  }
  observer.OnResized(*this);
  if (filter) {
    TraceStage("filter");
    if (!ApplyFilter(store, *s.filter, progress_.get(), report_)) return ConversionEnd::kFailed;
    observer.OnFiltered(*this);
  }
  observer.OnProcessed(*this);

  const auto ask = [&s](Question question, const char* format) {
    return s.ask && s.ask(question, msg::FormatMessage(format, ShownPath(s.outputPath).c_str()));
  };
  if (s.confirmSave && !ask(Question::kSave, msg::kAskSave)) return ConversionEnd::kDeclined;
  if (s.warnOnOverwrite && OutputExists(s.outputPath) &&
      !ask(Question::kOverwrite, msg::kAskOverwrite)) {
    return ConversionEnd::kDeclined;
  }

  // Whether the output names the input file is decided before the write
  // replaces the output: after it, the two are different files even when
  // they were one before.
  const bool outputIsInput = SameFile(s.inputPath, s.outputPath);
  const bool removable = s.deleteOriginal && RemovableInput(s.inputPath);
  bool written = false;
  TraceStage("write");
  formats_.webp().SetSettings({s.webpQuality, s.webpLossless});
  if (ImageFormat* writer = ChooseWriter(reader)) {
    // A picture with transparency is laid over white for a format without it.
    FlattenForWriter(store, *writer);
    written = writer->Write(s.outputPath, report_);
  }
  if (report_.fatal()) return FatalEnd();
  if (!written) report_.SetStatus(RunStatus::kWriteFailed);

  if (removable && written && !outputIsInput) {
    if (!s.deleteToTrash) {
      ::unlink(s.inputPath.c_str());  // a failed removal is not reported
    } else if (int error = 0; !MoveToTrash(s.inputPath, &error)) {
      // The original stays where it was rather than being removed for good.
      report_.Warning(FileFailure(msg::kKeptNotTrashed, s.inputPath, error));
    }
  }
  TraceStage("written");
  observer.OnWritten(*this);
  return written ? ConversionEnd::kWritten : ConversionEnd::kFailed;
}

ImageFormat* Conversion::ChooseWriter(ImageFormat* reader) {
  static_cast<JpegFormat&>(formats_.jpeg()).SetQuality(settings_.quality);
  switch (settings_.writer) {
    case OutputWriter::kByName:
      break;
    case OutputWriter::kAsInput:
      // HEIC and AVIF are read only: their pictures go out as JPEG.
      if (reader == static_cast<ImageFormat*>(&formats_.heif())) return &formats_.jpeg();
      return reader;
    case OutputWriter::kBmp:
      return &formats_.bmp();
    case OutputWriter::kJpeg:
      return &formats_.jpeg();
    case OutputWriter::kPng:
      return &formats_.png();
    case OutputWriter::kTga:
      return &formats_.tga();
    case OutputWriter::kWebp:
      return &formats_.webp();
  }
  return formats_.FormatForOutput(settings_.outputPath, report_);
}

ConversionEnd Conversion::FatalEnd() {
  report_.SetStatus(RunStatus::kNoInputFile);
  return ConversionEnd::kFailed;
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa;
  struct stat sb;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace skalivo
