// Where a reader hands the rows of a picture as it decodes them, when no one
// needs the whole source picture in memory.
#ifndef SKALIVO_IMAGE_ROW_SINK_H_
#define SKALIVO_IMAGE_ROW_SINK_H_

#include <cstdint>

namespace skalivo {

// A reader that streams asks the sink once, when it knows the picture's size
// and has made every check that could refuse the file's size, whether it
// takes rows; the sink then gets every row of the picture exactly once, as
// the reader has them, in bands that may come from several threads at once.
class RowSink {
 public:
  virtual ~RowSink() = default;

  // True to take the picture's rows; false to have the reader fill the
  // store's SourceImage as an ordinary read does (the sink then gets no
  // rows). Called at most once per read, before any row.
  [[nodiscard]] virtual bool Begin(int32_t width, int32_t height) = 0;

  // Rows [y0, y1) of the picture (row 0 is the top): row y's 3 × width
  // blue, green, red bytes start at rows + (y − y0) × stride. The stride is
  // negative for rows stored bottom-up. Calls for disjoint ranges may come
  // from different threads at once; the bytes are the caller's again when
  // the call returns.
  virtual void TakeRows(int64_t y0, int64_t y1, const uint8_t* rows, int64_t stride) = 0;
};

}  // namespace skalivo

#endif  // SKALIVO_IMAGE_ROW_SINK_H_
