// The pictures the alpha benchmarks resize: random colour, opaque, with
// opacity at random in every pixel (the slowest case), or as in a cut-out
// picture: opaque inside, transparent around it, a soft edge between.
#ifndef SKALIVO_BENCH_ALPHA_PICTURES_H_
#define SKALIVO_BENCH_ALPHA_PICTURES_H_

#include <algorithm>
#include <cstdint>
#include <random>

#include "image/allocation.h"
#include "image/image_store.h"

namespace skalivo {

enum class Opacity { kNone, kNoise, kCutOut };

inline RasterImage AlphaPicture(int32_t width, int32_t height, Opacity opacity) {
  std::mt19937 random(7);
  RasterImage image;
  image.width = width;
  image.height = height;
  image.pixels = AllocateBuffer(image.ByteCount());
  for (int64_t i = 0; i < image.ByteCount(); ++i) image.pixels[i] = static_cast<uint8_t>(random());
  if (opacity == Opacity::kNone) return image;
  image.AllocateAlpha();
  for (int64_t y = 0; y < height; ++y) {
    for (int64_t x = 0; x < width; ++x) {
      uint8_t a = static_cast<uint8_t>(random());
      if (opacity == Opacity::kCutOut) {
        // The distance from the picture's edge in a tenth of its height.
        const int64_t edge = std::min({x, y, width - 1 - x, height - 1 - y}) - height / 10;
        a = static_cast<uint8_t>(std::clamp<int64_t>(edge * 8, 0, 255));
      }
      image.AlphaRow(y)[x] = a;
    }
  }
  return image;
}

}  // namespace skalivo

#endif  // SKALIVO_BENCH_ALPHA_PICTURES_H_
