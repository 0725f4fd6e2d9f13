/*
 * Checks the arithmetic that turns a picture's size into a byte count, the allocator that takes
 * this count, and the store that holds two pictures. They meet in one convention: an impossible
 * size gives a negative count, which AllocateBuffer answers with null. The allocation limit
 * outlives a test, so the tests that set it put it back with -1 at their end.
 */
#include "image/image_store.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "image/allocation.h"
#include "image/raster_image.h"

namespace skalivo {
namespace {

TEST(StrideTest, RowsArePaddedToAMultipleOfFourBytes) {
  struct Case {
    int64_t width, stride;
  };
  // Three bytes a pixel, rounded up to a multiple of 4: width 5 takes 15 bytes, stored as 16.
  const Case cases[] = {
      {0, 0},  {1, 4},  {2, 8},  {3, 12},
      {4, 12}, {5, 16}, {8, 24}, {INT32_MAX, 6442450944}};  // 64 bits: no width wraps
  for (const Case& c : cases) EXPECT_EQ(Stride(c.width), c.stride) << "width " << c.width;
  for (const int64_t width : {-1, -2, -5}) EXPECT_LT(Stride(width), 0) << "width " << width;
}

TEST(RasterImageTest, ByteCountOfImpossibleSizesIsRefused) {
  RasterImage image;
  image.width = 5;
  image.height = 3;
  EXPECT_EQ(image.ByteCount(), 48);

  struct Case {
    int32_t width, height;
  };
  // Negative sides (also two of them, whose product would be positive) and a
  // product beyond 64 bits.
  const Case impossible[] = {{-1, 5}, {5, -1}, {-2, -3}, {-1, -1}, {INT32_MAX, INT32_MAX}};
  // With the limit this high, a count that wrapped to a positive number would not be refused by
  // the limit.
  SetAllocationLimitForTesting(INT64_MAX);
  for (const Case& c : impossible) {
    image.width = c.width;
    image.height = c.height;
    EXPECT_LT(image.ByteCount(), 0) << c.width << "x" << c.height;
    EXPECT_EQ(AllocateBuffer(image.ByteCount()), nullptr) << c.width << "x" << c.height;
  }
  SetAllocationLimitForTesting(-1);
}

TEST(ImageStoreTest, StartsWithTwoEmptyPicturesOfTheViewersSize) {
  const ImageStore store;
  for (const RasterImage* image : {&store.SourceImage, &store.ResultImage}) {
    EXPECT_FALSE(image->HasPixels());
    EXPECT_EQ(image->width, 200);
    EXPECT_EQ(image->height, 200);
  }
  EXPECT_EQ(store.planes, 0);
  EXPECT_EQ(store.bitsPerPixel, 0);
}

TEST(ImageStoreTest, EmptyReleasesBothPicturesAndKeepsTheRest) {
  ImageStore store;
  store.SourceImage.width = 3;
  // The height is still the initial 200, so this asks for 12 * 200 = 2400 bytes.
  store.SourceImage.pixels = AllocateBuffer(store.SourceImage.ByteCount());
  store.ResultImage.height = 7;
  store.ResultImage.pixels = AllocateBuffer(store.ResultImage.ByteCount());
  store.planes = 1;
  store.bitsPerPixel = 24;
  // Stops here on failure, since the checks after Empty would also pass for pictures that never
  // had pixels.
  ASSERT_TRUE(store.SourceImage.HasPixels() && store.ResultImage.HasPixels());
  store.Empty();
  EXPECT_FALSE(store.SourceImage.HasPixels());
  EXPECT_FALSE(store.ResultImage.HasPixels());
  EXPECT_EQ(store.SourceImage.width, 3);
  EXPECT_EQ(store.ResultImage.height, 7);
  EXPECT_EQ(store.planes, 1);
  EXPECT_EQ(store.bitsPerPixel, 24);
}

TEST(AllocateBufferTest, RefusesNegativeAndOverLimitSizes) {
  SetAllocationLimitForTesting(1000);
  struct Case {
    int64_t bytes;
    bool granted;
  };
  // The limit itself is still granted: 1000 passes, 1001 does not.
  const Case cases[] = {{-1, false},  {INT64_MIN, false}, {0, true},         {1, true},
                        {1000, true}, {1001, false},      {INT64_MAX, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(AllocateBuffer(c.bytes) != nullptr, c.granted) << c.bytes << " bytes";
    EXPECT_EQ(AllocationFits(c.bytes), c.granted) << c.bytes << " bytes";
  }
  SetAllocationLimitForTesting(-1);
  EXPECT_NE(AllocateBuffer(1001), nullptr);  // the system's own ceiling again
  EXPECT_EQ(AllocateBuffer(-1), nullptr);
  // More than the machine reports available is refused, not overcommitted.
  const int64_t available = AvailableMemory();
  // Keeps the sum below from overflowing.
  if (available < INT64_MAX / 2) {
    EXPECT_FALSE(AllocationFits(available + (int64_t{1} << 30)));
  }
}

TEST(AllocateBufferTest, ZeroBytesGiveABuffer) {
  // A picture without pixel bytes (width or height 0) still has pixels.
  EXPECT_NE(AllocateBuffer(0), nullptr);
  RasterImage image;
  // The stride is 0, so 200 rows still make 0 bytes.
  image.width = 0;
  image.pixels = AllocateBuffer(image.ByteCount());
  EXPECT_TRUE(image.HasPixels());
}

}  // namespace
}  // namespace skalivo
