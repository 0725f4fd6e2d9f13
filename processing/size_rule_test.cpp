#include "processing/size_rule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <ostream>
#include <string>

namespace skalivo {

void PrintTo(const OutputSize& size, std::ostream* os) {
  *os << size.width << " x " << size.height;
}

namespace {

struct Rule {
  const char* name;
  bool fitWidth, fitHeight, bestFit, atLeast;
};

constexpr Rule kWidth{"Width", true, false, false, false};
constexpr Rule kHeight{"Height", false, true, false, false};
constexpr Rule kBoth{"Width and Height", true, true, false, false};
constexpr Rule kBestFit{"Best Fit", false, false, true, false};
constexpr Rule kAtLeast{"AtLeast", false, false, false, true};
constexpr Rule kNoBox{"no box", false, false, false, false};

OutputSize Compute(const Rule& rule, uint32_t W, uint32_t H, int32_t srcW, int32_t srcH) {
  return ComputeOutputSize(rule.fitWidth, rule.fitHeight, rule.bestFit, rule.atLeast, W, H, srcW,
                           srcH);
}

// One source and target under each of the five choices the windows offer.
struct FiveRules {
  int32_t srcW, srcH;
  uint32_t W, H;
  OutputSize width, height, both, bestFit, atLeast;
};

class FiveRulesTest : public ::testing::TestWithParam<FiveRules> {};

TEST_P(FiveRulesTest, EachChoiceGivesItsSize) {
  const FiveRules& c = GetParam();
  EXPECT_EQ(Compute(kWidth, c.W, c.H, c.srcW, c.srcH), c.width);
  EXPECT_EQ(Compute(kHeight, c.W, c.H, c.srcW, c.srcH), c.height);
  EXPECT_EQ(Compute(kBoth, c.W, c.H, c.srcW, c.srcH), c.both);
  EXPECT_EQ(Compute(kBestFit, c.W, c.H, c.srcW, c.srcH), c.bestFit);
  EXPECT_EQ(Compute(kAtLeast, c.W, c.H, c.srcW, c.srcH), c.atLeast);
  // Best Fit and AtLeast together: AtLeast is decided last and wins.
  const Rule bestFitAndAtLeast{"Best Fit and AtLeast", false, false, true, true};
  EXPECT_EQ(Compute(bestFitAndAtLeast, c.W, c.H, c.srcW, c.srcH), c.atLeast);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FiveRulesTest,
    ::testing::Values(
        FiveRules{400, 300, 200, 200, {200, 150}, {266, 200}, {200, 200}, {200, 150}, {266, 200}},
        FiveRules{300, 400, 200, 200, {200, 266}, {150, 200}, {200, 200}, {150, 200}, {200, 266}},
        FiveRules{400, 300, 200, 150, {200, 150}, {200, 150}, {200, 150}, {200, 150}, {200, 150}},
        FiveRules{640, 480, 100, 100, {100, 75}, {133, 100}, {100, 100}, {100, 75}, {133, 100}},
        FiveRules{1000, 700, 300, 300, {300, 210}, {428, 300}, {300, 300}, {300, 210}, {428, 300}},
        FiveRules{
            1024, 768, 800, 800, {800, 600}, {1066, 800}, {800, 800}, {800, 600}, {1066, 800}},
        // 15 ÷ 11 × 11 is just below 15: both candidates are 14, so Best Fit
        // allows both fits and AtLeast neither.
        FiveRules{11, 11, 15, 15, {15, 14}, {14, 15}, {15, 15}, {15, 15}, {14, 14}},
        FiveRules{2, 2, 3, 3, {3, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3}},
        // 49 × (1 ÷ 49) is just below 1: both candidates are 0.
        FiveRules{49, 49, 1, 1, {1, 0}, {0, 1}, {1, 1}, {0, 0}, {0, 0}}));

struct SingleCase {
  const char* name;
  Rule rule;
  int32_t srcW, srcH;
  uint32_t W, H;
  OutputSize expected;
};

class SingleCaseTest : public ::testing::TestWithParam<SingleCase> {};

TEST_P(SingleCaseTest, GivesItsSize) {
  const SingleCase& c = GetParam();
  EXPECT_EQ(Compute(c.rule, c.W, c.H, c.srcW, c.srcH), c.expected) << c.rule.name;
}

constexpr uint32_t k2To31 = 0x80000000u;
constexpr int32_t kIntMax = std::numeric_limits<int32_t>::max();
constexpr int32_t kIntMin = std::numeric_limits<int32_t>::min();

INSTANTIATE_TEST_SUITE_P(
    Cases, SingleCaseTest,
    ::testing::Values(
        // 164 ÷ 640 is just below 0.25625, and 480 times it just below 123.
        SingleCase{"WidthBelowExactValue", kWidth, 640, 480, 164, 100, {164, 122}},
        SingleCase{"WidthFromSmallSource", kWidth, 22, 11, 480, 480, {480, 239}},
        SingleCase{"AtLeastWithZeroTargetWidth", kAtLeast, 100, 100, 0, 50, {50, 0}},
        SingleCase{"BestFitTallSource", kBestFit, 2, 1000, 2, 3, {0, 3}},
        SingleCase{"AtLeastTallSource", kAtLeast, 2, 1000, 2, 3, {0, 1000}},
        SingleCase{"NoBoxWide", kNoBox, 400, 300, 200, 200, {266, 150}},
        SingleCase{"NoBoxTall", kNoBox, 300, 400, 200, 200, {150, 266}},
        // A target of 2^31 or more is negative where it becomes the output.
        SingleCase{"WidthTargetAbove2To31", kWidth, 400, 300, k2To31, 200, {kIntMin, -1610612736}},
        SingleCase{"HeightTargetAllOnes", kHeight, 400, 300, 200, 0xFFFFFFFFu, {-1, -1}},
        // The Best Fit tests compare unsigned: 266 <= 2^31 lets the height
        // rule apply (a signed test would fall to the candidates).
        SingleCase{"BestFitComparesUnsigned", kBestFit, 400, 300, k2To31, 200, {266, 200}},
        // 10000 × 999999 ÷ 2 does not fit 32 bits: the width saturates and
        // stays too large to allocate rather than wrapping small.
        SingleCase{"CandidateBeyond32Bits", kHeight, 10000, 2, 200, 999999, {kIntMax, 999999}},
        SingleCase{"NoBoxCandidateBeyond32Bits", kNoBox, 10000, 2, 200, 999999, {kIntMax, 0}}),
    [](const ::testing::TestParamInfo<SingleCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace skalivo
