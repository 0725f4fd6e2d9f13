#include "processing/resampler.h"

namespace skalivo {
void EnlargeLine(int32_t, int32_t, const uint8_t*, uint8_t*, int64_t) {}
void ReduceLine(int32_t, int32_t, const uint8_t*, uint8_t*, int64_t) {}
bool Resize(ImageStore&, int32_t, int32_t, bool, ProgressSink*) { return false; }
}  // namespace skalivo
