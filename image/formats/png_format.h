// Portable Network Graphics files, on libspng.
#ifndef SKALIVO_IMAGE_FORMATS_PNG_FORMAT_H_
#define SKALIVO_IMAGE_FORMATS_PNG_FORMAT_H_

#include <string>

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

  // The file's metadata goes into SourceMetadata: the orientation and EXIF
  // block of its eXIf chunk (or of a "Raw profile type exif" text chunk), the
  // profile of iCCP, the XMP packet of the iTXt chunk "XML:com.adobe.xmp".
  // Bad metadata never fails the read: a damaged chunk is left out, an
  // untrusted EXIF block gives orientation 1, each with a warning there.
  //
  // Writes ResultImage as an 8-bit PNG, RGB, or RGBA when it has an alpha
  // plane; zlib level 6, the filter of each row chosen adaptively. The blocks
  // of ResultMetadata go with it (iCCP, eXIf, iTXt), and ResultTimes. The file
  // goes through a temporary file that replaces `path` only when complete;
  // a failure is recorded in `report`.
  [[nodiscard]] bool Write(const std::string& path, Report& report) override;
  bool WritesAlpha() const override { return true; }
};

}  // namespace skalivo

#endif  // SKALIVO_IMAGE_FORMATS_PNG_FORMAT_H_
