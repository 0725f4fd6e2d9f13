#include "processing/size_rule.h"

namespace skalivo {
OutputSize ComputeOutputSize(bool, bool, bool, bool, uint32_t targetWidth, uint32_t targetHeight, int32_t, int32_t) {
  return {static_cast<int32_t>(targetWidth), static_cast<int32_t>(targetHeight)};
}
}  // namespace skalivo
