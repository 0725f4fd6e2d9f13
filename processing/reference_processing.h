// The plain passes the tests compare every fast path with: the resampler and
// the filter as the program runs them, but with the plain kernels (the loops
// that state the arithmetic, one line at a time) on the calling thread
// alone. That is the path a processor without AVX2, or a one-thread
// setting, takes in production, so the tests' reference is a path the
// program really runs.
#ifndef SKALIVO_PROCESSING_REFERENCE_PROCESSING_H_
#define SKALIVO_PROCESSING_REFERENCE_PROCESSING_H_

#include <cstdint>

#include "image/image_store.h"
#include "image/report.h"
#include "processing/filter.h"
#include "processing/progress.h"

namespace skalivo {

// Resize (resampler.h) with the plain kernels on one thread. Switches the
// process's kernels and thread count for the call and puts both back after
// it, so no other pass may run meanwhile.
[[nodiscard]] bool ReferenceResize(ImageStore& store, int32_t newWidth, int32_t newHeight,
                                   bool applyFilter, ProgressSink* progress, Report& report);

// ApplyFilter (filter.h) the same way.
[[nodiscard]] bool ReferenceApplyFilter(ImageStore& store, const FilterKernel& kernel,
                                        ProgressSink* progress, Report& report);

}  // namespace skalivo

#endif  // SKALIVO_PROCESSING_REFERENCE_PROCESSING_H_
