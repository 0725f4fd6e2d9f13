// JPEG files for tests, made with the library and then changed where a test
// needs a header that claims what its data does not hold.
#ifndef SKALIVO_TESTING_JPEG_FILES_H_
#define SKALIVO_TESTING_JPEG_FILES_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "testing/files.h"

// jpeglib.h expects FILE and size_t to be declared before it.
#include <jpeglib.h>

namespace skalivo::testing {

// A marker written after the JFIF header: its code (JPEG_APP0 + n) and data.
struct Marker {
  int code;
  Bytes data;
};

// Encodes `height` rows of `width` × `components` samples (`samples`, top
// row first, no padding) with the library directly: its defaults for
// `inSpace`, then `jpegSpace` as the file's colour space when it is not
// JCS_UNKNOWN, then its simple progression when `progressive`, the first
// component's sampling factors when `hSamp` and `vSamp` are not 0, and a
// restart marker every `restartRows` rows of blocks when that is not 0, and
// `markers` in order after the JFIF header.
Bytes EncodeJpeg(int width, int height, int components, const Bytes& samples, J_COLOR_SPACE inSpace,
                 J_COLOR_SPACE jpegSpace = JCS_UNKNOWN, bool progressive = false, int hSamp = 0,
                 int vSamp = 0, int restartRows = 0, const std::vector<Marker>& markers = {});

// A 32 × 32 picture of a gradient, encoded with the library's defaults (grey
// or colour, baseline or its simple progression), then its frame header
// changed to claim width × height: the scans hold data for the first few
// blocks only.
Bytes JpegClaiming(bool colour, bool progressive, uint16_t width, uint16_t height);

// A grey progressive JPEG claiming width × height whose first scan header is
// followed by as many copies of itself, each without data, as fit in
// `maxBytes`: every copy is one more pass of the decoder over the picture.
Bytes JpegOfRepeatedScans(uint16_t width, uint16_t height, size_t maxBytes);

// The library's own text for message `code` with its first two number
// parameters, formatted as its error manager formats it.
std::string LibraryText(int code, int p0 = 0, int p1 = 0);

}  // namespace skalivo::testing

#endif  // SKALIVO_TESTING_JPEG_FILES_H_
