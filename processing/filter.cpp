#include "processing/filter.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "image/allocation.h"
#include "image/error_report.h"
#include "image/messages.h"
#include "image/raster_image.h"
#include "image/run_status.h"

namespace skalivo {

namespace {

constexpr int64_t kReach = 2;         // neighbours up to two pixels away
constexpr int64_t kPixelBytes = 3;    // neighbouring pixels' bytes of one channel lie 3 apart
constexpr int64_t kGridSide = 5;

// The filtered byte for a weighted sum: truncating division, clamped to
// 0..255; a divisor of 0 gives 0.
uint8_t FilteredByte(int32_t sum, int32_t divisor) {
  if (divisor == 0) return 0;
  // In 64 bits, so that the one quotient beyond 32 bits, −2^31 ÷ −1, is 2^31.
  const int64_t q = int64_t{sum} / int64_t{divisor};
  if (q > 255) return 255;
  if (q < 0) return 0;
  return static_cast<uint8_t>(q);
}

// trunc((i ÷ F + 0.5) × 100) in double precision; 0 for a one-row picture.
int FilterProgressPosition(int64_t i, int64_t F) {
  if (F == 0) return 0;
  const double quotient = static_cast<double>(i) / static_cast<double>(F);
  const double shifted = quotient + 0.5;
  const double scaled = shifted * 100.0;
  return static_cast<int>(scaled);
}

}  // namespace

FilterKernel& TheFilterKernel() {
  static FilterKernel kernel;
  return kernel;
}

bool ApplyFilter(ImageStore& store, const FilterKernel& kernel, ProgressSink* progress) {
  RasterImage& image = store.ResultImage;
  const int64_t w = image.width;
  const int64_t h = image.height;
  const int64_t s = Stride(w);

  // 1. Every neighbour is read from a copy, so the result does not depend on
  // the order in which bytes are computed.
  const int64_t bytes = s * h;
  std::unique_ptr<uint8_t[]> copy = AllocateBuffer(bytes);
  if (copy == nullptr) {
    ReportError(msg::kFilterTmpBuf);
    SetRunStatus(RunStatus::kFilterTmpBuf);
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
