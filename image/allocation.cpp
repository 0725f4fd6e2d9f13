#include "image/allocation.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

namespace skalivo {

namespace {
std::atomic<int64_t> g_limit{-1};
}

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
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size]);
}

void SetAllocationLimitForTesting(int64_t limit) { g_limit.store(limit); }

}  // namespace skalivo
