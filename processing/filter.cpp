#include "processing/filter.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#include "image/allocation.h"
#include "image/messages.h"
#include "image/raster_image.h"
#include "image/report.h"
#include "processing/pass_kernels.h"
#include "processing/pass_support.h"
#include "image/thread_pool.h"

namespace skalivo {

namespace {

constexpr int64_t kReach = 2;       // neighbours up to two pixels away
constexpr int64_t kPixelBytes = 3;  // neighbouring pixels' bytes of one channel lie 3 apart
constexpr int64_t kGridSide = 5;
// Bytes of a row that have every horizontal neighbour inside the row start
// this far from either end.
constexpr int64_t kEdgeBytes = kReach * kPixelBytes;

// Everything a band of rows needs; read-only while the bands run.
struct FilterPass {
  const uint8_t* copy = nullptr;
  uint8_t* pixels = nullptr;
  int64_t stride = 0;
  int64_t height = 0;
  int64_t byteColumns = 0;
  FilterValues values;
  // The cells that are not 0, in the kernel's order, for the interior loop.
  std::array<int64_t, kGridSide * kGridSide> offsets;
  std::array<int32_t, kGridSide * kGridSide> cells;
  FilterTaps taps;
  const PassKernels* kernels = nullptr;
};

// Byte j of row i with every neighbour tested against the picture's edges,
// as the filter is defined.
uint8_t EdgeByte(const FilterPass& pass, int64_t i, int64_t j) {
  uint32_t sum = 0;
  for (int64_t dr = -kReach; dr <= kReach; ++dr) {
    if (i + dr < 0 || i + dr > pass.height - 1) continue;
    const uint8_t* copyRow = pass.copy + (i + dr) * pass.stride;
    for (int64_t dc = -kReach; dc <= kReach; ++dc) {
      const int64_t l = j + kPixelBytes * dc;
      if (l < 0 || l >= pass.byteColumns) continue;
      const int32_t cell = pass.values.cells[kGridSide * (dr + kReach) + (dc + kReach)];
      sum = AddFilterTerm(sum, cell, copyRow[l]);
    }
  }
  return FilteredByte(static_cast<int32_t>(sum), pass.values.divisor);
}

void FilterRow(const FilterPass& pass, int64_t i) {
  uint8_t* out = pass.pixels + i * pass.stride;
  if (pass.values.divisor == 0) {
    // Every byte is 0 whatever its sum.
    if (pass.byteColumns > 0) std::memset(out, 0, static_cast<size_t>(pass.byteColumns));
    return;
  }
  const bool interiorRow = i >= kReach && i + kReach <= pass.height - 1;
  const int64_t j0 = kEdgeBytes;
  const int64_t j1 = pass.byteColumns - kEdgeBytes;
  if (!interiorRow || j0 >= j1) {
    for (int64_t j = 0; j < pass.byteColumns; ++j) out[j] = EdgeByte(pass, i, j);
    return;
  }
  for (int64_t j = 0; j < j0; ++j) out[j] = EdgeByte(pass, i, j);
  pass.kernels->filterInterior(pass.taps, pass.copy + i * pass.stride + j0, out + j0, j1 - j0);
  for (int64_t j = j1; j < pass.byteColumns; ++j) out[j] = EdgeByte(pass, i, j);
}

}  // namespace

FilterKernel& TheFilterKernel() {
  static FilterKernel kernel;
  return kernel;
}

bool ApplyFilter(ImageStore& store, const FilterKernel& kernel, ProgressSink* progress,
                 Report& report) {
  RasterImage& image = store.ResultImage;
  const int64_t w = image.width;
  const int64_t h = image.height;
  const int64_t s = Stride(w);

  // 1. Every neighbour is read from a copy, so the result does not depend on
  // the order in which bytes are computed (nor on the threads computing them).
  const int64_t bytes = BufferBytes(s, h);
  std::unique_ptr<uint8_t[]> copy = AllocateBuffer(bytes);
  if (copy == nullptr) {
    report.Error(msg::kFilterTmpBuf);
    report.SetStatus(RunStatus::kFilterTmpBuf);
    return false;
  }

  // 2. The copy, in bands of rows; it is whole before any row is filtered.
  const int threads = ThreadCount();
  const int64_t copyPerBand = UnitsPerBand(h, s, threads);
  RunBands((h + copyPerBand - 1) / copyPerBand,
           [&](int64_t band) {
             const int64_t i0 = band * copyPerBand;
             const int64_t i1 = std::min(h, i0 + copyPerBand);
             if (i1 > i0 && s > 0) {
               std::memcpy(copy.get() + i0 * s, image.pixels.get() + i0 * s,
                           static_cast<size_t>((i1 - i0) * s));
             }
           },
           [](int64_t) {});

  // 3. One consistent kernel for the whole pass; a change stored meanwhile
  // takes effect at the next pass.
  FilterPass pass;
  pass.copy = copy.get();
  pass.pixels = image.pixels.get();
  pass.stride = s;
  pass.height = h;
  pass.byteColumns = kPixelBytes * w;  // the padding is neither read nor written
  pass.values = kernel.Snapshot();
  pass.kernels = &Kernels();
  size_t tapCount = 0;
  for (int64_t dr = -kReach; dr <= kReach; ++dr) {
    for (int64_t dc = -kReach; dc <= kReach; ++dc) {
      const int32_t cell = pass.values.cells[kGridSide * (dr + kReach) + (dc + kReach)];
      if (cell != 0) {
        pass.offsets[tapCount] = dr * s + kPixelBytes * dc;
        pass.cells[tapCount] = cell;
        ++tapCount;
      }
    }
  }
  pass.taps = FilterTaps{pass.offsets.data(), pass.cells.data(), tapCount, pass.values.divisor};

  // 4. Rows 0 to h − 1 map onto positions 50 to 100.
  const int64_t F = 2 * (h - 1);

  // 5. Bands of rows on the pool; each row's position is reported in order
  // once it and every row above it are filtered.
  const int64_t perBand = UnitsPerBand(h, s * (2 * kReach + 2), threads);
  RunBands((h + perBand - 1) / perBand,
           [&](int64_t band) {
             const int64_t i1 = std::min(h, (band + 1) * perBand);
             for (int64_t i = band * perBand; i < i1; ++i) FilterRow(pass, i);
           },
           [&](int64_t band) {
             const int64_t i1 = std::min(h, (band + 1) * perBand);
             for (int64_t i = band * perBand; i < i1; ++i) {
               if (progress != nullptr) progress->SetProgress(FilterProgressPosition(i, F));
             }
           });

  // 6. The copy goes with the scope.
  return true;
}

}  // namespace skalivo
