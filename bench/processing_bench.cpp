// Micro-benchmarks of the resampler and the filter, each beside a memcpy of
// the same source bytes timed in the same run, so that every row reports how
// far the operation is from the memory floor.
//
//   build/skalivo_bench                       (all cores)
//   SKALIVO_THREADS=1 build/skalivo_bench     (one thread)
//
// Counters: src_Mpx and dst_Mpx are source and result megapixels per
// second of wall time (the work may run on other threads); x_memcpy is the time of one operation
// over the time of a memcpy of its source bytes (the floor the goals are stated against),
// x_memcpy_out the same over a memcpy of its result bytes (the floor of an enlargement, which
// writes far more than it reads).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "image/image_store.h"
#include "image/raster_image.h"
#include "processing/filter.h"
#include "processing/line_tables.h"
#include "processing/pass_kernels.h"
#include "processing/resampler.h"

namespace skalivo {
namespace {

using Clock = std::chrono::steady_clock;

// Bytes that are not all alike, so no path can win on a uniform picture.
std::vector<uint8_t> NoiseBytes(int64_t count) {
  std::vector<uint8_t> bytes(static_cast<size_t>(count));
  std::mt19937 random(20240611);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

RasterImage NoisePicture(int32_t width, int32_t height) {
  RasterImage picture;
  picture.width = width;
  picture.height = height;
  const std::vector<uint8_t> bytes = NoiseBytes(picture.ByteCount());
  picture.pixels = std::make_unique<uint8_t[]>(bytes.size());
  std::memcpy(picture.pixels.get(), bytes.data(), bytes.size());
  return picture;
}

// Seconds of one memcpy of `bytes` bytes between two buffers that are
// already in memory (touched first, so no page fault is counted): the
// fastest of a few batches, each batch long enough for the clock.
double MemcpySeconds(int64_t bytes) {
  const size_t n = static_cast<size_t>(bytes);
  std::vector<uint8_t> from = NoiseBytes(bytes);
  std::vector<uint8_t> to(n, 1);
  int64_t reps = 1;
  double best = 1e30;
  for (int batch = 0; batch < 7; ++batch) {
    for (;;) {
      const auto start = Clock::now();
      for (int64_t i = 0; i < reps; ++i) {
        std::memcpy(to.data(), from.data(), n);
        benchmark::ClobberMemory();
      }
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      if (seconds >= 2e-3 || reps >= (int64_t{1} << 30)) {
        best = std::min(best, seconds / static_cast<double>(reps));
        break;
      }
      reps *= 4;  // too short to time well: a longer batch
    }
  }
  return best;
}

// Runs `body` as the benchmark's loop and sets the counters from the loop's
// own time per operation and the two memcpy floors, measured right before.
template <typename Body>
void TimeAgainstMemcpy(benchmark::State& state, int64_t srcPixels, int64_t dstPixels,
                       int64_t srcBytes, int64_t dstBytes, Body body) {
  const double copySrc = MemcpySeconds(srcBytes);
  const double copyDst = MemcpySeconds(dstBytes);
  const auto start = Clock::now();
  for (auto _ : state) body();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double perOp = seconds / static_cast<double>(std::max<int64_t>(1, state.iterations()));
  state.counters["src_Mpx"] = benchmark::Counter(static_cast<double>(srcPixels) * 1e-6,
                                                 benchmark::Counter::kIsIterationInvariantRate);
  state.counters["dst_Mpx"] = benchmark::Counter(static_cast<double>(dstPixels) * 1e-6,
                                                 benchmark::Counter::kIsIterationInvariantRate);
  state.counters["x_memcpy"] = perOp / copySrc;
  state.counters["x_memcpy_out"] = perOp / copyDst;
  state.counters["memcpy_us"] = copySrc * 1e6;
}

// A line of the row pass (step 3) or of the column pass (step: the stride of
// the picture the column belongs to, the same in source and result).
struct LineCase {
  int32_t oldLength;
  int32_t newLength;
  int64_t step;
};

template <void (*Line)(int32_t, int32_t, const uint8_t*, uint8_t*, int64_t)>
void LineBench(benchmark::State& state, LineCase line) {
  const int64_t step = line.step;
  const std::vector<uint8_t> source = NoiseBytes(step * (line.oldLength - 1) + 3);
  std::vector<uint8_t> destination(static_cast<size_t>(step * (line.newLength - 1) + 3));
  TimeAgainstMemcpy(state, line.oldLength, line.newLength, 3 * int64_t{line.oldLength},
                    3 * int64_t{line.newLength}, [&] {
                      Line(line.newLength, line.oldLength, source.data(), destination.data(), step);
                      benchmark::DoNotOptimize(destination.data());
                      benchmark::ClobberMemory();
                    });
}

void BM_EnlargeLine(benchmark::State& state, LineCase line) { LineBench<EnlargeLine>(state, line); }
void BM_ReduceLine(benchmark::State& state, LineCase line) { LineBench<ReduceLine>(state, line); }

// 640 → 2560 along a row; 480 → 1920 down a column of the 2560-wide
// intermediate picture of the 640 × 480 → 2560 × 1920 enlargement.
BENCHMARK_CAPTURE(BM_EnlargeLine, row_640_to_2560, LineCase{640, 2560, 3})->UseRealTime();
BENCHMARK_CAPTURE(BM_EnlargeLine, column_480_to_1920, LineCase{480, 1920, Stride(2560)})
    ->UseRealTime();
// 4000 → 1024 along a row; 3000 → 768 down a column of the 1024-wide
// intermediate picture of the 4000 × 3000 → 1024 × 768 reduction.
BENCHMARK_CAPTURE(BM_ReduceLine, row_4000_to_1024, LineCase{4000, 1024, 3})->UseRealTime();
BENCHMARK_CAPTURE(BM_ReduceLine, column_3000_to_768, LineCase{3000, 768, Stride(1024)})
    ->UseRealTime();

// Each entry of the kernel table, plain against AVX2, on the calling thread
// over a whole pass of the shapes above (and a band of fewer rows than a
// strip, which the reducing row loop takes another way). A vector entry
// stays only where it clearly beats its plain form here.
enum class Entry { kEnlargeRows, kReduceRows, kEnlargeColumns, kReduceColumns, kFilterInterior };

struct KernelCase {
  Entry entry;
  int32_t oldLength;  // along the pass's lines
  int32_t newLength;
  int32_t lines;  // rows of the row pass; result row width of the column pass
  bool vectors;
};

void BM_Kernel(benchmark::State& state, KernelCase c) {
  const PassKernels* kernels = c.vectors ? Avx2Kernels() : &PlainKernels();
  if (kernels == nullptr || (c.vectors && !__builtin_cpu_supports("avx2"))) {
    state.SkipWithError("no AVX2 kernels on this machine");
    return;
  }
  std::vector<EnlargeStep> steps;
  ReduceTable table;
  if (!BuildEnlargeSteps(c.newLength, c.oldLength, steps) ||
      !BuildReduceTable(std::min(c.newLength, c.oldLength), c.oldLength, table)) {
    state.SkipWithError("tables");
    return;
  }
  const EnlargeView enlarge = ViewOf(steps, c.oldLength);
  const ReduceView reduce = ViewOf(table);
  int64_t inBytes = 0;
  int64_t outBytes = 0;
  int64_t inStride = 0;
  int64_t outStride = 0;
  std::vector<int64_t> offsets;
  std::vector<int32_t> cells;
  switch (c.entry) {
    case Entry::kEnlargeRows:
    case Entry::kReduceRows:
      inStride = Stride(c.oldLength);
      outStride = Stride(c.newLength);
      inBytes = inStride * c.lines;
      outBytes = outStride * c.lines;
      break;
    case Entry::kEnlargeColumns:
    case Entry::kReduceColumns:
      inStride = outStride = Stride(c.lines);
      inBytes = inStride * c.oldLength;
      outBytes = outStride * c.newLength;
      break;
    case Entry::kFilterInterior: {
      // The default sharpening kernel's five cells over rows of oldLength pixels.
      inStride = outStride = Stride(c.oldLength);
      inBytes = outBytes = inStride * c.lines;
      const FilterValues values;
      for (int i = 0; i < 25; ++i) {
        if (values.cells[i] == 0) continue;
        offsets.push_back((i / 5 - 2) * inStride + 3 * (i % 5 - 2));
        cells.push_back(values.cells[i]);
      }
      break;
    }
  }
  const std::vector<uint8_t> in = NoiseBytes(inBytes);
  std::vector<uint8_t> out(static_cast<size_t>(outBytes), 1);
  const FilterTaps taps{offsets.data(), cells.data(), offsets.size(), FilterValues{}.divisor};
  const int64_t rowBytes = 3 * int64_t{c.lines};
  for (auto _ : state) {
    switch (c.entry) {
      case Entry::kEnlargeRows:
        kernels->enlargeRows(enlarge, in.data(), inStride, out.data(), outStride, 0, c.lines);
        break;
      case Entry::kReduceRows:
        kernels->reduceRows(reduce, in.data(), inStride, out.data(), outStride, 0, c.lines);
        break;
      case Entry::kEnlargeColumns:
        kernels->enlargeColumns(enlarge, in.data(), out.data(), inStride, rowBytes, 0, c.newLength);
        break;
      case Entry::kReduceColumns:
        kernels->reduceColumns(reduce, in.data(), out.data(), inStride, rowBytes, 0, c.newLength);
        break;
      case Entry::kFilterInterior:
        for (int64_t i = 2; i + 2 < c.lines; ++i) {
          kernels->filterInterior(taps, in.data() + i * inStride + 6, out.data() + i * inStride + 6,
                                  3 * int64_t{c.oldLength} - 12);
        }
        break;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * (inBytes + outBytes));
}

#define SKALIVO_KERNEL_PAIR(name, ...)                                       \
  BENCHMARK_CAPTURE(BM_Kernel, name##_plain, KernelCase{__VA_ARGS__, false}) \
      ->Unit(benchmark::kMicrosecond);                                       \
  BENCHMARK_CAPTURE(BM_Kernel, name##_avx2, KernelCase{__VA_ARGS__, true})   \
      ->Unit(benchmark::kMicrosecond)

SKALIVO_KERNEL_PAIR(enlargeRows_640_to_2560_x480, Entry::kEnlargeRows, 640, 2560, 480);
SKALIVO_KERNEL_PAIR(reduceRows_4000_to_1024_x3000, Entry::kReduceRows, 4000, 1024, 3000);
SKALIVO_KERNEL_PAIR(reduceRows_4000_to_1024_x15, Entry::kReduceRows, 4000, 1024, 15);
SKALIVO_KERNEL_PAIR(enlargeColumns_480_to_1920_w2560, Entry::kEnlargeColumns, 480, 1920, 2560);
SKALIVO_KERNEL_PAIR(reduceColumns_3000_to_768_w1024, Entry::kReduceColumns, 3000, 768, 1024);
SKALIVO_KERNEL_PAIR(filterInterior_1024x768, Entry::kFilterInterior, 1024, 1024, 768);

// Whole pictures as a job resizes them: each call allocates its intermediate
// and result pictures, as a job does.
void BM_Resize(benchmark::State& state, int32_t oldWidth, int32_t oldHeight, int32_t newWidth,
               int32_t newHeight) {
  ImageStore store;
  Report report;
  store.SourceImage = NoisePicture(oldWidth, oldHeight);
  RasterImage result;
  result.width = newWidth;
  result.height = newHeight;
  bool ok = true;
  TimeAgainstMemcpy(state, int64_t{oldWidth} * oldHeight, int64_t{newWidth} * newHeight,
                    store.SourceImage.ByteCount(), result.ByteCount(), [&] {
                      ok = ok && Resize(store, newWidth, newHeight, false, nullptr, report);
                      benchmark::DoNotOptimize(store.ResultImage.pixels.get());
                    });
  if (!ok) state.SkipWithError("Resize failed");
}
BENCHMARK_CAPTURE(BM_Resize, reduce_4000x3000_to_1024x768, 4000, 3000, 1024, 768)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Resize, enlarge_640x480_to_2560x1920, 640, 480, 2560, 1920)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The default sharpening kernel over a 1024 × 768 result, in place, as a job
// runs it after Resize (the filter's own copy of the picture included).
void BM_ApplyFilter(benchmark::State& state) {
  ImageStore store;
  Report report;
  store.ResultImage = NoisePicture(1024, 768);
  const FilterKernel kernel;
  const int64_t pixels = int64_t{1024} * 768;
  bool ok = true;
  TimeAgainstMemcpy(state, pixels, pixels, store.ResultImage.ByteCount(),
                    store.ResultImage.ByteCount(), [&] {
                      ok = ok && ApplyFilter(store, kernel, nullptr, report);
                      benchmark::DoNotOptimize(store.ResultImage.pixels.get());
                      benchmark::ClobberMemory();
                    });
  if (!ok) state.SkipWithError("ApplyFilter failed");
}
BENCHMARK(BM_ApplyFilter)->Unit(benchmark::kMillisecond)->UseRealTime();

// The memory floors on their own, in GB/s, for the sizes above: a line of
// 4000 pixels, a 640 × 480 picture, a 1024 × 768 one and a 4000 × 3000 one.
void BM_Memcpy(benchmark::State& state) {
  const int64_t bytes = state.range(0);
  const std::vector<uint8_t> from = NoiseBytes(bytes);
  std::vector<uint8_t> to(static_cast<size_t>(bytes), 1);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), static_cast<size_t>(bytes));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_Memcpy)
    ->Arg(3 * 4000)
    ->Arg(Stride(640) * 480)
    ->Arg(Stride(1024) * 768)
    ->Arg(Stride(4000) * 3000)
    ->UseRealTime();

}  // namespace
}  // namespace skalivo

int main(int argc, char** argv) {
  const char* threads = std::getenv("SKALIVO_THREADS");
  benchmark::AddCustomContext("SKALIVO_THREADS",
                              threads != nullptr ? threads : "(unset: all cores)");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
