// The 5 × 5 convolution filter and its kernel.
#ifndef SKALIVO_PROCESSING_FILTER_H_
#define SKALIVO_PROCESSING_FILTER_H_

#include <array>
#include <cstdint>
#include <mutex>

#include "image/image_store.h"
#include "image/report.h"
#include "processing/progress.h"

namespace skalivo {

// Divisor and 25 cells, row-major: cell 5 × r + c weights the pixel r − 2 rows
// below and c − 2 columns right of the one computed. The default sharpens and
// keeps a uniform area as it is (weights sum to the divisor).
struct FilterValues {
  int32_t divisor = 6;
  std::array<int32_t, 25> cells = {0, 0,  0,  0,  0,  //
                                   0, 0,  -1, 0,  0,  //
                                   0, -1, 10, -1, 0,  //
                                   0, 0,  -1, 0,  0,  //
                                   0, 0,  0,  0,  0};
  bool operator==(const FilterValues&) const = default;
};

// The process's one kernel with its lock. "Apply" stores under the lock; a
// filter pass takes a snapshot under it, so a pass uses one consistent kernel
// and a change takes effect at the next pass. Any thread.
class FilterKernel {
 public:
  FilterValues Snapshot() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return values_;
  }
  void Store(const FilterValues& values) {
    std::lock_guard<std::mutex> lock(mutex_);
    values_ = values;
  }
  // For an exchange that stores field by field under one hold of the lock.
  std::mutex& mutex() const { return mutex_; }
  FilterValues& UnlockedValues() { return values_; }

 private:
  mutable std::mutex mutex_;
  FilterValues values_;
};

FilterKernel& TheFilterKernel();

// Filters store.ResultImage (which must have pixels) in place with one
// snapshot of `kernel`, taken under its lock when the pass begins. Each pixel
// byte becomes the sum of cells × the bytes of the same channel in its 5 × 5
// neighbourhood, leaving out neighbours outside the picture (the divisor stays
// the same at the borders); the sum wraps in 32 bits, is divided by the
// divisor with truncation toward zero and clamped to 0..255; a divisor of 0
// gives 0. Row padding is left as it was.
// The rows are filtered in bands on ThreadCount() threads, reading only the
// copy, so the bytes do not depend on the order (processing/
// reference_processing.h runs it with the plain loops on one thread).
// Reports trunc((i ÷ F + 0.5) × 100) in double precision for each row i in
// order, once it and the rows above it are filtered, F = 2 × (h − 1): 50 for
// the first row up to 100 for the last, 0 for a picture one row high. All
// calls come from the calling thread. `progress` may be null.
// Success (true): ResultImage filtered. Failure (false): the copy of the
// picture could not be allocated; msg::kFilterTmpBuf recorded in `report`, status 5,
// ResultImage unchanged and no progress reported.
// Runs on the conversion run's thread; holds the kernel lock only for the
// snapshot, so the kernel window can store new values during a pass.
[[nodiscard]] bool ApplyFilter(ImageStore& store, const FilterKernel& kernel,
                               ProgressSink* progress, Report& report);

}  // namespace skalivo

#endif  // SKALIVO_PROCESSING_FILTER_H_
