/*
 * Owns one handler per image format and picks the one for a given path. Input is matched first by
 * path text and first byte, then by extension, and last by content, so the order of the tests
 * decides conflicts. Output is matched by extension alone. Both choices return a pointer that the
 * registry still owns, or null once an error has been reported.
 */
#include "image/formats/format_registry.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "image/atomic_file.h"
#include "image/file_messages.h"
#include "image/formats/bmp_format.h"
#include "image/formats/heif_format.h"
#include "image/formats/jpeg_format.h"
#include "image/formats/png_format.h"
#include "image/formats/tga_format.h"
#include "image/formats/webp_format.h"
#include "image/input_stream.h"
#include "image/messages.h"

namespace skalivo {

namespace {

// Changes only A to Z, whatever the locale, so the bytes of UTF-8 names pass through untouched.
std::string LowerAscii(std::string text) {
  for (char& ch : text) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return text;
}

// The text after the last "." of `path`, lower-cased (empty without one).
std::string Extension(const std::string& path) {
  // The search covers directories too: "a.b/c" gives "b/c", which matches no known extension.
  const size_t dot = path.rfind('.');
  return LowerAscii(dot == std::string::npos ? std::string() : path.substr(dot + 1));
}

// The first bytes of a file, enough for every signature below.
constexpr size_t kSignatureBytes = 12;

// The size is tested first, so a short file is never compared beyond the bytes it supplied.
bool StartsWith(const uint8_t* bytes, size_t size, std::string_view signature) {
  return size >= signature.size() && std::memcmp(bytes, signature.data(), signature.size()) == 0;
}

// A HEIF file begins with its file type box: a size, "ftyp", and a major
// brand of the HEIF family (HEVC, AVIF or the generic image brands).
bool IsHeif(const uint8_t* bytes, size_t size) {
  // Twelve bytes cover the box size (4), "ftyp" (4) and the major brand (4).
  if (size < 12 || std::memcmp(bytes + 4, "ftyp", 4) != 0) return false;
  const std::string_view brand(reinterpret_cast<const char*>(bytes + 8), 4);
  for (std::string_view known :
       {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "avif", "avis"}) {
    if (brand == known) return true;
  }
  return false;
}

}  // namespace

// The store is held by reference and must outlive the registry.
FormatRegistry::FormatRegistry(ImageStore& store)
    : store_(store),
      bmp_(std::make_unique<BmpFormat>(store)),
      tga_(std::make_unique<TgaFormat>(store)),
      jpeg_(std::make_unique<JpegFormat>(store)),
      png_(std::make_unique<PngFormat>(store)),
      webp_(std::make_unique<WebpFormat>(store)),
      heif_(std::make_unique<HeifFormat>(store)) {}

// Defined here because destroying the unique_ptr members needs the complete handler types, which
// the header only declares.
FormatRegistry::~FormatRegistry() = default;

ImageFormat& FormatRegistry::bmp() { return *bmp_; }
ImageFormat& FormatRegistry::tga() { return *tga_; }
ImageFormat& FormatRegistry::jpeg() { return *jpeg_; }
PngFormat& FormatRegistry::png() { return *png_; }
WebpFormat& FormatRegistry::webp() { return *webp_; }
HeifFormat& FormatRegistry::heif() { return *heif_; }

ImageFormat* FormatRegistry::DetectInputFormat(const std::string& path, Report& report) {
  int first = EOF;
  uint8_t head[kSignatureBytes] = {};
  size_t headSize = 0;
  {
    // The inner scope ends the file's use before a handler is chosen; only `first`, `head` and
    // `headSize` outlast it.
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
    // Without the push-back, the read below would start at the second byte and every signature
    // would be off by one.
    if (std::ungetc(first, file.get()) == EOF) {
      report.SetStatus(RunStatus::kUngetcFailed);
      report.Error(msg::kUngetcFailed);
      return nullptr;
    }
    // A file shorter than the buffer is no error here; `headSize` then makes the longer signatures
    // fail.
    headSize = std::fread(head, 1, sizeof head, file.get());
  }
  // Whatever reader reads next replaces the source picture, alpha and all.
  store_.SourceImage.alpha.reset();
  const std::string lower = LowerAscii(path);
  // These two tests search the whole path, so "a.tga.png" goes to the TGA handler whatever it
  // contains.
  if (lower.find(".tga") != std::string::npos) return tga_.get();
  if (lower.find(".jpg") != std::string::npos) return jpeg_.get();
  // Comes before the extension tests, so a file named "a.png" that begins with "B" goes to the BMP
  // handler.
  if (first == 'B') return bmp_.get();
  const std::string extension = Extension(path);
  if (extension == "jpeg" || extension == "jpe" || extension == "jfif") return jpeg_.get();
  if (extension == "png") return png_.get();
  if (extension == "webp") return webp_.get();
  if (extension == "heic" || extension == "heif" || extension == "avif") return heif_.get();
  // Reached only when the name settled nothing, as with "scan.dat".
  if (StartsWith(head, headSize, "\xFF\xD8\xFF")) return jpeg_.get();
  if (StartsWith(head, headSize, "\x89PNG\r\n\x1A\n")) return png_.get();
  // RIFF also wraps other kinds of data, such as WAV sound, so the form type at offset 8 must
  // match too. Bytes 4 to 7 hold a length and are skipped.
  if (StartsWith(head, headSize, "RIFF") && headSize >= 12 &&
      std::memcmp(head + 8, "WEBP", 4) == 0) {
    return webp_.get();
  }
  if (IsHeif(head, headSize)) return heif_.get();
  report.SetStatus(RunStatus::kUnknownFormat);
  report.Error(msg::kUnknownInputFormat);
  return nullptr;
}

// Exact matches only, so "a.tga.png" is written as PNG although it would be read as TGA. HEIF
// extensions, "jpe" and "jfif" are accepted for input but not here.
ImageFormat* FormatRegistry::FormatForOutput(const std::string& path, Report& report) {
  const std::string extension = Extension(path);
  if (extension == "bmp") return bmp_.get();
  if (extension == "jpg" || extension == "jpeg") return jpeg_.get();
  if (extension == "tga") return tga_.get();
  if (extension == "png") return png_.get();
  if (extension == "webp") return webp_.get();
  report.Error(msg::kUnknownOutputFormat);
  return nullptr;
}

}  // namespace skalivo
