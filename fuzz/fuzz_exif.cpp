// The EXIF walker and patcher on arbitrary bytes. The input is a TIFF block,
// or the same after JPEG's "Exif\0\0", or a JPEG file, whose first EXIF
// APP1 marker is taken (so that real photos seed it). A broken promise
// aborts, which the fuzzer reports:
//  - the facts are consistent (orientation 1 to 8; an untrusted block says
//    1 and why);
//  - an untrusted block does not patch;
//  - a patch is no longer than its block, walks cleanly, has no thumbnail,
//    says the orientation it was given, and patches to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "image/metadata/exif.h"

namespace {

void Check(bool promise) {
  if (!promise) std::abort();
}

// The data of the first APP1 marker with an EXIF prefix among the markers
// before the first frame of `file`, or nothing.
std::span<const uint8_t> ExifOfJpeg(std::span<const uint8_t> file) {
  size_t at = 2;
  while (at + 4 <= file.size() && file[at] == 0xFF) {
    const uint8_t code = file[at + 1];
    const size_t length = size_t{file[at + 2]} << 8 | file[at + 3];
    if (code == 0xDA || length < 2 || at + 2 + length > file.size()) break;
    if (code == 0xE1 && length >= 8 && std::memcmp(&file[at + 4], "Exif\0\0", 6) == 0) {
      return file.subspan(at + 10, length - 8);
    }
    at += 2 + length;
  }
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> block(data, size);
  if (size >= 2 && data[0] == 0xFF && data[1] == 0xD8) {
    block = ExifOfJpeg(block);
  } else if (size >= 6 && std::memcmp(data, "Exif\0\0", 6) == 0) {
    block = block.subspan(6);
  }

  const skalivo::ExifFacts facts = skalivo::ReadExif(block);
  Check(facts.orientation >= 1 && facts.orientation <= 8);
  Check(facts.valid || (facts.orientation == 1 && !facts.warning.empty() && !facts.hasThumbnail));

  for (int orientation : {1, facts.orientation}) {
    const std::optional<skalivo::ByteBlock> patched = skalivo::PatchExif(block, orientation);
    Check(facts.valid || !patched.has_value());
    if (!patched) continue;
    Check(patched->size() <= block.size());
    const skalivo::ExifFacts again = skalivo::ReadExif(*patched);
    Check(again.valid);
    Check(!again.hasThumbnail);
    Check(again.orientation == orientation);
    Check(skalivo::PatchExif(*patched, orientation) == *patched);
  }

  Check(skalivo::PatchXmpOrientation(block, 1).size() == block.size());
  return 0;
}
