// The threads the picture passes share: a process-wide pool sized to the
// machine, and a loop that spreads the bands of one pass over it.
#ifndef SKALIVO_IMAGE_THREAD_POOL_H_
#define SKALIVO_IMAGE_THREAD_POOL_H_

#include <cstdint>
#include <functional>

namespace skalivo {

// How many threads a pass uses, the calling thread included. The count set
// with SetThreadCount when there is one; else the SKALIVO_THREADS environment
// variable when it holds a positive number; else the processors this process
// may run on. 1 means that every pass runs on the calling thread alone. Any
// thread.
int ThreadCount();

// Sets the count for the passes that begin from now on; 0 or less returns to
// the default described above. Returns the previous setting (0 for the
// default), which a later call can restore. Any thread.
int SetThreadCount(int count);

// Runs work(b) for every band b of [0, bands), spread over ThreadCount()
// threads of which the calling thread is one, and calls done(b) on the calling
// thread for b = 0, 1, …, bands − 1 in that order, each as soon as band b and
// every band before it have finished (the calling thread works on bands
// between those calls). Returns once done(bands − 1) has returned; no call of
// `work` is running or will run after that.
// `work` must be safe to run at once for different bands and must not throw;
// `done` runs on the calling thread only, so it may talk to windows the way
// the calling thread does. With one thread it is the plain loop
// work(0), done(0), work(1), done(1), …
// With `mostThreads` above 0, the bands are spread over no more than that
// many threads (a pass bound by memory, or one that keeps the calling thread
// busy with the finished bands, gains nothing from more).
// Example:
//   RunBands(bands, [&](int64_t b) { FilterRows(b * 16, b * 16 + 16); },
//            [&](int64_t b) { ReportRows(b * 16, b * 16 + 16); });
void RunBands(int64_t bands, const std::function<void(int64_t)>& work,
              const std::function<void(int64_t)>& done, int mostThreads = 0);

// Splits `units` (rows, usually) into bands of whole units for RunBands: each
// band about `bytesPerBand` ÷ `bytesPerUnit` units, but at least one and few
// enough that every thread gets several bands. Returns the units per band (≥
// 1); the band count is ⌈units ÷ that⌉. Pure.
int64_t UnitsPerBand(int64_t units, int64_t bytesPerUnit, int threads);

}  // namespace skalivo

#endif  // SKALIVO_IMAGE_THREAD_POOL_H_
