/*
 * Builds small TIFF blocks at known offsets, runs them through ReadExif and PatchExif, and
 * compares the facts, warnings and bytes that come back. MakeExif supplies a sound block together
 * with the offset of each part, so a test can alter one field and know which bytes a patch should
 * touch. Patched blocks are read again, because a patch has to walk as cleanly as its input did.
 * XMP text is checked separately, as whole strings before and after.
 */
#include "image/metadata/exif.h"
#include "testing/photo_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace skalivo {
namespace {

using testing::ExifShape;
using testing::ExifTestBlock;
using testing::MakeExif;

// Reads a SHORT at `at` in the block's own byte order; the caller makes sure that `at + 1` is
// inside the block.
uint16_t Read16(const ByteBlock& b, size_t at, bool big) {
  return big ? static_cast<uint16_t>(b[at] << 8 | b[at + 1])
             : static_cast<uint16_t>(b[at + 1] << 8 | b[at]);
}

TEST(ExifTest, ReadsTheOrientationInBothByteOrders) {
  for (bool big : {false, true}) {
    // 0 asks MakeExif for an IFD0 without the orientation tag, which must read as 1 without a
    // warning.
    for (int orientation = 0; orientation <= 8; ++orientation) {
      SCOPED_TRACE(::testing::Message() << "big-endian " << big << ", orientation " << orientation);
      const ExifTestBlock t = MakeExif({.bigEndian = big, .orientation = orientation});
      const ExifFacts facts = ReadExif(t.bytes);
      EXPECT_TRUE(facts.valid) << facts.warning;
      EXPECT_EQ(facts.orientation, orientation == 0 ? 1 : orientation);
      EXPECT_TRUE(facts.hasThumbnail);
      EXPECT_EQ(facts.warning, "");
    }
  }
}

// A bad orientation value does not make the block invalid: the directories still walk, so only the
// value falls back to 1. The warning has to quote the number that was stated.
TEST(ExifTest, AnOrientationOutsideOneToEightIsOneWithAWarning) {
  for (int stated : {0, 9, 0xFFFF}) {
    ExifTestBlock t = MakeExif({.orientation = 1});
    // Low byte first, as MakeExif writes little-endian unless told otherwise; 0xFFFF is stored as
    // FF FF and must appear in the warning as 65535.
    t.bytes[t.orientationValue] = static_cast<uint8_t>(stated);
    t.bytes[t.orientationValue + 1] = static_cast<uint8_t>(stated >> 8);
    const ExifFacts facts = ReadExif(t.bytes);
    EXPECT_TRUE(facts.valid);
    EXPECT_EQ(facts.orientation, 1);
    EXPECT_NE(facts.warning.find(std::to_string(stated)), std::string::npos) << facts.warning;
  }
}

// The patch keeps every kept byte where it was, says the new orientation,
// cuts IFD1 off and clears it and the thumbnail, and ends after the kept
// parts when the thumbnail came last.
TEST(ExifTest, PatchSetsTheOrientationAndDropsTheThumbnail) {
  for (bool big : {false, true}) {
    for (bool middle : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << "big-endian " << big << ", thumbnail in the middle " << middle);
      // The stored 6 differs from the 1 patched in below, so a patch that left the value alone
      // would be noticed.
      const ExifTestBlock t =
          MakeExif({.bigEndian = big, .orientation = 6, .thumbnailInMiddle = middle});
      const std::optional<ByteBlock> patched = PatchExif(t.bytes, 1);
      ASSERT_TRUE(patched.has_value());
      const ByteBlock& p = *patched;
      // With the thumbnail last, 104 of the 162 bytes remain. With it in the middle, the EXIF IFD
      // and its date come after it, so the block keeps all 162 bytes and the gap is only cleared.
      ASSERT_EQ(p.size(), t.keptEnd);
      if (!middle) {
        ASSERT_LT(p.size(), t.bytes.size());
      }

      const ExifFacts facts = ReadExif(p);
      EXPECT_TRUE(facts.valid) << facts.warning;
      EXPECT_EQ(facts.orientation, 1);
      EXPECT_FALSE(facts.hasThumbnail);

      // Byte by byte: the orientation and the link changed; IFD1 and the
      // thumbnail are zero; everything else is as it was.
      ByteBlock expected(t.bytes.begin(), t.bytes.begin() + static_cast<std::ptrdiff_t>(p.size()));
      // Only the low byte of the SHORT changes: the second byte in big-endian order, the first in
      // little-endian. The high byte is already 0 for a 6.
      expected[t.orientationValue + (big ? 1 : 0)] = 1;
      std::fill_n(expected.begin() + static_cast<std::ptrdiff_t>(t.ifd0Link), 4, 0);
      if (middle) {
        // IFD1 (42 bytes) and the thumbnail (16) lie next to each other, so one fill covers both.
        std::fill(expected.begin() + static_cast<std::ptrdiff_t>(t.ifd1),
                  expected.begin() + static_cast<std::ptrdiff_t>(t.thumbnail + t.thumbnailSize), 0);
      }
      EXPECT_EQ(p, expected);
      EXPECT_EQ(PatchExif(p, 1), p) << "a patched block patches to itself";
    }
  }
}

TEST(ExifTest, PatchCanKeepTheStoredOrientationAndNeedsNoOrientationTag) {
  const ExifTestBlock six = MakeExif({.bigEndian = true, .orientation = 6});
  const std::optional<ByteBlock> kept = PatchExif(six.bytes, 6);
  ASSERT_TRUE(kept);
  EXPECT_EQ(Read16(*kept, six.orientationValue, true), 6);
  EXPECT_FALSE(ReadExif(*kept).hasThumbnail);

  // With no tag to set and no thumbnail to drop, the patch must return the input unchanged; it
  // does not add an orientation tag.
  const ExifTestBlock none = MakeExif({.orientation = 0, .thumbnail = false});
  EXPECT_EQ(PatchExif(none.bytes, 1), none.bytes);
}

// Each break of a good block: the block is not trusted (orientation 1, a
// warning) and no patch comes of it.
TEST(ExifTest, BlocksThatAreCutOffLoopOrPointOutsideAreIgnored) {
  struct Case {
    const char* name;
    // The lambdas below capture nothing, so they convert to this plain function pointer.
    void (*breakIt)(ExifTestBlock& t, testing::TiffWriter& w);
  };
  const Case cases[] = {
      {"no byte-order mark", [](ExifTestBlock&, auto& w) { w.bytes()[0] = 'X'; }},
      {"not 42", [](ExifTestBlock&, auto& w) { w.Set16(2, 43); }},
      {"IFD0 outside", [](ExifTestBlock&, auto& w) { w.Set32(4, 0xFFFFFFF0); }},
      {"IFD0 inside the header", [](ExifTestBlock&, auto& w) { w.Set32(4, 2); }},
      {"IFD0 entry count past the end", [](ExifTestBlock& t, auto& w) { w.Set16(t.ifd0, 5000); }},
      {"a value offset outside",
       [](ExifTestBlock& t, auto& w) { w.Set32(t.makeEntry + 8, 0xFFFFFFFF); }},
      {"a value size that wraps 32 bits",
       [](ExifTestBlock& t, auto& w) {
         w.Set16(t.makeEntry + 2, 12);  // DOUBLE: 8 bytes a value
         // 0x20000001 values of 8 bytes are 0x100000008 bytes, which in 32 bits wraps to 8 and
         // would seem to fit.
         w.Set32(t.makeEntry + 4, 0x20000001);
       }},
      {"EXIF IFD outside", [](ExifTestBlock& t, auto& w) { w.Set32(t.exifPointerValue, 70000); }},
      {"EXIF IFD is IFD0", [](ExifTestBlock& t, auto& w) { w.Set32(t.exifPointerValue, 8); }},
      {"IFD1 links back to IFD0", [](ExifTestBlock& t, auto& w) { w.Set32(t.ifd1Link, 8); }},
      {"IFD1 links to itself",
       [](ExifTestBlock& t, auto& w) { w.Set32(t.ifd1Link, static_cast<uint32_t>(t.ifd1)); }},
      {"IFD1 outside", [](ExifTestBlock& t, auto& w) { w.Set32(t.ifd0Link, 1u << 31); }},
      {"thumbnail longer than the block",
       [](ExifTestBlock& t, auto& w) { w.Set32(t.ifd1 + 2 + 2 * 12 + 8, 1000); }},
  };
  for (bool big : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << ", big-endian " << big);
      ExifTestBlock t = MakeExif({.bigEndian = big, .orientation = 6});
      testing::TiffWriter w(big);
      // The writer gets a copy of the block and the same byte order, so the recorded offsets hold
      // and the broken field is written the way the reader will read it.
      w.bytes() = t.bytes;
      c.breakIt(t, w);
      const ExifFacts facts = ReadExif(w.bytes());
      EXPECT_FALSE(facts.valid);
      EXPECT_EQ(facts.orientation, 1);
      EXPECT_NE(facts.warning, "");
      std::string warning;
      EXPECT_FALSE(PatchExif(w.bytes(), 1, &warning).has_value());
      EXPECT_EQ(warning, facts.warning);
    }
  }
}

// A block cut short anywhere lacks a part some directory points to.
TEST(ExifTest, EveryCutOffBlockIsIgnored) {
  const ExifTestBlock t = MakeExif({.orientation = 8});
  // Stops one byte short of the full block, which is valid. Even that last cut fails, since the
  // thumbnail's stated 16 bytes then run past the end.
  for (size_t size = 0; size < t.bytes.size(); ++size) {
    const ExifFacts facts = ReadExif(std::span(t.bytes).first(size));
    EXPECT_FALSE(facts.valid) << size;
    EXPECT_EQ(facts.orientation, 1) << size;
  }
}

TEST(ExifTest, ADirectoryChainLongerThanTheBudgetIsIgnored) {
  // IFD0 and then 100 empty directories, each linking to the next.
  testing::TiffWriter w(false);
  w.Text("II");
  w.U16(42);
  w.U32(8);
  for (int i = 0; i < 100; ++i) {
    w.U16(0);
    // An empty directory is 6 bytes, a count and a link. At this point size() is where the link
    // goes, so the next directory starts 4 bytes on: the first one, at 8, links to 14. The last
    // link is 0, so nothing loops or points outside and only the length of the chain can fail the
    // block.
    w.U32(i == 99 ? 0 : static_cast<uint32_t>(w.size() + 4));
  }
  EXPECT_FALSE(ReadExif(w.bytes()).valid);
}

TEST(ExifTest, XmpOrientationBecomesTheGivenValue) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {R"(<x tiff:Orientation="6" a="b"/>)", R"(<x tiff:Orientation="1" a="b"/>)"},
      {"<x tiff:Orientation='8'/>", "<x tiff:Orientation='1'/>"},
      {"<tiff:Orientation>3</tiff:Orientation>", "<tiff:Orientation>1</tiff:Orientation>"},
      {R"(<a tiff:Orientation="6"/><b tiff:Orientation="5"/>)",
       R"(<a tiff:Orientation="1"/><b tiff:Orientation="1"/>)"},
      // Not an orientation of one digit: left as it is.
      {R"(<x tiff:Orientation="12"/>)", R"(<x tiff:Orientation="12"/>)"},
      {R"(<x tiff:Orientation="x"/>)", R"(<x tiff:Orientation="x"/>)"},
      {R"(<x exif:Orientation="6"/>)", R"(<x exif:Orientation="6"/>)"},
      {R"(tiff:Orientation=")", R"(tiff:Orientation=")"},
      {"", ""},
  };
  for (const Case& c : cases) {
    const ByteBlock in(c.in.begin(), c.in.end());
    const ByteBlock out = PatchXmpOrientation(in, 1);
    // Comparing whole strings also checks that the length stays the same, including for text that
    // ends right after the opening quote.
    EXPECT_EQ(std::string(out.begin(), out.end()), c.out) << c.in;
  }
}

// The inputs the fuzz target found faults with: each must walk and, when it
// is valid, patch into a block that walks cleanly again.
TEST(ExifTest, StoredFuzzInputsWalkAndPatchCleanly) {
  namespace fs = std::filesystem;
  const fs::path dir = SKALIVO_SOURCE_DIR "/testdata/fuzz-regressions/fuzz_exif";
  if (!fs::is_directory(dir)) GTEST_SKIP() << "no stored inputs";
  for (const auto& entry : fs::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().string());
    std::ifstream in(entry.path(), std::ios::binary);
    // The extra parentheses keep this from being parsed as a function declaration.
    const ByteBlock bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const ExifFacts facts = ReadExif(bytes);
    const std::optional<ByteBlock> patched = PatchExif(bytes, 1);
    if (!facts.valid) {
      EXPECT_FALSE(patched.has_value());
    }
    // A valid block may still give no patch, when its directories share bytes the patch would
    // change, so a missing result is accepted here.
    if (patched) {
      EXPECT_TRUE(ReadExif(*patched).valid);
      EXPECT_FALSE(ReadExif(*patched).hasThumbnail);
    }
  }
}

}  // namespace
}  // namespace skalivo
