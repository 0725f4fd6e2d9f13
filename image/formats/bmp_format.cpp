#include "image/formats/bmp_format.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "image/allocation.h"
#include "image/atomic_file.h"
#include "image/file_messages.h"
#include "image/formats/raw_rows.h"
#include "image/formats/writer_output.h"
#include "image/little_endian.h"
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

int32_t GetS32(const uint8_t* p) { return static_cast<int32_t>(ReadLe32(p)); }

// Bytes of a row of `pixelBytes` bytes padded to a multiple of 4.
int64_t PaddedRow(int64_t pixelBytes) { return (pixelBytes + 3) & ~int64_t{3}; }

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
[[nodiscard]] bool ReadByte(FILE* in, uint8_t& byte, Report& report) {
  const int ch = std::fgetc(in);
  if (ch == EOF) {
    report.Error(msg::kInputEof);
    return false;
  }
  byte = static_cast<uint8_t>(ch);
  return true;
}

[[nodiscard]] bool Fail(Report& report, const char* text) {
  report.Error(text);
  return false;
}

}  // namespace

bool Bmp8Converter::Convert(const uint8_t* rows, int32_t width, int32_t height,
                            const BmpColourMap& colourMap, RasterImage& image, Report& report) {
  image.pixels.reset();
  image.pixels = AllocateBuffer(BufferBytes(Stride(width), height));
  if (!image.HasPixels()) return Fail(report, msg::kBmp8NoMemory);
  const int64_t fileRowSize = PaddedRow(width);
  const int64_t stride = Stride(width);
  const int64_t pixelBytes = 3 * int64_t{width};
  const size_t entries = colourMap.size() / 3;
  // A picture 0 pixels wide has no bytes in any row, however many rows the
  // header claims: nothing to do for each of them.
  if (width == 0) return true;
  for (int64_t i = 0; i < height; ++i) {
    const uint8_t* in = rows + i * fileRowSize;
    uint8_t* out = image.Row(height - 1 - i);  // the file's first row is the bottom one
    for (int32_t x = 0; x < width; ++x, out += 3) {
      const size_t index = in[x];
      if (index < entries) {
        std::memcpy(out, colourMap.data() + 3 * index, 3);
      } else {
        std::memset(out, 0, 3);  // no such entry: black
      }
    }
    std::memset(out, 0, static_cast<size_t>(stride - pixelBytes));
  }
  return true;
}

BmpFormat::BmpFormat(ImageStore& store) : ImageFormat(store) {}
BmpFormat::~BmpFormat() = default;

void BmpFormat::Read(const std::string& path, Report& report) {
  RasterImage& image = store_.SourceImage;
  image.width = 0;
  image.height = 0;
  image.pixels.reset();
  store_.SourceMetadata.Clear();  // BMP files carry none
  coloursUsed_ = 0;
  colourEntrySize_ = 0;
  colourMap_.clear();
  streamed_ = false;
  const bool ok = ReadFile(path, report);
  readOk_ = ok;
  BmpColourMap().swap(colourMap_);
  if (!ok) image.pixels.reset();
}

bool BmpFormat::ReadRows(const std::string& path, Report& report, RowSink& sink) {
  sink_ = &sink;
  Read(path, report);
  sink_ = nullptr;
  return streamed_ ? readOk_ : store_.SourceImage.HasPixels();
}

bool BmpFormat::ReadFile(const std::string& path, Report& report) {
  InputFile file(path);
  if (!file.IsOpen()) {
    report.Error(msg::FormatMessage(msg::kCouldNotOpen, ShownPath(path).c_str()));
    return false;
  }
  if (!ReadHeaders(file.get(), report) || !ReadColourMapAndGap(file.get(), report) ||
      !ReadPixels(file.get(), report)) {
    return false;
  }
  file.Close();
  store_.bitsPerPixel = 24;
  return true;
}

bool BmpFormat::ReadHeaders(FILE* in, Report& report) {
  if (std::fread(fileHeader_, 1, kFileHeaderSize, in) != kFileHeaderSize) {
    return Fail(report, msg::kBmpHeaderEof);
  }
  if (fileHeader_[0] != 'B' || fileHeader_[1] != 'M') return Fail(report, msg::kBmpNot);
  pixelDataOffset_ = GetS32(fileHeader_ + 10);

  if (std::fread(infoHeader_, 1, 4, in) != 4) return Fail(report, msg::kInputEof);
  infoHeaderSize_ = GetS32(infoHeader_);
  if (infoHeaderSize_ < kOs2InfoHeaderSize || infoHeaderSize_ > kOs2V2InfoHeaderSize) {
    return Fail(report, msg::kBmpBadHeader);
  }
  const size_t rest = static_cast<size_t>(infoHeaderSize_ - 4);
  if (std::fread(infoHeader_ + 4, 1, rest, in) != rest) return Fail(report, msg::kInputEof);

  RasterImage& image = store_.SourceImage;
  // Offsets below are within the information header (file offset − 14).
  if (infoHeaderSize_ == kOs2InfoHeaderSize) {
    image.width = ReadLe16(infoHeader_ + 4);
    image.height = ReadLe16(infoHeader_ + 6);
    store_.planes = ReadLe16(infoHeader_ + 8);
    store_.bitsPerPixel = ReadLe16(infoHeader_ + 10);
    if (store_.bitsPerPixel == 8) {
      colourEntrySize_ = 3;
    } else if (store_.bitsPerPixel != 24) {
      return Fail(report, msg::kBmpBadDepth);
    }
    if (store_.planes != 1) return Fail(report, msg::kBmpBadPlanes);
    return true;
  }
  if (infoHeaderSize_ == kWindowsInfoHeaderSize || infoHeaderSize_ == kOs2V2InfoHeaderSize) {
    image.width = GetS32(infoHeader_ + 4);
    image.height = GetS32(infoHeader_ + 8);  // rows are taken as bottom-up whatever its sign
    store_.planes = ReadLe16(infoHeader_ + 12);
    store_.bitsPerPixel = ReadLe16(infoHeader_ + 14);
    const uint32_t compression = ReadLe32(infoHeader_ + 16);
    coloursUsed_ = GetS32(infoHeader_ + 32);
    if (store_.bitsPerPixel == 8) {
      colourEntrySize_ = 4;
    } else if (store_.bitsPerPixel != 24) {
      return Fail(report, msg::kBmpBadDepth);
    }
    if (store_.planes != 1) return Fail(report, msg::kBmpBadPlanes);
    if (compression != 0) return Fail(report, msg::kBmpCompressed);
    return true;
  }
  return Fail(report, msg::kBmpBadHeader);
}

bool BmpFormat::ReadColourMapAndGap(FILE* in, Report& report) {
  int64_t gap = int64_t{pixelDataOffset_} - infoHeaderSize_ - kFileHeaderSize;
  if (colourEntrySize_ != 0) {
    // A 12-byte header has no colour count, so it always gets the full map.
    if (coloursUsed_ <= 0) coloursUsed_ = kMaxColourMapEntries;
    if (coloursUsed_ > kMaxColourMapEntries) return Fail(report, msg::kBmpBadCmap);
    colourMap_.assign(static_cast<size_t>(coloursUsed_) * 3, 0);
    uint8_t* entry = colourMap_.data();
    for (int32_t i = 0; i < coloursUsed_; ++i, entry += 3) {
      if (!ReadByte(in, entry[0], report) || !ReadByte(in, entry[1], report) ||
          !ReadByte(in, entry[2], report)) {
        return false;
      }
      uint8_t unused = 0;
      if (colourEntrySize_ == 4 && !ReadByte(in, unused, report)) return false;
    }
    gap -= int64_t{coloursUsed_} * colourEntrySize_;
  }
  if (gap < 0) return Fail(report, msg::kBmpBadHeader);
  for (int64_t i = 0; i < gap; ++i) {
    uint8_t skipped = 0;
    if (!ReadByte(in, skipped, report)) return false;
  }
  return true;
}

bool BmpFormat::ReadPixels(FILE* in, Report& report) {
  RasterImage& image = store_.SourceImage;
  const bool eightBit = store_.bitsPerPixel == 8;
  const int64_t fileRowSize = PaddedRow(eightBit ? int64_t{image.width} : 3 * int64_t{image.width});
  // A negative width or height (a top-down file) has no block size that can
  // be allocated.
  const int64_t expected = image.width < 0 ? -1 : BufferBytes(fileRowSize, image.height);
  if (!AllocationFits(expected) || ClaimTooDense(image.width, image.height, InputFileBytes(in))) {
    return Fail(report, msg::kBmpNoMemory);
  }

  // A cut-off file is told from its length, so a header that claims a huge
  // picture in a few bytes costs no more memory than the file holds.
  const int64_t wanted = std::min(expected, BytesLeft(in));
  if (!eightBit && wanted == expected) {
    // 24-bit file rows are picture rows: they go to a sink that takes them,
    // from strips of rows on several threads, or else straight to their place,
    // and the picture's buffer takes the raw block's place (and its message).
    if (sink_ != nullptr && expected > 0) {
      RowStrips strips = AllocateRowStrips(fileRowSize);
      const SinkTakes takes = strips.bytes == nullptr
                                  ? SinkTakes::kWholePicture
                                  : sink_->Begin(image.width, image.height, store_.SourceMetadata);
      if (takes == SinkTakes::kNothing) return false;  // the read ends quietly
      if (takes == SinkTakes::kRows) {
        streamed_ = true;
        const int64_t got = StreamRows(in, fileRowSize, 3 * int64_t{image.width}, image.height,
                                       /*topRowFirst=*/false, strips, *sink_);
        if (got < expected) {
          report.Error(FormatCounts(msg::kBmpReadShort, got, expected));
          return false;
        }
        return true;
      }
    }
    image.pixels = AllocateBuffer(expected);
    if (!image.HasPixels()) return Fail(report, msg::kBmpNoMemory);
    // File row i is picture row height - 1 - i.
    const int64_t stride = image.stride();
    const int64_t got = expected == 0
                            ? 0
                            : ReadRowsInPlaceOnThreads(in, image.Row(int64_t{image.height} - 1),
                                                       -stride, stride, image.height);
    if (got < expected) {
      image.pixels.reset();
      report.Error(FormatCounts(msg::kBmpReadShort, got, expected));
      return false;
    }
    return true;
  }
  std::unique_ptr<uint8_t[]> raw = AllocateBuffer(wanted);
  if (raw == nullptr) return Fail(report, msg::kBmpNoMemory);
  const int64_t got =
      static_cast<int64_t>(std::fread(raw.get(), 1, static_cast<size_t>(wanted), in));
  if (got < expected) {
    report.Error(FormatCounts(msg::kBmpReadShort, got, expected));
    return false;
  }

  // Only an 8-bit file comes this far: a 24-bit one was either whole, and read
  // in place above, or shorter than its rows, and refused just now.
  return bmp8_.Convert(raw.get(), image.width, image.height, colourMap_, image, report);
}

bool BmpFormat::Write(const std::string& path, Report& report) {
  const RasterImage& image = store_.ResultImage;
  if (!image.HasPixels() || image.width < 0 || image.height < 0) return false;

  AtomicOutputFile out;
  if (!OpenWriterOutput(out, path, store_.ResultTimes, report)) return false;

  const int64_t stride = image.stride();
  uint8_t fileHeader[kFileHeaderSize] = {};
  fileHeader[0] = 'B';
  fileHeader[1] = 'M';
  // The size field has 32 bits; a file beyond 4 GiB keeps only its low bits.
  WriteLe32(fileHeader + 2, static_cast<uint32_t>(image.ByteCount() + kWrittenPixelDataOffset));
  WriteLe32(fileHeader + 10, kWrittenPixelDataOffset);  // bytes 6 to 9 stay 0 (reserved)

  uint8_t infoHeader[kWindowsInfoHeaderSize] = {};  // compression, sizes, colours: 0
  WriteLe32(infoHeader + 0, kWindowsInfoHeaderSize);
  WriteLe32(infoHeader + 4, static_cast<uint32_t>(image.width));
  WriteLe32(infoHeader + 8, static_cast<uint32_t>(image.height));  // positive: rows bottom-up
  WriteLe16(infoHeader + 12, 1);
  WriteLe16(infoHeader + 14, static_cast<uint16_t>(store_.bitsPerPixel));

  bool ok = out.Write(fileHeader, sizeof fileHeader) && out.Write(infoHeader, sizeof infoHeader);
  for (int64_t y = int64_t{image.height} - 1; ok && y >= 0; --y) {
    ok = out.Write(image.Row(y), static_cast<size_t>(stride));
  }
  return StoreWriterOutput(out, ok, path, report);
}

}  // namespace skalivo
