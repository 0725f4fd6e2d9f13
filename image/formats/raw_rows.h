// Uncompressed rows of a picture file read on several threads: each thread
// reads its own band of rows with positioned reads, so the copy out of the
// system's file cache (and, when streaming, the row pass) runs on every core.
#ifndef SKALIVO_IMAGE_FORMATS_RAW_ROWS_H_
#define SKALIVO_IMAGE_FORMATS_RAW_ROWS_H_

#include <cstdint>
#include <cstdio>
#include <memory>

#include "image/row_sink.h"

namespace skalivo {

// ReadRowsInPlace, with the rows of a regular file read in bands on up to
// ThreadCount() threads (eight at most): the same bytes in the same places and the same
// count (the bytes up to the first that could not be read). Any other stream
// is read as ReadRowsInPlace reads it. The stream is left after the bytes
// read.
int64_t ReadRowsInPlaceOnThreads(FILE* in, uint8_t* first, int64_t step, int64_t rowBytes,
                                 int64_t count);

// The buffers StreamRows gathers rows in: one strip of rows per band.
struct RowStrips {
  std::unique_ptr<uint8_t[]> bytes;
  int bands = 0;
  int64_t fileRowBytes = 0;
};

// Strips for rows of `fileRowBytes` bytes, one per thread that may read (up
// to ThreadCount(), eight at most); an
// empty `bytes` when they cannot be allocated.
RowStrips AllocateRowStrips(int64_t fileRowBytes);

// Reads `count` file rows of `fileRowBytes` bytes from `in`'s position (a
// regular file) and hands them to `sink` as picture rows of `rowBytes`
// bytes: file row i is picture row i when `topRowFirst`, else row
// count − 1 − i. Every row reaches the sink once, in bands on the strips'
// threads. Where the file ends early, the row it ends in keeps its whole
// pixels and the rest of the picture is black (0). Returns the bytes read,
// as ReadRowsInPlace counts them; the stream is left after them.
int64_t StreamRows(FILE* in, int64_t fileRowBytes, int64_t rowBytes, int64_t count,
                   bool topRowFirst, RowStrips& strips, RowSink& sink);

}  // namespace skalivo

#endif  // SKALIVO_IMAGE_FORMATS_RAW_ROWS_H_
