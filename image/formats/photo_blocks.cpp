/*
 * Stores an EXIF block in a PhotoMetadata with the orientation read from it, and turns a profile
 * written as hex text back into bytes. The two functions are independent and keep no state between
 * calls.
 */
#include "image/formats/photo_blocks.h"

#include <cstring>

#include "image/metadata/exif.h"

namespace skalivo {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

}  // namespace

void TakeExifBlock(std::span<const uint8_t> block, PhotoMetadata& out) {
  constexpr char kPrefix[] = "Exif\0\0";
  // The 6 leaves out the terminating NUL that makes kPrefix 7 bytes long.
  if (block.size() >= 6 && std::memcmp(block.data(), kPrefix, 6) == 0) block = block.subspan(6);
  out.exif.assign(block.begin(), block.end());
  const ExifFacts facts = ReadExif(out.exif);
  out.orientation = facts.orientation;
  if (!facts.warning.empty()) out.warnings.push_back(facts.warning);
}

// For "exif 2 4d4D" the count is 2 and `out` becomes the bytes 4D 4D.
bool DecodeRawProfile(std::string_view text, ByteBlock& out) {
  out.clear();
  size_t at = 0;
  const auto skipSpace = [&] {
    while (at < text.size() && IsSpace(text[at])) ++at;
  };
  // The kind's name, then the count.
  skipSpace();
  while (at < text.size() && !IsSpace(text[at])) ++at;
  skipSpace();
  size_t count = 0;
  const size_t digitsAt = at;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    count = count * 10 + static_cast<size_t>(text[at] - '0');
    // Tested after every digit, so a long number cannot wrap around, nor reserve() ask for more
    // than the text's length.
    if (count > text.size()) return false;  // more than the hex digits can hold
    ++at;
  }
  if (at == digitsAt || count == 0) return false;
  out.reserve(count);
  // The first digit of a pair, or -1 between pairs; whitespace may split a pair.
  int high = -1;
  for (; at < text.size() && out.size() < count; ++at) {
    if (IsSpace(text[at])) continue;
    const int digit = HexDigit(text[at]);
    if (digit < 0) break;
    if (high < 0) {
      high = digit;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | digit));
      high = -1;
    }
  }
  // Text after the last counted byte is never looked at.
  if (out.size() == count) return true;
  out.clear();
  return false;
}

}  // namespace skalivo
