/*
 * Builds marker payloads, JPEG files carrying them, and EXIF blocks. The payload functions put an
 * identifying prefix before their data, and JpegWithMarkers hands finished markers to EncodeJpeg,
 * while WithoutMetadataMarkers works on a finished file's bytes. MakeExif writes front to back
 * through one TiffWriter, leaving zeros for offsets it does not know yet and patching them once
 * their targets are placed.
 */
#include "testing/photo_files.h"

#include <stdlib.h>

#include <cstring>

namespace skalivo::testing {

namespace {

Bytes Concat(const std::string& prefix, const Bytes& data) {
  Bytes out(prefix.begin(), prefix.end());
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

}  // namespace

// The explicit length keeps the trailing NULs, which a plain conversion from the literal would
// drop.
Bytes ExifMarkerData(const Bytes& tiff) { return Concat(std::string("Exif\0\0", 6), tiff); }

Bytes XmpMarkerData(const std::string& packet) {
  return Concat(std::string("http://ns.adobe.com/xap/1.0/\0", 29),
                Bytes(packet.begin(), packet.end()));
}

// Number and count take one byte each, so neither may exceed 255; with the prefix they add 14
// bytes to the piece.
Bytes IccMarkerData(int number, int count, const Bytes& piece) {
  Bytes out = Concat(std::string("ICC_PROFILE\0", 12), {});
  out.push_back(static_cast<uint8_t>(number));
  out.push_back(static_cast<uint8_t>(count));
  out.insert(out.end(), piece.begin(), piece.end());
  return out;
}

Bytes Noise(size_t size, uint32_t seed) {
  Bytes out(size);
  for (uint8_t& b : out) {
    // Unsigned arithmetic wraps, so runs repeat exactly. The top byte is taken because the low
    // bits of such a generator cycle quickly. Seed 0 gives 0x3C first.
    seed = seed * 1664525u + 1013904223u;
    b = static_cast<uint8_t>(seed >> 24);
  }
  return out;
}

Bytes JpegWithMarkers(int width, int height, const std::vector<Marker>& markers) {
  Bytes samples(3 * static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = samples.data() + 3 * static_cast<size_t>(width) * y;
    for (int x = 0; x < width; ++x) {
      row[3 * x] = static_cast<uint8_t>(x * 255 / width);
      row[3 * x + 1] = static_cast<uint8_t>(y * 255 / height);
      row[3 * x + 2] = static_cast<uint8_t>((x * 7 + y * 13) % 256);
    }
  }
  return EncodeJpeg(width, height, 3, samples, JCS_RGB, JCS_UNKNOWN, false, 0, 0, 0, markers);
}

Bytes WithoutMetadataMarkers(const Bytes& file) {
  Bytes out(file.begin(), file.begin() + 2);
  size_t at = 2;
  // Walks only the unbroken run of APPn segments after the two-byte start marker; from the first
  // other marker on, everything is copied unchanged. A stored length of 16 moves on by 18, as it
  // leaves out the marker itself.
  while (at + 4 <= file.size() && file[at] == 0xFF && file[at + 1] >= 0xE0 &&
         file[at + 1] <= 0xEF) {
    const size_t length = size_t{file[at + 2]} << 8 | file[at + 3];
    if (file[at + 1] != 0xE1 && file[at + 1] != 0xE2) {
      out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(at),
                 file.begin() + static_cast<std::ptrdiff_t>(at + 2 + length));
    }
    at += 2 + length;
  }
  out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(at), file.end());
  return out;
}

ExifTestBlock MakeExif(const ExifShape& shape) {
  const std::string make("Skalivo camera", 15);  // with its NUL: out of line
  const std::string date("2026:12:24 10:00:00", 20);
  const std::string thumb("\xFF\xD8\xFF\xD9thumbnail...", 16);

  ExifTestBlock t;
  TiffWriter w(shape.bigEndian);
  w.Text(shape.bigEndian ? "MM" : "II");
  w.U16(42);
  w.U32(8);

  // IFD0: sorted tags.
  t.ifd0 = w.size();
  const uint16_t count = shape.orientation == 0 ? 2 : 3;
  w.U16(count);
  t.makeEntry = w.size();
  w.Entry(0x010F, 2, static_cast<uint32_t>(make.size()), 0);
  if (shape.orientation != 0) {
    // An entry's value field follows its tag (2), type (2) and count (4), hence the 8 here and in
    // the patches below.
    t.orientationValue = w.size() + 8;
    w.Entry(0x0112, 3, 1, static_cast<uint32_t>(shape.orientation));
  }
  t.exifPointerValue = w.size() + 8;
  w.Entry(0x8769, 4, 1, 0);
  t.ifd0Link = w.size();
  w.U32(0);
  w.Set32(t.makeEntry + 8, static_cast<uint32_t>(w.size()));
  w.Text(make);
  // The 15-byte make would leave the next directory at an odd offset; the date and thumbnail have
  // even lengths and need no padding.
  if (w.size() % 2) w.Text(std::string(1, '\0'));

  // Linking through ifd0Link lets this part go before or after the EXIF directory. If it is never
  // called, the link stays 0 and the chain ends at IFD0.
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
    w.Text(thumb);
  };
  if (shape.thumbnail && shape.thumbnailInMiddle) thumbnailPart();

  t.exifIfd = w.size();
  w.Set32(t.exifPointerValue, static_cast<uint32_t>(t.exifIfd));
  w.U16(1);
  const size_t dateEntry = w.size();
  w.Entry(0x9003, 2, static_cast<uint32_t>(date.size()), 0);
  w.U32(0);
  w.Set32(dateEntry + 8, static_cast<uint32_t>(w.size()));
  w.Text(date);
  // With the thumbnail in the middle, this end also lies beyond the thumbnail's bytes.
  t.keptEnd = w.size();

  if (shape.thumbnail && !shape.thumbnailInMiddle) thumbnailPart();
  t.bytes = w.bytes();
  return t;
}

}  // namespace skalivo::testing
