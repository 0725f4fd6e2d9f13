/*
 * Serialises a field description into BMP bytes without checking that the fields agree, so a test
 * can describe a broken file as easily as a sound one. MakeBmp24 fills in the pixel rows and
 * leaves the layout to EncodeBmp.
 */
#include "testing/bmp_files.h"

#include <cstddef>

#include "image/little_endian.h"

namespace skalivo::testing {

Bytes EncodeBmp(const BmpFields& f) {
  Bytes info;
  AppendLe32(info, static_cast<uint32_t>(f.headerSize));
  // The 12-byte form stores width and height in 16 bits, so larger values lose their upper half.
  if (f.headerSize == 12) {
    AppendLe16(info, static_cast<uint32_t>(f.width));
    AppendLe16(info, static_cast<uint32_t>(f.height));
    AppendLe16(info, f.planes);
    AppendLe16(info, f.bitCount);
  } else {
    AppendLe32(info, static_cast<uint32_t>(f.width));
    AppendLe32(info, static_cast<uint32_t>(f.height));
    AppendLe16(info, f.planes);
    AppendLe16(info, f.bitCount);
    AppendLe32(info, f.compression);
    AppendLe32(info, 0);  // image size
    AppendLe32(info, 2835);
    AppendLe32(info, 2835);
    AppendLe32(info, static_cast<uint32_t>(f.coloursUsed));
    AppendLe32(info, 0);  // important colours
  }
  // A headerSize of 16 cuts the header after bitCount.
  info.resize(static_cast<size_t>(f.headerSize), 0);
  // The file header takes 14 bytes; with a 40-byte header and no map or gap, rows start at 54.
  const size_t start = 14 + info.size() + f.colourMap.size() + f.gap.size();
  Bytes out = {'B', 'M'};
  AppendLe32(out, static_cast<uint32_t>(start + f.rows.size()));
  AppendLe32(out, 0);
  // An explicit offset changes only this field, not where the rows go.
  AppendLe32(out, static_cast<uint32_t>(f.pixelDataOffset.value_or(static_cast<int32_t>(start))));
  out.insert(out.end(), info.begin(), info.end());
  out.insert(out.end(), f.colourMap.begin(), f.colourMap.end());
  out.insert(out.end(), f.gap.begin(), f.gap.end());
  out.insert(out.end(), f.rows.begin(), f.rows.end());
  return out;
}

Bytes MakeBmp24(int width, int height) {
  // Rows are padded to a multiple of 4: width 5 gives 15 bytes, rounded up to 16.
  const int row = (3 * width + 3) & ~3;
  BmpFields fields;
  fields.width = width;
  fields.height = height;
  fields.rows.assign(static_cast<size_t>(row) * height, 0);
  for (int i = 0; i < height; ++i) {
    const int y = height - 1 - i;  // file rows run from the bottom up
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &fields.rows[static_cast<size_t>(i) * row + 3 * static_cast<size_t>(x)];
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = static_cast<uint8_t>(x + y);
    }
  }
  return EncodeBmp(fields);
}

}  // namespace skalivo::testing
