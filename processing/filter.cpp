#include "processing/filter.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "image/allocation.h"
#include "image/error_report.h"
#include "image/messages.h"
#include "image/raster_image.h"
#include "image/run_status.h"
#include "processing/pass_kernels.h"
#include "processing/pass_support.h"
#include "processing/thread_pool.h"

namespace skalivo {

namespace {

constexpr int64_t kReach = 2;       // neighbours up to two pixels away
constexpr int64_t kPixelBytes = 3;  // neighbouring pixels' bytes of one channel lie 3 apart
constexpr int64_t kGridSide = 5;
// Bytes of a row that have every horizontal neighbour inside the row start
// this far from either end.
constexpr int64_t kEdgeBytes = kReach * kPixelBytes;

// One cell of the kernel that is not 0: its weight and where its neighbour
// lies from the byte computed, in bytes of the picture.
struct Tap {
  int64_t offset;
  uint32_t weight;
};

// Everything a band of rows needs; read-only while the bands run.
struct FilterPass {
  const uint8_t* copy = nullptr;
  uint8_t* pixels = nullptr;
  int64_t stride = 0;
  int64_t height = 0;
  int64_t byteColumns = 0;
  FilterValues values;
  std::array<Tap, kGridSide * kGridSide> taps;  // the cells that are not 0, in the kernel's order
  size_t tapCount = 0;
  bool vectors = false;
};

// Byte j of row i with every neighbour tested against the picture's edges,
// as the filter is defined.
uint8_t EdgeByte(const FilterPass& pass, int64_t i, int64_t j) {
  // Two's-complement sum: a sum that leaves the 32-bit range wraps,
  // computed unsigned because signed overflow is undefined.
  uint32_t sum = 0;
  for (int64_t dr = -kReach; dr <= kReach; ++dr) {
    if (i + dr < 0 || i + dr > pass.height - 1) continue;
    const uint8_t* copyRow = pass.copy + (i + dr) * pass.stride;
    for (int64_t dc = -kReach; dc <= kReach; ++dc) {
      const int64_t l = j + kPixelBytes * dc;
      if (l < 0 || l >= pass.byteColumns) continue;
      const int32_t cell = pass.values.cells[kGridSide * (dr + kReach) + (dc + kReach)];
      sum = sum + static_cast<uint32_t>(cell) * uint32_t{copyRow[l]};
    }
  }
  return FilteredByte(static_cast<int32_t>(sum), pass.values.divisor);
}

// Bytes [j0, j1) of row i, all of whose neighbours lie inside the picture:
// the same sum without the tests, leaving out the cells that are 0 (they add
// nothing, and the sum is taken modulo 2^32 in any order).
void InteriorBytesPlain(const FilterPass& pass, int64_t i, int64_t j0, int64_t j1) {
  const uint8_t* center = pass.copy + i * pass.stride;
  uint8_t* out = pass.pixels + i * pass.stride;
  for (int64_t j = j0; j < j1; ++j) {
    uint32_t sum = 0;
    for (size_t t = 0; t < pass.tapCount; ++t) {
      sum = sum + pass.taps[t].weight * uint32_t{center[j + pass.taps[t].offset]};
    }
    out[j] = FilteredByte(static_cast<int32_t>(sum), pass.values.divisor);
  }
}

#if defined(__x86_64__)
#define SKALIVO_AVX2 __attribute__((target("avx2")))

// Eight bytes of the interior: 32-bit multiply-adds that wrap as the uint32
// sum does. The quotient is one double division, truncated toward zero, which
// is the integer quotient itself: |sum| and |divisor| are at most 2^31, so a
// quotient that is not a whole number lies at least 2^-32 of its size from
// the next whole number, and a rounding moves it by at most 2^-53 of its size.
// It is clamped to 0..255 before the truncating conversion, which gives what
// clamping after it gives. The divisor is not 0 here.
SKALIVO_AVX2 inline void InteriorEight(const uint8_t* center, const __m256i* weights,
                                       const int64_t* offsets, size_t taps, __m256d divisor,
                                       uint8_t* out) {
  __m256i sum = _mm256_setzero_si256();
  for (size_t t = 0; t < taps; ++t) {
    const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(center + offsets[t]));
    sum = _mm256_add_epi32(sum, _mm256_mullo_epi32(_mm256_cvtepu8_epi32(bytes), weights[t]));
  }
  const __m256d zero = _mm256_setzero_pd();
  const __m256d top = _mm256_set1_pd(255.0);
  __m256d lo = _mm256_div_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(sum)), divisor);
  __m256d hi = _mm256_div_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(sum, 1)), divisor);
  lo = _mm256_min_pd(_mm256_max_pd(lo, zero), top);
  hi = _mm256_min_pd(_mm256_max_pd(hi, zero), top);
  const __m128i words = _mm_packus_epi32(_mm256_cvttpd_epi32(lo), _mm256_cvttpd_epi32(hi));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(words, words));
}

SKALIVO_AVX2 void InteriorBytesAvx2(const FilterPass& pass, int64_t i, int64_t j0, int64_t j1) {
  const size_t taps = pass.tapCount;
  __m256i weights[kGridSide * kGridSide];
  int64_t offsets[kGridSide * kGridSide];
  for (size_t t = 0; t < taps; ++t) {
    weights[t] = _mm256_set1_epi32(static_cast<int32_t>(pass.taps[t].weight));
    offsets[t] = pass.taps[t].offset;
  }
  const __m256d divisor = _mm256_set1_pd(static_cast<double>(pass.values.divisor));
  const uint8_t* center = pass.copy + i * pass.stride;
  uint8_t* out = pass.pixels + i * pass.stride;
  int64_t j = j0;
  for (; j + 8 <= j1; j += 8) InteriorEight(center + j, weights, offsets, taps, divisor, out + j);
  if (j < j1) {
    // The last eight bytes again, overlapping: the same bytes get the same
    // values (they are read from the copy).
    j = j1 - 8;
    InteriorEight(center + j, weights, offsets, taps, divisor, out + j);
  }
}
#endif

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
#if defined(__x86_64__)
  if (pass.vectors && j1 - j0 >= 8) {
    InteriorBytesAvx2(pass, i, j0, j1);
  } else {
    InteriorBytesPlain(pass, i, j0, j1);
  }
#else
  InteriorBytesPlain(pass, i, j0, j1);
#endif
  for (int64_t j = j1; j < pass.byteColumns; ++j) out[j] = EdgeByte(pass, i, j);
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
  // the order in which bytes are computed (nor on the threads computing them).
  const int64_t bytes = BufferBytes(s, h);
  std::unique_ptr<uint8_t[]> copy = AllocateBuffer(bytes);
  if (copy == nullptr) {
    ReportError(msg::kFilterTmpBuf);
    SetRunStatus(RunStatus::kFilterTmpBuf);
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
  pass.vectors = VectorKernelsInUse();
  for (int64_t dr = -kReach; dr <= kReach; ++dr) {
    for (int64_t dc = -kReach; dc <= kReach; ++dc) {
      const int32_t cell = pass.values.cells[kGridSide * (dr + kReach) + (dc + kReach)];
      if (cell != 0) {
        pass.taps[pass.tapCount++] = Tap{dr * s + kPixelBytes * dc, static_cast<uint32_t>(cell)};
      }
    }
  }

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
