/*
 * Turns the line walks of EnlargeLine and ReduceLine into tables that a pass can reuse for many
 * lines. Each builder empties its output, allocates the full size, then lets the walk fill the
 * entries by index. For reducing, FindExactDivision also looks for a multiply-and-shift pair that
 * replaces the division by the old length.
 */
#include "processing/line_tables.h"

#include <algorithm>
#include <cstddef>
#include <new>

namespace skalivo {

bool BuildEnlargeSteps(int32_t newLength, int32_t oldLength, std::vector<EnlargeStep>& steps) {
  steps.clear();
  if (newLength <= 1) return true;
  try {
    steps.resize(static_cast<size_t>(newLength));
  } catch (const std::bad_alloc&) {
    return false;
  }
  WalkEnlargeLine(newLength, oldLength, [&steps](int32_t j, const EnlargeStep& step) {
    steps[static_cast<size_t>(j)] = step;
  });
  return true;
}

ExactDivision FindExactDivision(uint32_t divisor, uint64_t maxDividend) {
  ExactDivision found;
  if (divisor == 0) return found;
  using Wide = unsigned __int128;
  // Divisor 3 with maxDividend 765 stops at shift 11: the multiplier is 683, the error 683 × 3 −
  // 2048 = 1, and 765 < 2048.
  for (int shift = 0; shift < 64; ++shift) {
    const Wide power = Wide{1} << shift;
    const Wide multiplier = (power + divisor - 1) / divisor;  // ⌈2^shift ÷ divisor⌉
    if (multiplier >> 32 != 0) break;                         // larger shifts only make it larger
    const Wide error = multiplier * divisor - power;
    if (Wide{maxDividend} * error < power) {
      found.exact = true;
      found.multiplier = static_cast<uint64_t>(multiplier);
      found.shift = shift;
      return found;
    }
  }
  return found;
}

bool BuildReduceTable(int32_t newLength, int32_t oldLength, ReduceTable& table) {
  table.runs.clear();
  table.longestRun = 0;
  table.division = ExactDivision{};
  // Two zero lengths pass this test; FindExactDivision then returns an inexact pair for divisor 0.
  if (newLength < 0 || newLength > oldLength) return false;
  table.wholeWeight = static_cast<uint32_t>(newLength);
  table.divisor = static_cast<uint32_t>(oldLength);
  if (oldLength <= kMaxTableReduceLength) {
    table.division =
        FindExactDivision(static_cast<uint32_t>(oldLength), 255 * static_cast<uint64_t>(oldLength));
  }
  try {
    table.runs.resize(static_cast<size_t>(newLength));
  } catch (const std::bad_alloc&) {
    return false;
  }
  WalkReduceLine(newLength, oldLength, [&table](int64_t o, const ReduceRun& run) {
    // M samples of N units complete exactly N outputs of M units, so o stays inside runs.
    table.runs[static_cast<size_t>(o)] = run;
    table.longestRun = std::max<int64_t>(table.longestRun, int64_t{run.last} - run.first + 1);
  });
  return true;
}

}  // namespace skalivo
