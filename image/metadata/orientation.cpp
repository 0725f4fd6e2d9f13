#include "image/metadata/orientation.h"

#include <algorithm>
#include <cstring>

#include "image/allocation.h"

namespace skalivo {

namespace {

// Where upright row y starts in the stored picture, (sx, sy), and the step
// from one of its pixels to the next: along a stored row (dx = ±1) or down a
// stored column (dy = ±1).
// Pixels on a side of a tile: 64 stored rows of a tile's columns are 12 kB
// each way, well inside a first-level cache's reach.
constexpr int64_t kTile = 64;

struct Walk {
  int64_t sx, sy, dx, dy;
};

Walk WalkOf(int orientation, int64_t y, int64_t W, int64_t H) {
  switch (orientation) {
    case 2:
      return {W - 1, y, -1, 0};
    case 3:
      return {W - 1, H - 1 - y, -1, 0};
    case 4:
      return {0, H - 1 - y, 1, 0};
    case 5:
      return {y, 0, 0, 1};
    case 6:
      return {y, H - 1, 0, -1};
    case 7:
      return {W - 1 - y, H - 1, 0, -1};
    case 8:
      return {W - 1 - y, 0, 0, 1};
    default:
      return {0, y, 1, 0};
  }
}

}  // namespace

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

  // Square tiles of the upright picture: a quarter turn reads a stored
  // column for each upright row, and within a tile those columns stay in
  // the cache from one row to the next.
  const uint8_t* source = stored.pixels.get();
  const int64_t outWidth = out.width;
  const int64_t outHeight = out.height;
  for (int64_t y0 = 0; y0 < outHeight; y0 += kTile) {
    const int64_t y1 = std::min(outHeight, y0 + kTile);
    for (int64_t x0 = 0; x0 < outWidth; x0 += kTile) {
      const int64_t x1 = std::min(outWidth, x0 + kTile);
      for (int64_t y = y0; y < y1; ++y) {
        uint8_t* row = out.Row(y);
        const Walk w = WalkOf(orientation, y, W, H);
        const int64_t first = w.sy * stored.stride() + 3 * w.sx;
        const int64_t step = 3 * w.dx + stored.stride() * w.dy;
        if (step == 3) {  // along a stored row, in order: one copy
          std::memcpy(row + 3 * x0, source + first + 3 * x0, static_cast<size_t>(3 * (x1 - x0)));
          continue;
        }
        for (int64_t x = x0; x < x1; ++x) std::memcpy(row + 3 * x, source + first + x * step, 3);
      }
    }
  }
  return out;
}

}  // namespace skalivo
