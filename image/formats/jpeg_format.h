// JPEG files through the libjpeg library's classic interface.
#ifndef SKALIVO_IMAGE_FORMATS_JPEG_FORMAT_H_
#define SKALIVO_IMAGE_FORMATS_JPEG_FORMAT_H_

#include "image/image_format.h"

namespace skalivo {

class JpegFormat : public ImageFormat {
 public:
  explicit JpegFormat(ImageStore& store);
  ~JpegFormat() override;
  void Read(const std::string& path) override;
  [[nodiscard]] bool Write(const std::string& path) override;
};

// What a fatal error inside the library means. In the window course (the
// default, false) its message goes through ReportError and the call fails.
// In a command-line job (true) the message and a line feed go to standard
// error, every pending temporary output is removed and the process ends with
// exit status 1.
void SetJpegFatalErrorEndsProcess(bool ends);

}  // namespace skalivo

#endif  // SKALIVO_IMAGE_FORMATS_JPEG_FORMAT_H_
