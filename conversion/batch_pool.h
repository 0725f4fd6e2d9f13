// Many conversions at once, for every caller that converts many files: how
// many run at once, how they share the passes' threads, and a pool of
// workers whose results are taken in the list's order.
#ifndef SKALIVO_CONVERSION_BATCH_POOL_H_
#define SKALIVO_CONVERSION_BATCH_POOL_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace skalivo {

// The result a conversion is asked for, as far as its memory goes: a box of
// width × height that a best or exact fit stays within, or a scale in
// percent (then the box does not count).
struct ResultBound {
  int32_t width = 1024;
  int32_t height = 768;
  bool withinBox = true;
  std::optional<double> scalePercent;
};

// The memory one conversion of a file of `fileBytes` bytes named `path` may
// need for a result of `bound`, a generous guess from the file's size: its
// decoded picture (a JPEG of about one bit a pixel; a BMP or TGA of eight
// bits a pixel or more), the row pass's intermediate picture, and the result.
int64_t ConversionMemoryEstimate(const ResultBound& bound, const std::string& path,
                                 int64_t fileBytes);

// The largest ConversionMemoryEstimate of the files at `paths` that exist,
// by their sizes on disk (0 when none does): what one of them at a time may
// need.
int64_t LargestConversionEstimate(const ResultBound& bound, const std::vector<std::string>& paths);

// Files converted at once: `requested` when it is above 0, else `cores`, as
// many as `memoryAvailable` bytes allow conversions of `perFile` bytes each
// (memoryAvailable below 0: unknown, no limit); never more than `files`,
// never less than 1. Pure.
int JobCountFor(int requested, size_t files, int cores, int64_t memoryAvailable, int64_t perFile);

// JobCountFor with the threads the passes may use (ThreadCount()) as the
// cores and the memory the system reports available.
int ChooseJobCount(int requested, size_t files, int64_t perFile);

// Shares the threads of the picture passes among the conversions running at
// once: while n run, each pass that begins uses budget ÷ n threads (at least
// 1), so conversions × pass threads stay within the budget. Sets the
// process-wide count (SetThreadCount) and puts the previous setting back
// when it ends. While more than one runs, memory is kept for reuse
// (SetMemoryKeptForReuse) rather than given back. Any thread.
class PassThreadShare {
 public:
  explicit PassThreadShare(int budget);
  ~PassThreadShare();
  PassThreadShare(const PassThreadShare&) = delete;
  PassThreadShare& operator=(const PassThreadShare&) = delete;

  // A conversion begins or ends.
  void Begin();
  void End();

 private:
  void Apply();  // under mutex_

  const int budget_;
  const int previous_;
  std::mutex mutex_;
  int running_ = 0;
};

// How a pool stops early and how far it works ahead.
struct InOrderLimits {
  // Looked at before each item is begun and, while waiting, every `poll`;
  // once true no item is begun. None: the pool never stops early.
  std::function<bool()> stop;
  std::chrono::milliseconds poll{50};
  // Items finished but not yet taken are at most this many (0: no bound),
  // so that large results stay few when an early item is slow.
  size_t ahead = 0;
};

// Runs work(0) … work(count − 1) on `jobs` threads (on the calling thread when
// jobs or count is 1, or when no thread can be made) and calls done(i) on the
// calling thread in the order of i, each as soon as it and every one before
// it are finished; what work(i) wrote is seen by done(i). Returns how many
// were done: count, or fewer when `limits.stop` ended the run.
size_t RunIndexedInOrder(size_t count, int jobs, const std::function<void(size_t)>& work,
                         const std::function<void(size_t)>& done, const InOrderLimits& limits = {});

// RunIndexedInOrder for work that returns its result: done(i, result) is
// given work(i)'s result, which is dropped afterwards.
template <class Work, class Done>
size_t RunInOrder(size_t count, int jobs, Work&& work, Done&& done,
                  const InOrderLimits& limits = {}) {
  using Result = std::invoke_result_t<Work&, size_t>;
  std::vector<std::optional<Result>> results(count);
  return RunIndexedInOrder(
      count, jobs, [&](size_t i) { results[i].emplace(work(i)); },
      [&](size_t i) {
        done(i, *results[i]);
        results[i].reset();
      },
      limits);
}

}  // namespace skalivo

#endif  // SKALIVO_CONVERSION_BATCH_POOL_H_
