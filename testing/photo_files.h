// Photo files for tests: JPEG files with metadata markers (a small colour
// picture whose pixels all differ, encoded by the library with chosen markers
// after its JFIF header), and EXIF blocks laid out as cameras lay them out:
// the header, IFD0 (make, orientation, a link to the EXIF IFD), the EXIF IFD
// (a date), then IFD1 with a JPEG thumbnail at the end. Each part's offset is
// recorded so a test can break exactly one of them.
#ifndef SKALIVO_TESTING_PHOTO_FILES_H_
#define SKALIVO_TESTING_PHOTO_FILES_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "testing/files.h"
#include "testing/jpeg_files.h"

// jpeglib.h expects FILE and size_t to be declared before it.
#include <jpeglib.h>

namespace skalivo::testing {

// The data of an EXIF APP1 marker ("Exif\0\0" and the TIFF bytes), of an
// XMP APP1 marker (Adobe's namespace and the packet), and of piece `number`
// (from 1) of `count` of a profile in APP2.
Bytes ExifMarkerData(const Bytes& tiff);
Bytes XmpMarkerData(const std::string& packet);
Bytes IccMarkerData(int number, int count, const Bytes& piece);

// Bytes that look like nothing in particular, the same on every run.
Bytes Noise(size_t size, uint32_t seed);

// A `width` × `height` colour JPEG of the library's defaults whose pixels
// all differ, with `markers` written in order after the JFIF header.
Bytes JpegWithMarkers(int width, int height, const std::vector<Marker>& markers);

// `file` without its APP1 and APP2 segments (those before the first frame).
Bytes WithoutMetadataMarkers(const Bytes& file);

// What MakeExif lays out.
struct ExifShape {
  bool bigEndian = false;
  int orientation = 1;             // 0: IFD0 has no orientation tag
  bool thumbnail = true;           // IFD1 and a 16-byte thumbnail
  bool thumbnailInMiddle = false;  // IFD1 and its data before the EXIF IFD
};

struct ExifTestBlock {
  Bytes bytes;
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
  void Text(const std::string& s) { b_.insert(b_.end(), s.begin(), s.end()); }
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
  Bytes& bytes() { return b_; }

 private:
  bool big_;
  Bytes b_;
};

// A block of `shape`, its parts' offsets recorded.
ExifTestBlock MakeExif(const ExifShape& shape);

}  // namespace skalivo::testing

#endif  // SKALIVO_TESTING_PHOTO_FILES_H_
