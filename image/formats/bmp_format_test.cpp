/*
 * Checks the BMP reader and writer against files built byte by byte in a temporary folder. Read
 * tests encode a file, pass it through the fixture's ReadBytes and compare the picture, the
 * store's plane and bit counts and the messages the sink recorded. Write tests fill ResultImage
 * with a known pattern and compare the bytes on disk, or read them back into SourceImage of the
 * same store. Some tests lower a process-wide limit on memory or output to force a failure, and
 * the fixture lifts it again afterwards.
 */
#include "image/formats/bmp_format.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "image/allocation.h"
#include "image/atomic_file.h"
#include "image/error_report.h"
#include "image/file_messages.h"
#include "image/image_store.h"
#include "image/little_endian.h"
#include "image/messages.h"
#include "testing/bmp_files.h"
#include "testing/files.h"
#include "testing/recording_sink.h"
#include "testing/temp_folder.h"

namespace skalivo {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

using testing::BmpFields;
using testing::EncodeBmp;
using testing::ReadFile;
using testing::RecordingSink;
using testing::TempFolder;
using testing::WriteFile;

// Blue, green, red: the order of both the file's colour map and the picture's bytes, so entries
// compare directly with pixels.
struct Bgr {
  uint8_t b, g, r;
};

// Colour-map entries as a file stores them: 3 bytes each, or 4 with a
// trailing byte that the reader skips.
Bytes Palette(const std::vector<Bgr>& entries, int entrySize) {
  Bytes out;
  for (const Bgr& e : entries) {
    out.insert(out.end(), {e.b, e.g, e.r});
    // Not 0, so a reader that took this byte for a colour would give visibly wrong pixels.
    if (entrySize == 4) out.push_back(0x99);
  }
  return out;
}

// Entry i is i, 255 - i, i ^ 0x55; entry 17, for example, is 17, 238, 68. The three values differ
// within each entry, so swapped channels cannot go unnoticed.
std::vector<Bgr> FullPalette() {
  std::vector<Bgr> entries;
  for (int i = 0; i < 256; ++i) {
    entries.push_back(
        {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i ^ 0x55)});
  }
  return entries;
}

// The first (width × 3) bytes of every row of `image`, top row first: the
// pixels without the padding.
std::vector<Bytes> PixelRows(const RasterImage& image) {
  std::vector<Bytes> rows;
  for (int32_t y = 0; y < image.height; ++y) {
    const uint8_t* row = image.Row(y);
    // The padding is left out because an expected row lists pixels alone, while the picture's rows
    // are padded to a multiple of 4 bytes.
    rows.emplace_back(row, row + 3 * image.width);
  }
  return rows;
}

// Gives each test its own store, format, message recorder and folder. The store keeps its contents
// between reads within a test, so tests can see what a read does to an earlier picture.
class BmpFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    report_.SetShowErrors(true);
    // A fatal failure here keeps the test body from running, so no test builds file names on an
    // empty folder path.
    ASSERT_FALSE(dir_.path().empty());
  }
  // Both settings are global and outlive the fixture. They are lifted here because a failed ASSERT
  // leaves a test before its own reset, and the next test would then run under the limit.
  void TearDown() override {
    SetAllocationLimitForTesting(-1);
    AtomicOutputFile::SetFailAfterBytesForTesting(-1);
  }

  // Stores `bytes` as a file and reads it.
  void ReadBytes(const Bytes& bytes) {
    const std::string path = dir_ / "in.bmp";
    WriteFile(path, bytes);
    // Cleared before the read, so that afterwards the list holds the messages of this read alone.
    sink_.texts.clear();
    bmp_.Read(path, report_);
  }

  // Gives ResultImage `width` × `height` pixels with every byte set from its
  // offset, padding included.
  void MakeResult(int32_t width, int32_t height) {
    // Width and height come first because ByteCount, which sizes the buffer, is computed from
    // them.
    RasterImage& image = store_.ResultImage;
    image.width = width;
    image.height = height;
    image.pixels = AllocateBuffer(image.ByteCount());
    // Byte i is 7i + 1 modulo 256. As 7 is odd, values repeat only after 256 bytes, so shifted or
    // swapped rows show: with 3 × 2 pixels the top row starts with 1 and the bottom one, at offset
    // 12, with 85.
    for (int64_t i = 0; i < image.ByteCount(); ++i)
      image.pixels[i] = static_cast<uint8_t>(7 * i + 1);
  }

  // The order of these members matters: bmp_ is built on store_ and report_ points to sink_, so
  // each must be declared after what it uses.
  ImageStore store_;
  BmpFormat bmp_{store_};
  RecordingSink sink_;
  Report report_{&sink_};
  TempFolder dir_;
};

// Changes a good 2 × 3 file in one or two places per case and checks the message as well as the
// state left behind. The size and counts show how far the header had been taken when the read
// stopped.
TEST_F(BmpFormatTest, RefusedFilesLeaveTheSizeAndCountsTheyHadReached) {
  const auto bmp = [](auto change) {
    BmpFields f;
    f.width = 2;
    f.height = 3;
    // Two 24-bit pixels take 6 bytes, padded to 8; three rows make 24.
    f.rows.assign(24, 0);
    change(f);
    return EncodeBmp(f);
  };
  const auto cut = [](Bytes bytes, size_t size) {
    bytes.resize(size);
    return bytes;
  };
  // Turns the base file into an 8-bit one with two 4-byte map entries. A row is then 2 index bytes
  // padded to 4, so three rows take 12 bytes.
  const auto eightBit = [](BmpFields& f) {
    f.bitCount = 8;
    f.coloursUsed = 2;
    f.colourMap = Palette({{1, 2, 3}, {4, 5, 6}}, 4);
    f.rows.assign(12, 0);
  };
  Bytes notBm = bmp([](BmpFields&) {});
  notBm[1] = 'A';

  // The numbers are those expected in the store after the refusal, not those put into the file.
  struct Case {
    const char* name;
    Bytes file;
    std::string message;
    int32_t width, height, planes, bitsPerPixel;
  };
  // Before each read, planes is 7 and bitsPerPixel 9: they keep those values
  // for failures before the size fields are taken.
  const Case cases[] = {
      {"shorter than the file header", {'B', 'M', 0, 0, 0}, msg::kBmpHeaderEof, 0, 0, 7, 9},
      {"signature BA", notBm, msg::kBmpNot, 0, 0, 7, 9},
      {"ends in the header size", cut(bmp([](BmpFields&) {}), 16), msg::kInputEof, 0, 0, 7, 9},
      {"header size 11", bmp([](BmpFields& f) { f.headerSize = 11; }), msg::kBmpBadHeader, 0, 0, 7,
       9},
      {"header size 65", bmp([](BmpFields& f) { f.headerSize = 65; }), msg::kBmpBadHeader, 0, 0, 7,
       9},
      {"header size 124", bmp([](BmpFields& f) { f.headerSize = 124; }), msg::kBmpBadHeader, 0, 0,
       7, 9},
      {"ends in the information header", cut(bmp([](BmpFields&) {}), 30), msg::kInputEof, 0, 0, 7,
       9},
      {"header size 16", bmp([](BmpFields& f) { f.headerSize = 16; }), msg::kBmpBadHeader, 0, 0, 7,
       9},
      {"1 bit", bmp([](BmpFields& f) { f.bitCount = 1; }), msg::kBmpBadDepth, 2, 3, 1, 1},
      {"4 bits", bmp([](BmpFields& f) { f.bitCount = 4; }), msg::kBmpBadDepth, 2, 3, 1, 4},
      {"16 bits", bmp([](BmpFields& f) { f.bitCount = 16; }), msg::kBmpBadDepth, 2, 3, 1, 16},
      {"32 bits", bmp([](BmpFields& f) { f.bitCount = 32; }), msg::kBmpBadDepth, 2, 3, 1, 32},
      {"depth is checked before planes", bmp([](BmpFields& f) {
         // Both fields are bad. The depth check comes first and gives the message, but both values
         // are stored before either check, so planes ends as 2.
         f.bitCount = 16;
         f.planes = 2;
       }),
       msg::kBmpBadDepth, 2, 3, 2, 16},
      {"2 planes", bmp([](BmpFields& f) { f.planes = 2; }), msg::kBmpBadPlanes, 2, 3, 2, 24},
      {"12-byte header, 32 bits, unsigned width", bmp([](BmpFields& f) {
         f.headerSize = 12;
         // The 12-byte header has 16-bit unsigned sizes: 0xFFFF must come out as 65535, where a
         // signed reading would give -1.
         f.width = 0xFFFF;
         f.bitCount = 32;
       }),
       msg::kBmpBadDepth, 65535, 3, 1, 32},
      {"12-byte header, no planes", bmp([](BmpFields& f) {
         f.headerSize = 12;
         f.planes = 0;
       }),
       msg::kBmpBadPlanes, 2, 3, 0, 24},
      {"run-length 8-bit", bmp([&](BmpFields& f) {
         // With depth and planes acceptable, the compression field is what gets the file refused.
         eightBit(f);
         f.compression = 1;
       }),
       msg::kBmpCompressed, 2, 3, 1, 8},
      {"planes are checked before compression", bmp([](BmpFields& f) {
         f.compression = 1;
         f.planes = 3;
       }),
       msg::kBmpBadPlanes, 2, 3, 3, 24},
      {"257 colours", bmp([&](BmpFields& f) {
         // One more than an index byte can reach. The count is refused before a map entry is read,
         // so the two entries present don't matter.
         eightBit(f);
         f.coloursUsed = 257;
       }),
       msg::kBmpBadCmap, 2, 3, 1, 8},
      {"colour map cut off", cut(bmp(eightBit), 14 + 40 + 5), msg::kInputEof, 2, 3, 1, 8},
      {"pixel data offset 0 after the colour map", bmp([&](BmpFields& f) {
         // The gap before the rows works out as 0 - 40 - 14 - 2 × 4 = -62, and a negative gap is
         // refused.
         eightBit(f);
         f.pixelDataOffset = 0;
       }),
       msg::kBmpBadHeader, 2, 3, 1, 8},
      {"colour map is read before the offset is checked",
       cut(bmp([&](BmpFields& f) {
             // Two things are wrong here: the offset, and a map that ends after 7 of its 8 bytes.
             // The missing byte is the unused one of the second entry, which the reader still has
             // to find.
             eightBit(f);
             f.pixelDataOffset = 0;
           }),
           14 + 40 + 7),
       msg::kInputEof, 2, 3, 1, 8},
      {"pixel data offset inside the header", bmp([](BmpFields& f) { f.pixelDataOffset = 53; }),
       msg::kBmpBadHeader, 2, 3, 1, 24},
      {"gap cut off", cut(bmp([](BmpFields& f) { f.pixelDataOffset = 54 + 100; }), 54 + 10),
       msg::kInputEof, 2, 3, 1, 24},
      {"negative height (top-down rows)", bmp([](BmpFields& f) { f.height = -3; }),
       msg::kBmpNoMemory, 2, -3, 1, 24},
      {"negative width", bmp([](BmpFields& f) { f.width = -1; }), msg::kBmpNoMemory, -1, 3, 1, 24},
      {"rows cut off",
       cut(bmp([](BmpFields& f) {
             // A row of 9 bytes is padded to 12, so ten rows claim 120 bytes; the cut leaves 100
             // of them.
             f.width = 3;
             f.height = 10;
             f.rows.assign(120, 0);
           }),
           54 + 100),
       msg::FormatMessage(msg::kBmpReadShort, 100, 120), 3, 10, 1, 24},
      {"no rows at all", bmp([](BmpFields& f) { f.rows.clear(); }),
       msg::FormatMessage(msg::kBmpReadShort, 0, 24), 2, 3, 1, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store_.planes = 7;
    store_.bitsPerPixel = 9;
    // An earlier 5 × 5 picture stands in the store, so the checks below fail if a refused read
    // leaves old pixels or an old size behind.
    store_.SourceImage.width = 5;
    store_.SourceImage.height = 5;
    store_.SourceImage.pixels = AllocateBuffer(store_.SourceImage.ByteCount());
    ReadBytes(c.file);
    EXPECT_FALSE(store_.SourceImage.HasPixels());
    // Compares the whole list, so a step that reported a second message would fail too.
    EXPECT_EQ(sink_.texts, std::vector<std::string>{c.message});
    EXPECT_EQ(store_.SourceImage.width, c.width);
    EXPECT_EQ(store_.SourceImage.height, c.height);
    EXPECT_EQ(store_.planes, c.planes);
    EXPECT_EQ(store_.bitsPerPixel, c.bitsPerPixel);
  }
}

TEST_F(BmpFormatTest, MissingFileIsReportedWithItsPathAfterAnEarlierPicture) {
  BmpFields f;
  f.rows = {1, 2, 3, 0};
  ReadBytes(EncodeBmp(f));
  // Without a picture here, the later check for no pixels would pass even if Read dropped nothing.
  ASSERT_TRUE(store_.SourceImage.HasPixels());

  const std::string missing = dir_ / "nothing-here.bmp";
  // This read bypasses ReadBytes, so the list is cleared by hand.
  sink_.texts.clear();
  bmp_.Read(missing, report_);
  EXPECT_FALSE(store_.SourceImage.HasPixels());
  EXPECT_EQ(store_.SourceImage.width, 0);
  EXPECT_EQ(sink_.texts,
            std::vector<std::string>{msg::FormatMessage(msg::kCouldNotOpen, missing.c_str())});
}

// Gives the padding bytes values of their own, which shows that file rows are taken whole, and
// runs the same rows behind the three accepted header sizes.
TEST_F(BmpFormatTest, TwentyFourBitRowsAreTurnedTopDownWithTheirPadding) {
  // 3 pixels wide: 9 bytes of pixels and 3 of padding per row.
  const Bytes bottom = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0xA1, 0xA2, 0xA3};
  const Bytes top = {0, 0, 255, 10, 11, 12, 13, 14, 15, 0xB1, 0xB2, 0xB3};
  for (const int32_t headerSize : {12, 40, 64}) {
    SCOPED_TRACE(headerSize);
    BmpFields f;
    f.headerSize = headerSize;
    f.width = 3;
    f.height = 2;
    // The file stores the bottom row first; the picture must hold the same rows the other way
    // round.
    f.rows = bottom;
    f.rows.insert(f.rows.end(), top.begin(), top.end());
    // A value no valid file has, so the 1 expected below must have come from the header.
    store_.planes = 7;
    ReadBytes(EncodeBmp(f));
    ASSERT_TRUE(store_.SourceImage.HasPixels());
    EXPECT_TRUE(sink_.texts.empty());
    EXPECT_EQ(store_.SourceImage.width, 3);
    EXPECT_EQ(store_.SourceImage.height, 2);
    EXPECT_EQ(store_.planes, 1);
    EXPECT_EQ(store_.bitsPerPixel, 24);
    const uint8_t* pixels = store_.SourceImage.pixels.get();
    // Each row is 12 bytes, so the picture's first 12 bytes are the file's second row.
    EXPECT_EQ(Bytes(pixels, pixels + 12), top);  // red top-left pixel: 0, 0, 255
    EXPECT_EQ(Bytes(pixels + 12, pixels + 24), bottom);
  }
}

// Covers the ways a colour map's length is decided: by the header's count, by a count of 0 or
// below, and by the 12-byte header, which has no count.
TEST_F(BmpFormatTest, EightBitIndicesTakeTheirColourMapEntries) {
  const std::vector<Bgr> full = FullPalette();
  struct Case {
    const char* name;
    BmpFields file;
    std::vector<Bytes> expected;  // top row first, pixels only
  };
  BmpFields two;  // two 4-byte entries, then 6 bytes of gap
  two.bitCount = 8;
  two.width = 3;
  two.height = 2;
  two.coloursUsed = 2;
  two.colourMap = Palette({{10, 20, 30}, {40, 50, 60}}, 4);
  two.gap = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  two.rows = {0, 1, 5, 0xEE, 1, 0, 0, 0xEE};  // index 5 is beyond the map

  BmpFields zero = two;  // colours used 0: a 256-entry map
  zero.coloursUsed = 0;
  zero.colourMap = Palette(full, 4);
  zero.gap.clear();
  // Two rows of three indices, each padded to 4 bytes. 200 and 255 lie far into the map, so a map
  // cut short would turn them black.
  zero.rows = {200, 0, 255, 0, 17, 1, 2, 0};

  BmpFields negative = zero;  // below 0 counts as 0
  negative.coloursUsed = -5;

  BmpFields os2 = zero;  // a 12-byte header always has 256 entries of 3 bytes
  os2.headerSize = 12;
  os2.coloursUsed = 0;
  os2.colourMap = Palette(full, 3);

  BmpFields narrow;  // 1 pixel wide: 4-byte rows
  narrow.bitCount = 8;
  narrow.width = 1;
  narrow.height = 3;
  narrow.coloursUsed = 3;
  narrow.colourMap = Palette({{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}, 4);
  // The 9s are padding. Taken as indices they would be beyond the three entries and show as black
  // pixels.
  narrow.rows = {0, 9, 9, 9, 1, 9, 9, 9, 2, 9, 9, 9};

  const auto px = [&](int i) { return Bytes{full[i].b, full[i].g, full[i].r}; };
  const auto row = [](std::initializer_list<Bytes> pixels) {
    Bytes out;
    for (const Bytes& p : pixels) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // Indices 17, 1, 2 are second in the file and therefore the top row here.
  const std::vector<Bytes> fullExpected = {row({px(17), px(1), px(2)}),
                                           row({px(200), px(0), px(255)})};
  // In the first case the file's second row, 1 0 0, becomes the top one. The bottom row is 0 1 5,
  // and index 5 in a map of two entries gives black.
  const Case cases[] = {
      {"two colours and a gap",
       two,
       {row({{40, 50, 60}, {10, 20, 30}, {10, 20, 30}}),
        row({{10, 20, 30}, {40, 50, 60}, {0, 0, 0}})}},
      {"colours used 0", zero, fullExpected},
      {"colours used below 0", negative, fullExpected},
      {"12-byte header", os2, fullExpected},
      {"1 pixel wide", narrow, {{3, 3, 3}, {2, 2, 2}, {1, 1, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReadBytes(EncodeBmp(c.file));
    ASSERT_TRUE(store_.SourceImage.HasPixels());
    EXPECT_TRUE(sink_.texts.empty());
    // An 8-bit file also ends with 24 here, since the count describes the picture after its
    // indices were replaced by colours.
    EXPECT_EQ(store_.bitsPerPixel, 24);
    EXPECT_EQ(store_.planes, 1);
    EXPECT_EQ(PixelRows(store_.SourceImage), c.expected);
  }
}

// A stream that is not a regular file (a pipe) has no length to check and
// cannot be read at an offset; it gives the same outcomes as the file.
TEST_F(BmpFormatTest, PipeReadsLikeAFile) {
  BmpFields f;
  f.width = 3;
  f.height = 10;
  // The reader gets past these two bytes by reading them, which works on a pipe as well.
  f.gap = {9, 9};
  // The step of 5 gives 120 different byte values, so a row read from the wrong place cannot
  // match.
  for (int i = 0; i < 120; ++i) f.rows.push_back(static_cast<uint8_t>(i * 5 + 1));
  const Bytes whole = EncodeBmp(f);
  const Bytes cut_in_a_row(whole.begin(), whole.end() - 20);  // 100 of 120 bytes
  const Bytes noRows(whole.begin(), whole.end() - 120);
  const std::string pipe = dir_ / "pipe.bmp";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // The short files take different ways to one message. A regular file is known to be short from
  // its length, while a pipe's shortage shows only when the rows run out.
  for (const Bytes* file : {&whole, &cut_in_a_row, &noRows}) {
    SCOPED_TRACE(file->size());
    ReadBytes(*file);
    const std::vector<std::string> fileMessages = sink_.texts;
    const bool fileRead = store_.SourceImage.HasPixels();
    const std::vector<Bytes> fileRows =
        fileRead ? PixelRows(store_.SourceImage) : std::vector<Bytes>{};

    sink_.texts.clear();
    // Opening a FIFO for one direction waits until the other end is opened, so writing and reading
    // from one thread would hang.
    std::thread writer([&] {
      const int fd = ::open(pipe.c_str(), O_WRONLY);
      if (fd < 0) return;
      // At most 14 + 40 + 2 + 120 = 176 bytes, few enough for a pipe to take in one write. Closing
      // the descriptor afterwards is what gives the reader its end of file.
      EXPECT_EQ(::write(fd, file->data(), file->size()), static_cast<ssize_t>(file->size()));
      ::close(fd);
    });
    bmp_.Read(pipe, report_);
    // Joined before the loop moves on, because the thread uses `file` by reference and the next
    // round opens the same pipe.
    writer.join();
    EXPECT_EQ(sink_.texts, fileMessages);
    ASSERT_EQ(store_.SourceImage.HasPixels(), fileRead);
    EXPECT_EQ(store_.SourceImage.width, 3);
    EXPECT_EQ(store_.SourceImage.height, 10);
    if (fileRead) {
      EXPECT_EQ(PixelRows(store_.SourceImage), fileRows);
    }
  }
}

// Such a picture needs 0 bytes, so 0 bytes read is no shortage. It still has a buffer, which is
// how callers tell an empty picture from a refused one.
TEST_F(BmpFormatTest, ZeroWidthOrHeightReadsAsAnEmptyPicture) {
  for (const auto& [width, height] : {std::pair{0, 5}, std::pair{4, 0}}) {
    SCOPED_TRACE(::testing::Message() << width << "x" << height);
    BmpFields f;
    f.width = width;
    f.height = height;
    ReadBytes(EncodeBmp(f));
    EXPECT_TRUE(store_.SourceImage.HasPixels());
    EXPECT_TRUE(sink_.texts.empty());
    EXPECT_EQ(store_.SourceImage.width, width);
    EXPECT_EQ(store_.SourceImage.height, height);
  }
}

TEST_F(BmpFormatTest, HugeHeadersAreRefusedWithoutTheirMemory) {
  BmpFields f;
  f.width = 100000;
  f.height = 100000;
  f.rows = {1, 2, 3, 4, 5};
  const Bytes huge = EncodeBmp(f);

  // More than the memory allows: the raw rows cannot be allocated.
  SetAllocationLimitForTesting(int64_t{1} << 30);
  // A row is 300,000 bytes, so the rows need 30,000,000,000 against a limit of 1,073,741,824.
  ReadBytes(huge);
  EXPECT_FALSE(store_.SourceImage.HasPixels());
  EXPECT_EQ(sink_.texts, std::vector<std::string>{msg::kBmpNoMemory});

  // Within the memory, but more pixels than the file's few bytes could ever
  // describe: refused as the memory it would take.
  SetAllocationLimitForTesting(int64_t{1} << 40);
  // The file is 59 bytes long, which at 1,000 pixels a byte allows 59,000 pixels; it claims
  // 10,000,000,000.
  ReadBytes(huge);
  EXPECT_FALSE(store_.SourceImage.HasPixels());
  EXPECT_EQ(sink_.texts, std::vector<std::string>{msg::kBmpNoMemory});

  // Within the memory but not in the file (a claim a megabyte may make): the
  // count is told in full, and only what the file holds is taken.
  f.width = 40000;
  f.height = 20000;
  // With its headers the file has 1,000,054 bytes, enough at 1,000 pixels a byte for the
  // 800,000,000 pixels claimed, so the read goes on to compare lengths.
  f.rows.assign(1'000'000, 7);
  ReadBytes(EncodeBmp(f));
  EXPECT_FALSE(store_.SourceImage.HasPixels());
  // 120,000 bytes a row times 20,000 rows is more than a 32-bit int holds, so this also checks
  // that the counts are printed in 64 bits.
  EXPECT_EQ(sink_.texts, std::vector<std::string>{"Read 1000000 of 2400000000"});

  // Sizes whose product does not fit in 64 bits, whatever the limit.
  SetAllocationLimitForTesting(INT64_MAX);
  f.width = INT32_MAX;
  // A padded row is 6,442,450,944 bytes; times 2,147,483,647 rows that is about 1.4 × 10^19, past
  // the 9.2 × 10^18 of a signed 64-bit integer.
  f.height = INT32_MAX;
  ReadBytes(EncodeBmp(f));
  EXPECT_FALSE(store_.SourceImage.HasPixels());
  EXPECT_EQ(sink_.texts, std::vector<std::string>{msg::kBmpNoMemory});
}

TEST_F(BmpFormatTest, EightBitPictureWithoutMemoryForItsPixels) {
  // The raw rows (100 × 100 bytes) fit; the picture (300 × 100) does not.
  BmpFields f;
  f.bitCount = 8;
  f.width = 100;
  f.height = 100;
  f.colourMap = Palette(FullPalette(), 4);
  f.rows.assign(10000, 3);
  SetAllocationLimitForTesting(20000);
  ReadBytes(EncodeBmp(f));
  EXPECT_FALSE(store_.SourceImage.HasPixels());
  // This text differs from that for the raw rows, which shows that the failure came later, when
  // the converter asked for the picture's buffer.
  EXPECT_EQ(sink_.texts, std::vector<std::string>{msg::kBmp8NoMemory});
}

TEST_F(BmpFormatTest, WritesHeadersAndRowsBottomUp) {
  MakeResult(3, 2);
  // Write copies this count into the header, and no read has set it in this test.
  store_.bitsPerPixel = 24;
  const std::string path = dir_ / "out.bmp";
  ASSERT_TRUE(bmp_.Write(path, report_));
  EXPECT_TRUE(sink_.texts.empty());

  const Bytes file = ReadFile(path);
  ASSERT_EQ(file.size(), 78u);  // 54 + 2 rows of 12 bytes
  Bytes header = {'B', 'M'};
  // The fields in file order: file size, the reserved bytes, the offset of the rows, then the
  // 40-byte information header from its own size onwards.
  AppendLe32(header, 78);
  AppendLe32(header, 0);
  AppendLe32(header, 54);
  AppendLe32(header, 40);
  AppendLe32(header, 3);
  AppendLe32(header, 2);
  AppendLe16(header, 1);
  AppendLe16(header, 24);
  // 30 bytes have been appended so far; this adds the 24 zero bytes up to the first row.
  header.resize(54, 0);  // no compression, sizes, resolutions or colours
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 54), header);
  const uint8_t* pixels = store_.ResultImage.pixels.get();
  EXPECT_EQ(Bytes(file.begin() + 54, file.begin() + 66),
            Bytes(pixels + 12, pixels + 24));  // bottom row
  EXPECT_EQ(Bytes(file.begin() + 66, file.end()), Bytes(pixels, pixels + 12));
}

TEST_F(BmpFormatTest, ReadingWhatWasWrittenGivesThePictureBack) {
  // 2100 rows take more than one read request.
  for (const auto& [width, height] :
       {std::pair{5, 3}, std::pair{4, 1}, std::pair{1, 4}, std::pair{2, 2100}}) {
    SCOPED_TRACE(::testing::Message() << width << "x" << height);
    // Widths 5, 4, 1 and 2 leave 1, 0, 1 and 2 bytes of padding in a row.
    MakeResult(width, height);
    store_.bitsPerPixel = 24;
    const std::string path = dir_ / "round.bmp";
    ASSERT_TRUE(bmp_.Write(path, report_));
    bmp_.Read(path, report_);
    ASSERT_TRUE(store_.SourceImage.HasPixels());
    EXPECT_EQ(store_.SourceImage.width, width);
    EXPECT_EQ(store_.SourceImage.height, height);
    // Counts the padding too: the writer stores picture rows whole and the 24-bit reader takes
    // them back whole, so even those bytes must match.
    const int64_t bytes = store_.ResultImage.ByteCount();
    EXPECT_EQ(Bytes(store_.SourceImage.pixels.get(), store_.SourceImage.pixels.get() + bytes),
              Bytes(store_.ResultImage.pixels.get(), store_.ResultImage.pixels.get() + bytes));
  }
  // Nothing cleared the list between rounds, so this covers the writes and reads of the whole
  // loop.
  EXPECT_TRUE(sink_.texts.empty());
}

TEST_F(BmpFormatTest, WriteIntoAMissingFolderCreatesNothing) {
  MakeResult(2, 2);
  const std::string path = dir_ / "no-such-folder/out.bmp";
  EXPECT_FALSE(bmp_.Write(path, report_));
  EXPECT_EQ(sink_.texts, std::vector<std::string>{FileFailure(msg::kWhileCreating, path, ENOENT)});
  // Neither the missing folder nor a temporary file may have been made.
  EXPECT_TRUE(fs::is_empty(dir_.path()));
}

TEST_F(BmpFormatTest, FailedWriteLeavesTheOldFileWhole) {
  // 40 pixels make a 120-byte row, so the complete file would be 54 + 30 × 120 = 3654 bytes. The
  // limits below fall inside the headers, 6 bytes into the first row, and one byte before the end.
  MakeResult(40, 30);
  const std::string path = dir_ / "keep.bmp";
  const Bytes old = {'o', 'l', 'd', ' ', 'f', 'i', 'l', 'e'};
  struct Case {
    int64_t failAfter;
    std::vector<std::string> messages;
  };
  // Wherever the disk fills up, the failure is told the same way.
  const std::vector<std::string> full = {FileFailure(msg::kCouldNotWrite, path, ENOSPC)};
  const Case cases[] = {
      {0, full},                  // nothing of the headers is stored
      {30, full},                 // part of them
      {60, full},                 // a row
      {54 + 30 * 120 - 1, full},  // all but the last byte
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failAfter);
    WriteFile(path, old);
    sink_.texts.clear();
    AtomicOutputFile::SetFailAfterBytesForTesting(c.failAfter);
    EXPECT_FALSE(bmp_.Write(path, report_));
    // Lifted at once, so that the limit covers the one write under test.
    AtomicOutputFile::SetFailAfterBytesForTesting(-1);
    EXPECT_EQ(sink_.texts, c.messages);
    EXPECT_EQ(ReadFile(path), old);
    // One entry means that the temporary file is gone and just the old file remains.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
  }
}

// Real files from public suites: each reads or is refused with one of the
// reader's own messages, never a crash. A 24-bit file that reads holds the
// file's rows, turned top-down.
TEST_F(BmpFormatTest, CorpusFilesReadOrAreRefusedCleanly) {
  const fs::path corpus = SKALIVO_SOURCE_DIR "/../shared/corpus";
  std::vector<fs::path> files;
  for (const char* folder : {"bmpsuite", "pillow"}) {
    // With an error code, a missing folder ends the loop instead of throwing, which lets the test
    // be skipped where there is no corpus.
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(corpus / folder, error);
         !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
      std::string extension = it->path().extension().string();
      std::transform(extension.begin(), extension.end(), extension.begin(),
                     [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
      if (it->is_regular_file() && (extension == ".bmp" || extension == ".dib"))
        files.push_back(it->path());
    }
  }
  if (files.empty()) GTEST_SKIP() << "no BMP corpus at " << corpus;
  // Directory order is unspecified; sorting makes runs go through the files in the same order.
  std::sort(files.begin(), files.end());

  // The short-read message is not listed because its text carries counts; it is recognised
  // separately below.
  const std::vector<std::string> refusals = {
      msg::kBmpHeaderEof, msg::kBmpNot,        msg::kBmpBadHeader, msg::kBmpBadDepth,
      msg::kBmpBadPlanes, msg::kBmpCompressed, msg::kBmpBadCmap,   msg::kBmpNoMemory,
      msg::kInputEof,     msg::kBmp8NoMemory};
  int read = 0;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    sink_.texts.clear();
    // One reader object takes the files in turn, so state left over from one file could show up as
    // a wrong result for the next.
    bmp_.Read(file.string(), report_);
    const RasterImage& image = store_.SourceImage;
    if (!image.HasPixels()) {
      // Must hold before texts[0] is used.
      ASSERT_EQ(sink_.texts.size(), 1u);
      const std::string& text = sink_.texts[0];
      long long got = 0, expected = 0;
      // sscanf ignores whatever follows the second number, so the text is rebuilt from the two
      // counts and compared whole.
      const bool shortRead =
          std::sscanf(text.c_str(), "Read %lld of %lld", &got, &expected) == 2 && got < expected &&
          text == "Read " + std::to_string(got) + " of " + std::to_string(expected);
      EXPECT_TRUE(shortRead || std::find(refusals.begin(), refusals.end(), text) != refusals.end())
          << text;
      continue;
    }
    ++read;
    EXPECT_TRUE(sink_.texts.empty());
    EXPECT_EQ(store_.planes, 1);
    EXPECT_EQ(store_.bitsPerPixel, 24);
    const Bytes bytes = ReadFile(file.string());
    ASSERT_GE(bytes.size(), 30u);
    // The information header starts at offset 14. Its bit count is 10 bytes in for the 12-byte
    // form, at 24, and 14 bytes in for the others, at 28.
    const bool os2 = ReadLe32(bytes, 14) == 12;
    if ((os2 ? bytes[24] : bytes[28]) != 24) continue;  // 8-bit: no raw rows to compare
    const size_t offset = ReadLe32(bytes, 10);
    const size_t stride = static_cast<size_t>(image.stride());
    // Keeps the comparisons below inside the file's bytes.
    ASSERT_GE(bytes.size(), offset + stride * image.height);
    for (int32_t i = 0; i < image.height; ++i) {
      const uint8_t* row = image.Row(image.height - 1 - i);
      ASSERT_EQ(Bytes(row, row + stride), Bytes(bytes.begin() + offset + i * stride,
                                                bytes.begin() + offset + (i + 1) * stride))
          << "file row " << i;
    }
  }
  // If the reader refused the whole corpus, the row comparisons would never run and the test would
  // otherwise pass.
  EXPECT_GT(read, 0);
}

}  // namespace
}  // namespace skalivo
