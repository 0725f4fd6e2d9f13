#include "processing/filter.h"

namespace skalivo {
FilterKernel& TheFilterKernel() {
  static FilterKernel kernel;
  return kernel;
}
bool ApplyFilter(ImageStore&, const FilterKernel&, ProgressSink*) { return false; }
}  // namespace skalivo
