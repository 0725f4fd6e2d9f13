#include "image/file_messages.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstring>

#include "image/messages.h"

namespace skalivo {

namespace {

// More pixels than this in a file of few bytes is no picture anyone made.
constexpr int64_t kDenseClaimPixels = 64'000'000;
constexpr int64_t kMaxPixelsPerByte = 1'000;

void AppendHex(std::string& out, unsigned char byte) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[byte >> 4];
  out += kDigits[byte & 15];
}

// The length of the valid UTF-8 sequence that begins `text`, or 0.
size_t Utf8Length(std::string_view text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  size_t length = 0;
  uint32_t code = 0;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code = lead & 0x0F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(i) & 0x3F);
  }
  // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
  static constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kLeast[length] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return 0;
  // C1 controls (U+0080 to U+009F) act on terminals as the C0 ones do.
  if (code >= 0x80 && code <= 0x9F) return 0;
  return length;
}

}  // namespace

std::string ShownPath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  size_t at = 0;
  while (at < path.size()) {
    const auto c = static_cast<unsigned char>(path[at]);
    if (c < 0x20 || c == 0x7F) {
      if (c == '\n') {
        out += "\\n";
      } else if (c == '\t') {
        out += "\\t";
      } else if (c == '\r') {
        out += "\\r";
      } else {
        AppendHex(out, c);
      }
      ++at;
      continue;
    }
    const size_t length = Utf8Length(path.substr(at));
    if (length == 0) {
      // Escaped byte by byte; a C1 control's two bytes both show as \xHH.
      AppendHex(out, c);
      ++at;
      continue;
    }
    out.append(path.substr(at, length));
    at += length;
  }
  return out;
}

std::string FileFailure(const char* format, const std::string& path, int error) {
  char buffer[256];
  // The GNU strerror_r returns its text (not always in `buffer`).
  const char* reason = ::strerror_r(error, buffer, sizeof buffer);
  return msg::FormatMessage(format, ShownPath(path).c_str()) + ": " + reason;
}

int64_t InputFileBytes(FILE* file) {
  struct stat st;
  if (file == nullptr || ::fstat(::fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

bool ClaimTooDense(int64_t width, int64_t height, int64_t fileBytes) {
  if (fileBytes < 0 || width <= 0 || height <= 0) return false;
  // Both sides come from 32-bit fields, so the product fits.
  const int64_t pixels = width * height;
  if (pixels <= kDenseClaimPixels || fileBytes > INT64_MAX / kMaxPixelsPerByte) return false;
  return pixels > kMaxPixelsPerByte * fileBytes;
}

}  // namespace skalivo
