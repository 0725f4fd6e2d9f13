#include "image/metadata/orientation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "image/allocation.h"

namespace skalivo {
namespace {

// A pixel for (x, y): every pixel of the test picture differs from every
// other, and its bytes tell where it came from.
struct Pixel {
  uint8_t b, g, r;
  bool operator==(const Pixel&) const = default;
};
Pixel At(int x, int y) { return {static_cast<uint8_t>(x), static_cast<uint8_t>(y), 0xA5}; }

// W × H with every row padded (5 × 3 = 15 bytes in a row of 16; 3 × 3 = 9 in
// 12 once turned).
RasterImage Stored(int w, int h) {
  RasterImage image;
  image.width = w;
  image.height = h;
  image.pixels = AllocateBuffer(image.ByteCount());
  std::fill_n(image.pixels.get(), image.stride() * h, 0xEE);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const Pixel p = At(x, y);
      std::memcpy(image.Row(y) + 3 * x, &p, 3);
    }
  }
  return image;
}

Pixel Get(const RasterImage& image, int x, int y) {
  Pixel p;
  std::memcpy(&p, image.Row(y) + 3 * x, 3);
  return p;
}

// The eight forms built from three plain moves on coordinates: the stored
// pixel that upright (x, y) shows, for an upright picture of w × h.
struct Source {
  int x, y;
};
Source Mirror(Source s, int w, int) { return {w - 1 - s.x, s.y}; }
Source Flip(Source s, int, int h) { return {s.x, h - 1 - s.y}; }
Source Transpose(Source s, int, int) { return {s.y, s.x}; }

Source Defined(int orientation, int x, int y, int w, int h) {
  const Source p{x, y};
  switch (orientation) {
    case 2:
      return Mirror(p, w, h);
    case 3:
      return Flip(Mirror(p, w, h), w, h);
    case 4:
      return Flip(p, w, h);
    case 5:
      return Transpose(p, w, h);
    case 6:
      return Transpose(Mirror(p, w, h), h, w);  // a quarter turn clockwise
    case 7:
      return Transpose(Flip(Mirror(p, w, h), w, h), h, w);
    case 8:
      return Transpose(Flip(p, w, h), h, w);  // a quarter turn anticlockwise
    default:
      return p;
  }
}

TEST(OrientationTest, EachValueIsItsPermutation) {
  const int W = 5, H = 3;
  const RasterImage stored = Stored(W, H);
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    const RasterImage up = Upright(stored, orientation);
    ASSERT_TRUE(up.HasPixels());
    const bool turned = orientation >= 5;
    ASSERT_EQ(up.width, turned ? H : W);
    ASSERT_EQ(up.height, turned ? W : H);
    for (int y = 0; y < up.height; ++y) {
      for (int x = 0; x < up.width; ++x) {
        const Source s = Defined(orientation, x, y, up.width, up.height);
        EXPECT_EQ(Get(up, x, y), At(s.x, s.y)) << "at " << x << "," << y;
      }
      for (int64_t i = 3 * int64_t{up.width}; i < up.stride(); ++i) {
        EXPECT_EQ(up.Row(y)[i], 0) << "padding of row " << y;
      }
    }
  }
}

// The two quarter turns written out, so that the definitions above cannot
// both be wrong the same way. Stored:  a b c     6:  d a     8:  c f
//                                      d e f         e b         b e
//                                                    f c         a d
TEST(OrientationTest, QuarterTurnsByHand) {
  const RasterImage stored = Stored(3, 2);
  const Pixel a = At(0, 0), b = At(1, 0), c = At(2, 0), d = At(0, 1), e = At(1, 1), f = At(2, 1);
  const RasterImage six = Upright(stored, 6);
  const RasterImage eight = Upright(stored, 8);
  const std::vector<std::vector<Pixel>> sixRows = {{d, a}, {e, b}, {f, c}};
  const std::vector<std::vector<Pixel>> eightRows = {{c, f}, {b, e}, {a, d}};
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 2; ++x) {
      EXPECT_EQ(Get(six, x, y), sixRows[y][x]);
      EXPECT_EQ(Get(eight, x, y), eightRows[y][x]);
    }
  }
}

TEST(OrientationTest, UnknownValuesCopyAndAFailedAllocationGivesNoPixels) {
  const RasterImage stored = Stored(4, 2);
  const RasterImage copy = Upright(stored, 0);
  ASSERT_EQ(copy.width, 4);
  EXPECT_EQ(std::memcmp(copy.pixels.get(), stored.pixels.get(), 12), 0);

  SetAllocationLimitForTesting(8);
  const RasterImage none = Upright(stored, 6);
  SetAllocationLimitForTesting(-1);
  EXPECT_FALSE(none.HasPixels());
}

}  // namespace
}  // namespace skalivo
