// The pictures of skalivo_alpha_bench resized in turn, opaque, random alpha
// and cut-out, round after round, so that the three meet the same moments
// of a shared machine: the medians of their times and of each round's ratio
// to the opaque one, which moves much less than the times do.
//
//   skalivo_alpha_pairs [ROUNDS]      (SKALIVO_THREADS=1 for one thread)
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench/alpha_pictures.h"
#include "image/allocation.h"
#include "image/image_store.h"
#include "image/report.h"
#include "processing/resampler.h"

namespace skalivo {
namespace {

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

bool Run(int32_t oldWidth, int32_t oldHeight, int32_t newWidth, int32_t newHeight, int rounds) {
  ImageStore stores[3];
  const Opacity kinds[3] = {Opacity::kNone, Opacity::kNoise, Opacity::kCutOut};
  Report report;
  for (int i = 0; i < 3; ++i) {
    stores[i].SourceImage = AlphaPicture(oldWidth, oldHeight, kinds[i]);
    if (!Resize(stores[i], newWidth, newHeight, false, nullptr, report)) return false;  // warm-up
  }
  std::vector<double> times[3];
  std::vector<double> ratios[2];
  for (int round = 0; round < rounds; ++round) {
    double ms[3];
    for (int i = 0; i < 3; ++i) {
      const auto start = std::chrono::steady_clock::now();
      if (!Resize(stores[i], newWidth, newHeight, false, nullptr, report)) return false;
      ms[i] = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                  .count();
      times[i].push_back(ms[i]);
    }
    ratios[0].push_back(ms[1] / ms[0]);
    ratios[1].push_back(ms[2] / ms[0]);
  }
  std::printf(
      "%d x %d -> %d x %d: opaque %.2f ms, random alpha %.2f ms (%.2f x), cut-out %.2f ms "
      "(%.2f x)\n",
      oldWidth, oldHeight, newWidth, newHeight, Median(times[0]), Median(times[1]),
      Median(ratios[0]), Median(times[2]), Median(ratios[1]));
  return true;
}

}  // namespace
}  // namespace skalivo

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 60;
  if (!skalivo::Run(4000, 3000, 1024, 768, rounds) || !skalivo::Run(640, 480, 2560, 1920, rounds)) {
    std::fprintf(stderr, "Resize failed\n");
    return 1;
  }
  return 0;
}
