#include "image/formats/webp_format.h"

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstring>
#include <memory>
#include <vector>

#include "image/allocation.h"
#include "image/atomic_file.h"
#include "image/file_messages.h"
#include "image/formats/decoded_picture.h"
#include "image/formats/photo_blocks.h"
#include "image/formats/writer_output.h"
#include "image/messages.h"
#include "image/thread_pool.h"

namespace skalivo {

namespace {

// Splits `height` rows of blue, green, red, alpha bytes, `stride` bytes
// apart, into the picture's colour rows and alpha plane.
void SplitBgra(const uint8_t* bgra, int64_t stride, RasterImage& image) {
  for (int64_t y = 0; y < image.height; ++y) {
    const uint8_t* in = bgra + y * stride;
    uint8_t* out = image.Row(y);
    uint8_t* alpha = image.AlphaRow(y);
    for (int64_t x = 0; x < image.width; ++x, in += 4, out += 3) {
      out[0] = in[0];
      out[1] = in[1];
      out[2] = in[2];
      alpha[x] = in[3];
    }
  }
}

struct AnimDecoderDelete {
  void operator()(WebPAnimDecoder* dec) const { WebPAnimDecoderDelete(dec); }
};

[[nodiscard]] bool DecodeFirstFrame(const std::vector<uint8_t>& bytes, RasterImage& image) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return false;
  options.color_mode = MODE_BGRA;
  options.use_threads = 0;
  const WebPData data{bytes.data(), bytes.size()};
  std::unique_ptr<WebPAnimDecoder, AnimDecoderDelete> dec(WebPAnimDecoderNew(&data, &options));
  if (dec == nullptr) return false;
  WebPAnimInfo info;
  if (!WebPAnimDecoderGetInfo(dec.get(), &info) || info.canvas_width != uint32_t(image.width) ||
      info.canvas_height != uint32_t(image.height)) {
    return false;
  }
  uint8_t* frame = nullptr;
  int timestamp = 0;
  if (!WebPAnimDecoderGetNext(dec.get(), &frame, &timestamp)) return false;
  SplitBgra(frame, 4 * int64_t{image.width}, image);
  return true;
}

void Free(uint8_t* p) { WebPFree(p); }

// Decodes a still picture into `size` bytes at `out`, rows `stride` apart,
// in `mode`. With more than one thread allowed, the library filters and
// writes out rows on a thread of its own while the next ones are decoded; the
// rows are the same either way.
[[nodiscard]] bool DecodeStill(const std::vector<uint8_t>& bytes, WEBP_CSP_MODE mode, uint8_t* out,
                               int64_t stride, int64_t size) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return false;
  config.options.use_threads = ThreadCount() > 1 ? 1 : 0;
  config.output.colorspace = mode;
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = out;
  config.output.u.RGBA.stride = static_cast<int>(stride);
  config.output.u.RGBA.size = static_cast<size_t>(size);
  const bool ok = WebPDecode(bytes.data(), bytes.size(), &config) == VP8_STATUS_OK;
  WebPFreeDecBuffer(&config.output);  // the external rows stay
  return ok;
}

// Encodes rows of blue, green, red (and alpha, with `withAlpha`) lossily at
// `quality`, with the library's default settings otherwise. With more than
// one thread allowed, the library analyses the picture and compresses its
// alpha on threads of its own; the file's bytes are the same either way.
// Returns the file's size, with the bytes in `*encoded` for WebPFree, or 0.
size_t EncodeLossy(const uint8_t* rows, int width, int height, int stride, bool withAlpha,
                   float quality, uint8_t** encoded) {
  *encoded = nullptr;
  WebPConfig config;
  WebPPicture picture;
  if (!WebPConfigPreset(&config, WEBP_PRESET_DEFAULT, quality) || !WebPPictureInit(&picture)) {
    return 0;
  }
  config.thread_level = ThreadCount() > 1 ? 1 : 0;
  picture.width = width;
  picture.height = height;
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer;
  const bool imported = withAlpha ? WebPPictureImportBGRA(&picture, rows, stride) != 0
                                  : WebPPictureImportBGR(&picture, rows, stride) != 0;
  const bool ok = imported && WebPEncode(&config, &picture) != 0;
  WebPPictureFree(&picture);
  if (!ok) {
    WebPMemoryWriterClear(&writer);
    return 0;
  }
  *encoded = writer.mem;
  return writer.size;
}

// `bitstream` wrapped with the metadata blocks into an extended file.
[[nodiscard]] bool AddMetadata(const PhotoMetadata& chunks, const uint8_t* bitstream, size_t size,
                               WebPData& assembled) {
  WebPMux* mux = WebPMuxNew();
  if (mux == nullptr) return false;
  const WebPData image{bitstream, size};
  bool ok = WebPMuxSetImage(mux, &image, 1) == WEBP_MUX_OK;
  auto add = [&](const char* tag, const std::vector<uint8_t>& block) {
    if (!ok || block.empty()) return;
    const WebPData data{block.data(), block.size()};
    ok = WebPMuxSetChunk(mux, tag, &data, 1) == WEBP_MUX_OK;
  };
  add("ICCP", chunks.icc);
  add("EXIF", chunks.exif);
  add("XMP ", chunks.xmp);
  WebPDataInit(&assembled);
  ok = ok && WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK;
  WebPMuxDelete(mux);
  return ok;
}

struct DemuxDelete {
  void operator()(WebPDemuxer* demux) const { WebPDemuxDelete(demux); }
};

// The metadata chunks of a whole file: the first of each kind.
void TakeMetadata(const std::vector<uint8_t>& bytes, PhotoMetadata& out) {
  const WebPData data{bytes.data(), bytes.size()};
  std::unique_ptr<WebPDemuxer, DemuxDelete> demux(WebPDemux(&data));
  if (demux == nullptr) {
    // A simple file (no VP8X chunk) holds no metadata; an extended one that
    // the demuxer cannot take apart had its picture read all the same.
    if (bytes.size() >= 16 && std::memcmp(bytes.data() + 12, "VP8X", 4) == 0) {
      out.warnings.emplace_back(msg::kWebpMetadataDamaged);
    }
    return;
  }
  const auto chunk = [&](const char* tag, auto take) {
    WebPChunkIterator it;
    if (WebPDemuxGetChunk(demux.get(), tag, 1, &it)) take(it.chunk.bytes, it.chunk.size);
    WebPDemuxReleaseChunkIterator(&it);
  };
  chunk("ICCP", [&](const uint8_t* p, size_t n) { out.icc.assign(p, p + n); });
  chunk("EXIF", [&](const uint8_t* p, size_t n) { TakeExifBlock({p, n}, out); });
  chunk("XMP ", [&](const uint8_t* p, size_t n) { out.xmp.assign(p, p + n); });
}

}  // namespace

void WebpFormat::Read(const std::string& path, Report& report) {
  RasterImage& source = store_.SourceImage;
  source.pixels.reset();
  source.alpha.reset();
  store_.SourceMetadata.Clear();

  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, bytes, report)) return;
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK) {
    report.Error(msg::kWebpNot);
    return;
  }
  const int64_t width = features.width;
  const int64_t height = features.height;
  const bool animated = features.has_animation != 0;
  const bool withAlpha = features.has_alpha != 0 || animated;
  // A picture with alpha is decoded into blue, green, red, alpha rows first
  // (an animation's decoder keeps a canvas of them and one more of its own).
  const int64_t scratch = withAlpha ? 4 * width * height * (animated ? 2 : 1) : 0;
  RasterImage decoded;
  if (ClaimTooDense(width, height, static_cast<int64_t>(bytes.size())) ||
      !AllocatePicture(decoded, width, height, withAlpha, scratch)) {
    report.Error(msg::FormatMessage(msg::kWebpTooLarge, features.width, features.height));
    return;
  }

  bool ok = false;
  if (animated) {
    ok = DecodeFirstFrame(bytes, decoded);
  } else if (withAlpha) {
    std::unique_ptr<uint8_t[]> bgra = AllocateBuffer(scratch);
    ok = bgra != nullptr && DecodeStill(bytes, MODE_BGRA, bgra.get(), 4 * width, scratch);
    if (ok) SplitBgra(bgra.get(), 4 * width, decoded);
  } else {
    ok = DecodeStill(bytes, MODE_BGR, decoded.pixels.get(), decoded.stride(), decoded.ByteCount());
  }
  if (!ok) {
    report.Error(msg::kWebpNotDecoded);
    return;
  }
  TakeMetadata(bytes, store_.SourceMetadata);
  DropOpaqueAlpha(decoded);
  InstallPicture(decoded, source);
  store_.planes = 1;
  store_.bitsPerPixel = 24;
}

bool WebpFormat::Write(const std::string& path, Report& report) {
  const RasterImage& image = store_.ResultImage;
  if (!image.HasPixels() || image.width < 0 || image.height < 0) return false;

  AtomicOutputFile out;
  if (!OpenWriterOutput(out, path, store_.ResultTimes, report)) return false;

  const float quality = static_cast<float>(settings_.quality);
  const int width = image.width;
  const int height = image.height;
  uint8_t* encoded = nullptr;
  size_t size = 0;
  if (image.HasAlpha()) {
    const int64_t stride = 4 * int64_t{width};
    std::unique_ptr<uint8_t[]> bgra = AllocateBuffer(stride * height);
    if (bgra == nullptr) {
      report.Error(msg::kMemoryAllocationError);
      return false;
    }
    for (int64_t y = 0; y < height; ++y) {
      const uint8_t* in = image.Row(y);
      const uint8_t* alpha = image.AlphaRow(y);
      uint8_t* o = bgra.get() + y * stride;
      for (int64_t x = 0; x < width; ++x, in += 3, o += 4) {
        o[0] = in[0];
        o[1] = in[1];
        o[2] = in[2];
        o[3] = alpha[x];
      }
    }
    size = settings_.lossless ? WebPEncodeLosslessBGRA(bgra.get(), width, height,
                                                       static_cast<int>(stride), &encoded)
                              : EncodeLossy(bgra.get(), width, height, static_cast<int>(stride),
                                            true, quality, &encoded);
  } else {
    const int stride = static_cast<int>(image.stride());
    size = settings_.lossless
               ? WebPEncodeLosslessBGR(image.pixels.get(), width, height, stride, &encoded)
               : EncodeLossy(image.pixels.get(), width, height, stride, false, quality, &encoded);
  }
  std::unique_ptr<uint8_t, void (*)(uint8_t*)> owned(encoded, Free);
  if (size == 0) {
    report.Error(msg::kWebpNotEncoded);
    return false;
  }

  bool ok = false;
  const PhotoMetadata& metadata = store_.ResultMetadata;
  if (!metadata.empty()) {
    WebPData assembled;
    if (!AddMetadata(metadata, encoded, size, assembled)) {
      WebPDataClear(&assembled);
      report.Error(msg::kWebpNotEncoded);
      return false;
    }
    ok = out.Write(assembled.bytes, assembled.size);
    WebPDataClear(&assembled);
  } else {
    ok = out.Write(encoded, size);
  }
  return StoreWriterOutput(out, ok, path, report);
}

}  // namespace skalivo
