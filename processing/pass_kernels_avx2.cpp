// The passes' loops vectorised with AVX2; this file alone is compiled for
// it, and its table is used only when the processor has it.
//
// The same operations lane by lane as the plain kernels: a byte widened to a
// 32-bit integer and converted exactly to double, one IEEE multiply, a
// conversion that truncates toward zero (cvttpd), 32-bit integer adds; the
// byte stored is the low 8 bits, as the cast to uint8_t takes them. Where a
// weight of EnlargeLine has an exact 16-bit form (FixedWeight), its terms
// come from 16-bit integer multiplies instead, which give the same value for
// every byte. Sums of ReduceLine are 32-bit multiply-adds (exact below 2^32)
// and the quotient comes from the exact multiply-and-shift of the table. The
// file is built with -mavx2 and without -mfma, and -ffp-contract=off holds
// for it as for every file: no multiply and add are ever fused.
//
// Nothing here uses a library template (see EnlargeView): only intrinsics,
// memcpy and memset.
#include <immintrin.h>

#include <cstring>

#include "processing/pass_kernels.h"

namespace skalivo {

namespace {

constexpr int kChannels = 3;        // blue, green, red
constexpr int64_t kPixelBytes = 3;  // samples of a row are adjacent pixels

// Four bytes in four 32-bit lanes. For a pixel, its 3 bytes in lanes 0 to 2
// (lane 3 holds whatever byte follows, which nothing keeps).
inline __m128i WidenFour(const uint8_t* p) {
  int32_t bytes;
  std::memcpy(&bytes, p, sizeof bytes);
  return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(bytes));
}

// The same reading only the pixel's 3 bytes: the last pixel of a row may be
// the last bytes of its buffer.
inline __m128i WidenLastPixel(const uint8_t* p) {
  const int32_t bytes = p[0] | (p[1] << 8) | (p[2] << 16);
  return _mm_cvtepu8_epi32(_mm_cvtsi32_si128(bytes));
}

inline __m128i Pixel(const uint8_t* p, bool last) {
  return last ? WidenLastPixel(p) : WidenFour(p);
}

// Stores the low byte of lanes 0 to 2; `last` keeps the store within the
// pixel, otherwise lane 3 goes to the next pixel's first byte, which the next
// output overwrites.
inline void StorePixel(uint8_t* p, __m128i lanes, bool last) {
  const __m128i lowBytes =
      _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const int32_t bytes = _mm_cvtsi128_si32(_mm_shuffle_epi8(lanes, lowBytes));
  if (last) {
    p[0] = static_cast<uint8_t>(bytes);
    p[1] = static_cast<uint8_t>(bytes >> 8);
    p[2] = static_cast<uint8_t>(bytes >> 16);
  } else {
    std::memcpy(p, &bytes, sizeof bytes);
  }
}

// trunc(x × w) for four 32-bit integers x.
inline __m128i TruncatedProducts(__m128i x, __m256d w) {
  return _mm256_cvttpd_epi32(_mm256_mul_pd(_mm256_cvtepi32_pd(x), w));
}

// n × multiplier >> shift in each 32-bit lane (the quotient fits in 32 bits).
inline __m128i DivideLanes(__m128i n, __m128i multiplier, __m128i shift) {
  const __m128i even = _mm_srl_epi64(_mm_mul_epu32(n, multiplier), shift);
  const __m128i odd = _mm_srl_epi64(_mm_mul_epu32(_mm_srli_epi64(n, 32), multiplier), shift);
  return _mm_blend_epi32(even, _mm_slli_epi64(odd, 32), 0xA);
}

inline __m256i DivideLanes(__m256i n, __m256i multiplier, __m128i shift) {
  const __m256i even = _mm256_srl_epi64(_mm256_mul_epu32(n, multiplier), shift);
  const __m256i odd =
      _mm256_srl_epi64(_mm256_mul_epu32(_mm256_srli_epi64(n, 32), multiplier), shift);
  return _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
}

// The low bytes of four groups of four 32-bit lanes, in order.
inline __m128i LowBytes(__m128i a, __m128i b, __m128i c, __m128i d) {
  const __m128i byteMask = _mm_set1_epi32(0xFF);
  const __m128i ab = _mm_packus_epi32(_mm_and_si128(a, byteMask), _mm_and_si128(b, byteMask));
  const __m128i cd = _mm_packus_epi32(_mm_and_si128(c, byteMask), _mm_and_si128(d, byteMask));
  return _mm_packus_epi16(ab, cd);
}

inline __m128i LowBytes(__m256i lo, __m256i hi) {
  const __m256i byteMask = _mm256_set1_epi32(0xFF);
  // Packing works within 128-bit halves: [lo 0-3, hi 0-3 | lo 4-7, hi 4-7].
  __m256i words =
      _mm256_packus_epi32(_mm256_and_si256(lo, byteMask), _mm256_and_si256(hi, byteMask));
  words = _mm256_permute4x64_epi64(words, _MM_SHUFFLE(3, 1, 2, 0));
  return _mm_packus_epi16(_mm256_castsi256_si128(words), _mm256_extracti128_si256(words, 1));
}

inline __m256i WidenEight(const uint8_t* p) {
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

void EnlargeRowAvx2(const EnlargeView& table, const uint8_t* source, uint8_t* destination) {
  const int64_t n = table.count;
  const int32_t lastPixel = table.oldLength - 1;
  for (int64_t j = 0; j < n; ++j) {
    const EnlargeStep& step = table.steps[j];
    const uint8_t* sample = source + kPixelBytes * step.k;
    __m128i t = TruncatedProducts(Pixel(sample, step.k == lastPixel), _mm256_set1_pd(step.w));
    if (step.hasNext != 0) {
      const __m128i t2 = TruncatedProducts(Pixel(sample + kPixelBytes, step.k + 1 == lastPixel),
                                           _mm256_set1_pd(step.w2));
      t = _mm_add_epi32(t, t2);
    }
    StorePixel(destination + kPixelBytes * j, t, j == n - 1);
  }
}

void ReduceRowAvx2(const ReduceView& table, const uint8_t* source, uint8_t* destination) {
  const __m128i whole = _mm_set1_epi32(static_cast<int32_t>(table.wholeWeight));
  const __m128i multiplier = _mm_set1_epi64x(static_cast<int64_t>(table.division.multiplier));
  const __m128i shift = _mm_cvtsi32_si128(table.division.shift);
  const int64_t lastPixel = int64_t{table.divisor} - 1;
  const int64_t n = table.count;
  for (int64_t o = 0; o < n; ++o) {
    const ReduceRun& run = table.runs[o];
    const __m128i tail = _mm_set1_epi32(static_cast<int32_t>(run.tailWeight));
    __m128i sum =
        _mm_mullo_epi32(Pixel(source + kPixelBytes * run.last, run.last == lastPixel), tail);
    if (run.first < run.last) {
      // Only the last sample of a run can be the last pixel of the row.
      const __m128i head = _mm_set1_epi32(static_cast<int32_t>(run.headWeight));
      __m128i between = _mm_setzero_si128();
      for (int64_t i = int64_t{run.first} + 1; i < run.last; ++i) {
        between = _mm_add_epi32(between, WidenFour(source + kPixelBytes * i));
      }
      sum = _mm_add_epi32(sum, _mm_mullo_epi32(WidenFour(source + kPixelBytes * run.first), head));
      sum = _mm_add_epi32(sum, _mm_mullo_epi32(between, whole));
    }
    StorePixel(destination + kPixelBytes * o, DivideLanes(sum, multiplier, shift), o == n - 1);
  }
}

// Sixteen bytes of one result row from the matching bytes of two
// intermediate rows, and from one row where there is no second term.
inline __m128i EnlargeSixteenBytes(const uint8_t* first, const uint8_t* second, __m256d w,
                                   __m256d w2) {
  const __m128i g0 = _mm_add_epi32(TruncatedProducts(WidenFour(first), w),
                                   TruncatedProducts(WidenFour(second), w2));
  const __m128i g1 = _mm_add_epi32(TruncatedProducts(WidenFour(first + 4), w),
                                   TruncatedProducts(WidenFour(second + 4), w2));
  const __m128i g2 = _mm_add_epi32(TruncatedProducts(WidenFour(first + 8), w),
                                   TruncatedProducts(WidenFour(second + 8), w2));
  const __m128i g3 = _mm_add_epi32(TruncatedProducts(WidenFour(first + 12), w),
                                   TruncatedProducts(WidenFour(second + 12), w2));
  return LowBytes(g0, g1, g2, g3);
}

inline __m128i EnlargeSixteenOneBytes(const uint8_t* first, __m256d w) {
  const __m128i g0 = TruncatedProducts(WidenFour(first), w);
  const __m128i g1 = TruncatedProducts(WidenFour(first + 4), w);
  const __m128i g2 = TruncatedProducts(WidenFour(first + 8), w);
  const __m128i g3 = TruncatedProducts(WidenFour(first + 12), w);
  return LowBytes(g0, g1, g2, g3);
}

inline void EnlargeSixteen(const uint8_t* first, const uint8_t* second, __m256d w, __m256d w2,
                           uint8_t* output) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(output), EnlargeSixteenBytes(first, second, w, w2));
}

inline void EnlargeSixteenOne(const uint8_t* first, __m256d w, uint8_t* output) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(output), EnlargeSixteenOneBytes(first, w));
}

void EnlargeColumnRowAvx2(const EnlargeStep& step, const uint8_t* first, const uint8_t* second,
                          uint8_t* output, int64_t rowBytes) {
  const __m256d w = _mm256_set1_pd(step.w);
  const __m256d w2 = _mm256_set1_pd(step.w2);
  // The last sixteen bytes of a row that is not a multiple of sixteen long
  // are done again, overlapping: the same bytes get the same values.
  const int64_t lastChunk = rowBytes - 16;
  if (second != nullptr) {
    for (int64_t i = 0; i < rowBytes; i += 16) {
      const int64_t at = i < lastChunk ? i : lastChunk;
      EnlargeSixteen(first + at, second + at, w, w2, output + at);
    }
  } else {
    for (int64_t i = 0; i < rowBytes; i += 16) {
      const int64_t at = i < lastChunk ? i : lastChunk;
      EnlargeSixteenOne(first + at, w, output + at);
    }
  }
}

// The same row with the weights' exact 16-bit forms (FixedWeight): sixteen
// bytes per step as 16-bit lanes, each term the high half of byte × weight.
inline __m256i FixedSixteenWords(const uint8_t* first, const uint8_t* second, __m256i w,
                                 __m256i w2) {
  const __m256i byteMask = _mm256_set1_epi16(0xFF);
  const __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(first)));
  __m256i terms = _mm256_mulhi_epu16(a, w);
  if (second != nullptr) {
    const __m256i b =
        _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(second)));
    terms = _mm256_add_epi16(terms, _mm256_mulhi_epu16(b, w2));
  }
  return _mm256_and_si256(terms, byteMask);  // the low 8 bits, as the cast takes them
}

inline __m128i FixedSixteen(const uint8_t* first, const uint8_t* second, __m256i w, __m256i w2) {
  const __m256i terms = FixedSixteenWords(first, second, w, w2);
  return _mm_packus_epi16(_mm256_castsi256_si128(terms), _mm256_extracti128_si256(terms, 1));
}

void EnlargeColumnRowFixed(uint16_t fixedW, uint16_t fixedW2, const uint8_t* first,
                           const uint8_t* second, uint8_t* output, int64_t rowBytes) {
  const __m256i w = _mm256_set1_epi16(static_cast<int16_t>(fixedW));
  const __m256i w2 = _mm256_set1_epi16(static_cast<int16_t>(fixedW2));
  const int64_t lastChunk = rowBytes - 16;  // overlapping, as above
  for (int64_t i = 0; i < rowBytes; i += 16) {
    const int64_t at = i < lastChunk ? i : lastChunk;
    const __m128i bytes =
        FixedSixteen(first + at, second == nullptr ? nullptr : second + at, w, w2);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(output + at), bytes);
  }
}

struct ReduceLanes {
  __m256i whole;
  __m256i head;
  __m256i tail;
  __m256i multiplier;
  __m128i shift;
};

// ReduceSixteen's narrow form sums the bytes between a run's first and last
// in 16-bit lanes, sixteen at once: the same whole-number sums, exactly, for
// a run of at most kNarrowRunLimit samples (at most 255 between, whose sum
// is at most 255 × 255 < 2^16), widened to 32 bits before they are weighed.
constexpr int64_t kNarrowRunLimit = 257;

// The weighed sums of sixteen bytes of a run's rows, before the division:
// pixels 0-7 in `lo`, 8-15 in `hi`.
struct SixteenSums {
  __m256i lo;
  __m256i hi;
};

template <bool kNarrow>
inline SixteenSums WeighSixteen(const ReduceRun& run, const ReduceLanes& lanes,
                                const uint8_t* intermediate, int64_t stride) {
  const uint8_t* lastRow = intermediate + run.last * stride;
  SixteenSums sums{_mm256_mullo_epi32(WidenEight(lastRow), lanes.tail),
                   _mm256_mullo_epi32(WidenEight(lastRow + 8), lanes.tail)};
  if (run.first < run.last) {
    const uint8_t* firstRow = intermediate + run.first * stride;
    __m256i betweenLo = _mm256_setzero_si256();
    __m256i betweenHi = _mm256_setzero_si256();
    if constexpr (kNarrow) {
      __m256i between = _mm256_setzero_si256();
      for (int64_t r = int64_t{run.first} + 1; r < run.last; ++r) {
        const __m128i row =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(intermediate + r * stride));
        between = _mm256_add_epi16(between, _mm256_cvtepu8_epi16(row));
      }
      betweenLo = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(between));
      betweenHi = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(between, 1));
    } else {
      for (int64_t r = int64_t{run.first} + 1; r < run.last; ++r) {
        const uint8_t* row = intermediate + r * stride;
        betweenLo = _mm256_add_epi32(betweenLo, WidenEight(row));
        betweenHi = _mm256_add_epi32(betweenHi, WidenEight(row + 8));
      }
    }
    sums.lo = _mm256_add_epi32(sums.lo, _mm256_mullo_epi32(WidenEight(firstRow), lanes.head));
    sums.hi = _mm256_add_epi32(sums.hi, _mm256_mullo_epi32(WidenEight(firstRow + 8), lanes.head));
    sums.lo = _mm256_add_epi32(sums.lo, _mm256_mullo_epi32(betweenLo, lanes.whole));
    sums.hi = _mm256_add_epi32(sums.hi, _mm256_mullo_epi32(betweenHi, lanes.whole));
  }
  return sums;
}

template <bool kNarrow = false>
inline void ReduceSixteen(const ReduceRun& run, const ReduceLanes& lanes,
                          const uint8_t* intermediate, int64_t stride, uint8_t* output) {
  const SixteenSums sums = WeighSixteen<kNarrow>(run, lanes, intermediate, stride);
  const __m128i bytes = LowBytes(DivideLanes(sums.lo, lanes.multiplier, lanes.shift),
                                 DivideLanes(sums.hi, lanes.multiplier, lanes.shift));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(output), bytes);
}

inline void ReduceSixteenNarrow(const ReduceRun& run, const ReduceLanes& lanes,
                                const uint8_t* intermediate, int64_t stride, uint8_t* output) {
  ReduceSixteen<true>(run, lanes, intermediate, stride, output);
}

// ReduceSixteen's sixteen quotients as 16-bit lanes, in order, for a loop
// that divides them back before storing them.
inline __m256i ReduceSixteenWords(const ReduceRun& run, const ReduceLanes& lanes,
                                  const uint8_t* intermediate, int64_t stride) {
  const SixteenSums sums = WeighSixteen<false>(run, lanes, intermediate, stride);
  // Quotients of at most 255: the pack keeps them; it works within 128-bit
  // halves, which the permutation puts back in order.
  const __m256i words = _mm256_packus_epi32(DivideLanes(sums.lo, lanes.multiplier, lanes.shift),
                                            DivideLanes(sums.hi, lanes.multiplier, lanes.shift));
  return _mm256_permute4x64_epi64(words, _MM_SHUFFLE(3, 1, 2, 0));
}

inline ReduceLanes LanesFor(const ReduceView& table, const ReduceRun& run) {
  ReduceLanes lanes;
  lanes.whole = _mm256_set1_epi32(static_cast<int32_t>(table.wholeWeight));
  lanes.head = _mm256_set1_epi32(static_cast<int32_t>(run.headWeight));
  lanes.tail = _mm256_set1_epi32(static_cast<int32_t>(run.tailWeight));
  lanes.multiplier = _mm256_set1_epi64x(static_cast<int64_t>(table.division.multiplier));
  lanes.shift = _mm_cvtsi32_si128(table.division.shift);
  return lanes;
}

// ReduceSixteenNarrow on the three colour channels (lines 48 bytes apart,
// from `colour`) and on the opacity (lines 16 bytes apart) of one run, the
// rows between its ends walked once for all four.
inline void ReduceFourNarrow(const ReduceRun& run, const ReduceLanes& lanes, const uint8_t* colour,
                             const uint8_t* alpha, uint8_t* colourOut, uint8_t* alphaOut) {
  constexpr int64_t kStep = kPixelBytes * 16;
  if (run.first < run.last) {
    __m256i between[4] = {_mm256_setzero_si256(), _mm256_setzero_si256(), _mm256_setzero_si256(),
                          _mm256_setzero_si256()};
    for (int64_t r = int64_t{run.first} + 1; r < run.last; ++r) {
#pragma GCC unroll 3
      for (int c = 0; c < kChannels; ++c) {
        const __m128i row =
            _mm_load_si128(reinterpret_cast<const __m128i*>(colour + r * kStep + 16 * c));
        between[c] = _mm256_add_epi16(between[c], _mm256_cvtepu8_epi16(row));
      }
      const __m128i row = _mm_load_si128(reinterpret_cast<const __m128i*>(alpha + r * 16));
      between[3] = _mm256_add_epi16(between[3], _mm256_cvtepu8_epi16(row));
    }
#pragma GCC unroll 4
    for (int c = 0; c < 4; ++c) {
      const uint8_t* lines = c < 3 ? colour + 16 * c : alpha;
      const int64_t step = c < 3 ? kStep : 16;
      const uint8_t* lastRow = lines + run.last * step;
      const uint8_t* firstRow = lines + run.first * step;
      __m256i lo = _mm256_mullo_epi32(WidenEight(lastRow), lanes.tail);
      __m256i hi = _mm256_mullo_epi32(WidenEight(lastRow + 8), lanes.tail);
      lo = _mm256_add_epi32(lo, _mm256_mullo_epi32(WidenEight(firstRow), lanes.head));
      hi = _mm256_add_epi32(hi, _mm256_mullo_epi32(WidenEight(firstRow + 8), lanes.head));
      const __m256i betweenLo = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(between[c]));
      const __m256i betweenHi = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(between[c], 1));
      lo = _mm256_add_epi32(lo, _mm256_mullo_epi32(betweenLo, lanes.whole));
      hi = _mm256_add_epi32(hi, _mm256_mullo_epi32(betweenHi, lanes.whole));
      const __m128i bytes = LowBytes(DivideLanes(lo, lanes.multiplier, lanes.shift),
                                     DivideLanes(hi, lanes.multiplier, lanes.shift));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(c < 3 ? colourOut + 16 * c : alphaOut), bytes);
    }
    return;
  }
#pragma GCC unroll 3
  for (int c = 0; c < kChannels; ++c) {
    ReduceSixteenNarrow(run, lanes, colour + 16 * c, kStep, colourOut + 16 * c);
  }
  ReduceSixteenNarrow(run, lanes, alpha, 16, alphaOut);
}

void ReduceColumnRowAvx2(const ReduceView& table, const ReduceRun& run, const uint8_t* intermediate,
                         int64_t stride, uint8_t* output, int64_t rowBytes) {
  const ReduceLanes lanes = LanesFor(table, run);
  const int64_t lastChunk = rowBytes - 16;  // overlapping, as above
  for (int64_t i = 0; i < rowBytes; i += 16) {
    const int64_t at = i < lastChunk ? i : lastChunk;
    ReduceSixteen(run, lanes, intermediate + at, stride, output + at);
  }
}

// The row pass of ReduceLine on sixteen rows at once. The samples of a row
// lie three bytes apart, which no vector lane follows, so the rows are turned
// on their side first: a segment of the sixteen source rows is transposed
// into a block whose line t holds byte t of every row (16 bytes, one per
// row). Byte channel c of pixel i is then line 3 × i + c, the samples of one
// channel lie 48 bytes apart, and each output byte of all sixteen rows is one
// call of the column loop above, with the same weights and the same sums per
// row. The results, one line of sixteen per output byte, are transposed back
// into the sixteen destination rows.
constexpr int64_t kSegmentPixels = 1024;  // source pixels per segment: 48 KiB of lines
constexpr int64_t kSegmentOutputs = 256;  // output pixels per segment: 12 KiB of lines

// 16 × 16 bytes: on entry m[i] is row i, on return m[i] is column i. Four
// rounds of interleaving row i with row i + 8 transpose a 16 × 16 matrix.
inline void Transpose16(__m128i (&m)[16]) {
#pragma GCC unroll 4
  for (int round = 0; round < 4; ++round) {
    __m128i t[16];
#pragma GCC unroll 8
    for (int i = 0; i < 8; ++i) {
      t[2 * i] = _mm_unpacklo_epi8(m[i], m[i + 8]);
      t[2 * i + 1] = _mm_unpackhi_epi8(m[i], m[i + 8]);
    }
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) m[i] = t[i];
  }
}

// (c × a + 127) ÷ 255 for sixteen pairs of bytes, in 16-bit lanes: t = c × a
// + 127 is at most 65152, and t ÷ 255 is (t × 32897) >> 23, the high half of
// the product shifted by 7 more. That is exact for every such t: 32897 ×
// 255 = 2^23 + 127, so t × 32897 ÷ 2^23 exceeds t ÷ 255 by t × 127 ÷ (255 ×
// 2^23), less than 1 ÷ 255, the least distance from t ÷ 255 to a larger
// whole number (the tests check every pair too).
inline __m256i PremultiplyLanes(__m128i c, __m128i a) {
  const __m256i t = _mm256_add_epi16(
      _mm256_mullo_epi16(_mm256_cvtepu8_epi16(c), _mm256_cvtepu8_epi16(a)), _mm256_set1_epi16(127));
  return _mm256_srli_epi16(_mm256_mulhi_epu16(t, _mm256_set1_epi16(-32639)), 7);  // 32897
}

inline __m128i PremultiplySixteen(__m128i c, __m128i a) {
  const __m256i q = PremultiplyLanes(c, a);
  return _mm_packus_epi16(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
}

// Bytes [b0, b1) of sixteen rows (each `rowBytes` long) into lines of
// `lines`, line t for byte b0 + t. Reads no byte at or beyond `rowBytes`.
// With alpha (sixteen rows of one opacity byte per pixel, `alphaStride`
// apart), each byte is premultiplied by its pixel's opacity as it is read;
// `b0` is then the first byte of a pixel.
template <bool WithAlpha>
void RowsToLines(const uint8_t* rows, int64_t stride, int64_t rowBytes, int64_t b0, int64_t b1,
                 uint8_t* lines, const uint8_t* alpha = nullptr, int64_t alphaStride = 0) {
  // Byte i of a chunk that begins r bytes into a pixel belongs to the pixel
  // (r + i) ÷ 3 places on.
  __m128i spread[3];
  for (int r = 0; WithAlpha && r < 3; ++r) {
    alignas(16) int8_t pattern[16];
    for (int i = 0; i < 16; ++i) pattern[i] = static_cast<int8_t>((r + i) / 3);
    spread[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(pattern));
  }
  const int64_t width = rowBytes / kPixelBytes;
  for (int64_t b = b0; b < b1; b += 16) {
    __m128i m[16];
    const int64_t available = rowBytes - b;
    if (available >= 16) {
#pragma GCC unroll 16
      for (int r = 0; r < kStripRows; ++r) {
        m[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + r * stride + b));
      }
    } else {
      for (int r = 0; r < kStripRows; ++r) {
        alignas(16) uint8_t partial[16] = {};
        std::memcpy(partial, rows + r * stride + b, static_cast<size_t>(available));
        m[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(partial));
      }
    }
    if constexpr (WithAlpha) {
      // The chunk's pixels are at most six, from pixel x on.
      const int64_t x = b / kPixelBytes;
      const __m128i pattern = spread[b % kPixelBytes];
      if (x + 8 <= width) {
#pragma GCC unroll 16
        for (int r = 0; r < kStripRows; ++r) {
          const __m128i a =
              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(alpha + r * alphaStride + x));
          m[r] = PremultiplySixteen(m[r], _mm_shuffle_epi8(a, pattern));
        }
      } else {
        for (int r = 0; r < kStripRows; ++r) {
          alignas(16) uint8_t partial[16] = {};
          std::memcpy(partial, alpha + r * alphaStride + x, static_cast<size_t>(width - x));
          const __m128i a = _mm_load_si128(reinterpret_cast<const __m128i*>(partial));
          m[r] = PremultiplySixteen(m[r], _mm_shuffle_epi8(a, pattern));
        }
      }
    }
    Transpose16(m);
    uint8_t* out = lines + 16 * (b - b0);
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) _mm_store_si128(reinterpret_cast<__m128i*>(out + 16 * i), m[i]);
  }
}

// `count` lines of `lines` into bytes [b0, b0 + count) of sixteen rows.
// Writes nothing else of the rows; reads up to 15 lines past `count`.
void LinesToRows(const uint8_t* lines, int64_t count, uint8_t* rows, int64_t stride, int64_t b0) {
  for (int64_t q = 0; q < count; q += 16) {
    __m128i m[16];
    for (int i = 0; i < 16; ++i) {
      m[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(lines + 16 * (q + i)));
    }
    Transpose16(m);
    const int64_t width = count - q < 16 ? count - q : 16;
    for (int r = 0; r < kStripRows; ++r) {
      uint8_t* at = rows + r * stride + b0 + q;
      if (width == 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(at), m[r]);
      } else {
        alignas(16) uint8_t partial[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(partial), m[r]);
        std::memcpy(at, partial, static_cast<size_t>(width));
      }
    }
  }
}

// `Channels` bytes per pixel: 3 for colour, 1 for a plane of opacity.
// With `alpha`, the colour is premultiplied by it as RowsToLines reads it.
template <int Channels>
void ReduceStripAvx2(const ReduceView& table, const uint8_t* source, int64_t sourceStride,
                     int64_t sourceRowBytes, uint8_t* destination, int64_t destinationStride,
                     const uint8_t* alpha = nullptr, int64_t alphaStride = 0) {
  alignas(32) uint8_t in[16 * (3 * kSegmentPixels + 16)];
  alignas(32) uint8_t out[16 * (3 * kSegmentOutputs + 16)];
  constexpr int64_t kLineStep = Channels * 16;  // one pixel further along a channel
  const int64_t n = table.count;
  for (int64_t oA = 0; oA < n;) {
    // As many outputs as the segment holds, whole runs only.
    const int64_t p0 = table.runs[oA].first;
    int64_t oB = oA + 1;
    while (oB < n && oB - oA < kSegmentOutputs && table.runs[oB].last - p0 < kSegmentPixels) {
      ++oB;
    }
    const int64_t p1 = int64_t{table.runs[oB - 1].last} + 1;
    if (alpha != nullptr) {
      RowsToLines<true>(source, sourceStride, sourceRowBytes, Channels * p0, Channels * p1, in,
                        alpha, alphaStride);
    } else {
      RowsToLines<false>(source, sourceStride, sourceRowBytes, Channels * p0, Channels * p1, in);
    }

    const int64_t count = Channels * (oB - oA);
    std::memset(out + 16 * count, 0, 16 * 16);  // what LinesToRows reads past the end
    for (int64_t o = oA; o < oB; ++o) {
      const ReduceRun& run = table.runs[o];
      const ReduceRun local{static_cast<int32_t>(run.first - p0),
                            static_cast<int32_t>(run.last - p0), run.headWeight, run.tailWeight};
      const ReduceLanes lanes = LanesFor(table, run);
      for (int c = 0; c < Channels; ++c) {
        ReduceSixteen(local, lanes, in + 16 * c, kLineStep, out + 16 * (Channels * (o - oA) + c));
      }
    }
    LinesToRows(out, count, destination, destinationStride, Channels * oA);
    oA = oB;
  }
}

// The strip loop of a picture with alpha, colour and opacity in one walk of
// the sixteen rows: the opacity of sixteen pixels is turned on its side
// first (line i the opacity of pixel x + i in every row), then their 48
// colour bytes, and colour line 3 × i + c is premultiplied by opacity line i,
// which is each byte premultiplied by its own pixel's opacity, as
// PremultiplySixteen gives it row by row. Pixels [x0, x1) of rows `width`
// pixels long go into `colourLines` (line t for colour byte 3 × x0 + t) and
// `alphaLines` (line i for pixel x0 + i), whole groups of sixteen pixels;
// no byte at or beyond a row's end is read. Sixteen pixels whose opacity is
// 255 in every row keep their colour ((255c + 127) ÷ 255 = c); sixteen whose
// opacity is 0 in every row have none.
constexpr int64_t kAheadBytes = 512;

void RowsAndAlphaToLines(const uint8_t* rows, int64_t stride, const uint8_t* alpha,
                         int64_t alphaStride, int64_t width, int64_t x0, int64_t x1,
                         uint8_t* colourLines, uint8_t* alphaLines) {
  const int64_t rowBytes = kPixelBytes * width;
  for (int64_t x = x0; x < x1; x += 16) {
    // Thirty-two rows read at once are more than the processor foresees on
    // its own: each row's bytes a few groups on are asked for ahead (a hint,
    // which reads nothing and faults on nothing).
#pragma GCC unroll 16
    for (int r = 0; r < kStripRows; ++r) {
      _mm_prefetch(reinterpret_cast<const char*>(rows + r * stride + kPixelBytes * x + kAheadBytes),
                   _MM_HINT_T0);
    }
    if ((x - x0) % 64 == 0) {
#pragma GCC unroll 16
      for (int r = 0; r < kStripRows; ++r) {
        _mm_prefetch(reinterpret_cast<const char*>(alpha + r * alphaStride + x + kAheadBytes),
                     _MM_HINT_T0);
      }
    }
    __m128i a[16];
    const int64_t pixels = width - x;
    if (pixels >= 16) {
#pragma GCC unroll 16
      for (int r = 0; r < kStripRows; ++r) {
        a[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(alpha + r * alphaStride + x));
      }
    } else {
      for (int r = 0; r < kStripRows; ++r) {
        alignas(16) uint8_t partial[16] = {};
        std::memcpy(partial, alpha + r * alphaStride + x, static_cast<size_t>(pixels));
        a[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(partial));
      }
    }
    Transpose16(a);
    __m128i all = a[0];
    __m128i any = a[0];
    uint8_t* alphaOut = alphaLines + 16 * (x - x0);
#pragma GCC unroll 16
    for (int i = 0; i < 16; ++i) {
      _mm_store_si128(reinterpret_cast<__m128i*>(alphaOut + 16 * i), a[i]);
      all = _mm_and_si128(all, a[i]);
      any = _mm_or_si128(any, a[i]);
    }
    const bool opaque = _mm_movemask_epi8(_mm_cmpeq_epi8(all, _mm_set1_epi8(-1))) == 0xFFFF;
    const bool transparent = _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF;
    uint8_t* colourOut = colourLines + 16 * kPixelBytes * (x - x0);
    if (transparent) {
      std::memset(colourOut, 0, 16 * 48);
      continue;
    }
#pragma GCC unroll 3
    for (int part = 0; part < 3; ++part) {
      const int64_t b = kPixelBytes * x + 16 * part;
      const int64_t available = rowBytes - b;
      __m128i m[16];
      if (available >= 16) {
#pragma GCC unroll 16
        for (int r = 0; r < kStripRows; ++r) {
          m[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows + r * stride + b));
        }
      } else {
        for (int r = 0; r < kStripRows; ++r) {
          alignas(16) uint8_t partial[16] = {};
          if (available > 0) {
            std::memcpy(partial, rows + r * stride + b, static_cast<size_t>(available));
          }
          m[r] = _mm_load_si128(reinterpret_cast<const __m128i*>(partial));
        }
      }
      Transpose16(m);
      uint8_t* out = colourOut + 16 * 16 * part;
      if (opaque) {
#pragma GCC unroll 16
        for (int i = 0; i < 16; ++i)
          _mm_store_si128(reinterpret_cast<__m128i*>(out + 16 * i), m[i]);
        continue;
      }
#pragma GCC unroll 16
      for (int i = 0; i < 16; ++i) {
        _mm_store_si128(reinterpret_cast<__m128i*>(out + 16 * i),
                        PremultiplySixteen(m[i], a[(16 * part + i) / 3]));
      }
    }
  }
}

// ReduceStripAvx2 on sixteen rows of colour, premultiplied as they are read,
// and on their opacity, in one walk of the segments: each output's weights
// serve its four bytes.
void ReducePremultipliedStripAvx2(const ReduceView& table, const uint8_t* colour,
                                  int64_t colourStride, const uint8_t* alpha, int64_t alphaStride,
                                  uint8_t* destination, int64_t destinationStride,
                                  uint8_t* alphaDestination, int64_t alphaDestinationStride) {
  alignas(32) uint8_t colourIn[16 * kPixelBytes * (kSegmentPixels + 16)];
  alignas(32) uint8_t alphaIn[16 * (kSegmentPixels + 16)];
  alignas(32) uint8_t colourOut[16 * (kPixelBytes * kSegmentOutputs + 16)];
  alignas(32) uint8_t alphaOut[16 * (kSegmentOutputs + 16)];
  constexpr int64_t kColourLineStep = kPixelBytes * 16;
  const int64_t width = table.divisor;
  const bool narrow = table.longestRun <= kNarrowRunLimit;
  const int64_t n = table.count;
  for (int64_t oA = 0; oA < n;) {
    const int64_t p0 = table.runs[oA].first;
    int64_t oB = oA + 1;
    while (oB < n && oB - oA < kSegmentOutputs && table.runs[oB].last - p0 < kSegmentPixels) {
      ++oB;
    }
    const int64_t p1 = int64_t{table.runs[oB - 1].last} + 1;
    RowsAndAlphaToLines(colour, colourStride, alpha, alphaStride, width, p0, p1, colourIn, alphaIn);

    const int64_t outputs = oB - oA;
    // What LinesToRows reads past the end.
    std::memset(colourOut + 16 * kPixelBytes * outputs, 0, 16 * 16);
    std::memset(alphaOut + 16 * outputs, 0, 16 * 16);
    for (int64_t o = oA; o < oB; ++o) {
      const ReduceRun& run = table.runs[o];
      const ReduceRun local{static_cast<int32_t>(run.first - p0),
                            static_cast<int32_t>(run.last - p0), run.headWeight, run.tailWeight};
      const ReduceLanes lanes = LanesFor(table, run);
      if (narrow) {
        ReduceFourNarrow(local, lanes, colourIn, alphaIn, colourOut + 16 * kPixelBytes * (o - oA),
                         alphaOut + 16 * (o - oA));
        continue;
      }
      for (int c = 0; c < kChannels; ++c) {
        ReduceSixteen(local, lanes, colourIn + 16 * c, kColourLineStep,
                      colourOut + 16 * (kPixelBytes * (o - oA) + c));
      }
      ReduceSixteen(local, lanes, alphaIn, 16, alphaOut + 16 * (o - oA));
    }
    LinesToRows(colourOut, kPixelBytes * outputs, destination, destinationStride, kPixelBytes * oA);
    LinesToRows(alphaOut, outputs, alphaDestination, alphaDestinationStride, oA);
    oA = oB;
  }
}

// Eight bytes of the filter's interior: 32-bit multiply-adds that wrap as the
// uint32 sum does. The quotient is one double division, truncated toward
// zero, which is the integer quotient itself: |sum| and |divisor| are at most
// 2^31, so a quotient that is not a whole number lies at least 2^-32 of its
// size from the next whole number, and a rounding moves it by at most 2^-53
// of its size. It is clamped to 0..255 before the truncating conversion,
// which gives what clamping after it gives. The divisor is not 0 here.
inline void FilterEight(const uint8_t* center, const __m256i* weights, const int64_t* offsets,
                        size_t taps, __m256d divisor, uint8_t* out) {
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

// ---------------------------------------------------------------------------
// The table's entries: the vector loops where they apply, the plain ones
// elsewhere.

// Equal lengths copy, which the plain loop does.
bool Copies(const ReduceView& table) { return table.wholeWeight == table.divisor; }

void EnlargeRows(const EnlargeView& table, const uint8_t* source, int64_t sourceStride,
                 uint8_t* destination, int64_t destinationStride, int64_t y0, int64_t y1) {
  for (int64_t y = y0; y < y1; ++y) {
    EnlargeRowAvx2(table, source + y * sourceStride, destination + y * destinationStride);
  }
}

void ReduceRows(const ReduceView& table, const uint8_t* source, int64_t sourceStride,
                uint8_t* destination, int64_t destinationStride, int64_t y0, int64_t y1) {
  if (!table.division.exact || Copies(table) || table.count == 0) {
    PlainKernels().reduceRows(table, source, sourceStride, destination, destinationStride, y0, y1);
    return;
  }
  int64_t y = y0;
  // Sixteen rows at a time where every run fits a segment.
  if (table.longestRun <= kSegmentPixels) {
    const int64_t sourceRowBytes = kPixelBytes * int64_t{table.divisor};
    for (; y + kStripRows <= y1; y += kStripRows) {
      ReduceStripAvx2<kChannels>(table, source + y * sourceStride, sourceStride, sourceRowBytes,
                                 destination + y * destinationStride, destinationStride);
    }
  }
  for (; y < y1; ++y) {
    ReduceRowAvx2(table, source + y * sourceStride, destination + y * destinationStride);
  }
}

void PremultiplyRow(const uint8_t* colour, const uint8_t* alpha, int64_t width, uint8_t* out);

void ReducePremultipliedRows(const ReduceView& table, const uint8_t* colour, int64_t colourStride,
                             const uint8_t* alpha, int64_t alphaStride, uint8_t* scratch,
                             uint8_t* destination, int64_t destinationStride, int64_t y0,
                             int64_t y1) {
  const int64_t width = table.divisor;
  int64_t y = y0;
  if (table.division.exact && !Copies(table) && table.count != 0 &&
      table.longestRun <= kSegmentPixels) {
    for (; y + kStripRows <= y1; y += kStripRows) {
      ReduceStripAvx2<kChannels>(table, colour + y * colourStride, colourStride,
                                 kPixelBytes * width, destination + y * destinationStride,
                                 destinationStride, alpha + y * alphaStride, alphaStride);
    }
  }
  for (; y < y1; ++y) {
    PremultiplyRow(colour + y * colourStride, alpha + y * alphaStride, width, scratch);
    ReduceRows(table, scratch, 0, destination + y * destinationStride, 0, 0, 1);
  }
}

void ReducePlaneRows(const ReduceView& table, const uint8_t* source, int64_t sourceStride,
                     uint8_t* destination, int64_t destinationStride, int64_t y0, int64_t y1) {
  int64_t y = y0;
  if (table.division.exact && !Copies(table) && table.count != 0 &&
      table.longestRun <= kSegmentPixels) {
    const int64_t sourceRowBytes = table.divisor;
    for (; y + kStripRows <= y1; y += kStripRows) {
      ReduceStripAvx2<1>(table, source + y * sourceStride, sourceStride, sourceRowBytes,
                         destination + y * destinationStride, destinationStride);
    }
  }
  PlainKernels().reducePlaneRows(table, source, sourceStride, destination, destinationStride, y,
                                 y1);
}

void ReducePremultipliedRowsAndPlane(const ReduceView& table, const uint8_t* colour,
                                     int64_t colourStride, const uint8_t* alpha,
                                     int64_t alphaStride, uint8_t* scratch, uint8_t* destination,
                                     int64_t destinationStride, uint8_t* alphaDestination,
                                     int64_t alphaDestinationStride, int64_t y0, int64_t y1) {
  int64_t y = y0;
  if (table.division.exact && !Copies(table) && table.count != 0 &&
      table.longestRun <= kSegmentPixels) {
    for (; y + kStripRows <= y1; y += kStripRows) {
      ReducePremultipliedStripAvx2(
          table, colour + y * colourStride, colourStride, alpha + y * alphaStride, alphaStride,
          destination + y * destinationStride, destinationStride,
          alphaDestination + y * alphaDestinationStride, alphaDestinationStride);
    }
  }
  ReducePremultipliedRows(table, colour, colourStride, alpha, alphaStride, scratch, destination,
                          destinationStride, y, y1);
  ReducePlaneRows(table, alpha, alphaStride, alphaDestination, alphaDestinationStride, y, y1);
}

void EnlargeColumns(const EnlargeView& table, const uint8_t* intermediate, uint8_t* result,
                    int64_t stride, int64_t rowBytes, int64_t o0, int64_t o1) {
  if (rowBytes < 16) {
    PlainKernels().enlargeColumns(table, intermediate, result, stride, rowBytes, o0, o1);
    return;
  }
  for (int64_t o = o0; o < o1; ++o) {
    const EnlargeStep& step = table.steps[o];
    const uint8_t* first = intermediate + step.k * stride;
    const uint8_t* second = step.hasNext != 0 ? first + stride : nullptr;
    uint8_t* out = result + o * stride;
    FixedStep fixed;
    if (table.fixed != nullptr) {
      fixed = table.fixed[o];
    } else {
      FixSteps(table, o, o + 1, &fixed);
    }
    if (fixed.fits != 0) {
      EnlargeColumnRowFixed(fixed.w, fixed.w2, first, second, out, rowBytes);
    } else {
      EnlargeColumnRowAvx2(step, first, second, out, rowBytes);
    }
  }
}

void ReduceColumns(const ReduceView& table, const uint8_t* intermediate, uint8_t* result,
                   int64_t stride, int64_t rowBytes, int64_t o0, int64_t o1) {
  if (!table.division.exact || Copies(table) || rowBytes < 16) {
    PlainKernels().reduceColumns(table, intermediate, result, stride, rowBytes, o0, o1);
    return;
  }
  for (int64_t o = o0; o < o1; ++o) {
    ReduceColumnRowAvx2(table, table.runs[o], intermediate, stride, result + o * stride, rowBytes);
  }
}

void FilterInterior(const FilterTaps& taps, const uint8_t* center, uint8_t* output, int64_t count) {
  if (count < 8) {
    PlainKernels().filterInterior(taps, center, output, count);
    return;
  }
  // Local copies, which the byte stores below cannot be taken to change.
  const size_t tapCount = taps.count;
  __m256i weights[25];
  int64_t offsets[25];
  for (size_t t = 0; t < tapCount; ++t) {
    weights[t] = _mm256_set1_epi32(taps.cells[t]);
    offsets[t] = taps.offsets[t];
  }
  const __m256d divisor = _mm256_set1_pd(static_cast<double>(taps.divisor));
  int64_t j = 0;
  for (; j + 8 <= count; j += 8) {
    FilterEight(center + j, weights, offsets, tapCount, divisor, output + j);
  }
  if (j < count) {
    // The last eight bytes again, overlapping: the same bytes get the same
    // values (they are read from the filter's copy).
    j = count - 8;
    FilterEight(center + j, weights, offsets, tapCount, divisor, output + j);
  }
}

// The byte shuffles that spread 16 opacities over the 48 colour bytes of
// their 16 pixels, 16 bytes at a time: byte i of part j belongs to pixel
// (16j + i) ÷ 3.
inline __m128i SpreadPattern(int part) {
  alignas(16) int8_t pattern[16];
  for (int i = 0; i < 16; ++i) pattern[i] = static_cast<int8_t>((16 * part + i) / 3);
  return _mm_load_si128(reinterpret_cast<const __m128i*>(pattern));
}

// For interleaving: part j of the 48 bytes takes from row k the bytes whose
// place 16j + i has channel k, and nothing (0x80) elsewhere.
inline __m128i InterleavePattern(int part, int k) {
  alignas(16) int8_t pattern[16];
  for (int i = 0; i < 16; ++i) {
    const int g = 16 * part + i;
    pattern[i] = static_cast<int8_t>(g % 3 == k ? g / 3 : 0x80);
  }
  return _mm_load_si128(reinterpret_cast<const __m128i*>(pattern));
}

// For taking apart: row k's byte x is byte 3x + k of the 48, found in part
// (3x + k) ÷ 16; the pattern for part j takes it where it lies there.
inline __m128i DeinterleavePattern(int part, int k) {
  alignas(16) int8_t pattern[16];
  for (int x = 0; x < 16; ++x) {
    const int g = 3 * x + k;
    pattern[x] = static_cast<int8_t>(g / 16 == part ? g % 16 : 0x80);
  }
  return _mm_load_si128(reinterpret_cast<const __m128i*>(pattern));
}

void PremultiplyRow(const uint8_t* colour, const uint8_t* alpha, int64_t width, uint8_t* out) {
  const __m128i spread[3] = {SpreadPattern(0), SpreadPattern(1), SpreadPattern(2)};
  int64_t x = 0;
  // Thirty-two pixels, 96 bytes in six parts of sixteen, stored two parts at
  // a time.
  for (; x + 32 <= width; x += 32) {
    const __m128i a[2] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(alpha + x)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(alpha + x + 16))};
    for (int pair = 0; pair < 3; ++pair) {
      __m256i q[2];
      for (int half = 0; half < 2; ++half) {
        const int part = 2 * pair + half;
        const __m128i c =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(colour + 3 * x + 16 * part));
        q[half] = PremultiplyLanes(c, _mm_shuffle_epi8(a[part / 3], spread[part % 3]));
      }
      // Packing works within 128-bit halves: [0 lo, 1 lo | 0 hi, 1 hi].
      const __m256i bytes =
          _mm256_permute4x64_epi64(_mm256_packus_epi16(q[0], q[1]), _MM_SHUFFLE(3, 1, 2, 0));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 3 * x + 32 * pair), bytes);
    }
  }
  for (; x + 16 <= width; x += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(alpha + x));
    for (int part = 0; part < 3; ++part) {
      const __m128i c =
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(colour + 3 * x + 16 * part));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x + 16 * part),
                       PremultiplySixteen(c, _mm_shuffle_epi8(a, spread[part])));
    }
  }
  if (x < width) PlainKernels().premultiplyRow(colour + 3 * x, alpha + x, width - x, out + 3 * x);
}

void InterleaveRows(const uint8_t* row0, const uint8_t* row1, const uint8_t* row2, int64_t width,
                    uint8_t* out) {
  __m128i pattern[3][3];
  for (int part = 0; part < 3; ++part) {
    for (int k = 0; k < 3; ++k) pattern[part][k] = InterleavePattern(part, k);
  }
  int64_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m128i r[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + x)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(row1 + x)),
                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(row2 + x))};
    for (int part = 0; part < 3; ++part) {
      const __m128i bytes = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(r[0], pattern[part][0]),
                                                      _mm_shuffle_epi8(r[1], pattern[part][1])),
                                         _mm_shuffle_epi8(r[2], pattern[part][2]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x + 16 * part), bytes);
    }
  }
  if (x < width) {
    PlainKernels().interleaveRows(row0 + x, row1 + x, row2 + x, width - x, out + 3 * x);
  }
}

void DeinterleaveRow(const uint8_t* in, int64_t width, uint8_t* row0, uint8_t* row1,
                     uint8_t* row2) {
  __m128i pattern[3][3];
  for (int part = 0; part < 3; ++part) {
    for (int k = 0; k < 3; ++k) pattern[k][part] = DeinterleavePattern(part, k);
  }
  uint8_t* rows[3] = {row0, row1, row2};
  int64_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m128i parts[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * x)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * x + 16)),
                              _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 3 * x + 32))};
    for (int k = 0; k < 3; ++k) {
      const __m128i bytes = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(parts[0], pattern[k][0]),
                                                      _mm_shuffle_epi8(parts[1], pattern[k][1])),
                                         _mm_shuffle_epi8(parts[2], pattern[k][2]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(rows[k] + x), bytes);
    }
  }
  if (x < width)
    PlainKernels().deinterleaveRow(in + 3 * x, width - x, row0 + x, row1 + x, row2 + x);
}

// The division of Unpremultiply, c = (p × 255 + a ÷ 2) ÷ a at most 255 and
// 0 where a = 0, in 16-bit lanes: the dividend n is at most 255 × 255 +
// 127, and m = ⌊65536 ÷ a⌋ (65535 for a = 1) gives the estimate (n × m) >>
// 16, which is the quotient or one less; the remainder n − q × a, below 2a,
// says which (DivisionReciprocal and DivideByReciprocal in
// processing/alpha.h state it, and the tests check it for every 16-bit n
// and every opacity, and the kernels for every pair of bytes). One division
// per pixel, not per byte, finds m: 65536 ÷ a in single precision,
// truncated. That is ⌊65536 ÷ a⌋ exactly: a power of two divides exactly,
// and any other quotient lies at least 1 ÷ a ≥ 1 ÷ 255 from a whole number
// while its rounding error is at most 2^-8 (half a unit in the last place
// of a value below 2^16). The pack to 16 bits saturates 65536 (a = 1) to
// 65535, and the conversion of the infinite quotient of a = 0, the integer
// 0x80000000, to 0.
// Lane i of part j (colour bytes 16j to 16j + 15 of sixteen pixels) belongs
// to pixel (16j + i) ÷ 3. A 256-bit shuffle takes from each 128-bit half of
// its source alone: the opacities stand in both halves, and the reciprocals,
// 16-bit, eight pixels to a half, are arranged so that each half of part j
// finds its pixels (part 0 needs pixels 0 to 5, part 1 lanes 0 to 7 pixels 5
// to 7 and lanes 8 to 15 pixels 8 to 10, part 2 pixels 10 to 15).
struct SixteenPixels {
  __m256i opacity;        // the sixteen opacities, in both halves
  __m256i reciprocal[3];  // the sources of part j's reciprocals
};

struct WordPatterns {
  __m256i opacity[3];
  __m256i reciprocal[3];
};

inline WordPatterns MakeWordPatterns() {
  WordPatterns patterns;
  for (int part = 0; part < 3; ++part) {
    alignas(32) int8_t a[32];
    alignas(32) int8_t m[32];
    for (int i = 0; i < 16; ++i) {
      const int pixel = (16 * part + i) / 3;
      a[2 * i] = static_cast<int8_t>(pixel);
      a[2 * i + 1] = -1;  // 0x80 and above: a zero byte
      m[2 * i] = static_cast<int8_t>(2 * (pixel % 8));
      m[2 * i + 1] = static_cast<int8_t>(2 * (pixel % 8) + 1);
    }
    patterns.opacity[part] = _mm256_load_si256(reinterpret_cast<const __m256i*>(a));
    patterns.reciprocal[part] = _mm256_load_si256(reinterpret_cast<const __m256i*>(m));
  }
  return patterns;
}

inline SixteenPixels ReciprocalsOf(__m128i a) {
  const __m256 whole = _mm256_set1_ps(65536.0f);
  const __m256i lo =
      _mm256_cvttps_epi32(_mm256_div_ps(whole, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(a))));
  const __m256i hi = _mm256_cvttps_epi32(
      _mm256_div_ps(whole, _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_srli_si128(a, 8)))));
  // Packing works within 128-bit halves: [lo 0-3, hi 0-3 | lo 4-7, hi 4-7].
  const __m256i m = _mm256_permute4x64_epi64(_mm256_packus_epi32(lo, hi), _MM_SHUFFLE(3, 1, 2, 0));
  SixteenPixels pixels;
  pixels.opacity = _mm256_broadcastsi128_si256(a);
  pixels.reciprocal[0] = _mm256_permute4x64_epi64(m, _MM_SHUFFLE(1, 0, 1, 0));
  pixels.reciprocal[1] = m;
  pixels.reciprocal[2] = _mm256_permute4x64_epi64(m, _MM_SHUFFLE(3, 2, 3, 2));
  return pixels;
}

// Part `part` of the colour of sixteen pixels divided back: `p` the
// premultiplied colour bytes as sixteen 16-bit lanes. A colour p ≥ a ≥ 1
// gives 255 whatever p is ((255p + a ÷ 2) ÷ a ≥ 255), and so does p = a:
// (255a + a ÷ 2) ÷ a = 255 as a ÷ 2 < a. Taking min(p, a) for p thus keeps
// every result, keeps every quotient at most 255 with no clamp, and makes
// a = 0 give 0 on its own: n = 0, estimate 0, and the comparison with
// a − 1 saturated to 0 says no.
inline __m128i UnpremultiplyPart(__m256i p, const SixteenPixels& pixels,
                                 const WordPatterns& patterns, int part) {
  const __m256i a = _mm256_shuffle_epi8(pixels.opacity, patterns.opacity[part]);
  const __m256i m = _mm256_shuffle_epi8(pixels.reciprocal[part], patterns.reciprocal[part]);
  const __m256i n = _mm256_add_epi16(
      _mm256_mullo_epi16(_mm256_min_epu16(p, a), _mm256_set1_epi16(255)), _mm256_srli_epi16(a, 1));
  const __m256i estimate = _mm256_mulhi_epu16(n, m);
  const __m256i remainder = _mm256_sub_epi16(n, _mm256_mullo_epi16(estimate, a));
  // remainder ≥ a, as remainder > a − 1: both below 2^15, so the signed
  // comparison holds; the mask is −1 where it is true.
  const __m256i above = _mm256_cmpgt_epi16(remainder, _mm256_subs_epu16(a, _mm256_set1_epi16(1)));
  const __m256i q = _mm256_sub_epi16(estimate, above);
  return _mm_packus_epi16(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
}

void UnpremultiplyRow(uint8_t* colour, const uint8_t* alpha, int64_t width) {
  const WordPatterns patterns = MakeWordPatterns();
  int64_t x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(alpha + x));
    // Sixteen opaque pixels keep their colour ((p × 255 + 127) ÷ 255 = p);
    // sixteen transparent ones become 0.
    const int opaque = _mm_movemask_epi8(_mm_cmpeq_epi8(a, _mm_set1_epi8(-1)));
    if (opaque == 0xFFFF) continue;
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(a, _mm_setzero_si128())) == 0xFFFF) {
      std::memset(colour + 3 * x, 0, 48);
      continue;
    }
    const SixteenPixels pixels = ReciprocalsOf(a);
    for (int part = 0; part < 3; ++part) {
      uint8_t* at = colour + 3 * x + 16 * part;
      const __m256i c = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(at),
                       UnpremultiplyPart(c, pixels, patterns, part));
    }
  }
  if (x < width) PlainKernels().unpremultiplyRow(colour + 3 * x, alpha + x, width - x);
}

// Premultiplied pixels of 4 bytes: the 3 colour bytes, each Premultiply(c,
// a), and the opacity a itself, which is Premultiply(255, a) (255a + 127 <
// 256a): the fourth lane of each pixel is given 255 as its colour.
void PremultiplyToFourBytes(const uint8_t* colour, const uint8_t* alpha, int64_t width,
                            uint8_t* out) {
  const __m128i toPixels = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i opaqueLane = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
  const __m128i spreadAlpha = _mm_setr_epi8(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
  int64_t x = 0;
  // Four pixels a step; the sixteen colour bytes read end within the row.
  for (; 3 * x + 16 <= 3 * width; x += 4) {
    const __m128i c = _mm_or_si128(
        _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(colour + 3 * x)),
                         toPixels),
        opaqueLane);
    int32_t fourAlpha;
    std::memcpy(&fourAlpha, alpha + x, sizeof fourAlpha);
    const __m128i a = _mm_shuffle_epi8(_mm_cvtsi32_si128(fourAlpha), spreadAlpha);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), PremultiplySixteen(c, a));
  }
  for (; x < width; ++x) {
    for (int k = 0; k < 3; ++k) {
      out[4 * x + k] = static_cast<uint8_t>((colour[3 * x + k] * uint32_t{alpha[x]} + 127) / 255);
    }
    out[4 * x + 3] = alpha[x];
  }
}

// EnlargeRowAvx2 on pixels of 4 bytes (PremultiplyToFourBytes): the same
// operations on the fourth lane, which is the opacity, so that one walk of
// the row gives both.
void EnlargeFourByteRow(const EnlargeView& table, const uint8_t* pixels, uint8_t* destination,
                        uint8_t* alphaDestination) {
  const __m128i lowBytes =
      _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
  const int64_t n = table.count;
  for (int64_t j = 0; j < n; ++j) {
    const EnlargeStep& step = table.steps[j];
    const uint8_t* sample = pixels + 4 * int64_t{step.k};
    __m128i t = TruncatedProducts(WidenFour(sample), _mm256_set1_pd(step.w));
    if (step.hasNext != 0) {
      t = _mm_add_epi32(t, TruncatedProducts(WidenFour(sample + 4), _mm256_set1_pd(step.w2)));
    }
    const int32_t bytes = _mm_cvtsi128_si32(_mm_shuffle_epi8(t, lowBytes));
    uint8_t* out = destination + kPixelBytes * j;
    if (j + 1 < n) {
      std::memcpy(out, &bytes, sizeof bytes);  // the fourth byte is the next pixel's, rewritten
    } else {
      out[0] = static_cast<uint8_t>(bytes);
      out[1] = static_cast<uint8_t>(bytes >> 8);
      out[2] = static_cast<uint8_t>(bytes >> 16);
    }
    alphaDestination[j] = static_cast<uint8_t>(bytes >> 24);
  }
}

void EnlargePremultipliedRows(const EnlargeView& table, const uint8_t* colour, int64_t colourStride,
                              const uint8_t* alpha, int64_t alphaStride, uint8_t* scratch,
                              uint8_t* destination, int64_t destinationStride,
                              uint8_t* alphaDestination, int64_t alphaDestinationStride, int64_t y0,
                              int64_t y1) {
  for (int64_t y = y0; y < y1; ++y) {
    PremultiplyToFourBytes(colour + y * colourStride, alpha + y * alphaStride, table.oldLength,
                           scratch);
    EnlargeFourByteRow(table, scratch, destination + y * destinationStride,
                       alphaDestination + y * alphaDestinationStride);
  }
}

// Sixteen bytes of a result row of enlargeColumns, from the two rows (or one)
// of a step, by the weights' 16-bit forms when they have them.
// One result row's colour from `words(b)`, its bytes b to b + 15 as 16-bit
// lanes, divided back by the row's opacity `alphaRow` sixteen pixels at a
// time and stored once. The last sixteen pixels of a row that is not a
// multiple of sixteen long are made again, overlapping, from the
// intermediate rows: the same bytes get the same values.
template <typename Words>
inline void UnpremultipliedRow(const Words& words, const uint8_t* alphaRow, uint8_t* out,
                               int64_t width, const WordPatterns& patterns) {
  const int64_t lastChunk = width - 16;
  for (int64_t i = 0; i < width; i += 16) {
    const int64_t x = i < lastChunk ? i : lastChunk;
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(alphaRow + x));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(a, _mm_setzero_si128())) == 0xFFFF) {
      std::memset(out + 3 * x, 0, 48);
      continue;
    }
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(a, _mm_set1_epi8(-1))) == 0xFFFF) {
      // Opaque pixels keep their colour: (p × 255 + 127) ÷ 255 = p.
#pragma GCC unroll 3
      for (int part = 0; part < 3; ++part) {
        const int64_t b = 3 * x + 16 * part;
        const __m256i p = words(b);
        _mm_storeu_si128(
            reinterpret_cast<__m128i*>(out + b),
            _mm_packus_epi16(_mm256_castsi256_si128(p), _mm256_extracti128_si256(p, 1)));
      }
      continue;
    }
    const SixteenPixels pixels = ReciprocalsOf(a);
#pragma GCC unroll 3
    for (int part = 0; part < 3; ++part) {
      const int64_t b = 3 * x + 16 * part;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + b),
                       UnpremultiplyPart(words(b), pixels, patterns, part));
    }
  }
}

// reduceColumns on the opacity and the colour of result rows [o0, o1), the
// colour divided back sixteen pixels at a time as it is made and stored
// once, as in EnlargeColumnsUnpremultiplied.
void ReduceColumnsUnpremultiplied(const ReduceView& table, const uint8_t* colour,
                                  const uint8_t* alpha, uint8_t* result, uint8_t* alphaResult,
                                  int64_t stride, int64_t width, int64_t o0, int64_t o1) {
  if (!table.division.exact || Copies(table) || width < 16) {
    ReduceColumns(table, alpha, alphaResult, width, width, o0, o1);
    ReduceColumns(table, colour, result, stride, kPixelBytes * width, o0, o1);
    for (int64_t o = o0; o < o1; ++o) {
      UnpremultiplyRow(result + o * stride, alphaResult + o * width, width);
    }
    return;
  }
  const WordPatterns patterns = MakeWordPatterns();
  for (int64_t o = o0; o < o1; ++o) {
    const ReduceRun& run = table.runs[o];
    uint8_t* alphaOut = alphaResult + o * width;
    ReduceColumnRowAvx2(table, run, alpha, width, alphaOut, width);
    const ReduceLanes lanes = LanesFor(table, run);
    const auto words = [&](int64_t b) {
      return ReduceSixteenWords(run, lanes, colour + b, stride);
    };
    UnpremultipliedRow(words, alphaOut, result + o * stride, width, patterns);
  }
}

void EnlargeColumnsUnpremultiplied(const EnlargeView& table, const uint8_t* colour,
                                   const uint8_t* alpha, uint8_t* result, uint8_t* alphaResult,
                                   int64_t stride, int64_t width, int64_t o0, int64_t o1) {
  if (width < 16) {
    EnlargeColumns(table, alpha, alphaResult, width, width, o0, o1);
    EnlargeColumns(table, colour, result, stride, kPixelBytes * width, o0, o1);
    for (int64_t o = o0; o < o1; ++o) {
      UnpremultiplyRow(result + o * stride, alphaResult + o * width, width);
    }
    return;
  }
  const WordPatterns patterns = MakeWordPatterns();
  for (int64_t o = o0; o < o1; ++o) {
    const EnlargeStep& step = table.steps[o];
    FixedStep fixed;
    if (table.fixed != nullptr) {
      fixed = table.fixed[o];
    } else {
      FixSteps(table, o, o + 1, &fixed);
    }
    // The opacity row first; the colour is divided by it sixteen pixels at
    // a time as it is made, and stored once.
    const uint8_t* firstAlpha = alpha + step.k * width;
    const uint8_t* secondAlpha = step.hasNext != 0 ? firstAlpha + width : nullptr;
    uint8_t* alphaOut = alphaResult + o * width;
    if (fixed.fits != 0) {
      EnlargeColumnRowFixed(fixed.w, fixed.w2, firstAlpha, secondAlpha, alphaOut, width);
    } else {
      EnlargeColumnRowAvx2(step, firstAlpha, secondAlpha, alphaOut, width);
    }
    // The colour row by the same step, one loop for each form of its terms.
    const uint8_t* first = colour + step.k * stride;
    const uint8_t* second = first + stride;  // read only with a second term
    uint8_t* out = result + o * stride;
    if (fixed.fits != 0) {
      const __m256i w = _mm256_set1_epi16(static_cast<int16_t>(fixed.w));
      const __m256i w2 = _mm256_set1_epi16(static_cast<int16_t>(fixed.w2));
      if (step.hasNext != 0) {
        const auto words = [&](int64_t b) {
          return FixedSixteenWords(first + b, second + b, w, w2);
        };
        UnpremultipliedRow(words, alphaOut, out, width, patterns);
      } else {
        const auto words = [&](int64_t b) { return FixedSixteenWords(first + b, nullptr, w, w2); };
        UnpremultipliedRow(words, alphaOut, out, width, patterns);
      }
    } else {
      const __m256d w = _mm256_set1_pd(step.w);
      const __m256d w2 = _mm256_set1_pd(step.w2);
      if (step.hasNext != 0) {
        const auto words = [&](int64_t b) {
          return _mm256_cvtepu8_epi16(EnlargeSixteenBytes(first + b, second + b, w, w2));
        };
        UnpremultipliedRow(words, alphaOut, out, width, patterns);
      } else {
        const auto words = [&](int64_t b) {
          return _mm256_cvtepu8_epi16(EnlargeSixteenOneBytes(first + b, w));
        };
        UnpremultipliedRow(words, alphaOut, out, width, patterns);
      }
    }
  }
}

constexpr PassKernels kAvx2Kernels = {EnlargeRows,
                                      ReduceRows,
                                      EnlargeColumns,
                                      ReduceColumns,
                                      FilterInterior,
                                      PremultiplyRow,
                                      InterleaveRows,
                                      DeinterleaveRow,
                                      UnpremultiplyRow,
                                      ReducePlaneRows,
                                      ReducePremultipliedRows,
                                      EnlargePremultipliedRows,
                                      EnlargeColumnsUnpremultiplied,
                                      ReducePremultipliedRowsAndPlane,
                                      ReduceColumnsUnpremultiplied};

}  // namespace

const PassKernels* Avx2Kernels() { return &kAvx2Kernels; }

}  // namespace skalivo
