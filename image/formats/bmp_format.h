// Windows and OS/2 bitmap files: 8-bit colour-mapped and 24-bit uncompressed.
#ifndef SKALIVO_IMAGE_FORMATS_BMP_FORMAT_H_
#define SKALIVO_IMAGE_FORMATS_BMP_FORMAT_H_

#include "image/image_format.h"

namespace skalivo {

class BmpFormat : public ImageFormat {
 public:
  explicit BmpFormat(ImageStore& store);
  ~BmpFormat() override;
  void Read(const std::string& path) override;
  [[nodiscard]] bool Write(const std::string& path) override;
};

}  // namespace skalivo

#endif  // SKALIVO_IMAGE_FORMATS_BMP_FORMAT_H_
