#include "image/formats/png_format.h"

#include <spng.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "image/allocation.h"
#include "image/atomic_file.h"
#include "image/file_messages.h"
#include "image/formats/decoded_picture.h"
#include "image/formats/photo_blocks.h"
#include "image/formats/writer_output.h"
#include "image/messages.h"

namespace skalivo {

namespace {

// Ancillary chunks may hold at most this much each, and all of them together
// this much, so that a file cannot make the reader keep gigabytes of text.
constexpr size_t kChunkLimit = size_t{16} << 20;
constexpr size_t kChunkCacheLimit = size_t{64} << 20;

struct ContextFree {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextFree>;

void ReportRead(int error, Report& report) {
  report.Error(msg::FormatMessage(msg::kPngNotReadable, spng_strerror(error)));
}

// Fills `image` (allocated to the header's size) from the decoder, a row at a
// time for a sequential file, all at once for an interlaced one.
[[nodiscard]] int DecodeInto(spng_ctx* ctx, const spng_ihdr& ihdr, int fmt, int channels,
                             RasterImage& image) {
  const bool wide = ihdr.bit_depth == 16;
  const int64_t width = image.width;
  const size_t rowBytes = static_cast<size_t>(width) * channels * (wide ? 2 : 1);
  const int flags = SPNG_DECODE_TRNS;
  auto convert = [&](const uint8_t* row, int64_t y) {
    uint8_t* alpha = image.HasAlpha() ? image.AlphaRow(y) : nullptr;
    if (wide) {
      Rgba16RowToPicture(reinterpret_cast<const uint16_t*>(row), channels, width, image.Row(y),
                         alpha);
    } else {
      RgbaRowToPicture(row, channels, width, image.Row(y), alpha);
    }
  };

  if (ihdr.interlace_method != SPNG_INTERLACE_NONE) {
    size_t bytes = 0;
    if (int e = spng_decoded_image_size(ctx, fmt, &bytes)) return e;
    std::unique_ptr<uint8_t[]> all = AllocateBuffer(static_cast<int64_t>(bytes));
    if (all == nullptr) return SPNG_EMEM;
    if (int e = spng_decode_image(ctx, all.get(), bytes, fmt, flags)) return e;
    for (int64_t y = 0; y < image.height; ++y) convert(all.get() + y * rowBytes, y);
    return spng_decode_chunks(ctx);
  }

  // 16-bit rows are read into 16-bit storage so that they stay aligned.
  std::vector<uint16_t> buffer((rowBytes + 1) / 2);
  uint8_t* row = reinterpret_cast<uint8_t*>(buffer.data());
  if (int e = spng_decode_image(ctx, nullptr, 0, fmt, flags | SPNG_DECODE_PROGRESSIVE)) return e;
  for (int64_t y = 0; y < image.height; ++y) {
    const int e = spng_decode_row(ctx, row, rowBytes);
    if (e != 0 && !(e == SPNG_EOI && y == image.height - 1)) return e == SPNG_EOI ? SPNG_EOF : e;
    convert(row, y);
  }
  // The chunks after the pixels, up to the end: the checksum of the last
  // pixel data chunk is only verified there.
  return spng_decode_chunks(ctx);
}

constexpr std::string_view kXmpKeyword = "XML:com.adobe.xmp";
constexpr std::string_view kRawExifKeyword = "Raw profile type exif";

// Which metadata chunks the file holds, from their headers alone: the
// library drops a damaged ancillary chunk without a word, and this tells
// that it did.
struct ChunksPresent {
  bool exif = false;
  // The first eXIf chunk's data when its checksum holds: the library refuses
  // one with JPEG's "Exif\0\0" before the TIFF header, which some tools write.
  ByteBlock exifData;
  bool iccp = false;
  bool xmp = false;
};

uint32_t ChunkCrc(const uint8_t* type, const ByteBlock& data) {
  uint32_t crc = 0xFFFFFFFF;
  const auto add = [&crc](uint8_t b) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  };
  for (int i = 0; i < 4; ++i) add(type[i]);
  for (uint8_t b : data) add(b);
  return ~crc;
}

uint32_t Be32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

ChunksPresent FindMetadataChunks(std::FILE* file) {
  ChunksPresent present;
  if (std::fseek(file, 8, SEEK_SET) != 0) return present;
  uint8_t header[8];
  while (std::fread(header, 1, sizeof header, file) == sizeof header) {
    const uint32_t length = Be32(header);
    const std::string_view type(reinterpret_cast<const char*>(header + 4), 4);
    if (length > 0x7FFFFFFF || type == "IEND") break;
    long skip = static_cast<long>(length) + 4;
    if (type == "eXIf" && !present.exif && length <= kChunkLimit) {
      ByteBlock data(length);
      uint8_t crc[4];
      if (std::fread(data.data(), 1, length, file) != length || std::fread(crc, 1, 4, file) != 4) {
        break;
      }
      skip = 0;
      if (ChunkCrc(header + 4, data) == Be32(crc)) present.exifData = std::move(data);
    }
    if (type == "eXIf") present.exif = true;
    if (type == "iCCP") present.iccp = true;
    if (type == "iTXt" && length >= kXmpKeyword.size() + 1) {
      char keyword[kXmpKeyword.size() + 1];
      if (std::fread(keyword, 1, sizeof keyword, file) != sizeof keyword) break;
      skip -= static_cast<long>(sizeof keyword);
      if (std::string_view(keyword, kXmpKeyword.size()) == kXmpKeyword &&
          keyword[kXmpKeyword.size()] == '\0') {
        present.xmp = true;
      }
    }
    if (std::fseek(file, skip, SEEK_CUR) != 0) break;
  }
  return present;
}

// Fills `out` from the chunks the library kept, after the whole file has
// been decoded: eXIf (or, failing it, the EXIF block some tools keep as a
// raw profile in a text chunk), iCCP's profile inflated, and the XMP packet
// of the iTXt chunk so named. A damaged chunk is left out with a warning.
void TakeMetadata(spng_ctx* ctx, std::FILE* file, PhotoMetadata& out) {
  const ChunksPresent present = FindMetadataChunks(file);
  spng_exif exif{};
  if (spng_get_exif(ctx, &exif) == 0) {
    TakeExifBlock({reinterpret_cast<const uint8_t*>(exif.data), exif.length}, out);
  } else if (!present.exifData.empty()) {
    TakeExifBlock(present.exifData, out);
  } else if (present.exif) {
    out.warnings.push_back(msg::FormatMessage(msg::kMetadataChunkDamaged, "eXIf"));
  }
  spng_iccp iccp{};
  if (spng_get_iccp(ctx, &iccp) == 0) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(iccp.profile);
    out.icc.assign(bytes, bytes + iccp.profile_len);
  } else if (present.iccp) {
    out.warnings.push_back(msg::FormatMessage(msg::kMetadataChunkDamaged, "iCCP"));
  }

  uint32_t count = 0;
  std::vector<spng_text> texts;
  if (spng_get_text(ctx, nullptr, &count) == 0 && count > 0) {
    texts.resize(count);
    if (spng_get_text(ctx, texts.data(), &count) != 0) texts.clear();
  }
  bool foundXmp = false;
  for (const spng_text& text : texts) {
    const std::string_view keyword(text.keyword);
    const std::string_view body(text.text, text.text != nullptr ? text.length : 0);
    if (keyword == kXmpKeyword && text.type == SPNG_ITXT && !foundXmp) {
      foundXmp = true;
      out.xmp.assign(body.begin(), body.end());
    } else if (keyword == kRawExifKeyword && out.exif.empty()) {
      ByteBlock block;
      if (DecodeRawProfile(body, block)) {
        TakeExifBlock(block, out);
      } else {
        out.warnings.push_back(
            msg::FormatMessage(msg::kMetadataChunkDamaged, kRawExifKeyword.data()));
      }
    }
  }
  if (present.xmp && !foundXmp) {
    out.warnings.push_back(msg::FormatMessage(msg::kMetadataChunkDamaged, "iTXt"));
  }
}

}  // namespace

void PngFormat::Read(const std::string& path, Report& report) {
  RasterImage& source = store_.SourceImage;
  source.pixels.reset();
  source.alpha.reset();
  store_.SourceMetadata.Clear();

  InputFile file(path);
  if (!file.IsOpen()) {
    report.Error(msg::FormatMessage(msg::kCouldNotOpen, ShownPath(path).c_str()));
    return;
  }
  const int64_t fileBytes = InputFileBytes(file.get());
  Context ctx(spng_ctx_new(0));
  if (ctx == nullptr) {
    report.Error(msg::kMemoryAllocationError);
    return;
  }
  spng_set_chunk_limits(ctx.get(), kChunkLimit, kChunkCacheLimit);
  spng_set_png_file(ctx.get(), file.get());

  spng_ihdr ihdr{};
  if (int e = spng_get_ihdr(ctx.get(), &ihdr)) {
    ReportRead(e, report);
    return;
  }
  spng_trns trns{};
  const bool hasTrns = spng_get_trns(ctx.get(), &trns) == 0;
  const bool withAlpha = hasTrns || ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                         ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  const bool wide = ihdr.bit_depth == 16;
  const int fmt = wide ? SPNG_FMT_RGBA16 : (withAlpha ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8);
  const int channels = (wide || withAlpha) ? 4 : 3;

  // The decoder's own rows (all of them for an interlaced file) count with
  // the picture in the memory check, made before anything is allocated.
  const int64_t width = ihdr.width;
  const int64_t height = ihdr.height;
  const int64_t rowBytes = width * channels * (wide ? 2 : 1);
  int64_t scratch = rowBytes;
  if (ihdr.interlace_method != SPNG_INTERLACE_NONE &&
      __builtin_mul_overflow(rowBytes, height, &scratch)) {
    scratch = -1;
  }
  RasterImage decoded;
  if (ClaimTooDense(width, height, fileBytes) ||
      !AllocatePicture(decoded, width, height, withAlpha, scratch)) {
    report.Error(msg::FormatMessage(msg::kPngTooLarge, ihdr.width, ihdr.height));
    return;
  }
  if (int e = DecodeInto(ctx.get(), ihdr, fmt, channels, decoded)) {
    if (e == SPNG_EMEM) {
      report.Error(msg::FormatMessage(msg::kPngTooLarge, ihdr.width, ihdr.height));
    } else {
      ReportRead(e, report);
    }
    return;
  }
  PhotoMetadata metadata;
  TakeMetadata(ctx.get(), file.get(), metadata);
  DropOpaqueAlpha(decoded);
  InstallPicture(decoded, source);
  store_.SourceMetadata = std::move(metadata);
  store_.planes = 1;
  store_.bitsPerPixel = 24;
}

bool PngFormat::Write(const std::string& path, Report& report) {
  const RasterImage& image = store_.ResultImage;
  if (!image.HasPixels() || image.width < 0 || image.height < 0) return false;

  AtomicOutputFile out;
  if (!OpenWriterOutput(out, path, store_.ResultTimes, report)) return false;
  Context ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (ctx == nullptr) {
    report.Error(msg::kMemoryAllocationError);
    return false;
  }
  const bool withAlpha = image.HasAlpha();
  const int channels = withAlpha ? 4 : 3;
  spng_ihdr ihdr{};
  ihdr.width = static_cast<uint32_t>(image.width);
  ihdr.height = static_cast<uint32_t>(image.height);
  ihdr.bit_depth = 8;
  ihdr.color_type = withAlpha ? SPNG_COLOR_TYPE_TRUECOLOR_ALPHA : SPNG_COLOR_TYPE_TRUECOLOR;
  auto fail = [&report](int e) {
    report.Error(msg::FormatMessage(msg::kPngNotWritten, spng_strerror(e)));
    return false;
  };
  spng_set_png_file(ctx.get(), out.get());
  if (int e = spng_set_ihdr(ctx.get(), &ihdr)) return fail(e);
  spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, 6);
  spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SPNG_FILTER_CHOICE_ALL);

  // The metadata blocks go before the pixels; one the library refuses is
  // left out with a warning, the picture still written.
  const PhotoMetadata& metadata = store_.ResultMetadata;
  const auto refused = [&report](int e, const char* what) {
    if (e != 0) report.Warning(msg::FormatMessage(msg::kMetadataRefused, what, "PNG"));
  };
  ByteBlock icc = metadata.icc;
  if (!icc.empty()) {
    spng_iccp iccp{};
    std::strcpy(iccp.profile_name, "ICC profile");
    iccp.profile_len = icc.size();
    iccp.profile = reinterpret_cast<char*>(icc.data());
    refused(spng_set_iccp(ctx.get(), &iccp), "colour profile");
  }
  ByteBlock exifBytes = metadata.exif;
  if (!exifBytes.empty()) {
    spng_exif exif{};
    exif.length = exifBytes.size();
    exif.data = reinterpret_cast<char*>(exifBytes.data());
    refused(spng_set_exif(ctx.get(), &exif), "EXIF block");
  }
  std::string xmpText(metadata.xmp.begin(), metadata.xmp.end());
  char noLanguage[] = "";
  if (!xmpText.empty()) {
    spng_text text{};
    std::strcpy(text.keyword, kXmpKeyword.data());
    text.type = SPNG_ITXT;
    text.length = xmpText.size();
    text.text = xmpText.data();
    text.language_tag = noLanguage;
    text.translated_keyword = noLanguage;
    refused(spng_set_text(ctx.get(), &text, 1), "XMP packet");
  }

  if (int e = spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG,
                                SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE)) {
    return fail(e);
  }
  const int64_t width = image.width;
  std::vector<uint8_t> row(static_cast<size_t>(width * channels));
  for (int64_t y = 0; y < image.height; ++y) {
    const uint8_t* bgr = image.Row(y);
    const uint8_t* alpha = withAlpha ? image.AlphaRow(y) : nullptr;
    uint8_t* o = row.data();
    for (int64_t x = 0; x < width; ++x, bgr += 3, o += channels) {
      o[0] = bgr[2];
      o[1] = bgr[1];
      o[2] = bgr[0];
      if (withAlpha) o[3] = alpha[x];
    }
    const int e = spng_encode_row(ctx.get(), row.data(), row.size());
    if (e != 0 && !(e == SPNG_EOI && y == image.height - 1)) return fail(e);
  }
  ctx.reset();  // flushes nothing of its own; the stream holds every byte
  return StoreWriterOutput(out, true, path, report);
}

}  // namespace skalivo
