#include "image/thread_pool.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace skalivo {

namespace {

// Far more than any pass can use; a bound on what the variable may ask for.
constexpr int kMaxThreads = 256;
// Each thread should find a few bands to take, so that one slow band (a
// thread that the system put aside) does not hold up the pass.
constexpr int64_t kBandsPerThread = 4;

std::atomic<int> g_setCount{0};

int ProcessorCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware == 0 ? 1 : static_cast<int>(hardware);
}

int DefaultCount() {
  static const int count = [] {
    if (const char* text = std::getenv("SKALIVO_THREADS")) {
      char* end = nullptr;
      const long value = std::strtol(text, &end, 10);
      if (end != text && *end == '\0' && value > 0) {
        return static_cast<int>(std::min<long>(value, kMaxThreads));
      }
    }
    return std::min(ProcessorCount(), kMaxThreads);
  }();
  return count;
}

// One RunBands call as the workers see it. It lives as long as the last
// thread that holds it, so a worker that arrives after the bands are all
// taken still finds the counter it needs to learn that.
struct BandJob {
  int64_t bands = 0;
  const std::function<void(int64_t)>* work = nullptr;  // valid while a band is unfinished
  std::atomic<int64_t> next{0};

  std::mutex mutex;
  std::condition_variable bandFinished;
  std::vector<char> finished;  // under `mutex`

  // Takes and runs bands until none is left.
  void TakeBands() {
    for (int64_t b = next.fetch_add(1); b < bands; b = next.fetch_add(1)) {
      (*work)(b);
      {
        std::lock_guard<std::mutex> lock(mutex);
        finished[static_cast<size_t>(b)] = 1;
      }
      bandFinished.notify_one();
    }
  }
};

// Worker threads waiting for jobs. They are started when a pass first needs
// them and end with the process.
class Pool {
 public:
  // Hands `job` to up to `helpers` workers, starting workers as needed.
  // Where the system makes no more threads (a limit on processes), the job
  // gets the workers there are, perhaps none: the calling thread takes
  // every band the workers leave.
  void Offer(const std::shared_ptr<BandJob>& job, int helpers) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      while (static_cast<int>(threads_.size()) < helpers && !refused_) {
        try {
          threads_.emplace_back([this] { Serve(); });
        } catch (const std::system_error&) {
          refused_ = true;  // asked again next time a job wants more
        }
      }
      refused_ = false;
      helpers = std::min(helpers, static_cast<int>(threads_.size()));
      for (int i = 0; i < helpers; ++i) queue_.push_back(job);
    }
    if (helpers == 0) return;
    if (helpers == 1) {
      wake_.notify_one();
    } else {
      wake_.notify_all();
    }
  }

 private:
  void Serve() {
    for (;;) {
      std::shared_ptr<BandJob> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return !queue_.empty(); });
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      job->TakeBands();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::shared_ptr<BandJob>> queue_;
  std::vector<std::thread> threads_;
  bool refused_ = false;  // the system made no thread in this Offer
};

// Never destroyed: when the process exits, the idle workers end with it.
// Stopping and joining them one by one would wait for each to be scheduled
// again, which on a busy machine costs milliseconds at the end of every job.
// No worker holds anything but its job, which its own reference keeps.
Pool& ThePool() {
  static Pool* const pool = new Pool;
  return *pool;
}

}  // namespace

int ThreadCount() {
  const int set = g_setCount.load();
  return set > 0 ? set : DefaultCount();
}

int SetThreadCount(int count) { return g_setCount.exchange(std::clamp(count, 0, kMaxThreads)); }

int64_t UnitsPerBand(int64_t units, int64_t bytesPerUnit, int threads) {
  // About a quarter of a megabyte of work per band: large enough that handing
  // out a band costs nothing next to it, small enough for a smooth bar.
  constexpr int64_t kBytesPerBand = int64_t{1} << 18;
  int64_t perBand = bytesPerUnit > 0 ? std::max<int64_t>(1, kBytesPerBand / bytesPerUnit) : units;
  if (threads > 1) {
    const int64_t wanted = kBandsPerThread * threads;
    perBand = std::min(perBand, (units + wanted - 1) / wanted);
  }
  return std::max<int64_t>(1, perBand);
}

void RunBands(int64_t bands, const std::function<void(int64_t)>& work,
              const std::function<void(int64_t)>& done, int mostThreads) {
  if (bands <= 0) return;
  const int threads = mostThreads > 0 ? std::min(mostThreads, ThreadCount()) : ThreadCount();
  if (threads <= 1 || bands == 1) {
    for (int64_t b = 0; b < bands; ++b) {
      work(b);
      done(b);
    }
    return;
  }

  auto job = std::make_shared<BandJob>();
  job->bands = bands;
  job->work = &work;
  job->finished.assign(static_cast<size_t>(bands), 0);
  ThePool().Offer(job, static_cast<int>(std::min<int64_t>(threads - 1, bands - 1)));

  // The calling thread reports what is finished, in order, and otherwise
  // works on bands itself; when nothing is left to take it waits.
  int64_t reported = 0;
  while (reported < bands) {
    bool ready = false;
    {
      std::lock_guard<std::mutex> lock(job->mutex);
      ready = job->finished[static_cast<size_t>(reported)] != 0;
    }
    if (ready) {
      done(reported);
      ++reported;
      continue;
    }
    const int64_t b = job->next.fetch_add(1);
    if (b < bands) {
      work(b);
      std::lock_guard<std::mutex> lock(job->mutex);
      job->finished[static_cast<size_t>(b)] = 1;
      continue;
    }
    std::unique_lock<std::mutex> lock(job->mutex);
    job->bandFinished.wait(lock, [&] { return job->finished[static_cast<size_t>(reported)] != 0; });
  }
}

}  // namespace skalivo
