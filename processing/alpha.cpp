#include "processing/alpha.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

#include "image/allocation.h"
#include "image/error_report.h"
#include "image/messages.h"
#include "image/run_status.h"
#include "processing/resampler.h"
#include "processing/thread_pool.h"

namespace skalivo {

namespace {

// The one place this file reports a failure.
void Fail(RunStatus status, const char* text) {
  SetRunStatus(status);
  ReportError(text);
}

// Unpremultiply for every (a, p), a row of 256 bytes for each opacity.
const std::array<uint8_t, 256 * 256>& UnpremultiplyTable() {
  static const std::array<uint8_t, 256 * 256> table = [] {
    std::array<uint8_t, 256 * 256> t{};
    for (uint32_t a = 0; a < 256; ++a) {
      for (uint32_t p = 0; p < 256; ++p) t[a * 256 + p] = Unpremultiply(p, a);
    }
    return t;
  }();
  return table;
}

// A picture of `width` × `height` with its buffer, or none when it cannot
// be allocated.
bool MakePicture(RasterImage& image, int32_t width, int32_t height) {
  image.width = width;
  image.height = height;
  image.alpha.reset();
  image.pixels = AllocateBuffer(image.ByteCount());
  return image.HasPixels();
}

// Runs rows(first, last) over every row of a picture `height` rows high whose
// rows take `rowBytes` bytes, in bands on the pass threads.
void ForRowBands(int64_t height, int64_t rowBytes,
                 const std::function<void(int64_t, int64_t)>& rows) {
  const int64_t perBand = UnitsPerBand(height, rowBytes, ThreadCount());
  const int64_t bands = (height + perBand - 1) / perBand;
  RunBands(
      bands, [&](int64_t b) { rows(b * perBand, std::min(height, (b + 1) * perBand)); },
      [](int64_t) {});
}

}  // namespace

bool ResizePicture(ImageStore& store, int32_t newWidth, int32_t newHeight, bool applyFilter,
                   ProgressSink* progress) {
  store.ResultImage.alpha.reset();
  const RasterImage& source = store.SourceImage;
  if (!source.HasAlpha()) return Resize(store, newWidth, newHeight, applyFilter, progress);

  const int32_t width = source.width;
  const int32_t height = source.height;
  auto failed = [&store] {
    store.ResultImage.pixels.reset();
    store.ResultImage.alpha.reset();
    return false;
  };

  // Two pictures of the source's size: the colour premultiplied by opacity,
  // and the opacity as a grey picture (each of its three channels goes
  // through the line rules alone, so any one of them is the resampled plane).
  ImageStore colour;
  ImageStore opacity;
  colour.ResultImage.width = store.ResultImage.width;
  colour.ResultImage.height = store.ResultImage.height;
  if (!MakePicture(colour.SourceImage, width, height) ||
      !MakePicture(opacity.SourceImage, width, height)) {
    Fail(RunStatus::kResizeTmpBuf, msg::kResizeTmpBuf);
    return failed();
  }
  const int64_t samples = 3 * int64_t{width};
  ForRowBands(height, samples, [&](int64_t first, int64_t last) {
    for (int64_t y = first; y < last; ++y) {
      const uint8_t* a = source.AlphaRow(y);
      const uint8_t* in = source.Row(y);
      uint8_t* grey = opacity.SourceImage.Row(y);
      uint8_t* out = colour.SourceImage.Row(y);
      // Each opacity thrice, as one 4-byte store whose last byte the next
      // pixel overwrites; the row's last pixel alone is stored byte by byte,
      // so that nothing is written past it.
      for (int64_t x = 0; x + 1 < width; ++x) {
        const uint32_t triple = a[x] * 0x010101u;
        std::memcpy(grey + 3 * x, &triple, 4);
      }
      if (width > 0) grey[samples - 3] = grey[samples - 2] = grey[samples - 1] = a[width - 1];
      // Sample by sample against the grey row, so that the loop vectorises.
      for (int64_t i = 0; i < samples; ++i) out[i] = PremultiplyIn16Bits(in[i], grey[i]);
    }
  });

  const bool resized = Resize(colour, newWidth, newHeight, applyFilter, progress);
  store.ResultImage.width = colour.ResultImage.width;
  store.ResultImage.height = colour.ResultImage.height;
  if (!resized) return failed();
  colour.SourceImage.pixels.reset();
  if (!Resize(opacity, newWidth, newHeight, false, nullptr)) return failed();
  opacity.SourceImage.pixels.reset();

  RasterImage& result = colour.ResultImage;
  if (!result.AllocateAlpha()) {
    Fail(RunStatus::kResizeResult, msg::kResizeImageO);
    return failed();
  }
  const std::array<uint8_t, 256 * 256>& table = UnpremultiplyTable();
  const int64_t resultSamples = 3 * int64_t{result.width};
  ForRowBands(result.height, resultSamples, [&](int64_t first, int64_t last) {
    for (int64_t y = first; y < last; ++y) {
      const uint8_t* grey = opacity.ResultImage.Row(y);
      uint8_t* alpha = result.AlphaRow(y);
      uint8_t* c = result.Row(y);
      for (int64_t x = 0; x < result.width; ++x) alpha[x] = grey[3 * x];
      for (int64_t i = 0; i < resultSamples; ++i) c[i] = table[256 * grey[i] + c[i]];
    }
  });
  store.ResultImage = std::move(result);
  return true;
}

void CompositeOverWhite(RasterImage& image) {
  if (!image.HasAlpha()) return;
  if (image.HasPixels()) {
    for (int64_t y = 0; y < image.height; ++y) {
      const uint8_t* a = image.AlphaRow(y);
      uint8_t* c = image.Row(y);
      for (int64_t x = 0; x < image.width; ++x) {
        c[3 * x + 0] = OverWhite(c[3 * x + 0], a[x]);
        c[3 * x + 1] = OverWhite(c[3 * x + 1], a[x]);
        c[3 * x + 2] = OverWhite(c[3 * x + 2], a[x]);
      }
    }
  }
  image.alpha.reset();
}

std::unique_ptr<uint8_t[]> OverCheckerboard(const RasterImage& image) {
  if (!image.HasPixels() || !image.HasAlpha()) return nullptr;
  std::unique_ptr<uint8_t[]> rows = AllocateBuffer(image.ByteCount());
  if (rows == nullptr) return nullptr;
  const int64_t stride = image.stride();
  for (int64_t y = 0; y < image.height; ++y) {
    const uint8_t* c = image.Row(y);
    const uint8_t* a = image.AlphaRow(y);
    uint8_t* out = rows.get() + y * stride;
    for (int64_t x = 0; x < image.width; ++x) {
      const bool light = ((x / kCheckerSide) + (y / kCheckerSide)) % 2 == 0;
      const uint32_t g = light ? kCheckerLight : kCheckerDark;
      for (int k = 0; k < 3; ++k) {
        out[3 * x + k] = static_cast<uint8_t>((c[3 * x + k] * a[x] + g * (255 - a[x]) + 127) / 255);
      }
    }
    std::fill(out + 3 * int64_t{image.width}, out + stride, uint8_t{0});
  }
  return rows;
}

void FlattenForWriter(ImageStore& store, const ImageFormat& writer) {
  if (!writer.WritesAlpha()) CompositeOverWhite(store.ResultImage);
}

}  // namespace skalivo
