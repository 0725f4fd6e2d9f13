#include "app/batch_conversion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>

#include "app/conversion_run.h"
#include "image/error_report.h"
#include "image/format_registry.h"
#include "image/formats/jpeg_format.h"
#include "image/messages.h"
#include "image/run_status.h"
#include "processing/filter.h"
#include "processing/resampler.h"

namespace skalivo {

namespace {

// Today's readers, writers, Resize and ApplyFilter report through the
// process-wide status word and error sink, so one file is converted at a
// time; the batch around it already runs its files on many threads and
// needs no change when each conversion owns its report.
std::mutex& SharedStateMutex() {
  static std::mutex mutex;
  return mutex;
}

// Keeps what the pieces report for one file.
class CapturingSink : public ErrorSink {
 public:
  void ShowError(std::string_view text) override { texts.emplace_back(text); }
  std::vector<std::string> texts;
};

// Installs the capturing sink for one conversion and puts the default back.
class CaptureScope {
 public:
  explicit CaptureScope(CapturingSink& sink) {
    SetErrorSink(&sink);
    SetShowErrors(true);
    SetRunStatus(RunStatus::kOk);
    // A fatal error of the JPEG library fails this file only.
    SetJpegFatalErrorEndsProcess(false);
  }
  ~CaptureScope() { SetErrorSink(nullptr); }
  CaptureScope(const CaptureScope&) = delete;
  CaptureScope& operator=(const CaptureScope&) = delete;
};

int64_t FileBytes(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Whether the texts of a failed JPEG read are none of the reader's own, that
// is, a fatal error of the library, which ends a classic job with 1.
bool IsLibraryFatalError(const std::vector<std::string>& texts) {
  for (const std::string& t : texts) {
    const std::string couldNotOpen = msg::FormatMessage(msg::kCouldNotOpen, "");
    const std::string tooMany = msg::FormatMessage(msg::kJpegTooManyScans, 0);
    if (t.compare(0, couldNotOpen.size() - 1, couldNotOpen, 0, couldNotOpen.size() - 1) == 0 ||
        t == msg::kMemoryAllocationError ||
        t.compare(0, tooMany.size() - 1, tooMany, 0, tooMany.size() - 1) == 0) {
      return false;
    }
  }
  return !texts.empty();
}

std::string Words(const std::vector<std::string>& texts, const char* otherwise) {
  if (texts.empty()) return otherwise;
  std::string out;
  for (const std::string& t : texts) {
    if (!out.empty()) out += "; ";
    out += InWords(t);
  }
  return out;
}

// The writer of a -f format, or nullptr after reporting that there is none.
ImageFormat* WriterFor(FormatRegistry& formats, const std::string& format) {
  if (format == "jpg") return &formats.jpeg();
  if (format == "bmp") return &formats.bmp();
  if (format == "tga") return &formats.tga();
  ReportError(msg::kUnknownOutputFormat);
  return nullptr;
}

// The lower-cased extension of `path` when it names a format the program
// writes or may write, else empty.
std::string NamedFormat(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  std::string extension = path.substr(dot + 1);
  for (char& ch : extension) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  for (const char* known : {"jpg", "jpeg", "bmp", "tga", "png", "webp"}) {
    if (extension == known) return extension;
  }
  return {};
}

}  // namespace

FileOutcome ConvertForBatch(const FileTask& task) {
  auto started = std::chrono::steady_clock::now();
  const LongOptions& o = *task.options;
  const std::string& input = task.file.path;
  FileOutcome out;
  out.sourceBytes = FileBytes(input);
  auto finish = [&](FileResult result, int status, std::string message) {
    out.result = result;
    out.status = status;
    out.message = std::move(message);
    out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return out;
  };
  const bool mayReplace = o.overwrite || o.inPlace;
  auto skipExisting = [&] { return !mayReplace && Exists(out.output); };
  auto skipMessage = [&] { return "skipped, " + out.output + " exists (--overwrite replaces it)"; };
  // Another file of the batch that writes the same output.
  auto claimedElsewhere = [&](std::string* holder) {
    return task.claims != nullptr &&
           !task.claims->Claim(out.output, task.index, task.file.path, holder);
  };
  auto clash = [&](const std::string& holder) {
    return finish(FileResult::kFailed, static_cast<int>(RunStatus::kWriteFailed),
                  out.output + " is also the output of " + holder +
                      "; tell them apart with --name, such as {stem}-{index}.{ext}");
  };
  std::string holder;

  // A name that does not need the result's size is known before reading, so
  // an existing output costs no decoding.
  if (!NameNeedsSize(o)) {
    out.output = OutputPathFor(task, 0, 0);
    if (claimedElsewhere(&holder)) return clash(holder);
    if (skipExisting()) return finish(FileResult::kSkipped, 0, skipMessage());
  }

  std::lock_guard<std::mutex> lock(SharedStateMutex());
  started = std::chrono::steady_clock::now();  // the wait for the lock is not this file's time
  CapturingSink sink;
  CaptureScope scope(sink);
  ImageStore store;
  FormatRegistry formats(store);
  static_cast<JpegFormat&>(formats.jpeg()).SetQuality(o.quality);

  ImageFormat* reader = formats.DetectInputFormat(input);
  if (reader == nullptr) {
    return finish(FileResult::kFailed, static_cast<int>(GetRunStatus()),
                  Words(sink.texts, "cannot be read"));
  }
  reader->Read(input);
  if (!store.SourceImage.HasPixels()) {
    const bool fatal = reader == &formats.jpeg() && IsLibraryFatalError(sink.texts);
    return finish(FileResult::kFailed,
                  static_cast<int>(fatal ? RunStatus::kNoInputFile : RunStatus::kReadFailed),
                  Words(sink.texts, "cannot be read"));
  }
  const RasterImage& source = store.SourceImage;
  out.sourceWidth = source.width;
  out.sourceHeight = source.height;
  if (source.width < 2 || source.height < 2) {
    return finish(
        FileResult::kFailed, static_cast<int>(RunStatus::kTooSmall),
        InWords(msg::FormatMessage(msg::kDimensionsTooSmall, source.width, source.height)));
  }
  const OutputSize size = BatchOutputSize(o, source.width, source.height);
  out.resultWidth = size.width;
  out.resultHeight = size.height;
  if (NameNeedsSize(o)) {
    out.output = OutputPathFor(task, size.width, size.height);
    if (claimedElsewhere(&holder)) return clash(holder);
    if (skipExisting()) return finish(FileResult::kSkipped, 0, skipMessage());
  }
  if (o.dryRun) return finish(FileResult::kPlanned, 0, "");

  if (!Resize(store, size.width, size.height, o.kernel.has_value(), nullptr)) {
    return finish(FileResult::kFailed, static_cast<int>(GetRunStatus()),
                  Words(sink.texts, "cannot be resized"));
  }
  if (o.kernel) {
    FilterKernel kernel;
    kernel.Store(*o.kernel);
    if (!ApplyFilter(store, kernel, nullptr)) {
      return finish(FileResult::kFailed, static_cast<int>(GetRunStatus()),
                    Words(sink.texts, "cannot be filtered"));
    }
  }

  // The writer: the format asked for; else the one the output's name says;
  // else the input's own format.
  ImageFormat* writer = nullptr;
  const std::string named = NamedFormat(out.output);
  if (!o.format.empty()) {
    writer = WriterFor(formats, o.format);
  } else if (named == "jpeg") {
    writer = &formats.jpeg();
  } else if (!named.empty()) {
    writer = formats.FormatForOutput(out.output);  // chosen as the classic job chooses
  } else {
    writer = reader;
  }
  if (!o.outputDir.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(out.output).parent_path(), ec);
  }
  struct stat inputStat;
  const bool haveInputStat = ::stat(input.c_str(), &inputStat) == 0;
  // Decided before the write: afterwards the two are different files even
  // when they were one.
  const bool outputIsInput = SameFile(input, out.output);
  const bool written = writer != nullptr && writer->Write(out.output);
  if (!written) {
    return finish(FileResult::kFailed, static_cast<int>(RunStatus::kWriteFailed),
                  Words(sink.texts, "the output could not be written"));
  }
  if (o.keepDates && haveInputStat) {
    const struct timespec times[2] = {inputStat.st_atim, inputStat.st_mtim};
    ::utimensat(AT_FDCWD, out.output.c_str(), times, 0);
  }
  if (o.deleteOriginal && !outputIsInput) ::unlink(input.c_str());
  out.resultBytes = FileBytes(out.output);
  return finish(FileResult::kConverted, 0, "");
}

}  // namespace skalivo
