// Resampling a picture with an alpha plane against the same picture opaque,
// both through ResizePicture, as a job runs them. The goal: the picture with
// alpha within 1.5 × the time of the opaque one.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "image/allocation.h"
#include "image/image_store.h"
#include "processing/alpha.h"

namespace skalivo {
namespace {

RasterImage Noise(int32_t width, int32_t height, bool withAlpha) {
  std::mt19937 random(7);
  RasterImage image;
  image.width = width;
  image.height = height;
  image.pixels = AllocateBuffer(image.ByteCount());
  for (int64_t i = 0; i < image.ByteCount(); ++i) image.pixels[i] = static_cast<uint8_t>(random());
  if (withAlpha) {
    image.AllocateAlpha();
    for (int64_t i = 0; i < image.AlphaByteCount(); ++i) {
      image.alpha[i] = static_cast<uint8_t>(random());
    }
  }
  return image;
}

void BM_ResizePicture(benchmark::State& state, bool withAlpha, int32_t oldWidth, int32_t oldHeight,
                      int32_t newWidth, int32_t newHeight) {
  ImageStore store;
  store.SourceImage = Noise(oldWidth, oldHeight, withAlpha);
  for (auto _ : state) {
    if (!ResizePicture(store, newWidth, newHeight, false, nullptr)) {
      state.SkipWithError("ResizePicture failed");
      break;
    }
    benchmark::DoNotOptimize(store.ResultImage.pixels.get());
  }
}
BENCHMARK_CAPTURE(BM_ResizePicture, opaque_4000x3000_to_1024x768, false, 4000, 3000, 1024, 768)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ResizePicture, alpha_4000x3000_to_1024x768, true, 4000, 3000, 1024, 768)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ResizePicture, opaque_640x480_to_2560x1920, false, 640, 480, 2560, 1920)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ResizePicture, alpha_640x480_to_2560x1920, true, 640, 480, 2560, 1920)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace skalivo

BENCHMARK_MAIN();
