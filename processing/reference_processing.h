// The plain passes, one line or one byte at a time exactly as the resampler
// and the filter are defined. The program runs the fast passes of
// resampler.h and filter.h; these stay as the reference that every fast path
// must equal byte for byte (the tests and the micro-benchmarks compare them).
#ifndef SKALIVO_PROCESSING_REFERENCE_PROCESSING_H_
#define SKALIVO_PROCESSING_REFERENCE_PROCESSING_H_

#include <cstdint>

#include "image/image_store.h"
#include "image/report.h"
#include "processing/filter.h"
#include "processing/progress.h"

namespace skalivo {

// Resize's contract (resampler.h), done row by row with EnlargeLine or
// ReduceLine, then column by column down the stride, on the calling thread;
// a position after each row and each column.
[[nodiscard]] bool ReferenceResize(ImageStore& store, int32_t newWidth, int32_t newHeight,
                                   bool applyFilter, ProgressSink* progress, Report& report);

// ApplyFilter's contract (filter.h), done byte by byte with a test of every
// neighbour against the picture's edges, on the calling thread.
[[nodiscard]] bool ReferenceApplyFilter(ImageStore& store, const FilterKernel& kernel,
                                        ProgressSink* progress, Report& report);

}  // namespace skalivo

#endif  // SKALIVO_PROCESSING_REFERENCE_PROCESSING_H_
