/*
 * Turns a job's argument words into one ParsedArguments and leaves judging them to a second step.
 * ParseArguments refuses nothing: sizes out of range and short filters are stored as read, and
 * unknown letters are passed over. CheckJobArguments then names the first problem, so it has to
 * come before the sizes are used or KernelFromNumbers turns the filter's numbers into a kernel.
 */
#include "app/command_line.h"

#include "image/messages.h"
#include "image/number_text.h"

namespace skalivo {

namespace {

char Upper(char ch) { return (ch >= 'a' && ch <= 'z') ? static_cast<char>(ch - 'a' + 'A') : ch; }

// The numbers of an F argument: comma-separated, empty places skipped.
std::vector<int32_t> ReadFilterNumbers(const std::string& text) {
  std::vector<int32_t> numbers;
  size_t start = 0;
  // At start == size() one more round finds nothing to add and ends the loop, so "1,,2," gives two
  // numbers and an empty text none.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    if (comma > start)
      numbers.push_back(ReadArgumentNumber(text.substr(start, comma - start).c_str()));
    start = comma + 1;
  }
  return numbers;
}

}  // namespace

uint32_t ReadSizeWord(const char* text) {
  const char* digits = text;
  const bool negative = *digits == '-';
  if (*digits == '+' || *digits == '-') ++digits;
  // A number beyond 32 bits (below -2^31 or above 2^32 - 1) is out of every
  // size's range, not wrapped back into it.
  const uint64_t most = negative ? uint64_t{1} << 31 : UINT32_MAX;
  uint64_t magnitude = 0;
  for (; *digits >= '0' && *digits <= '9'; ++digits) {
    magnitude = magnitude * 10u + static_cast<uint64_t>(*digits - '0');
    // Checked after each digit, so the 64-bit magnitude cannot overflow however long the number
    // is: 5000000000 stops at its tenth digit.
    if (magnitude > most) return UINT32_MAX;
  }
  return static_cast<uint32_t>(ReadArgumentNumber(text));
}

ParsedArguments ParseArguments(const std::vector<std::string>& words) {
  ParsedArguments p;
  for (const std::string& word : words) {
    if (word.empty()) continue;
    const std::string rest = word.substr(1);
    switch (Upper(word[0])) {
      // Words read before this one keep their effect in the returned result.
      case '?':
        p.about = true;
        return p;
      case 'E':
        p.showErrors = false;
        break;
      case 'I':
        p.settings.inputPath = rest;
        break;
      case 'O':
        p.settings.outputPath = rest;
        break;
      case 'H':
        p.settings.targetHeight = ReadSizeWord(rest.c_str());
        break;
      case 'W':
        p.settings.targetWidth = ReadSizeWord(rest.c_str());
        break;
      case 'B':
        p.flags.bestFit = true;
        p.flags.atLeast = p.flags.fitWidth = p.flags.fitHeight = false;
        break;
      case 'L':
        p.flags.atLeast = true;
        p.flags.bestFit = p.flags.fitWidth = p.flags.fitHeight = false;
        break;
      case 'X':
        // X and Y leave each other set, so both together fit width and height; B and L clear both.
        p.flags.fitWidth = true;
        p.flags.bestFit = p.flags.atLeast = false;
        break;
      case 'Y':
        p.flags.fitHeight = true;
        p.flags.bestFit = p.flags.atLeast = false;
        break;
      case 'D':
        p.settings.deleteOriginal = true;
        break;
      case 'C':
        p.flags.confirmSave = true;
        break;
      case 'T':
        p.flags.warnOnOverwrite = true;
        break;
      case 'V':
        if (rest.empty()) break;
        if (Upper(rest[0]) == 'I') {
          p.flags.displayInput = true;
          p.viewInput.push_back({p.settings.inputPath, p.showErrors});
        } else if (Upper(rest[0]) == 'O') {
          p.flags.displayOutput = true;
        }
        break;
      case 'F':
        // A bare F stores an empty list, not nullopt, so the check below still refuses it.
        p.filterNumbers = ReadFilterNumbers(rest);
        p.flags.applyFilter = true;
        break;
      default:
        break;
    }
  }
  return p;
}

std::optional<std::string> CheckJobArguments(const ParsedArguments& parsed) {
  const uint32_t w = parsed.settings.targetWidth;
  const uint32_t h = parsed.settings.targetHeight;
  // Negative sizes fail the upper bound: -5 arrives as 4294967291. With both sizes wrong, only the
  // width is reported.
  if (w < kMinTargetWidth || w > kMaxTargetSize) {
    return msg::FormatIntegerBetween(kMinTargetWidth, kMaxTargetSize);
  }
  if (h < kMinTargetHeight || h > kMaxTargetSize) {
    return msg::FormatIntegerBetween(kMinTargetHeight, kMaxTargetSize);
  }
  if (parsed.filterNumbers && parsed.filterNumbers->size() < 26)
    return std::string(msg::kFilterNeeds26);
  return std::nullopt;
}

FilterValues KernelFromNumbers(const std::vector<int32_t>& numbers) {
  FilterValues values;
  // Fewer than 25 numbers leave the remaining cells, and the divisor, at their defaults.
  for (size_t k = 0; k < 25 && k < numbers.size(); ++k) values.cells[k] = numbers[k];
  if (numbers.size() >= 26) values.divisor = numbers[25];
  return values;
}

}  // namespace skalivo
