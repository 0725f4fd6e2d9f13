// Reading and writing the little-endian 16- and 32-bit fields of the BMP and
// TGA headers, byte by byte, so the host's own byte order never shows.
#ifndef SKALIVO_IMAGE_LITTLE_ENDIAN_H_
#define SKALIVO_IMAGE_LITTLE_ENDIAN_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace skalivo {

// The 16-bit value whose low byte is `p[0]`. `p` must hold 2 bytes.
constexpr uint16_t ReadLe16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (uint32_t{p[1]} << 8));
}

// The 32-bit value whose low byte is `p[0]`. `p` must hold 4 bytes; a signed
// field is this value cast to int32_t (two's complement).
constexpr uint32_t ReadLe32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// Stores `value` into `p[0]` (low byte) and `p[1]`.
constexpr void WriteLe16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

// Stores `value` into `p[0]` (low byte) to `p[3]`.
constexpr void WriteLe32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The same at byte `at` of a byte vector, which must hold the field.
inline uint16_t ReadLe16(const std::vector<uint8_t>& in, size_t at) {
  return ReadLe16(in.data() + at);
}
inline uint32_t ReadLe32(const std::vector<uint8_t>& in, size_t at) {
  return ReadLe32(in.data() + at);
}
inline void WriteLe16(std::vector<uint8_t>& out, size_t at, uint16_t value) {
  WriteLe16(out.data() + at, value);
}
inline void WriteLe32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  WriteLe32(out.data() + at, value);
}

// Appends the 2 or 4 bytes of `value` to `out`, low byte first.
inline void AppendLe16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}
inline void AppendLe32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace skalivo

#endif  // SKALIVO_IMAGE_LITTLE_ENDIAN_H_
