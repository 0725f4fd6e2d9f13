#include "image/formats/png_encode.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "image/thread_pool.h"

namespace skalivo {

namespace {

// The pieces hold about this many filtered bytes each. A piece begins with the
// last 32 KiB of the stream before it as its dictionary, so little is lost to
// the cut; fixed, so that the bytes of a file never depend on the threads.
constexpr int64_t kPieceBytes = int64_t{128} << 10;
constexpr size_t kWindow = size_t{32} << 10;

inline uint8_t Paeth(int a, int b, int c) {
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Each filter as the byte it leaves for sample x with a to its left, b above
// and c above the left one.
struct NoneFilter {
  uint8_t operator()(int x, int, int, int) const { return static_cast<uint8_t>(x); }
};
struct SubFilter {
  uint8_t operator()(int x, int a, int, int) const { return static_cast<uint8_t>(x - a); }
};
struct UpFilter {
  uint8_t operator()(int x, int, int b, int) const { return static_cast<uint8_t>(x - b); }
};
struct AverageFilter {
  uint8_t operator()(int x, int a, int b, int) const {
    return static_cast<uint8_t>(x - ((a + b) >> 1));
  }
};
struct PaethFilter {
  uint8_t operator()(int x, int a, int b, int c) const {
    return static_cast<uint8_t>(x - Paeth(a, b, c));
  }
};

// A filtered byte's weight in the choice: its distance from zero as a signed
// byte.
inline uint32_t Weight(uint8_t v) { return v < 128 ? v : 256u - v; }

// The sum of the weights of a row filtered by `f`; the first pixel's
// neighbours to the left are zero.
template <typename F>
uint64_t FilteredWeight(const uint8_t* row, const uint8_t* up, size_t bytes, size_t bpp, F f) {
  uint64_t total = 0;
  const size_t head = std::min(bytes, bpp);
  for (size_t i = 0; i < head; ++i) total += Weight(f(row[i], 0, up[i], 0));
  // Blocks short enough that a 32-bit sum cannot overflow.
  for (size_t start = head; start < bytes;) {
    const size_t end = std::min(bytes, start + (size_t{1} << 20));
    uint32_t part = 0;
    for (size_t i = start; i < end; ++i) {
      part += Weight(f(row[i], row[i - bpp], up[i], up[i - bpp]));
    }
    total += part;
    start = end;
  }
  return total;
}

template <typename F>
void ApplyFilter(const uint8_t* row, const uint8_t* up, size_t bytes, size_t bpp, F f,
                 uint8_t* out) {
  const size_t head = std::min(bytes, bpp);
  for (size_t i = 0; i < head; ++i) out[i] = f(row[i], 0, up[i], 0);
  for (size_t i = head; i < bytes; ++i) out[i] = f(row[i], row[i - bpp], up[i], up[i - bpp]);
}

// Filters the rows [first, end) into `out`, one type byte and rowBytes bytes
// each.
void FilterRows(int64_t first, int64_t end, int64_t rowBytes, int bpp,
                const std::function<void(int64_t, uint8_t*)>& fill, uint8_t* out) {
  const size_t bytes = static_cast<size_t>(rowBytes);
  std::vector<uint8_t> rows(2 * bytes);
  uint8_t* current = rows.data();
  uint8_t* previous = rows.data() + bytes;
  if (first > 0) {
    fill(first - 1, previous);
  } else {
    std::fill(previous, previous + bytes, uint8_t{0});
  }
  for (int64_t y = first; y < end; ++y) {
    fill(y, current);
    FilterPngRow(current, previous, bytes, bpp, out);
    out += bytes + 1;
    std::swap(current, previous);
  }
}

// One piece's share of the stream: its deflated bytes (ending on a byte
// boundary after a sync flush, the last piece with the stream's end) and the
// Adler-32 of its filtered bytes.
struct Piece {
  std::vector<uint8_t> bytes;
  uLong adler = 1;
  uLong length = 0;
};

[[nodiscard]] bool DeflatePiece(const uint8_t* data, size_t size, const uint8_t* dictionary,
                                size_t dictionaryBytes, bool last, Piece& piece) {
  // zlib counts its input in 32 bits; a piece is one row at most beyond
  // 128 KiB, so only a row of gigabytes comes near.
  if (size > (size_t{1} << 31) || dictionaryBytes > kWindow) return false;
  z_stream z{};
  // zlib's level 6 as it comes: on photographs the strategy for filtered
  // data is a fifth slower, and its files are larger as often as smaller.
  if (deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  bool ok = dictionaryBytes == 0 ||
            deflateSetDictionary(&z, dictionary, static_cast<uInt>(dictionaryBytes)) == Z_OK;
  // Room for the worst case and the flush marker; grown if ever too small.
  piece.bytes.resize(deflateBound(&z, size) + 16);
  z.next_in = const_cast<uint8_t*>(data);
  z.avail_in = static_cast<uInt>(size);
  size_t produced = 0;
  while (ok) {
    z.next_out = piece.bytes.data() + produced;
    z.avail_out = static_cast<uInt>(piece.bytes.size() - produced);
    const int e = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    produced = piece.bytes.size() - z.avail_out;
    if (last ? e == Z_STREAM_END : (e == Z_OK && z.avail_in == 0 && z.avail_out > 0)) break;
    if (e != Z_OK && e != Z_BUF_ERROR) ok = false;
    if (ok) piece.bytes.resize(piece.bytes.size() * 2);
  }
  deflateEnd(&z);
  piece.bytes.resize(produced);
  piece.adler = adler32(1, data, static_cast<uInt>(size));
  piece.length = static_cast<uLong>(size);
  return ok;
}

}  // namespace

void FilterPngRow(const uint8_t* row, const uint8_t* previous, size_t bytes, int bpp,
                  uint8_t* out) {
  std::vector<uint8_t> zeros;
  if (previous == nullptr) {
    zeros.assign(bytes, 0);
    previous = zeros.data();
  }
  const size_t step = static_cast<size_t>(bpp);
  const uint64_t weights[5] = {
      FilteredWeight(row, previous, bytes, step, NoneFilter{}),
      FilteredWeight(row, previous, bytes, step, SubFilter{}),
      FilteredWeight(row, previous, bytes, step, UpFilter{}),
      FilteredWeight(row, previous, bytes, step, AverageFilter{}),
      FilteredWeight(row, previous, bytes, step, PaethFilter{}),
  };
  const int type = static_cast<int>(std::min_element(weights, weights + 5) - weights);
  out[0] = static_cast<uint8_t>(type);
  switch (type) {
    case 0:
      ApplyFilter(row, previous, bytes, step, NoneFilter{}, out + 1);
      break;
    case 1:
      ApplyFilter(row, previous, bytes, step, SubFilter{}, out + 1);
      break;
    case 2:
      ApplyFilter(row, previous, bytes, step, UpFilter{}, out + 1);
      break;
    case 3:
      ApplyFilter(row, previous, bytes, step, AverageFilter{}, out + 1);
      break;
    default:
      ApplyFilter(row, previous, bytes, step, PaethFilter{}, out + 1);
      break;
  }
}

int64_t PngRowsPerPiece(int64_t rowBytes) {
  return std::max<int64_t>(1, kPieceBytes / (rowBytes + 1));
}

bool DeflatePngRows(int64_t rowBytes, int64_t height, int bpp,
                    const std::function<void(int64_t, uint8_t*)>& fill,
                    const std::function<bool(const uint8_t*, size_t)>& write) {
  const int64_t stride = rowBytes + 1;
  const int64_t rowsPerPiece = PngRowsPerPiece(rowBytes);
  const int64_t pieces = std::max<int64_t>(1, (height + rowsPerPiece - 1) / rowsPerPiece);
  // The rows before a piece whose filtered bytes make its dictionary.
  const int64_t windowRows = (static_cast<int64_t>(kWindow) + stride - 1) / stride;

  std::vector<Piece> done(static_cast<size_t>(pieces));
  std::atomic<bool> failed = false;
  bool refused = false;
  uLong adler = 1;

  const auto work = [&](int64_t b) {
    if (failed.load(std::memory_order_relaxed)) return;
    try {
      const int64_t y0 = b * rowsPerPiece;
      const int64_t y1 = std::min(height, y0 + rowsPerPiece);
      const int64_t d0 = std::max<int64_t>(0, y0 - windowRows);
      // The dictionary's rows and the piece's own, filtered in one run.
      std::vector<uint8_t> filtered(static_cast<size_t>((y1 - d0) * stride));
      FilterRows(d0, y1, rowBytes, bpp, fill, filtered.data());
      const size_t before = static_cast<size_t>((y0 - d0) * stride);
      const size_t dictionaryBytes = std::min(before, kWindow);
      if (!DeflatePiece(filtered.data() + before, filtered.size() - before,
                        filtered.data() + before - dictionaryBytes, dictionaryBytes,
                        b == pieces - 1, done[static_cast<size_t>(b)])) {
        failed = true;
      }
    } catch (const std::bad_alloc&) {
      failed = true;
    }
  };
  const auto deliver = [&](int64_t b) {
    Piece& piece = done[static_cast<size_t>(b)];
    if (failed || refused) {
      piece = Piece{};
      return;
    }
    adler = b == 0 ? piece.adler : adler32_combine(adler, piece.adler, piece.length);
    std::vector<uint8_t>& bytes = piece.bytes;
    // The zlib header (deflate, 32 KiB window, default level) before the
    // first piece, the checksum after the last.
    if (b == 0) bytes.insert(bytes.begin(), {0x78, 0x9C});
    if (b == pieces - 1) {
      for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(uint8_t(adler >> shift));
    }
    refused = !write(bytes.data(), bytes.size());
    piece = Piece{};
  };
  RunBands(pieces, work, deliver);
  return !failed && !refused;
}

}  // namespace skalivo
