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

// "Width", "Height", both, "Best Fit" and "AtLeast" in double precision,
// quotient first then product, truncating; the Best Fit and AtLeast tests
// compare unsigned values. Pure; any thread.
OutputSize ComputeOutputSize(bool fitWidth, bool fitHeight, bool bestFit, bool atLeast,
                             uint32_t targetWidth, uint32_t targetHeight,
                             int32_t sourceWidth, int32_t sourceHeight);

}  // namespace skalivo

#endif  // SKALIVO_PROCESSING_SIZE_RULE_H_
