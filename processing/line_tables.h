// The line rules of the resampler, written once: the walk of EnlargeLine and
// the walk of ReduceLine over the positions of a line, and the arithmetic of
// one sample. EnlargeLine and ReduceLine follow the walks sample by sample;
// the passes walk once per pass into a table (every line of a pass has the
// same lengths, so the same positions and weights) and run their kernels
// from it. Pure; any thread.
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

// EnlargeLine's walk: calls visit(j, step) for every output j of a line of
// `oldLength` samples made `newLength` long, in order; nothing when
// newLength <= 1. Output j stands at source position j × S ÷ D; r counts down
// from D in steps of S, and each time it drops below 1 the position has
// passed the next source sample. r ÷ D is then the weight of sample k.
template <typename Visit>
void WalkEnlargeLine(int32_t newLength, int32_t oldLength, Visit&& visit) {
  const int32_t N = newLength;
  const int32_t M = oldLength;
  if (N <= 1) return;
  const int32_t D = N - 1;
  const int32_t S = M - 1;
  int32_t r = D;
  int32_t k = 0;
  for (int32_t j = 0; j < N; ++j) {
    EnlargeStep step;
    step.k = k;
    step.w = static_cast<double>(r) / static_cast<double>(D);
    step.hasNext = k + 1 < M ? 1 : 0;
    // The last source sample has no neighbour; w is exactly 1 there.
    step.w2 = step.hasNext != 0 ? 1.0 - step.w : 0.0;
    visit(j, step);
    r = r - S;
    if (r < 1) {
      r = r + D;
      k = k + 1;
    }
  }
}

// One weighted term of EnlargeLine, truncated on its own before the terms
// are added: 255 and 255 at w = 0.75 give 191 + 63 = 254.
inline int32_t EnlargeTerm(uint8_t sample, double w) {
  return static_cast<int32_t>(static_cast<double>(sample) * w);
}

// Output byte of one channel from the step's first sample `a` and, when it
// has one, its second sample `b`; the byte is the low 8 bits of the sum.
inline uint8_t EnlargeByte(const EnlargeStep& step, uint8_t a, uint8_t b) {
  if (step.hasNext == 0) return static_cast<uint8_t>(EnlargeTerm(a, step.w));
  return static_cast<uint8_t>(EnlargeTerm(a, step.w) + EnlargeTerm(b, step.w2));
}

// The 3 bytes of output `step` on a line whose samples lie `sampleStep`
// bytes apart from `line` on, written to `output`. Reads sample k + 1 only
// when there is one.
inline void EnlargePixel(const EnlargeStep& step, const uint8_t* line, int64_t sampleStep,
                         uint8_t* output) {
  const uint8_t* sample = line + step.k * sampleStep;
  for (int c = 0; c < 3; ++c) {
    output[c] = EnlargeByte(step, sample[c], step.hasNext != 0 ? sample[sampleStep + c] : 0);
  }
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

// ReduceLine's walk over the units: each source sample counts N units and
// each output covers M; c is what the current output has gathered and
// g = c + N what it has after the next sample. Calls visit(o, run) for every
// output o, in order, for 0 <= newLength <= oldLength; nothing when
// newLength is 0 or oldLength <= 0.
template <typename Visit>
void WalkReduceLine(int32_t newLength, int32_t oldLength, Visit&& visit) {
  // 64 bits: c + N can reach 2 × M.
  const int64_t N = newLength;
  const int64_t M = oldLength;
  int64_t c = 0;
  int64_t o = 0;
  int64_t runFirst = 0;
  int64_t headWeight = N;  // the first sample of a run is whole unless carried over
  for (int64_t i = 0; i < M; ++i) {
    const int64_t g = c + N;
    if (g < M) {
      // The whole sample belongs to the current output.
      c = g;
      continue;
    }
    // M − c units of the sample complete the current output; the other
    // g − M units start the next one, and none means that the next one
    // starts with the next sample, whole.
    ReduceRun run;
    run.first = static_cast<int32_t>(runFirst);
    run.last = static_cast<int32_t>(i);
    run.headWeight = static_cast<uint32_t>(headWeight);
    run.tailWeight = static_cast<uint32_t>(M - c);
    visit(o, run);
    o = o + 1;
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
}

// The sum of one output of ReduceLine in one channel, whose samples lie
// `step` bytes apart from `line` on; N = `wholeWeight`. At most 255 × M, so
// 64 bits always hold it (the partial sums are the line's accumulators added
// in another order, which integers allow).
inline uint64_t RunSum(const ReduceRun& run, uint32_t wholeWeight, const uint8_t* line,
                       int64_t step) {
  const uint64_t last = line[run.last * step];
  if (run.first == run.last) return run.tailWeight * last;
  uint64_t between = 0;
  for (int64_t i = int64_t{run.first} + 1; i < run.last; ++i) between += line[i * step];
  return run.headWeight * uint64_t{line[run.first * step]} + wholeWeight * between +
         run.tailWeight * last;
}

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

// The output byte of ReduceLine for a run's sum: the truncated mean, sum ÷ M
// (non-negative, so the truncating division is the floor), by the pair when
// it is exact for every sum of M (then the sum has fewer than 32 bits).
inline uint8_t ReduceByte(uint64_t sum, uint32_t M, const ExactDivision& d) {
  if (d.exact) return static_cast<uint8_t>(Divide(static_cast<uint32_t>(sum), M, d));
  return static_cast<uint8_t>(sum / M);
}

// The longest old line whose sums, at most 255 × M, fit in 32 unsigned bits:
// ⌊(2^32 − 1) ÷ 255⌋. Only such lines get an exact pair (the vector kernels
// keep 32-bit sums); longer ones divide plainly in 64 bits.
inline constexpr int64_t kMaxTableReduceLength = 16843009;

struct ReduceTable {
  uint32_t wholeWeight = 0;     // N: the units of a whole source sample
  uint32_t divisor = 0;         // M: the units of an output sample
  ExactDivision division;       // exact for every sum up to 255 × M, when M allows
  std::vector<ReduceRun> runs;  // one per output sample
  int64_t longestRun = 0;       // the most samples of one run (last − first + 1)
};

// The steps of EnlargeLine(newLength, oldLength, …) from its walk: output j
// of every line is EnlargeByte(steps[j], s_k, s_k+1). Empty when
// newLength <= 1 (the line writes nothing). False, with `steps` empty, when
// the table cannot be allocated. Pure.
[[nodiscard]] bool BuildEnlargeSteps(int32_t newLength, int32_t oldLength,
                                     std::vector<EnlargeStep>& steps);

// The runs of ReduceLine(newLength, oldLength, …) from its walk, for
// 0 ≤ newLength ≤ oldLength. Output o of every line is
// ReduceByte(RunSum(runs[o], …), M, division). False, with no runs, outside
// those lengths or when the table cannot be allocated. Pure.
[[nodiscard]] bool BuildReduceTable(int32_t newLength, int32_t oldLength, ReduceTable& table);

}  // namespace skalivo

#endif  // SKALIVO_PROCESSING_LINE_TABLES_H_
