// Resampling a picture with an alpha plane against the same picture opaque,
// both through Resize, as a job runs them. The goal: the picture with alpha
// within 1.5 × the time of the opaque one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>

#include "image/allocation.h"
#include "image/image_store.h"
#include "image/report.h"
#include "processing/resampler.h"

namespace skalivo {
namespace {

// Opacity at random in every pixel (the slowest case), or as in a cut-out
// picture: opaque inside, transparent around it, a soft edge between.
enum class Opacity { kNone, kNoise, kCutOut };

RasterImage Noise(int32_t width, int32_t height, Opacity opacity) {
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

void BM_Resize(benchmark::State& state, Opacity opacity, int32_t oldWidth, int32_t oldHeight,
               int32_t newWidth, int32_t newHeight) {
  ImageStore store;
  store.SourceImage = Noise(oldWidth, oldHeight, opacity);
  Report report;
  for (auto _ : state) {
    if (!Resize(store, newWidth, newHeight, false, nullptr, report)) {
      state.SkipWithError("Resize failed");
      break;
    }
    benchmark::DoNotOptimize(store.ResultImage.pixels.get());
  }
}

#define SKALIVO_ALPHA_CASES(from, to, ...)                                                    \
  BENCHMARK_CAPTURE(BM_Resize, opaque_##from##_to_##to, Opacity::kNone, __VA_ARGS__)          \
      ->Unit(benchmark::kMillisecond)                                                         \
      ->UseRealTime();                                                                        \
  BENCHMARK_CAPTURE(BM_Resize, noise_alpha_##from##_to_##to, Opacity::kNoise, __VA_ARGS__)    \
      ->Unit(benchmark::kMillisecond)                                                         \
      ->UseRealTime();                                                                        \
  BENCHMARK_CAPTURE(BM_Resize, cut_out_alpha_##from##_to_##to, Opacity::kCutOut, __VA_ARGS__) \
      ->Unit(benchmark::kMillisecond)                                                         \
      ->UseRealTime()

SKALIVO_ALPHA_CASES(4000x3000, 1024x768, 4000, 3000, 1024, 768);
SKALIVO_ALPHA_CASES(640x480, 2560x1920, 640, 480, 2560, 1920);

}  // namespace
}  // namespace skalivo

BENCHMARK_MAIN();
