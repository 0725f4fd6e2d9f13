#include "image/formats/png_decode.h"

#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <smmintrin.h>
#endif

namespace skalivo {

namespace {

inline int Paeth(int a, int b, int c) {
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Byte by byte: any pixel size. `a` is the sample to the left, `b` above it,
// `c` above the left one; zero beyond the row's start.
void UnfilterBytes(int type, const uint8_t* in, const uint8_t* up, size_t bytes, size_t bpp,
                   uint8_t* out) {
  for (size_t i = 0; i < bytes; ++i) {
    const int a = i >= bpp ? out[i - bpp] : 0;
    const int b = up[i];
    const int c = i >= bpp ? up[i - bpp] : 0;
    int prediction = 0;
    switch (type) {
      case 1:
        prediction = a;
        break;
      case 2:
        prediction = b;
        break;
      case 3:
        prediction = (a + b) >> 1;
        break;
      case 4:
        prediction = Paeth(a, b, c);
        break;
      default:
        break;
    }
    out[i] = static_cast<uint8_t>(in[i] + prediction);
  }
}

#if defined(__SSE2__)
// A pixel of 3 or 4 bytes at a time, its samples in 16-bit lanes: the
// filters whose prediction takes the pixel to the left, which makes each
// pixel wait for the one before.
template <size_t kBpp>
inline __m128i LoadPixel(const uint8_t* p) {
  // Byte by byte for three, which keeps the load from waiting for a store.
  uint32_t v;
  if constexpr (kBpp == 4) {
    std::memcpy(&v, p, 4);
  } else {
    v = uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16;
  }
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(v)), _mm_setzero_si128());
}
template <size_t kBpp>
inline void StorePixel(uint8_t* p, __m128i v) {
  const uint32_t bytes = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(v, v)));
  std::memcpy(p, &bytes, kBpp);
}
// Sub and Average.
template <size_t kBpp>
void UnfilterLeft(int type, const uint8_t* in, const uint8_t* up, size_t bytes, uint8_t* out) {
  const __m128i low = _mm_set1_epi16(0xFF);
  __m128i a = _mm_setzero_si128();
  for (size_t i = 0; i < bytes; i += kBpp) {
    const __m128i x = LoadPixel<kBpp>(in + i);
    const __m128i prediction =
        type == 1 ? a : _mm_srli_epi16(_mm_add_epi16(a, LoadPixel<kBpp>(up + i)), 1);
    a = _mm_and_si128(_mm_add_epi16(x, prediction), low);
    StorePixel<kBpp>(out + i, a);
  }
}

// Paeth, arranged so that the pixel to the left takes few steps to the next:
// with d = b − c and e = a − c, |p − a| = |d| is known ahead, |p − b| = |e|,
// |p − c| = |d + e|; a is taken when |d| is at most the smaller of the other
// two, else b unless |e| > |d + e|. On SSE4.1 for its absolute value and
// blend, one step each.
template <size_t kBpp>
__attribute__((target("sse4.1"))) void UnfilterPaeth41(const uint8_t* in, const uint8_t* up,
                                                       size_t bytes, uint8_t* out) {
  const __m128i low = _mm_set1_epi16(0xFF);
  __m128i a = _mm_setzero_si128();
  __m128i c = _mm_setzero_si128();
  for (size_t i = 0; i < bytes; i += kBpp) {
    const __m128i x = LoadPixel<kBpp>(in + i);
    const __m128i b = LoadPixel<kBpp>(up + i);
    const __m128i d = _mm_sub_epi16(b, c);
    const __m128i pa = _mm_abs_epi16(d);
    const __m128i e = _mm_sub_epi16(a, c);
    const __m128i pb = _mm_abs_epi16(e);
    const __m128i pc = _mm_abs_epi16(_mm_add_epi16(d, e));
    const __m128i notA = _mm_cmpgt_epi16(pa, _mm_min_epi16(pb, pc));
    const __m128i bOrC = _mm_blendv_epi8(b, c, _mm_cmpgt_epi16(pb, pc));
    a = _mm_and_si128(_mm_add_epi16(x, _mm_blendv_epi8(a, bOrC, notA)), low);
    StorePixel<kBpp>(out + i, a);
    c = b;
  }
}

template <size_t kBpp>
void UnfilterPixels(int type, const uint8_t* in, const uint8_t* up, size_t bytes, uint8_t* out) {
  static const bool sse41 = __builtin_cpu_supports("sse4.1") != 0;
  if (type != 4) {
    UnfilterLeft<kBpp>(type, in, up, bytes, out);
  } else if (sse41) {
    UnfilterPaeth41<kBpp>(in, up, bytes, out);
  } else {
    UnfilterBytes(type, in, up, bytes, kBpp, out);
  }
}
#endif

}  // namespace

bool UnfilterPngRow(int type, const uint8_t* filtered, const uint8_t* previous, size_t bytes,
                    int bpp, uint8_t* out) {
  if (type < 0 || type > 4) return false;
  const size_t step = static_cast<size_t>(bpp);
  if (type == 0) {
    std::memcpy(out, filtered, bytes);
  } else if (type == 2) {
    for (size_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(filtered[i] + previous[i]);
#if defined(__SSE2__)
  } else if (step == 3 && bytes % 3 == 0) {
    UnfilterPixels<3>(type, filtered, previous, bytes, out);
  } else if (step == 4 && bytes % 4 == 0) {
    UnfilterPixels<4>(type, filtered, previous, bytes, out);
#endif
  } else {
    UnfilterBytes(type, filtered, previous, bytes, step, out);
  }
  return true;
}

}  // namespace skalivo
