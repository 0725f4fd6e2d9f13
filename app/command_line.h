// Reading a command-line job's arguments.
#ifndef SKALIVO_APP_COMMAND_LINE_H_
#define SKALIVO_APP_COMMAND_LINE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/job_settings.h"
#include "processing/filter.h"

namespace skalivo {

// The check states a job sets, before and through its arguments.
struct JobFlags {
  bool fitWidth = false;
  bool fitHeight = false;
  bool bestFit = true;
  bool atLeast = false;
  bool displayInput = false;
  bool displayOutput = false;
  bool confirmSave = false;
  bool warnOnOverwrite = false;
  bool applyFilter = false;
  bool operator==(const JobFlags&) const = default;
};

// One VI argument: the input path set so far, and whether error notices were
// still on at that point (E only silences what comes after it).
struct ViewInputRequest {
  std::string inputPath;
  bool showErrors = true;
};

struct ParsedArguments {
  JobSettings settings;
  JobFlags flags;
  bool showErrors = true;
  // "?" was met: show the about text and end with 0; nothing after it counts.
  bool about = false;
  // The last F argument's numbers; the kernel takes them only when there are
  // at least 26 (fewer refuse the job).
  std::optional<std::vector<int32_t>> filterNumbers;
  std::vector<ViewInputRequest> viewInput;
};

// The number of a W or H word: ReadArgumentNumber's value as unsigned (so a
// negative one is huge), except that a number beyond 32 bits gives
// UINT32_MAX, which every size check refuses, instead of wrapping into range.
uint32_t ReadSizeWord(const char* text);

// Reads the argument words (without the program's name) from left to right.
// The first letter of each word, in either case, selects its effect; later
// words override earlier ones. Pure.
ParsedArguments ParseArguments(const std::vector<std::string>& words);

// Why a job's arguments cannot make a run, or nothing when they can: W
// outside 2..999999 or H outside 3..999999 (the window's range message), or
// an F with fewer than 26 numbers.
std::optional<std::string> CheckJobArguments(const ParsedArguments& parsed);

// The kernel values of an F argument with at least 26 numbers.
FilterValues KernelFromNumbers(const std::vector<int32_t>& numbers);

}  // namespace skalivo

#endif  // SKALIVO_APP_COMMAND_LINE_H_
