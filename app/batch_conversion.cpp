#include "app/batch_conversion.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <utility>

#include "conversion/batch_files.h"
#include "conversion/batch_reasons.h"
#include "conversion/conversion.h"
#include "image/file_messages.h"
#include "image/messages.h"
#include "image/metadata/photo_preparation.h"
#include "image/run_status.h"
#include "processing/filter.h"

namespace skalivo {

namespace {

// What the photo options make of each picture: upright, its profile kept and
// nothing else unless asked. --strip lets nothing go out beside the pixels,
// not even the stored orientation of a picture left as it is.
PhotoOptions PhotoOptionsFor(const LongOptions& o) {
  PhotoOptions photo = o.strip ? PhotoOptions::Stripped() : PhotoOptions{};
  photo.autoOrient = !o.noAutoOrient;
  photo.keepMetadata = o.keepMetadata && !o.strip;
  photo.keepDates = o.keepDates;
  return photo;
}

int64_t FileBytes(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The lower-cased extension of `path` (the text after the last "." of its
// last part), or empty when it has none.
std::string NamedFormat(const std::string& path) { return AsciiLower(WriterExtension(path)); }

// The writer of an output: the format asked for, else the one the output's
// extension names, else (a name without an extension) the input's own
// format. Empty for a format this build cannot write: a name whose extension
// names no format written, such as an AVIF written in place, gets no file
// rather than bytes its name belies.
std::optional<OutputWriter> WriterFor(const std::string& format, const std::string& output) {
  const std::string chosen = format.empty() ? NamedFormat(output) : format;
  if (chosen.empty()) return OutputWriter::kAsInput;
  if (chosen == "jpg" || chosen == "jpeg") return OutputWriter::kJpeg;
  if (chosen == "bmp") return OutputWriter::kBmp;
  if (chosen == "tga") return OutputWriter::kTga;
  if (chosen == "png") return OutputWriter::kPng;
  if (chosen == "webp") return OutputWriter::kWebp;
  return std::nullopt;
}

// The classic job's settings for the same box, fit and kernel (`kernel`
// holds the one asked for while the conversion runs), with the batch's
// quality, photo options and streamed source; every message is kept in the
// conversion's report and told by the batch.
ConversionSettings BatchSettings(const LongOptions& o, const std::string& input,
                                 const std::string& output, FilterKernel& kernel) {
  ConversionSettings s;
  s.inputPath = input;
  s.outputPath = output;
  s.targetWidth = o.width;
  s.targetHeight = o.height;
  s.fitWidth = o.fit == FitRule::kWidth || o.fit == FitRule::kExact;
  s.fitHeight = o.fit == FitRule::kHeight || o.fit == FitRule::kExact;
  s.bestFit = o.fit == FitRule::kBest;
  s.atLeast = o.fit == FitRule::kAtLeast;
  if (o.kernel) {
    kernel.Store(*o.kernel);
    s.filter = &kernel;
  }
  s.deleteOriginal = o.deleteOriginal;
  s.quality = o.quality;
  s.webpQuality = o.quality;
  s.webpLossless = o.lossless;
  s.photo = PhotoOptionsFor(o);
  s.streamSource = true;  // nothing shows the source: its rows go to the resize as they are read
  s.errorSink = nullptr;
  s.showErrors = false;
  s.showFatalErrors = false;
  return s;
}

// Why an output gets no file: its format is none the program writes.
std::string NoWriterMessage(const LongOptions& o, const std::string& output) {
  std::string format = o.format.empty() ? NamedFormat(output) : o.format;
  for (char& ch : format) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  return "Skalivo writes no " + format + " files; use -f jpg, png, webp, bmp or tga (" +
         msg::kUnknownOutputFormat + ")";
}

// The messages of a conversion in words, joined; `otherwise` when it has none.
std::string Words(const Report& report, const char* otherwise) {
  const std::string words = ReasonsOf(report, InWords);
  return words.empty() ? otherwise : words;
}

// Keeps the size of the picture read, also when the conversion ends before
// it is planned (a picture under 2 × 2 pixels).
class SourceSize : public ConversionObserver {
 public:
  explicit SourceSize(FileOutcome& out) : out_(out) {}
  void OnRead(Conversion& conversion) override {
    const RasterImage& source = conversion.store().SourceImage;
    if (!source.HasPixels()) return;
    out_.sourceWidth = source.width;
    out_.sourceHeight = source.height;
  }

 private:
  FileOutcome& out_;
};

}  // namespace

FileOutcome ConvertForBatch(const FileTask& task) {
  const auto started = std::chrono::steady_clock::now();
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
  // Names in messages are shown safely for a terminal; the JSON keeps them.
  auto skipMessage = [&] {
    return "skipped, " + ShownPath(out.output) + " exists (--overwrite replaces it)";
  };
  // Another file of the batch that writes the same output. A name made from
  // the size is claimed after the earlier files that may make the same one.
  const bool nameNeedsSize = NameNeedsSize(o);
  const std::string unsized = nameNeedsSize ? OutputPathFor(task, 0, 0) : std::string();
  std::string holder;
  auto claimedElsewhere = [&] {
    if (task.claims == nullptr) return false;
    if (nameNeedsSize) {
      return !task.claims->ClaimInOrder(unsized, out.output, task.index, task.file.path, &holder);
    }
    return !task.claims->Claim(out.output, task.index, task.file.path, &holder);
  };
  // A file that ends before its name is known lets the later ones go on.
  struct SettleAtEnd {
    OutputClaims* claims;
    size_t index;
    ~SettleAtEnd() {
      if (claims != nullptr) claims->Settle(index);
    }
  } settleAtEnd{nameNeedsSize ? task.claims : nullptr, task.index};
  auto clash = [&] {
    return finish(FileResult::kFailed, static_cast<int>(RunStatus::kWriteFailed),
                  ShownPath(out.output) + " is also the output of " + ShownPath(holder) +
                      "; tell them apart with --name, such as {stem}-{index}.{ext}");
  };

  // A name that does not need the result's size is known before reading, so
  // an existing output costs no decoding.
  if (!nameNeedsSize) {
    out.output = OutputPathFor(task, 0, 0);
    if (claimedElsewhere()) return clash();
    if (skipExisting()) return finish(FileResult::kSkipped, 0, skipMessage());
  }

  // The plan below gives the size of --scale and --shrink-only, and the
  // name once the size is known.
  FilterKernel kernel;
  ConversionSettings s = BatchSettings(o, input, out.output, kernel);
  // The writer follows the name's extension, which the size fields do not
  // change; with a name still to be made, the extension is the one {ext}
  // gives.
  const std::optional<OutputWriter> writer =
      WriterFor(o.format, nameNeedsSize ? unsized : out.output);
  s.writer = writer.value_or(OutputWriter::kByName);

  // Why the plan ended the conversion, when it did.
  enum class Stop { kNone, kSkipped, kClash, kNoWriter, kPlanned } stop = Stop::kNone;
  s.planOutput = [&](OutputPlan& plan) {
    plan.size = BatchOutputSize(o, plan.sourceWidth, plan.sourceHeight);
    out.sourceWidth = plan.sourceWidth;  // a streamed source has no pixels to show its size
    out.sourceHeight = plan.sourceHeight;
    out.resultWidth = plan.size.width;
    out.resultHeight = plan.size.height;
    if (nameNeedsSize) {
      out.output = OutputPathFor(task, plan.size.width, plan.size.height);
      plan.outputPath = out.output;
      if (claimedElsewhere()) {
        stop = Stop::kClash;
        return false;
      }
      if (skipExisting()) {
        stop = Stop::kSkipped;
        return false;
      }
    }
    if (!writer) {
      stop = Stop::kNoWriter;
      return false;
    }
    if (o.dryRun) {
      stop = Stop::kPlanned;
      return false;
    }
    if (!o.outputDir.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(std::filesystem::path(out.output).parent_path(), ec);
    }
    return true;
  };

  Conversion conversion(std::move(s));
  SourceSize sourceSize(out);
  conversion.SetObserver(&sourceSize);
  const ConversionEnd end = conversion.Run();
  const Report& report = conversion.report();
  const int status = static_cast<int>(report.status());
  switch (end) {
    case ConversionEnd::kWritten:
      break;
    case ConversionEnd::kStopped:
      switch (stop) {
        case Stop::kSkipped:
          return finish(FileResult::kSkipped, 0, skipMessage());
        case Stop::kClash:
          return clash();
        case Stop::kNoWriter:
          return finish(FileResult::kFailed, static_cast<int>(RunStatus::kWriteFailed),
                        NoWriterMessage(o, out.output));
        case Stop::kPlanned:
        case Stop::kNone:
          return finish(FileResult::kPlanned, 0, "");
      }
      break;
    case ConversionEnd::kNoInput:
    case ConversionEnd::kNoReader:
    case ConversionEnd::kFailed:
    case ConversionEnd::kDeclined:  // asks nothing, so never declined
      return finish(FileResult::kFailed, status == 0 ? 1 : status,
                    Words(report, "cannot be converted"));
  }

  out.resultBytes = FileBytes(out.output);
  return finish(FileResult::kConverted, 0, "");
}

}  // namespace skalivo
