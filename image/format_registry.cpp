/*
 * Picks the image format for a file. For input, the name's suffix text is tried first, then the
 * file's first byte, and a refusal sets the run status and reports a message. For output the
 * extension alone decides. The formats are owned here and share one store; callers get plain
 * pointers, with nullptr for no format.
 */
#include "image/format_registry.h"

#include <cstdio>

#include "image/atomic_file.h"
#include "image/error_report.h"
#include "image/formats/bmp_format.h"
#include "image/formats/jpeg_format.h"
#include "image/formats/tga_format.h"
#include "image/messages.h"
#include "image/run_status.h"

namespace skalivo {

namespace {

std::string LowerAscii(std::string text) {
  for (char& ch : text) {
    // Compared by hand, not by locale, so the bytes of a UTF-8 name outside A to Z pass unchanged.
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return text;
}

}  // namespace

FormatRegistry::FormatRegistry(ImageStore& store)
    : store_(store),
      bmp_(std::make_unique<BmpFormat>(store)),
      tga_(std::make_unique<TgaFormat>(store)),
      jpeg_(std::make_unique<JpegFormat>(store)) {}

FormatRegistry::~FormatRegistry() = default;

ImageFormat& FormatRegistry::bmp() { return *bmp_; }
ImageFormat& FormatRegistry::tga() { return *tga_; }
ImageFormat& FormatRegistry::jpeg() { return *jpeg_; }

ImageFormat* FormatRegistry::DetectInputFormat(const std::string& path) {
  int first = EOF;
  {
    InputFile file(path);
    if (!file.IsOpen()) {
      SetRunStatus(RunStatus::kCannotOpen);
      ReportError(msg::FormatMessage(msg::kErrorOpening, path.c_str()));
      return nullptr;
    }
    first = std::fgetc(file.get());
    if (first == EOF) {
      SetRunStatus(RunStatus::kInputEmpty);
      ReportError(msg::kInputEmpty);
      return nullptr;
    }
    if (std::ungetc(first, file.get()) == EOF) {
      SetRunStatus(RunStatus::kUngetcFailed);
      ReportError(msg::kUngetcFailed);
      return nullptr;
    }
  }
  const std::string lower = LowerAscii(path);
  // The name outranks the content: x.tga goes to the TGA reader even when its first byte is 'B'.
  if (lower.find(".tga") != std::string::npos) return tga_.get();
  if (lower.find(".jpg") != std::string::npos) return jpeg_.get();
  if (first == 'B') return bmp_.get();
  SetRunStatus(RunStatus::kUnknownFormat);
  ReportError(msg::kUnknownInputFormat);
  return nullptr;
}

ImageFormat* FormatRegistry::FormatForOutput(const std::string& path) {
  const size_t dot = path.rfind('.');
  // "photo.JPG" gives "jpg"; a path without a dot gives an empty extension, which matches no
  // format.
  const std::string extension =
      LowerAscii(dot == std::string::npos ? std::string() : path.substr(dot + 1));
  if (extension == "bmp") return bmp_.get();
  if (extension == "jpg") return jpeg_.get();
  if (extension == "tga") return tga_.get();
  ReportError(msg::kUnknownOutputFormat);
  return nullptr;
}

FormatRegistry& TheFormats() {
  // Built on the first call, once even if several threads make it together.
  static FormatRegistry formats(TheImageStore());
  return formats;
}

}  // namespace skalivo
