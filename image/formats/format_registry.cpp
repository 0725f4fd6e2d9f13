#include "image/formats/format_registry.h"

#include <cstdio>

#include "image/atomic_file.h"
#include "image/file_messages.h"
#include "image/formats/bmp_format.h"
#include "image/formats/jpeg_format.h"
#include "image/formats/tga_format.h"
#include "image/input_stream.h"
#include "image/messages.h"

namespace skalivo {

namespace {

std::string LowerAscii(std::string text) {
  for (char& ch : text) {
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

ImageFormat* FormatRegistry::DetectInputFormat(const std::string& path, Report& report) {
  int first = EOF;
  {
    InputFile file(path);
    if (!file.IsOpen()) {
      report.SetStatus(RunStatus::kCannotOpen);
      // A pipe or a device that could not be read says why; a file that does
      // not open gets the plain message.
      report.Error(file.stream()
                       ? msg::FormatMessage(msg::kErrorOpeningStream, ShownPath(path).c_str(),
                                            StreamFailureText(file.error()).c_str())
                       : msg::FormatMessage(msg::kErrorOpening, ShownPath(path).c_str()));
      return nullptr;
    }
    first = std::fgetc(file.get());
    if (first == EOF) {
      report.SetStatus(RunStatus::kInputEmpty);
      report.Error(msg::kInputEmpty);
      return nullptr;
    }
    if (std::ungetc(first, file.get()) == EOF) {
      report.SetStatus(RunStatus::kUngetcFailed);
      report.Error(msg::kUngetcFailed);
      return nullptr;
    }
  }
  const std::string lower = LowerAscii(path);
  if (lower.find(".tga") != std::string::npos) return tga_.get();
  if (lower.find(".jpg") != std::string::npos) return jpeg_.get();
  if (first == 'B') return bmp_.get();
  report.SetStatus(RunStatus::kUnknownFormat);
  report.Error(msg::kUnknownInputFormat);
  return nullptr;
}

ImageFormat* FormatRegistry::FormatForOutput(const std::string& path, Report& report) {
  const size_t dot = path.rfind('.');
  const std::string extension =
      LowerAscii(dot == std::string::npos ? std::string() : path.substr(dot + 1));
  if (extension == "bmp") return bmp_.get();
  if (extension == "jpg") return jpeg_.get();
  if (extension == "tga") return tga_.get();
  report.Error(msg::kUnknownOutputFormat);
  return nullptr;
}

}  // namespace skalivo
