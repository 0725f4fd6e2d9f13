// The fast passes against the plain reference: the same bytes and the same
// progress positions for pictures of many shapes, kernels and thread counts,
// with the vector loops and with the portable ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "image/allocation.h"
#include "image/image_store.h"
#include "image/raster_image.h"
#include "image/thread_pool.h"
#include "processing/filter.h"
#include "processing/line_tables.h"
#include "processing/pass_kernels.h"
#include "processing/reference_processing.h"
#include "processing/resampler.h"
#include "testing/pictures.h"

namespace skalivo {
namespace {

using testing::HexGrid;
using testing::RecordingProgress;

// How a fast pass is run: on how many threads, with or without the vector
// loops. Restores the defaults when it goes.
struct PathSetting {
  // Handed to SetThreadCount, where 0 stands for the default, so the paths tested name their
  // counts from 1 up.
  int threads;
  bool vectors;
};

// Both settings are reached through free functions and hold beyond the object, so the object must
// outlive the pass it is meant for. Objects must not be nested: the destructor puts back the
// defaults, not the setting that was there before.
class UsePath {
 public:
  explicit UsePath(const PathSetting& setting) {
    SetThreadCount(setting.threads);
    AllowVectorKernelsForTesting(setting.vectors);
  }
  ~UsePath() {
    SetThreadCount(0);
    AllowVectorKernelsForTesting(true);
  }
  // A copy would reset the defaults when it went, while the first object's pass might still be
  // running.
  UsePath(const UsePath&) = delete;
  UsePath& operator=(const UsePath&) = delete;
};

// The first entry uses neither extra threads nor vector loops. The others add the two one at a
// time and together, up to 16 threads, which is more than many of the small test pictures have
// rows.
constexpr PathSetting kPaths[] = {{1, false}, {1, true}, {2, false}, {3, true}, {16, true}};

std::string Describe(const PathSetting& path) {
  return std::to_string(path.threads) + (path.threads == 1 ? " thread, " : " threads, ") +
         (path.vectors ? "vector loops" : "portable loops");
}

// Random content of a few kinds: any bytes, only 0 and 255 (the extremes of
// every weighted term), a smooth ramp, all white. The row padding gets random
// bytes too, which nothing may use.
RasterImage RandomPicture(int32_t width, int32_t height, int kind, std::mt19937& rng) {
  RasterImage image;
  image.width = width;
  image.height = height;
  image.pixels = AllocateBuffer(image.ByteCount());
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = image.Row(y);
    for (int64_t b = 0; b < image.stride(); ++b) {
      // One number is drawn for each byte, even where the kind then replaces it. The generator's
      // state after a picture thus depends on the picture's size alone, not on its kind.
      uint8_t value = static_cast<uint8_t>(rng());
      // Bytes from 3 × width on are padding and stay random for every kind, so a pass that reads
      // past the last pixel of an all-white row meets other values than 255.
      if (b < 3 * int64_t{width}) {
        if (kind == 1) value = (value & 1) != 0 ? 255 : 0;
        // The ramp climbs by 3 per byte and 7 per row and wraps at 256: byte 83 of row 1 is 7 +
        // 249 = 256, which becomes 0.
        if (kind == 2) value = static_cast<uint8_t>((7 * y + 3 * b) & 0xFF);
        if (kind == 3) value = 255;
      }
      row[b] = value;
    }
  }
  return image;
}

// Duplicates the padding as well as the pixels. The filter test compares whole buffers, so the
// reference and the fast pass must start from the same padding.
RasterImage Copy(const RasterImage& image) {
  RasterImage copy;
  copy.width = image.width;
  copy.height = image.height;
  copy.pixels = AllocateBuffer(image.ByteCount());
  std::memcpy(copy.pixels.get(), image.pixels.get(), static_cast<size_t>(image.ByteCount()));
  return copy;
}

// Pixel bytes equal (the result's padding has no defined content).
bool SamePixelBytes(const RasterImage& a, const RasterImage& b) {
  // Checked first because the loop reads both pictures with the sizes of `a`. Two pictures without
  // pixels count as different, so a pass that leaves no result cannot match by accident.
  if (a.width != b.width || a.height != b.height || !a.HasPixels() || !b.HasPixels()) return false;
  for (int32_t y = 0; y < a.height; ++y) {
    if (std::memcmp(a.Row(y), b.Row(y), 3 * static_cast<size_t>(a.width)) != 0) return false;
  }
  return true;
}

struct PassOutcome {
  bool ok = false;
  RasterImage result;
  std::vector<int> positions;
  int waitCursors = 0;
};

PassOutcome RunResize(bool reference, const RasterImage& source, int32_t newWidth,
                      int32_t newHeight, bool applyFilter) {
  ImageStore store;
  store.SourceImage = Copy(source);
  RecordingProgress progress;
  PassOutcome outcome;
  Report report;
  outcome.ok = reference
                   ? ReferenceResize(store, newWidth, newHeight, applyFilter, &progress, report)
                   : Resize(store, newWidth, newHeight, applyFilter, &progress, report);
  outcome.result = std::move(store.ResultImage);
  outcome.positions = std::move(progress.positions);
  outcome.waitCursors = progress.waitCursors;
  EXPECT_TRUE(std::memcmp(store.SourceImage.pixels.get(), source.pixels.get(),
                          static_cast<size_t>(source.ByteCount())) == 0)
      << "the source changed";
  return outcome;
}

struct ResizeCase {
  int32_t srcW, srcH, newW, newH;
};

// A new length for a line of `old` samples: the same, fewer, more, one, none.
int32_t NewLength(int32_t old, std::mt19937& rng) {
  switch (rng() % 6) {
    case 0:
      return old;
    case 1:
      return 1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(old));
    case 2:
      return old + 1 + static_cast<int32_t>(rng() % static_cast<uint32_t>(2 * old + 7));
    case 3:
      return 1;
    case 4:
      return old > 2 ? old - 1 : old + 1;
    default:
      return rng() % 4 == 0 ? 0 : old / 3 + 1;
  }
}

std::vector<ResizeCase> ResizeCases() {
  std::vector<ResizeCase> cases = {
      // Two-pixel lines each way.
      {2, 2, 2, 2},
      {2, 2, 3, 3},
      {2, 2, 1, 1},
      {2, 5, 2, 9},
      {5, 2, 9, 2},
      {2, 40, 7, 3},
      // Widths around the vector widths (16 bytes, 5⅓ pixels), both passes.
      {5, 17, 6, 33},
      {6, 33, 5, 17},
      {11, 16, 16, 11},
      {21, 18, 22, 17},
      {31, 37, 32, 36},
      // Strips of sixteen rows with rows left over; segments of outputs.
      {300, 35, 77, 9},
      {1100, 33, 300, 40},
      {700, 48, 257, 48},
      // A run longer than a segment (1050 samples per output).
      {2100, 20, 2, 7},
      // Zero sizes, which still report their positions.
      {3, 4, 0, 5},
      {3, 4, 4, 0},
      {17, 19, 0, 0},
      // Equal sizes copy.
      {64, 48, 64, 48},
      {13, 29, 13, 29},
  };
  std::mt19937 rng(20240613);
  for (int i = 0; i < 60; ++i) {
    const int32_t srcW = 2 + static_cast<int32_t>(rng() % 90);
    const int32_t srcH = 2 + static_cast<int32_t>(rng() % 70);
    cases.push_back({srcW, srcH, NewLength(srcW, rng), NewLength(srcH, rng)});
  }
  return cases;
}

TEST(FastResize, EqualsThePlainPassesByteForByteWithTheSameProgress) {
  std::mt19937 rng(7);
  int index = 0;
  for (const ResizeCase& c : ResizeCases()) {
    const int kind = index++ % 4;
    const RasterImage source = RandomPicture(c.srcW, c.srcH, kind, rng);
    const bool applyFilter = index % 3 == 0;
    const PassOutcome expected = RunResize(true, source, c.newW, c.newH, applyFilter);
    ASSERT_TRUE(expected.ok);
    for (const PathSetting& path : kPaths) {
      SCOPED_TRACE(std::to_string(c.srcW) + " x " + std::to_string(c.srcH) + " to " +
                   std::to_string(c.newW) + " x " + std::to_string(c.newH) + ", content " +
                   std::to_string(kind) + ", " + Describe(path));
      UsePath use(path);
      const PassOutcome actual = RunResize(false, source, c.newW, c.newH, applyFilter);
      ASSERT_TRUE(actual.ok);
      EXPECT_TRUE(SamePixelBytes(actual.result, expected.result))
          << "fast:\n"
          << HexGrid(actual.result) << "plain:\n"
          << HexGrid(expected.result);
      EXPECT_EQ(actual.positions, expected.positions);
      EXPECT_EQ(actual.waitCursors, expected.waitCursors);
    }
  }
}

// The column pass gives back the intermediate rows that no result row still
// to come reads: tall pictures, reduced by many rows per result row, kept or
// enlarged, whose intermediate picture spans many pages, so that a row given
// back too early would show in the result.
TEST(FastResize, TallPicturesGiveTheirRowsBackOnlyOnceRead) {
  std::mt19937 rng(41);
  const RasterImage source = RandomPicture(523, 1900, 0, rng);
  for (const ResizeCase& c : {ResizeCase{523, 1900, 500, 97}, ResizeCase{523, 1900, 523, 1900},
                              ResizeCase{523, 1900, 400, 2711}, ResizeCase{523, 1900, 611, 3}}) {
    const PassOutcome expected = RunResize(true, source, c.newW, c.newH, false);
    for (const PathSetting& path : {PathSetting{1, true}, PathSetting{5, true}}) {
      SCOPED_TRACE(std::to_string(c.newW) + " x " + std::to_string(c.newH) + ", " + Describe(path));
      UsePath use(path);
      const PassOutcome actual = RunResize(false, source, c.newW, c.newH, false);
      EXPECT_TRUE(SamePixelBytes(actual.result, expected.result));
    }
  }
}

// A large picture in bands on many threads, with enough rows for strips and
// bands of several strips each.
TEST(FastResize, LargePicturesInBands) {
  std::mt19937 rng(99);
  const RasterImage source = RandomPicture(1201, 307, 0, rng);
  for (const ResizeCase& c : {ResizeCase{1201, 307, 333, 101}, ResizeCase{1201, 307, 1500, 400},
                              ResizeCase{1201, 307, 1201, 100}, ResizeCase{1201, 307, 97, 307}}) {
    const PassOutcome expected = RunResize(true, source, c.newW, c.newH, false);
    for (const PathSetting& path :
         {PathSetting{1, true}, PathSetting{7, true}, PathSetting{16, false}}) {
      SCOPED_TRACE(std::to_string(c.newW) + " x " + std::to_string(c.newH) + ", " + Describe(path));
      UsePath use(path);
      const PassOutcome actual = RunResize(false, source, c.newW, c.newH, false);
      EXPECT_TRUE(SamePixelBytes(actual.result, expected.result));
      EXPECT_EQ(actual.positions, expected.positions);
    }
  }
}

// The loops on lines whose samples lie farther apart than a picture's own
// stride would put them, against the line resamplers one line at a time. Only
// the pixel bytes of each destination row may change.
TEST(PassKernels, OddStridesGiveWhatTheLineResamplersGive) {
  // Fills both destinations before the loops run. The line resamplers set the expected bytes, and
  // a byte that only the fast loops touch, such as one in the gap between rows, then shows as a
  // difference.
  constexpr uint8_t kMarker = 0xC3;
  std::mt19937 rng(5);
  struct Shape {
    int32_t oldLength, newLength, lines;
  };
  // Shapes that shrink, keep and grow a line. The line counts 16, 17, 18, 32 and 33 lie at and
  // just past multiples of the sixteen-row strip, so both whole strips and leftover rows occur.
  for (const Shape& shape : {Shape{2, 5, 3}, Shape{7, 3, 17}, Shape{9, 9, 4}, Shape{40, 13, 33},
                             Shape{13, 40, 18}, Shape{6, 1, 16}, Shape{23, 22, 32}}) {
    for (const int64_t extra : {0, 1, 2, 5, 7}) {
      for (const bool vectors : {false, true}) {
        SCOPED_TRACE(std::to_string(shape.oldLength) + " to " + std::to_string(shape.newLength) +
                     ", stride + " + std::to_string(extra) + (vectors ? ", vectors" : ""));
        UsePath use(PathSetting{1, vectors});
        // Equal lengths, as in the shape 9 to 9, take the reducing side.
        const bool enlarge = shape.oldLength < shape.newLength;
        std::vector<EnlargeStep> steps;
        ReduceTable table;
        if (enlarge) {
          ASSERT_TRUE(BuildEnlargeSteps(shape.newLength, shape.oldLength, steps));
        } else {
          ASSERT_TRUE(BuildReduceTable(shape.newLength, shape.oldLength, table));
        }
        // The two line resamplers share one signature, so one function pointer serves both the row
        // and the column check.
        const auto line = enlarge ? EnlargeLine : ReduceLine;

        // Rows: `lines` rows of oldLength pixels into rows of newLength.
        const int64_t inStride = 3 * int64_t{shape.oldLength} + extra;
        // The strides are not rounded up in any way. For 7 pixels to 3 with 5 extra bytes, source
        // rows lie 26 bytes apart and destination rows 14.
        const int64_t outStride = 3 * int64_t{shape.newLength} + extra;
        // Exactly as many bytes as the rows take. With no extra bytes the last pixel of the last
        // row ends the buffer, so a loop that loads beyond it would leave the allocation.
        std::vector<uint8_t> in(static_cast<size_t>(inStride * shape.lines));
        for (uint8_t& b : in) b = static_cast<uint8_t>(rng());
        std::vector<uint8_t> expected(static_cast<size_t>(outStride * shape.lines), kMarker);
        // Copied while `expected` still holds nothing but markers. Taken after the line resamplers
        // had run, the copy would already contain the answer and a loop that wrote nothing would
        // pass.
        std::vector<uint8_t> actual = expected;
        for (int64_t y = 0; y < shape.lines; ++y) {
          // The last argument is the distance between neighbouring samples: 3 bytes along a row
          // here, one stride down a column below.
          line(shape.newLength, shape.oldLength, in.data() + y * inStride,
               expected.data() + y * outStride, 3);
        }
        if (enlarge) {
          EnlargeRows(steps, shape.oldLength, in.data(), inStride, actual.data(), outStride, 0,
                      shape.lines);
        } else {
          ReduceRows(table, in.data(), inStride, actual.data(), outStride, 0, shape.lines);
        }
        EXPECT_EQ(actual, expected) << "rows";

        // Columns: `lines` columns of oldLength samples, one stride apart.
        const int64_t stride = 3 * int64_t{shape.lines} + extra;
        // A picture `lines` pixels wide and oldLength rows high. The output keeps the stride and
        // changes only the number of rows.
        std::vector<uint8_t> tall(static_cast<size_t>(stride * shape.oldLength));
        for (uint8_t& b : tall) b = static_cast<uint8_t>(rng());
        std::vector<uint8_t> expectedColumns(static_cast<size_t>(stride * shape.newLength),
                                             kMarker);
        std::vector<uint8_t> actualColumns = expectedColumns;
        for (int64_t x = 0; x < shape.lines; ++x) {
          line(shape.newLength, shape.oldLength, tall.data() + 3 * x,
               expectedColumns.data() + 3 * x, stride);
        }
        if (enlarge) {
          // The width is given in bytes and leaves out the extra ones, so the gap at the end of
          // each output row must keep its markers.
          EnlargeColumns(steps, tall.data(), actualColumns.data(), stride, 3 * shape.lines, 0,
                         shape.newLength);
        } else {
          ReduceColumns(table, tall.data(), actualColumns.data(), stride, 3 * shape.lines, 0,
                        shape.newLength);
        }
        EXPECT_EQ(actualColumns, expectedColumns) << "columns";
      }
    }
  }
}

PassOutcome RunFilter(bool reference, const RasterImage& picture, const FilterValues& values) {
  ImageStore store;
  store.ResultImage = Copy(picture);
  FilterKernel kernel;
  kernel.Store(values);
  RecordingProgress progress;
  PassOutcome outcome;
  Report report;
  outcome.ok = reference ? ReferenceApplyFilter(store, kernel, &progress, report)
                         : ApplyFilter(store, kernel, &progress, report);
  outcome.result = std::move(store.ResultImage);
  outcome.positions = std::move(progress.positions);
  return outcome;
}

TEST(FastFilter, EqualsThePlainFilterWithItsPaddingAndProgress) {
  std::mt19937 rng(11);
  const auto random = [&rng](int32_t low, int32_t high) {
    return std::uniform_int_distribution<int32_t>(low, high)(rng);
  };
  struct Size {
    int32_t width, height;
  };
  const std::vector<Size> sizes = {{1, 1},  {1, 7},  {7, 1},   {2, 2},    {3, 3},
                                   {4, 5},  {5, 4},  {5, 5},   {6, 6},    {7, 13},
                                   {13, 7}, {16, 9}, {33, 20}, {101, 17}, {8, 40}};
  const std::vector<int32_t> divisors = {0, -1, 1, 6, 7, -13, 1000, INT32_MIN, INT32_MAX};
  int index = 0;
  for (const Size& size : sizes) {
    for (int kernelKind = 0; kernelKind < 5; ++kernelKind) {
      FilterValues values;
      if (kernelKind == 1) {
        for (int32_t& cell : values.cells) cell = random(-10, 10);
      } else if (kernelKind == 2) {
        // Sums that leave the 32-bit range and wrap.
        for (int32_t& cell : values.cells) cell = random(INT32_MIN, INT32_MAX);
      } else if (kernelKind == 3) {
        values.cells.fill(0);
        values.cells[random(0, 24)] = INT32_MIN;
        values.cells[12] = 1 << 30;
      } else if (kernelKind == 4) {
        values.cells.fill(1 << 24);  // 25 × 255 × 2^24 wraps too
      }
      values.divisor = divisors[static_cast<size_t>(index++) % divisors.size()];
      if (index % 4 == 0) values.divisor = random(INT32_MIN, INT32_MAX);
      const RasterImage picture = RandomPicture(size.width, size.height, index % 4, rng);
      const PassOutcome expected = RunFilter(true, picture, values);
      ASSERT_TRUE(expected.ok);
      for (const PathSetting& path : kPaths) {
        SCOPED_TRACE(std::to_string(size.width) + " x " + std::to_string(size.height) +
                     ", kernel kind " + std::to_string(kernelKind) + ", divisor " +
                     std::to_string(values.divisor) + ", " + Describe(path));
        UsePath use(path);
        const PassOutcome actual = RunFilter(false, picture, values);
        ASSERT_TRUE(actual.ok);
        // The whole buffer, padding included: the filter leaves it as it was.
        EXPECT_TRUE(std::memcmp(actual.result.pixels.get(), expected.result.pixels.get(),
                                static_cast<size_t>(picture.ByteCount())) == 0)
            << "fast:\n"
            << HexGrid(actual.result) << "plain:\n"
            << HexGrid(expected.result);
        EXPECT_EQ(actual.positions, expected.positions);
      }
    }
  }
}

// Every quotient the tables take, n ≤ 255 × M, comes out as n ÷ M.
TEST(ExactDivision, EqualsDivisionOverTheWholeRange) {
  // Small M are tried in full, about 11.5 million divisions over the 300 values.
  for (uint32_t M = 1; M <= 300; ++M) {
    const ExactDivision d = FindExactDivision(M, 255 * uint64_t{M});
    // Needed before the comparison means anything: without an exact pair Divide falls back on real
    // division and would agree in any case.
    ASSERT_TRUE(d.exact) << M;
    for (uint32_t n = 0; n <= 255 * M; ++n) ASSERT_EQ(Divide(n, M, d), n / M) << n << " / " << M;
  }
  // Long lines: the quotients' edges, where an inexact pair fails first.
  std::mt19937 rng(3);
  for (const uint32_t M : {641u, 65535u, 65536u, 999999u, 1000003u, 8421504u, 16777216u,
                           static_cast<uint32_t>(kMaxTableReduceLength)}) {
    const ExactDivision d = FindExactDivision(M, 255 * uint64_t{M});
    ASSERT_TRUE(d.exact) << M;
    for (uint64_t q = 0; q <= 255; ++q) {
      // The first and the last n whose quotient is q, and one drawn from between them.
      for (const uint64_t n : {q * M, q * M + M - 1, q * M + rng() % M}) {
        // For q = 255 the range ends at its first n. With M = 641, 163455 is tested, while 163455
        // + 640 lies beyond it.
        if (n > 255 * uint64_t{M}) continue;
        // The products are formed in 64 bits and narrowed only after the range check. For M =
        // 16777216 the largest n is 4278190080, which still fits in 32 bits.
        const uint32_t n32 = static_cast<uint32_t>(n);
        ASSERT_EQ(Divide(n32, M, d), n32 / M) << n << " / " << M;
      }
    }
  }
  // Without a pair, Divide divides.
  const ExactDivision none;
  EXPECT_EQ(Divide(1000, 7, none), 142u);
}

// The property tests above compare something only when the vector table is
// really the one chosen on a processor that has AVX2; the reference must put
// back the choice and the thread count it switches.
TEST(KernelTable, IsChosenFromTheProcessorAndTheSwitch) {
  const bool avx2 = __builtin_cpu_supports("avx2") != 0 && Avx2Kernels() != nullptr;
  EXPECT_EQ(&Kernels(), avx2 ? Avx2Kernels() : &PlainKernels());
  EXPECT_EQ(VectorKernelsInUse(), avx2);
  {
    UsePath use(PathSetting{3, false});
    EXPECT_EQ(&Kernels(), &PlainKernels());
    EXPECT_FALSE(VectorKernelsInUse());
  }
  EXPECT_EQ(VectorKernelsInUse(), avx2);

  UsePath use(PathSetting{5, true});
  std::mt19937 rng(1);
  ImageStore store;
  store.SourceImage = RandomPicture(9, 7, 0, rng);
  Report report;
  ASSERT_TRUE(ReferenceResize(store, 4, 3, false, nullptr, report));
  ASSERT_TRUE(ReferenceApplyFilter(store, FilterKernel(), nullptr, report));
  EXPECT_EQ(VectorKernelsInUse(), avx2);
  EXPECT_EQ(ThreadCount(), 5);
}

TEST(RunBands, ReportsEveryBandOnceInOrderAfterItsWork) {
  for (const int threads : {1, 2, 8}) {
    for (const int64_t bands : {int64_t{0}, int64_t{1}, int64_t{2}, int64_t{300}}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(bands) + " bands");
      UsePath use(PathSetting{threads, true});
      // Atomic because several threads may count at once. The counters start at 0, and the vector
      // gets its size here once, since atomics cannot be moved.
      std::vector<std::atomic<int>> worked(static_cast<size_t>(bands));
      // Has no lock, so it relies on the reports coming one at a time, from the thread that called
      // RunBands.
      std::vector<int64_t> reported;
      bool workedBeforeReport = true;
      RunBands(
          bands, [&](int64_t b) { worked[static_cast<size_t>(b)].fetch_add(1); },
          [&](int64_t b) {
            // Exactly 1 at the moment of the report: 0 would mean the band was reported before its
            // work, 2 that it was worked twice. One failure keeps the flag false for the remaining
            // bands.
            workedBeforeReport = workedBeforeReport && worked[static_cast<size_t>(b)].load() == 1;
            reported.push_back(b);
          });
      std::vector<int64_t> inOrder(static_cast<size_t>(bands));
      for (int64_t b = 0; b < bands; ++b) inOrder[static_cast<size_t>(b)] = b;
      EXPECT_EQ(reported, inOrder);
      EXPECT_TRUE(workedBeforeReport);
      // Looked at again after the return, which also catches a band worked a second time after its
      // report. With 0 bands there is nothing to count, and `reported` must be empty.
      for (const std::atomic<int>& count : worked) EXPECT_EQ(count.load(), 1);
    }
  }
}

// A pass that asks for fewer threads runs on no more than that many, the
// calling thread among them; one that asks for more gets the count there is.
TEST(RunBands, KeepsToTheThreadsAPassAsksFor) {
  UsePath use(PathSetting{8, true});
  for (const int most : {1, 2, 3, 20}) {
    SCOPED_TRACE(most);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    std::vector<int64_t> reported;
    RunBands(
        64,
        [&](int64_t) {
          // Long enough for every thread offered the pass to take a band.
          std::this_thread::sleep_for(std::chrono::microseconds(200));
          const std::lock_guard<std::mutex> lock(mutex);
          threads.insert(std::this_thread::get_id());
        },
        [&](int64_t b) { reported.push_back(b); }, most);
    EXPECT_LE(static_cast<int>(threads.size()), std::min(most, 8));
    EXPECT_EQ(reported.size(), 64u);
    if (most == 1) {
      EXPECT_EQ(threads, std::set<std::thread::id>{std::this_thread::get_id()});
    }
  }
}

}  // namespace
}  // namespace skalivo
