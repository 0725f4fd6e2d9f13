#include "image/allocation.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

namespace skalivo {

namespace {

std::atomic<int64_t> g_limit{-1};
std::atomic<bool> g_keepMemory{false};

// The C library's defaults: buffers from 128 KiB on are mapped on their own
// and unmapped when freed; a heap keeps at most 128 KiB free at its top.
constexpr int kLibraryMmapThreshold = 128 * 1024;
constexpr int kLibraryTrimThreshold = 128 * 1024;
// While memory is kept: up to the library's largest threshold, and heaps
// that keep what a few conversions need.
constexpr int kKeptMmapThreshold = 32 * 1024 * 1024;
constexpr int kKeptTrimThreshold = 512 * 1024 * 1024;

// Buffers from this size on ask for huge pages where the kernel leaves that
// to the program: a picture-sized buffer then costs a few hundred page faults
// when it is first filled instead of thousands, and as little to give back.
constexpr int64_t kHugePageFrom = int64_t{8} << 20;
constexpr uintptr_t kHugePage = uintptr_t{2} << 20;

// Advises huge pages for the whole 2 MiB pages inside [data, data + bytes).
// Only a hint: nothing changes when the kernel refuses it.
void AdviseHugePages(uint8_t* data, int64_t bytes) {
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t end =
      (reinterpret_cast<uintptr_t>(data) + static_cast<uintptr_t>(bytes)) & ~(kHugePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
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
  if (buffer != nullptr && bytes >= kHugePageFrom) AdviseHugePages(buffer.get(), bytes);
  return buffer;
}

void ReleasePages(uint8_t* data, int64_t bytes) {
  if (data == nullptr || bytes <= 0 || g_keepMemory.load(std::memory_order_relaxed)) return;
  const auto page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  const uintptr_t end =
      (reinterpret_cast<uintptr_t>(data) + static_cast<uintptr_t>(bytes)) & ~(page - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

void SetMemoryKeptForReuse(bool keep) {
  if (g_keepMemory.exchange(keep) == keep) return;
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  ::mallopt(M_MMAP_THRESHOLD, keep ? kKeptMmapThreshold : kLibraryMmapThreshold);
  ::mallopt(M_TRIM_THRESHOLD, keep ? kKeptTrimThreshold : kLibraryTrimThreshold);
#endif
}

void TrimHeaps() {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  if (!g_keepMemory.load(std::memory_order_relaxed)) ::malloc_trim(0);
#endif
}

void SetAllocationLimitForTesting(int64_t limit) { g_limit.store(limit); }

}  // namespace skalivo
