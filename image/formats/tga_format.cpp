#include "image/formats/tga_format.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "image/allocation.h"
#include "image/atomic_file.h"
#include "image/file_messages.h"
#include "image/formats/raw_rows.h"
#include "image/formats/writer_output.h"
#include "image/little_endian.h"
#include "image/messages.h"
#include "image/raster_image.h"

namespace skalivo {

namespace {

constexpr size_t kHeaderSize = 18;
constexpr int32_t kMaxSide = 65535;  // the width and height fields have 16 bits
// Colour-map indices are one byte, so a longer map could never be used.
constexpr int kMaxColorMapLength = 256;
constexpr int kColorMapEntryBits = 24;
// Image types above this carry the run-length flag; taking it off leaves the
// uncompressed type (9, 10, 11 become 1, 2, 3).
constexpr int kRunLengthTypeOffset = 8;
constexpr int kColorMappedType = 1;
constexpr int kTrueColorType = 2;
constexpr int kGreyType = 3;
constexpr uint8_t kTopRowFirstBit = 0x20;
constexpr uint8_t kInterleaveBits = 0xC0;
constexpr uint8_t kRunPacketBit = 0x80;
constexpr uint8_t kPacketCountBits = 0x7F;

// E(v) = (255 × v + 15) div 31 widens a 5-bit field to 8 bits: 255 × v / 31
// rounded to the nearest integer (31 is odd, so there is never a tie).
constexpr std::array<uint8_t, 32> MakeFiveToEight() {
  std::array<uint8_t, 32> table{};
  for (int v = 0; v < 32; ++v) table[v] = static_cast<uint8_t>((255 * v + 15) / 31);
  return table;
}
constexpr std::array<uint8_t, 32> kFiveToEight = MakeFiveToEight();
static_assert(kFiveToEight[1] == 8 && kFiveToEight[3] == 25 && kFiveToEight[30] == 247 &&
              kFiveToEight[31] == 255);

TgaHeader ParseHeader(const uint8_t* bytes) {
  TgaHeader header;
  header.idLength = bytes[0];
  header.colorMapType = bytes[1];
  header.imageType = bytes[2];
  header.colorMapFirstIndex = ReadLe16(bytes + 3);
  header.colorMapLength = ReadLe16(bytes + 5);
  header.colorMapEntrySize = bytes[7];
  // Bytes 8 to 11 are the x and y origin, which do not matter here.
  header.width = ReadLe16(bytes + 12);
  header.height = ReadLe16(bytes + 14);
  header.pixelDepth = bytes[16];
  header.descriptor = bytes[17];
  return header;
}

// Moves `file` forward by `count` bytes; streams that cannot seek are read
// and the bytes dropped. Going past the end is not an error: the reads that
// follow find the end of the file.
void SkipBytes(FILE* file, long count) {
  if (count <= 0 || std::fseek(file, count, SEEK_CUR) == 0) return;
  for (long i = 0; i < count && std::getc(file) != EOF; ++i) {
  }
}

// Fills the 3 × state.width bytes at `row` from the next state.width pixels,
// a chunk at a time; `convert(in, out)` turns one pixel's bytes into blue,
// green, red. When the file ends, the rest of the row is black.
template <typename Convert>
bool ConvertRow(TgaDecodeState& state, TgaPixelReader& pixels, uint8_t* row, Convert convert) {
  const int64_t size = state.pixelSize;
  int64_t done = 0;
  while (done < state.width) {
    const int64_t want = std::min(kTgaChunkPixels, state.width - done);
    const int64_t got = pixels.ReadPixels(state, state.chunk.data(), want);
    const uint8_t* in = state.chunk.data();
    uint8_t* out = row + 3 * done;
    for (int64_t i = 0; i < got; ++i, in += size, out += 3) convert(in, out);
    done += got;
    if (got < want) {
      std::memset(row + 3 * done, 0, static_cast<size_t>(3 * (state.width - done)));
      return false;
    }
  }
  return true;
}

}  // namespace

int64_t TgaRawPixelReader::ReadPixels(TgaDecodeState& state, uint8_t* pixels, int64_t count) {
  if (count <= 0) return 0;
  // fread counts whole pixels only; a pixel cut off by the end is not one.
  return static_cast<int64_t>(std::fread(pixels, static_cast<size_t>(state.pixelSize),
                                         static_cast<size_t>(count), state.file));
}

bool TgaRlePixelReader::ReadPixel(TgaDecodeState& state, uint8_t* pixel) {
  const size_t size = static_cast<size_t>(state.pixelSize);
  if (state.repeatCount > 0) {
    --state.repeatCount;
    std::memcpy(pixel, state.lastPixel.data(), size);
    return true;
  }
  if (--state.literalCount < 0) {
    const int packet = std::getc(state.file);
    if (packet == EOF) return false;
    if ((packet & kRunPacketBit) != 0) {
      // A run: the pixel read below stands for this many more after it.
      state.repeatCount = packet & kPacketCountBits;
      state.literalCount = 0;
    } else {
      // Literal pixels: this many more follow the one read below.
      state.literalCount = packet & kPacketCountBits;
    }
  }
  if (std::fread(state.lastPixel.data(), 1, size, state.file) != size) return false;
  std::memcpy(pixel, state.lastPixel.data(), size);
  return true;
}

int64_t TgaRlePixelReader::ReadPixels(TgaDecodeState& state, uint8_t* pixels, int64_t count) {
  const int64_t size = state.pixelSize;
  int64_t done = 0;
  while (done < count) {
    uint8_t* out = pixels + done * size;
    if (state.repeatCount > 0) {
      // The rest of a run, or as much of it as is asked for.
      const int64_t n = std::min<int64_t>(state.repeatCount, count - done);
      for (int64_t i = 0; i < n; ++i) std::memcpy(out + i * size, state.lastPixel.data(), size);
      state.repeatCount -= static_cast<int>(n);
      done += n;
    } else if (state.literalCount > 0) {
      // The rest of a literal packet comes in one block.
      const int64_t n = std::min<int64_t>(state.literalCount, count - done);
      const int64_t got = static_cast<int64_t>(
          std::fread(out, static_cast<size_t>(size), static_cast<size_t>(n), state.file));
      if (got > 0) std::memcpy(state.lastPixel.data(), out + (got - 1) * size, size);
      state.literalCount -= static_cast<int>(got);
      done += got;
      if (got < n) return done;
    } else {
      // A packet begins (or the last pixel of one is due): one pixel at a time.
      if (!ReadPixel(state, out)) return done;
      ++done;
    }
  }
  return done;
}

bool TgaMappedRowReader::ReadRow(TgaDecodeState& state, TgaPixelReader& pixels, uint8_t* row) {
  const uint8_t* map = state.colorMap.data();
  return ConvertRow(state, pixels, row, [map](const uint8_t* in, uint8_t* out) {
    std::memcpy(out, map + 3 * in[0], 3);
  });
}

bool Tga16RowReader::ReadRow(TgaDecodeState& state, TgaPixelReader& pixels, uint8_t* row) {
  return ConvertRow(state, pixels, row, [](const uint8_t* in, uint8_t* out) {
    const unsigned p = in[0] + 256u * in[1];
    out[0] = kFiveToEight[p & 31];
    out[1] = kFiveToEight[(p >> 5) & 31];
    out[2] = kFiveToEight[(p >> 10) & 31];
  });
}

bool Tga24RowReader::ReadRow(TgaDecodeState& state, TgaPixelReader& pixels, uint8_t* row) {
  if (state.pixelSize == 3) {
    // The file's bytes are already blue, green, red: read them in place.
    const int64_t got = pixels.ReadPixels(state, row, state.width);
    if (got == state.width) return true;
    std::memset(row + 3 * got, 0, static_cast<size_t>(3 * (state.width - got)));
    return false;
  }
  return ConvertRow(state, pixels, row,
                    [](const uint8_t* in, uint8_t* out) { std::memcpy(out, in, 3); });
}

bool TgaGreyRowReader::ReadRow(TgaDecodeState& state, TgaPixelReader& pixels, uint8_t* row) {
  return ConvertRow(state, pixels, row, [](const uint8_t* in, uint8_t* out) {
    out[0] = in[0];
    out[1] = in[0];
    out[2] = in[0];
  });
}

TgaFormat::TgaFormat(ImageStore& store) : ImageFormat(store) {}
TgaFormat::~TgaFormat() = default;

bool TgaFormat::ChooseReaders(const TgaHeader& header, Report& report) {
  // Depth 15 is 16-bit pixels whose top bit carries no colour.
  const int depth = header.pixelDepth == 15 ? 16 : header.pixelDepth;
  const int pixelSize = depth / 8;
  if (header.colorMapType > 1 || pixelSize < 1 || pixelSize > 4 || depth % 8 != 0 ||
      (header.descriptor & kInterleaveBits) != 0) {
    report.Error(msg::kTgaBadParms);
    return false;
  }

  int type = header.imageType;
  if (type > kRunLengthTypeOffset) {
    pixelReader_ = &rlePixelReader_;
    state_.repeatCount = 0;
    state_.literalCount = 0;
    type -= kRunLengthTypeOffset;
  } else {
    pixelReader_ = &rawPixelReader_;
  }

  rowReader_ = nullptr;
  switch (type) {
    case kColorMappedType:
      if (pixelSize == 1 && header.colorMapType == 1) rowReader_ = &mappedRowReader_;
      break;
    case kTrueColorType:
      if (pixelSize == 2) {
        rowReader_ = &rowReader16_;
      } else if (pixelSize >= 3) {
        rowReader_ = &rowReader24_;
      }
      break;
    case kGreyType:
      if (pixelSize == 1) rowReader_ = &greyRowReader_;
      break;
    default:
      break;
  }
  if (rowReader_ == nullptr) {
    report.Error(msg::kTgaBadParms);
    return false;
  }

  state_.width = header.width;
  state_.height = header.height;
  state_.pixelSize = pixelSize;
  return true;
}

bool TgaFormat::ReadColorMap(const TgaHeader& header, Report& report) {
  SkipBytes(state_.file, header.idLength);

  // A colour map is read whenever its length is not 0, whatever the image
  // type; only a colour-mapped picture uses it.
  if (header.colorMapLength == 0) {
    if (header.colorMapType != 0) {
      report.Error(msg::kTgaBadParms);
      return false;
    }
    return true;
  }
  if (header.colorMapLength > kMaxColorMapLength || header.colorMapFirstIndex != 0) {
    report.Error(msg::kTgaBadCmap);
    return false;
  }
  if (header.colorMapEntrySize != kColorMapEntryBits) {
    report.Error(msg::kTgaBadCmap);
    return false;
  }

  const size_t bytes = 3 * size_t{header.colorMapLength};
  const size_t got = std::fread(state_.colorMap.data(), 1, bytes, state_.file);
  // Entries cut off by the end of the file are black, a partly stored one too.
  const size_t whole = got / 3 * 3;
  std::memset(state_.colorMap.data() + whole, 0, bytes - whole);
  state_.colorMapLength = header.colorMapLength;
  return true;
}

bool TgaFormat::DecodeRows(uint8_t* pixels, int64_t stride, bool topRowFirst) {
  const int64_t height = state_.height;
  const int64_t rowBytes = 3 * state_.width;
  if (rowReader_ == &rowReader24_ && pixelReader_ == &rawPixelReader_ && state_.pixelSize == 3 &&
      height > 0 && rowBytes > 0) {
    return DecodeRawRowsInPlace(pixels, stride, topRowFirst);
  }
  for (int64_t i = 0; i < height; ++i) {
    const int64_t y = topRowFirst ? i : height - 1 - i;
    uint8_t* row = pixels + y * stride;
    // The padding carries no meaning; zeroing it keeps output files the same
    // from one run to the next.
    std::memset(row + rowBytes, 0, static_cast<size_t>(stride - rowBytes));
    if (!rowReader_->ReadRow(state_, *pixelReader_, row)) {
      // The file has ended: the rows still to come are black, in one block
      // below this row (top row first) or above it (bottom row first).
      const int64_t rest = (height - 1 - i) * stride;
      std::memset(topRowFirst ? row + stride : pixels, 0, static_cast<size_t>(rest));
      return false;
    }
  }
  return true;
}

bool TgaFormat::DecodeRawRowsInPlace(uint8_t* pixels, int64_t stride, bool topRowFirst) {
  const int64_t height = state_.height;
  const int64_t rowBytes = 3 * state_.width;
  const auto row = [&](int64_t i) { return pixels + (topRowFirst ? i : height - 1 - i) * stride; };
  const int64_t got = ReadRowsInPlaceOnThreads(state_.file, row(0), topRowFirst ? stride : -stride,
                                               rowBytes, height);
  const int64_t whole = got / rowBytes;
  for (int64_t i = 0; i < std::min(whole + 1, height); ++i) {
    std::memset(row(i) + rowBytes, 0, static_cast<size_t>(stride - rowBytes));
  }
  if (whole == height) return true;
  // The row the file ended in keeps its whole pixels; the rest of it, and
  // the rows still to come, are black.
  const int64_t pixelsRead = got % rowBytes / 3;
  std::memset(row(whole) + 3 * pixelsRead, 0, static_cast<size_t>(rowBytes - 3 * pixelsRead));
  const int64_t rest = (height - 1 - whole) * stride;
  std::memset(topRowFirst ? row(whole) + stride : pixels, 0, static_cast<size_t>(rest));
  return false;
}

void TgaFormat::Read(const std::string& path, Report& report) {
  RasterImage& source = store_.SourceImage;
  // Every outcome leaves the previous picture released.
  source.pixels.reset();
  streamed_ = false;
  store_.SourceMetadata.Clear();  // TGA files carry none
  state_ = TgaDecodeState{};
  pixelReader_ = nullptr;
  rowReader_ = nullptr;

  InputFile file(path);
  if (!file.IsOpen()) {
    report.Error(msg::FormatMessage(msg::kCouldNotOpen, ShownPath(path).c_str()));
    return;
  }
  state_.file = file.get();
  // The state must not keep the stream once the read is over.
  struct ForgetFile {
    TgaDecodeState& state;
    ~ForgetFile() { state.file = nullptr; }
  } forget{state_};

  uint8_t bytes[kHeaderSize];
  if (std::fread(bytes, 1, kHeaderSize, file.get()) != kHeaderSize) {
    report.Error(msg::kTgaHeaderEof);
    return;
  }
  const TgaHeader header = ParseHeader(bytes);
  if (!ChooseReaders(header, report) || !ReadColorMap(header, report)) return;

  const int64_t width = state_.width;
  const int64_t height = state_.height;
  const auto takeOverSize = [&] {
    source.width = static_cast<int32_t>(width);
    source.height = static_cast<int32_t>(height);
    store_.planes = 1;
    store_.bitsPerPixel = 24;
  };

  if (ClaimTooDense(width, height, InputFileBytes(file.get()))) {
    report.Error(msg::kMemoryAllocationError);
    return;
  }
  const int64_t stride = Stride(width);
  const bool topRowFirst = (header.descriptor & kTopRowFirstBit) != 0;
  // Uncompressed 24-bit rows go to a sink that takes them, from strips of
  // rows on several threads; the sizes the store's buffer would refuse are
  // refused all the same.
  const bool raw24 = rowReader_ == &rowReader24_ && pixelReader_ == &rawPixelReader_ &&
                     state_.pixelSize == 3 && height > 0 && width > 0;
  if (sink_ != nullptr && raw24 && AllocationFits(BufferBytes(stride, height))) {
    RowStrips strips = AllocateRowStrips(3 * width);
    const SinkTakes takes = strips.bytes == nullptr
                                ? SinkTakes::kWholePicture
                                : sink_->Begin(static_cast<int32_t>(width),
                                               static_cast<int32_t>(height), store_.SourceMetadata);
    if (takes == SinkTakes::kNothing) return;  // no pixels: the read ends quietly
    if (takes == SinkTakes::kRows) {
      streamed_ = true;
      const int64_t got =
          StreamRows(file.get(), 3 * width, 3 * width, height, topRowFirst, strips, *sink_);
      if (got < 3 * width * height) report.MarkInputCutOff();
      file.Close();
      takeOverSize();
      return;
    }
  }
  // The rows are decoded straight into the padded buffer the store keeps.
  std::unique_ptr<uint8_t[]> pixels = AllocateBuffer(BufferBytes(stride, height));
  if (pixels == nullptr) {
    // When an unpadded picture would have fitted and only the padded rows do
    // not, the failure is that of the store's buffer, by which time the new
    // size has been taken over; otherwise the previous size stays.
    if (AllocationFits(BufferBytes(3 * width, height))) takeOverSize();
    report.Error(msg::kMemoryAllocationError);
    return;
  }
  if (!DecodeRows(pixels.get(), stride, topRowFirst)) report.MarkInputCutOff();
  file.Close();

  takeOverSize();
  source.pixels = std::move(pixels);
}

bool TgaFormat::ReadRows(const std::string& path, Report& report, RowSink& sink) {
  sink_ = &sink;
  Read(path, report);
  sink_ = nullptr;
  return streamed_ || store_.SourceImage.HasPixels();
}

bool TgaFormat::Write(const std::string& path, Report& report) {
  const RasterImage& result = store_.ResultImage;
  if (!result.HasPixels() || result.width < 0 || result.height < 0) return false;

  // The size fields have 16 bits: a larger result has no TGA form.
  if (result.width > kMaxSide || result.height > kMaxSide) {
    report.Error(msg::FormatMessage(msg::kTgaTooLarge, result.width, result.height));
    return false;
  }

  AtomicOutputFile out;
  if (!OpenWriterOutput(out, path, store_.ResultTimes, report)) return false;

  // Uncompressed true colour, 24 bits, top row first; no ID field, no colour
  // map, origin 0, 0.
  uint8_t header[kHeaderSize] = {};
  header[2] = kTrueColorType;
  WriteLe16(header + 12, static_cast<uint16_t>(result.width));
  WriteLe16(header + 14, static_cast<uint16_t>(result.height));
  header[16] = 24;
  header[17] = kTopRowFirstBit;
  bool ok = out.Write(header, kHeaderSize);

  // Each row without the store's padding.
  const size_t rowBytes = 3 * static_cast<size_t>(result.width);
  for (int64_t y = 0; ok && y < result.height; ++y) ok = out.Write(result.Row(y), rowBytes);
  return StoreWriterOutput(out, ok, path, report);
}

}  // namespace skalivo
