#include "conversion/batch_pool.h"

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <system_error>
#include <thread>

#include "conversion/batch_files.h"
#include "image/allocation.h"
#include "image/thread_pool.h"

namespace skalivo {

int64_t ConversionMemoryEstimate(const ResultBound& bound, const std::string& path,
                                 int64_t fileBytes) {
  constexpr int64_t kLeast = int64_t{16} << 20;
  const std::string extension = AsciiLower(StemAndExtension(path).second);
  const bool uncompressed = extension == "bmp" || extension == "tga";
  const int64_t bytes = std::max<int64_t>(fileBytes, 0);
  // Decoded at 3 bytes a pixel: a JPEG of one bit a pixel decodes to 24
  // times its size, an uncompressed picture of 8 bits a pixel to 3 times.
  const int64_t source = uncompressed ? bytes * 3 : bytes * 24;
  // A result that stays within the box is at most the box; one of another
  // fit is taken as the larger of the box and the source; one of a scale as
  // the source times the scale's area, when that is more.
  const bool withinBox = !bound.scalePercent && bound.withinBox;
  const int64_t box = int64_t{bound.width} * bound.height * 3;
  int64_t result = withinBox ? box : std::max(source, box);
  if (bound.scalePercent) {
    const double area = *bound.scalePercent / 100 * *bound.scalePercent / 100;
    result = static_cast<int64_t>(static_cast<double>(source) * std::max(1.0, area));
  }
  // The row pass's picture has the result's width and the source's height.
  return std::max(kLeast, source + std::max(source, result) + result);
}

int64_t LargestConversionEstimate(const ResultBound& bound, const std::vector<std::string>& paths) {
  int64_t largest = 0;
  for (const std::string& path : paths) {
    std::error_code ec;
    const uintmax_t bytes = std::filesystem::file_size(path, ec);
    if (ec) continue;
    largest = std::max(largest, ConversionMemoryEstimate(bound, path, static_cast<int64_t>(bytes)));
  }
  return largest;
}

int JobCountFor(int requested, size_t files, int cores, int64_t memoryAvailable, int64_t perFile) {
  const int most = static_cast<int>(std::min<size_t>(std::max<size_t>(files, 1), 1 << 20));
  if (requested > 0) return std::min(requested, most);
  int64_t jobs = std::max(cores, 1);
  if (memoryAvailable >= 0 && perFile > 0) {
    jobs = std::min(jobs, std::max<int64_t>(1, memoryAvailable / perFile));
  }
  return static_cast<int>(std::min<int64_t>(jobs, most));
}

int ChooseJobCount(int requested, size_t files, int64_t perFile) {
  return JobCountFor(requested, files, ThreadCount(), AvailableMemory(), perFile);
}

PassThreadShare::PassThreadShare(int budget)
    : budget_(std::max(budget, 1)), previous_(SetThreadCount(std::max(budget, 1))) {}

PassThreadShare::~PassThreadShare() {
  SetThreadCount(previous_);
  SetMemoryKeptForReuse(false);
}

void PassThreadShare::Begin() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++running_;
  Apply();
}

void PassThreadShare::End() {
  std::lock_guard<std::mutex> lock(mutex_);
  --running_;
  Apply();
}

void PassThreadShare::Apply() {
  SetThreadCount(std::max(1, budget_ / std::max(running_, 1)));
  // Conversions side by side reuse each other's memory; one alone gives its
  // memory back as it goes.
  SetMemoryKeptForReuse(running_ > 1);
}

size_t RunIndexedInOrder(size_t count, int jobs, const std::function<void(size_t)>& work,
                         const std::function<void(size_t)>& done, const InOrderLimits& limits) {
  auto stopped = [&] { return limits.stop && limits.stop(); };
  auto oneByOne = [&] {
    size_t i = 0;
    for (; i < count && !stopped(); ++i) {
      work(i);
      done(i);
    }
    return i;
  };
  if (jobs <= 1 || count <= 1) return oneByOne();

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<char> finished(count, 0);
  size_t next = 0;       // the next item a thread takes
  size_t delivered = 0;  // items done so far
  bool over = false;     // the calling thread takes no more
  // Waits for `ready` under `lock`, looking at `stop` every poll when there
  // is one.
  auto wait = [&](std::unique_lock<std::mutex>& lock, auto ready) {
    while (!ready()) {
      if (limits.stop) {
        changed.wait_for(lock, limits.poll);
      } else {
        changed.wait(lock);
      }
    }
  };
  auto take = [&]() -> std::optional<size_t> {
    std::unique_lock<std::mutex> lock(mutex);
    std::optional<size_t> taken;
    wait(lock, [&] {
      if (over || next >= count || stopped()) return true;
      if (limits.ahead == 0 || next < delivered + limits.ahead) {
        taken = next++;
        return true;
      }
      return false;
    });
    return taken;
  };
  auto worker = [&] {
    while (const std::optional<size_t> i = take()) {
      work(*i);
      const std::lock_guard<std::mutex> lock(mutex);
      finished[*i] = 1;
      changed.notify_all();
    }
  };
  std::vector<std::thread> threads;
  const size_t threadCount = std::min(static_cast<size_t>(jobs), count);
  for (size_t t = 0; t < threadCount; ++t) {
    try {
      threads.emplace_back(worker);
    } catch (const std::system_error&) {
      break;  // the threads made so far do the work
    }
  }
  if (threads.empty()) return oneByOne();

  size_t i = 0;
  for (; i < count; ++i) {
    {
      std::unique_lock<std::mutex> lock(mutex);
      // An item not begun when the pool stops is never begun.
      wait(lock, [&] { return finished[i] != 0 || (i >= next && stopped()); });
      if (finished[i] == 0) break;
    }
    done(i);
    const std::lock_guard<std::mutex> lock(mutex);
    ++delivered;
    changed.notify_all();
  }
  {
    const std::lock_guard<std::mutex> lock(mutex);
    over = true;
    changed.notify_all();
  }
  for (std::thread& t : threads) t.join();
  return i;
}

}  // namespace skalivo
