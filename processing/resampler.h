// The two-pass resampler: rows to the new width, then columns to the new
// height, each by linear interpolation when the dimension grows and by area
// averaging when it shrinks or stays.
#ifndef SKALIVO_PROCESSING_RESAMPLER_H_
#define SKALIVO_PROCESSING_RESAMPLER_H_

#include <cstdint>
#include <functional>
#include <memory>

#include "image/image_store.h"
#include "image/report.h"
#include "image/row_sink.h"
#include "processing/progress.h"
#include "processing/size_rule.h"

namespace skalivo {

// A line is a run of samples of 3 bytes (blue, green, red), sample i starting
// `step` bytes after sample i − 1: a row has step 3, a column the picture's
// stride. The line resamplers touch only the 3 bytes of each sample they read
// or write, treat the three channels alike and never mix them. Pure; any
// thread.

// Linear interpolation of `oldLength` samples of `source` into `newLength`
// samples of `destination`. Output j stands at source position
// j × (oldLength − 1) ÷ (newLength − 1); its two weights come from one double
// division and each weighted term is truncated on its own before the two are
// added, so the output is the floor of the exact value or one less (two
// samples of 255 give 255, 254, 254, 254, 255 at length 5). The first and last
// outputs equal the first and last samples.
// Meant for 1 ≤ oldLength < newLength; writes nothing when newLength <= 1.
void EnlargeLine(int32_t newLength, int32_t oldLength, const uint8_t* source, uint8_t* destination,
                 int64_t step);

// Area averaging, newLength <= oldLength: each source sample counts newLength
// units, each output covers oldLength units and is the truncated mean of what
// it covers. Equal lengths copy; writes nothing when newLength is 0 or
// oldLength <= 0. Integer arithmetic only.
void ReduceLine(int32_t newLength, int32_t oldLength, const uint8_t* source, uint8_t* destination,
                int64_t step);

// Makes store.ResultImage from store.SourceImage at newWidth × newHeight.
// The caller guarantees that SourceImage has pixels and is at least 2 × 2.
// Every byte is what EnlargeLine or ReduceLine gives it, row by row and then
// column by column (processing/reference_processing.h holds that plain form);
// the work is spread over ThreadCount() threads.
// Calls progress->SetWaitCursor() first, then reports the position
// ⌊100 × i ÷ T⌋ for each source row (i = row) and each result column
// (i = source height + column), in that order, T = newWidth + source height,
// doubled when `applyFilter` so that the filter can fill the second half of
// the bar; the positions stay below 100 (below 50 with the filter). A row's
// position comes once it and the rows before it are done; the columns are
// made a result row at a time, so theirs follow the share of result rows done.
// All calls come from the calling thread. `progress` may be null.
// The result's row padding is set to 0, so that a written file holds no stray
// memory. SourceImage is not changed.
// A source with an alpha plane (RasterImage::HasAlpha) is resampled as its
// colour premultiplied by opacity, p = (c × a + 127) ÷ 255, with the opacity
// beside it, each byte by the same line rules; the result's colour is then
// c = a = 0 ? 0 : min(255, (p × 255 + a ÷ 2) ÷ a) and ResultImage has the
// resampled alpha plane (processing/alpha.h holds the formulas). Progress
// and failures are those of the colour alone; a source without an alpha
// plane takes the path above byte for byte, and its result has none.
// Success (true): ResultImage holds the new picture (a width or height of 0
// gives a picture without pixel bytes that still has a buffer).
// Failure (false), recorded in `report` with its status, ResultImage
// without pixels:
//   - status 3, msg::kResizeTmpBuf: the intermediate picture (with alpha:
//     also its opacity and the bands' rows) could not be allocated (also a
//     negative newWidth); ResultImage keeps its width and height and no
//     progress was reported;
//   - status 4, msg::kResizeImageO: the result buffer (with alpha: or its
//     alpha plane) could not be allocated (also a negative newHeight) after
//     the row pass had reported its positions; ResultImage has width
//     newWidth and its old height.
// With `resultRows`, once the result buffer is there the sink is asked
// whether it takes the rows (ResultRowSink::Begin); when it does, the rows
// of the result are handed to it on the calling thread, in order, as the
// column pass finishes them (with their opacity when the result has one,
// divided back already), while other threads go on with the rows below.
// Runs on the conversion run's thread; takes no lock.
[[nodiscard]] bool Resize(ImageStore& store, int32_t newWidth, int32_t newHeight, bool applyFilter,
                          ProgressSink* progress, Report& report,
                          ResultRowSink* resultRows = nullptr);

// Resize for a source that is never held whole: a streaming read hands its
// rows to the row pass as it decodes them (ImageFormat::ReadRows), so the
// largest buffer is the intermediate picture. The result is byte for byte
// Resize's, and Finish reports what Resize reports, in the same order.
class StreamedResize : public RowSink {
 public:
  // `sizeFor` gives the result's size for a source of the given size.
  explicit StreamedResize(std::function<OutputSize(int32_t width, int32_t height)> sizeFor);
  ~StreamedResize() override;
  StreamedResize(const StreamedResize&) = delete;
  StreamedResize& operator=(const StreamedResize&) = delete;

  // Takes the rows of a source of at least 2 × 2 pixels whose intermediate
  // picture can be allocated. Declines any other, which then takes the
  // ordinary path (a read into SourceImage, the size check, Resize) and
  // meets its messages there. What the file states does not matter here.
  SinkTakes Begin(int32_t width, int32_t height, const PhotoMetadata& stated) override;
  // The row pass of these rows, into their rows of the intermediate picture.
  void TakeRows(int64_t y0, int64_t y1, const uint8_t* rows, int64_t stride) override;

  // Whether Begin took the rows, and the result's size it was given then.
  bool accepted() const { return accepted_; }
  OutputSize size() const { return size_; }

  // After a read that handed over every row (accepted() and the read
  // succeeded): the rest of Resize, with the same calls to `progress`
  // (wait cursor, then one position per source row and per result column)
  // and the same failure of the result buffer (status 4). `store` gets the
  // result; its SourceImage is not used; `resultRows` as for Resize. Once.
  [[nodiscard]] bool Finish(ImageStore& store, bool applyFilter, ProgressSink* progress,
                            Report& report, ResultRowSink* resultRows = nullptr);

 private:
  struct Pass;
  std::function<OutputSize(int32_t, int32_t)> sizeFor_;
  bool accepted_ = false;
  OutputSize size_{0, 0};
  int32_t sourceWidth_ = 0;
  int32_t sourceHeight_ = 0;
  std::unique_ptr<uint8_t[]> intermediate_;
  std::unique_ptr<Pass> pass_;
};

}  // namespace skalivo

#endif  // SKALIVO_PROCESSING_RESAMPLER_H_
