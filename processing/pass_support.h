// Small pieces of arithmetic that the fast passes and the plain reference
// passes share, so that both report and store the same values.
#ifndef SKALIVO_PROCESSING_PASS_SUPPORT_H_
#define SKALIVO_PROCESSING_PASS_SUPPORT_H_

#include <cstdint>

#include "image/allocation.h"

namespace skalivo {

// Resize's position ⌊100 × i ÷ T⌋, exact in 64-bit integers (i and T stay
// below 2^33, and the division of non-negative values is the floor).
inline int ResizeProgressPosition(int64_t i, int64_t T) { return static_cast<int>(100 * i / T); }

// ApplyFilter's position trunc((i ÷ F + 0.5) × 100) in double precision,
// one operation at a time; 0 for a one-row picture (F = 0).
inline int FilterProgressPosition(int64_t i, int64_t F) {
  if (F == 0) return 0;
  const double quotient = static_cast<double>(i) / static_cast<double>(F);
  const double shifted = quotient + 0.5;
  const double scaled = shifted * 100.0;
  return static_cast<int>(scaled);
}

// One term added to the filter's weighted sum. Two's complement: a sum that
// leaves the 32-bit range wraps, computed unsigned because signed overflow
// is undefined; the sum is then the same in any order of its terms.
inline uint32_t AddFilterTerm(uint32_t sum, int32_t cell, uint8_t byte) {
  return sum + static_cast<uint32_t>(cell) * uint32_t{byte};
}

// The filtered byte for a weighted sum: truncating division, clamped to
// 0..255; a divisor of 0 gives 0.
inline uint8_t FilteredByte(int32_t sum, int32_t divisor) {
  if (divisor == 0) return 0;
  // In 64 bits, so that the one quotient beyond 32 bits, −2^31 ÷ −1, is 2^31.
  const int64_t q = int64_t{sum} / int64_t{divisor};
  if (q > 255) return 255;
  if (q < 0) return 0;
  return static_cast<uint8_t>(q);
}

}  // namespace skalivo

#endif  // SKALIVO_PROCESSING_PASS_SUPPORT_H_
