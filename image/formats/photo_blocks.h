// Metadata blocks as PNG and WebP files carry them, turned into the forms a
// PhotoMetadata holds.
#ifndef SKALIVO_IMAGE_FORMATS_PHOTO_BLOCKS_H_
#define SKALIVO_IMAGE_FORMATS_PHOTO_BLOCKS_H_

#include <cstdint>
#include <span>
#include <string_view>

#include "image/metadata/photo_metadata.h"

namespace skalivo {

// Takes `block` as the EXIF block of `out` (JPEG's "Exif\0\0" prefix, which
// some writers put into PNG and WebP chunks too, dropped) and reads its
// orientation; an untrusted block gives orientation 1 and a warning.
void TakeExifBlock(std::span<const uint8_t> block, PhotoMetadata& out);

// The bytes of a raw profile as some tools store them in PNG text chunks
// ("Raw profile type exif"): a line naming the kind, a line with the byte
// count, then that many bytes as hexadecimal digits over any number of lines.
// False when the text does not say exactly that many bytes.
[[nodiscard]] bool DecodeRawProfile(std::string_view text, ByteBlock& out);

}  // namespace skalivo

#endif  // SKALIVO_IMAGE_FORMATS_PHOTO_BLOCKS_H_
