#include "image/metadata/orientation.h"

#include <cstring>

#include "image/allocation.h"

namespace skalivo {

UprightSize UprightSizeOf(int32_t width, int32_t height, int orientation) {
  if (orientation >= 5 && orientation <= 8) return {height, width};
  return {width, height};
}

RasterImage Upright(const RasterImage& stored, int orientation) {
  if (orientation < 1 || orientation > 8) orientation = 1;
  const int64_t W = stored.width;
  const int64_t H = stored.height;
  const UprightSize size = UprightSizeOf(stored.width, stored.height, orientation);
  RasterImage out;
  out.width = size.width;
  out.height = size.height;
  out.pixels = AllocateBuffer(out.ByteCount());
  if (!out.pixels) return out;
  std::memset(out.pixels.get(), 0, static_cast<size_t>(out.ByteCount()));
  if (W == 0 || H == 0) return out;

  const int64_t outWidth = out.width;
  for (int64_t y = 0; y < out.height; ++y) {
    uint8_t* row = out.Row(y);
    // The stored pixel of upright (0, y) and the step to that of (x + 1, y),
    // in bytes: along a stored row (±3) or down a stored column (±stride).
    int64_t sx = 0, sy = 0, dx = 0, dy = 0;
    switch (orientation) {
      case 1:
        sx = 0;
        sy = y;
        dx = 1;
        dy = 0;
        break;
      case 2:
        sx = W - 1;
        sy = y;
        dx = -1;
        dy = 0;
        break;
      case 3:
        sx = W - 1;
        sy = H - 1 - y;
        dx = -1;
        dy = 0;
        break;
      case 4:
        sx = 0;
        sy = H - 1 - y;
        dx = 1;
        dy = 0;
        break;
      case 5:
        sx = y;
        sy = 0;
        dx = 0;
        dy = 1;
        break;
      case 6:
        sx = y;
        sy = H - 1;
        dx = 0;
        dy = -1;
        break;
      case 7:
        sx = W - 1 - y;
        sy = H - 1;
        dx = 0;
        dy = -1;
        break;
      case 8:
        sx = W - 1 - y;
        sy = 0;
        dx = 0;
        dy = 1;
        break;
    }
    const uint8_t* source = stored.pixels.get();
    const int64_t first = sy * stored.stride() + 3 * sx;
    const int64_t step = 3 * dx + stored.stride() * dy;
    for (int64_t x = 0; x < outWidth; ++x) std::memcpy(row + 3 * x, source + first + x * step, 3);
  }
  return out;
}

}  // namespace skalivo
