// One picture in memory: 24-bit blue-green-red pixels, rows from the top down,
// each row padded to a multiple of 4 bytes.
#ifndef SKALIVO_IMAGE_RASTER_IMAGE_H_
#define SKALIVO_IMAGE_RASTER_IMAGE_H_

#include <cstdint>
#include <memory>

#include "image/allocation.h"

namespace skalivo {

// Bytes per row for a picture `width` pixels wide: 3 × width rounded up to a
// multiple of 4, in 64 bits so that no width can wrap it. Negative widths give
// a negative stride (rounding would turn a width of -1 into 0), which every
// allocation refuses.
constexpr int64_t Stride(int64_t width) {
  return width < 0 ? 3 * width : (3 * width + 3) & ~int64_t{3};
}

// `width` and `height` are the picture's size; `pixels` is the buffer or none.
// Invariant: with pixels, the buffer holds at least Stride(width) × height
// bytes. Padding bytes at the end of each row carry no meaning.
struct RasterImage {
  int32_t width = 200;  // the viewers' content size before any picture
  int32_t height = 200;
  std::unique_ptr<uint8_t[]> pixels;

  bool HasPixels() const { return pixels != nullptr; }
  int64_t stride() const { return Stride(width); }
  // Stride × height, or -1, a size every allocation refuses, when the width
  // or the height is negative (two negatives must not multiply into a size)
  // or the product does not fit in 64 bits (two sizes near the 32-bit limit).
  int64_t ByteCount() const { return BufferBytes(Stride(width), height); }
  uint8_t* Row(int64_t y) { return pixels.get() + y * stride(); }
  const uint8_t* Row(int64_t y) const { return pixels.get() + y * stride(); }
};

}  // namespace skalivo

#endif  // SKALIVO_IMAGE_RASTER_IMAGE_H_
