// BMP files for tests, built byte by byte.
#ifndef SKALIVO_TESTING_BMP_FILES_H_
#define SKALIVO_TESTING_BMP_FILES_H_

#include <cstdint>
#include <vector>

namespace skalivo::testing {

// A 24-bit bottom-up BMP of width × height whose pixel (x, y) is
// blue = x, green = y, red = x + y (all modulo 256).
std::vector<uint8_t> MakeBmp24(int width, int height);

}  // namespace skalivo::testing

#endif  // SKALIVO_TESTING_BMP_FILES_H_
