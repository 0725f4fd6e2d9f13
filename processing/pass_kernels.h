// The inner loops of the resampling passes and of the filter, driven by the
// line tables, and the one table of kernels the passes call them through.
// Every kernel gives every byte exactly what EnlargeLine, ReduceLine or the
// filter's sum gives it: the same operations on the same values, one byte at
// a time (the plain kernels, which state the arithmetic) or many bytes at
// once in vector registers (processing/pass_kernels_avx2.cpp, used when the
// processor has AVX2).
//
// A row of a picture is `3 × width` pixel bytes followed by padding; no
// kernel reads or writes a padding byte of its destination. Separate calls
// on disjoint destination rows may run on different threads at once.
#ifndef SKALIVO_PROCESSING_PASS_KERNELS_H_
#define SKALIVO_PROCESSING_PASS_KERNELS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "processing/line_tables.h"

namespace skalivo {

// What a kernel reads of a pass's tables: plain pointers and numbers, so
// that the file compiled for AVX2 instantiates no library template that
// other files share (the linker keeps one copy of such a template, and it
// must not be one that needs AVX2).
// The exact 16-bit forms of one step's two weights (FixedWeight), when both
// have one (`fits` 1; a step without a second term needs only the first).
struct FixedStep {
  uint16_t w = 0;
  uint16_t w2 = 0;
  uint8_t fits = 0;
};

struct EnlargeView {
  const EnlargeStep* steps = nullptr;
  int64_t count = 0;      // the new length
  int32_t oldLength = 0;  // samples of a source line
  // Optional, for the column loops: entry j the fixed form of step j, made
  // by FixSteps before a loop reads it; null to have each loop find them.
  const FixedStep* fixed = nullptr;
};

struct ReduceView {
  const ReduceRun* runs = nullptr;
  int64_t count = 0;  // the new length
  uint32_t wholeWeight = 0;
  uint32_t divisor = 0;
  ExactDivision division;
  int64_t longestRun = 0;
};

EnlargeView ViewOf(const std::vector<EnlargeStep>& steps, int32_t oldLength);
ReduceView ViewOf(const ReduceTable& table);

// The kernel cells that are not 0, in the kernel's order: where each
// neighbour lies from the byte computed, in bytes of the picture, and the
// cell.
struct FilterTaps {
  const int64_t* offsets = nullptr;
  const int32_t* cells = nullptr;
  size_t count = 0;
  int32_t divisor = 0;  // not 0: a divisor of 0 makes every byte 0 without a kernel
};

// The kernels, one entry per loop the passes run.
struct PassKernels {
  // Rows [y0, y1) of `source` (rows `sourceStride` bytes apart) into the rows
  // of `destination` (`destinationStride` apart), each as EnlargeLine or
  // ReduceLine with step 3 gives it.
  void (*enlargeRows)(const EnlargeView& table, const uint8_t* source, int64_t sourceStride,
                      uint8_t* destination, int64_t destinationStride, int64_t y0, int64_t y1);
  void (*reduceRows)(const ReduceView& table, const uint8_t* source, int64_t sourceStride,
                     uint8_t* destination, int64_t destinationStride, int64_t y0, int64_t y1);
  // Result rows [o0, o1) from the rows of `intermediate`, a whole row at a
  // time: byte b of result row j is what EnlargeLine or ReduceLine on column
  // b ÷ 3 gives its output j. Both pictures have rows `stride` bytes apart
  // and `rowBytes` pixel bytes per row.
  void (*enlargeColumns)(const EnlargeView& table, const uint8_t* intermediate, uint8_t* result,
                         int64_t stride, int64_t rowBytes, int64_t o0, int64_t o1);
  void (*reduceColumns)(const ReduceView& table, const uint8_t* intermediate, uint8_t* result,
                        int64_t stride, int64_t rowBytes, int64_t o0, int64_t o1);
  // Bytes [0, count) of a row whose every neighbour lies inside the picture:
  // output[j] is the filtered byte of the taps' sum around center[j].
  void (*filterInterior)(const FilterTaps& taps, const uint8_t* center, uint8_t* output,
                         int64_t count);

  // The steps around the resampling of a picture with alpha
  // (processing/alpha.h holds the formulas), each on `width` pixels of one
  // row. Premultiplied colour: out[3x + k] = Premultiply(colour[3x + k],
  // alpha[x]).
  void (*premultiplyRow)(const uint8_t* colour, const uint8_t* alpha, int64_t width, uint8_t* out);
  // Three rows of opacity as one row of 3-byte pixels, out[3x + k] = row k's
  // byte x, and back again.
  void (*interleaveRows)(const uint8_t* row0, const uint8_t* row1, const uint8_t* row2,
                         int64_t width, uint8_t* out);
  void (*deinterleaveRow)(const uint8_t* in, int64_t width, uint8_t* row0, uint8_t* row1,
                          uint8_t* row2);
  // Colour divided back in place: colour[3x + k] = Unpremultiply(colour[3x +
  // k], alpha[x]).
  void (*unpremultiplyRow)(uint8_t* colour, const uint8_t* alpha, int64_t width);
  // reduceRows for a plane of 1-byte samples (the opacity): byte o of each
  // destination row is what ReduceLine's rule gives output o of the row.
  void (*reducePlaneRows)(const ReduceView& table, const uint8_t* source, int64_t sourceStride,
                          uint8_t* destination, int64_t destinationStride, int64_t y0, int64_t y1);
  // reduceRows on the premultiplied colour of rows [y0, y1), premultiplied
  // as premultiplyRow gives it (opacity rows `alphaStride` bytes apart, one
  // byte per pixel) while the rows are read; `scratch` holds one
  // premultiplied row (3 × the source width bytes) where a loop needs it
  // stored.
  void (*reducePremultipliedRows)(const ReduceView& table, const uint8_t* colour,
                                  int64_t colourStride, const uint8_t* alpha, int64_t alphaStride,
                                  uint8_t* scratch, uint8_t* destination, int64_t destinationStride,
                                  int64_t y0, int64_t y1);
  // enlargeRows on the premultiplied colour of rows [y0, y1) and on their
  // opacity in one walk of each row: the colour, premultiplied as
  // premultiplyRow gives it, into the rows of `destination`, and the opacity
  // (rows `alphaStride` bytes apart, one byte per pixel) into those of
  // `alphaDestination` (`alphaDestinationStride` apart), each byte as
  // EnlargeLine's rule gives it. `scratch` holds 4 × the source width bytes.
  void (*enlargePremultipliedRows)(const EnlargeView& table, const uint8_t* colour,
                                   int64_t colourStride, const uint8_t* alpha, int64_t alphaStride,
                                   uint8_t* scratch, uint8_t* destination,
                                   int64_t destinationStride, uint8_t* alphaDestination,
                                   int64_t alphaDestinationStride, int64_t y0, int64_t y1);
  // enlargeColumns on the colour and on the opacity of result rows [o0, o1),
  // then the colour divided back as unpremultiplyRow gives it: `colour`
  // and `result` have rows `stride` bytes apart and 3 × `width` pixel bytes
  // per row, `alpha` and `alphaResult` rows of `width` bytes.
  void (*enlargeColumnsUnpremultiplied)(const EnlargeView& table, const uint8_t* colour,
                                        const uint8_t* alpha, uint8_t* result, uint8_t* alphaResult,
                                        int64_t stride, int64_t width, int64_t o0, int64_t o1);
  // reducePremultipliedRows and reducePlaneRows on rows [y0, y1) in one walk
  // of each strip of rows: the premultiplied colour into the rows of
  // `destination`, the opacity into those of `alphaDestination`
  // (`alphaDestinationStride` apart), each byte as those two give it.
  void (*reducePremultipliedRowsAndPlane)(const ReduceView& table, const uint8_t* colour,
                                          int64_t colourStride, const uint8_t* alpha,
                                          int64_t alphaStride, uint8_t* scratch,
                                          uint8_t* destination, int64_t destinationStride,
                                          uint8_t* alphaDestination, int64_t alphaDestinationStride,
                                          int64_t y0, int64_t y1);
  // enlargeColumnsUnpremultiplied for a pass that reduces: reduceColumns on
  // the colour and the opacity, then the colour divided back.
  void (*reduceColumnsUnpremultiplied)(const ReduceView& table, const uint8_t* colour,
                                       const uint8_t* alpha, uint8_t* result, uint8_t* alphaResult,
                                       int64_t stride, int64_t width, int64_t o0, int64_t o1);
};

// The portable loops. Any thread.
const PassKernels& PlainKernels();

// The AVX2 loops, each falling back on the plain one where it has no
// vector form (a line too short or too long for its lanes); null when the
// program was built without them. Only for a processor that has AVX2.
const PassKernels* Avx2Kernels();

// The table the passes use: chosen once, at the first call, from the
// processor (AVX2 or not); the plain one while a test has switched the
// vector loops off. Any thread.
const PassKernels& Kernels();

// A 16-bit weight W with (s × W) >> 16 equal to EnlargeTerm(s, w) for every
// byte s, for vector loops that multiply 16-bit lanes: the two nearest
// candidates are tried, and one is taken only when all 256 bytes agree, so
// the integer form gives exactly the terms the double form gives. False when
// neither fits (w = 1 would need 65536; a w whose products round up to a
// whole number for some bytes and not for others may fit no 16-bit weight).
// Pure.
[[nodiscard]] bool FixedWeight(double w, uint16_t& fixed);

// FixedWeight on both weights of steps [j0, j1) of `table`, step j into
// out[j - j0]: a pass that runs the column loops more than once over the
// same rows (colour and opacity) finds them once. Pure.
void FixSteps(const EnlargeView& table, int64_t j0, int64_t j1, FixedStep* out);

// The vector loops take kStripRows rows at a time in the reducing row pass,
// so bands of whole strips keep them busy.
inline constexpr int64_t kStripRows = 16;

// One call of the matching entry of Kernels(), with the tables as
// BuildEnlargeSteps(newLength, oldLength) and BuildReduceTable give them;
// equal lengths copy the pixel bytes. The passes fetch the table once and
// call its entries themselves; these serve a single call.
void EnlargeRows(const std::vector<EnlargeStep>& steps, int32_t sourceWidth, const uint8_t* source,
                 int64_t sourceStride, uint8_t* destination, int64_t destinationStride, int64_t y0,
                 int64_t y1);
void ReduceRows(const ReduceTable& table, const uint8_t* source, int64_t sourceStride,
                uint8_t* destination, int64_t destinationStride, int64_t y0, int64_t y1);
void EnlargeColumns(const std::vector<EnlargeStep>& steps, const uint8_t* intermediate,
                    uint8_t* result, int64_t stride, int64_t rowBytes, int64_t o0, int64_t o1);
void ReduceColumns(const ReduceTable& table, const uint8_t* intermediate, uint8_t* result,
                   int64_t stride, int64_t rowBytes, int64_t o0, int64_t o1);

// Whether the vector loops are used: the processor has AVX2 and tests have
// not switched them off. Any thread.
bool VectorKernelsInUse();

// Tests run the portable loops on a machine that has the vector ones; true
// returns to the default. Returns the previous setting. Not to be called
// while a pass runs.
bool AllowVectorKernelsForTesting(bool allow);

}  // namespace skalivo

#endif  // SKALIVO_PROCESSING_PASS_KERNELS_H_
