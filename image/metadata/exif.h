// A small reader and patcher of EXIF blocks: the TIFF header and its chains
// of image file directories (IFDs), in either byte order.
//
// The block comes from a file a stranger made, so every offset is checked
// against the block before it is followed, every directory is visited at most
// once, and the walk has a budget of directories. A block that is cut off,
// loops or points outside itself is not trusted at all: its orientation is 1
// and it is never written out again.
//
// Which parts are walked: the header; IFD0 (the main picture) and the IFDs
// it points to (EXIF 0x8769, GPS 0x8825, interoperability 0xA005, sub-IFDs
// 0x014A), which the patch keeps; IFD1 and any directory chained after IFD0
// (the thumbnail) with the thumbnail's data, which the patch drops. Maker
// notes and other values are bytes whose extent is checked, not walked.
#ifndef SKALIVO_IMAGE_METADATA_EXIF_H_
#define SKALIVO_IMAGE_METADATA_EXIF_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "image/metadata/photo_metadata.h"

namespace skalivo {

// The EXIF tag of the orientation, in IFD0: a SHORT of 1 to 8.
inline constexpr uint16_t kExifOrientationTag = 0x0112;

struct ExifFacts {
  // The whole structure walked cleanly.
  bool valid = false;
  // 1 to 8; 1 when the block is not valid, has no orientation tag or states
  // a value outside 1 to 8.
  int orientation = 1;
  // The block has a directory chained after IFD0 (a thumbnail).
  bool hasThumbnail = false;
  // Empty, or a warning for the message list: why the block is not trusted,
  // or that its orientation value was out of range.
  std::string warning;
};

// Walks `tiff` (TIFF bytes from the byte-order mark on). Never fails and
// never reads outside `tiff`; any thread.
ExifFacts ReadExif(std::span<const uint8_t> tiff);

// A copy of `tiff` fit to go out with a picture that has been turned
// upright: the orientation tag, where IFD0 has one, says `orientation`; the
// link from IFD0 to IFD1 is cut and the bytes of IFD1, of every directory
// after it and of the thumbnail are cleared, and the block ends after the
// last byte the kept directories use, so a thumbnail at the end (its usual
// place) leaves with its bytes. Every offset that is kept stays where it
// was, so values the walk does not understand (maker notes) keep working.
// The result walks cleanly again, as the kept parts did. Returns nothing,
// and sets `*warning` when given, for a block that ReadExif does not find
// valid, or whose directories share the bytes the patch changes (then the
// patch would not walk as the block did). Any thread.
std::optional<ByteBlock> PatchExif(std::span<const uint8_t> tiff, int orientation,
                                   std::string* warning = nullptr);

// The smallest EXIF block that states `orientation` (1 to 8): a little-endian
// TIFF header and an IFD0 of that one tag. For pixels that go out as they
// were stored, when nothing else of the input's metadata goes with them.
ByteBlock OrientationOnlyExif(int orientation);

// `xmp` with every orientation it states (tiff:Orientation, as an attribute
// or an element, of one digit) set to `orientation`, so that it does not
// contradict a patched EXIF block. Same length; anything else is untouched.
ByteBlock PatchXmpOrientation(std::span<const uint8_t> xmp, int orientation);

}  // namespace skalivo

#endif  // SKALIVO_IMAGE_METADATA_EXIF_H_
