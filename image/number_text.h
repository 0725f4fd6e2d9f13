// Reading decimal numbers typed by people: the job's argument numbers and the
// windows' number fields. Both share one reading of the sign and the digits;
// they differ in what may stand around them and in what a number too big for
// 32 bits becomes. All of these are pure; any thread may call them.
#ifndef SKALIVO_IMAGE_NUMBER_TEXT_H_
#define SKALIVO_IMAGE_NUMBER_TEXT_H_

#include <cstdint>
#include <optional>
#include <string>

namespace skalivo {

// A number as the job reads it: an optional sign, then digits up to the first
// other character (no blanks are skipped); no digits give 0. Wraps modulo
// 2^32 like a 32-bit value: "4294967295" gives -1.
int32_t ReadArgumentNumber(const char* text);

// Reads a size field of the main window: its first 31 characters, blanks and
// tabs around the digits skipped; an empty field, one that starts with a
// minus sign or has anything else after the number is not a number (nothing).
// A number beyond 32 bits gives UINT32_MAX, which the size range refuses.
std::optional<uint32_t> ReadNumberField(const std::string& text);

// Reads a kernel field: its first 31 characters must be optional blanks or
// tabs, an optional sign, digits, optional blanks or tabs, and nothing else.
// An empty field, and a value beyond the signed 32-bit range, are not
// integers (nothing).
std::optional<int32_t> ReadIntegerField(const std::string& text);

}  // namespace skalivo

#endif  // SKALIVO_IMAGE_NUMBER_TEXT_H_
