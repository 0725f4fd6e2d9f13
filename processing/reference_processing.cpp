/*
 * Forwards to the ordinary Resize and ApplyFilter while a scope object holds the process-wide
 * kernel and thread settings changed, so no pass arithmetic is repeated here.
 */
#include "processing/reference_processing.h"

#include "image/report.h"
#include "processing/pass_kernels.h"
#include "processing/resampler.h"
#include "image/thread_pool.h"

namespace skalivo {

namespace {

// While it lives, the passes run the plain kernels on the calling thread.
class PlainOnOneThread {
 public:
  // Each setter hands back the earlier setting, which the destructor needs.
  PlainOnOneThread()
      : allowedVectors_(AllowVectorKernelsForTesting(false)), threads_(SetThreadCount(1)) {}
  ~PlainOnOneThread() {
    SetThreadCount(threads_);
    AllowVectorKernelsForTesting(allowedVectors_);
  }
  // A copy's destructor would put the settings back too early or twice.
  PlainOnOneThread(const PlainOnOneThread&) = delete;
  PlainOnOneThread& operator=(const PlainOnOneThread&) = delete;

 private:
  bool allowedVectors_;
  int threads_;
};

}  // namespace

bool ReferenceResize(ImageStore& store, int32_t newWidth, int32_t newHeight, bool applyFilter,
                     ProgressSink* progress, Report& report) {
  // Needs a name: an unnamed temporary would restore the settings before Resize picks its kernels
  // and reads the thread count.
  const PlainOnOneThread plain;
  return Resize(store, newWidth, newHeight, applyFilter, progress, report);
}

bool ReferenceApplyFilter(ImageStore& store, const FilterKernel& kernel, ProgressSink* progress,
                          Report& report) {
  const PlainOnOneThread plain;
  return ApplyFilter(store, kernel, progress, report);
}

}  // namespace skalivo
