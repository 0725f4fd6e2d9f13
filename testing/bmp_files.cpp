#include "testing/bmp_files.h"

#include <cstddef>

#include "image/little_endian.h"

namespace skalivo::testing {

std::vector<uint8_t> MakeBmp24(int width, int height) {
  const int row = (3 * width + 3) & ~3;
  const uint32_t size = 54 + static_cast<uint32_t>(row * height);
  std::vector<uint8_t> b(size, 0);
  b[0] = 'B';
  b[1] = 'M';
  WriteLe32(b, 2, size);
  WriteLe32(b, 10, 54);
  WriteLe32(b, 14, 40);
  WriteLe32(b, 18, static_cast<uint32_t>(width));
  WriteLe32(b, 22, static_cast<uint32_t>(height));
  WriteLe16(b, 26, 1);
  WriteLe16(b, 28, 24);
  for (int i = 0; i < height; ++i) {
    const int y = height - 1 - i;  // file rows run from the bottom up
    for (int x = 0; x < width; ++x) {
      const size_t at = 54 + static_cast<size_t>(i) * row + 3 * static_cast<size_t>(x);
      b[at] = static_cast<uint8_t>(x);
      b[at + 1] = static_cast<uint8_t>(y);
      b[at + 2] = static_cast<uint8_t>(x + y);
    }
  }
  return b;
}

}  // namespace skalivo::testing
