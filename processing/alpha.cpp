#include "processing/alpha.h"

#include <array>
#include <cstring>

#include "image/allocation.h"
#include "image/error_report.h"
#include "image/messages.h"
#include "image/run_status.h"
#include "processing/resampler.h"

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

  // The colour premultiplied by opacity, resampled as a picture of its own.
  ImageStore colour;
  colour.ResultImage.width = store.ResultImage.width;
  colour.ResultImage.height = store.ResultImage.height;
  if (!MakePicture(colour.SourceImage, width, height)) {
    Fail(RunStatus::kResizeTmpBuf, msg::kResizeTmpBuf);
    return failed();
  }
  for (int64_t y = 0; y < height; ++y) {
    const uint8_t* in = source.Row(y);
    const uint8_t* a = source.AlphaRow(y);
    uint8_t* out = colour.SourceImage.Row(y);
    for (int64_t x = 0; x < width; ++x) {
      out[3 * x + 0] = Premultiply(in[3 * x + 0], a[x]);
      out[3 * x + 1] = Premultiply(in[3 * x + 1], a[x]);
      out[3 * x + 2] = Premultiply(in[3 * x + 2], a[x]);
    }
  }
  const bool resized = Resize(colour, newWidth, newHeight, applyFilter, progress);
  store.ResultImage.width = colour.ResultImage.width;
  store.ResultImage.height = colour.ResultImage.height;
  if (!resized) return failed();
  colour.SourceImage.pixels.reset();

  // The alpha plane, resampled as a grey picture: each of its three channels
  // goes through the same line rules alone, so any one of them is the
  // resampled plane.
  ImageStore opacity;
  if (!MakePicture(opacity.SourceImage, width, height)) {
    Fail(RunStatus::kResizeTmpBuf, msg::kResizeTmpBuf);
    return failed();
  }
  for (int64_t y = 0; y < height; ++y) {
    const uint8_t* a = source.AlphaRow(y);
    uint8_t* out = opacity.SourceImage.Row(y);
    for (int64_t x = 0; x < width; ++x) out[3 * x] = out[3 * x + 1] = out[3 * x + 2] = a[x];
  }
  if (!Resize(opacity, newWidth, newHeight, false, nullptr)) return failed();
  opacity.SourceImage.pixels.reset();

  RasterImage& result = colour.ResultImage;
  result.alpha = AllocateBuffer(result.AlphaByteCount());
  if (!result.HasAlpha()) {
    Fail(RunStatus::kResizeResult, msg::kResizeImageO);
    return failed();
  }
  const std::array<uint8_t, 256 * 256>& table = UnpremultiplyTable();
  for (int64_t y = 0; y < result.height; ++y) {
    const uint8_t* a = opacity.ResultImage.Row(y);
    uint8_t* alpha = result.AlphaRow(y);
    uint8_t* c = result.Row(y);
    for (int64_t x = 0; x < result.width; ++x) {
      const uint8_t* row = table.data() + 256 * a[3 * x];
      alpha[x] = a[3 * x];
      c[3 * x + 0] = row[c[3 * x + 0]];
      c[3 * x + 1] = row[c[3 * x + 1]];
      c[3 * x + 2] = row[c[3 * x + 2]];
    }
  }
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

void FlattenForWriter(ImageStore& store, const ImageFormat& writer) {
  if (!writer.WritesAlpha()) CompositeOverWhite(store.ResultImage);
}

}  // namespace skalivo
