/*
 * Computes the bytes of the resampling and filter passes one at a time from prebuilt steps, runs
 * and taps, and decides whether callers get these portable loops or the AVX2 ones. A call goes
 * through Kernels(), which returns a table of function pointers, and the chosen entry reads the
 * line tables through a borrowed view. For pictures with alpha, the row loops premultiply the
 * colour before resampling it, and the column loops resample colour and opacity before dividing
 * the colour back, so the two stages belong together in that order. The shared state is the test
 * switch and the processor choice, which is made once.
 */
#include "processing/pass_kernels.h"

#include <atomic>
#include <cmath>
#include <cstring>

#include "processing/alpha.h"
#include "processing/pass_support.h"

namespace skalivo {

namespace {

constexpr int64_t kPixelBytes = 3;  // samples of a row are adjacent pixels

// Equal lengths: ReduceLine gives (M × s) ÷ M = s for every byte.
bool Copies(const ReduceView& table) { return table.wholeWeight == table.divisor; }

void EnlargeRowsPlain(const EnlargeView& table, const uint8_t* source, int64_t sourceStride,
                      uint8_t* destination, int64_t destinationStride, int64_t y0, int64_t y1) {
  for (int64_t y = y0; y < y1; ++y) {
    const uint8_t* row = source + y * sourceStride;
    uint8_t* output = destination + y * destinationStride;
    for (int64_t j = 0; j < table.count; ++j) {
      // Step j names its source sample itself, so outputs do not depend on each other and a row
      // needs no running state.
      EnlargePixel(table.steps[j], row, kPixelBytes, output + kPixelBytes * j);
    }
  }
}

void ReduceRowsPlain(const ReduceView& table, const uint8_t* source, int64_t sourceStride,
                     uint8_t* destination, int64_t destinationStride, int64_t y0, int64_t y1) {
  const size_t rowBytes = static_cast<size_t>(kPixelBytes * table.count);
  for (int64_t y = y0; y < y1; ++y) {
    const uint8_t* row = source + y * sourceStride;
    uint8_t* output = destination + y * destinationStride;
    if (Copies(table)) {
      // memcpy must not be given a null pointer even for zero bytes, so an empty row skips the
      // call.
      if (rowBytes > 0) std::memcpy(output, row, rowBytes);
      continue;
    }
    for (int64_t o = 0; o < table.count; ++o) {
      const ReduceRun run = table.runs[o];
      for (int c = 0; c < 3; ++c) {
        // Starting at row + c with a stride of 3 keeps the sum within one channel. Reducing 3
        // samples to 2 gives N = 2 and M = 3: for 10, 20, 30 the first sum is 2 × 10 + 1 × 20 =
        // 40, giving 13, and the second is 1 × 20 + 2 × 30 = 80, giving 26.
        const uint64_t sum = RunSum(run, table.wholeWeight, row + c, kPixelBytes);
        output[kPixelBytes * o + c] = ReduceByte(sum, table.divisor, table.division);
      }
    }
  }
}

void EnlargeColumnsPlain(const EnlargeView& table, const uint8_t* intermediate, uint8_t* result,
                         int64_t stride, int64_t rowBytes, int64_t o0, int64_t o1) {
  for (int64_t o = o0; o < o1; ++o) {
    // A copy, so that the stores below cannot be taken to change it.
    const EnlargeStep step = table.steps[o];
    const uint8_t* first = intermediate + step.k * stride;
    uint8_t* output = result + o * stride;
    // The test stands outside the byte loop because it holds for the whole row. On the last source
    // row there is no second row, so its address must not be read.
    if (step.hasNext != 0) {
      const uint8_t* second = first + stride;
      for (int64_t i = 0; i < rowBytes; ++i) output[i] = EnlargeByte(step, first[i], second[i]);
    } else {
      for (int64_t i = 0; i < rowBytes; ++i) output[i] = EnlargeByte(step, first[i], 0);
    }
  }
}

void ReduceColumnsPlain(const ReduceView& table, const uint8_t* intermediate, uint8_t* result,
                        int64_t stride, int64_t rowBytes, int64_t o0, int64_t o1) {
  for (int64_t o = o0; o < o1; ++o) {
    const ReduceRun run = table.runs[o];
    uint8_t* output = result + o * stride;
    if (Copies(table)) {
      if (rowBytes > 0) {
        // Here each run has first equal to last, and run o names row o, so the row is copied
        // unchanged.
        std::memcpy(output, intermediate + run.last * stride, static_cast<size_t>(rowBytes));
      }
      continue;
    }
    for (int64_t i = 0; i < rowBytes; ++i) {
      // The stride takes the place of the sample distance: the sum runs down one byte column, from
      // row run.first to row run.last.
      const uint64_t sum = RunSum(run, table.wholeWeight, intermediate + i, stride);
      output[i] = ReduceByte(sum, table.divisor, table.division);
    }
  }
}

// The filter's sum leaving out the cells that are 0 (they add nothing, and
// the sum is taken modulo 2^32 in any order).
void FilterInteriorPlain(const FilterTaps& taps, const uint8_t* center, uint8_t* output,
                         int64_t count) {
  for (int64_t j = 0; j < count; ++j) {
    // The sum is unsigned so that wrapping is well defined; the cast below hands it on as signed,
    // so 2^32 − 5 arrives as −5.
    uint32_t sum = 0;
    for (size_t t = 0; t < taps.count; ++t) {
      // Offsets are signed and nothing is checked here, so the caller must leave out the border
      // bytes whose neighbours fall outside the picture.
      sum = AddFilterTerm(sum, taps.cells[t], center[j + taps.offsets[t]]);
    }
    output[j] = FilteredByte(static_cast<int32_t>(sum), taps.divisor);
  }
}

void PremultiplyRowPlain(const uint8_t* colour, const uint8_t* alpha, int64_t width, uint8_t* out) {
  for (int64_t x = 0; x < width; ++x) {
    // Opacity has one byte per pixel and colour three, hence the single alpha[x] for all three
    // channels.
    for (int64_t k = 0; k < 3; ++k) out[3 * x + k] = Premultiply(colour[3 * x + k], alpha[x]);
  }
}

void InterleaveRowsPlain(const uint8_t* row0, const uint8_t* row1, const uint8_t* row2,
                         int64_t width, uint8_t* out) {
  for (int64_t x = 0; x < width; ++x) {
    out[3 * x + 0] = row0[x];
    out[3 * x + 1] = row1[x];
    out[3 * x + 2] = row2[x];
  }
}

void DeinterleaveRowPlain(const uint8_t* in, int64_t width, uint8_t* row0, uint8_t* row1,
                          uint8_t* row2) {
  for (int64_t x = 0; x < width; ++x) {
    row0[x] = in[3 * x + 0];
    row1[x] = in[3 * x + 1];
    row2[x] = in[3 * x + 2];
  }
}

void UnpremultiplyRowPlain(uint8_t* colour, const uint8_t* alpha, int64_t width) {
  for (int64_t x = 0; x < width; ++x) {
    // Works in place: each byte is read once, just before it is overwritten, and no other byte
    // depends on it.
    for (int64_t k = 0; k < 3; ++k) colour[3 * x + k] = Unpremultiply(colour[3 * x + k], alpha[x]);
  }
}

void ReducePlaneRowsPlain(const ReduceView& table, const uint8_t* source, int64_t sourceStride,
                          uint8_t* destination, int64_t destinationStride, int64_t y0, int64_t y1) {
  for (int64_t y = y0; y < y1; ++y) {
    const uint8_t* row = source + y * sourceStride;
    uint8_t* output = destination + y * destinationStride;
    if (Copies(table)) {
      if (table.count > 0) std::memcpy(output, row, static_cast<size_t>(table.count));
      continue;
    }
    for (int64_t o = 0; o < table.count; ++o) {
      // Same rule as ReduceRowsPlain, but with samples 1 byte apart and one sum per output.
      const uint64_t sum = RunSum(table.runs[o], table.wholeWeight, row, 1);
      output[o] = ReduceByte(sum, table.divisor, table.division);
    }
  }
}

void ReducePremultipliedRowsPlain(const ReduceView& table, const uint8_t* colour,
                                  int64_t colourStride, const uint8_t* alpha, int64_t alphaStride,
                                  uint8_t* scratch, uint8_t* destination, int64_t destinationStride,
                                  int64_t y0, int64_t y1) {
  // The divisor of a reducing table is the old length, which in a row pass is the source width in
  // pixels. The scratch row must hold three times as many bytes.
  const int64_t width = table.divisor;
  for (int64_t y = y0; y < y1; ++y) {
    PremultiplyRowPlain(colour + y * colourStride, alpha + y * alphaStride, width, scratch);
    // The scratch buffer stands for a picture of one row: the range [0, 1) makes both strides
    // irrelevant, so 0 is passed. It is overwritten for every y, so threads sharing a table each
    // need their own scratch.
    ReduceRowsPlain(table, scratch, 0, destination + y * destinationStride, 0, 0, 1);
  }
}

void ReducePremultipliedRowsAndPlanePlain(const ReduceView& table, const uint8_t* colour,
                                          int64_t colourStride, const uint8_t* alpha,
                                          int64_t alphaStride, uint8_t* scratch,
                                          uint8_t* destination, int64_t destinationStride,
                                          uint8_t* alphaDestination, int64_t alphaDestinationStride,
                                          int64_t y0, int64_t y1) {
  // Two separate walks give the same bytes as a joint one, since the opacity is reduced from its
  // source values and not from anything the colour walk produced.
  ReducePremultipliedRowsPlain(table, colour, colourStride, alpha, alphaStride, scratch,
                               destination, destinationStride, y0, y1);
  ReducePlaneRowsPlain(table, alpha, alphaStride, alphaDestination, alphaDestinationStride, y0, y1);
}

void EnlargePremultipliedRowsPlain(const EnlargeView& table, const uint8_t* colour,
                                   int64_t colourStride, const uint8_t* alpha, int64_t alphaStride,
                                   uint8_t* scratch, uint8_t* destination,
                                   int64_t destinationStride, uint8_t* alphaDestination,
                                   int64_t alphaDestinationStride, int64_t y0, int64_t y1) {
  for (int64_t y = y0; y < y1; ++y) {
    const uint8_t* a = alpha + y * alphaStride;
    // Relies on the view's oldLength being the real source width. A view made with 0, as
    // EnlargeColumns makes it, would leave scratch unfilled.
    PremultiplyRowPlain(colour + y * colourStride, a, table.oldLength, scratch);
    EnlargeRowsPlain(table, scratch, 0, destination + y * destinationStride, 0, 0, 1);
    uint8_t* out = alphaDestination + y * alphaDestinationStride;
    for (int64_t j = 0; j < table.count; ++j) {
      const EnlargeStep step = table.steps[j];
      // The guard keeps the read inside the row. Enlarging 2 samples to 3 ends with k = 1 and no
      // second term, where a[2] would lie past the row.
      out[j] = EnlargeByte(step, a[step.k], step.hasNext != 0 ? a[step.k + 1] : 0);
    }
  }
}

void EnlargeColumnsUnpremultipliedPlain(const EnlargeView& table, const uint8_t* colour,
                                        const uint8_t* alpha, uint8_t* result, uint8_t* alphaResult,
                                        int64_t stride, int64_t width, int64_t o0, int64_t o1) {
  // Opacity rows are packed without padding, so width serves as both the stride and the row
  // length.
  EnlargeColumnsPlain(table, alpha, alphaResult, width, width, o0, o1);
  EnlargeColumnsPlain(table, colour, result, stride, kPixelBytes * width, o0, o1);
  // The division needs the resampled opacity of the same result row, so it must follow both column
  // calls. Running it twice on a row would divide the colour twice.
  for (int64_t o = o0; o < o1; ++o) {
    UnpremultiplyRowPlain(result + o * stride, alphaResult + o * width, width);
  }
}

void ReduceColumnsUnpremultipliedPlain(const ReduceView& table, const uint8_t* colour,
                                       const uint8_t* alpha, uint8_t* result, uint8_t* alphaResult,
                                       int64_t stride, int64_t width, int64_t o0, int64_t o1) {
  ReduceColumnsPlain(table, alpha, alphaResult, width, width, o0, o1);
  ReduceColumnsPlain(table, colour, result, stride, kPixelBytes * width, o0, o1);
  // Runs for equal lengths too: the column calls then merely copy, but the colour they copy is
  // still premultiplied.
  for (int64_t o = o0; o < o1; ++o) {
    UnpremultiplyRowPlain(result + o * stride, alphaResult + o * width, width);
  }
}

// Entries are matched to the fields of PassKernels by position. reduceRows and reducePlaneRows
// have the same signature, so swapping those two would compile and mix up 3-byte and 1-byte
// samples.
constexpr PassKernels kPlainKernels = {EnlargeRowsPlain,
                                       ReduceRowsPlain,
                                       EnlargeColumnsPlain,
                                       ReduceColumnsPlain,
                                       FilterInteriorPlain,
                                       PremultiplyRowPlain,
                                       InterleaveRowsPlain,
                                       DeinterleaveRowPlain,
                                       UnpremultiplyRowPlain,
                                       ReducePlaneRowsPlain,
                                       ReducePremultipliedRowsPlain,
                                       EnlargePremultipliedRowsPlain,
                                       EnlargeColumnsUnpremultipliedPlain,
                                       ReducePremultipliedRowsAndPlanePlain,
                                       ReduceColumnsUnpremultipliedPlain};

// Atomic because any thread may call Kernels() to read it. It selects between finished tables and
// publishes no other data, so a relaxed load is enough.
std::atomic<bool> g_allowVectors{true};

// The processor's own table, looked up once.
const PassKernels& ChosenKernels() {
  // Initialisation of a local static runs once even when several threads arrive together; later
  // calls just read the pointer.
  static const PassKernels* const chosen = [] {
#if defined(__x86_64__)
    // Both conditions are needed: the processor must be able to run the instructions, and the
    // build must contain the loops.
    if (__builtin_cpu_supports("avx2") != 0 && Avx2Kernels() != nullptr) return Avx2Kernels();
#endif
    return &kPlainKernels;
  }();
  return *chosen;
}

}  // namespace

#if !SKALIVO_HAVE_AVX2_KERNELS
// Supplies the symbol for builds without the vector loops; the null result sends ChosenKernels to
// the plain table.
const PassKernels* Avx2Kernels() { return nullptr; }
#endif

// The view borrows the vector's storage, so steps must outlive it and must not be resized
// meanwhile. The optional fixed pointer stays null.
EnlargeView ViewOf(const std::vector<EnlargeStep>& steps, int32_t oldLength) {
  return EnlargeView{steps.data(), static_cast<int64_t>(steps.size()), oldLength};
}

// Borrows the runs in the same way, but copies the division pair and the lengths.
ReduceView ViewOf(const ReduceTable& table) {
  return ReduceView{table.runs.data(), static_cast<int64_t>(table.runs.size()),
                    table.wholeWeight, table.divisor,
                    table.division,    table.longestRun};
}

// Tries the rounded-up weight first. For w = 1/3 the scaled value is about 21845.33: 21846 turns
// byte 3 into 1, as the double form does, while 21845 would turn it into 0.
bool FixedWeight(double w, uint16_t& fixed) {
  const double scaled = w * 65536.0;  // exact: a power of two
  const double candidates[2] = {std::ceil(scaled), std::floor(scaled)};
  for (const double candidate : candidates) {
    // Written as a negated range test so that a NaN is rejected as well, before the conversion to
    // an integer, which is undefined for values out of range.
    if (!(candidate >= 0.0 && candidate <= 65535.0)) continue;
    const uint32_t weight = static_cast<uint32_t>(candidate);
    bool all = true;
    // Byte 0 gives 0 under any weight, so the check starts at 1. The largest product, 255 × 65535,
    // fits in 32 bits.
    for (uint32_t b = 1; b < 256 && all; ++b) {
      const int32_t term = EnlargeTerm(static_cast<uint8_t>(b), w);
      all = (b * weight) >> 16 == static_cast<uint32_t>(term);
    }
    if (all) {
      // The output is written on success alone; a failed call leaves the caller's value as it was.
      fixed = static_cast<uint16_t>(weight);
      return true;
    }
  }
  return false;
}

void FixSteps(const EnlargeView& table, int64_t j0, int64_t j1, FixedStep* out) {
  for (int64_t j = j0; j < j1; ++j) {
    const EnlargeStep& step = table.steps[j];
    FixedStep fixed;
    // The second weight is tried after the first has fitted, so an entry with fits 0 may still
    // hold a converted w that must not be used. Step 0 has w = 1 and therefore gets fits 0.
    fixed.fits =
        FixedWeight(step.w, fixed.w) && (step.hasNext == 0 || FixedWeight(step.w2, fixed.w2)) ? 1
                                                                                              : 0;
    // Indexed from j0, so out needs room for j1 − j0 entries and not for the whole table.
    out[j - j0] = fixed;
  }
}

const PassKernels& PlainKernels() { return kPlainKernels; }

const PassKernels& Kernels() {
  // The switch is read on every call, so a caller that keeps the returned reference stays with one
  // set of loops even if the switch changes later.
  return g_allowVectors.load(std::memory_order_relaxed) ? ChosenKernels() : kPlainKernels;
}

// Comparing addresses works because ChosenKernels falls back to this same kPlainKernels object.
bool VectorKernelsInUse() { return &Kernels() != &kPlainKernels; }

// The exchange returns the old setting in one atomic step, so a test can restore it afterwards.
bool AllowVectorKernelsForTesting(bool allow) { return g_allowVectors.exchange(allow); }

void EnlargeRows(const std::vector<EnlargeStep>& steps, int32_t sourceWidth, const uint8_t* source,
                 int64_t sourceStride, uint8_t* destination, int64_t destinationStride, int64_t y0,
                 int64_t y1) {
  // The temporary view lives until the call returns; a kernel may read it through the reference
  // but must not keep it.
  Kernels().enlargeRows(ViewOf(steps, sourceWidth), source, sourceStride, destination,
                        destinationStride, y0, y1);
}

void ReduceRows(const ReduceTable& table, const uint8_t* source, int64_t sourceStride,
                uint8_t* destination, int64_t destinationStride, int64_t y0, int64_t y1) {
  Kernels().reduceRows(ViewOf(table), source, sourceStride, destination, destinationStride, y0, y1);
}

void EnlargeColumns(const std::vector<EnlargeStep>& steps, const uint8_t* intermediate,
                    uint8_t* result, int64_t stride, int64_t rowBytes, int64_t o0, int64_t o1) {
  // The column pass reads no source length: every step says whether it has
  // a second row.
  Kernels().enlargeColumns(ViewOf(steps, 0), intermediate, result, stride, rowBytes, o0, o1);
}

void ReduceColumns(const ReduceTable& table, const uint8_t* intermediate, uint8_t* result,
                   int64_t stride, int64_t rowBytes, int64_t o0, int64_t o1) {
  // o0 and o1 count result rows, not rows of the intermediate picture; the runs say which of those
  // are read.
  Kernels().reduceColumns(ViewOf(table), intermediate, result, stride, rowBytes, o0, o1);
}

}  // namespace skalivo
