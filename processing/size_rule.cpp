#include "processing/size_rule.h"

#include <cstdint>
#include <limits>

namespace skalivo {

namespace {

// A candidate as the unsigned value the Best Fit and AtLeast tests compare.
// Truncates toward zero; 2^32 and beyond saturate (only an absurdly elongated
// source gets there), and a NaN from a zero-sized source counts as 0.
uint32_t TruncateCandidate(double value) {
  if (!(value > 0.0)) return 0;
  if (value >= 4294967296.0) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(value);
}

// A size recomputed from a signed target. Truncates toward zero; values
// beyond the signed 32-bit range saturate, so a size too large to represent
// stays too large to allocate.
int32_t TruncateSize(double value) {
  if (value != value) return 0;
  if (value >= 2147483648.0) return std::numeric_limits<int32_t>::max();
  if (value <= -2147483649.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

// A candidate handed on as the output, which is a signed size.
int32_t CandidateAsSize(uint32_t candidate) {
  if (candidate > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  return static_cast<int32_t>(candidate);
}

}  // namespace

OutputSize ComputeOutputSize(bool fitWidth, bool fitHeight, bool bestFit, bool atLeast,
                             uint32_t targetWidth, uint32_t targetHeight, int32_t sourceWidth,
                             int32_t sourceHeight) {
  const double srcW = static_cast<double>(sourceWidth);
  const double srcH = static_cast<double>(sourceHeight);
  const uint32_t W = targetWidth;
  const uint32_t H = targetHeight;

  // The two aspect-keeping candidates: quotient first, then product. The
  // order matters: 11 × (15 ÷ 11) is just below 15 and truncates to 14.
  const double heightRatio = static_cast<double>(H) / srcH;
  const uint32_t fitW = TruncateCandidate(srcW * heightRatio);
  const double widthRatio = static_cast<double>(W) / srcW;
  const uint32_t fitH = TruncateCandidate(srcH * widthRatio);

  bool useWidth = fitWidth;
  bool useHeight = fitHeight;
  if (bestFit) {
    useWidth = fitW != 0 && fitH <= H;
    useHeight = fitH != 0 && fitW <= W;
  }
  // After Best Fit, so that AtLeast decides when both are set.
  if (atLeast) {
    useWidth = fitW != 0 && fitH >= H;
    useHeight = fitH != 0 && fitW >= W;
  }

  // The target enters the output as a signed value, both directly and in
  // the recomputed quotients.
  const int32_t signedW = static_cast<int32_t>(W);
  const int32_t signedH = static_cast<int32_t>(H);
  OutputSize size;
  if (useWidth) {
    size.width = signedW;
    if (useHeight) {
      size.height = signedH;
    } else {
      const double ratio = static_cast<double>(signedW) / srcW;
      size.height = TruncateSize(srcH * ratio);
    }
  } else if (useHeight) {
    size.height = signedH;
    const double ratio = static_cast<double>(signedH) / srcH;
    size.width = TruncateSize(srcW * ratio);
  } else {
    size.width = CandidateAsSize(fitW);
    size.height = CandidateAsSize(fitH);
  }
  return size;
}

}  // namespace skalivo
