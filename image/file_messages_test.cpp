#include "image/file_messages.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "image/messages.h"

namespace skalivo {
namespace {

TEST(ShownPathTest, EscapesWhatWouldActOnATerminalAndNothingElse) {
  const struct {
    std::string path;
    std::string shown;
  } kCases[] = {
      {"/tmp/plain name.bmp", "/tmp/plain name.bmp"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7.jpg",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7.jpg"},
      {"two\nlines\t\r.bmp", "two\\nlines\\t\\r.bmp"},
      {"\x1b]0;owned\x07\x1b[2J.tga", "\\x1b]0;owned\\x07\\x1b[2J.tga"},
      {"del\x7f", "del\\x7f"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      // C1 controls, encoded and raw (a raw 0x9b is CSI on 8-bit terminals).
      {"c1\xc2\x9b"
       "31m",
       "c1\\xc2\\x9b31m"},
      {"raw\x9b"
       "31m",
       "raw\\x9b31m"},
      // Bytes of no valid sequence: a lone lead, an overlong '/', a surrogate.
      {"\xff\xfe\x80\xc3.bmp", "\\xff\\xfe\\x80\\xc3.bmp"},
      {"\xc0\xaf", "\\xc0\\xaf"},
      {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
      {"cut\xe2\x82", "cut\\xe2\\x82"},
  };
  for (const auto& c : kCases) EXPECT_EQ(ShownPath(c.path), c.shown) << c.shown;
}

TEST(FileFailureTest, NamesTheShownFileAndTheSystemsReason) {
  EXPECT_EQ(FileFailure(msg::kCouldNotWrite, "a\nb.bmp", ENOSPC),
            "couldn't write 'a\\nb.bmp': No space left on device");
  EXPECT_EQ(FileFailure(msg::kWhileCreating, "x.tga", EACCES),
            "while Creating 'x.tga': Permission denied");
}

TEST(ClaimTooDenseTest, RefusesOnlyHugeClaimsFromFewBytes) {
  const struct {
    int64_t width, height, fileBytes;
    bool tooDense;
  } kCases[] = {
      {8000, 8000, 45, false},            // 64 megapixels exactly: not more
      {8001, 8000, 64'008, false},        // 1,000 pixels a byte exactly: not more
      {8001, 8000, 64'007, true},         //   one byte fewer
      {65535, 65535, 20, true},           // the 20-byte TGA
      {65500, 65500, 1'200, true},        // the 1.2 kB JPEG
      {65500, 65500, 10'000'000, false},  // a real 4.3-gigapixel panorama's bytes
      {65535, 65535, -1, false},          // a pipe: its size is unknown
      {-70000, 70000, 10, false},         // refused elsewhere
      {0, 70000, 10, false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ClaimTooDense(c.width, c.height, c.fileBytes), c.tooDense)
        << c.width << " x " << c.height << " in " << c.fileBytes;
  }
}

}  // namespace
}  // namespace skalivo
