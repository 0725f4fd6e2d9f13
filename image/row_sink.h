// Where a reader hands the rows of a picture as it decodes them, when no one
// needs the whole source picture in memory.
#ifndef SKALIVO_IMAGE_ROW_SINK_H_
#define SKALIVO_IMAGE_ROW_SINK_H_

#include <cstdint>

#include "image/metadata/photo_metadata.h"

namespace skalivo {

// What a sink does with a picture once it knows what the file states.
enum class SinkTakes {
  kRows,          // every row, as the reader has them
  kWholePicture,  // nothing: the reader fills the store's SourceImage
  kNothing,       // nothing: the read ends there, quietly, with no picture
};

// A reader that streams asks the sink once, when it knows the picture's size
// and what its file states, and has made every check that could refuse the
// file's size, whether it takes rows; the sink then gets every row of the
// picture exactly once, as the reader has them, in bands that may come from
// several threads at once.
class RowSink {
 public:
  virtual ~RowSink() = default;

  // `stated` is what the header says beside the picture (the store's
  // SourceMetadata as the reader has filled it). kRows to take the rows;
  // kWholePicture to have the reader fill the store's SourceImage as an
  // ordinary read does; kNothing to end the read there, reporting nothing
  // and leaving SourceImage without pixels (ReadRows then returns false).
  // With anything but kRows the sink gets no rows. Called at most once per
  // read, before any row.
  [[nodiscard]] virtual SinkTakes Begin(int32_t width, int32_t height,
                                        const PhotoMetadata& stated) = 0;

  // Rows [y0, y1) of the picture (row 0 is the top): row y's 3 × width
  // blue, green, red bytes start at rows + (y − y0) × stride. The stride is
  // negative for rows stored bottom-up. Calls for disjoint ranges may come
  // from different threads at once; the bytes are the caller's again when
  // the call returns.
  virtual void TakeRows(int64_t y0, int64_t y1, const uint8_t* rows, int64_t stride) = 0;
};

// Where a resize hands the rows of its result as it finishes them, when the
// result goes on (to an encoder) before the whole picture is made.
class ResultRowSink {
 public:
  virtual ~ResultRowSink() = default;

  // Once the result's buffer is there, before any row: true to take every
  // row of a `width` × `height` result, false to take none.
  [[nodiscard]] virtual bool Begin(int32_t width, int32_t height) = 0;

  // Rows [y0, y1) of the result, finished: row y's 3 × width blue, green, red
  // bytes start at rows + (y − y0) × stride and, when the result has an
  // opacity, its width bytes at alpha + (y − y0) × alphaStride (alpha is null
  // otherwise). Every row once, top to bottom, all calls from the thread that
  // runs the resize; the bytes stay as they are until the resize ends.
  virtual void TakeRows(int64_t y0, int64_t y1, const uint8_t* rows, int64_t stride,
                        const uint8_t* alpha, int64_t alphaStride) = 0;
};

}  // namespace skalivo

#endif  // SKALIVO_IMAGE_ROW_SINK_H_
