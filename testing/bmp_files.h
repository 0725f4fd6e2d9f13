// BMP files for tests, built byte by byte.
#ifndef SKALIVO_TESTING_BMP_FILES_H_
#define SKALIVO_TESTING_BMP_FILES_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "testing/files.h"

namespace skalivo::testing {

// The fields of a bitmap file to build. The information header is laid out
// as the 12-byte form when headerSize is 12 and as the 40-byte form (cut or
// padded with zeros to headerSize) otherwise.
struct BmpFields {
  int32_t headerSize = 40;
  int32_t width = 1;
  int32_t height = 1;
  uint16_t planes = 1;
  uint16_t bitCount = 24;
  uint32_t compression = 0;
  int32_t coloursUsed = 0;
  Bytes colourMap;                         // as stored, right after the header
  Bytes gap;                               // between the map and the rows
  std::optional<int32_t> pixelDataOffset;  // else where the rows begin
  Bytes rows;                              // as stored, bottom row first
};

// The file that `fields` describe. Fields a reader does not use are fixed:
// 2835 pixels a metre both ways, no image size, no important colours.
Bytes EncodeBmp(const BmpFields& fields);

// A 24-bit bottom-up BMP of width × height whose pixel (x, y) is
// blue = x, green = y, red = x + y (all modulo 256).
Bytes MakeBmp24(int width, int height);

}  // namespace skalivo::testing

#endif  // SKALIVO_TESTING_BMP_FILES_H_
