/*
 * Checks the 5 × 5 filter against pictures small enough to work out by hand, and checks its
 * progress positions, its locking and its failure path. Most tests go through one helper that puts
 * a picture in a fresh store, stores the kernel values in a kernel of its own and hands back the
 * result with the positions recorded. The lock, failure and null-progress tests call ApplyFilter
 * directly, because they need to keep the store, change the kernel between or during passes, or
 * limit memory. The filter works in place, so expected pictures are built separately from the one
 * being filtered.
 */
#include "processing/filter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "image/image_store.h"
#include "image/messages.h"
#include "image/run_status.h"
#include "testing/pictures.h"
#include "testing/recording_sink.h"

namespace skalivo {
namespace {

using testing::AllocationLimit;
using testing::GreyPicture;
using testing::PaddingUntouched;
using testing::PictureFromBytes;
using testing::RecordingProgress;
using testing::RecordingSink;
using testing::Rows;
using testing::SamePixels;

// A kernel with the given cells (index, weight) set and all others 0.
FilterValues Kernel(std::vector<std::pair<int, int32_t>> cells, int32_t divisor) {
  FilterValues values;
  // A new FilterValues already holds the sharpening cells, so they are cleared before the given
  // ones are set. Index 12 is the pixel itself (5 × 2 + 2), 11 and 13 its left and right
  // neighbours.
  values.cells.fill(0);
  for (const auto& [index, weight] : cells) values.cells[index] = weight;
  values.divisor = divisor;
  return values;
}

// Every cell weighs 1, so a byte becomes the plain sum of the neighbours inside the picture over
// the divisor. A missing neighbour or one counted by mistake therefore changes the result.
FilterValues Ones(int32_t divisor) {
  FilterValues values;
  values.cells.fill(1);
  values.divisor = divisor;
  return values;
}

FilterValues Default() { return FilterValues{}; }

// Keeps the sharpening cells, so with divisor 0 a black result comes from the divisor and not from
// empty cells.
FilterValues DefaultWithDivisor(int32_t divisor) {
  FilterValues values;
  values.divisor = divisor;
  return values;
}

// Runs the filter over `picture` as the store's result with `values`.
struct FilterRun {
  bool ok;
  RasterImage result;
  std::vector<int> positions;
};

// Takes the picture by value and moves it through the store, so the caller's picture is not the
// one filtered. The local kernel leaves the process's one, which other tests use, at its values.
FilterRun Filter(RasterImage picture, const FilterValues& values) {
  ImageStore store;
  Report report;
  store.ResultImage = std::move(picture);
  FilterKernel kernel;
  kernel.Store(values);
  RecordingProgress progress;
  const bool ok = ApplyFilter(store, kernel, &progress, report);
  return {ok, std::move(store.ResultImage), progress.positions};
}

// Tens digit is the row and units digit the column, so a shifted byte shows where it came from: 21
// is row 2, column 1.
Rows Gradient5x5() {
  Rows rows(5);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 5; ++x) rows[y].push_back(10 * y + x);
  }
  return rows;
}

TEST(FilterValues, DefaultSharpensAndKeepsUniformAreas) {
  const FilterValues values;
  EXPECT_EQ(values.divisor, 6);
  int32_t total = 0;
  for (int k = 0; k < 25; ++k) {
    // Cells 7 and 17 are the pixels above and below, 11 and 13 those to the left and right.
    const int32_t expected = k == 12 ? 10 : (k == 7 || k == 11 || k == 13 || k == 17) ? -1 : 0;
    EXPECT_EQ(values.cells[k], expected) << "cell " << k;
    total += values.cells[k];
  }
  // This equality is what keeps a uniform area: 100 × 6 ÷ 6 = 100.
  EXPECT_EQ(total, values.divisor);
}

// One table row. The name becomes part of the test's name, so it must be unique in the table and
// hold only letters, digits and underscores.
struct FilterCase {
  const char* name;
  Rows picture;
  FilterValues kernel;
  Rows expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the name where it would otherwise
// dump the parameter's bytes.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class FilterTableTest : public ::testing::TestWithParam<FilterCase> {};

TEST_P(FilterTableTest, GivesTheTabledPicture) {
  const FilterCase& c = GetParam();
  FilterRun run = Filter(GreyPicture(c.picture), c.kernel);
  ASSERT_TRUE(run.ok);
  EXPECT_TRUE(SamePixels(run.result, GreyPicture(c.expected)));
  EXPECT_TRUE(PaddingUntouched(run.result));
}

constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();

// In a 5 × 5 picture just row 2, bytes 6 to 8 (the centre pixel) reach the interior loop; smaller
// pictures are computed by the edge path alone. SmallDefault's first pixel is (10 × 10 − 20 − 40)
// ÷ 6 = 6 and its last (10 × 90 − 60 − 80) ÷ 6 = 126. In ProductsWrap the second pixel's sum, 3 ×
// (2^31 − 1), wraps to 2^31 − 3 and clamps to 255.
INSTANTIATE_TEST_SUITE_P(
    Table, FilterTableTest,
    ::testing::Values(
        // Edges lose one −1 neighbour (700 ÷ 6), corners two (800 ÷ 6).
        FilterCase{"UniformDefault",
                   Rows(5, std::vector<int>(5, 100)),
                   Default(),
                   {{133, 116, 116, 116, 133},
                    {116, 100, 100, 100, 116},
                    {116, 100, 100, 100, 116},
                    {116, 100, 100, 100, 116},
                    {133, 116, 116, 116, 133}}},
        // The divisor stays 25 where neighbours are missing.
        FilterCase{"UniformBox",
                   Rows(5, std::vector<int>(5, 200)),
                   Ones(25),
                   {{72, 96, 120, 96, 72},
                    {96, 128, 160, 128, 96},
                    {120, 160, 200, 160, 120},
                    {96, 128, 160, 128, 96},
                    {72, 96, 120, 96, 72}}},
        FilterCase{"SmallDefault",
                   {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}},
                   Default(),
                   {{6, 18, 36}, {45, 50, 71}, {96, 98, 126}}},
        // Cell 0 weights the pixel two up and two left: the picture moves
        // two down and two right.
        FilterCase{"TopLeftCellShiftsDownRight",
                   Gradient5x5(),
                   Kernel({{0, 1}}, 1),
                   {{0, 0, 0, 0, 0},
                    {0, 0, 0, 0, 0},
                    {0, 0, 0, 1, 2},
                    {0, 0, 10, 11, 12},
                    {0, 0, 20, 21, 22}}},
        FilterCase{"BottomRightCellShiftsUpLeft",
                   Gradient5x5(),
                   Kernel({{24, 1}}, 1),
                   {{22, 23, 24, 0, 0},
                    {32, 33, 34, 0, 0},
                    {42, 43, 44, 0, 0},
                    {0, 0, 0, 0, 0},
                    {0, 0, 0, 0, 0}}},
        FilterCase{"DivisorZeroGivesBlack",
                   {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}},
                   DefaultWithDivisor(0),
                   {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        FilterCase{
            "NegativeClampsToZero", {{50, 60}, {70, 80}}, Kernel({{12, -1}}, 2), {{0, 0}, {0, 0}}},
        // −21 ÷ −2 truncates to 10 (not 11).
        FilterCase{"DivisionTruncates", {{21}}, Kernel({{12, -1}}, -2), {{10}}},
        FilterCase{"LargeClampsTo255", {{200}}, Kernel({{12, 2}}, 1), {{255}}},
        // One pixel wide: the column neighbours are all outside, and the
        // padding byte beside each pixel is never taken for one.
        FilterCase{"OnePixelWide", {{10}, {20}, {30}}, Ones(1), {{60}, {60}, {60}}},
        FilterCase{"OneRow", {{10, 20, 30, 40}}, Ones(1), {{60, 100, 100, 90}}},
        // 4 × (2^30 + 25) = 2^32 + 100 wraps to 100.
        FilterCase{"SumWrapsIn32Bits", {{4}}, Kernel({{12, (1 << 30) + 25}}, 1), {{100}}},
        // Products of large weights wrap too: 2 × (2^31 − 1) + 3 × 2 = 2^32 + 4.
        FilterCase{"ProductsWrap",
                   {{2, 3}},
                   Kernel({{12, std::numeric_limits<int32_t>::max()}, {13, 2}}, 1),
                   {{4, 255}}},
        // A sum of −2^31 divided by −1 is 2^31, clamped to 255.
        FilterCase{"MinimumOverMinusOne", {{2}}, Kernel({{12, -(1 << 30)}}, -1), {{255}}},
        FilterCase{"MinimumOverOne", {{2}}, Kernel({{12, kIntMin / 2}}, 1), {{0}}}),
    [](const ::testing::TestParamInfo<FilterCase>& info) { return std::string(info.param.name); });

TEST(FilterChannels, StayApart) {
  // One row of three pixels, bytes in memory order; the cells left, centre
  // and right of the pixel weigh the same channel of the neighbours.
  FilterRun run = Filter(PictureFromBytes(3, {{10, 20, 30, 40, 50, 60, 70, 80, 90}}),
                         Kernel({{11, 1}, {12, 1}, {13, 1}}, 3));
  ASSERT_TRUE(run.ok);
  // The end pixels have two terms, the middle one three, all over 3: (10 + 40) ÷ 3 = 16, (10 + 40
  // + 70) ÷ 3 = 40, (40 + 70) ÷ 3 = 36. Mixing channels would add bytes such as 20 to the first
  // sum.
  EXPECT_TRUE(SamePixels(run.result, PictureFromBytes(3, {{16, 23, 30, 40, 50, 60, 36, 43, 50}})));
  EXPECT_TRUE(PaddingUntouched(run.result));
}

// Positions are truncated, not rounded: with four rows F is 6, so row 1 gives (1 ÷ 6 + 0.5) × 100
// = 66.67, reported as 66. No rows means no positions.
TEST(FilterProgress, RunsFromFiftyToAHundred) {
  struct Case {
    int32_t width, height;
    std::vector<int> positions;
  };
  for (const Case& c :
       {Case{2, 0, {}}, Case{2, 1, {0}}, Case{2, 2, {50, 100}}, Case{2, 3, {50, 75, 100}},
        Case{2, 4, {50, 66, 83, 100}}, Case{2, 5, {50, 62, 75, 87, 100}},
        // No bytes in a row, but still one position per row.
        Case{0, 3, {50, 75, 100}}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const Rows rows(c.height, std::vector<int>(c.width, 100));
    // The width is passed separately because a picture without rows has no row to take it from.
    FilterRun run = Filter(GreyPicture(rows, c.width), Default());
    ASSERT_TRUE(run.ok);
    EXPECT_EQ(run.positions, c.positions);
    EXPECT_EQ(run.result.width, c.width);
    EXPECT_EQ(run.result.height, c.height);
  }
}

TEST(FilterKernelLock, AStoreDuringAPassTakesEffectAtTheNextPass) {
  const Rows picture = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
  ImageStore store;
  Report report;
  store.ResultImage = GreyPicture(picture);
  FilterKernel kernel;
  kernel.Store(Kernel({{12, 1}}, 1));  // leaves every byte as it is
  RecordingProgress progress;
  // The kernel window's "Apply" during the pass, after the first row.
  progress.onProgress = [&kernel](int) { kernel.Store(DefaultWithDivisor(0)); };
  ASSERT_TRUE(ApplyFilter(store, kernel, &progress, report));
  // The callback stores from inside the pass on the same thread, which would deadlock if the pass
  // still held the kernel's lock. The picture stays whole because the pass keeps using its
  // snapshot.
  EXPECT_TRUE(SamePixels(store.ResultImage, GreyPicture(picture)));

  // The divisor 0 kernel stored by the callback is still in place, so the second pass uses it
  // without another store.
  progress.onProgress = nullptr;
  ASSERT_TRUE(ApplyFilter(store, kernel, &progress, report));
  EXPECT_TRUE(SamePixels(store.ResultImage, GreyPicture({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}})));
}

// "Apply" runs on the window thread while the run's thread filters: every pass
// must use one whole kernel, either the one before a store or the one after.
TEST(FilterKernelLock, StoresFromAnotherThreadNeverMixTwoKernels) {
  Rows rows(24, std::vector<int>(40));
  for (size_t y = 0; y < rows.size(); ++y) {
    for (size_t x = 0; x < rows[y].size(); ++x)
      rows[y][x] = static_cast<int>((y * 37 + x * 11) % 256);
  }
  // The two kernels differ in cells and divisor. The sharpening cells with divisor 1 would turn
  // the 11 in row 0, column 1 into 110 − 0 − 22 − 48 = 40, which is in neither expected picture.
  const FilterValues keep = Kernel({{12, 1}}, 1);
  const FilterValues zero = DefaultWithDivisor(0);
  FilterKernel kernel;
  kernel.Store(keep);
  const RasterImage original = GreyPicture(rows);
  const RasterImage zeroed = GreyPicture(Rows(24, std::vector<int>(40, 0)));

  std::atomic<bool> done{false};
  std::thread apply([&] {
    for (int i = 0; !done.load(); ++i) kernel.Store(i % 2 == 0 ? zero : keep);
  });
  for (int pass = 0; pass < 200; ++pass) {
    ImageStore store;
    Report report;
    // Rebuilt for each pass, since a pass that used the zero kernel leaves a black picture that
    // would stay black.
    store.ResultImage = GreyPicture(rows);
    ASSERT_TRUE(ApplyFilter(store, kernel, nullptr, report));
    const bool asBefore = SamePixels(store.ResultImage, original);
    const bool allZero = SamePixels(store.ResultImage, zeroed);
    ASSERT_TRUE(asBefore || allZero) << "pass " << pass << " mixed two kernels";
  }
  // The storing loop ends only on this flag, so it must be set before the join, which would
  // otherwise wait forever.
  done.store(true);
  apply.join();
}

TEST(FilterFailure, CopyNotAllocatedLeavesThePicture) {
  RecordingSink errors;
  const Rows picture = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}};
  ImageStore store;
  store.ResultImage = GreyPicture(picture);
  RecordingProgress progress;
  {
    // One byte less than the picture's own size, so its full copy cannot be allocated. The picture
    // is built before the limit, and the block ends before the comparison below builds another.
    AllocationLimit limit(store.ResultImage.ByteCount() - 1);
    EXPECT_FALSE(ApplyFilter(store, TheFilterKernel(), &progress, errors.report));
  }
  EXPECT_EQ(errors.report.status(), RunStatus::kFilterTmpBuf);
  EXPECT_EQ(errors.texts, std::vector<std::string>{msg::kFilterTmpBuf});
  EXPECT_TRUE(SamePixels(store.ResultImage, GreyPicture(picture)));
  EXPECT_TRUE(progress.positions.empty());
}

TEST(FilterWithoutSink, StillFilters) {
  ImageStore store;
  Report report;
  store.ResultImage = GreyPicture(Rows(3, std::vector<int>(3, 100)));
  // The expected bytes rely on the process's kernel still holding its defaults, so tests that
  // store values use kernels of their own.
  ASSERT_TRUE(ApplyFilter(store, TheFilterKernel(), nullptr, report));
  EXPECT_TRUE(SamePixels(store.ResultImage,
                         GreyPicture({{133, 116, 133}, {116, 100, 116}, {133, 116, 133}})));
}

}  // namespace
}  // namespace skalivo
