// The inner loops of the two resampling passes, driven by the line tables.
// Each gives every byte exactly what EnlargeLine or ReduceLine gives it: the
// same operations on the same values, one channel byte at a time or many
// bytes at once in vector registers (AVX2, chosen at run time when the
// processor has it).
//
// A row of a picture is `3 × width` pixel bytes followed by padding; no
// kernel reads or writes a padding byte of its destination. Separate calls
// on disjoint destination rows may run on different threads at once.
#ifndef SKALIVO_PROCESSING_PASS_KERNELS_H_
#define SKALIVO_PROCESSING_PASS_KERNELS_H_

#include <cstdint>
#include <vector>

#include "processing/line_tables.h"

namespace skalivo {

// The row pass over rows [y0, y1): row y of `source` (`sourceWidth` pixels,
// rows `sourceStride` bytes apart) becomes row y of `destination` (rows
// `destinationStride` bytes apart), as EnlargeLine(steps.size(), sourceWidth,
// …, 3) gives it. `steps` comes from BuildEnlargeSteps for these lengths.
void EnlargeRows(const std::vector<EnlargeStep>& steps, int32_t sourceWidth, const uint8_t* source,
                 int64_t sourceStride, uint8_t* destination, int64_t destinationStride, int64_t y0,
                 int64_t y1);

// The same with ReduceLine and a table from BuildReduceTable(newWidth,
// sourceWidth); equal widths copy the pixel bytes. The vector loops take
// kStripRows rows at a time, so bands of whole strips keep them busy.
inline constexpr int64_t kStripRows = 16;
void ReduceRows(const ReduceTable& table, const uint8_t* source, int64_t sourceStride,
                uint8_t* destination, int64_t destinationStride, int64_t y0, int64_t y1);

// The column pass over result rows [o0, o1), a whole row at a time: byte b of
// result row j is what EnlargeLine on column b ÷ 3 gives its output j, from
// the rows of `intermediate`. Both pictures have rows `stride` bytes apart and
// `rowBytes` pixel bytes per row.
void EnlargeColumns(const std::vector<EnlargeStep>& steps, const uint8_t* intermediate,
                    uint8_t* result, int64_t stride, int64_t rowBytes, int64_t o0, int64_t o1);

// The same with ReduceLine; equal heights copy the rows' pixel bytes.
void ReduceColumns(const ReduceTable& table, const uint8_t* intermediate, uint8_t* result,
                   int64_t stride, int64_t rowBytes, int64_t o0, int64_t o1);

// Whether the vector loops are used: the processor has AVX2 and tests have
// not switched them off. Any thread.
bool VectorKernelsInUse();

// Tests run the portable loops on a machine that has the vector ones; true
// returns to the default. Not to be called while a pass runs.
void AllowVectorKernelsForTesting(bool allow);

}  // namespace skalivo

#endif  // SKALIVO_PROCESSING_PASS_KERNELS_H_
