// The two-pass resampler: rows to the new width, then columns to the new
// height, each by linear interpolation when the dimension grows and by area
// averaging when it shrinks or stays.
#ifndef SKALIVO_PROCESSING_RESAMPLER_H_
#define SKALIVO_PROCESSING_RESAMPLER_H_

#include <cstdint>

#include "image/image_store.h"
#include "processing/progress.h"

namespace skalivo {

// Linear interpolation of `oldLength` samples of 3 bytes, `step` bytes apart,
// into `newLength` samples of `destination` (same step). Each of the two
// weighted terms is computed in double precision and truncated on its own.
// Writes nothing when newLength <= 1. Pure.
void EnlargeLine(int32_t newLength, int32_t oldLength, const uint8_t* source,
                 uint8_t* destination, int64_t step);

// Area averaging with integer accumulators, newLength <= oldLength; equal
// lengths copy. Writes nothing when newLength is 0 or oldLength <= 0. Pure.
void ReduceLine(int32_t newLength, int32_t oldLength, const uint8_t* source,
                uint8_t* destination, int64_t step);

// Makes store.ResultImage from store.SourceImage (which has pixels and is at
// least 2 × 2) at newWidth × newHeight. Sets the wait cursor, then reports the
// progress position ⌊100 × i ÷ T⌋ after each source row and each result
// column, T = newWidth + source height, doubled when `applyFilter`.
// Success: ResultImage holds the new picture; row padding is not written.
// Failure (returns false): RunStatus 3 and "could not allocate memory for
// tmpbuf in Resize(1)" when the intermediate picture cannot be had (also for
// a negative width), ResultImage without pixels and its size unchanged; or
// RunStatus 4 and "... imageO in Resize(2)" for the result buffer (also for a
// negative height), ResultImage without pixels, width = newWidth, height kept.
[[nodiscard]] bool Resize(ImageStore& store, int32_t newWidth, int32_t newHeight,
                          bool applyFilter, ProgressSink* progress);

}  // namespace skalivo

#endif  // SKALIVO_PROCESSING_RESAMPLER_H_
