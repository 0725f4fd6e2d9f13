// HEIC and AVIF files (the HEIF container), read on libheif. Without libheif
// in the build the handler exists and refuses every file with a message
// saying so.
#ifndef SKALIVO_IMAGE_FORMATS_HEIF_FORMAT_H_
#define SKALIVO_IMAGE_FORMATS_HEIF_FORMAT_H_

#include <string>

#include "image/image_format.h"

namespace skalivo {

class HeifFormat : public ImageFormat {
 public:
  explicit HeifFormat(ImageStore& store) : ImageFormat(store) {}

  // True when this build can read HEIC and AVIF files.
  static bool Available();

  // Reads the primary picture of `path` into SourceImage, with the file's
  // rotation, mirroring and crop applied by the library; an alpha plane when
  // the picture has one that is not opaque everywhere. Samples deeper than 8
  // bits come out at 8 bits as the library reduces them.
  // Failure, SourceImage without pixels or alpha, reported as:
  //   HEIC and AVIF files cannot be read: ...   a build without libheif;
  //   HEIC/AVIF file could not be read: <reason>   damaged, unsupported;
  //   Insufficient memory for HEIC/AVIF image (w x h)   claims more than fits.
  // Each is recorded in `report`. The size the file states is refused as too
  // large also when no file so small can hold that many pixels
  // (ClaimTooDense).
  void Read(const std::string& path, Report& report) override;
  // Writing is not offered: Write returns false and records nothing (the
  // registry never picks this handler for an output).
  [[nodiscard]] bool Write(const std::string& path, Report& report) override;
};

}  // namespace skalivo

#endif  // SKALIVO_IMAGE_FORMATS_HEIF_FORMAT_H_
