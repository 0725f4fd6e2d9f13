// What EnlargeLine and ReduceLine work out for every position of a line,
// worked out once per pass instead of once per line: every line of a pass has
// the same lengths, so the same positions and weights.
#ifndef SKALIVO_PROCESSING_LINE_TABLES_H_
#define SKALIVO_PROCESSING_LINE_TABLES_H_

#include <cstdint>
#include <vector>

namespace skalivo {

// One output sample of EnlargeLine: the source sample k of its first term,
// whether a second term with sample k + 1 follows, and the two weights as the
// line computes them (w = r ÷ D in double precision, w2 = 1.0 − w).
struct EnlargeStep {
  int32_t k = 0;
  int32_t hasNext = 0;  // 1 when k + 1 < oldLength
  double w = 0.0;
  double w2 = 0.0;  // 0.0 when there is no second term
};

// The steps of EnlargeLine(newLength, oldLength, …), from the same running r
// and k: output j of every line is trunc(s_k × w) + trunc(s_{k+1} × w2), or
// trunc(s_k × w) alone without a second term. Empty when newLength <= 1 (the
// line writes nothing). False, with `steps` empty, when the table cannot be
// allocated. Pure.
[[nodiscard]] bool BuildEnlargeSteps(int32_t newLength, int32_t oldLength,
                                     std::vector<EnlargeStep>& steps);

// n ÷ divisor as (n × multiplier) >> shift, exact for every n from 0 to the
// largest dividend it was found for. `multiplier` is below 2^32, so a 32-bit n
// times it fits in 64 bits.
struct ExactDivision {
  bool exact = false;  // false: no such pair was found, divide plainly
  uint64_t multiplier = 0;
  int shift = 0;
};

// The pair for `divisor` (≥ 1) with multiplier = ⌈2^shift ÷ divisor⌉ < 2^32
// and the smallest shift for which the error e = multiplier × divisor − 2^shift
// satisfies maxDividend × e < 2^shift. That bound makes it exact: for
// n = q × divisor + r (0 ≤ r < divisor, n ≤ maxDividend),
// n × multiplier ÷ 2^shift = n ÷ divisor + n × e ÷ (divisor × 2^shift), which
// lies in [q, q + (r + n × e ÷ 2^shift) ÷ divisor) ⊂ [q, q + 1). Pure.
ExactDivision FindExactDivision(uint32_t divisor, uint64_t maxDividend);

// The quotient, by the pair when it is exact, else by division.
inline uint32_t Divide(uint32_t n, uint32_t divisor, const ExactDivision& d) {
  if (d.exact) return static_cast<uint32_t>((uint64_t{n} * d.multiplier) >> d.shift);
  return n / divisor;
}

// One output sample of ReduceLine: the source samples it gathers, first to
// last. With first < last its sum is headWeight × s_first + N × (the samples
// between) + tailWeight × s_last, where headWeight is the part that sample
// first carries over from the previous output (or N when the sample is
// whole) and tailWeight = M − c the part of sample last that completes it;
// with first == last (only when N = M) it is tailWeight × s_last. The weights
// add up to M.
struct ReduceRun {
  int32_t first = 0;
  int32_t last = 0;
  uint32_t headWeight = 0;
  uint32_t tailWeight = 0;
};

// The longest old line whose sums, at most 255 × M, fit in 32 unsigned bits:
// ⌊(2^32 − 1) ÷ 255⌋. Longer lines go the plain way.
inline constexpr int64_t kMaxTableReduceLength = 16843009;

struct ReduceTable {
  uint32_t wholeWeight = 0;     // N: the units of a whole source sample
  uint32_t divisor = 0;         // M: the units of an output sample
  ExactDivision division;       // exact for every sum up to 255 × M
  std::vector<ReduceRun> runs;  // one per output sample
  int64_t longestRun = 0;       // the most samples of one run (last − first + 1)
};

// The runs of ReduceLine(newLength, oldLength, …) from the same units c and
// g, for 0 ≤ newLength ≤ oldLength ≤ kMaxTableReduceLength. Output o of every
// line is its run's sum ÷ M, truncated; the sums are the line's own
// accumulators, added in another order, which integers allow. False, with no
// runs, outside those lengths or when the table cannot be allocated. Pure.
[[nodiscard]] bool BuildReduceTable(int32_t newLength, int32_t oldLength, ReduceTable& table);

}  // namespace skalivo

#endif  // SKALIVO_PROCESSING_LINE_TABLES_H_
