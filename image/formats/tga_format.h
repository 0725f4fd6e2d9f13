// Truevision Targa files: colour-mapped, true-colour and greyscale, raw or
// run-length encoded.
#ifndef SKALIVO_IMAGE_FORMATS_TGA_FORMAT_H_
#define SKALIVO_IMAGE_FORMATS_TGA_FORMAT_H_

#include "image/image_format.h"

namespace skalivo {

class TgaFormat : public ImageFormat {
 public:
  explicit TgaFormat(ImageStore& store);
  ~TgaFormat() override;
  void Read(const std::string& path) override;
  [[nodiscard]] bool Write(const std::string& path) override;
};

}  // namespace skalivo

#endif  // SKALIVO_IMAGE_FORMATS_TGA_FORMAT_H_
