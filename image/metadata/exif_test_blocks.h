// EXIF blocks for tests, laid out as cameras lay them out: the header, IFD0
// (make, orientation, a link to the EXIF IFD), the EXIF IFD (a date), then
// IFD1 with a JPEG thumbnail at the end. Each part's offset is recorded so a
// test can break exactly one of them.
#ifndef SKALIVO_IMAGE_METADATA_EXIF_TEST_BLOCKS_H_
#define SKALIVO_IMAGE_METADATA_EXIF_TEST_BLOCKS_H_

#include <cstdint>
#include <cstring>
#include <string>

#include "image/metadata/photo_metadata.h"

namespace skalivo::test_blocks {

struct ExifShape {
  bool bigEndian = false;
  int orientation = 1;             // 0: IFD0 has no orientation tag
  bool thumbnail = true;           // IFD1 and a 16-byte thumbnail
  bool thumbnailInMiddle = false;  // IFD1 and its data before the EXIF IFD
};

struct ExifTestBlock {
  ByteBlock bytes;
  // Offsets of the parts, for tests that break one of them.
  size_t ifd0 = 0;
  size_t ifd0Link = 0;          // IFD0's link to IFD1
  size_t makeEntry = 0;         // IFD0's entry of the make (an offset value)
  size_t orientationValue = 0;  // 0 without the tag
  size_t exifPointerValue = 0;  // IFD0's offset of the EXIF IFD
  size_t exifIfd = 0;
  size_t ifd1 = 0;  // 0 without a thumbnail
  size_t ifd1Link = 0;
  size_t thumbnail = 0;
  size_t thumbnailSize = 16;
  size_t keptEnd = 0;  // the end of the last byte a patch keeps
};

class TiffWriter {
 public:
  explicit TiffWriter(bool bigEndian) : big_(bigEndian) {}
  size_t size() const { return b_.size(); }
  void U16(uint16_t v) {
    const size_t at = b_.size();
    b_.resize(at + 2);
    Set16(at, v);
  }
  void U32(uint32_t v) {
    const size_t at = b_.size();
    b_.resize(at + 4);
    Set32(at, v);
  }
  void Bytes(const std::string& s) { b_.insert(b_.end(), s.begin(), s.end()); }
  void Set16(size_t at, uint16_t v) {
    b_[at + (big_ ? 0 : 1)] = static_cast<uint8_t>(v >> 8);
    b_[at + (big_ ? 1 : 0)] = static_cast<uint8_t>(v);
  }
  void Set32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
      b_[at + (big_ ? 3 - i : i)] = static_cast<uint8_t>(v >> (8 * i));
    }
  }
  // An entry whose value is `value` (inline, 4 bytes) or an offset.
  void Entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    U16(tag);
    U16(type);
    U32(count);
    if (type == 3 && count == 1) {
      U16(static_cast<uint16_t>(value));
      U16(0);
    } else {
      U32(value);
    }
  }
  ByteBlock& bytes() { return b_; }

 private:
  bool big_;
  ByteBlock b_;
};

inline ExifTestBlock MakeExif(const ExifShape& shape) {
  const std::string make("Skalivo camera", 15);  // with its NUL: out of line
  const std::string date("2026:12:24 10:00:00", 20);
  const std::string thumb("\xFF\xD8\xFF\xD9thumbnail...", 16);

  ExifTestBlock t;
  TiffWriter w(shape.bigEndian);
  w.Bytes(shape.bigEndian ? "MM" : "II");
  w.U16(42);
  w.U32(8);

  // IFD0: sorted tags.
  t.ifd0 = w.size();
  const uint16_t count = shape.orientation == 0 ? 2 : 3;
  w.U16(count);
  t.makeEntry = w.size();
  w.Entry(0x010F, 2, static_cast<uint32_t>(make.size()), 0);
  if (shape.orientation != 0) {
    t.orientationValue = w.size() + 8;
    w.Entry(0x0112, 3, 1, static_cast<uint32_t>(shape.orientation));
  }
  t.exifPointerValue = w.size() + 8;
  w.Entry(0x8769, 4, 1, 0);
  t.ifd0Link = w.size();
  w.U32(0);
  w.Set32(t.makeEntry + 8, static_cast<uint32_t>(w.size()));
  w.Bytes(make);
  if (w.size() % 2) w.Bytes(std::string(1, '\0'));

  const auto thumbnailPart = [&] {
    t.ifd1 = w.size();
    w.Set32(t.ifd0Link, static_cast<uint32_t>(t.ifd1));
    w.U16(3);
    w.Entry(0x0103, 3, 1, 6);  // compression: JPEG
    const size_t offsetEntry = w.size();
    w.Entry(0x0201, 4, 1, 0);
    w.Entry(0x0202, 4, 1, static_cast<uint32_t>(thumb.size()));
    t.ifd1Link = w.size();
    w.U32(0);
    t.thumbnail = w.size();
    w.Set32(offsetEntry + 8, static_cast<uint32_t>(t.thumbnail));
    w.Bytes(thumb);
  };
  if (shape.thumbnail && shape.thumbnailInMiddle) thumbnailPart();

  t.exifIfd = w.size();
  w.Set32(t.exifPointerValue, static_cast<uint32_t>(t.exifIfd));
  w.U16(1);
  const size_t dateEntry = w.size();
  w.Entry(0x9003, 2, static_cast<uint32_t>(date.size()), 0);
  w.U32(0);
  w.Set32(dateEntry + 8, static_cast<uint32_t>(w.size()));
  w.Bytes(date);
  t.keptEnd = w.size();

  if (shape.thumbnail && !shape.thumbnailInMiddle) thumbnailPart();
  t.bytes = w.bytes();
  return t;
}

}  // namespace skalivo::test_blocks

#endif  // SKALIVO_IMAGE_METADATA_EXIF_TEST_BLOCKS_H_
