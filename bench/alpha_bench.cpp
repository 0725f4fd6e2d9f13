// Resampling a picture with an alpha plane against the same picture opaque,
// both through Resize, as a job runs them. The goal: the picture with alpha
// within 1.5 × the time of the opaque one.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <random>

#include "bench/alpha_pictures.h"
#include "image/allocation.h"
#include "image/image_store.h"
#include "image/report.h"
#include "processing/resampler.h"

namespace skalivo {
namespace {

void BM_Resize(benchmark::State& state, Opacity opacity, int32_t oldWidth, int32_t oldHeight,
               int32_t newWidth, int32_t newHeight) {
  ImageStore store;
  store.SourceImage = AlphaPicture(oldWidth, oldHeight, opacity);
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
