// The HEIF container walk and the coded-size check on arbitrary bytes, with
// no codec library: the walk runs before any decoder and must hold on any
// file. A broken promise aborts, which the fuzzer reports:
//  - a damaged file lists no pictures, and says why;
//  - the check's verdict agrees with the walk (damaged exactly when the walk
//    is), and a refused size is one the walk read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "image/formats/heif_coded_size.h"

namespace {

void Check(bool promise) {
  if (!promise) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> file(data, size);
  const skalivo::CodedPictures coded = skalivo::ReadCodedPictures(file);
  if (coded.damage != nullptr) Check(coded.pictures.empty());
  const skalivo::CodedSizeVerdict verdict = skalivo::CheckCodedSizes(file, 64, 64, true);
  using Kind = skalivo::CodedSizeVerdict::Kind;
  Check((verdict.kind == Kind::kDamaged) == (coded.damage != nullptr));
  if (verdict.kind == Kind::kTooLarge) {
    bool read = false;
    for (const skalivo::CodedPicture& p : coded.pictures) {
      read = read || (p.codedWidth == verdict.width && p.codedHeight == verdict.height);
    }
    Check(read);
  }
  return 0;
}
