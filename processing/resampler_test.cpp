/*
 * Checks EnlargeLine, ReduceLine and Resize against hand-worked tables and against sums redone in
 * exact integer arithmetic. The line tests go through RunLine, which surrounds the destination
 * with known bytes, so one run shows both the samples and any write outside them. The picture
 * tests share a fixture holding an image store, a progress recorder and an error recorder; they
 * fill SourceImage, call Resize, then compare the result, the reported positions and the recorded
 * status. Tabled cases are run by parameterized suites, while the sweeps and single tests build
 * their own input.
 */
#include "processing/resampler.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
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
using testing::HexGrid;
using testing::PictureFromBytes;
using testing::RecordingProgress;
using testing::RecordingSink;
using testing::Rows;
using testing::SamePixels;

using Sample = std::array<uint8_t, 3>;
using LineResampler = void (*)(int32_t, int32_t, const uint8_t*, uint8_t*, int64_t);

// Differs from the 0x5A that RunLine puts in the source's gaps, so a gap byte copied across by
// mistake shows up as a changed canary.
constexpr uint8_t kCanary = 0xA5;
// Margin on each side of the destination line, enough to catch a write one whole sample early or
// late at both steps used by LineTest (3 and 8).
constexpr int64_t kCanaryBytes = 8;

// Gives the bytes as text for failure messages; the 4-character cell holds two digits, a space and
// the terminating zero.
std::string HexBytes(const std::vector<uint8_t>& bytes) {
  std::string out;
  for (uint8_t b : bytes) {
    char cell[4];
    std::snprintf(cell, sizeof cell, "%02x ", b);
    out += cell;
  }
  return out;
}

// Runs `resampler` over `source` laid out `step` bytes apart into a
// destination with room for `newLength` samples. The gaps between samples, a
// margin on each side and every sample from `writtenSamples` on hold a
// canary; `onlySamplesWritten` is false when any of them changed.
struct LineRun {
  // The first `writtenSamples` samples of the destination, read back whether or not the resampler
  // wrote them; one it skipped appears as three canary bytes.
  std::vector<Sample> output;
  bool onlySamplesWritten = true;
  // The whole destination in hex, margins and gaps included, to show where a stray write landed.
  std::string destinationBytes;
};

// `writtenSamples` is what the caller expects to be written, not something measured here. It must
// not exceed `newLength`, because the read-back loop takes that many samples from a buffer sized
// by `newLength`.
LineRun RunLine(LineResampler resampler, const std::vector<Sample>& source, int32_t newLength,
                int64_t step, int64_t writtenSamples) {
  // The 3 extra bytes keep the buffer from being empty when the source has no samples, as in
  // ReduceEmptyWritesNothing.
  std::vector<uint8_t> in(source.size() * step + 3, 0x5A);
  for (size_t i = 0; i < source.size(); ++i) {
    for (int c = 0; c < 3; ++c) in[i * step + c] = source[i][c];
  }
  // A negative length counts as 0, so that it cannot eat into the margins in the size computed
  // next.
  const int64_t outSamples = newLength > 0 ? newLength : 0;
  // Sized by `newLength` rather than by `writtenSamples`: a resampler that writes when it should
  // write nothing then stays inside the buffer and is seen as a changed canary.
  // EnlargeToOneWritesNothing at step 3 gets 16 + 3 = 19 bytes.
  std::vector<uint8_t> out(2 * kCanaryBytes + outSamples * step, kCanary);
  resampler(newLength, static_cast<int32_t>(source.size()), in.data(), out.data() + kCanaryBytes,
            step);

  LineRun run;
  for (int64_t i = 0; i < writtenSamples; ++i) {
    const uint8_t* p = out.data() + kCanaryBytes + i * step;
    run.output.push_back({p[0], p[1], p[2]});
  }
  for (int64_t b = 0; b < static_cast<int64_t>(out.size()); ++b) {
    const int64_t inLine = b - kCanaryBytes;
    // The test for a negative offset has to come first, since the remainder of a negative number
    // is not positive and would pass as less than 3. At step 8, offset 11 leaves remainder 3 and
    // is a gap byte. With `writtenSamples` 0 no byte qualifies, so the whole buffer must still
    // hold the canary.
    const bool isSampleByte = inLine >= 0 && inLine < writtenSamples * step && inLine % step < 3;
    if (!isSampleByte && out[b] != kCanary) run.onlySamplesWritten = false;
  }
  run.destinationBytes = HexBytes(out);
  return run;
}

// Repeats each value in all three channels. Values must lie in 0 to 255, because the cast keeps
// only the low 8 bits.
std::vector<Sample> Grey(const std::vector<int>& values) {
  std::vector<Sample> samples;
  for (int v : values) {
    samples.push_back({static_cast<uint8_t>(v), static_cast<uint8_t>(v), static_cast<uint8_t>(v)});
  }
  return samples;
}

// The length of `expected` is also the number of samples that may be written; an empty list states
// that the destination stays untouched.
struct LineCase {
  const char* name;
  LineResampler resampler;
  std::vector<int> source;
  int32_t newLength;
  std::vector<int> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LineCase; without it a failing case would be shown as raw bytes.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class LineTest : public ::testing::TestWithParam<LineCase> {};

// All three channels carry the line; rows (step 3) and columns (a wider step
// whose gaps stand for the rest of a picture row) behave alike.
TEST_P(LineTest, GivesTheTabledSamplesAndWritesNothingElse) {
  const LineCase& c = GetParam();
  // Step 8 leaves 5 gap bytes after each sample, which step 3 cannot have.
  for (int64_t step : {int64_t{3}, int64_t{8}}) {
    SCOPED_TRACE("step " + std::to_string(step));
    const LineRun run = RunLine(c.resampler, Grey(c.source), c.newLength, step,
                                static_cast<int64_t>(c.expected.size()));
    EXPECT_EQ(run.output, Grey(c.expected));
    EXPECT_TRUE(run.onlySamplesWritten) << run.destinationBytes;
  }
}

// ReduceToTwo by hand: each of the 5 samples counts 2 units and each output covers 5, so the first
// is (10 × 2 + 20 × 2 + 30) ÷ 5 = 18 and the second (30 + 40 × 2 + 50 × 2) ÷ 5 = 42. ReduceFloors:
// (255 × 2 + 254 × 2) ÷ 4 = 254.5 becomes 254. The case names become part of the test names, so
// they must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, LineTest,
    ::testing::Values(
        LineCase{"EnlargeRising", EnlargeLine, {0, 255}, 5, {0, 63, 127, 191, 255}},
        LineCase{"EnlargeFalling", EnlargeLine, {255, 0}, 5, {255, 191, 127, 63, 0}},
        // Each weighted term truncates on its own and loses up to 1.
        LineCase{"EnlargeWhite", EnlargeLine, {255, 255}, 5, {255, 254, 254, 254, 255}},
        LineCase{"EnlargeTrace", EnlargeLine, {10, 20}, 5, {10, 12, 15, 17, 20}},
        // 1.0 − 0.8 is just below 0.2 in double precision: 200 × it gives 39.
        LineCase{
            "EnlargeWeightBelowFifth", EnlargeLine, {100, 200}, 6, {100, 119, 140, 160, 180, 200}},
        LineCase{"EnlargeThreeSamples", EnlargeLine, {0, 90, 200}, 4, {0, 60, 126, 200}},
        LineCase{"EnlargeToOneWritesNothing", EnlargeLine, {0, 255}, 1, {}},
        LineCase{"EnlargeToZeroWritesNothing", EnlargeLine, {0, 255}, 0, {}},
        LineCase{"ReduceToTwo", ReduceLine, {10, 20, 30, 40, 50}, 2, {18, 42}},
        LineCase{"ReduceToThree", ReduceLine, {10, 20, 30, 40, 50}, 3, {14, 30, 46}},
        LineCase{"ReducePeak", ReduceLine, {0, 255, 0}, 2, {85, 85}},
        LineCase{"ReduceFloors", ReduceLine, {255, 254, 0, 1}, 2, {254, 0}},
        LineCase{"ReduceToOneIsTruncatedMean", ReduceLine, {1, 2, 3, 7}, 1, {3}},
        LineCase{"ReduceEqualCopies", ReduceLine, {5, 6, 7}, 3, {5, 6, 7}},
        LineCase{"ReduceToZeroWritesNothing", ReduceLine, {5, 6, 7}, 0, {}},
        LineCase{"ReduceEmptyWritesNothing", ReduceLine, {}, 0, {}}),
    [](const ::testing::TestParamInfo<LineCase>& info) { return std::string(info.param.name); });

TEST(LineChannels, NeverMix) {
  // Each channel carries its own line from the table and must come out as if
  // it were alone.
  const LineRun enlarged = RunLine(EnlargeLine, {{0, 10, 255}, {255, 20, 0}}, 5, 3, 5);
  // The three channels are the EnlargeRising, EnlargeTrace and EnlargeFalling lines of the table.
  EXPECT_EQ(enlarged.output,
            (std::vector<Sample>{
                {0, 10, 255}, {63, 12, 191}, {127, 15, 127}, {191, 17, 63}, {255, 20, 0}}));
  const LineRun reduced = RunLine(
      ReduceLine, {{10, 77, 50}, {20, 77, 40}, {30, 77, 30}, {40, 77, 20}, {50, 77, 10}}, 2, 3, 2);
  // The constant channel must stay exactly 77, since a mean of equal samples leaves nothing to
  // truncate; any share of a neighbouring channel would move it.
  EXPECT_EQ(reduced.output, (std::vector<Sample>{{18, 77, 42}, {42, 77, 18}}));
  EXPECT_TRUE(enlarged.onlySamplesWritten) << enlarged.destinationBytes;
  EXPECT_TRUE(reduced.onlySamplesWritten) << reduced.destinationBytes;
}

// A small deterministic byte sequence, varied enough to expose a wrong weight.
std::vector<int> Bytes(size_t count, uint32_t seed) {
  std::vector<int> values;
  for (size_t i = 0; i < count; ++i) {
    // Unsigned arithmetic wraps at 2^32 by definition, so the sequence is the same on every
    // platform.
    seed = seed * 1103515245u + 12345u;
    // Takes bits 16 to 23, because the low bits of such a generator repeat quickly; the lowest one
    // merely alternates.
    values.push_back(static_cast<int>((seed >> 16) & 0xFF));
  }
  return values;
}

TEST(EnlargeLineSweep, EndsMatchAndEachOutputIsTheFloorOrOneLess) {
  for (int32_t M = 2; M <= 9; ++M) {
    for (int32_t N = M + 1; N <= 4 * M + 5; ++N) {
      // N is at most 41 here, so 100 × M + N gives each pair of lengths its own seed.
      const std::vector<int> source = Bytes(M, static_cast<uint32_t>(100 * M + N));
      const LineRun run = RunLine(EnlargeLine, Grey(source), N, 3, N);
      ASSERT_EQ(run.output.size(), static_cast<size_t>(N));
      // Reading channel 0 is enough in the sweeps; LineTest and LineChannels compare all three.
      EXPECT_EQ(run.output.front()[0], source.front()) << M << " to " << N;
      EXPECT_EQ(run.output.back()[0], source.back()) << M << " to " << N;
      const int64_t D = N - 1;
      const int64_t S = M - 1;
      for (int64_t j = 0; j < N; ++j) {
        // Exact interpolation at position j × S ÷ D, times D.
        const int64_t k = j * S / D;
        const int64_t rest = j * S % D;
        // At the last output k is M − 1 and k + 1 would lie past the end of `source`. The
        // remainder is 0 there, so no neighbour is read; whenever it is above 0, k + 1 is a valid
        // index.
        const int64_t next = rest == 0 ? 0 : source[k + 1];
        // Stays in integers, so no rounding enters the reference. Samples 10 and 20 stretched to
        // 5, output 1: D = 4, k = 0, rest = 1, giving (10 × 3 + 20 × 1) ÷ 4 = 12.
        const int64_t floorValue = (source[k] * (D - rest) + next * rest) / D;
        const int got = run.output[j][0];
        EXPECT_TRUE(got == floorValue || got == floorValue - 1)
            << M << " to " << N << ", output " << j << ": " << got << ", exact floor "
            << floorValue;
      }
    }
  }
}

TEST(ReduceLineSweep, EachOutputIsTheFlooredMeanOfItsUnits) {
  // Source sample i covers units [i × N, (i + 1) × N), output o covers
  // [o × M, (o + 1) × M); summing unit by unit is an independent account.
  for (int32_t M = 1; M <= 13; ++M) {
    for (int32_t N = 1; N <= M; ++N) {
      const std::vector<int> source = Bytes(M, static_cast<uint32_t>(7 * M + N));
      const LineRun run = RunLine(ReduceLine, Grey(source), N, 3, N);
      ASSERT_EQ(run.output.size(), static_cast<size_t>(N));
      for (int64_t o = 0; o < N; ++o) {
        int64_t total = 0;
        // Unit u belongs to source sample u ÷ N. For 5 samples to 2, output 0 covers units 0 to 4,
        // which are samples 0, 0, 1, 1, 2.
        for (int64_t u = o * M; u < (o + 1) * M; ++u) total += source[u / N];
        EXPECT_EQ(run.output[o][0], total / M) << M << " to " << N << ", output " << o;
      }
    }
  }
}

TEST(ReduceLineLong, AccumulatesBeyondThirtyTwoBits) {
  // 255 × 9,000,000 is more than 2^31.
  constexpr int32_t M = 9'000'000;
  // Each output covers 9,000,000 units, so a white channel sums to 2,295,000,000, above the signed
  // 32-bit limit of 2,147,483,647.
  std::vector<uint8_t> source(3 * static_cast<size_t>(M), 255);
  // Lowers the first green sum by 2 × 255, just under a mean of 255, so truncation must give 254.
  // A sum that lost precision could still round to 255.
  source[1] = 0;  // one dark green sample among many
  std::vector<uint8_t> destination(3 * 2, 0);
  ReduceLine(2, M, source.data(), destination.data(), 3);
  EXPECT_EQ(destination, (std::vector<uint8_t>{255, 254, 255, 255, 255, 255}));
}

// The resizer's tests work on a store of their own.
class ResizeTest : public ::testing::Test {
 protected:
  // Starts from a known status, so that a later check shows what Resize itself recorded.
  void SetUp() override { errors.report.SetStatus(RunStatus::kOk); }

  // An earlier result, so that the test can see what Resize leaves of it.
  void GiveOldResult() { store.ResultImage = GreyPicture({{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}}); }

  // GoogleTest builds a new fixture for each test, so no picture, position or message carries over
  // from one to the next.
  ImageStore store;
  RecordingProgress progress;
  RecordingSink errors;
};

// `positions` is the complete list of expected progress calls, source rows first and then result
// columns.
struct PictureCase {
  const char* name;
  Rows source;
  int32_t newWidth, newHeight;
  Rows expected;
  std::vector<int> positions;
};

void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

// Takes WithParamInterface instead of TestWithParam, because ResizeTest already derives from
// ::testing::Test and a second copy of that base would be ambiguous.
class ResizePictureTest : public ResizeTest, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(ResizePictureTest, GivesTheTabledPictureAndProgress) {
  const PictureCase& c = GetParam();
  store.SourceImage = GreyPicture(c.source);
  GiveOldResult();
  ASSERT_TRUE(Resize(store, c.newWidth, c.newHeight, false, &progress, errors.report));
  EXPECT_TRUE(SamePixels(store.ResultImage, GreyPicture(c.expected)));
  EXPECT_TRUE(SamePixels(store.SourceImage, GreyPicture(c.source)));
  EXPECT_EQ(progress.positions, c.positions);
  EXPECT_EQ(progress.waitCursors, 1);
  EXPECT_EQ(errors.report.status(), RunStatus::kOk);
  EXPECT_TRUE(errors.texts.empty());
}

// In Enlarge the row pass gives 0, 50, 100 and 200, 125, 50; the middle result row then holds 50 ÷
// 2 + 62 (62.5 truncated) = 87 in its centre. Its T is 3 + 2 = 5, hence steps of 20. In Reduce T
// is 2 + 4 = 6, and ⌊100 × i ÷ 6⌋ gives 0, 16, 33, 50, 66, 83.
INSTANTIATE_TEST_SUITE_P(
    Table, ResizePictureTest,
    ::testing::Values(
        PictureCase{"Enlarge",
                    {{0, 100}, {200, 50}},
                    3,
                    3,
                    {{0, 50, 100}, {100, 87, 75}, {200, 125, 50}},
                    {0, 20, 40, 60, 80}},
        PictureCase{"Reduce",
                    {{10, 20, 30, 40}, {50, 60, 70, 80}, {90, 100, 110, 120}, {130, 140, 150, 160}},
                    2,
                    2,
                    {{35, 55}, {115, 135}},
                    {0, 16, 33, 50, 66, 83}},
        PictureCase{"NarrowerAndTaller",
                    {{0, 40, 80, 120}, {200, 160, 120, 80}},
                    2,
                    3,
                    {{20, 100}, {100, 100}, {180, 100}},
                    {0, 25, 50, 75}},
        PictureCase{
            "EqualSizeCopies", {{7, 9}, {11, 13}}, 2, 2, {{7, 9}, {11, 13}}, {0, 25, 50, 75}}),
    [](const ::testing::TestParamInfo<PictureCase>& info) { return std::string(info.param.name); });

// A colour picture resizes as its three channels would one by one: the
// passes address every channel of every pixel in rows and in columns.
TEST_F(ResizeTest, ColourPictureResizesChannelByChannel) {
  const int32_t srcW = 5;
  // Indexed by channel, row and column; the loops below interleave them into rows of 15 bytes.
  const std::array<Rows, 3> channels = {
      Rows{{0, 50, 100, 150, 200}, {255, 0, 255, 0, 255}, {1, 2, 3, 4, 5}},
      Rows{{9, 8, 7, 6, 5}, {40, 80, 120, 160, 200}, {250, 200, 150, 100, 50}},
      Rows{{33, 33, 33, 33, 33}, {0, 255, 255, 0, 0}, {17, 34, 51, 68, 85}}};
  Rows bytes(3);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < srcW; ++x) {
      for (int c = 0; c < 3; ++c) bytes[y].push_back(channels[c][y][x]);
    }
  }
  // From 5 × 3 these sizes cover narrower and taller, wider and shorter, and unchanged.
  for (const auto& [newWidth, newHeight] : {std::pair{3, 7}, std::pair{8, 2}, std::pair{5, 3}}) {
    SCOPED_TRACE(std::to_string(newWidth) + " x " + std::to_string(newHeight));
    // Set again for each size, because the single-channel runs below replace the source.
    store.SourceImage = PictureFromBytes(srcW, bytes);
    ASSERT_TRUE(Resize(store, newWidth, newHeight, false, nullptr, errors.report));
    // Moved out before the single-channel runs, which write their results to the same store.
    const RasterImage colour = std::move(store.ResultImage);
    Rows expected(newHeight);
    std::array<RasterImage, 3> greyResults;
    for (int c = 0; c < 3; ++c) {
      store.SourceImage = GreyPicture(channels[c]);
      ASSERT_TRUE(Resize(store, newWidth, newHeight, false, nullptr, errors.report));
      greyResults[c] = std::move(store.ResultImage);
    }
    for (int y = 0; y < newHeight; ++y) {
      for (int x = 0; x < newWidth; ++x) {
        for (int c = 0; c < 3; ++c) expected[y].push_back(greyResults[c].Row(y)[3 * x]);
      }
    }
    EXPECT_TRUE(SamePixels(colour, PictureFromBytes(newWidth, expected)));
  }
}

TEST_F(ResizeTest, ProgressOfFourRowsToWidthSix) {
  struct Case {
    bool applyFilter;
    std::vector<int> positions;
  };
  // T is 6 + 4 = 10, or 20 with the filter, so positions advance by 10 or by 5. The new height of
  // 3 plays no part in it.
  for (const Case& c : {Case{false, {0, 10, 20, 30, 40, 50, 60, 70, 80, 90}},
                        Case{true, {0, 5, 10, 15, 20, 25, 30, 35, 40, 45}}}) {
    SCOPED_TRACE(c.applyFilter ? "with the filter" : "without the filter");
    store.SourceImage = GreyPicture({{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}});
    // A recorder per case, so that the second list does not begin with the first case's positions.
    RecordingProgress sink;
    ASSERT_TRUE(Resize(store, 6, 3, c.applyFilter, &sink, errors.report));
    EXPECT_EQ(sink.positions, c.positions);
  }
}

TEST_F(ResizeTest, ZeroSizesSucceedWithoutPixelBytes) {
  struct Case {
    int32_t newWidth, newHeight;
    std::vector<int> positions;
  };
  // Source 3 × 2. A width of 0 still reports one position per source row.
  for (const Case& c :
       {Case{0, 5, {0, 50}}, Case{4, 0, {0, 16, 33, 50, 66, 83}}, Case{0, 0, {0, 50}}}) {
    SCOPED_TRACE(std::to_string(c.newWidth) + " x " + std::to_string(c.newHeight));
    store.SourceImage = GreyPicture({{1, 2, 3}, {4, 5, 6}});
    RecordingProgress sink;
    ASSERT_TRUE(Resize(store, c.newWidth, c.newHeight, false, &sink, errors.report));
    EXPECT_EQ(store.ResultImage.width, c.newWidth);
    EXPECT_EQ(store.ResultImage.height, c.newHeight);
    // An empty picture still owns a buffer; that is what separates this success from a failure,
    // where HasPixels is false.
    EXPECT_TRUE(store.ResultImage.HasPixels());
    EXPECT_EQ(store.ResultImage.ByteCount(), 0);
    EXPECT_EQ(sink.positions, c.positions);
  }
  EXPECT_EQ(errors.report.status(), RunStatus::kOk);
}

// `widthAfter` and `heightAfter` tell how far Resize got: 5 × 2 is the old result untouched, while
// a new width beside the old height 2 means that the row pass was done.
struct FailureCase {
  const char* name;
  int32_t newWidth, newHeight;
  int64_t allocationLimit;  // -1: the system's own
  RunStatus status;
  const char* message;
  int32_t widthAfter, heightAfter;
  std::vector<int> positions;
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ResizeFailureTest : public ResizeTest, public ::testing::WithParamInterface<FailureCase> {};

// With a limit of 40 the 48-byte intermediate picture is refused; with 100 it fits and the
// 384-byte result is refused.
TEST_P(ResizeFailureTest, LeavesTheStatedState) {
  const FailureCase& c = GetParam();
  store.SourceImage = GreyPicture({{10, 20}, {30, 40}});
  GiveOldResult();  // 5 × 2
  // Comes after the two pictures, so that their buffers are made before the limit is set.
  AllocationLimit limit(c.allocationLimit);
  EXPECT_FALSE(Resize(store, c.newWidth, c.newHeight, false, &progress, errors.report));
  EXPECT_EQ(errors.report.status(), c.status);
  EXPECT_EQ(errors.texts, std::vector<std::string>{c.message});
  EXPECT_FALSE(store.ResultImage.HasPixels());
  EXPECT_EQ(store.ResultImage.width, c.widthAfter);
  EXPECT_EQ(store.ResultImage.height, c.heightAfter);
  // When the result buffer fails, only the two source rows have been reported: 0 and 10 for T = 8
  // + 2, or 0 and 20 for T = 3 + 2.
  EXPECT_EQ(progress.positions, c.positions);
  // The wait cursor is set before the first allocation, so it is counted even when no position
  // follows.
  EXPECT_EQ(progress.waitCursors, 1);
  EXPECT_TRUE(SamePixels(store.SourceImage, GreyPicture({{10, 20}, {30, 40}})));
}

// Source 2 × 2. To 8 × 16 the intermediate picture takes 2 × 24 = 48 bytes
// and the result 16 × 24 = 384; T = 10.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResizeFailureTest,
    ::testing::Values(
        FailureCase{"IntermediateNotAllocated",
                    8,
                    16,
                    40,
                    RunStatus::kResizeTmpBuf,
                    msg::kResizeTmpBuf,
                    5,
                    2,
                    {}},
        FailureCase{
            "NegativeWidth", -1, 16, -1, RunStatus::kResizeTmpBuf, msg::kResizeTmpBuf, 5, 2, {}},
        FailureCase{"ResultNotAllocated",
                    8,
                    16,
                    100,
                    RunStatus::kResizeResult,
                    msg::kResizeImageO,
                    8,
                    2,
                    {0, 10}},
        FailureCase{"NegativeHeight",
                    3,
                    -1,
                    -1,
                    RunStatus::kResizeResult,
                    msg::kResizeImageO,
                    3,
                    2,
                    {0, 20}},
        // Far beyond any machine, but refused before a byte is touched.
        FailureCase{"HugeWidth",
                    2147483647,
                    16,
                    int64_t{1} << 20,
                    RunStatus::kResizeTmpBuf,
                    msg::kResizeTmpBuf,
                    5,
                    2,
                    {}}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// The BMP writer stores the padding as it stands, so stray memory there would
// end up in the file. A freed block of the result's size, full of 0xEE, is
// what the allocator most likely hands back (a sanitizer build fills every
// new block anyway).
TEST_F(ResizeTest, ResultPaddingIsZero) {
  store.SourceImage = GreyPicture({{0, 100, 200}, {50, 150, 250}});
  const int32_t newWidth = 5;  // 15 pixel bytes in a 16-byte row
  const int32_t newHeight = 3;
  {
    // The inner block frees this buffer before Resize runs; held any longer, its memory could not
    // be handed out again.
    std::unique_ptr<uint8_t[]> stale(new uint8_t[Stride(newWidth) * newHeight]);
    std::memset(stale.get(), 0xEE, static_cast<size_t>(Stride(newWidth) * newHeight));
  }
  ASSERT_TRUE(Resize(store, newWidth, newHeight, false, nullptr, errors.report));
  // Pixels fill bytes 0 to 14 of each row, so byte 15 is the only padding.
  for (int y = 0; y < newHeight; ++y) EXPECT_EQ(store.ResultImage.Row(y)[15], 0) << "row " << y;
}

TEST_F(ResizeTest, WorksWithoutAProgressSink) {
  store.SourceImage = GreyPicture({{0, 100}, {200, 50}});
  // The filter flag only scales the progress positions, so the picture equals that of the Enlarge
  // case.
  ASSERT_TRUE(Resize(store, 3, 3, true, nullptr, errors.report));
  EXPECT_TRUE(
      SamePixels(store.ResultImage, GreyPicture({{0, 50, 100}, {100, 87, 75}, {200, 125, 50}})));
}

}  // namespace
}  // namespace skalivo
