// The handlers and the choice of one for an input or an output file.
#ifndef SKALIVO_IMAGE_FORMATS_FORMAT_REGISTRY_H_
#define SKALIVO_IMAGE_FORMATS_FORMAT_REGISTRY_H_

#include <memory>
#include <string>

#include "image/image_format.h"
#include "image/image_store.h"
#include "image/report.h"

namespace skalivo {

class BmpFormat;
class TgaFormat;
class JpegFormat;
class PngFormat;
class WebpFormat;
class HeifFormat;

// One handler of each format, bound to one store, made in the order BMP, TGA,
// JPEG, PNG, WebP, HEIF and kept for the registry's life.
class FormatRegistry {
 public:
  explicit FormatRegistry(ImageStore& store);
  ~FormatRegistry();

  ImageStore& store() { return store_; }
  ImageFormat& bmp();
  ImageFormat& tga();
  ImageFormat& jpeg();
  PngFormat& png();
  WebpFormat& webp();
  HeifFormat& heif();

  // Opens `path`, reads and pushes back its first byte, reads the first few
  // bytes, closes it, then chooses by the lower-cased path: ".tga" anywhere,
  // else ".jpg" anywhere, else a first byte "B"; else by the extension (the
  // text after the last "."): "jpeg", "jpe", "jfif", "png", "webp", "heic",
  // "heif", "avif"; else by the content's signature (JPEG, PNG, WebP, a HEIF
  // file type box). Returns nullptr after recording the error in `report`
  // and setting its status: 7 cannot open ("Error opening '%s'\n"; a
  // pipe or a device that could not be read adds the reason before the line
  // feed), 8 empty,
  // 9 push-back failed, 10 nothing takes it. Leaves nothing open. The store's SourceImage loses its
  // alpha plane, if any, since the chosen reader is about to replace it.
  ImageFormat* DetectInputFormat(const std::string& path, Report& report);

  // Chooses by the text after the last "." of `path`, lower-cased: "bmp",
  // "jpg", "jpeg", "tga", "png" or "webp" exactly. Anything else reports
  // "JERR_UNKNOWN_FORMAT for output file" to `report` and returns nullptr;
  // the status is left as it is.
  ImageFormat* FormatForOutput(const std::string& path, Report& report);

 private:
  ImageStore& store_;
  std::unique_ptr<ImageFormat> bmp_;
  std::unique_ptr<ImageFormat> tga_;
  std::unique_ptr<ImageFormat> jpeg_;
  std::unique_ptr<PngFormat> png_;
  std::unique_ptr<WebpFormat> webp_;
  std::unique_ptr<HeifFormat> heif_;
};

}  // namespace skalivo

#endif  // SKALIVO_IMAGE_FORMATS_FORMAT_REGISTRY_H_
