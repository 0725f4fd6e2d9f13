// What a photo carries besides its pixels: the orientation its file states,
// its colour profile and its metadata blocks, as byte blocks that no format
// owns.
#ifndef SKALIVO_IMAGE_METADATA_PHOTO_METADATA_H_
#define SKALIVO_IMAGE_METADATA_PHOTO_METADATA_H_

#include <cstdint>
#include <string>
#include <vector>

namespace skalivo {

using ByteBlock = std::vector<uint8_t>;

// A reader fills one of these beside the picture it decodes; what a writer
// writes beside its picture is one too. Every block may be empty.
struct PhotoMetadata {
  // The EXIF orientation (1 to 8) the file states: 1 when it states none or
  // its EXIF block cannot be trusted.
  int orientation = 1;
  // The ICC profile, whole, as it was before a format split it into pieces.
  ByteBlock icc;
  // The EXIF block as TIFF bytes, starting at its byte-order mark ("II" or
  // "MM"): without JPEG's "Exif\0\0" prefix.
  ByteBlock exif;
  // The XMP packet, without JPEG's namespace prefix.
  ByteBlock xmp;
  // What the reader found wrong with the metadata (a cut-off EXIF block, a
  // profile whose pieces do not fit); the picture itself is not concerned.
  // The conversion moves these into its report as warnings.
  std::vector<std::string> warnings;

  bool empty() const { return icc.empty() && exif.empty() && xmp.empty(); }
  void Clear() { *this = PhotoMetadata{}; }
};

}  // namespace skalivo

#endif  // SKALIVO_IMAGE_METADATA_PHOTO_METADATA_H_
