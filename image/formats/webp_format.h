// WebP files, on libwebp (with its demux and mux libraries).
#ifndef SKALIVO_IMAGE_FORMATS_WEBP_FORMAT_H_
#define SKALIVO_IMAGE_FORMATS_WEBP_FORMAT_H_

#include <string>

#include "image/formats/metadata_chunks.h"
#include "image/image_format.h"

namespace skalivo {

// How WebP pictures are written.
struct WebpSettings {
  int quality = 75;       // 0 to 100, for lossy pictures
  bool lossless = false;  // lossless at the encoder's usual effort; quality unused
};

class WebpFormat : public ImageFormat {
 public:
  explicit WebpFormat(ImageStore& store) : ImageFormat(store) {}

  // Reads `path` into SourceImage: lossy or lossless, with alpha or without;
  // of an animation, the first frame as it shows on the canvas. A picture
  // that is not opaque everywhere gets an alpha plane.
  // Failure, SourceImage without pixels or alpha, reported as:
  //   couldn't open '%s'                          the file cannot be opened;
  //   not a WebP file, or a damaged one           its header is not WebP's;
  //   Insufficient memory for WebP image (w x h)  it claims more than fits;
  //   WebP picture could not be decoded           the picture data is bad.
  // The size claimed is refused as too large also when no file so small can
  // hold that many pixels (ClaimTooDense). Each is recorded in `report`.
  void Read(const std::string& path, Report& report) override;

  // Writes ResultImage, with its alpha plane when it has one, lossy at the
  // settings' quality or lossless, through a temporary file that replaces
  // `path` only when complete. A picture the encoder refuses (a side above
  // 16383) is recorded in `report` as "WebP picture could not be encoded".
  [[nodiscard]] bool Write(const std::string& path, Report& report) override;
  bool WritesAlpha() const override { return true; }

  void SetSettings(const WebpSettings& settings) { settings_ = settings; }
  const WebpSettings& settings() const { return settings_; }
  // Blocks written with the next pictures (ICCP, EXIF, XMP); none by default.
  void SetMetadata(MetadataChunks chunks) { metadata_ = std::move(chunks); }

 private:
  WebpSettings settings_;
  MetadataChunks metadata_;
};

}  // namespace skalivo

#endif  // SKALIVO_IMAGE_FORMATS_WEBP_FORMAT_H_
