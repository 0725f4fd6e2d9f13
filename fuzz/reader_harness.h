// What every reader's fuzz target does with one input: the bytes become a
// file, the reader reads it as it reads any file, and the picture it makes
// goes through the resampler.
#ifndef SKALIVO_FUZZ_READER_HARNESS_H_
#define SKALIVO_FUZZ_READER_HARNESS_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "image/image_format.h"
#include "image/image_store.h"

namespace skalivo::fuzz {

// A decoded picture may take this many bytes, no more. Codec fuzzers refuse
// larger claims before allocating, so that the fuzzer spends its time on the
// decoder and not on filling gigabytes; the readers see the limit as
// insufficient memory, the failure they give for any size the machine lacks.
inline constexpr int64_t kPictureByteBudget = int64_t{4} << 20;

// Sizes the resampler is asked for: a fixed small one, and one that grows
// from the source (2 × side + 1) but stays below this on each side.
inline constexpr int32_t kSmallWidth = 17;
inline constexpr int32_t kSmallHeight = 13;
inline constexpr int32_t kGrownSideCap = 301;

using MakeFormat = std::unique_ptr<ImageFormat> (*)(ImageStore& store);

// Once per process: error notices go to a sink that only counts them, and
// the picture budget is set. Every reader's target gets it through the
// harness's LLVMFuzzerInitialize, so a target defines only its
// LLVMFuzzerTestOneInput.
void SetUpReaderFuzzing();

// Writes `data` to an in-memory file, has a new handler from `make` read it
// through its path, checks what the reader's contract promises (a picture of
// 24-bit pixels with a buffer of its full size, or no pixels and a notice;
// the status word untouched) and resizes a picture of at least 2 × 2 to
// both sizes above. A broken promise aborts, which the fuzzer reports.
// Returns 0, as libFuzzer expects.
int ReadAndResize(const uint8_t* data, size_t size, MakeFormat make);

}  // namespace skalivo::fuzz

#endif  // SKALIVO_FUZZ_READER_HARNESS_H_
