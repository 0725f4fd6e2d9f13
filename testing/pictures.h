// Small pictures, hex grids and recorders for the tests of picture steps.
#ifndef SKALIVO_TESTING_PICTURES_H_
#define SKALIVO_TESTING_PICTURES_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "image/allocation.h"
#include "image/raster_image.h"
#include "processing/progress.h"

namespace skalivo::testing {

// Rows of a picture from the top down, one value per sample.
using Rows = std::vector<std::vector<int>>;

// Row padding of test pictures carries this byte, so a test can see whether
// anything wrote or read it.
inline constexpr uint8_t kPaddingMarker = 0xEE;

// A picture `width` pixels wide from rows of 3 × width bytes each, in memory
// order (blue, green, red per pixel).
inline RasterImage PictureFromBytes(int32_t width, const Rows& rowBytes) {
  RasterImage image;
  image.width = width;
  image.height = static_cast<int32_t>(rowBytes.size());
  const int64_t bytes = image.ByteCount();
  image.pixels = AllocateBuffer(bytes);
  if (bytes > 0) std::memset(image.pixels.get(), kPaddingMarker, static_cast<size_t>(bytes));
  for (int32_t y = 0; y < image.height; ++y) {
    for (int64_t j = 0; j < 3 * int64_t{width}; ++j) {
      image.Row(y)[j] = static_cast<uint8_t>(rowBytes[y][j]);
    }
  }
  return image;
}

// A grey picture: the three channels of each pixel carry the same value.
// `width` is needed only for a picture without rows.
inline RasterImage GreyPicture(const Rows& rows, int32_t width = -1) {
  if (width < 0) width = rows.empty() ? 0 : static_cast<int32_t>(rows[0].size());
  Rows bytes;
  for (const std::vector<int>& row : rows) {
    std::vector<int> rowBytes;
    for (int value : row) rowBytes.insert(rowBytes.end(), {value, value, value});
    bytes.push_back(rowBytes);
  }
  return PictureFromBytes(width, bytes);
}

// The pixel bytes (not the padding) as a hex grid, one line per row, each
// pixel as its blue, green and red bytes.
inline std::string HexGrid(const RasterImage& image) {
  std::string out = std::to_string(image.width) + " x " + std::to_string(image.height) + "\n";
  if (!image.HasPixels()) return out + "(no pixels)\n";
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x) {
      char cell[16];
      const uint8_t* p = image.Row(y) + 3 * int64_t{x};
      std::snprintf(cell, sizeof cell, "%s%02x%02x%02x", x == 0 ? "" : " ", p[0], p[1], p[2]);
      out += cell;
    }
    out += "\n";
  }
  return out;
}

// Same size and same pixel bytes; the padding is not compared. On a mismatch
// both pictures are shown as hex grids.
inline ::testing::AssertionResult SamePixels(const RasterImage& actual,
                                             const RasterImage& expected) {
  bool same = actual.width == expected.width && actual.height == expected.height &&
              actual.HasPixels() && expected.HasPixels();
  for (int32_t y = 0; same && y < actual.height; ++y) {
    same = std::memcmp(actual.Row(y), expected.Row(y), 3 * static_cast<size_t>(actual.width)) == 0;
  }
  if (same) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\nactual:\n"
                                       << HexGrid(actual) << "expected:\n"
                                       << HexGrid(expected);
}

// Every padding byte still holds kPaddingMarker.
inline bool PaddingUntouched(const RasterImage& image) {
  for (int32_t y = 0; y < image.height; ++y) {
    for (int64_t b = 3 * int64_t{image.width}; b < image.stride(); ++b) {
      if (image.Row(y)[b] != kPaddingMarker) return false;
    }
  }
  return true;
}

// Records every position and wait cursor; `onProgress`, when set, runs after
// each position is recorded.
class RecordingProgress : public ProgressSink {
 public:
  void SetProgress(int position) override {
    positions.push_back(position);
    if (onProgress) onProgress(position);
  }
  void SetWaitCursor() override { ++waitCursors; }

  std::vector<int> positions;
  int waitCursors = 0;
  std::function<void(int)> onProgress;
};

// Lowers the allocation ceiling while it lives.
class AllocationLimit {
 public:
  explicit AllocationLimit(int64_t bytes) { SetAllocationLimitForTesting(bytes); }
  ~AllocationLimit() { SetAllocationLimitForTesting(-1); }
  AllocationLimit(const AllocationLimit&) = delete;
  AllocationLimit& operator=(const AllocationLimit&) = delete;
};

}  // namespace skalivo::testing

#endif  // SKALIVO_TESTING_PICTURES_H_
