#include "processing/alpha.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "image/allocation.h"
#include "image/formats/bmp_format.h"
#include "image/formats/png_format.h"
#include "image/report.h"
#include "image/run_status.h"
#include "image/thread_pool.h"
#include "processing/filter.h"
#include "processing/line_tables.h"
#include "processing/pass_kernels.h"
#include "processing/reference_processing.h"
#include "processing/resampler.h"

namespace skalivo {
namespace {

// A picture of random colour and opacity; every fourth pixel is fully
// transparent and every fifth opaque, so both ends of the formulas are met.
RasterImage RandomPicture(int32_t width, int32_t height, uint32_t seed) {
  std::mt19937 random(seed);
  RasterImage image;
  image.width = width;
  image.height = height;
  image.pixels = AllocateBuffer(image.ByteCount());
  image.AllocateAlpha();
  for (int64_t y = 0; y < height; ++y) {
    for (int64_t x = 0; x < width; ++x) {
      for (int k = 0; k < 3; ++k) image.Row(y)[3 * x + k] = static_cast<uint8_t>(random());
      const int64_t i = y * width + x;
      image.AlphaRow(y)[x] = i % 4 == 0 ? 0 : (i % 5 == 0 ? 255 : static_cast<uint8_t>(random()));
    }
  }
  return image;
}

// The rule written out plainly: premultiply, resample colour and opacity with
// the reference resampler, divide back.
RasterImage PlainAlphaResize(const RasterImage& source, int32_t w, int32_t h) {
  Report report;
  ImageStore colour;
  ImageStore opacity;
  for (ImageStore* s : {&colour, &opacity}) {
    s->SourceImage.width = source.width;
    s->SourceImage.height = source.height;
    s->SourceImage.pixels = AllocateBuffer(source.ByteCount());
  }
  for (int64_t y = 0; y < source.height; ++y) {
    for (int64_t x = 0; x < source.width; ++x) {
      const uint32_t a = source.AlphaRow(y)[x];
      for (int k = 0; k < 3; ++k) {
        colour.SourceImage.Row(y)[3 * x + k] =
            static_cast<uint8_t>((source.Row(y)[3 * x + k] * a + 127) / 255);
        opacity.SourceImage.Row(y)[3 * x + k] = static_cast<uint8_t>(a);
      }
    }
  }
  EXPECT_TRUE(ReferenceResize(colour, w, h, false, nullptr, report));
  EXPECT_TRUE(ReferenceResize(opacity, w, h, false, nullptr, report));
  RasterImage result = std::move(colour.ResultImage);
  result.AllocateAlpha();
  for (int64_t y = 0; y < h; ++y) {
    for (int64_t x = 0; x < w; ++x) {
      const uint32_t a = opacity.ResultImage.Row(y)[3 * x];
      result.AlphaRow(y)[x] = static_cast<uint8_t>(a);
      for (int k = 0; k < 3; ++k) {
        uint8_t& c = result.Row(y)[3 * x + k];
        const uint32_t full = a == 0 ? 0 : (c * 255u + a / 2) / a;
        c = static_cast<uint8_t>(full > 255 ? 255 : full);
      }
    }
  }
  return result;
}

::testing::AssertionResult SamePicture(const RasterImage& actual, const RasterImage& expected) {
  if (actual.width != expected.width || actual.height != expected.height) {
    return ::testing::AssertionFailure() << "size " << actual.width << "x" << actual.height;
  }
  if (actual.HasAlpha() != expected.HasAlpha()) {
    return ::testing::AssertionFailure() << "alpha plane present: " << actual.HasAlpha();
  }
  for (int64_t y = 0; y < actual.height; ++y) {
    for (int64_t x = 0; x < actual.width; ++x) {
      for (int k = 0; k < 3; ++k) {
        if (actual.Row(y)[3 * x + k] != expected.Row(y)[3 * x + k]) {
          return ::testing::AssertionFailure() << "colour differs at " << x << "," << y;
        }
      }
      if (actual.HasAlpha() && actual.AlphaRow(y)[x] != expected.AlphaRow(y)[x]) {
        return ::testing::AssertionFailure() << "alpha differs at " << x << "," << y;
      }
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(AlphaResize, EqualsThePlainRuleForEveryDirection) {
  Report report;
  struct Case {
    int32_t w, h;
  };
  // Smaller, larger, equal and mixed in each direction, from 11 × 7.
  const Case cases[] = {{5, 3}, {23, 15}, {11, 7}, {4, 19}, {30, 2}, {2, 2}};
  ImageStore store;
  store.SourceImage = RandomPicture(11, 7, 14);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
    ASSERT_TRUE(Resize(store, c.w, c.h, false, nullptr, report));
    EXPECT_TRUE(SamePicture(store.ResultImage, PlainAlphaResize(store.SourceImage, c.w, c.h)));
  }
}

TEST(AlphaResize, BandsThreadsAndVectorLoopsGiveThePlainRule) {
  Report report;
  // 203 rows: bands of whole triplets and strips, and a last band whose
  // triplet rows run past the picture. Wide enough for the vector loops.
  struct Case {
    int32_t w, h;
  };
  const Case cases[] = {{97, 61}, {640, 450}, {301, 203}, {1000, 40}, {50, 700}};
  ImageStore store;
  store.SourceImage = RandomPicture(301, 203, 21);
  for (const int threads : {1, 4}) {
    const int before = SetThreadCount(threads);
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << threads << " threads, " << c.w << "x" << c.h);
      ASSERT_TRUE(Resize(store, c.w, c.h, false, nullptr, report));
      EXPECT_TRUE(SamePicture(store.ResultImage, PlainAlphaResize(store.SourceImage, c.w, c.h)));
    }
    SetThreadCount(before);
  }
}

TEST(AlphaResize, FourPixelsIntoOneByHand) {
  Report report;
  // (colour, opacity): (200, 255), (0, 0) / (100, 128), (50, 64). Premultiplied
  // 200, 0 / 50, 13; the rows average to 100 and 31 with opacity 127 and 96,
  // the column to 65 with opacity 111; (65 × 255 + 55) ÷ 111 = 149.
  ImageStore store;
  RasterImage& s = store.SourceImage;
  s.width = 2;
  s.height = 2;
  s.pixels = AllocateBuffer(s.ByteCount());
  s.AllocateAlpha();
  const uint8_t colour[4] = {200, 0, 100, 50};
  const uint8_t opacity[4] = {255, 0, 128, 64};
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 3; ++k) s.Row(i / 2)[3 * (i % 2) + k] = colour[i];
    s.AlphaRow(i / 2)[i % 2] = opacity[i];
  }
  ASSERT_TRUE(Resize(store, 1, 1, false, nullptr, report));
  ASSERT_TRUE(store.ResultImage.HasAlpha());
  EXPECT_EQ(store.ResultImage.alpha[0], 111);
  EXPECT_EQ(store.ResultImage.Row(0)[0], 149);
  EXPECT_EQ(store.ResultImage.Row(0)[2], 149);
  // Laid over white: (149 × 111 + 255 × 144 + 127) ÷ 255 = 209.
  CompositeOverWhite(store.ResultImage);
  EXPECT_FALSE(store.ResultImage.HasAlpha());
  EXPECT_EQ(store.ResultImage.Row(0)[1], 209);
}

TEST(AlphaResize, AnOpaquePictureTakesThePlainPath) {
  Report report;
  ImageStore plain;
  ImageStore viaAlpha;
  for (ImageStore* s : {&plain, &viaAlpha}) {
    s->SourceImage = RandomPicture(9, 6, 3);
    s->SourceImage.alpha.reset();
  }
  // A result left over from a picture with alpha must not survive.
  viaAlpha.ResultImage = RandomPicture(2, 2, 1);
  ASSERT_TRUE(Resize(plain, 20, 4, true, nullptr, report));
  ASSERT_TRUE(Resize(viaAlpha, 20, 4, true, nullptr, report));
  EXPECT_TRUE(SamePicture(viaAlpha.ResultImage, plain.ResultImage));
}

TEST(AlphaResize, TheFilterLeavesOpacityAlone) {
  Report report;
  ImageStore store;
  store.SourceImage = RandomPicture(8, 8, 5);
  ASSERT_TRUE(Resize(store, 12, 10, true, nullptr, report));
  const std::vector<uint8_t> before(store.ResultImage.alpha.get(),
                                    store.ResultImage.alpha.get() + 120);
  FilterKernel kernel;
  ASSERT_TRUE(ApplyFilter(store, kernel, nullptr, report));
  EXPECT_EQ(
      std::vector<uint8_t>(store.ResultImage.alpha.get(), store.ResultImage.alpha.get() + 120),
      before);
}

TEST(AlphaResize, BuffersThatCannotBeHadFailLikeResize) {
  Report report;
  ImageStore store;
  store.SourceImage = RandomPicture(40, 40, 9);
  SetAllocationLimitForTesting(1000);  // not even the bands' rows
  EXPECT_FALSE(Resize(store, 10, 10, false, nullptr, report));
  SetAllocationLimitForTesting(-1);
  EXPECT_EQ(report.status(), RunStatus::kResizeTmpBuf);
  EXPECT_FALSE(store.ResultImage.HasPixels());
  EXPECT_FALSE(store.ResultImage.HasAlpha());
}

TEST(AlphaKernels, EveryPairOfColourAndOpacityGivesTheFormulas) {
  // One row per opacity a, its 256 + 5 pixels' colours running through every
  // byte (the last 5 past the vector loops' blocks of 16), through the
  // kernels in use and the plain ones.
  constexpr int64_t kWidth = 261;
  std::vector<uint8_t> colour(3 * kWidth);
  for (int64_t i = 0; i < 3 * kWidth; ++i) colour[i] = static_cast<uint8_t>(i / 3 + 85 * (i % 3));
  for (const PassKernels* kernels : {&Kernels(), &PlainKernels()}) {
    for (uint32_t a = 0; a < 256; ++a) {
      SCOPED_TRACE(::testing::Message()
                   << (kernels == &PlainKernels() ? "plain" : "in use") << ", opacity " << a);
      const std::vector<uint8_t> alpha(kWidth, static_cast<uint8_t>(a));
      std::vector<uint8_t> out(3 * kWidth);
      kernels->premultiplyRow(colour.data(), alpha.data(), kWidth, out.data());
      std::vector<uint8_t> back = colour;
      kernels->unpremultiplyRow(back.data(), alpha.data(), kWidth);
      for (int64_t i = 0; i < 3 * kWidth; ++i) {
        ASSERT_EQ(out[i], (colour[i] * a + 127) / 255) << i;
        const uint32_t full = a == 0 ? 0 : (colour[i] * 255 + a / 2) / a;
        ASSERT_EQ(back[i], full > 255 ? 255 : full) << i;
      }
    }
  }
}

TEST(AlphaKernels, RowsOfEveryLengthGiveWhatThePlainLoopsGive) {
  // Lengths that end in each of the vector loops' blocks (32 and 16 pixels)
  // and in the plain tail, with random colour and opacity, both ends of the
  // opacity among them.
  std::mt19937 random(5);
  for (const int64_t width : {1, 15, 16, 31, 32, 47, 48, 53, 80, 261}) {
    std::vector<uint8_t> colour(3 * width);
    std::vector<uint8_t> alpha(width);
    for (uint8_t& c : colour) c = static_cast<uint8_t>(random());
    for (int64_t x = 0; x < width; ++x) {
      alpha[x] = x % 7 == 0 ? 0 : (x % 11 == 0 ? 255 : static_cast<uint8_t>(random()));
    }
    std::vector<uint8_t> premultiplied[2];
    std::vector<uint8_t> back[2];
    int i = 0;
    for (const PassKernels* kernels : {&Kernels(), &PlainKernels()}) {
      premultiplied[i].assign(3 * width + 1, 0xEE);  // one more byte: none written past
      kernels->premultiplyRow(colour.data(), alpha.data(), width, premultiplied[i].data());
      back[i] = colour;
      back[i].push_back(0xEE);
      kernels->unpremultiplyRow(back[i].data(), alpha.data(), width);
      ++i;
    }
    EXPECT_EQ(premultiplied[0], premultiplied[1]) << width;
    EXPECT_EQ(back[0], back[1]) << width;
    EXPECT_EQ(premultiplied[0].back(), 0xEE) << width;
    EXPECT_EQ(back[0].back(), 0xEE) << width;
  }
}

TEST(AlphaKernels, ReducingPremultipliesAsItReadsTheRows) {
  // Two strips of sixteen rows and five more; widths whose last pixels end
  // a vector chunk at each byte of a pixel, and one whose runs are too long
  // for the strip loop. The buffers end where the pictures do, so a read
  // past them is a sanitizer's report.
  struct Case {
    int32_t oldWidth, newWidth;
  };
  const Case cases[] = {{5, 2}, {6, 5}, {7, 3}, {8, 8}, {21, 4}, {301, 97}, {1100, 1}};
  constexpr int64_t kRows = 37;
  std::mt19937 random(8);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.oldWidth << " to " << c.newWidth);
    ReduceTable table;
    ASSERT_TRUE(BuildReduceTable(c.newWidth, c.oldWidth, table));
    const ReduceView view = ViewOf(table);
    const int64_t stride = Stride(c.oldWidth);
    const int64_t newStride = Stride(c.newWidth);
    std::vector<uint8_t> colour(static_cast<size_t>(stride * kRows));
    std::vector<uint8_t> alpha(static_cast<size_t>(c.oldWidth * kRows));
    for (uint8_t& b : colour) b = static_cast<uint8_t>(random());
    for (size_t i = 0; i < alpha.size(); ++i) {
      alpha[i] = i % 4 == 0 ? 0 : (i % 5 == 0 ? 255 : static_cast<uint8_t>(random()));
    }
    // The definition: each row premultiplied, then the plain row loop.
    std::vector<uint8_t> premultiplied(colour.size());
    std::vector<uint8_t> expected(static_cast<size_t>(newStride * kRows), 0xEE);
    for (int64_t y = 0; y < kRows; ++y) {
      PlainKernels().premultiplyRow(colour.data() + y * stride, alpha.data() + y * c.oldWidth,
                                    c.oldWidth, premultiplied.data() + y * stride);
    }
    PlainKernels().reduceRows(view, premultiplied.data(), stride, expected.data(), newStride, 0,
                              kRows);
    for (const PassKernels* kernels : {&Kernels(), &PlainKernels()}) {
      std::vector<uint8_t> scratch(static_cast<size_t>(3 * c.oldWidth));
      std::vector<uint8_t> actual(expected.size(), 0xEE);  // padding left as it was
      kernels->reducePremultipliedRows(view, colour.data(), stride, alpha.data(), c.oldWidth,
                                       scratch.data(), actual.data(), newStride, 0, kRows);
      EXPECT_EQ(actual, expected);
    }
  }
}

TEST(AlphaKernels, ReducingColourAndOpacityInOneWalkGivesThePlainLoops) {
  // Strips of sixteen rows and five more; the left half white and opaque,
  // the next quarter transparent (whole blocks of pixels the strip loop may
  // skip), the opacity mixed on the right. Widths that end a vector chunk at
  // each byte of a pixel, runs of white whose sums pass 16 bits (600 to 2)
  // and runs too long for the strip loop (1100 to 1). The buffers end where
  // the pictures do, so a read past them is a sanitizer's report.
  struct Case {
    int32_t oldWidth, newWidth;
  };
  const Case cases[] = {{5, 2},    {7, 3},   {8, 8},    {21, 4},
                        {301, 97}, {600, 2}, {1100, 1}, {4000, 1024}};
  constexpr int64_t kRows = 37;
  std::mt19937 random(9);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.oldWidth << " to " << c.newWidth);
    ReduceTable table;
    ASSERT_TRUE(BuildReduceTable(c.newWidth, c.oldWidth, table));
    const ReduceView view = ViewOf(table);
    const int64_t stride = Stride(c.oldWidth);
    const int64_t newStride = Stride(c.newWidth);
    std::vector<uint8_t> colour(static_cast<size_t>(stride * kRows));
    std::vector<uint8_t> alpha(static_cast<size_t>(c.oldWidth * kRows));
    for (int64_t y = 0; y < kRows; ++y) {
      for (int64_t x = 0; x < c.oldWidth; ++x) {
        const int64_t quarter = 4 * x / c.oldWidth;
        const uint8_t mixed = x % 4 == 0 ? 0 : (x % 5 == 0 ? 255 : static_cast<uint8_t>(random()));
        alpha[y * c.oldWidth + x] = quarter < 2 ? 255 : (quarter == 2 ? 0 : mixed);
        for (int64_t k = 0; k < 3; ++k) {
          colour[y * stride + 3 * x + k] = quarter < 2 ? 255 : static_cast<uint8_t>(random());
        }
      }
    }
    std::vector<uint8_t> expected(static_cast<size_t>(newStride * kRows), 0xEE);
    std::vector<uint8_t> expectedAlpha(static_cast<size_t>(c.newWidth * kRows));
    std::vector<uint8_t> scratch(static_cast<size_t>(4 * c.oldWidth));
    PlainKernels().reducePremultipliedRows(view, colour.data(), stride, alpha.data(), c.oldWidth,
                                           scratch.data(), expected.data(), newStride, 0, kRows);
    PlainKernels().reducePlaneRows(view, alpha.data(), c.oldWidth, expectedAlpha.data(), c.newWidth,
                                   0, kRows);
    for (const PassKernels* kernels : {&Kernels(), &PlainKernels()}) {
      std::vector<uint8_t> actual(expected.size(), 0xEE);  // padding left as it was
      std::vector<uint8_t> actualAlpha(expectedAlpha.size());
      kernels->reducePremultipliedRowsAndPlane(view, colour.data(), stride, alpha.data(),
                                               c.oldWidth, scratch.data(), actual.data(), newStride,
                                               actualAlpha.data(), c.newWidth, 0, kRows);
      EXPECT_EQ(actual, expected);
      EXPECT_EQ(actualAlpha, expectedAlpha);
    }
  }
}

TEST(AlphaKernels, ThreeRowsInterleaveAndComeBack) {
  for (const int64_t width : {1, 15, 16, 37}) {
    std::vector<uint8_t> rows[3];
    for (int k = 0; k < 3; ++k) {
      for (int64_t x = 0; x < width; ++x) rows[k].push_back(static_cast<uint8_t>(x * 7 + k * 100));
    }
    for (const PassKernels* kernels : {&Kernels(), &PlainKernels()}) {
      std::vector<uint8_t> mixed(3 * width + 1, 0xEE);  // one more byte: none written past
      kernels->interleaveRows(rows[0].data(), rows[1].data(), rows[2].data(), width, mixed.data());
      for (int64_t i = 0; i < 3 * width; ++i) ASSERT_EQ(mixed[i], rows[i % 3][i / 3]) << width;
      EXPECT_EQ(mixed[3 * width], 0xEE);
      std::vector<uint8_t> back[3];
      for (auto& b : back) b.assign(width + 1, 0xEE);
      kernels->deinterleaveRow(mixed.data(), width, back[0].data(), back[1].data(), back[2].data());
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(std::vector<uint8_t>(back[k].begin(), back[k].end() - 1), rows[k]) << width;
        EXPECT_EQ(back[k][width], 0xEE);
      }
    }
  }
}

TEST(AlphaDivision, TheReciprocalGivesTheQuotientOfEvery16BitDividend) {
  // The vector loops' division: every dividend below 2^16 (the formula's
  // reach to 255 × 255 + 127 and beyond) by every opacity.
  EXPECT_EQ(DivisionReciprocal(0), 0);
  EXPECT_EQ(DivisionReciprocal(1), 65535);
  EXPECT_EQ(DivisionReciprocal(255), 257);
  for (uint32_t a = 1; a < 256; ++a) {
    const uint32_t m = DivisionReciprocal(a);
    uint32_t wrong = 0;
    uint32_t first = 0;
    for (uint32_t n = 0; n < 65536; ++n) {
      if (DivideByReciprocal(n, a, m) != n / a && wrong++ == 0) first = n;
    }
    ASSERT_EQ(wrong, 0u) << "opacity " << a << ", first at dividend " << first;
  }
}

// Rows of random bytes, and opacity that is random but for blocks of sixteen
// pixels wholly transparent or wholly opaque in some rows.
std::vector<uint8_t> RandomRows(int64_t rows, int64_t stride, int64_t rowBytes, bool opacity,
                                std::mt19937& random) {
  std::vector<uint8_t> bytes(static_cast<size_t>(rows * stride), 0);
  for (int64_t y = 0; y < rows; ++y) {
    for (int64_t i = 0; i < rowBytes; ++i) {
      uint8_t b = static_cast<uint8_t>(random());
      if (opacity && y % 3 == 1) b = (i / 16) % 2 == 0 ? 0 : 255;
      bytes[static_cast<size_t>(y * stride + i)] = b;
    }
  }
  return bytes;
}

TEST(AlphaKernels, EnlargingRowsWalksColourAndOpacityAsThePlainLoopsDo) {
  // Each source pixel of 1 to 21, each a different end of a vector chunk,
  // into rows several times as long; the buffers end where the rows do, so
  // a read or write past them is a sanitizer's report.
  struct Case {
    int32_t oldWidth, newWidth;
  };
  const Case cases[] = {{1, 3}, {2, 5}, {5, 9}, {6, 17}, {7, 23}, {21, 64}};
  constexpr int64_t kRows = 4;
  std::mt19937 random(12);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.oldWidth << " to " << c.newWidth);
    std::vector<EnlargeStep> steps;
    ASSERT_TRUE(BuildEnlargeSteps(c.newWidth, c.oldWidth, steps));
    const EnlargeView view = ViewOf(steps, c.oldWidth);
    const int64_t stride = Stride(c.oldWidth);
    const int64_t newStride = Stride(c.newWidth);
    const std::vector<uint8_t> colour = RandomRows(kRows, stride, 3 * c.oldWidth, false, random);
    const std::vector<uint8_t> alpha = RandomRows(kRows, c.oldWidth, c.oldWidth, true, random);
    // The definition: each row premultiplied and enlarged, and the opacity
    // by the line rule.
    std::vector<uint8_t> premultiplied(colour.size());
    std::vector<uint8_t> expected(static_cast<size_t>(newStride * kRows), 0xEE);
    std::vector<uint8_t> expectedAlpha(static_cast<size_t>(c.newWidth * kRows));
    for (int64_t y = 0; y < kRows; ++y) {
      PlainKernels().premultiplyRow(colour.data() + y * stride, alpha.data() + y * c.oldWidth,
                                    c.oldWidth, premultiplied.data() + y * stride);
      for (int32_t j = 0; j < c.newWidth; ++j) {
        const EnlargeStep& at = steps[static_cast<size_t>(j)];
        const uint8_t* a = alpha.data() + y * c.oldWidth + at.k;
        expectedAlpha[static_cast<size_t>(y * c.newWidth + j)] =
            EnlargeByte(at, a[0], at.hasNext != 0 ? a[1] : 0);
      }
    }
    PlainKernels().enlargeRows(view, premultiplied.data(), stride, expected.data(), newStride, 0,
                               kRows);
    for (const PassKernels* kernels : {&Kernels(), &PlainKernels()}) {
      std::vector<uint8_t> scratch(static_cast<size_t>(4 * c.oldWidth));
      std::vector<uint8_t> actual(expected.size(), 0xEE);  // padding left as it was
      std::vector<uint8_t> actualAlpha(expectedAlpha.size());
      kernels->enlargePremultipliedRows(view, colour.data(), stride, alpha.data(), c.oldWidth,
                                        scratch.data(), actual.data(), newStride,
                                        actualAlpha.data(), c.newWidth, 0, kRows);
      EXPECT_EQ(actual, expected);
      EXPECT_EQ(actualAlpha, expectedAlpha);
    }
  }
}

TEST(AlphaKernels, EnlargingColumnsDividesBackAsThePlainLoopsDo) {
  // 7 rows into 23 has steps whose weights have 16-bit forms, steps whose
  // weights have none, and a last step of one term; 5 into 9 too. Widths
  // below, at and past a vector block of sixteen pixels, with and without
  // the pass's table of fixed weights.
  struct Case {
    int32_t oldHeight, newHeight;
  };
  std::mt19937 random(13);
  for (const Case c : {Case{7, 23}, Case{5, 9}}) {
    std::vector<EnlargeStep> steps;
    ASSERT_TRUE(BuildEnlargeSteps(c.newHeight, c.oldHeight, steps));
    std::vector<FixedStep> fixed(steps.size());
    EnlargeView view = ViewOf(steps, c.oldHeight);
    FixSteps(view, 0, c.newHeight, fixed.data());
    for (const int64_t width : {1, 15, 16, 17, 40, 85}) {
      SCOPED_TRACE(::testing::Message()
                   << c.oldHeight << " to " << c.newHeight << ", width " << width);
      const int64_t stride = Stride(static_cast<int32_t>(width));
      const std::vector<uint8_t> colour = RandomRows(c.oldHeight, stride, 3 * width, false, random);
      const std::vector<uint8_t> alpha = RandomRows(c.oldHeight, width, width, true, random);
      // The definition: both enlarged by the plain loop, then divided back.
      std::vector<uint8_t> expected(static_cast<size_t>(stride * c.newHeight), 0xEE);
      std::vector<uint8_t> expectedAlpha(static_cast<size_t>(width * c.newHeight));
      PlainKernels().enlargeColumns(view, colour.data(), expected.data(), stride, 3 * width, 0,
                                    c.newHeight);
      PlainKernels().enlargeColumns(view, alpha.data(), expectedAlpha.data(), width, width, 0,
                                    c.newHeight);
      for (int64_t o = 0; o < c.newHeight; ++o) {
        PlainKernels().unpremultiplyRow(expected.data() + o * stride,
                                        expectedAlpha.data() + o * width, width);
      }
      for (const FixedStep* table :
           {static_cast<const FixedStep*>(nullptr), static_cast<const FixedStep*>(fixed.data())}) {
        view.fixed = table;
        for (const PassKernels* kernels : {&Kernels(), &PlainKernels()}) {
          std::vector<uint8_t> actual(expected.size(), 0xEE);  // padding left as it was
          std::vector<uint8_t> actualAlpha(expectedAlpha.size());
          // In two bands, as the pass runs them.
          for (const auto& [o0, o1] : {std::pair<int64_t, int64_t>{0, 4}, {4, c.newHeight}}) {
            kernels->enlargeColumnsUnpremultiplied(view, colour.data(), alpha.data(), actual.data(),
                                                   actualAlpha.data(), stride, width, o0, o1);
          }
          EXPECT_EQ(actual, expected);
          EXPECT_EQ(actualAlpha, expectedAlpha);
        }
      }
      view.fixed = nullptr;
    }
  }
}

TEST(AlphaKernels, ReducingColumnsDividesBackAsThePlainLoopsDo) {
  // Runs of one row and of many, equal heights (which copy), widths below,
  // at and past a vector block of sixteen pixels; opacity rows wholly 0 or
  // 255 over blocks of sixteen bytes, and random ones.
  struct Case {
    int32_t oldHeight, newHeight;
  };
  std::mt19937 random(14);
  for (const Case c : {Case{37, 5}, Case{9, 7}, Case{6, 6}}) {
    ReduceTable table;
    ASSERT_TRUE(BuildReduceTable(c.newHeight, c.oldHeight, table));
    const ReduceView view = ViewOf(table);
    for (const int64_t width : {1, 15, 16, 17, 40, 85}) {
      SCOPED_TRACE(::testing::Message()
                   << c.oldHeight << " to " << c.newHeight << ", width " << width);
      const int64_t stride = Stride(static_cast<int32_t>(width));
      const std::vector<uint8_t> colour = RandomRows(c.oldHeight, stride, 3 * width, false, random);
      const std::vector<uint8_t> alpha = RandomRows(c.oldHeight, width, width, true, random);
      // The definition: both reduced by the plain loop, then divided back.
      std::vector<uint8_t> expected(static_cast<size_t>(stride * c.newHeight), 0xEE);
      std::vector<uint8_t> expectedAlpha(static_cast<size_t>(width * c.newHeight));
      PlainKernels().reduceColumns(view, colour.data(), expected.data(), stride, 3 * width, 0,
                                   c.newHeight);
      PlainKernels().reduceColumns(view, alpha.data(), expectedAlpha.data(), width, width, 0,
                                   c.newHeight);
      for (int64_t o = 0; o < c.newHeight; ++o) {
        PlainKernels().unpremultiplyRow(expected.data() + o * stride,
                                        expectedAlpha.data() + o * width, width);
      }
      for (const PassKernels* kernels : {&Kernels(), &PlainKernels()}) {
        std::vector<uint8_t> actual(expected.size(), 0xEE);  // padding left as it was
        std::vector<uint8_t> actualAlpha(expectedAlpha.size());
        // In two bands, as the pass runs them.
        for (const auto& [o0, o1] : {std::pair<int64_t, int64_t>{0, 2}, {2, c.newHeight}}) {
          kernels->reduceColumnsUnpremultiplied(view, colour.data(), alpha.data(), actual.data(),
                                                actualAlpha.data(), stride, width, o0, o1);
        }
        EXPECT_EQ(actual, expected);
        EXPECT_EQ(actualAlpha, expectedAlpha);
      }
    }
  }
}

TEST(OverWhite, TheFormulaAtItsEnds) {
  struct Case {
    uint8_t c, a, expected;
  };
  const Case cases[] = {{0, 0, 255},   {123, 0, 255},   {0, 255, 0},
                        {77, 255, 77}, {100, 128, 177}, {0, 1, 254}};
  for (const Case& c : cases) {
    EXPECT_EQ(OverWhite(c.c, c.a), c.expected) << int(c.c) << " " << int(c.a);
  }
}

TEST(OverCheckerboard, SquaresOfGreyShowThroughByTheOpacity) {
  RasterImage image;
  image.width = 17;  // three squares across, and padding after each row
  image.height = 9;
  image.pixels = AllocateBuffer(image.ByteCount());
  std::memset(image.pixels.get(), 100, size_t(image.ByteCount()));
  image.AllocateAlpha();
  std::memset(image.alpha.get(), 0, size_t(image.AlphaByteCount()));
  image.AlphaRow(0)[1] = 255;
  image.AlphaRow(0)[2] = 128;
  const std::unique_ptr<uint8_t[]> rows = OverCheckerboard(image);
  ASSERT_NE(rows, nullptr);
  const int64_t stride = image.stride();
  auto at = [&](int64_t x, int64_t y) { return int(rows[y * stride + 3 * x]); };
  EXPECT_EQ(at(0, 0), 255);  // transparent over the light square
  EXPECT_EQ(at(8, 0), 204);  // the next square across is dark
  EXPECT_EQ(at(0, 8), 204);  // and the next one down
  EXPECT_EQ(at(8, 8), 255);  // and diagonally light again
  EXPECT_EQ(at(16, 0), 255);
  EXPECT_EQ(at(1, 0), 100);  // opaque: its own colour
  EXPECT_EQ(at(2, 0), (100 * 128 + 255 * 127 + 127) / 255);
  EXPECT_EQ(rows[stride - 1], 0);   // padding
  EXPECT_EQ(image.Row(0)[0], 100);  // the picture itself is unchanged
}

TEST(FlattenForWriter, OnlyForAWriterWithoutAlpha) {
  ImageStore store;
  store.ResultImage = RandomPicture(3, 3, 2);
  PngFormat png(store);
  FlattenForWriter(store, png);
  EXPECT_TRUE(store.ResultImage.HasAlpha());
  BmpFormat bmp(store);
  FlattenForWriter(store, bmp);
  EXPECT_FALSE(store.ResultImage.HasAlpha());
  EXPECT_EQ(store.ResultImage.Row(0)[0], 255);  // pixel 0 is fully transparent
}

}  // namespace
}  // namespace skalivo
