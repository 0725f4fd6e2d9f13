#include "processing/resampler.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "image/allocation.h"
#include "image/messages.h"
#include "image/raster_image.h"
#include "image/report.h"
#include "image/stage_trace.h"
#include "processing/line_tables.h"
#include "processing/pass_kernels.h"
#include "processing/pass_support.h"
#include "processing/thread_pool.h"

namespace skalivo {

namespace {

constexpr int kChannels = 3;     // blue, green, red
constexpr int64_t kRowStep = 3;  // samples of a row are adjacent pixels

using LineResampler = void (*)(int32_t newLength, int32_t oldLength, const uint8_t* source,
                               uint8_t* destination, int64_t step);

void ReportProgress(ProgressSink* progress, int position) {
  if (progress != nullptr) progress->SetProgress(position);
}

// The per-position values of one pass, for the lengths of its lines. When
// they cannot be had (a table that cannot be allocated, a line of no samples
// to enlarge), `tabled` is false and the pass runs the line resampler
// itself, line by line, which needs no memory of its own.
struct PassTables {
  bool enlarge = false;
  bool tabled = false;
  std::vector<EnlargeStep> steps;
  ReduceTable reduce;

  EnlargeView enlargeView;
  ReduceView reduceView;
  // One table of kernels for the whole pass.
  const PassKernels& kernels = Kernels();

  PassTables(int32_t newLength, int32_t oldLength) : enlarge(oldLength < newLength) {
    if (enlarge) {
      tabled = oldLength >= 1 && BuildEnlargeSteps(newLength, oldLength, steps);
      enlargeView = ViewOf(steps, oldLength);
    } else {
      tabled = BuildReduceTable(newLength, oldLength, reduce);
      reduceView = ViewOf(reduce);
    }
  }
  PassTables(const PassTables&) = delete;
  PassTables& operator=(const PassTables&) = delete;

  LineResampler Line() const { return enlarge ? EnlargeLine : ReduceLine; }
};

// The padding carries no meaning, but the BMP writer stores it as it stands:
// zeroed, a written file holds no stray memory and is the same from one run
// to the next.
void ZeroPadding(uint8_t* pixels, int32_t width, int32_t height) {
  const int64_t stride = Stride(width);
  const int64_t rowBytes = kRowStep * int64_t{width};
  const size_t padding = static_cast<size_t>(stride - rowBytes);
  for (int64_t y = 0; padding != 0 && y < height; ++y) {
    std::memset(pixels + y * stride + rowBytes, 0, padding);
  }
}

// The row pass: every source row into the intermediate picture, in bands
// of rows on the pool; the position of row y, ⌊100 × y ÷ T⌋, is reported for
// each row in order once it and every row above it are done.
void RowPass(const RasterImage& source, int32_t newWidth, uint8_t* intermediate, int64_t newStride,
             int64_t T, ProgressSink* progress) {
  const int32_t srcW = source.width;
  const int64_t srcH = source.height;
  const int64_t srcStride = Stride(srcW);
  const uint8_t* pixels = source.pixels.get();
  const PassTables tables(newWidth, srcW);

  int64_t perBand = UnitsPerBand(srcH, srcStride + newStride, ThreadCount());
  // Whole strips of sixteen rows, which the reducing loops take at once.
  if (srcH >= 2 * kStripRows) perBand = (perBand + kStripRows - 1) / kStripRows * kStripRows;
  const int64_t bands = (srcH + perBand - 1) / perBand;
  const auto work = [&](int64_t band) {
    const int64_t y0 = band * perBand;
    const int64_t y1 = std::min(srcH, y0 + perBand);
    if (!tables.tabled) {
      for (int64_t y = y0; y < y1; ++y) {
        tables.Line()(newWidth, srcW, pixels + y * srcStride, intermediate + y * newStride,
                      kRowStep);
      }
    } else if (tables.enlarge) {
      tables.kernels.enlargeRows(tables.enlargeView, pixels, srcStride, intermediate, newStride, y0,
                                 y1);
    } else {
      tables.kernels.reduceRows(tables.reduceView, pixels, srcStride, intermediate, newStride, y0,
                                y1);
    }
  };
  const auto done = [&](int64_t band) {
    const int64_t y0 = band * perBand;
    const int64_t y1 = std::min(srcH, y0 + perBand);
    for (int64_t y = y0; y < y1; ++y) ReportProgress(progress, ResizeProgressPosition(y, T));
  };
  RunBands(bands, work, done);
}

// The column pass: the result a row at a time, each from the one or two
// (enlarging) or the run of (reducing) intermediate rows its column outputs
// come from, in bands of result rows on the pool. Column x's position,
// ⌊100 × (srcH + x) ÷ T⌋, is reported for each column in order: every column
// is finished only with the last row, so the positions follow the share of
// rows done (columns below ⌊newWidth × rows done ÷ newHeight⌋), and the
// sequence is the one that column after column would give.
void ColumnPass(int32_t srcH, int32_t newWidth, int32_t newHeight, const uint8_t* intermediate,
                uint8_t* result, int64_t newStride, int64_t T, ProgressSink* progress) {
  const PassTables tables(newHeight, srcH);
  const int64_t rowBytes = kRowStep * int64_t{newWidth};
  int64_t reported = 0;  // columns whose position has been reported
  const auto reportColumnsBelow = [&](int64_t columns) {
    for (; reported < columns; ++reported) {
      ReportProgress(progress, ResizeProgressPosition(int64_t{srcH} + reported, T));
    }
  };

  if (!tables.tabled) {
    for (int64_t x = 0; x < newWidth; ++x) {
      tables.Line()(newHeight, srcH, intermediate + kRowStep * x, result + kRowStep * x, newStride);
      reportColumnsBelow(x + 1);
    }
    return;
  }
  if (newHeight == 0 || rowBytes == 0) {
    reportColumnsBelow(newWidth);  // no byte to compute, one position per column
    return;
  }

  // A result row reads about srcH ÷ newHeight intermediate rows when
  // reducing, two when enlarging.
  const int64_t rowsRead = std::max<int64_t>(2, (int64_t{srcH} + newHeight - 1) / newHeight);
  const int64_t perBand = UnitsPerBand(newHeight, newStride * (rowsRead + 1), ThreadCount());
  const int64_t bands = (newHeight + perBand - 1) / perBand;
  const auto work = [&](int64_t band) {
    const int64_t o0 = band * perBand;
    const int64_t o1 = std::min<int64_t>(newHeight, o0 + perBand);
    if (tables.enlarge) {
      tables.kernels.enlargeColumns(tables.enlargeView, intermediate, result, newStride, rowBytes,
                                    o0, o1);
    } else {
      tables.kernels.reduceColumns(tables.reduceView, intermediate, result, newStride, rowBytes, o0,
                                   o1);
    }
  };
  const auto done = [&](int64_t band) {
    const int64_t rowsDone = std::min<int64_t>(newHeight, (band + 1) * perBand);
    reportColumnsBelow(int64_t{newWidth} * rowsDone / newHeight);
  };
  RunBands(bands, work, done);
  reportColumnsBelow(newWidth);
}

}  // namespace

void EnlargeLine(int32_t newLength, int32_t oldLength, const uint8_t* source, uint8_t* destination,
                 int64_t step) {
  WalkEnlargeLine(newLength, oldLength, [&](int32_t j, const EnlargeStep& at) {
    EnlargePixel(at, source, step, destination + j * step);
  });
}

void ReduceLine(int32_t newLength, int32_t oldLength, const uint8_t* source, uint8_t* destination,
                int64_t step) {
  // No pair for the quotient: a line on its own divides plainly, in 64 bits
  // (a sum passes 2^32 on lines longer than 16,843,009 samples).
  const ExactDivision divide;
  const uint32_t N = static_cast<uint32_t>(newLength);
  const uint32_t M = static_cast<uint32_t>(oldLength);
  WalkReduceLine(newLength, oldLength, [&](int64_t o, const ReduceRun& run) {
    uint8_t* output = destination + o * step;
    for (int c = 0; c < kChannels; ++c) {
      output[c] = ReduceByte(RunSum(run, N, source + c, step), M, divide);
    }
  });
}

bool Resize(ImageStore& store, int32_t newWidth, int32_t newHeight, bool applyFilter,
            ProgressSink* progress, Report& report) {
  const RasterImage& source = store.SourceImage;
  RasterImage& result = store.ResultImage;
  const int32_t srcH = source.height;

  // 1. The wait cursor, shown while the picture is resampled.
  if (progress != nullptr) progress->SetWaitCursor();

  // 2. The old result goes first: from here on ResultImage has no pixels
  // until the new ones are installed.
  result.pixels.reset();

  // 3. The intermediate picture: source height rows of the new width. It is
  // released on every way out.
  const int64_t newStride = Stride(newWidth);
  std::unique_ptr<uint8_t[]> intermediate;
  if (newWidth >= 0) intermediate = AllocateBuffer(BufferBytes(newStride, srcH));
  if (intermediate == nullptr) {
    report.Error(msg::kResizeTmpBuf);
    report.SetStatus(RunStatus::kResizeTmpBuf);
    return false;
  }

  // 4. The progress total; the filter, when it follows, takes the second half.
  int64_t T = int64_t{newWidth} + int64_t{srcH};
  if (applyFilter) T = 2 * T;

  // 5. Row pass. Equal widths use ReduceLine, which copies.
  RowPass(source, newWidth, intermediate.get(), newStride, T, progress);

  // 6. The new width is set before the result buffer is sought, and stays
  // if that fails.
  result.width = newWidth;

  // 7. The result buffer.
  std::unique_ptr<uint8_t[]> pixels;
  if (newHeight >= 0) pixels = AllocateBuffer(BufferBytes(newStride, newHeight));
  if (pixels == nullptr) {
    report.Error(msg::kResizeImageO);
    report.SetStatus(RunStatus::kResizeResult);
    return false;
  }

  // 8. Column pass.
  TraceStage("columns");
  ColumnPass(srcH, newWidth, newHeight, intermediate.get(), pixels.get(), newStride, T, progress);
  ZeroPadding(pixels.get(), newWidth, newHeight);

  // 9.-11. Height, release of the intermediate picture, the new pixels.
  result.height = newHeight;
  intermediate.reset();
  result.pixels = std::move(pixels);
  return true;
}

}  // namespace skalivo
