/*
 * Blends colour rows with their alpha plane over an opaque background, in place for a writer
 * without alpha or into a separate buffer for display.
 */
#include "processing/alpha.h"

#include <algorithm>

#include "image/allocation.h"

namespace skalivo {

void CompositeOverWhite(RasterImage& image) {
  if (!image.HasAlpha()) return;
  if (image.HasPixels()) {
    for (int64_t y = 0; y < image.height; ++y) {
      const uint8_t* a = image.AlphaRow(y);
      uint8_t* c = image.Row(y);
      for (int64_t x = 0; x < image.width; ++x) {
        c[3 * x + 0] = OverWhite(c[3 * x + 0], a[x]);
        c[3 * x + 1] = OverWhite(c[3 * x + 1], a[x]);
        c[3 * x + 2] = OverWhite(c[3 * x + 2], a[x]);
      }
    }
  }
  // Dropped even when there are no pixels to blend; a plane left behind would let a later call
  // blend the colours with white twice.
  image.alpha.reset();
}

std::unique_ptr<uint8_t[]> OverCheckerboard(const RasterImage& image) {
  if (!image.HasPixels() || !image.HasAlpha()) return nullptr;
  std::unique_ptr<uint8_t[]> rows = AllocateBuffer(image.ByteCount());
  if (rows == nullptr) return nullptr;
  const int64_t stride = image.stride();
  for (int64_t y = 0; y < image.height; ++y) {
    const uint8_t* c = image.Row(y);
    const uint8_t* a = image.AlphaRow(y);
    uint8_t* out = rows.get() + y * stride;
    for (int64_t x = 0; x < image.width; ++x) {
      // At y = 0, x = 8 gives 1 + 0, odd and dark; at y = 8 it gives 2, light.
      const bool light = ((x / kCheckerSide) + (y / kCheckerSide)) % 2 == 0;
      const uint32_t g = light ? kCheckerLight : kCheckerDark;
      for (int k = 0; k < 3; ++k) {
        // With c = 100, a = 128 and g = 204: (12800 + 25908 + 127) / 255 = 152.
        out[3 * x + k] = static_cast<uint8_t>((c[3 * x + k] * a[x] + g * (255 - a[x]) + 127) / 255);
      }
    }
    std::fill(out + 3 * int64_t{image.width}, out + stride, uint8_t{0});
  }
  return rows;
}

void FlattenForWriter(ImageStore& store, const ImageFormat& writer) {
  if (!writer.WritesAlpha()) CompositeOverWhite(store.ResultImage);
}

}  // namespace skalivo
