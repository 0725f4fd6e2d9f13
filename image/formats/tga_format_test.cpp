#include "image/formats/tga_format.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "image/allocation.h"
#include "image/atomic_file.h"
#include "image/error_report.h"
#include "image/file_messages.h"
#include "image/image_store.h"
#include "image/little_endian.h"
#include "image/messages.h"
#include "testing/files.h"
#include "testing/recording_sink.h"
#include "testing/temp_folder.h"
#include "testing/tga_files.h"

namespace skalivo {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::ReadFile;
using testing::RecordingSink;
using testing::TempFolder;
using testing::TgaFile;

// The picture's rows from the top down, 3 × width bytes each, no padding.
Bytes Unpadded(const RasterImage& image) {
  Bytes out;
  for (int64_t y = 0; y < image.height; ++y) {
    const uint8_t* row = image.Row(y);
    out.insert(out.end(), row, row + 3 * int64_t{image.width});
  }
  return out;
}

// One line per row, one "bb,gg,rr" group per pixel, for failure messages.
std::string HexGrid(const Bytes& bytes, int width) {
  std::ostringstream out;
  char cell[16];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(cell, sizeof cell, "%02x", bytes[i]);
    out << cell << (i % 3 == 2 ? ((i / 3 + 1) % width == 0 ? "\n" : "  ") : ",");
  }
  return out.str();
}

class TgaFormatTest : public ::testing::Test {
 protected:
  void SetUp() override { report_.SetShowErrors(true); }
  void TearDown() override {
    SetAllocationLimitForTesting(-1);
    AtomicOutputFile::SetFailAfterBytesForTesting(-1);
  }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  std::string WriteFile(const std::string& name, const Bytes& bytes) const {
    const std::string path = Path(name);
    testing::WriteFile(path, bytes);
    return path;
  }

  // Reads `bytes` as a file through the handler.
  void ReadTga(const Bytes& bytes) {
    sink_.texts.clear();
    format_.Read(WriteFile("in.tga", bytes), report_);
  }

  // A previous picture with sizes and counts no read would leave.
  void GivePreviousPicture() {
    store_.SourceImage.width = 7;
    store_.SourceImage.height = 9;
    store_.SourceImage.pixels = AllocateBuffer(store_.SourceImage.ByteCount());
    store_.planes = 3;
    store_.bitsPerPixel = 5;
  }

  void ExpectPreviousPictureKeptWithoutPixels() {
    EXPECT_FALSE(store_.SourceImage.HasPixels());
    EXPECT_EQ(store_.SourceImage.width, 7);
    EXPECT_EQ(store_.SourceImage.height, 9);
    EXPECT_EQ(store_.planes, 3);
    EXPECT_EQ(store_.bitsPerPixel, 5);
  }

  // Gives ResultImage the unpadded rows `rows`, padding set to 0xEE.
  void SetResult(int width, int height, const Bytes& rows) {
    RasterImage& result = store_.ResultImage;
    result.width = width;
    result.height = height;
    result.pixels = AllocateBuffer(result.ByteCount());
    std::memset(result.pixels.get(), 0xEE, static_cast<size_t>(result.ByteCount()));
    for (int y = 0; y < height; ++y) std::memcpy(result.Row(y), &rows[3 * width * y], 3 * width);
  }

  ImageStore store_;
  TgaFormat format_{store_};
  RecordingSink sink_;
  Report report_{&sink_};
  TempFolder temp_;
  const fs::path dir_ = temp_.path();
};

// Pixel values used below, as blue, green, red.
#define PA 0x11, 0x12, 0x13
#define PB 0x21, 0x22, 0x23
#define PC 0x31, 0x32, 0x33
#define PD 0x41, 0x42, 0x43
#define PR 0x51, 0x52, 0x53
#define BLUE 0xFF, 0x00, 0x00
#define BLACK 0x00, 0x00, 0x00

constexpr uint8_t kTopFirst = 0x20;

struct DecodeCase {
  const char* name;
  TgaHeader header;
  Bytes body;
  Bytes expected;  // rows from the top down, unpadded
};

// Shorthands for the headers of the table.
constexpr TgaHeader TrueColour(uint16_t w, uint16_t h, uint8_t depth, uint8_t descriptor,
                               uint8_t type = 2) {
  return {
      .imageType = type, .width = w, .height = h, .pixelDepth = depth, .descriptor = descriptor};
}
constexpr TgaHeader Mapped(uint16_t w, uint16_t h, uint16_t mapLength, uint8_t type = 1) {
  return {.colorMapType = 1,
          .imageType = type,
          .colorMapLength = mapLength,
          .colorMapEntrySize = 24,
          .width = w,
          .height = h,
          .pixelDepth = 8,
          .descriptor = kTopFirst};
}

const DecodeCase kDecodeCases[] = {
    {"BottomRowFirst", TrueColour(2, 2, 24, 0x00), {BLUE, PA, PB, PC}, {PB, PC, BLUE, PA}},
    {"TopRowFirst", TrueColour(2, 2, 24, kTopFirst), {BLUE, PA, PB, PC}, {BLUE, PA, PB, PC}},
    // Bits 0 to 4 (attribute bits, right-to-left) change nothing.
    {"LowDescriptorBitsIgnored", TrueColour(2, 1, 24, 0x3F), {PA, PB}, {PA, PB}},
    // 0x7C00 red, 0x001F blue, 0x03E0 green; bit 15 set on the next two;
    // 0x0421 is 1 in each field.
    {"SixteenBit",
     TrueColour(6, 1, 16, kTopFirst),
     {0x00, 0x7C, 0x1F, 0x00, 0xE0, 0x03, 0x00, 0xFC, 0x1F, 0x80, 0x21, 0x04},
     {0, 0, 255, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 0, 0, 8, 8, 8}},
    {"DepthFifteenIsSixteen",
     TrueColour(3, 1, 15, kTopFirst),
     {0x00, 0x7C, 0x1F, 0x80, 0x21, 0x04},
     {0, 0, 255, 255, 0, 0, 8, 8, 8}},
    {"ThirtyTwoBitDropsFourthByte",
     TrueColour(2, 1, 32, kTopFirst),
     {PA, 0x99, PB, 0xFF},
     {PA, PB}},
    {"Grey",
     TrueColour(3, 1, 8, kTopFirst, 3),
     {0x00, 0x80, 0xFF},
     {0, 0, 0, 128, 128, 128, 255, 255, 255}},
    {"IdFieldSkipped",
     {.idLength = 3,
      .imageType = 2,
      .width = 1,
      .height = 1,
      .pixelDepth = 24,
      .descriptor = kTopFirst},
     {0xAA, 0xBB, 0xCC, PA},
     {PA}},
    {"RunPacket", TrueColour(3, 1, 24, kTopFirst, 10), {0x82, PA}, {PA, PA, PA}},
    {"RawPacket", TrueColour(3, 1, 24, kTopFirst, 10), {0x02, PA, PB, PC}, {PA, PB, PC}},
    // A run that starts 2 pixels before a row's end and covers 5 pixels.
    {"RunCrossesRowEnd",
     TrueColour(4, 2, 24, kTopFirst, 10),
     {0x01, PA, PB, 0x84, PR, 0x00, PD},
     {PA, PB, PR, PR, PR, PR, PR, PD}},
    {"RawPacketCrossesRowEnd",
     TrueColour(2, 2, 24, kTopFirst, 10),
     {0x02, PA, PB, PC, 0x00, PD},
     {PA, PB, PC, PD}},
    {"ThirtyTwoBitRunCrossesRowEnd",
     TrueColour(2, 2, 32, kTopFirst, 10),
     {0x00, PA, 0x01, 0x82, PR, 0x02},
     {PA, PR, PR, PR}},
    // File rows 7 7 7 / 7 8 9, stored bottom row first.
    {"GreyRunBottomRowFirst",
     TrueColour(3, 2, 8, 0x00, 11),
     {0x83, 7, 0x01, 8, 9},
     {7, 7, 7, 8, 8, 8, 9, 9, 9, 7, 7, 7, 7, 7, 7, 7, 7, 7}},
    // A run's value stands even though the file ends right after it.
    {"RunEndsTheFile",
     TrueColour(2, 2, 16, kTopFirst, 10),
     {0x83, 0x1F, 0x00},
     {BLUE, BLUE, BLUE, BLUE}},
    // Index 2 lies past a map of 2 entries: black.
    {"ColourMapped", Mapped(3, 1, 2), {PA, PB, 1, 0, 2}, {PB, PA, BLACK}},
    {"ColourMappedRunLength", Mapped(4, 1, 2, 9), {PA, PB, 0x82, 1, 0x00, 0}, {PB, PB, PB, PA}},
    // A map is read whenever its length is not 0, and only type 1 uses it.
    {"TrueColourSkipsItsColourMap",
     {.colorMapType = 1,
      .imageType = 2,
      .colorMapLength = 2,
      .colorMapEntrySize = 24,
      .width = 1,
      .height = 1,
      .pixelDepth = 24,
      .descriptor = kTopFirst},
     {PA, PB, PC},
     {PC}},
    {"ColourMapReadWithMapTypeZero",
     {.imageType = 3,
      .colorMapLength = 1,
      .colorMapEntrySize = 24,
      .width = 1,
      .height = 1,
      .pixelDepth = 8,
      .descriptor = kTopFirst},
     {PA, 0x40},
     {0x40, 0x40, 0x40}},
    // Files that end early: what is missing is black.
    {"CutInsidePixelData",
     TrueColour(3, 2, 24, kTopFirst),
     {PA, PB, PC, PD, 0x61},
     {PA, PB, PC, PD, BLACK, BLACK}},
    {"CutInsidePixelDataBottomRowFirst",
     TrueColour(2, 3, 24, 0x00),
     {PA, 0x61, 0x62},
     {BLACK, BLACK, BLACK, BLACK, PA, BLACK}},
    {"CutInsideSixteenBitRow",
     TrueColour(3, 1, 16, kTopFirst),
     {0x1F, 0x00, 0x1F},
     {BLUE, BLACK, BLACK}},
    {"CutAfterRunHeader", TrueColour(2, 1, 24, kTopFirst, 10), {0x81}, {BLACK, BLACK}},
    {"CutInsideLiteralPacket",
     TrueColour(3, 1, 32, kTopFirst, 10),
     {0x02, PA, 0, PB},
     {PA, BLACK, BLACK}},
    // A map cut inside its second entry: no pixels are left, all black.
    {"CutInsideColourMap", Mapped(2, 1, 3), {PA, 0x61, 0x62}, {BLACK, BLACK}},
    {"CutBeforeColourMappedPixels", Mapped(2, 1, 2), {PA, PB, 1}, {PB, BLACK}},
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class TgaDecodeTest : public TgaFormatTest, public ::testing::WithParamInterface<DecodeCase> {};

TEST_P(TgaDecodeTest, GivesThePicture) {
  const DecodeCase& c = GetParam();
  ReadTga(TgaFile(c.header, c.body));
  ASSERT_TRUE(store_.SourceImage.HasPixels()) << ::testing::PrintToString(sink_.texts);
  EXPECT_TRUE(sink_.texts.empty()) << ::testing::PrintToString(sink_.texts);
  EXPECT_EQ(store_.SourceImage.width, c.header.width);
  EXPECT_EQ(store_.SourceImage.height, c.header.height);
  EXPECT_EQ(store_.planes, 1);
  EXPECT_EQ(store_.bitsPerPixel, 24);
  const Bytes got = Unpadded(store_.SourceImage);
  EXPECT_EQ(got, c.expected) << "got\n"
                             << HexGrid(got, c.header.width) << "want\n"
                             << HexGrid(c.expected, c.header.width);
}

INSTANTIATE_TEST_SUITE_P(Cases, TgaDecodeTest, ::testing::ValuesIn(kDecodeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every 5-bit value in each field of a 16-bit pixel, against the widening
// table 0, 8, 16, 25, ... 255.
TEST_F(TgaFormatTest, SixteenBitFieldsWidenByTheTable) {
  const uint8_t kWidened[32] = {0,   8,   16,  25,  33,  41,  49,  58,  66,  74,  82,
                                90,  99,  107, 115, 123, 132, 140, 148, 156, 165, 173,
                                181, 189, 197, 206, 214, 222, 230, 239, 247, 255};
  Bytes body;
  Bytes expected;
  for (int field = 0; field < 3; ++field) {
    for (int v = 0; v < 32; ++v) {
      const unsigned p = static_cast<unsigned>(v) << (5 * field);
      AppendLe16(body, static_cast<uint16_t>(p));
      for (int channel = 0; channel < 3; ++channel)
        expected.push_back(channel == field ? kWidened[v] : 0);
    }
  }
  ReadTga(TgaFile(TrueColour(32, 3, 16, kTopFirst), body));
  ASSERT_TRUE(store_.SourceImage.HasPixels());
  EXPECT_EQ(Unpadded(store_.SourceImage), expected);
}

// Long rows mix runs and literal packets that cross row ends and the reader's
// blocks; the run-length file must give what the same pixels stored raw give.
TEST_F(TgaFormatTest, RunLengthMatchesRawAcrossLongRows) {
  constexpr int kWidth = 2500;
  constexpr int kHeight = 3;
  const struct {
    uint8_t rawType;
    uint8_t depth;
  } kKinds[] = {{3, 8}, {2, 16}, {2, 24}, {2, 32}};
  for (const auto& kind : kKinds) {
    SCOPED_TRACE(::testing::Message() << "depth " << int{kind.depth});
    const int size = kind.depth / 8;
    // Pixels that repeat for stretches of 1 to 300, from a fixed sequence.
    std::vector<Bytes> pixels;
    uint32_t seed = 12345;
    Bytes current(size, 0);
    int left = 0;
    for (int i = 0; i < kWidth * kHeight; ++i) {
      if (left == 0) {
        seed = seed * 1103515245u + 12345u;
        left = 1 + static_cast<int>((seed >> 8) % 300);
        if ((seed >> 20) % 3 == 0) left = 1;  // many single pixels make literal packets
        for (auto& b : current)
          b = static_cast<uint8_t>(seed >> (b % 7 + 9)) ^ static_cast<uint8_t>(i);
      }
      --left;
      pixels.push_back(current);
    }
    Bytes raw;
    for (const Bytes& p : pixels) raw.insert(raw.end(), p.begin(), p.end());
    // Packets of up to 128 pixels, free to run on over row ends.
    Bytes rle;
    for (size_t i = 0; i < pixels.size();) {
      size_t run = 1;
      while (i + run < pixels.size() && run < 128 && pixels[i + run] == pixels[i]) ++run;
      if (run >= 2) {
        rle.push_back(static_cast<uint8_t>(0x80 | (run - 1)));
        rle.insert(rle.end(), pixels[i].begin(), pixels[i].end());
        i += run;
        continue;
      }
      size_t count = 1;
      while (i + count < pixels.size() && count < 128 &&
             !(i + count + 1 < pixels.size() && pixels[i + count] == pixels[i + count + 1])) {
        ++count;
      }
      rle.push_back(static_cast<uint8_t>(count - 1));
      for (size_t k = 0; k < count; ++k)
        rle.insert(rle.end(), pixels[i + k].begin(), pixels[i + k].end());
      i += count;
    }

    ReadTga(TgaFile(TrueColour(kWidth, kHeight, kind.depth, 0, kind.rawType), raw));
    ASSERT_TRUE(store_.SourceImage.HasPixels());
    const Bytes fromRaw = Unpadded(store_.SourceImage);
    ReadTga(TgaFile(TrueColour(kWidth, kHeight, kind.depth, 0, kind.rawType + 8), rle));
    ASSERT_TRUE(store_.SourceImage.HasPixels());
    EXPECT_TRUE(Unpadded(store_.SourceImage) == fromRaw);
  }
}

struct RefusalCase {
  const char* name;
  TgaHeader header;
  Bytes body;
  const char* message;
};

const Bytes kSomeBytes(64, 0x5A);

const RefusalCase kRefusalCases[] = {
    {"TypeZero", TrueColour(1, 1, 24, 0, 0), kSomeBytes, msg::kTgaBadParms},
    {"TypeEight", TrueColour(1, 1, 24, 0, 8), kSomeBytes, msg::kTgaBadParms},
    {"TypeFour", TrueColour(1, 1, 24, 0, 4), kSomeBytes, msg::kTgaBadParms},
    {"TypeThirtyTwo", TrueColour(1, 1, 24, 0, 32), kSomeBytes, msg::kTgaBadParms},
    {"TypeThirtyThree", TrueColour(1, 1, 24, 0, 33), kSomeBytes, msg::kTgaBadParms},
    {"DepthFour", TrueColour(1, 1, 4, 0), kSomeBytes, msg::kTgaBadParms},
    {"DepthTwelve", TrueColour(1, 1, 12, 0), kSomeBytes, msg::kTgaBadParms},
    {"DepthForty", TrueColour(1, 1, 40, 0), kSomeBytes, msg::kTgaBadParms},
    {"InterleavedTwoWay", TrueColour(1, 1, 24, 0x40), kSomeBytes, msg::kTgaBadParms},
    {"InterleavedFourWay", TrueColour(1, 1, 24, 0xA0), kSomeBytes, msg::kTgaBadParms},
    {"ColourMapTypeTwo",
     {.colorMapType = 2, .imageType = 2, .width = 1, .height = 1, .pixelDepth = 24},
     kSomeBytes,
     msg::kTgaBadParms},
    {"TrueColourEightBit", TrueColour(1, 1, 8, 0), kSomeBytes, msg::kTgaBadParms},
    {"GreySixteenBit", TrueColour(1, 1, 16, 0, 3), kSomeBytes, msg::kTgaBadParms},
    {"MappedSixteenBit",
     {.colorMapType = 1,
      .imageType = 1,
      .colorMapLength = 2,
      .colorMapEntrySize = 24,
      .width = 1,
      .height = 1,
      .pixelDepth = 16},
     kSomeBytes,
     msg::kTgaBadParms},
    {"MappedWithoutMapType",
     {.imageType = 1,
      .colorMapLength = 2,
      .colorMapEntrySize = 24,
      .width = 1,
      .height = 1,
      .pixelDepth = 8},
     kSomeBytes,
     msg::kTgaBadParms},
    {"MappedWithEmptyMap", Mapped(1, 1, 0), kSomeBytes, msg::kTgaBadParms},
    {"MapTypeOneWithEmptyMap",
     {.colorMapType = 1, .imageType = 2, .width = 1, .height = 1, .pixelDepth = 24},
     kSomeBytes,
     msg::kTgaBadParms},
    {"MapFirstIndexOne",
     {.colorMapType = 1,
      .imageType = 1,
      .colorMapFirstIndex = 1,
      .colorMapLength = 2,
      .colorMapEntrySize = 24,
      .width = 1,
      .height = 1,
      .pixelDepth = 8},
     kSomeBytes,
     msg::kTgaBadCmap},
    {"MapOfSixteenBitEntries",
     {.colorMapType = 1,
      .imageType = 1,
      .colorMapLength = 2,
      .colorMapEntrySize = 16,
      .width = 1,
      .height = 1,
      .pixelDepth = 8},
     kSomeBytes,
     msg::kTgaBadCmap},
    {"MapOf257Entries", Mapped(1, 1, 257), kSomeBytes, msg::kTgaBadCmap},
    // The map is checked whenever its length is not 0, whatever the type.
    {"TrueColourWithBadMap",
     {.imageType = 2,
      .colorMapFirstIndex = 1,
      .colorMapLength = 2,
      .colorMapEntrySize = 24,
      .width = 1,
      .height = 1,
      .pixelDepth = 24},
     kSomeBytes,
     msg::kTgaBadCmap},
    // The type and depth are judged before the map.
    {"BadTypeBeforeBadMap",
     {.imageType = 5,
      .colorMapFirstIndex = 1,
      .colorMapLength = 300,
      .colorMapEntrySize = 16,
      .width = 1,
      .height = 1,
      .pixelDepth = 24},
     kSomeBytes,
     msg::kTgaBadParms},
    {"MappedSixteenBitBeforeLongMap",
     {.colorMapType = 1,
      .imageType = 1,
      .colorMapLength = 300,
      .colorMapEntrySize = 24,
      .width = 1,
      .height = 1,
      .pixelDepth = 16},
     kSomeBytes,
     msg::kTgaBadParms},
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class TgaRefusalTest : public TgaFormatTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(TgaRefusalTest, ReportsAndKeepsThePreviousSize) {
  const RefusalCase& c = GetParam();
  GivePreviousPicture();
  ReadTga(TgaFile(c.header, c.body));
  EXPECT_EQ(sink_.texts, std::vector<std::string>{c.message});
  ExpectPreviousPictureKeptWithoutPixels();
}

INSTANTIATE_TEST_SUITE_P(Cases, TgaRefusalTest, ::testing::ValuesIn(kRefusalCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TgaFormatTest, ShortHeaderAndMissingFileAreReported) {
  GivePreviousPicture();
  Bytes header = TgaFile(TrueColour(1, 1, 24, 0), {});
  header.pop_back();
  ReadTga(header);
  EXPECT_EQ(sink_.texts, std::vector<std::string>{msg::kTgaHeaderEof});
  ExpectPreviousPictureKeptWithoutPixels();

  GivePreviousPicture();
  sink_.texts.clear();
  const std::string missing = Path("missing.tga");
  format_.Read(missing, report_);
  EXPECT_EQ(sink_.texts,
            std::vector<std::string>{msg::FormatMessage(msg::kCouldNotOpen, missing.c_str())});
  ExpectPreviousPictureKeptWithoutPixels();
}

TEST_F(TgaFormatTest, ReadFailingAfterAGoodOneLeavesNoPixels) {
  ReadTga(TgaFile(TrueColour(1, 1, 24, 0), {PA}));
  ASSERT_TRUE(store_.SourceImage.HasPixels());
  ReadTga(TgaFile(TrueColour(2, 2, 24, 0, 0), {}));
  EXPECT_FALSE(store_.SourceImage.HasPixels());
  EXPECT_EQ(store_.SourceImage.width, 1);
}

// A 1 × 4 picture needs 12 bytes unpadded and 16 in the store. Without room
// for 12 the previous size stays; with room for 12 but not 16 the new size
// has been taken over when the store's buffer fails.
TEST_F(TgaFormatTest, AllocationFailureKeepsOrTakesOverTheSize) {
  const Bytes file = TgaFile(TrueColour(1, 4, 24, 0), {PA, PB, PC, PD});
  const struct {
    int64_t limit;
    bool reads;
    bool newSize;
  } kCases[] = {{0, false, false},
                {11, false, false},
                {12, false, true},
                {15, false, true},
                {16, true, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "limit " << c.limit);
    GivePreviousPicture();
    SetAllocationLimitForTesting(c.limit);
    ReadTga(file);
    SetAllocationLimitForTesting(-1);
    EXPECT_EQ(store_.SourceImage.HasPixels(), c.reads);
    EXPECT_EQ(sink_.texts, c.reads ? std::vector<std::string>{}
                                   : std::vector<std::string>{msg::kMemoryAllocationError});
    EXPECT_EQ(store_.SourceImage.height, c.newSize ? 4 : 9);
    EXPECT_EQ(store_.SourceImage.width, c.newSize ? 1 : 7);
    EXPECT_EQ(store_.planes, c.newSize ? 1 : 3);
    EXPECT_EQ(store_.bitsPerPixel, c.newSize ? 24 : 5);
  }
}

// A 45-byte file (9 pixels) whose header claims a huge picture: refused when
// the buffer is beyond the limit, else read with every missing pixel black.
TEST_F(TgaFormatTest, HugeHeaderInTinyFile) {
  Bytes nine;
  for (int i = 1; i <= 27; ++i) nine.push_back(static_cast<uint8_t>(i));
  const struct {
    uint16_t width;
    uint16_t height;
    uint8_t type;
    uint8_t descriptor;
  } kCases[] = {
      {65535, 65535, 2, kTopFirst},  // 12.9 GB: beyond the limit
      {65535, 40, 2, kTopFirst},     // long rows
      {40, 65535, 2, 0x00},          // many rows, stored bottom row first
      {40, 65535, 10, 0x00},         // the same as one long literal packet
  };
  SetAllocationLimitForTesting(int64_t{16} << 20);
  for (const auto& c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << " type " << int{c.type});
    Bytes body = nine;
    if (c.type == 10) body.insert(body.begin(), 0x7F);  // 128 literal pixels, 9 of them stored
    GivePreviousPicture();
    ReadTga(TgaFile(TrueColour(c.width, c.height, 24, c.descriptor, c.type), body));
    if (int64_t{c.width} * c.height * 3 > (int64_t{16} << 20)) {
      EXPECT_EQ(sink_.texts, std::vector<std::string>{msg::kMemoryAllocationError});
      ExpectPreviousPictureKeptWithoutPixels();
      continue;
    }
    ASSERT_TRUE(store_.SourceImage.HasPixels());
    EXPECT_TRUE(sink_.texts.empty());
    const RasterImage& image = store_.SourceImage;
    const int64_t firstRow = c.descriptor == kTopFirst ? 0 : image.height - 1;
    int64_t nonBlack = 0;
    for (int64_t y = 0; y < image.height; ++y) {
      const uint8_t* row = image.Row(y);
      for (int64_t i = 0; i < 3 * int64_t{image.width}; ++i) nonBlack += row[i] != 0;
    }
    EXPECT_EQ(nonBlack, 27);
    EXPECT_EQ(Bytes(image.Row(firstRow), image.Row(firstRow) + 27), nine);
  }
}

TEST_F(TgaFormatTest, WritesHeaderAndUnpaddedRowsTopFirst) {
  // 5 × 2: rows of 15 bytes, 16 in the store.
  Bytes rows;
  for (int i = 0; i < 30; ++i) rows.push_back(static_cast<uint8_t>(i + 1));
  SetResult(5, 2, rows);
  const std::string path = Path("out.tga");
  ASSERT_TRUE(format_.Write(path, report_));
  const Bytes file = ReadFile(path);
  ASSERT_EQ(file.size(), 48u);
  const Bytes header = {0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 2, 0, 24, 0x20};
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 18), header);
  EXPECT_EQ(Bytes(file.begin() + 18, file.end()), rows);
  EXPECT_TRUE(sink_.texts.empty());
}

TEST_F(TgaFormatTest, RoundTripGivesThePictureBack) {
  const struct {
    int width;
    int height;
  } kSizes[] = {{1, 1}, {7, 3}, {300, 5}, {258, 259}, {2, 2100}};  // 2100 rows: several requests
  for (const auto& size : kSizes) {
    SCOPED_TRACE(::testing::Message() << size.width << " x " << size.height);
    Bytes rows(3 * size.width * size.height);
    uint32_t seed = static_cast<uint32_t>(size.width * 31 + size.height);
    for (auto& b : rows) b = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
    SetResult(size.width, size.height, rows);
    const std::string path = Path("round.tga");
    ASSERT_TRUE(format_.Write(path, report_));
    format_.Read(path, report_);
    ASSERT_TRUE(store_.SourceImage.HasPixels());
    EXPECT_EQ(store_.SourceImage.width, size.width);
    EXPECT_EQ(store_.SourceImage.height, size.height);
    EXPECT_TRUE(Unpadded(store_.SourceImage) == rows);
  }
}

TEST_F(TgaFormatTest, FailedWriteKeepsTheOldFile) {
  Bytes rows(3 * 5 * 2, 0x77);
  SetResult(5, 2, rows);
  const std::string path = WriteFile("out.tga", {'o', 'l', 'd'});
  // In the header, at its end, inside the first row, on the last byte.
  for (const int64_t failAfter : {0, 10, 18, 20, 47}) {
    SCOPED_TRACE(::testing::Message() << "fail after " << failAfter);
    sink_.texts.clear();
    AtomicOutputFile::SetFailAfterBytesForTesting(failAfter);
    EXPECT_FALSE(format_.Write(path, report_));
    AtomicOutputFile::SetFailAfterBytesForTesting(-1);
    EXPECT_EQ(ReadFile(path), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
    EXPECT_EQ(sink_.texts,
              std::vector<std::string>{FileFailure(msg::kCouldNotWrite, path, ENOSPC)});
  }
}

TEST_F(TgaFormatTest, UncreatableOutputIsReported) {
  SetResult(1, 1, {PA});
  const std::string path = Path("no/such/folder/out.tga");
  EXPECT_FALSE(format_.Write(path, report_));
  EXPECT_EQ(sink_.texts, std::vector<std::string>{FileFailure(msg::kWhileCreating, path, ENOENT)});
  EXPECT_FALSE(fs::exists(path));
}

// Every TGA file of the public corpus reads or is refused with one of the
// reader's messages. Uncompressed 24-bit ones are checked pixel by pixel
// against their stored rows, and files that hold one picture in several
// encodings and row orders must give the same picture.
TEST_F(TgaFormatTest, CorpusFilesReadOrAreRefusedCleanly) {
  const fs::path root = SKALIVO_SOURCE_DIR "/../shared/corpus/pillow";
  if (!fs::is_directory(root)) GTEST_SKIP() << "no corpus at " << root;
  const std::vector<std::string> refusals = {msg::kTgaHeaderEof, msg::kTgaBadParms,
                                             msg::kTgaBadCmap, msg::kMemoryAllocationError};
  std::map<std::string, Bytes> common;  // tga/common pictures by name
  int files = 0;
  int checked = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".tga") continue;
    ++files;
    const std::string path = entry.path().string();
    SCOPED_TRACE(path);
    sink_.texts.clear();
    format_.Read(path, report_);
    if (!store_.SourceImage.HasPixels()) {
      ASSERT_EQ(sink_.texts.size(), 1u);
      EXPECT_NE(std::find(refusals.begin(), refusals.end(), sink_.texts[0]), refusals.end())
          << sink_.texts[0];
      continue;
    }
    EXPECT_TRUE(sink_.texts.empty());
    const Bytes picture = Unpadded(store_.SourceImage);
    if (entry.path().parent_path().filename() == "common")
      common[entry.path().stem().string()] = picture;

    const Bytes file = ReadFile(path);
    const TgaHeader h = {.idLength = file[0],
                         .colorMapType = file[1],
                         .imageType = file[2],
                         .colorMapLength = ReadLe16(file, 5),
                         .width = ReadLe16(file, 12),
                         .height = ReadLe16(file, 14),
                         .pixelDepth = file[16],
                         .descriptor = file[17]};
    if (h.imageType != 2 || h.pixelDepth != 24) continue;
    const size_t start = 18 + size_t{h.idLength} + 3 * size_t{h.colorMapLength};
    const size_t rowBytes = 3 * size_t{h.width};
    ASSERT_GE(file.size(), start + rowBytes * h.height);
    for (int y = 0; y < h.height; ++y) {
      const size_t fileRow = (h.descriptor & kTopFirst) != 0 ? y : h.height - 1 - y;
      const auto stored = file.begin() + static_cast<std::ptrdiff_t>(start + fileRow * rowBytes);
      ASSERT_TRUE(std::equal(stored, stored + static_cast<std::ptrdiff_t>(rowBytes),
                             picture.begin() + static_cast<std::ptrdiff_t>(y * rowBytes)))
          << "row " << y;
    }
    ++checked;
  }
  if (files == 0) GTEST_SKIP() << "no TGA files in " << root;
  RecordProperty("checked_against_rows", checked);

  // 200x32_<kind>_<bl|tl>_<raw|rle>: one picture per kind.
  for (const char* kind : {"l", "p", "rgb", "rgba"}) {
    const Bytes* first = nullptr;
    for (const char* order : {"bl", "tl"}) {
      for (const char* coding : {"raw", "rle"}) {
        const auto it = common.find(std::string("200x32_") + kind + "_" + order + "_" + coding);
        if (it == common.end()) continue;
        if (first == nullptr) first = &it->second;
        EXPECT_TRUE(it->second == *first) << it->first;
      }
    }
  }
}

#undef PA
#undef PB
#undef PC
#undef PD
#undef PR
#undef BLUE
#undef BLACK

}  // namespace
}  // namespace skalivo
