#include "image/allocation.h"

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

namespace skalivo {

namespace {

std::atomic<int64_t> g_limit{-1};

// Picture-sized buffers ask for huge pages (2 MiB) where the system gives them
// on request: a 20-megapixel picture then takes about 30 page faults instead
// of some 15,000, which halves the time to read it into memory. The hint
// covers only the whole pages inside the buffer, so nothing beyond it is
// touched or reserved; a system without them ignores it.
constexpr size_t kHugePageBytes = size_t{2} << 20;

void AdviseHugePages(uint8_t* buffer, size_t size) {
  if (size < 2 * kHugePageBytes) return;
  const long pageSize = ::sysconf(_SC_PAGESIZE);
  if (pageSize <= 0) return;
  const uintptr_t page = static_cast<uintptr_t>(pageSize);
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(buffer) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(buffer) + size) & ~(page - 1);
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

int64_t AvailableMemory() {
  FILE* f = std::fopen("/proc/meminfo", "r");
  if (f == nullptr) return INT64_MAX;
  char line[256];
  int64_t result = INT64_MAX;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    long long kb = 0;
    if (std::sscanf(line, "MemAvailable: %lld kB", &kb) == 1) {
      result = static_cast<int64_t>(kb) * 1024;
      break;
    }
  }
  std::fclose(f);
  return result;
}

bool AllocationFits(int64_t bytes) {
  if (bytes < 0) return false;
  const int64_t limit = g_limit.load();
  if (limit >= 0) {
    if (bytes > limit) return false;
  } else if (bytes > (int64_t{64} << 20) && bytes > AvailableMemory()) {
    // Small buffers never need the check; only a picture-sized one can be
    // more than the machine holds.
    return false;
  }
  return static_cast<uint64_t>(bytes) <= SIZE_MAX;
}

std::unique_ptr<uint8_t[]> AllocateBuffer(int64_t bytes) {
  if (!AllocationFits(bytes)) return nullptr;
  // A 0-byte picture still owns a (1-byte) buffer, so it "has pixels".
  const size_t size = bytes == 0 ? 1 : static_cast<size_t>(bytes);
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[size]);
  if (buffer != nullptr) AdviseHugePages(buffer.get(), size);
  return buffer;
}

void SetAllocationLimitForTesting(int64_t limit) { g_limit.store(limit); }

}  // namespace skalivo
