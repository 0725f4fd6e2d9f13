#include "processing/reference_processing.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "image/allocation.h"
#include "image/messages.h"
#include "image/raster_image.h"
#include "image/report.h"
#include "processing/pass_support.h"
#include "processing/resampler.h"

namespace skalivo {

namespace {

constexpr int64_t kRowStep = 3;  // samples of a row are adjacent pixels

constexpr int64_t kReach = 2;       // neighbours up to two pixels away
constexpr int64_t kPixelBytes = 3;  // neighbouring pixels' bytes of one channel lie 3 apart
constexpr int64_t kGridSide = 5;

using LineResampler = void (*)(int32_t newLength, int32_t oldLength, const uint8_t* source,
                               uint8_t* destination, int64_t step);

void ReportProgress(ProgressSink* progress, int position) {
  if (progress != nullptr) progress->SetProgress(position);
}

}  // namespace

bool ReferenceResize(ImageStore& store, int32_t newWidth, int32_t newHeight, bool applyFilter,
                     ProgressSink* progress, Report& report) {
  const RasterImage& source = store.SourceImage;
  RasterImage& result = store.ResultImage;
  const int32_t srcW = source.width;
  const int32_t srcH = source.height;

  // 1. The wait cursor, shown while the picture is resampled.
  if (progress != nullptr) progress->SetWaitCursor();

  // 2. The old result goes first: from here on ResultImage has no pixels
  // until the new ones are installed.
  result.pixels.reset();

  // 3. The intermediate picture: source height rows of the new width. It is
  // released on every way out.
  const int64_t newStride = Stride(newWidth);
  std::unique_ptr<uint8_t[]> intermediate;
  if (newWidth >= 0) intermediate = AllocateBuffer(BufferBytes(newStride, srcH));
  if (intermediate == nullptr) {
    report.Error(msg::kResizeTmpBuf);
    report.SetStatus(RunStatus::kResizeTmpBuf);
    return false;
  }

  // 4. The progress total; the filter, when it follows, takes the second half.
  int64_t T = int64_t{newWidth} + int64_t{srcH};
  if (applyFilter) T = 2 * T;

  // 5. Row pass. Equal widths use ReduceLine, which copies.
  const LineResampler rowResampler = srcW < newWidth ? EnlargeLine : ReduceLine;
  const int64_t srcStride = Stride(srcW);
  for (int64_t y = 0; y < srcH; ++y) {
    rowResampler(newWidth, srcW, source.pixels.get() + y * srcStride,
                 intermediate.get() + y * newStride, kRowStep);
    ReportProgress(progress, ResizeProgressPosition(y, T));
  }

  // 6. The new width is set before the result buffer is sought, and stays
  // if that fails.
  result.width = newWidth;

  // 7. The result buffer.
  std::unique_ptr<uint8_t[]> pixels;
  if (newHeight >= 0) pixels = AllocateBuffer(BufferBytes(newStride, newHeight));
  if (pixels == nullptr) {
    report.Error(msg::kResizeImageO);
    report.SetStatus(RunStatus::kResizeResult);
    return false;
  }

  // 8. Column pass: a column's samples lie one stride apart.
  const LineResampler columnResampler = srcH < newHeight ? EnlargeLine : ReduceLine;
  for (int64_t x = 0; x < newWidth; ++x) {
    columnResampler(newHeight, srcH, intermediate.get() + 3 * x, pixels.get() + 3 * x, newStride);
    ReportProgress(progress, ResizeProgressPosition(srcH + x, T));
  }
  // The padding carries no meaning, but the BMP writer stores it as it
  // stands: zeroed, a written file is the same from one run to the next.
  const size_t padding = static_cast<size_t>(newStride - 3 * int64_t{newWidth});
  for (int64_t y = 0; padding != 0 && y < newHeight; ++y) {
    std::memset(pixels.get() + y * newStride + 3 * int64_t{newWidth}, 0, padding);
  }

  // 9.-11. Height, release of the intermediate picture, the new pixels.
  result.height = newHeight;
  intermediate.reset();
  result.pixels = std::move(pixels);
  return true;
}

bool ReferenceApplyFilter(ImageStore& store, const FilterKernel& kernel, ProgressSink* progress,
                          Report& report) {
  RasterImage& image = store.ResultImage;
  const int64_t w = image.width;
  const int64_t h = image.height;
  const int64_t s = Stride(w);

  // 1. Every neighbour is read from a copy, so the result does not depend on
  // the order in which bytes are computed.
  const int64_t bytes = s * h;
  std::unique_ptr<uint8_t[]> copy = AllocateBuffer(bytes);
  if (copy == nullptr) {
    report.Error(msg::kFilterTmpBuf);
    report.SetStatus(RunStatus::kFilterTmpBuf);
    return false;
  }
  // 2. The copy.
  if (bytes > 0) std::memcpy(copy.get(), image.pixels.get(), static_cast<size_t>(bytes));

  // 3. One consistent kernel for the whole pass; a change stored meanwhile
  // takes effect at the next pass.
  const FilterValues kernelValues = kernel.Snapshot();
  const int32_t divisor = kernelValues.divisor;

  // 4. Rows 0 to h − 1 map onto positions 50 to 100.
  const int64_t F = 2 * (h - 1);

  // 5. Byte columns are the 3 × w pixel bytes of a row; the padding is
  // neither read nor written.
  const int64_t byteColumns = kPixelBytes * w;
  for (int64_t i = 0; i < h; ++i) {
    uint8_t* resultRow = image.pixels.get() + i * s;
    for (int64_t j = 0; j < byteColumns; ++j) {
      // Two's-complement sum: a sum that leaves the 32-bit range wraps,
      // computed unsigned because signed overflow is undefined.
      uint32_t sum = 0;
      for (int64_t dr = -kReach; dr <= kReach; ++dr) {
        if (i + dr < 0 || i + dr > h - 1) continue;
        const uint8_t* copyRow = copy.get() + (i + dr) * s;
        for (int64_t dc = -kReach; dc <= kReach; ++dc) {
          const int64_t l = j + kPixelBytes * dc;
          if (l < 0 || l >= byteColumns) continue;
          const int32_t cell = kernelValues.cells[kGridSide * (dr + kReach) + (dc + kReach)];
          sum = sum + static_cast<uint32_t>(cell) * uint32_t{copyRow[l]};
        }
      }
      resultRow[j] = FilteredByte(static_cast<int32_t>(sum), divisor);
    }
    if (progress != nullptr) progress->SetProgress(FilterProgressPosition(i, F));
  }

  // 6. The copy goes with the scope.
  return true;
}

}  // namespace skalivo
