// The JPEG reader on arbitrary bytes. A fatal error of the library returns
// to the reader through its error manager and is recorded in the read's
// report; the process goes on.
#include "fuzz/reader_harness.h"
#include "image/formats/jpeg_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return skalivo::fuzz::ReadAndResize(data, size, [](skalivo::ImageStore& store) {
    return std::unique_ptr<skalivo::ImageFormat>(new skalivo::JpegFormat(store));
  });
}
