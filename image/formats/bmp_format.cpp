#include "image/formats/bmp_format.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "image/allocation.h"
#include "image/atomic_file.h"
#include "image/error_report.h"
#include "image/messages.h"

namespace skalivo {

namespace {

constexpr int32_t kFileHeaderSize = 14;
constexpr int32_t kOs2InfoHeaderSize = 12;      // OS/2 1.x: 16-bit width and height
constexpr int32_t kWindowsInfoHeaderSize = 40;  // also the size written
constexpr int32_t kOs2V2InfoHeaderSize = 64;    // the Windows fields, then 24 ignored bytes
constexpr int32_t kMaxColourMapEntries = 256;   // an 8-bit index reaches no further
// What this writer puts before the pixel rows: both headers, nothing between.
constexpr int32_t kWrittenPixelDataOffset = kFileHeaderSize + kWindowsInfoHeaderSize;

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

int32_t GetS32(const uint8_t* p) { return static_cast<int32_t>(GetU32(p)); }

void Put16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

void Put32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// Bytes of a row of `pixel_bytes` bytes padded to a multiple of 4.
int64_t PaddedRow(int64_t pixel_bytes) { return (pixel_bytes + 3) & ~int64_t{3}; }

// row_bytes × rows, or -1 (a size no allocation takes) when either is negative
// or the product does not fit in 64 bits.
int64_t BlockBytes(int64_t row_bytes, int64_t rows) {
  int64_t bytes = 0;
  if (row_bytes < 0 || rows < 0 || __builtin_mul_overflow(row_bytes, rows, &bytes)) return -1;
  return bytes;
}

// Bytes between the stream's position and the end of the file it reads, or
// INT64_MAX when that cannot be told (not a regular file).
int64_t BytesLeft(FILE* in) {
  struct stat st;
  if (::fstat(::fileno(in), &st) != 0 || !S_ISREG(st.st_mode)) return INT64_MAX;
  const off_t at = ::ftello(in);
  if (at < 0) return INT64_MAX;
  return std::max<int64_t>(0, static_cast<int64_t>(st.st_size) - at);
}

// `format` with its "%d" fields replaced by `first` and `second` in 64 bits,
// so that counts beyond the int range print whole.
std::string FormatCounts(const char* format, int64_t first, int64_t second) {
  std::string text = format;
  size_t at = 0;
  for (const int64_t value : {first, second}) {
    at = text.find("%d", at);
    if (at == std::string::npos) break;
    const std::string digits = std::to_string(value);
    text.replace(at, 2, digits);
    at += digits.size();
  }
  return text;
}

// Reads one byte into `byte`; reports JERR_INPUT_EOF at the end of the file.
[[nodiscard]] bool ReadByte(FILE* in, uint8_t& byte) {
  const int ch = std::fgetc(in);
  if (ch == EOF) {
    ReportError(msg::kInputEof);
    return false;
  }
  byte = static_cast<uint8_t>(ch);
  return true;
}

[[nodiscard]] bool Fail(const char* text) {
  ReportError(text);
  return false;
}

}  // namespace

bool Bmp8Converter::Convert(const uint8_t* rows, int32_t width, int32_t height,
                            const BmpColourMap& colour_map, RasterImage& image) {
  image.pixels.reset();
  image.pixels = AllocateBuffer(BlockBytes(Stride(width), height));
  if (!image.HasPixels()) return Fail(msg::kBmp8NoMemory);
  const int64_t file_row_size = PaddedRow(width);
  const int64_t stride = Stride(width);
  const int64_t pixel_bytes = 3 * int64_t{width};
  const size_t entries = colour_map.size() / 3;
  // A picture 0 pixels wide has no bytes in any row, however many rows the
  // header claims: nothing to do for each of them.
  if (width == 0) return true;
  for (int64_t i = 0; i < height; ++i) {
    const uint8_t* in = rows + i * file_row_size;
    uint8_t* out = image.Row(height - 1 - i);  // the file's first row is the bottom one
    for (int32_t x = 0; x < width; ++x, out += 3) {
      const size_t index = in[x];
      if (index < entries) {
        std::memcpy(out, colour_map.data() + 3 * index, 3);
      } else {
        std::memset(out, 0, 3);  // no such entry: black
      }
    }
    std::memset(out, 0, static_cast<size_t>(stride - pixel_bytes));
  }
  return true;
}

bool Bmp24Converter::Convert(const uint8_t* rows, int32_t width, int32_t height,
                             const BmpColourMap& colour_map, RasterImage& image) {
  (void)colour_map;
  image.pixels.reset();
  const int64_t stride = Stride(width);  // equal to the file's row size
  image.pixels = AllocateBuffer(BlockBytes(stride, height));
  if (!image.HasPixels()) return Fail(msg::kBmp24NoMemory);
  if (stride == 0) return true;  // 0 pixels wide: rows without bytes
  for (int64_t i = 0; i < height; ++i) {
    std::memcpy(image.Row(height - 1 - i), rows + i * stride, static_cast<size_t>(stride));
  }
  return true;
}

BmpFormat::BmpFormat(ImageStore& store) : ImageFormat(store) {}
BmpFormat::~BmpFormat() = default;

void BmpFormat::Read(const std::string& path) {
  RasterImage& image = store_.SourceImage;
  image.width = 0;
  image.height = 0;
  image.pixels.reset();
  store_.SourceMetadata.Clear();  // BMP files carry none
  colours_used_ = 0;
  colour_entry_size_ = 0;
  colour_map_.clear();
  const bool ok = ReadFile(path);
  BmpColourMap().swap(colour_map_);
  if (!ok) image.pixels.reset();
}

bool BmpFormat::ReadFile(const std::string& path) {
  InputFile file(path);
  if (!file.is_open()) {
    ReportError(msg::FormatMessage(msg::kCouldNotOpen, path.c_str()));
    return false;
  }
  if (!ReadHeaders(file.get()) || !ReadColourMapAndGap(file.get()) || !ReadPixels(file.get())) {
    return false;
  }
  file.Close();
  store_.bitsPerPixel = 24;
  return true;
}

bool BmpFormat::ReadHeaders(FILE* in) {
  if (std::fread(file_header_, 1, kFileHeaderSize, in) != kFileHeaderSize) {
    return Fail(msg::kBmpHeaderEof);
  }
  if (file_header_[0] != 'B' || file_header_[1] != 'M') return Fail(msg::kBmpNot);
  pixel_data_offset_ = GetS32(file_header_ + 10);

  if (std::fread(info_header_, 1, 4, in) != 4) return Fail(msg::kInputEof);
  info_header_size_ = GetS32(info_header_);
  if (info_header_size_ < kOs2InfoHeaderSize || info_header_size_ > kOs2V2InfoHeaderSize) {
    return Fail(msg::kBmpBadHeader);
  }
  const size_t rest = static_cast<size_t>(info_header_size_ - 4);
  if (std::fread(info_header_ + 4, 1, rest, in) != rest) return Fail(msg::kInputEof);

  RasterImage& image = store_.SourceImage;
  // Offsets below are within the information header (file offset − 14).
  if (info_header_size_ == kOs2InfoHeaderSize) {
    image.width = Get16(info_header_ + 4);
    image.height = Get16(info_header_ + 6);
    store_.planes = Get16(info_header_ + 8);
    store_.bitsPerPixel = Get16(info_header_ + 10);
    compression_ = 0;  // that header has no compression field
    if (store_.bitsPerPixel == 8) {
      colour_entry_size_ = 3;
    } else if (store_.bitsPerPixel != 24) {
      return Fail(msg::kBmpBadDepth);
    }
    if (store_.planes != 1) return Fail(msg::kBmpBadPlanes);
    return true;
  }
  if (info_header_size_ == kWindowsInfoHeaderSize || info_header_size_ == kOs2V2InfoHeaderSize) {
    image.width = GetS32(info_header_ + 4);
    image.height = GetS32(info_header_ + 8);  // rows are taken as bottom-up whatever its sign
    store_.planes = Get16(info_header_ + 12);
    store_.bitsPerPixel = Get16(info_header_ + 14);
    compression_ = GetU32(info_header_ + 16);
    colours_used_ = GetS32(info_header_ + 32);
    if (store_.bitsPerPixel == 8) {
      colour_entry_size_ = 4;
    } else if (store_.bitsPerPixel != 24) {
      return Fail(msg::kBmpBadDepth);
    }
    if (store_.planes != 1) return Fail(msg::kBmpBadPlanes);
    if (compression_ != 0) return Fail(msg::kBmpCompressed);
    return true;
  }
  return Fail(msg::kBmpBadHeader);
}

bool BmpFormat::ReadColourMapAndGap(FILE* in) {
  int64_t gap = int64_t{pixel_data_offset_} - info_header_size_ - kFileHeaderSize;
  if (colour_entry_size_ != 0) {
    // A 12-byte header has no colour count, so it always gets the full map.
    if (colours_used_ <= 0) colours_used_ = kMaxColourMapEntries;
    if (colours_used_ > kMaxColourMapEntries) return Fail(msg::kBmpBadCmap);
    colour_map_.assign(static_cast<size_t>(colours_used_) * 3, 0);
    uint8_t* entry = colour_map_.data();
    for (int32_t i = 0; i < colours_used_; ++i, entry += 3) {
      if (!ReadByte(in, entry[0]) || !ReadByte(in, entry[1]) || !ReadByte(in, entry[2])) {
        return false;
      }
      uint8_t unused = 0;
      if (colour_entry_size_ == 4 && !ReadByte(in, unused)) return false;
    }
    gap -= int64_t{colours_used_} * colour_entry_size_;
  }
  gap_ = gap;
  if (gap_ < 0) return Fail(msg::kBmpBadHeader);
  for (int64_t i = 0; i < gap_; ++i) {
    uint8_t skipped = 0;
    if (!ReadByte(in, skipped)) return false;
  }
  return true;
}

bool BmpFormat::ReadPixels(FILE* in) {
  RasterImage& image = store_.SourceImage;
  const bool eight_bit = store_.bitsPerPixel == 8;
  file_row_size_ = PaddedRow(eight_bit ? int64_t{image.width} : 3 * int64_t{image.width});
  // A negative width or height (a top-down file) has no block size that can
  // be allocated.
  const int64_t expected =
      image.width < 0 || image.height < 0 ? -1 : BlockBytes(file_row_size_, image.height);
  if (!AllocationFits(expected)) return Fail(msg::kBmpNoMemory);

  // A cut-off file is told from its length, so a header that claims a huge
  // picture in a few bytes costs no more memory than the file holds.
  const int64_t wanted = std::min(expected, BytesLeft(in));
  converter_ = eight_bit ? static_cast<BmpConverter*>(&bmp8_) : &bmp24_;
  if (!eight_bit && wanted == expected) {
    // 24-bit file rows are picture rows: they go straight to their place, and
    // the picture's buffer takes the raw block's place (and its message).
    image.pixels = AllocateBuffer(expected);
    if (!image.HasPixels()) return Fail(msg::kBmpNoMemory);
    // File row i is picture row height - 1 - i.
    const int64_t stride = image.stride();
    const int64_t got = expected == 0 ? 0
                                      : ReadRowsInPlace(in, image.Row(int64_t{image.height} - 1),
                                                        -stride, stride, image.height);
    if (got < expected) {
      image.pixels.reset();
      ReportError(FormatCounts(msg::kBmpReadShort, got, expected));
      return false;
    }
    return true;
  }
  std::unique_ptr<uint8_t[]> raw = AllocateBuffer(wanted);
  if (raw == nullptr) return Fail(msg::kBmpNoMemory);
  const int64_t got =
      static_cast<int64_t>(std::fread(raw.get(), 1, static_cast<size_t>(wanted), in));
  if (got < expected) {
    ReportError(FormatCounts(msg::kBmpReadShort, got, expected));
    return false;
  }

  return converter_->Convert(raw.get(), image.width, image.height, colour_map_, image);
}

bool BmpFormat::Write(const std::string& path) {
  const RasterImage& image = store_.ResultImage;
  if (!image.HasPixels() || image.width < 0 || image.height < 0) return false;

  AtomicOutputFile out;
  if (!out.Open(path)) {
    ReportError(msg::FormatMessage(msg::kWhileCreating, path.c_str()));
    return false;
  }

  const int64_t stride = image.stride();
  uint8_t file_header[kFileHeaderSize] = {};
  file_header[0] = 'B';
  file_header[1] = 'M';
  // The size field has 32 bits; a file beyond 4 GiB keeps only its low bits.
  Put32(file_header + 2, static_cast<uint32_t>(image.ByteCount() + kWrittenPixelDataOffset));
  Put32(file_header + 10, kWrittenPixelDataOffset);  // bytes 6 to 9 stay 0 (reserved)

  uint8_t info_header[kWindowsInfoHeaderSize] = {};  // compression, sizes, colours: 0
  Put32(info_header + 0, kWindowsInfoHeaderSize);
  Put32(info_header + 4, static_cast<uint32_t>(image.width));
  Put32(info_header + 8, static_cast<uint32_t>(image.height));  // positive: rows bottom-up
  Put16(info_header + 12, 1);
  Put16(info_header + 14, static_cast<uint16_t>(store_.bitsPerPixel));

  // The headers are pushed to the file at once, so that a disk that takes
  // nothing is told as a header failure instead of passing in the buffer.
  if (!out.Write(file_header, sizeof file_header) || !out.Write(info_header, sizeof info_header) ||
      std::fflush(out.get()) != 0) {
    ReportError(msg::kFileWrite);
    return false;
  }

  for (int64_t y = int64_t{image.height} - 1; y >= 0; --y) {
    if (!out.Write(image.Row(y), static_cast<size_t>(stride))) return false;
  }
  return out.Commit();
}

}  // namespace skalivo
