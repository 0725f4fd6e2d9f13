// The HEIF reader (HEIC and AVIF) on arbitrary bytes.
#include "fuzz/reader_harness.h"
#include "image/formats/heif_format.h"

// libFuzzer calls this once to cap picture buffers at 4 MiB; each input then goes through a new
// HeifFormat and, if decoded, the resampler.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  (void)argc;
  (void)argv;
  skalivo::fuzz::SetUpReaderFuzzing();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return skalivo::fuzz::ReadAndResize(data, size, [](skalivo::ImageStore& store) {
    return std::unique_ptr<skalivo::ImageFormat>(new skalivo::HeifFormat(store));
  });
}
