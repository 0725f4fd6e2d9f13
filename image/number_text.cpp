#include "image/number_text.h"

#include <algorithm>
#include <limits>
#include <string_view>

namespace skalivo {

namespace {

// A field is read as its first 31 characters, as the window's number
// exchange always has.
constexpr size_t kFieldCharactersRead = 31;

// Where the magnitude stops counting: above every 32-bit value, signed or
// unsigned, so the callers' range checks still refuse what lies beyond.
constexpr uint64_t kMagnitudeCeiling = uint64_t{1} << 32;

bool IsBlank(char ch) { return ch == ' ' || ch == '\t'; }
bool IsDigit(char ch) { return ch >= '0' && ch <= '9'; }

// An optional sign and the digits after it, read from `text[at]` on.
struct Decimal {
  bool negative = false;
  size_t digitCount = 0;
  size_t end = 0;          // the index after the last character read
  uint32_t wrapped = 0;    // the digits' value modulo 2^32
  uint64_t magnitude = 0;  // the digits' value, held at kMagnitudeCeiling
};

Decimal ReadDecimal(std::string_view text, size_t at) {
  Decimal d;
  if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    d.negative = text[at] == '-';
    ++at;
  }
  for (; at < text.size() && IsDigit(text[at]); ++at, ++d.digitCount) {
    const uint32_t digit = static_cast<uint32_t>(text[at] - '0');
    // Unsigned arithmetic wraps like the 32-bit value the job keeps.
    d.wrapped = d.wrapped * 10u + digit;
    d.magnitude = std::min(d.magnitude * 10 + digit, kMagnitudeCeiling);
  }
  d.end = at;
  return d;
}

// A field's first 31 characters as blanks, a number and blanks; nothing when
// there are no digits or anything else stands there.
std::optional<Decimal> ReadFieldDecimal(const std::string& field) {
  const std::string_view text = std::string_view(field).substr(0, kFieldCharactersRead);
  size_t at = 0;
  while (at < text.size() && IsBlank(text[at])) ++at;
  const Decimal d = ReadDecimal(text, at);
  if (d.digitCount == 0) return std::nullopt;
  at = d.end;
  while (at < text.size() && IsBlank(text[at])) ++at;
  if (at != text.size()) return std::nullopt;
  return d;
}

}  // namespace

int32_t ReadArgumentNumber(const char* text) {
  const Decimal d = ReadDecimal(text, 0);
  return static_cast<int32_t>(d.negative ? 0u - d.wrapped : d.wrapped);
}

std::optional<uint32_t> ReadNumberField(const std::string& text) {
  const std::optional<Decimal> d = ReadFieldDecimal(text);
  if (!d || d->negative) return std::nullopt;
  return static_cast<uint32_t>(std::min<uint64_t>(d->magnitude, UINT32_MAX));
}

std::optional<int32_t> ReadIntegerField(const std::string& text) {
  const std::optional<Decimal> d = ReadFieldDecimal(text);
  if (!d) return std::nullopt;
  const int64_t magnitude = static_cast<int64_t>(d->magnitude);
  const int64_t value = d->negative ? -magnitude : magnitude;
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(value);
}

}  // namespace skalivo
