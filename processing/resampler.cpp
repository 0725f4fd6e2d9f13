#include "processing/resampler.h"

#include <cstdint>
#include <cstring>
#include <memory>

#include "image/allocation.h"
#include "image/error_report.h"
#include "image/messages.h"
#include "image/raster_image.h"
#include "image/run_status.h"

namespace skalivo {

namespace {

constexpr int kChannels = 3;   // blue, green, red
constexpr int64_t kRowStep = 3;  // samples of a row are adjacent pixels

using LineResampler = void (*)(int32_t newLength, int32_t oldLength, const uint8_t* source,
                               uint8_t* destination, int64_t step);

// stride × rows, or -1 (which every allocation refuses) when the product
// cannot be represented in 64 bits.
int64_t BufferBytes(int64_t stride, int64_t rows) {
  int64_t bytes = 0;
  if (__builtin_mul_overflow(stride, rows, &bytes)) return -1;
  return bytes;
}

// ⌊100 × i ÷ T⌋, exact in 64-bit integers (i and T stay below 2^33, and the
// division of non-negative values is the floor).
int ProgressPosition(int64_t i, int64_t T) { return static_cast<int>(100 * i / T); }

void Report(ProgressSink* progress, int position) {
  if (progress != nullptr) progress->SetProgress(position);
}

}  // namespace

void EnlargeLine(int32_t newLength, int32_t oldLength, const uint8_t* source,
                 uint8_t* destination, int64_t step) {
  const int32_t N = newLength;
  const int32_t M = oldLength;
  if (N <= 1) return;
  // Output j stands at source position j × S ÷ D. r counts down from D in
  // steps of S; each time it drops below 1 the position has passed the next
  // source sample. r ÷ D is then the weight of sample k.
  const int32_t D = N - 1;
  const int32_t S = M - 1;
  int32_t r = D;
  int32_t k = 0;
  for (int32_t j = 0; j < N; ++j) {
    const double w = static_cast<double>(r) / static_cast<double>(D);
    const uint8_t* sample = source + k * step;
    uint8_t* output = destination + j * step;
    if (k + 1 < M) {
      const double w2 = 1.0 - w;
      const uint8_t* next = sample + step;
      for (int c = 0; c < kChannels; ++c) {
        // Each term truncates on its own: 255 and 255 at w = 0.75 give
        // 191 + 63 = 254.
        const int32_t t1 = static_cast<int32_t>(static_cast<double>(sample[c]) * w);
        const int32_t t2 = static_cast<int32_t>(static_cast<double>(next[c]) * w2);
        output[c] = static_cast<uint8_t>(t1 + t2);
      }
    } else {
      // The last source sample has no neighbour; w is exactly 1 here.
      for (int c = 0; c < kChannels; ++c) {
        const int32_t t1 = static_cast<int32_t>(static_cast<double>(sample[c]) * w);
        output[c] = static_cast<uint8_t>(t1);
      }
    }
    r = r - S;
    if (r < 1) {
      r = r + D;
      k = k + 1;
    }
  }
}

void ReduceLine(int32_t newLength, int32_t oldLength, const uint8_t* source,
                uint8_t* destination, int64_t step) {
  // 64 bits throughout: an accumulator holds up to 255 × M, which passes
  // 2^31 for lines longer than 8,421,504 samples, and c + N can reach 2 × M.
  const int64_t N = newLength;
  const int64_t M = oldLength;
  int64_t c = 0;  // units already gathered for the current output
  int64_t A[kChannels] = {0, 0, 0};
  int64_t o = 0;  // index of the next output
  for (int64_t i = 0; i < M; ++i) {
    const uint8_t* s = source + i * step;
    const int64_t g = c + N;
    if (g < M) {
      // The whole sample belongs to the current output.
      for (int ch = 0; ch < kChannels; ++ch) A[ch] = A[ch] + N * s[ch];
      c = g;
    } else {
      // M − c units of the sample complete the current output; the other
      // g − M units start the next one.
      uint8_t* output = destination + o * step;
      for (int ch = 0; ch < kChannels; ++ch) {
        // Non-negative, so the truncating division is the floor.
        output[ch] = static_cast<uint8_t>((A[ch] + (M - c) * s[ch]) / M);
      }
      o = o + 1;
      for (int ch = 0; ch < kChannels; ++ch) A[ch] = (g - M) * s[ch];
      c = g - M;
    }
  }
}

bool Resize(ImageStore& store, int32_t newWidth, int32_t newHeight, bool applyFilter,
            ProgressSink* progress) {
  const RasterImage& source = store.SourceImage;
  RasterImage& result = store.ResultImage;
  const int32_t srcW = source.width;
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
    ReportError(msg::kResizeTmpBuf);
    SetRunStatus(RunStatus::kResizeTmpBuf);
    return false;
  }

  // 4. The progress total; the filter, when it follows, takes the second half.
  int64_t T = int64_t{newWidth} + int64_t{srcH};
  if (applyFilter) T = 2 * T;

  // 5. Row pass. Equal widths use ReduceLine, which copies.
  const LineResampler rowResampler = srcW < newWidth ? EnlargeLine : ReduceLine;
  const int64_t srcStride = Stride(srcW);
  for (int64_t y = 0; y < srcH; ++y) {
    rowResampler(newWidth, srcW, source.pixels.get() + y * srcStride,
                 intermediate.get() + y * newStride, kRowStep);
    Report(progress, ProgressPosition(y, T));
  }

  // 6. The new width is set before the result buffer is sought, and stays
  // if that fails.
  result.width = newWidth;

  // 7. The result buffer.
  std::unique_ptr<uint8_t[]> pixels;
  if (newHeight >= 0) pixels = AllocateBuffer(BufferBytes(newStride, newHeight));
  if (pixels == nullptr) {
    ReportError(msg::kResizeImageO);
    SetRunStatus(RunStatus::kResizeResult);
    return false;
  }

  // 8. Column pass: a column's samples lie one stride apart.
  const LineResampler columnResampler = srcH < newHeight ? EnlargeLine : ReduceLine;
  for (int64_t x = 0; x < newWidth; ++x) {
    columnResampler(newHeight, srcH, intermediate.get() + 3 * x, pixels.get() + 3 * x,
                    newStride);
    Report(progress, ProgressPosition(srcH + x, T));
  }
  // The padding carries no meaning, but the BMP writer stores it as it
  // stands: zeroed, a written file holds no stray memory and is the same from
  // one run to the next.
  const size_t padding = static_cast<size_t>(newStride - 3 * int64_t{newWidth});
  for (int64_t y = 0; padding != 0 && y < newHeight; ++y) {
    std::memset(pixels.get() + y * newStride + 3 * int64_t{newWidth}, 0, padding);
  }

  // 9.-11. Height, release of the intermediate picture, the new pixels.
  result.height = newHeight;
  intermediate.reset();
  result.pixels = std::move(pixels);
  return true;
}

}  // namespace skalivo
