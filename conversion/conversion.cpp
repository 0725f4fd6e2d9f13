#include "conversion/conversion.h"

#include "conversion/trash.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "image/allocation.h"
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
#include "image/thread_pool.h"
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

// Rows of a streaming read go to the row pass once `decide` has taken them
// on what the header states.
class SourceRows : public RowSink {
 public:
  using Decide = std::function<SinkTakes(int32_t, int32_t, const PhotoMetadata&)>;
  SourceRows(StreamedResize& pass, Decide decide) : pass_(pass), decide_(std::move(decide)) {}

  SinkTakes Begin(int32_t width, int32_t height, const PhotoMetadata& stated) override {
    const SinkTakes takes = decide_(width, height, stated);
    return takes == SinkTakes::kRows ? pass_.Begin(width, height, stated) : takes;
  }
  void TakeRows(int64_t y0, int64_t y1, const uint8_t* rows, int64_t stride) override {
    pass_.TakeRows(y0, y1, rows, stride);
  }

 private:
  StreamedResize& pass_;
  Decide decide_;
};

// The JPEG output encoded from the result's rows as the resize finishes
// them; a picture with opacity is laid over white row by row, as the whole
// picture would be before an ordinary write.
class EncodedRows : public ResultRowSink {
 public:
  EncodedRows(JpegFormat& jpeg, std::string path, Report& report)
      : jpeg_(jpeg), path_(std::move(path)), report_(report) {}

  bool Begin(int32_t width, int32_t height) override {
    flat_ = AllocateBuffer(3 * int64_t{width});
    width_ = width;
    height_ = height;
    return flat_ != nullptr;
  }
  void TakeRows(int64_t y0, int64_t y1, const uint8_t* rows, int64_t stride, const uint8_t* alpha,
                int64_t alphaStride) override {
    // The encoder starts with the first rows, when the column pass has given
    // some of the intermediate picture back for its memory. One that cannot
    // start leaves the output to the ordinary write after the resize.
    if (y0 == 0) writer_ = jpeg_.StartRowWrite(path_, width_, height_, early_);
    if (writer_ == nullptr) return;
    if (alpha == nullptr) {
      writer_->PutRows(rows, stride, y1 - y0);
      return;
    }
    for (int64_t y = 0; y < y1 - y0; ++y) {
      const uint8_t* c = rows + y * stride;
      const uint8_t* a = alpha + y * alphaStride;
      uint8_t* out = flat_.get();
      for (int64_t x = 0; x < width_; ++x) {
        for (int k = 0; k < 3; ++k) out[3 * x + k] = OverWhite(c[3 * x + k], a[x]);
      }
      writer_->PutRows(out, 0, 1);
    }
  }

  // Whether the rows went to an encoder, whose file Finish then stores.
  bool started() const { return writer_ != nullptr; }
  // The write's messages come at the write, where an ordinary write tells
  // them, and are shown there (a box, standard error), not amid the resize.
  [[nodiscard]] bool Finish() {
    for (const Message& m : early_.messages()) {
      if (m.kind == MessageKind::kWarning) {
        report_.Warning(m.text);
      } else {
        report_.Error(m.text);
      }
    }
    return writer_->Finish(report_);
  }

 private:
  JpegFormat& jpeg_;
  std::string path_;
  Report& report_;
  Report early_;  // what the encoder tells before the write, kept for it
  std::unique_ptr<JpegRowWriter> writer_;
  std::unique_ptr<uint8_t[]> flat_;  // a row laid over white
  int32_t width_ = 0;
  int32_t height_ = 0;
};

}  // namespace

OutputSize ShrunkOnly(OutputSize size, int32_t sourceWidth, int32_t sourceHeight) {
  if (size.width > sourceWidth || size.height > sourceHeight) return {sourceWidth, sourceHeight};
  return size;
}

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

// What one run carries from step to step.
struct Conversion::RunState {
  ConversionObserver* observer = nullptr;
  ImageFormat* reader = nullptr;
  // The input's dates, taken before anything reads it (a read may change its
  // access time), when they are to be kept.
  std::optional<FileTimes> inputTimes;
  // The row pass the reader hands its rows to, when the source streams.
  std::unique_ptr<StreamedResize> streamed;
  // Prepared and planned on the size the header states.
  bool planned = false;
  // The output, encoded as the resize finished its rows, when it was.
  std::unique_ptr<EncodedRows> encoded;
};

ConversionEnd Conversion::Run() {
  ConversionObserver none;
  RunState run;
  run.observer = observer_ != nullptr ? observer_ : &none;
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
  if ((!s.planOutput || !s.outputPath.empty()) && RefuseOutputName(s.outputPath)) {
    return ConversionEnd::kFailed;
  }
  if (s.photo && s.photo->keepDates) run.inputTimes = InputFileTimes(s.inputPath, report_);

  run.reader = formats_.DetectInputFormat(s.inputPath, report_);
  if (run.reader == nullptr) return ConversionEnd::kNoReader;

  // Whatever a conversion before read from its file or chose to write beside
  // its picture does not go out with this one's, also when this file's
  // reader states no metadata of its own.
  store.SourceMetadata.Clear();
  store.ResultMetadata.Clear();
  store.ResultTimes.reset();

  if (const std::optional<ConversionEnd> end = ReadAndPlan(run)) return *end;
  // A file that ended before its picture did holds more than the part that
  // was read: written over itself it would be lost. Written to another file,
  // the part read goes on. Told once the output path is final.
  if (report_.inputCutOff() && SameFile(s.inputPath, s.outputPath)) {
    report_.Error(msg::FormatMessage(msg::kCutOffKept, ShownPath(s.inputPath).c_str()));
    report_.SetStatus(RunStatus::kReadFailed);
    return ConversionEnd::kFailed;
  }
  run.observer->OnOutputSize(*this, outputSize_);

  if (!ResizeAndFilter(run)) return ConversionEnd::kFailed;
  run.observer->OnProcessed(*this);
  return AskAndWrite(run);
}

bool Conversion::RefuseOutputName(const std::string& path) {
  const int error = OutputNameError(path);
  if (error == 0) return false;
  report_.Error(FileFailure(msg::kWhileCreating, path, error));
  report_.SetStatus(RunStatus::kWriteFailed);
  return true;
}

bool Conversion::PrepareSource(RunState& run) {
  ImageStore& store = *store_;
  const bool turns = settings_.photo->autoOrient && store.SourceMetadata.orientation != 1;
  if (!PreparePhoto(store, *settings_.photo, report_)) {
    report_.SetStatus(RunStatus::kReadFailed);
    return false;
  }
  store.ResultTimes = run.inputTimes;
  if (turns) run.observer->OnTurnedUpright(*this);
  return true;
}

std::optional<ConversionEnd> Conversion::PlanFor(int32_t width, int32_t height) {
  ConversionSettings& s = settings_;
  outputSize_ = ComputeOutputSize(s.fitWidth, s.fitHeight, s.bestFit, s.atLeast, s.targetWidth,
                                  s.targetHeight, width, height);
  if (s.shrinkOnly) outputSize_ = ShrunkOnly(outputSize_, width, height);
  if (s.outputPathFor) {
    s.outputPath = s.outputPathFor(outputSize_);
    if (RefuseOutputName(s.outputPath)) return ConversionEnd::kFailed;
  }
  if (s.planOutput) {
    OutputPlan plan{width, height, outputSize_, s.outputPath};
    if (!s.planOutput(plan)) return ConversionEnd::kStopped;
    outputSize_ = {std::max(plan.size.width, 1), std::max(plan.size.height, 1)};
    if (plan.outputPath != s.outputPath || plan.outputPath.empty()) {
      s.outputPath = std::move(plan.outputPath);
      if (RefuseOutputName(s.outputPath)) return ConversionEnd::kFailed;
    }
  }
  return std::nullopt;
}

std::optional<ConversionEnd> Conversion::ReadAndPlan(RunState& run) {
  ConversionSettings& s = settings_;
  ImageStore& store = *store_;
  TraceStage("read");
  // A streaming read does the row pass as it decodes; a reader that does
  // not stream, or a picture the row pass declines, fills SourceImage.
  // Whether the rows can stream is decided from the header: a picture to
  // turn upright needs all of its rows first, and reads whole; any other is
  // prepared and planned on the size the header states, as a whole read
  // would have it after decoding, so a plan that ends the conversion ends
  // the read before any row is decoded.
  std::optional<ConversionEnd> endedAtHeader;
  bool readOk = false;
  if (s.streamSource) {
    run.streamed =
        std::make_unique<StreamedResize>([this](int32_t, int32_t) { return outputSize_; });
    SourceRows rows(*run.streamed, [&](int32_t width, int32_t height, const PhotoMetadata& stated) {
      if (width < 2 || height < 2) return SinkTakes::kWholePicture;
      if (s.photo && s.photo->autoOrient && stated.orientation != 1) {
        return SinkTakes::kWholePicture;
      }
      if (s.photo && !PrepareSource(run)) {
        endedAtHeader = ConversionEnd::kFailed;
        return SinkTakes::kNothing;
      }
      run.planned = true;
      endedAtHeader = PlanFor(width, height);
      return endedAtHeader ? SinkTakes::kNothing : SinkTakes::kRows;
    });
    readOk = run.reader->ReadRows(s.inputPath, report_, rows);
    if (!run.streamed->accepted()) run.streamed.reset();
    // The decoders' memory, freed on the threads that ran them, would stay
    // in those threads' heaps beside the result buffer; it goes back to the
    // system before that is sought.
    if (run.streamed != nullptr) TrimHeaps();
  } else {
    run.reader->Read(s.inputPath, report_);
    readOk = store.SourceImage.HasPixels();
  }
  if (report_.fatal()) return FatalEnd();
  if (endedAtHeader) {
    run.observer->OnRead(*this);
    return endedAtHeader;
  }
  // A reader that refused the file has said why; the conversion must not end
  // as if it had succeeded.
  if (!readOk) report_.SetStatus(RunStatus::kReadFailed);
  run.observer->OnRead(*this);
  if (report_.fatal()) return FatalEnd();
  if (!report_.ok()) return ConversionEnd::kFailed;
  if (run.streamed != nullptr) return std::nullopt;
  // The observer may have read the file again; when that read was refused
  // there is nothing to convert, and that is a failure too.
  const RasterImage& source = store.SourceImage;
  if (!source.HasPixels()) {
    report_.SetStatus(RunStatus::kReadFailed);
    return ConversionEnd::kFailed;
  }
  // A picture prepared and planned from its header, whose rows the row pass
  // then declined, keeps that plan.
  if (run.planned) return std::nullopt;
  if (s.photo) {
    TraceStage("prepare");
    if (!PrepareSource(run)) return ConversionEnd::kFailed;
  }
  if (source.width < 2 || source.height < 2) {
    report_.Error(msg::FormatMessage(msg::kDimensionsTooSmall, source.width, source.height));
    report_.SetStatus(RunStatus::kTooSmall);
    return ConversionEnd::kFailed;
  }
  return PlanFor(source.width, source.height);
}

bool Conversion::ResizeAndFilter(RunState& run) {
  ImageStore& store = *store_;
  const FilterKernel* kernel = settings_.filter;
  TraceStage("resize");
  if (EncodesWhileResizing(run)) {
    run.encoded = std::make_unique<EncodedRows>(static_cast<JpegFormat&>(formats_.jpeg()),
                                                settings_.outputPath, report_);
  }
  const bool resized = run.streamed != nullptr
                           ? run.streamed->Finish(store, kernel != nullptr, progress_.get(),
                                                  report_, run.encoded.get())
                           : Resize(store, outputSize_.width, outputSize_.height, kernel != nullptr,
                                    progress_.get(), report_, run.encoded.get());
  if (run.encoded != nullptr && !run.encoded->started()) run.encoded.reset();
  run.streamed.reset();
  if (!resized) return false;
  run.observer->OnResized(*this);
  if (kernel == nullptr) return true;
  TraceStage("filter");
  if (!ApplyFilter(store, *kernel, progress_.get(), report_)) return false;
  run.observer->OnFiltered(*this);
  return true;
}

ConversionEnd Conversion::AskAndWrite(RunState& run) {
  const ConversionSettings& s = settings_;
  ImageStore& store = *store_;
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
  if (ImageFormat* writer = ChooseWriter(run.reader)) {
    // A picture with transparency is laid over white for a format without it.
    FlattenForWriter(store, *writer);
    // Encoded already: the file is finished and put in place here, as the
    // ordinary write would.
    written = run.encoded != nullptr ? run.encoded->Finish() : writer->Write(s.outputPath, report_);
    run.encoded.reset();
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
  run.observer->OnWritten(*this);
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

bool Conversion::EncodesWhileResizing(const RunState& run) {
  const ConversionSettings& s = settings_;
  if (s.filter != nullptr || s.confirmSave || ThreadCount() <= 1) return false;
  // An overwrite question that could come is asked, as always, before any
  // byte is encoded. One that could not come now but does at the write (the
  // file appeared meanwhile) is still asked there; a No drops the encoding.
  if (s.warnOnOverwrite && OutputExists(s.outputPath)) return false;
  ImageFormat* const jpeg = &formats_.jpeg();
  switch (s.writer) {
    case OutputWriter::kByName: {
      Report quiet;  // the write's own choice tells an unknown name
      if (formats_.FormatForOutput(s.outputPath, quiet) != jpeg) return false;
      break;
    }
    case OutputWriter::kAsInput:
      if (run.reader != jpeg && run.reader != static_cast<ImageFormat*>(&formats_.heif())) {
        return false;
      }
      break;
    case OutputWriter::kJpeg:
      break;
    default:
      return false;
  }
  static_cast<JpegFormat&>(*jpeg).SetQuality(s.quality);
  return true;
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
