// Blocks of metadata that a writer stores beside the pixels when it is given
// them: the ICC profile, EXIF and XMP, each as the file carried it.
#ifndef SKALIVO_IMAGE_FORMATS_METADATA_CHUNKS_H_
#define SKALIVO_IMAGE_FORMATS_METADATA_CHUNKS_H_

#include <cstdint>
#include <vector>

namespace skalivo {

struct MetadataChunks {
  std::vector<uint8_t> icc;   // an ICC profile, or empty
  std::vector<uint8_t> exif;  // a TIFF-headed EXIF block (no "Exif\0\0" prefix), or empty
  std::vector<uint8_t> xmp;   // an XMP packet, or empty

  bool empty() const { return icc.empty() && exif.empty() && xmp.empty(); }
};

}  // namespace skalivo

#endif  // SKALIVO_IMAGE_FORMATS_METADATA_CHUNKS_H_
