// TGA files for tests, built byte by byte.
#ifndef SKALIVO_TESTING_TGA_FILES_H_
#define SKALIVO_TESTING_TGA_FILES_H_

#include "image/formats/tga_format.h"
#include "testing/files.h"

namespace skalivo::testing {

// The bytes of a TGA file: the header `h` as stored, with an origin that
// readers ignore set to non-zero values, then `body` (the ID field, the
// colour map and the pixels, as the file is to hold them).
Bytes TgaFile(const TgaHeader& h, const Bytes& body);

}  // namespace skalivo::testing

#endif  // SKALIVO_TESTING_TGA_FILES_H_
