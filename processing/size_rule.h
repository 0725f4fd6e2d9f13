// The output size of one file from the fit choices and the target box.
#ifndef SKALIVO_PROCESSING_SIZE_RULE_H_
#define SKALIVO_PROCESSING_SIZE_RULE_H_

#include <cstdint>

namespace skalivo {

struct OutputSize {
  int32_t width;
  int32_t height;
  bool operator==(const OutputSize&) const = default;
};

// The width and height of the result for a source of sourceWidth ×
// sourceHeight (both at least 2) and the target box targetWidth ×
// targetHeight:
//   - fitWidth: the target width, the height that keeps the aspect ratio;
//   - fitHeight: the target height, the width that keeps the aspect ratio;
//   - both: the target box, aspect ratio ignored;
//   - bestFit: the largest aspect-keeping size inside the box;
//   - atLeast: the smallest aspect-keeping size covering the box (it wins
//     when bestFit is set too);
//   - no box, or Best Fit or AtLeast allowing neither fit (a candidate of
//     0, or truncation failing both tests): the two aspect-keeping
//     candidates.
// Candidates are computed in double precision, quotient first then product,
// and truncated toward zero; the Best Fit and AtLeast tests compare unsigned
// 32-bit values, while the target becomes the output as a signed value, so a
// target of 2^31 or more gives a negative size that Resize refuses.
// A candidate of 2^31 or more (a very elongated source with a large target)
// becomes the largest signed size, never a wrapped small one, so Resize fails
// to allocate it instead of making a smaller picture.
// Pure; any thread.
//
// Example: ComputeOutputSize(true, false, false, false, 164, 200, 640, 480)
// gives 164 × 122 (164 ÷ 640 is just below 0.25625 in double precision).
OutputSize ComputeOutputSize(bool fitWidth, bool fitHeight, bool bestFit, bool atLeast,
                             uint32_t targetWidth, uint32_t targetHeight, int32_t sourceWidth,
                             int32_t sourceHeight);

}  // namespace skalivo

#endif  // SKALIVO_PROCESSING_SIZE_RULE_H_
