// One picture in memory: 24-bit blue-green-red pixels, rows from the top down,
// each row padded to a multiple of 4 bytes, and for a picture with
// transparency an alpha plane beside them.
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
//
// `alpha`, when present, holds one opacity byte per pixel (0 transparent, 255
// opaque), `width` bytes a row without padding, rows from the top down. The
// colour rows then hold each pixel's own colour, not multiplied by its
// opacity. An opaque picture has no alpha plane: a reader drops a plane that
// is 255 everywhere, so such a picture takes exactly the path of one without.
// The plane counts only while the picture keeps the size it was made for
// (AllocateAlpha records it): code that replaces the colour rows at another
// size without knowing of alpha can never have a plane of the old size read.
struct RasterImage {
  int32_t width = 200;  // the viewers' content size before any picture
  int32_t height = 200;
  std::unique_ptr<uint8_t[]> pixels;
  std::unique_ptr<uint8_t[]> alpha;
  int32_t alphaWidth = 0;  // the size the alpha plane was made for
  int32_t alphaHeight = 0;

  bool HasPixels() const { return pixels != nullptr; }
  bool HasAlpha() const { return alpha != nullptr && alphaWidth == width && alphaHeight == height; }
  // Allocates an alpha plane (uninitialised) for the picture's present size.
  // False, with no plane, when it cannot be allocated.
  bool AllocateAlpha() {
    alpha = AllocateBuffer(AlphaByteCount());
    alphaWidth = width;
    alphaHeight = height;
    return alpha != nullptr;
  }
  // Width × height, or -1 as for ByteCount().
  int64_t AlphaByteCount() const {
    int64_t bytes = 0;
    if (width < 0 || height < 0 ||
        __builtin_mul_overflow(int64_t{width}, int64_t{height}, &bytes)) {
      return -1;
    }
    return bytes;
  }
  uint8_t* AlphaRow(int64_t y) { return alpha.get() + y * width; }
  const uint8_t* AlphaRow(int64_t y) const { return alpha.get() + y * width; }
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
