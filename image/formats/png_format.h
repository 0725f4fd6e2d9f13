// Portable Network Graphics files, on libspng.
#ifndef SKALIVO_IMAGE_FORMATS_PNG_FORMAT_H_
#define SKALIVO_IMAGE_FORMATS_PNG_FORMAT_H_

#include <string>

#include "image/formats/metadata_chunks.h"
#include "image/image_format.h"

namespace skalivo {

class PngFormat : public ImageFormat {
 public:
  explicit PngFormat(ImageStore& store) : ImageFormat(store) {}

  // Reads `path` into SourceImage: every colour type and bit depth, Adam7
  // interlaced or not. Grey and palette pictures are expanded to colour,
  // 16-bit samples reduced by Reduce16, a tRNS chunk turned into alpha; gamma
  // and chromaticity chunks are not applied. A picture with an alpha channel
  // (or tRNS) that is not opaque everywhere gets an alpha plane.
  // Failure, SourceImage without pixels or alpha, reported as:
  //   couldn't open '%s'                     the file cannot be opened;
  //   PNG file could not be read: <reason>   not a PNG, damaged or cut off;
  //   Insufficient memory for PNG image      the header claims more than fits,
  //                                          or more pixels than such a small
  //                                          file can hold (ClaimTooDense).
  // Each is recorded in `report`; the status is the caller's to set.
  void Read(const std::string& path, Report& report) override;

  // Writes ResultImage as an 8-bit PNG, RGB, or RGBA when it has an alpha
  // plane; zlib level 6, the filter of each row chosen adaptively. The file
  // goes through a temporary file that replaces `path` only when complete;
  // a failure is recorded in `report`.
  [[nodiscard]] bool Write(const std::string& path, Report& report) override;
  bool WritesAlpha() const override { return true; }

  // Blocks written with the next pictures (iCCP, eXIf); none by default.
  void SetMetadata(MetadataChunks chunks) { metadata_ = std::move(chunks); }

 private:
  MetadataChunks metadata_;
};

}  // namespace skalivo

#endif  // SKALIVO_IMAGE_FORMATS_PNG_FORMAT_H_
