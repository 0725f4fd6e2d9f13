#include "processing/resampler.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <utility>
#include <vector>

#include "image/allocation.h"
#include "image/messages.h"
#include "image/raster_image.h"
#include "image/report.h"
#include "image/stage_trace.h"
#include "image/thread_pool.h"
#include "processing/line_tables.h"
#include "processing/pass_kernels.h"
#include "processing/pass_support.h"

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

// One line of a 1-byte plane (samples `step` bytes apart) by the line rules,
// with the same walk and the same arithmetic per byte as EnlargeLine (when
// the line grows) or ReduceLine (when it shrinks or stays). The passes' own
// way for the alpha plane when their tables could not be had.
void PlaneLine(int32_t newLength, int32_t oldLength, const uint8_t* source, uint8_t* destination,
               int64_t step) {
  if (oldLength < newLength) {
    WalkEnlargeLine(newLength, oldLength, [&](int32_t j, const EnlargeStep& at) {
      const uint8_t* sample = source + at.k * step;
      destination[j * step] = EnlargeByte(at, sample[0], at.hasNext != 0 ? sample[step] : 0);
    });
    return;
  }
  const ExactDivision divide;
  const uint32_t N = static_cast<uint32_t>(newLength);
  const uint32_t M = static_cast<uint32_t>(oldLength);
  WalkReduceLine(newLength, oldLength, [&](int64_t o, const ReduceRun& run) {
    destination[o * step] = ReduceByte(RunSum(run, N, source, step), M, divide);
  });
}

// Buffers that the bands of one pass borrow, one band at a time each: as
// many as the pass has threads, allocated before the pass begins. A band
// that finds none free waits for one (the threads never outnumber them, so
// it does not wait in practice).
class ScratchPool {
 public:
  // False when the buffers cannot be allocated. The last `zeroBytes` bytes
  // of each are set to 0; the rest are left as they come.
  [[nodiscard]] bool Allocate(int count, int64_t bytes, int64_t zeroBytes) {
    for (int i = 0; i < count; ++i) {
      std::unique_ptr<uint8_t[]> buffer = AllocateBuffer(bytes);
      if (buffer == nullptr) return false;
      std::memset(buffer.get() + bytes - zeroBytes, 0, static_cast<size_t>(zeroBytes));
      free_.push_back(buffer.get());
      owned_.push_back(std::move(buffer));
    }
    return true;
  }
  uint8_t* Take() {
    std::unique_lock<std::mutex> lock(mutex_);
    available_.wait(lock, [this] { return !free_.empty(); });
    uint8_t* buffer = free_.back();
    free_.pop_back();
    return buffer;
  }
  void Give(uint8_t* buffer) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      free_.push_back(buffer);
    }
    available_.notify_one();
  }

 private:
  std::vector<std::unique_ptr<uint8_t[]>> owned_;
  std::vector<uint8_t*> free_;
  std::mutex mutex_;
  std::condition_variable available_;
};

// The alpha plane's share of a resize, for a picture that has one. The colour
// that the passes resample is the source's premultiplied by its opacity,
// made a row at a time in a scratch row of the band's as the row pass reads
// it; the opacity is resampled alongside by the same line rules, and the
// result's colour is divided back in the column pass. The column kernels
// treat every byte of a row alike, so the opacity goes through them as a
// picture of rows `newWidth` bytes long.
struct AlphaPasses {
  uint8_t* intermediate = nullptr;  // newWidth × source height
  uint8_t* result = nullptr;        // newWidth × newHeight
  ScratchPool scratch;              // one premultiplied row: 4 × the source width bytes
  int64_t perBand = 0;              // source rows per band of the row pass
};

// Source rows per band of the row pass: whole strips of sixteen rows,
// which the reducing loops take at once. With alpha a band takes three
// strips where the picture has rows enough: bands of one strip were no
// faster on all cores, and looked slower as often as not.
int64_t RowsPerBand(int64_t srcH, int64_t bytesPerRow, bool withAlpha) {
  int64_t perBand = UnitsPerBand(srcH, bytesPerRow, ThreadCount());
  int64_t unit = kStripRows;
  if (withAlpha && srcH >= 2 * 3 * kStripRows) unit = 3 * kStripRows;
  if (srcH >= 2 * unit) perBand = (perBand + unit - 1) / unit * unit;
  return perBand;
}

// The row pass: every source row into the intermediate picture, in bands
// of rows on the pool; the position of row y, ⌊100 × y ÷ T⌋, is reported for
// each row in order once it and every row above it are done. With `alpha`,
// the premultiplied colour is resampled and the opacity alongside.
void RowPass(const RasterImage& source, int32_t newWidth, uint8_t* intermediate, int64_t newStride,
             int64_t T, ProgressSink* progress, AlphaPasses* alpha) {
  const int32_t srcW = source.width;
  const int64_t srcH = source.height;
  const int64_t srcStride = Stride(srcW);
  const uint8_t* pixels = source.pixels.get();
  const PassTables tables(newWidth, srcW);

  const int64_t perBand =
      alpha != nullptr ? alpha->perBand : RowsPerBand(srcH, srcStride + newStride, false);
  const int64_t bands = (srcH + perBand - 1) / perBand;
  const auto alphaWork = [&](int64_t y0, int64_t y1) {
    uint8_t* scratch = alpha->scratch.Take();
    if (tables.tabled && !tables.enlarge) {
      // Reducing premultiplies the colour as its loop reads it, and reduces
      // the opacity in the same walk of each strip of rows.
      tables.kernels.reducePremultipliedRowsAndPlane(
          tables.reduceView, source.Row(y0), srcStride, source.AlphaRow(y0), srcW, scratch,
          intermediate + y0 * newStride, newStride, alpha->intermediate + y0 * newWidth, newWidth,
          0, y1 - y0);
    } else if (tables.tabled) {
      // Enlarging walks each row once for its colour and its opacity.
      tables.kernels.enlargePremultipliedRows(
          tables.enlargeView, source.Row(y0), srcStride, source.AlphaRow(y0), srcW, scratch,
          intermediate + y0 * newStride, newStride, alpha->intermediate + y0 * newWidth, newWidth,
          0, y1 - y0);
    } else {
      for (int64_t y = y0; y < y1; ++y) {
        tables.kernels.premultiplyRow(source.Row(y), source.AlphaRow(y), srcW, scratch);
        tables.Line()(newWidth, srcW, scratch, intermediate + y * newStride, kRowStep);
        PlaneLine(newWidth, srcW, source.AlphaRow(y), alpha->intermediate + y * newWidth, 1);
      }
    }
    alpha->scratch.Give(scratch);
  };
  const auto work = [&](int64_t band) {
    const int64_t y0 = band * perBand;
    const int64_t y1 = std::min(srcH, y0 + perBand);
    if (alpha != nullptr) {
      alphaWork(y0, y1);
    } else if (!tables.tabled) {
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
// sequence is the one that column after column would give. With `alpha`,
// the opacity is resampled alongside, and each result row's colour divided
// back by its opacity once the row is made. The intermediate rows (and
// opacity rows) that no result row still to be made reads are given back to
// the system as the bands finish, so that the intermediate picture shrinks
// while the result grows: their bytes are gone after the pass. With
// `resultRows`, each band's rows are handed on, in order, once they and the
// rows above them are finished.
void ColumnPass(int32_t srcH, int32_t newWidth, int32_t newHeight, uint8_t* intermediate,
                uint8_t* result, int64_t newStride, int64_t T, ProgressSink* progress,
                AlphaPasses* alpha, ResultRowSink* resultRows) {
  const PassTables tables(newHeight, srcH);
  const int64_t rowBytes = kRowStep * int64_t{newWidth};
  const auto unpremultiply = [&](int64_t o0, int64_t o1) {
    for (int64_t o = o0; o < o1; ++o) {
      tables.kernels.unpremultiplyRow(result + o * newStride, alpha->result + o * newWidth,
                                      newWidth);
    }
  };
  const auto handOn = [&](int64_t o0, int64_t o1) {
    if (resultRows == nullptr || o0 >= o1) return;
    resultRows->TakeRows(o0, o1, result + o0 * newStride, newStride,
                         alpha != nullptr ? alpha->result + o0 * newWidth : nullptr, newWidth);
  };
  int64_t reported = 0;  // columns whose position has been reported
  const auto reportColumnsBelow = [&](int64_t columns) {
    for (; reported < columns; ++reported) {
      ReportProgress(progress, ResizeProgressPosition(int64_t{srcH} + reported, T));
    }
  };

  if (!tables.tabled) {
    for (int64_t x = 0; x < newWidth; ++x) {
      tables.Line()(newHeight, srcH, intermediate + kRowStep * x, result + kRowStep * x, newStride);
      if (alpha != nullptr) {
        PlaneLine(newHeight, srcH, alpha->intermediate + x, alpha->result + x, newWidth);
      }
      reportColumnsBelow(x + 1);
    }
    if (alpha != nullptr) unpremultiply(0, newHeight);
    handOn(0, newHeight);
    return;
  }
  if (newHeight == 0 || rowBytes == 0) {
    reportColumnsBelow(newWidth);  // no byte to compute, one position per column
    handOn(0, newHeight);
    return;
  }

  // A result row reads about srcH ÷ newHeight intermediate rows when
  // reducing, two when enlarging.
  const int64_t rowsRead = std::max<int64_t>(2, (int64_t{srcH} + newHeight - 1) / newHeight);
  const int64_t perBand = UnitsPerBand(newHeight, newStride * (rowsRead + 1), ThreadCount());
  const int64_t bands = (newHeight + perBand - 1) / perBand;
  // With alpha, the vector loops enlarge each row twice over the same step
  // (opacity, then colour): the fixed forms of their weights are found once,
  // by the band, into a table of the pass's. Without the table each loop
  // finds its own.
  std::vector<FixedStep> fixed;
  EnlargeView enlargeView = tables.enlargeView;
  if (tables.enlarge && alpha != nullptr && &tables.kernels != &PlainKernels()) {
    try {
      fixed.resize(static_cast<size_t>(newHeight));
      enlargeView.fixed = fixed.data();
    } catch (const std::bad_alloc&) {
      enlargeView.fixed = nullptr;
    }
  }
  const auto work = [&](int64_t band) {
    const int64_t o0 = band * perBand;
    const int64_t o1 = std::min<int64_t>(newHeight, o0 + perBand);
    if (enlargeView.fixed != nullptr) FixSteps(enlargeView, o0, o1, fixed.data() + o0);
    if (tables.enlarge && alpha != nullptr) {
      tables.kernels.enlargeColumnsUnpremultiplied(enlargeView, intermediate, alpha->intermediate,
                                                   result, alpha->result, newStride, newWidth, o0,
                                                   o1);
      return;
    }
    if (tables.enlarge) {
      tables.kernels.enlargeColumns(enlargeView, intermediate, result, newStride, rowBytes, o0, o1);
      return;
    }
    if (alpha != nullptr) {
      tables.kernels.reduceColumnsUnpremultiplied(tables.reduceView, intermediate,
                                                  alpha->intermediate, result, alpha->result,
                                                  newStride, newWidth, o0, o1);
      return;
    }
    tables.kernels.reduceColumns(tables.reduceView, intermediate, result, newStride, rowBytes, o0,
                                 o1);
  };
  // Result rows are made in bands taken in order, and the first intermediate
  // row a result row reads never decreases down the result: once every band
  // up to this one is finished, no band still running or to come reads above
  // the first row of the next.
  const auto firstRowRead = [&](int64_t o) -> int64_t {
    return tables.enlarge ? tables.enlargeView.steps[o].k : tables.reduceView.runs[o].first;
  };
  int64_t released = 0;  // intermediate rows given back
  const auto release = [&](int64_t rowsDone) {
    const int64_t below = rowsDone < newHeight ? firstRowRead(rowsDone) : int64_t{srcH};
    if (below <= released) return;
    // From the buffer's start each time: a page that straddled the last
    // boundary goes with this band.
    ReleasePages(intermediate, below * newStride);
    if (alpha != nullptr) ReleasePages(alpha->intermediate, below * newWidth);
    released = below;
  };
  const auto done = [&](int64_t band) {
    const int64_t rowsDone = std::min<int64_t>(newHeight, (band + 1) * perBand);
    release(rowsDone);
    reportColumnsBelow(int64_t{newWidth} * rowsDone / newHeight);
  };
  if (resultRows != nullptr && bands > 1 && ThreadCount() > 1) {
    // The calling thread hands the finished rows on (to an encoder, which
    // takes most of its time) while other threads make the bands below. The
    // pass costs about what the encoding of its rows costs, and much of it
    // is the system's (the result's pages, the intermediate's given back),
    // so a few threads keep ahead of the encoder; more would only wait for
    // cores. The rows are given back by whichever thread finishes the band
    // that completes a run from the top, and a band waits while it is more
    // than one band per thread beyond that run: a thread held up on a band
    // (its core given to another process) would otherwise let the others
    // fill much of the result before any intermediate row went back. The
    // band at the run's end never waits, and every band above it was taken
    // before it, so the bands always go on. The calling thread never waits
    // so, which would hold up the rows that are ready to be handed on: a
    // band it makes goes at most one beyond.
    constexpr int kPassThreads = 4;
    const int64_t ahead = kPassThreads;
    const std::thread::id encoding = std::this_thread::get_id();
    std::mutex finishing;
    std::condition_variable advanced;
    std::vector<char> finished(static_cast<size_t>(bands), 0);  // under `finishing`
    int64_t finishedFromTop = 0;                                // under `finishing`
    RunBands(
        bands,
        [&](int64_t band) {
          if (std::this_thread::get_id() != encoding) {
            std::unique_lock<std::mutex> lock(finishing);
            advanced.wait(lock, [&] { return band < finishedFromTop + ahead; });
          }
          work(band);
          int64_t below = 0;  // intermediate rows this band lets go
          {
            const std::lock_guard<std::mutex> lock(finishing);
            finished[static_cast<size_t>(band)] = 1;
            const int64_t before = finishedFromTop;
            while (finishedFromTop < bands && finished[static_cast<size_t>(finishedFromTop)] != 0) {
              ++finishedFromTop;
            }
            if (finishedFromTop == before) return;
            const int64_t rowsDone = std::min<int64_t>(newHeight, finishedFromTop * perBand);
            below = rowsDone < newHeight ? firstRowRead(rowsDone) : int64_t{srcH};
          }
          advanced.notify_all();
          // Outside the lock: the system's work of giving pages back would
          // hold up every band that finishes meanwhile. No band running or to
          // come reads above `below`, however late this comes.
          ReleasePages(intermediate, below * newStride);
          if (alpha != nullptr) ReleasePages(alpha->intermediate, below * newWidth);
        },
        [&](int64_t band) {
          const int64_t o0 = band * perBand;
          const int64_t o1 = std::min<int64_t>(newHeight, o0 + perBand);
          reportColumnsBelow(int64_t{newWidth} * o1 / newHeight);
          handOn(o0, o1);
        },
        kPassThreads);
    reportColumnsBelow(newWidth);
    return;
  }
  // The bands go in waves of two bands per thread: the calling thread gives
  // rows back only between its own bands, and a busy moment could otherwise
  // let the other threads fill the whole result before any row went back.
  const int64_t perWave = std::max<int64_t>(1, 2 * int64_t{ThreadCount()});
  for (int64_t first = 0; first < bands; first += perWave) {
    RunBands(
        std::min(perWave, bands - first), [&](int64_t b) { work(first + b); },
        [&](int64_t b) {
          done(first + b);
          handOn((first + b) * perBand, std::min<int64_t>(newHeight, (first + b + 1) * perBand));
        });
  }
  reportColumnsBelow(newWidth);
}

// Resize after its row pass: the result buffer, the column pass and the
// new picture in place of the old one; `alpha` when the picture has alpha.
bool FinishResize(ImageStore& store, int32_t srcH, int32_t newWidth, int32_t newHeight,
                  std::unique_ptr<uint8_t[]>& intermediate, int64_t T, ProgressSink* progress,
                  Report& report, AlphaPasses* alpha, ResultRowSink* resultRows) {
  RasterImage& result = store.ResultImage;
  const int64_t newStride = Stride(newWidth);
  const bool withAlpha = alpha != nullptr;
  // 6. The new width is set before the result buffer is sought, and stays
  // if that fails.
  result.width = newWidth;

  // 7. The result buffer.
  std::unique_ptr<uint8_t[]> pixels;
  if (newHeight >= 0) pixels = AllocateBuffer(BufferBytes(newStride, newHeight));
  std::unique_ptr<uint8_t[]> alphaResult;
  if (pixels != nullptr && withAlpha) {
    alphaResult = AllocateBuffer(BufferBytes(newWidth, newHeight));
    if (alphaResult == nullptr) pixels.reset();
    alpha->result = alphaResult.get();
  }
  if (pixels == nullptr) {
    report.Error(msg::kResizeImageO);
    report.SetStatus(RunStatus::kResizeResult);
    return false;
  }

  // 8. Column pass, its rows handed on as they are finished when the sink
  // takes them.
  if (resultRows != nullptr && !resultRows->Begin(newWidth, newHeight)) resultRows = nullptr;
  TraceStage(resultRows != nullptr ? "columns+encode" : "columns");
  ColumnPass(srcH, newWidth, newHeight, intermediate.get(), pixels.get(), newStride, T, progress,
             alpha, resultRows);
  ZeroPadding(pixels.get(), newWidth, newHeight);

  // 9.-11. Height, release of the intermediate picture, the new pixels.
  result.height = newHeight;
  intermediate.reset();
  result.pixels = std::move(pixels);
  if (withAlpha) {
    result.alpha = std::move(alphaResult);
    result.alphaWidth = newWidth;
    result.alphaHeight = newHeight;
  }
  return true;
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
            ProgressSink* progress, Report& report, ResultRowSink* resultRows) {
  const RasterImage& source = store.SourceImage;
  RasterImage& result = store.ResultImage;
  const int32_t srcH = source.height;

  // 1. The wait cursor, shown while the picture is resampled.
  if (progress != nullptr) progress->SetWaitCursor();

  // 2. The old result goes first: from here on ResultImage has no pixels
  // until the new ones are installed.
  result.pixels.reset();
  result.alpha.reset();

  // 3. The intermediate picture: source height rows of the new width. It is
  // released on every way out.
  const int64_t newStride = Stride(newWidth);
  std::unique_ptr<uint8_t[]> intermediate;
  if (newWidth >= 0) intermediate = AllocateBuffer(BufferBytes(newStride, srcH));
  // With alpha: the intermediate opacity and the bands' scratch rows too.
  const bool withAlpha = source.HasAlpha();
  std::unique_ptr<AlphaPasses> alpha;
  std::unique_ptr<uint8_t[]> alphaIntermediate;
  if (intermediate != nullptr && withAlpha) {
    alpha = std::make_unique<AlphaPasses>();
    alpha->perBand = RowsPerBand(srcH, Stride(source.width) + newStride + newWidth, true);
    alphaIntermediate = AllocateBuffer(BufferBytes(newWidth, srcH));
    const int64_t bands = (srcH + alpha->perBand - 1) / alpha->perBand;
    const int slots = static_cast<int>(std::min<int64_t>(ThreadCount(), bands));
    const int64_t scratchBytes = std::max<int64_t>(1, 4 * int64_t{source.width});
    if (alphaIntermediate == nullptr || !alpha->scratch.Allocate(slots, scratchBytes, 0)) {
      intermediate.reset();
    }
    alpha->intermediate = alphaIntermediate.get();
  }
  if (intermediate == nullptr) {
    report.Error(msg::kResizeTmpBuf);
    report.SetStatus(RunStatus::kResizeTmpBuf);
    return false;
  }

  // 4. The progress total; the filter, when it follows, takes the second half.
  int64_t T = int64_t{newWidth} + int64_t{srcH};
  if (applyFilter) T = 2 * T;

  // 5. Row pass. Equal widths use ReduceLine, which copies.
  RowPass(source, newWidth, intermediate.get(), newStride, T, progress, alpha.get());

  return FinishResize(store, srcH, newWidth, newHeight, intermediate, T, progress, report,
                      alpha.get(), resultRows);
}

struct StreamedResize::Pass {
  Pass(int32_t newWidth, int32_t sourceWidth) : tables(newWidth, sourceWidth) {}
  PassTables tables;
};

StreamedResize::StreamedResize(std::function<OutputSize(int32_t, int32_t)> sizeFor)
    : sizeFor_(std::move(sizeFor)) {}

StreamedResize::~StreamedResize() = default;

SinkTakes StreamedResize::Begin(int32_t width, int32_t height, const PhotoMetadata&) {
  if (accepted_ || width < 2 || height < 2) return SinkTakes::kWholePicture;
  const OutputSize size = sizeFor_(width, height);
  if (size.width < 0 || size.height < 0) return SinkTakes::kWholePicture;
  intermediate_ = AllocateBuffer(BufferBytes(Stride(size.width), height));
  if (intermediate_ == nullptr) return SinkTakes::kWholePicture;
  size_ = size;
  sourceWidth_ = width;
  sourceHeight_ = height;
  pass_ = std::make_unique<Pass>(size.width, width);
  accepted_ = true;
  return SinkTakes::kRows;
}

void StreamedResize::TakeRows(int64_t y0, int64_t y1, const uint8_t* rows, int64_t stride) {
  const PassTables& tables = pass_->tables;
  const int64_t newStride = Stride(size_.width);
  uint8_t* destination = intermediate_.get() + y0 * newStride;
  if (!tables.tabled) {
    for (int64_t y = 0; y < y1 - y0; ++y) {
      tables.Line()(size_.width, sourceWidth_, rows + y * stride, destination + y * newStride,
                    kRowStep);
    }
  } else if (tables.enlarge) {
    tables.kernels.enlargeRows(tables.enlargeView, rows, stride, destination, newStride, 0,
                               y1 - y0);
  } else {
    tables.kernels.reduceRows(tables.reduceView, rows, stride, destination, newStride, 0, y1 - y0);
  }
}

bool StreamedResize::Finish(ImageStore& store, bool applyFilter, ProgressSink* progress,
                            Report& report, ResultRowSink* resultRows) {
  if (progress != nullptr) progress->SetWaitCursor();
  store.ResultImage.pixels.reset();
  store.ResultImage.alpha.reset();
  int64_t T = int64_t{size_.width} + int64_t{sourceHeight_};
  if (applyFilter) T = 2 * T;
  // The rows were made as they came; their positions follow in order.
  for (int64_t y = 0; y < sourceHeight_; ++y) {
    ReportProgress(progress, ResizeProgressPosition(y, T));
  }
  pass_.reset();
  return FinishResize(store, sourceHeight_, size_.width, size_.height, intermediate_, T, progress,
                      report, nullptr, resultRows);
}

}  // namespace skalivo
