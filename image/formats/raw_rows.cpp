#include "image/formats/raw_rows.h"

#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "image/allocation.h"
#include "image/atomic_file.h"
#include "image/thread_pool.h"

namespace skalivo {

namespace {

// The rows a band hands on at once: the row pass reduces sixteen rows at a
// time.
constexpr int64_t kStripRows = 16;
// A band of fewer rows than this is not worth a thread of its own.
constexpr int64_t kMinRowsPerBand = 64;
// Copying out of the file cache is bound by the memory's speed, which a few
// threads reach; more would only hold more strips.
constexpr int kMaxBands = 8;

// The start of the rows in the file, when `in` is a regular file read from
// a known position, else -1.
off_t RegularFileStart(FILE* in) {
  const int fd = ::fileno(in);
  struct stat st;
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return ::ftello(in);
}

// Reads bytes [offset, offset + length) of the file into `to` with as few
// requests as it takes; returns the bytes read (fewer at the end of the file
// or on a failed read).
int64_t ReadAt(int fd, uint8_t* to, int64_t length, off_t offset) {
  int64_t got = 0;
  while (got < length) {
    const ssize_t n = ::pread(fd, to + got, static_cast<size_t>(length - got), offset + got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += n;
  }
  return got;
}

// How many bands `count` rows are read in.
int64_t BandsFor(int64_t count, int threads) {
  return std::clamp<int64_t>(count / kMinRowsPerBand, 1, std::min(threads, kMaxBands));
}

// Bytes read by a whole set of bands: those of the bands before the first
// one that came up short, and that one's.
int64_t PrefixRead(const std::vector<int64_t>& got, const std::vector<int64_t>& wanted) {
  int64_t total = 0;
  for (size_t b = 0; b < got.size(); ++b) {
    total += got[b];
    if (got[b] < wanted[b]) break;
  }
  return total;
}

}  // namespace

int64_t ReadRowsInPlaceOnThreads(FILE* in, uint8_t* first, int64_t step, int64_t rowBytes,
                                 int64_t count) {
  const off_t start = RegularFileStart(in);
  const int threads = ThreadCount();
  const int64_t bands = BandsFor(count, threads);
  if (start < 0 || rowBytes <= 0 || bands <= 1) {
    return ReadRowsInPlace(in, first, step, rowBytes, count);
  }
  const int fd = ::fileno(in);
  const int64_t perBand = (count + bands - 1) / bands;
  std::vector<int64_t> got(static_cast<size_t>(bands), 0);
  std::vector<int64_t> wanted(static_cast<size_t>(bands), 0);
  RunBands(
      bands,
      [&](int64_t b) {
        const int64_t i0 = b * perBand;
        const int64_t i1 = std::min(count, i0 + perBand);
        wanted[static_cast<size_t>(b)] = (i1 - i0) * rowBytes;
        // Rows in the order of the file, each to its place; a row cut off
        // holds what came of it.
        int64_t bandGot = 0;
        std::vector<iovec> rows(static_cast<size_t>(std::min<int64_t>(i1 - i0, IOV_MAX)));
        while (bandGot < (i1 - i0) * rowBytes) {
          const int64_t row = i0 + bandGot / rowBytes;
          const int64_t skip = bandGot % rowBytes;
          const int64_t rowCount = std::min<int64_t>(i1 - row, IOV_MAX);
          for (int64_t k = 0; k < rowCount; ++k) {
            rows[static_cast<size_t>(k)].iov_base = first + (row + k) * step;
            rows[static_cast<size_t>(k)].iov_len = static_cast<size_t>(rowBytes);
          }
          rows[0].iov_base = static_cast<uint8_t*>(rows[0].iov_base) + skip;
          rows[0].iov_len -= static_cast<size_t>(skip);
          const ssize_t n = ::preadv(fd, rows.data(), static_cast<int>(rowCount),
                                     start + i0 * rowBytes + bandGot);
          if (n < 0 && errno == EINTR) continue;
          if (n <= 0) break;
          bandGot += n;
        }
        got[static_cast<size_t>(b)] = bandGot;
      },
      [](int64_t) {});
  const int64_t total = PrefixRead(got, wanted);
  if (::fseeko(in, start + total, SEEK_SET) != 0) std::clearerr(in);
  return total;
}

RowStrips AllocateRowStrips(int64_t fileRowBytes) {
  RowStrips strips;
  strips.bands = std::clamp(ThreadCount(), 1, kMaxBands);
  strips.fileRowBytes = fileRowBytes;
  strips.bytes = AllocateBuffer(BufferBytes(fileRowBytes, kStripRows * strips.bands));
  return strips;
}

int64_t StreamRows(FILE* in, int64_t fileRowBytes, int64_t rowBytes, int64_t count,
                   bool topRowFirst, RowStrips& strips, RowSink& sink) {
  if (count <= 0 || fileRowBytes <= 0) return 0;
  const off_t start = RegularFileStart(in);
  const int fd = ::fileno(in);
  const int64_t bands =
      start < 0 ? 1 : std::min<int64_t>(BandsFor(count, strips.bands), strips.bands);
  const int64_t perBand = (count + bands - 1) / bands;
  std::vector<int64_t> got(static_cast<size_t>(bands), 0);
  std::vector<int64_t> wanted(static_cast<size_t>(bands), 0);
  const auto work = [&](int64_t b) {
    uint8_t* strip = strips.bytes.get() + b * kStripRows * fileRowBytes;
    const int64_t i0 = b * perBand;
    const int64_t i1 = std::min(count, i0 + perBand);
    wanted[static_cast<size_t>(b)] = (i1 - i0) * fileRowBytes;
    bool ended = false;
    for (int64_t s0 = i0; s0 < i1; s0 += kStripRows) {
      const int64_t s1 = std::min(i1, s0 + kStripRows);
      const int64_t length = (s1 - s0) * fileRowBytes;
      int64_t n = 0;
      if (!ended) {
        n = start < 0 ? static_cast<int64_t>(std::fread(strip, 1, static_cast<size_t>(length), in))
                      : ReadAt(fd, strip, length, start + s0 * fileRowBytes);
        got[static_cast<size_t>(b)] += n;
      }
      if (n < length) {
        // The row the file ended in keeps its whole pixels; the rest is black.
        ended = true;
        const int64_t rowsWhole = n / fileRowBytes;
        const int64_t pixelBytes = std::min(rowBytes, n % fileRowBytes / 3 * 3);
        std::memset(strip + rowsWhole * fileRowBytes + pixelBytes, 0,
                    static_cast<size_t>(length - rowsWhole * fileRowBytes - pixelBytes));
      }
      if (topRowFirst) {
        sink.TakeRows(s0, s1, strip, fileRowBytes);
      } else {
        // File rows s0 … s1 − 1 are picture rows count − 1 − s0 down to
        // count − s1: the last of the strip is the top one.
        sink.TakeRows(count - s1, count - s0, strip + (s1 - s0 - 1) * fileRowBytes, -fileRowBytes);
      }
    }
  };
  if (bands == 1) {
    work(0);
  } else {
    RunBands(bands, work, [](int64_t) {});
  }
  const int64_t total = PrefixRead(got, wanted);
  if (start >= 0 && ::fseeko(in, start + total, SEEK_SET) != 0) std::clearerr(in);
  return total;
}

}  // namespace skalivo
