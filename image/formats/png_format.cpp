#include "image/formats/png_format.h"

#include <libdeflate.h>
#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "image/allocation.h"
#include "image/atomic_file.h"
#include "image/file_messages.h"
#include "image/formats/decoded_picture.h"
#include "image/formats/photo_blocks.h"
#include "image/formats/png_decode.h"
#include "image/formats/png_encode.h"
#include "image/formats/writer_output.h"
#include "image/messages.h"
#include "image/thread_pool.h"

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
constexpr std::string_view kIccName = "ICC profile";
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

void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Writes chunks to the output, each with its length and checksum; after a
// failed write it writes nothing more and ok() is false.
class ChunkWriter {
 public:
  explicit ChunkWriter(AtomicOutputFile& out) : out_(out) {}
  void Signature() {
    static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    ok_ = ok_ && out_.Write(kSignature, sizeof kSignature);
  }
  // A chunk of `type` holding `size` bytes of `data` (none when size is 0).
  bool Whole(const char* type, const uint8_t* data, size_t size) {
    if (!ok_) return false;
    if (size > 0x7FFFFFFF) return ok_ = false;
    uint8_t head[8];
    PutBe32(head, static_cast<uint32_t>(size));
    std::memcpy(head + 4, type, 4);
    uint32_t crc = libdeflate_crc32(0, head + 4, 4);
    if (size > 0) crc = libdeflate_crc32(crc, data, size);
    uint8_t tail[4];
    PutBe32(tail, static_cast<uint32_t>(crc));
    ok_ = out_.Write(head, sizeof head) && (size == 0 || out_.Write(data, size)) &&
          out_.Write(tail, sizeof tail);
    return ok_;
  }
  bool ok() const { return ok_; }

 private:
  AtomicOutputFile& out_;
  bool ok_ = true;
};

// The pixel data of a plain file read without the library's inflater: 8-bit
// RGB or RGBA, not interlaced, no transparency chunk, the pixel data chunks
// followed by the end chunk at once. The compressed stream is read whole,
// each chunk's checksum verified, inflated at once and unfiltered a row at a
// time into `decoded`'s own buffer, where the colour rows overtake the
// inflated ones without ever reaching a row not yet read.
// False, with nothing kept, for anything else: a file of another kind, one
// with chunks after the pixels, one too large for this way or damaged in any
// way; the library then reads it from the start and gives its verdict.
class PlainPixelReader {
 public:
  PlainPixelReader(std::FILE* file, int64_t fileBytes) : file_(file), fileBytes_(fileBytes) {}

  bool Read(const spng_ihdr& ihdr, bool withAlpha, RasterImage& decoded) {
    if (!FindPixelChunks()) return false;
    const int64_t width = ihdr.width;
    const int64_t height = ihdr.height;
    const int64_t channels = withAlpha ? 4 : 3;
    const int64_t rowBytes = width * channels;
    const int64_t raw = height * (rowBytes + 1);
    const int64_t colour = Stride(width) * height;
    const int64_t buffer = std::max(raw, colour);
    // The compressed stream, the buffer's share beyond the picture and two
    // rows count with it.
    if (ClaimTooDense(width, height, fileBytes_) ||
        !PictureFits(width, height, withAlpha,
                     compressedBytes_ + (buffer - colour) + 2 * rowBytes)) {
      return false;
    }
    std::unique_ptr<uint8_t[]> pixels = AllocateBuffer(buffer);
    // The stream is read once from end to end: small pages do, and they come
    // quicker than huge ones on a busy machine.
    std::unique_ptr<uint8_t[]> compressed(
        AllocationFits(compressedBytes_)
            ? new (std::nothrow)
                  uint8_t[static_cast<size_t>(std::max<int64_t>(compressedBytes_, 1))]
            : nullptr);
    RasterImage image;
    image.width = static_cast<int32_t>(width);
    image.height = static_cast<int32_t>(height);
    if (pixels == nullptr || compressed == nullptr || (withAlpha && !image.AllocateAlpha())) {
      return false;
    }
    if (!ReadChunks(compressed.get())) return false;

    // The checksums are summed on another thread while the stream inflates
    // when there is one.
    uint8_t* inflated = pixels.get() + (buffer - raw);
    bool checked = false;
    bool whole = false;
    RunBands(
        2,
        [&](int64_t b) {
          if (b == 0) {
            whole = Inflate(compressed.get(), inflated, static_cast<size_t>(raw));
          } else {
            checked = ChecksumsHold(compressed.get());
          }
        },
        [](int64_t) {});
    compressed.reset();
    if (!checked || !whole) return false;

    std::vector<uint8_t> rows(2 * static_cast<size_t>(rowBytes));
    uint8_t* previous = rows.data();
    uint8_t* current = rows.data() + rowBytes;
    std::fill(previous, previous + rowBytes, uint8_t{0});
    const int64_t stride = Stride(width);
    for (int64_t y = 0; y < height; ++y) {
      const uint8_t* in = inflated + y * (rowBytes + 1);
      if (!UnfilterPngRow(in[0], in + 1, previous, static_cast<size_t>(rowBytes),
                          static_cast<int>(channels), current)) {
        return false;
      }
      uint8_t* row = pixels.get() + y * stride;
      RgbaRowToPicture(current, static_cast<int>(channels), width, row,
                       withAlpha ? image.AlphaRow(y) : nullptr);
      std::fill(row + 3 * width, row + stride, uint8_t{0});
      std::swap(previous, current);
    }
    image.pixels = std::move(pixels);
    decoded = std::move(image);
    return true;
  }

 private:
  struct Chunk {
    long offset;  // of the data
    uint32_t length;
  };

  // Walks the chunk headers to the pixel data chunks, notes them and checks
  // that the end chunk, whole, comes right after them.
  bool FindPixelChunks() {
    if (std::fseek(file_, 8, SEEK_SET) != 0) return false;
    uint8_t header[8];
    bool inPixels = false;
    while (std::fread(header, 1, sizeof header, file_) == sizeof header) {
      const uint32_t length = Be32(header);
      const std::string_view type(reinterpret_cast<const char*>(header + 4), 4);
      const long offset = std::ftell(file_);
      if (length > 0x7FFFFFFF || offset < 0 || offset + int64_t{length} + 4 > fileBytes_) {
        return false;
      }
      if (type == "IDAT") {
        inPixels = true;
        chunks_.push_back({offset, length});
        compressedBytes_ += length;
      } else if (inPixels) {
        static constexpr uint8_t kEndCrc[4] = {0xAE, 0x42, 0x60, 0x82};
        uint8_t crc[4];
        return type == "IEND" && length == 0 && std::fread(crc, 1, 4, file_) == 4 &&
               std::memcmp(crc, kEndCrc, 4) == 0;
      }
      if (std::fseek(file_, static_cast<long>(length) + 4, SEEK_CUR) != 0) return false;
    }
    return false;
  }

  bool ReadChunks(uint8_t* compressed) {
    crcs_.resize(chunks_.size());
    uint8_t* at = compressed;
    for (size_t i = 0; i < chunks_.size(); ++i) {
      uint8_t crc[4];
      if (std::fseek(file_, chunks_[i].offset, SEEK_SET) != 0 ||
          std::fread(at, 1, chunks_[i].length, file_) != chunks_[i].length ||
          std::fread(crc, 1, 4, file_) != 4) {
        return false;
      }
      crcs_[i] = Be32(crc);
      at += chunks_[i].length;
    }
    return true;
  }

  bool ChecksumsHold(const uint8_t* compressed) const {
    static constexpr uint8_t kType[4] = {'I', 'D', 'A', 'T'};
    // libdeflate's checksum, many times as fast as zlib's on large chunks.
    const uint32_t typeCrc = libdeflate_crc32(0, kType, 4);
    for (size_t i = 0; i < chunks_.size(); ++i) {
      const uint32_t crc = libdeflate_crc32(typeCrc, compressed, chunks_[i].length);
      if (crc != crcs_[i]) return false;
      compressed += chunks_[i].length;
    }
    return true;
  }

  bool Inflate(const uint8_t* compressed, uint8_t* out, size_t bytes) const {
    libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
    if (inflater == nullptr) return false;
    size_t used = 0;
    size_t made = 0;
    const libdeflate_result result = libdeflate_zlib_decompress_ex(
        inflater, compressed, static_cast<size_t>(compressedBytes_), out, bytes, &used, &made);
    libdeflate_free_decompressor(inflater);
    return result == LIBDEFLATE_SUCCESS && made == bytes &&
           used == static_cast<size_t>(compressedBytes_);
  }

  std::FILE* file_;
  int64_t fileBytes_;
  std::vector<Chunk> chunks_;
  std::vector<uint32_t> crcs_;
  int64_t compressedBytes_ = 0;
};

// The whole file by the way above, metadata included, when it is such a
// file; false to leave it to the library.
bool ReadPlainFile(std::FILE* file, int64_t fileBytes, RasterImage& decoded,
                   PhotoMetadata& metadata) {
  // A stream cannot be read twice.
  if (fileBytes < 0) return false;
  Context ctx(spng_ctx_new(0));
  if (ctx == nullptr) return false;
  spng_set_chunk_limits(ctx.get(), kChunkLimit, kChunkCacheLimit);
  spng_set_png_file(ctx.get(), file);
  spng_ihdr ihdr{};
  spng_trns trns{};
  // The chunks before the pixels, read and checked by the library.
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0 || ihdr.bit_depth != 8 ||
      ihdr.interlace_method != SPNG_INTERLACE_NONE ||
      (ihdr.color_type != SPNG_COLOR_TYPE_TRUECOLOR &&
       ihdr.color_type != SPNG_COLOR_TYPE_TRUECOLOR_ALPHA) ||
      spng_decode_chunks(ctx.get()) != 0 || spng_get_trns(ctx.get(), &trns) == 0) {
    return false;
  }
  const bool withAlpha = ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  if (!PlainPixelReader(file, fileBytes).Read(ihdr, withAlpha, decoded)) return false;
  TakeMetadata(ctx.get(), file, metadata);
  return true;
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
  {
    RasterImage decoded;
    PhotoMetadata metadata;
    if (ReadPlainFile(file.get(), fileBytes, decoded, metadata)) {
      DropOpaqueAlpha(decoded);
      InstallPicture(decoded, source);
      store_.SourceMetadata = std::move(metadata);
      store_.planes = 1;
      store_.bitsPerPixel = 24;
      return;
    }
    if (std::fseek(file.get(), 0, SEEK_SET) != 0) {
      report.Error(msg::FormatMessage(msg::kPngNotReadable, spng_strerror(SPNG_IO_ERROR)));
      return;
    }
  }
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
  auto fail = [&report](int e) {
    report.Error(msg::FormatMessage(msg::kPngNotWritten, spng_strerror(e)));
    return false;
  };
  // The library checks the header and the metadata blocks as it would write
  // them; the chunks themselves are made here, the pixel data on every core.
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
  if (image.width > 0x7FFFFFFF) return fail(SPNG_EWIDTH);
  if (image.height > 0x7FFFFFFF) return fail(SPNG_EHEIGHT);
  if (int e = spng_set_ihdr(ctx.get(), &ihdr)) return fail(e);

  // A metadata block the library refuses is left out with a warning, the
  // picture still written.
  const PhotoMetadata& metadata = store_.ResultMetadata;
  const auto accepted = [&report](int e, const char* what) {
    if (e != 0) report.Warning(msg::FormatMessage(msg::kMetadataRefused, what, "PNG"));
    return e == 0;
  };
  ByteBlock icc = metadata.icc;
  bool writeIcc = false;
  if (!icc.empty()) {
    spng_iccp iccp{};
    std::strcpy(iccp.profile_name, kIccName.data());
    iccp.profile_len = icc.size();
    iccp.profile = reinterpret_cast<char*>(icc.data());
    writeIcc = accepted(spng_set_iccp(ctx.get(), &iccp), "colour profile");
  }
  ByteBlock exifBytes = metadata.exif;
  bool writeExif = false;
  if (!exifBytes.empty()) {
    spng_exif exif{};
    exif.length = exifBytes.size();
    exif.data = reinterpret_cast<char*>(exifBytes.data());
    writeExif = accepted(spng_set_exif(ctx.get(), &exif), "EXIF block");
  }
  std::string xmpText(metadata.xmp.begin(), metadata.xmp.end());
  char noLanguage[] = "";
  bool writeXmp = false;
  if (!xmpText.empty()) {
    spng_text text{};
    std::strcpy(text.keyword, kXmpKeyword.data());
    text.type = SPNG_ITXT;
    text.length = xmpText.size();
    text.text = xmpText.data();
    text.language_tag = noLanguage;
    text.translated_keyword = noLanguage;
    writeXmp = accepted(spng_set_text(ctx.get(), &text, 1), "XMP packet");
  }
  ctx.reset();

  ChunkWriter chunks(out);
  uint8_t header[13];
  PutBe32(header, ihdr.width);
  PutBe32(header + 4, ihdr.height);
  header[8] = ihdr.bit_depth;
  header[9] = ihdr.color_type;
  header[10] = header[11] = header[12] = 0;  // deflate, adaptive filters, not interlaced
  chunks.Signature();
  chunks.Whole("IHDR", header, sizeof header);
  // The profile and the packet in the order and form they always had: the
  // profile deflated at the default level after its name, the packet as
  // uncompressed international text without language.
  if (writeIcc) {
    ByteBlock data(kIccName.begin(), kIccName.end());
    data.push_back(0);
    data.push_back(0);  // compression method: deflate
    uLongf packed = compressBound(icc.size());
    const size_t at = data.size();
    data.resize(at + packed);
    if (compress2(data.data() + at, &packed, icc.data(), icc.size(), 6) != Z_OK) {
      return fail(SPNG_EZLIB);
    }
    data.resize(at + packed);
    chunks.Whole("iCCP", data.data(), data.size());
  }
  if (writeXmp) {
    ByteBlock data(kXmpKeyword.begin(), kXmpKeyword.end());
    // keyword's end, not compressed, method, empty language, empty keyword
    data.insert(data.end(), {0, 0, 0, 0, 0});
    data.insert(data.end(), xmpText.begin(), xmpText.end());
    chunks.Whole("iTXt", data.data(), data.size());
  }
  if (writeExif) chunks.Whole("eXIf", exifBytes.data(), exifBytes.size());

  const int64_t width = image.width;
  const auto fill = [&image, withAlpha, width](int64_t y, uint8_t* o) {
    const uint8_t* bgr = image.Row(y);
    if (withAlpha) {
      const uint8_t* alpha = image.AlphaRow(y);
      for (int64_t x = 0; x < width; ++x, bgr += 3, o += 4) {
        o[0] = bgr[2];
        o[1] = bgr[1];
        o[2] = bgr[0];
        o[3] = alpha[x];
      }
    } else {
      for (int64_t x = 0; x < width; ++x, bgr += 3, o += 3) {
        o[0] = bgr[2];
        o[1] = bgr[1];
        o[2] = bgr[0];
      }
    }
  };
  const bool deflated = DeflatePngRows(
      width * channels, image.height, channels, fill,
      [&chunks](const uint8_t* data, size_t size) { return chunks.Whole("IDAT", data, size); });
  if (!deflated && chunks.ok()) {
    report.Error(msg::kMemoryAllocationError);
    return false;
  }
  chunks.Whole("IEND", nullptr, 0);
  return StoreWriterOutput(out, chunks.ok(), path, report);
}

}  // namespace skalivo
