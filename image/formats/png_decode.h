// The rows of a PNG file's pixel data as its filters left them, turned back
// into samples.
#ifndef SKALIVO_IMAGE_FORMATS_PNG_DECODE_H_
#define SKALIVO_IMAGE_FORMATS_PNG_DECODE_H_

#include <cstddef>
#include <cstdint>

namespace skalivo {

// Undoes filter `type` on the `bytes` bytes of one row at `filtered` (whose
// pixels are `bpp` bytes each, 1 to 8), given the unfiltered row above
// (`previous`: zeros for the first row), into `out`, which must overlap
// neither. False, `out` unspecified, for a type beyond Paeth (4). Pure.
[[nodiscard]] bool UnfilterPngRow(int type, const uint8_t* filtered, const uint8_t* previous,
                                  size_t bytes, int bpp, uint8_t* out);

}  // namespace skalivo

#endif  // SKALIVO_IMAGE_FORMATS_PNG_DECODE_H_
