// The one seam through which every picture-sized buffer is allocated.
#ifndef SKALIVO_IMAGE_ALLOCATION_H_
#define SKALIVO_IMAGE_ALLOCATION_H_

#include <cstdint>
#include <memory>

namespace skalivo {

// `rowBytes` × `rows` in 64 bits: the size of a block of rows. Returns -1, a
// size AllocateBuffer and AllocationFits refuse, when either is negative (two
// negatives must not multiply into a size) or the product does not fit in 64
// bits. Pure; any thread may call it.
constexpr int64_t BufferBytes(int64_t rowBytes, int64_t rows) {
  int64_t bytes = 0;
  if (rowBytes < 0 || rows < 0 || __builtin_mul_overflow(rowBytes, rows, &bytes)) return -1;
  return bytes;
}

// Allocates `bytes` bytes, uninitialised. Returns an empty pointer when
// `bytes` is negative, when the allocation throws, or when `bytes` exceeds the
// memory the system reports available (under overcommit a huge allocation can
// seem to succeed and the process be killed later, so that counts as failure).
// A request of 0 bytes succeeds with a non-null buffer: a picture without
// pixel bytes still "has pixels". Any thread may call it.
std::unique_ptr<uint8_t[]> AllocateBuffer(int64_t bytes);

// True when AllocateBuffer(bytes) passes its size checks (not negative, within
// the test limit or the available memory), without allocating anything. The
// heap itself can still refuse; AllocateBuffer stays the one that decides. A
// reader uses it to refuse a size before it learns that the file is too short
// to fill it. Any thread may call it.
bool AllocationFits(int64_t bytes);

// Gives the whole pages inside [data, data + bytes) of a buffer back to the
// system, which then no longer counts them as the process's memory; the
// partial pages at either end stay. The bytes in those pages are gone: they
// read as 0 if they are ever read again, so only a buffer whose owner will
// not read them calls it. The buffer stays allocated and is freed as usual.
// Only a hint: nothing changes when the system refuses it. Any thread.
void ReleasePages(uint8_t* data, int64_t bytes);

// While several conversions share the process (a batch), memory that one
// gives back is soon sought again by the next, and every page given back
// stops all of the process's threads for a moment (each processor drops the
// pages from its address cache). SetMemoryKeptForReuse(true) makes
// ReleasePages and TrimHeaps do nothing, and has the C library keep freed
// buffers of up to 32 MiB in its heaps for the next allocation instead of
// unmapping them; false returns to giving memory back, as a single
// conversion does to keep its peak small. Any thread.
void SetMemoryKeptForReuse(bool keep);

// Gives the free memory of the C library's heaps back to the system, unless
// memory is kept for reuse, or a sanitizer's allocator holds the memory (the
// C library's heaps are then not in use, and trimming them while other
// threads end breaks the library's own bookkeeping). Any thread.
void TrimHeaps();

// Tests lower the ceiling to make allocations fail without gigabytes; a
// negative limit restores the system's own.
void SetAllocationLimitForTesting(int64_t limit);

// Bytes the system reports available (MemAvailable), or a large value when
// it cannot be read.
int64_t AvailableMemory();

}  // namespace skalivo

#endif  // SKALIVO_IMAGE_ALLOCATION_H_
