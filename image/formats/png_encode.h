// The pixel data of a PNG file made on several cores: rows filtered one by
// one with the adaptive choice, the filtered stream cut into pieces of whole
// rows that are deflated at once, and the pieces joined into one zlib stream.
// The pieces depend on the row size alone, never on the thread count, so a
// file has the same bytes however many threads made it.
#ifndef SKALIVO_IMAGE_FORMATS_PNG_ENCODE_H_
#define SKALIVO_IMAGE_FORMATS_PNG_ENCODE_H_

#include <cstddef>
#include <cstdint>
#include <functional>

namespace skalivo {

// Filters one row of `bytes` samples whose pixels are `bpp` bytes each, given
// the row above (`previous`, null for the first row), into `out`: the filter
// type byte, then `bytes` filtered bytes. Of None, Sub, Up, Average and Paeth
// it takes the one whose bytes, read as signed, have the least sum of
// absolute values; a tie goes to the lower type. Pure.
void FilterPngRow(const uint8_t* row, const uint8_t* previous, size_t bytes, int bpp, uint8_t* out);

// How many rows of `rowBytes` samples go into one piece of the stream.
int64_t PngRowsPerPiece(int64_t rowBytes);

// Makes the zlib stream (level 6, default strategy) of the filtered
// rows of a picture `height` rows of `rowBytes` samples with pixels of `bpp`
// bytes. `fill(y, out)` puts row y's samples into `out` (rowBytes bytes); it
// runs on any thread, for any row, maybe more than once for a row, and must
// give the same bytes each time. `write(data, size)` takes the stream's bytes
// in order, a piece at a time, on the calling thread; false from it stops the
// work. Spread over ThreadCount() threads. False when `write` refused or
// memory ran out.
[[nodiscard]] bool DeflatePngRows(int64_t rowBytes, int64_t height, int bpp,
                                  const std::function<void(int64_t, uint8_t*)>& fill,
                                  const std::function<bool(const uint8_t*, size_t)>& write);

}  // namespace skalivo

#endif  // SKALIVO_IMAGE_FORMATS_PNG_ENCODE_H_
