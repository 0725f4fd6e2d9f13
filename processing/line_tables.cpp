#include "processing/line_tables.h"

#include <algorithm>
#include <cstddef>
#include <new>

namespace skalivo {

bool BuildEnlargeSteps(int32_t newLength, int32_t oldLength, std::vector<EnlargeStep>& steps) {
  steps.clear();
  const int32_t N = newLength;
  const int32_t M = oldLength;
  if (N <= 1) return true;
  try {
    steps.resize(static_cast<size_t>(N));
  } catch (const std::bad_alloc&) {
    return false;
  }
  // EnlargeLine's own walk: r counts down from D in steps of S, k moves on
  // each time r drops below 1.
  const int32_t D = N - 1;
  const int32_t S = M - 1;
  int32_t r = D;
  int32_t k = 0;
  for (int32_t j = 0; j < N; ++j) {
    EnlargeStep& step = steps[static_cast<size_t>(j)];
    step.k = k;
    step.w = static_cast<double>(r) / static_cast<double>(D);
    step.hasNext = k + 1 < M ? 1 : 0;
    step.w2 = step.hasNext != 0 ? 1.0 - step.w : 0.0;
    r = r - S;
    if (r < 1) {
      r = r + D;
      k = k + 1;
    }
  }
  return true;
}

ExactDivision FindExactDivision(uint32_t divisor, uint64_t maxDividend) {
  ExactDivision found;
  if (divisor == 0) return found;
  using Wide = unsigned __int128;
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
  const int64_t N = newLength;
  const int64_t M = oldLength;
  if (N < 0 || N > M || M > kMaxTableReduceLength) return false;
  table.wholeWeight = static_cast<uint32_t>(N);
  table.divisor = static_cast<uint32_t>(M);
  table.division = FindExactDivision(static_cast<uint32_t>(M), 255 * static_cast<uint64_t>(M));
  try {
    table.runs.reserve(static_cast<size_t>(N));
  } catch (const std::bad_alloc&) {
    return false;
  }
  // ReduceLine's own walk over the units: c gathered for the current output,
  // g = c + N after the next sample.
  int64_t c = 0;
  int64_t runFirst = 0;
  int64_t headWeight = N;  // the first sample of a run is whole unless carried over
  for (int64_t i = 0; i < M; ++i) {
    const int64_t g = c + N;
    if (g < M) {
      c = g;
      continue;
    }
    ReduceRun run;
    run.first = static_cast<int32_t>(runFirst);
    run.last = static_cast<int32_t>(i);
    run.headWeight = static_cast<uint32_t>(headWeight);
    run.tailWeight = static_cast<uint32_t>(M - c);
    table.runs.push_back(run);
    table.longestRun = std::max<int64_t>(table.longestRun, i - runFirst + 1);
    // The g − M units left over start the next output; none means that it
    // starts with the next sample, whole.
    const int64_t carry = g - M;
    if (carry > 0) {
      runFirst = i;
      headWeight = carry;
    } else {
      runFirst = i + 1;
      headWeight = N;
    }
    c = carry;
  }
  return true;
}

}  // namespace skalivo
