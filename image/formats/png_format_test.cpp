/*
 * Checks the PNG reader and writer against files made in memory with libspng, against libspng and
 * Pillow as further decoders, and against a corpus folder when there is one. For reading, a
 * PngPicture is encoded by MakePng, put into a temporary folder and read into store_.SourceImage,
 * which Colour and Alpha flatten for comparison. For writing, store_.ResultImage goes to a file
 * that is then read back or decoded by the other libraries. Within one test store_ and report_ are
 * shared by successive calls: a read replaces the previous picture, so values needed later are
 * copied out first, and errors pile up until Clear.
 */
#include "image/formats/png_format.h"

#include <gtest/gtest.h>
#include <spng.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "image/allocation.h"
#include "image/file_messages.h"
#include "image/messages.h"
#include "image/report.h"
#include "image/thread_pool.h"
#include "processing/alpha.h"
#include "processing/resampler.h"
#include "testing/files.h"
#include "testing/temp_folder.h"

namespace skalivo {
namespace {

namespace fs = std::filesystem;

// What a PNG file to be made in a test holds: its header fields, the raw
// samples of its rows (host order for 16 bits), and optionally a palette with
// its transparency and a gamma chunk.
struct PngPicture {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t depth = 8;
  uint8_t colourType = SPNG_COLOR_TYPE_TRUECOLOR;
  bool interlaced = false;
  // Rows follow one another without padding, red before green before blue. The total must be
  // exactly what the header fields call for, or the encoding fails.
  std::vector<uint8_t> samples;
  std::vector<spng_plte_entry> palette;
  // May be shorter than the palette: entries beyond its end count as opaque.
  std::vector<uint8_t> paletteAlpha;
  bool gamma = false;
};

// Encodes into a buffer in memory and returns a copy of it. A libspng error shows up as a failed
// expectation in the calling test.
std::vector<uint8_t> MakePng(const PngPicture& picture) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{picture.width,
                 picture.height,
                 picture.depth,
                 picture.colourType,
                 0,
                 0,
                 static_cast<uint8_t>(picture.interlaced ? 1 : 0)};
  // The header has to be set first, since libspng checks the palette and the transparency against
  // it; the transparency in turn needs the palette.
  EXPECT_EQ(spng_set_ihdr(ctx, &ihdr), 0);
  if (!picture.palette.empty()) {
    spng_plte plte{};
    plte.n_entries = static_cast<uint32_t>(picture.palette.size());
    std::memcpy(plte.entries, picture.palette.data(),
                picture.palette.size() * sizeof plte.entries[0]);
    EXPECT_EQ(spng_set_plte(ctx, &plte), 0);
  }
  if (!picture.paletteAlpha.empty()) {
    // Only the palette form of tRNS is filled in, so paletteAlpha makes sense for indexed pictures
    // alone.
    spng_trns trns{};
    trns.n_type3_entries = static_cast<uint32_t>(picture.paletteAlpha.size());
    std::memcpy(trns.type3_alpha, picture.paletteAlpha.data(), picture.paletteAlpha.size());
    EXPECT_EQ(spng_set_trns(ctx, &trns), 0);
  }
  if (picture.gamma) {
    EXPECT_EQ(spng_set_gama(ctx, 0.25), 0);
  }
  // SPNG_FMT_PNG means the samples are already in the header's own depth and colour type.
  // Finalizing adds the end chunk, without which the file would be incomplete.
  EXPECT_EQ(spng_encode_image(ctx, picture.samples.data(), picture.samples.size(), SPNG_FMT_PNG,
                              SPNG_ENCODE_FINALIZE),
            0);
  size_t size = 0;
  int error = 0;
  // The caller owns this buffer from here on, so it is released with free, separately from the
  // context.
  uint8_t* data = static_cast<uint8_t*>(spng_get_png_buffer(ctx, &size, &error));
  std::vector<uint8_t> bytes(data, data + size);
  free(data);
  spng_ctx_free(ctx);
  return bytes;
}

// Makes a picture of one row, so `samples` is that row alone. A test that needs more rows sets the
// height and the matching samples afterwards.
PngPicture Picture(uint32_t width, uint8_t depth, uint8_t colourType,
                   std::vector<uint8_t> samples) {
  PngPicture picture;
  picture.width = width;
  picture.height = 1;
  picture.depth = depth;
  picture.colourType = colourType;
  picture.samples = std::move(samples);
  return picture;
}

// Copies the values in the machine's byte order, which libspng expects for 16-bit input; it swaps
// them to the file's big-endian order itself. On a little-endian machine 129 becomes the bytes
// 129, 0.
std::vector<uint8_t> Samples16(std::initializer_list<uint16_t> values) {
  std::vector<uint8_t> bytes(values.size() * 2);
  std::memcpy(bytes.data(), std::data(values), bytes.size());
  return bytes;
}

class PngFormatTest : public ::testing::Test {
 protected:
  // The limit is global to the process, so it is reset after each test, even one that an ASSERT
  // ended early; otherwise it would reach the tests that follow.
  void TearDown() override { SetAllocationLimitForTesting(-1); }
  std::string Put(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir_ + "/" + name;
    testing::WriteFile(path, bytes);
    return path;
  }
  // The source picture's colour bytes (without padding) and alpha plane.
  std::vector<int> Colour() const {
    const RasterImage& s = store_.SourceImage;
    std::vector<int> out;
    for (int64_t y = 0; y < s.height; ++y) out.insert(out.end(), s.Row(y), s.Row(y) + 3 * s.width);
    return out;
  }
  std::vector<int> Alpha() const {
    const RasterImage& s = store_.SourceImage;
    // No plane gives an empty list, which is how the test cases spell an opaque picture.
    if (!s.HasAlpha()) return {};
    return std::vector<int>(s.alpha.get(), s.alpha.get() + s.AlphaByteCount());
  }

  // The order of these members matters: png_ is built on store_, and dir_ takes its value from
  // folder_, so each must come after the one it uses.
  ImageStore store_;
  PngFormat png_{store_};
  Report report_;
  testing::TempFolder folder_;
  const std::string dir_ = folder_.path().string();
};

// The cases share one file name and one store. Pictures without alpha come after pictures with it,
// so a plane left over from an earlier read would fail the comparison.
TEST_F(PngFormatTest, EveryKindOfPictureBecomesBlueGreenRed) {
  struct Case {
    const char* name;
    PngPicture picture;
    std::vector<int> colour;  // blue, green, red per pixel
    std::vector<int> alpha;   // empty: no alpha plane
  };
  // Indices 1, 0 pick the second entry first: red 200, green 100, blue 50 is expected as 50, 100,
  // 200. The one transparency value belongs to entry 0, so the alpha plane is 255, 128.
  PngPicture paletted = Picture(2, 8, SPNG_COLOR_TYPE_INDEXED, {1, 0});
  paletted.palette = {{10, 20, 30, 0}, {200, 100, 50, 0}};
  paletted.paletteAlpha = {128};
  PngPicture withGamma = Picture(2, 8, SPNG_COLOR_TYPE_TRUECOLOR, {1, 2, 3, 128, 64, 32});
  withGamma.gamma = true;
  // In the 2-bit case 0x1B is 00 01 10 11 in binary, four pixels of 0 to 3, and each is scaled by
  // 85 to span 0 to 255.
  const Case cases[] = {
      {"rgb 8",
       Picture(2, 8, SPNG_COLOR_TYPE_TRUECOLOR, {1, 2, 3, 250, 251, 252}),
       {3, 2, 1, 252, 251, 250},
       {}},
      // 16-bit samples round by (v × 255 + 32895) >> 16: 128 is the last
      // value that gives 0, 129 the first that gives 1.
      {"grey 16",
       Picture(6, 16, SPNG_COLOR_TYPE_GRAYSCALE, Samples16({0, 128, 129, 255, 0x8080, 65535})),
       {0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 128, 128, 128, 255, 255, 255},
       {}},
      {"grey 2-bit",
       Picture(4, 2, SPNG_COLOR_TYPE_GRAYSCALE, {0x1B}),
       {0, 0, 0, 85, 85, 85, 170, 170, 170, 255, 255, 255},
       {}},
      {"palette with transparency", paletted, {50, 100, 200, 30, 20, 10}, {255, 128}},
      {"grey and alpha",
       Picture(2, 8, SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, {7, 0, 9, 255}),
       {7, 7, 7, 9, 9, 9},
       {0, 255}},
      {"rgba 16",
       Picture(1, 16, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, Samples16({65535, 129, 0, 0x8080})),
       {0, 1, 255},
       {128}},
      {"opaque rgba keeps no plane",
       Picture(2, 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, {1, 2, 3, 255, 4, 5, 6, 255}),
       {3, 2, 1, 6, 5, 4},
       {}},
      {"gamma is not applied", withGamma, {3, 2, 1, 32, 64, 128}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    png_.Read(Put("in.png", MakePng(c.picture)), report_);
    // Stops here on a refused file, since the checks below walk the rows.
    ASSERT_TRUE(store_.SourceImage.HasPixels())
        << (report_.errors().empty() ? "" : report_.errors()[0]);
    EXPECT_EQ(store_.SourceImage.width, int32_t(c.picture.width));
    EXPECT_EQ(Colour(), c.colour);
    EXPECT_EQ(Alpha(), c.alpha);
    EXPECT_EQ(store_.planes, 1);
    // Stays 24 for pictures with alpha too, because alpha lives in a plane of its own and not
    // between the colours.
    EXPECT_EQ(store_.bitsPerPixel, 24);
  }
  EXPECT_TRUE(report_.errors().empty());
}

TEST_F(PngFormatTest, InterlacedAndSequentialFilesGiveTheSamePicture) {
  // With 9 × 7 pixels each of the seven Adam7 passes holds at least one pixel, and neither side is
  // a multiple of 8, so partly filled passes are covered.
  PngPicture picture = Picture(9, 8, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, {});
  picture.height = 7;
  // The 252 bytes all differ, since 37 is odd and they are fewer than 256. A pixel put in the
  // wrong place therefore cannot go unnoticed.
  for (int i = 0; i < 9 * 7 * 4; ++i) picture.samples.push_back(static_cast<uint8_t>(i * 37 + 5));
  png_.Read(Put("seq.png", MakePng(picture)), report_);
  const std::vector<int> colour = Colour();
  const std::vector<int> alpha = Alpha();
  // One byte per pixel, 9 × 7 = 63, which also proves that the plane was kept.
  ASSERT_EQ(alpha.size(), 63u);
  picture.interlaced = true;
  png_.Read(Put("adam7.png", MakePng(picture)), report_);
  EXPECT_EQ(Colour(), colour);
  EXPECT_EQ(Alpha(), alpha);
}

TEST_F(PngFormatTest, RefusalsSayWhyAndLeaveNoPicture) {
  PngPicture picture = Picture(3, 8, SPNG_COLOR_TYPE_TRUECOLOR, std::vector<uint8_t>(18, 77));
  picture.height = 2;
  std::vector<uint8_t> good = MakePng(picture);
  // The last 20 bytes are the end chunk (12), the checksum of the data chunk (4) and the last 4
  // bytes of the compressed data.
  std::vector<uint8_t> cut(good.begin(), good.end() - 20);  // inside the pixel data
  std::vector<uint8_t> badCrc = good;
  // 8 bytes of signature, 4 of length, 4 of chunk type and 13 of header data come before it, which
  // makes 29.
  badCrc[29] ^= 1;  // the header's checksum
  // The good file with a header that claims `side` × `side` pixels.
  const auto claiming = [&good](uint32_t side) {
    std::vector<uint8_t> bytes = good;
    // Width and height are big-endian 32-bit fields at 16 and 20; 9000 is written as 00 00 23 28.
    for (int at : {16, 20}) {
      for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<uint8_t>(side >> (24 - 8 * k));
    }
    // The header's CRC-32 is computed anew. With the old one the file would be refused as damaged,
    // and the size checks would not be what is tested.
    uint32_t c = 0xFFFFFFFF;
    // The checksum covers the chunk type and its 13 data bytes, 12 to 28, but not the length
    // before them.
    for (int i = 12; i < 29; ++i) {
      c ^= bytes[i];
      // 0 - (c & 1) is all ones when the lowest bit is set and zero otherwise, so the polynomial
      // is applied only for a set bit.
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320 & (0 - (c & 1)));
    }
    c = ~c;
    for (int k = 0; k < 4; ++k) bytes[29 + k] = static_cast<uint8_t>(c >> (24 - 8 * k));
    return bytes;
  };
  // More than the machine holds, and (81 megapixels, which would fit)
  // more than a file of a hundred bytes can hold: both refused before any
  // allocation.
  const std::vector<uint8_t> huge = claiming(60000);
  const std::vector<uint8_t> dense = claiming(9000);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string message;  // its beginning
  };
  const Case cases[] = {
      {"text.png", {'h', 'e', 'l', 'l', 'o'}, "PNG file could not be read: "},
      {"cut.png", cut, "PNG file could not be read: "},
      {"crc.png", badCrc, "PNG file could not be read: "},
      {"huge.png", huge, msg::FormatMessage(msg::kPngTooLarge, 60000u, 60000u)},
      {"dense.png", dense, msg::FormatMessage(msg::kPngTooLarge, 9000u, 9000u)},
  };
  // A fixed limit keeps the outcome independent of the machine's memory. At three bytes per pixel
  // the 9000 × 9000 claim needs 243 million bytes, below the limit, and the 60000 × 60000 claim
  // 10.8 billion, above it.
  SetAllocationLimitForTesting(int64_t{1} << 30);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Pixels and an alpha plane are planted first, so that finding none afterwards shows that the
    // failed read dropped them.
    store_.SourceImage.pixels = AllocateBuffer(16);
    store_.SourceImage.AllocateAlpha();
    report_.Clear();
    png_.Read(Put(c.name, c.bytes), report_);
    EXPECT_FALSE(store_.SourceImage.HasPixels());
    EXPECT_FALSE(store_.SourceImage.HasAlpha());
    ASSERT_EQ(report_.errors().size(), 1u);
    // rfind with position 0 can match only at the start, so this is a prefix test; the reason
    // after the colon is left open.
    EXPECT_EQ(report_.errors()[0].rfind(c.message, 0), 0u) << report_.errors()[0];
  }
  report_.Clear();
  png_.Read(dir_ + "/missing.png", report_);
  EXPECT_EQ(report_.errors(), std::vector<std::string>{msg::FormatMessage(
                                  msg::kCouldNotOpen, (dir_ + "/missing.png").c_str())});
}

// A picture with odd sizes (so rows have padding) and varied bytes.
RasterImage VariedPicture(int32_t width, int32_t height, bool withAlpha) {
  RasterImage image;
  image.width = width;
  image.height = height;
  // ByteCount depends on width and height, so both must be set before this. It takes in the row
  // padding, which gets varied bytes as well.
  image.pixels = AllocateBuffer(image.ByteCount());
  for (int64_t i = 0; i < image.ByteCount(); ++i)
    image.pixels[i] = static_cast<uint8_t>(i * 29 + 3);
  if (withAlpha) {
    image.AllocateAlpha();
    for (int64_t i = 0; i < image.AlphaByteCount(); ++i) {
      // Every third pixel is fully transparent while its colour still varies. The 0 at the first
      // pixel also ensures that the plane is not opaque everywhere, in which case reading would
      // drop it.
      image.alpha[i] = static_cast<uint8_t>(i % 3 == 0 ? 0 : i * 53);
    }
  }
  return image;
}

TEST_F(PngFormatTest, WrittenFilesHoldExactlyTheResultsPixels) {
  for (const bool withAlpha : {false, true}) {
    SCOPED_TRACE(withAlpha ? "with alpha" : "opaque");
    store_.SourceImage = VariedPicture(13, 9, withAlpha);
    // Fills ResultImage, the picture that Write takes, from SourceImage.
    ASSERT_TRUE(Resize(store_, 31, 5, false, nullptr, report_));
    const std::string path = dir_ + (withAlpha ? "/rgba.png" : "/rgb.png");
    ASSERT_TRUE(png_.Write(path, report_));

    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
    // The header data starts at byte 16; after 4 bytes each of width and height come the depth at
    // 24 and the colour type at 25.
    ASSERT_GT(file.size(), 26u);
    EXPECT_EQ(file[24], 8);                  // bit depth
    EXPECT_EQ(file[25], withAlpha ? 6 : 2);  // colour type: RGBA or RGB

    const RasterImage written = std::move(store_.ResultImage);
    png_.Read(path, report_);
    const RasterImage& back = store_.SourceImage;
    ASSERT_TRUE(back.HasPixels());
    ASSERT_EQ(back.width, written.width);
    ASSERT_EQ(back.height, written.height);
    for (int64_t y = 0; y < back.height; ++y) {
      // Only 3 × width bytes of each row count, as padding is not stored in the file.
      EXPECT_EQ(std::memcmp(back.Row(y), written.Row(y), 3 * size_t(back.width)), 0) << y;
    }
    ASSERT_EQ(back.HasAlpha(), withAlpha);
    if (withAlpha) {
      EXPECT_EQ(std::memcmp(back.alpha.get(), written.alpha.get(), size_t(back.AlphaByteCount())),
                0);
    }
  }
}

// Decodes `file` with libspng alone, as 8-bit RGB or RGBA; empty when it
// refuses it.
std::vector<uint8_t> DecodeWithLibrary(const std::vector<uint8_t>& file, bool withAlpha) {
  spng_ctx* ctx = spng_ctx_new(0);
  spng_set_png_buffer(ctx, file.data(), file.size());
  const int fmt = withAlpha ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
  size_t size = 0;
  std::vector<uint8_t> out;
  if (spng_decoded_image_size(ctx, fmt, &size) == 0) {
    out.resize(size);
    // The chunks up to the end too, where the last checksum is verified.
    if (spng_decode_image(ctx, out.data(), size, fmt, 0) != 0 || spng_decode_chunks(ctx) != 0) {
      // Samples decoded before the error are dropped, so that an empty result means refusal.
      out.clear();
    }
  }
  spng_ctx_free(ctx);
  return out;
}

// Pillow as a second decoder, when python3 has it: the samples it reads, in
// hex, or empty when it is not there.
std::string DecodeWithPillow(const std::string& path) {
  // Debian's own interpreter first, where its Pillow package puts it.
  const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  // The script stands in single quotes for the shell and so uses double quotes itself. Without
  // Pillow it exits before printing, which leaves the text empty.
  const std::string command =
      python +
      " -c 'import sys\ntry:\n from PIL import Image\nexcept ImportError:\n "
      "sys.exit(0)\nim = Image.open(sys.argv[1]); im.load(); print(im.tobytes().hex())' '" +
      path + "' 2>/dev/null";
  std::string text;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    pclose(pipe);
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST_F(PngFormatTest, WrittenFilesDecodeAnywhereAndHaveTheSameBytesAtAnyThreadCount) {
  struct Case {
    int32_t width, height;
  };
  // Within one piece of the pixel data, and across many.
  for (const Case size : {Case{13, 9}, Case{301, 250}}) {
    for (const bool withAlpha : {false, true}) {
      SCOPED_TRACE(std::to_string(size.width) + (withAlpha ? " with alpha" : " opaque"));
      store_.ResultImage = VariedPicture(size.width, size.height, withAlpha);
      const RasterImage& image = store_.ResultImage;
      const int channels = withAlpha ? 4 : 3;
      std::vector<uint8_t> samples;
      for (int64_t y = 0; y < image.height; ++y) {
        for (int64_t x = 0; x < image.width; ++x) {
          const uint8_t* bgr = image.Row(y) + 3 * x;
          // Rows hold blue, green, red; PNG and both decoders use red, green, blue.
          samples.insert(samples.end(), {bgr[2], bgr[1], bgr[0]});
          if (withAlpha) samples.push_back(image.AlphaRow(y)[x]);
        }
      }
      std::vector<uint8_t> first;
      // The run with one thread must come first, since it sets the bytes the other is compared
      // with.
      for (const int threads : {1, 5}) {
        // SetThreadCount returns the former count, which is put back once the file is written.
        const int before = SetThreadCount(threads);
        const std::string path = dir_ + "/t" + std::to_string(threads) + ".png";
        ASSERT_TRUE(png_.Write(path, report_));
        SetThreadCount(before);
        const std::vector<uint8_t> file = testing::ReadFile(path);
        ASSERT_GT(file.size(), 26u);
        EXPECT_EQ(file[25], withAlpha ? 6 : 2);
        EXPECT_TRUE(DecodeWithLibrary(file, withAlpha) == samples);
        // Pillow is asked only about this file; the one from five threads must equal it byte for
        // byte.
        if (threads == 1) {
          first = file;
          const std::string pillow = DecodeWithPillow(path);
          if (!pillow.empty()) {
            std::string hex;
            for (uint8_t b : samples)
              hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
            EXPECT_TRUE(pillow == hex) << "Pillow reads other samples";
          }
        } else {
          EXPECT_TRUE(file == first) << "the bytes depend on the threads";
        }
      }
      EXPECT_EQ(static_cast<int>(samples.size()), image.width * image.height * channels);
    }
  }
  EXPECT_TRUE(report_.errors().empty());
}

// Every 8-bit RGB or RGBA file of the corpus gives the pixels libspng gives,
// and one it refuses is refused: such files take a way of their own.
TEST_F(PngFormatTest, CorpusFilesReadAsTheLibraryReadsThem) {
  const fs::path corpus = SKALIVO_SOURCE_DIR "/../shared/corpus";
  // The corpus is optional: without it the test is skipped, not failed.
  if (!fs::is_directory(corpus / "pngsuite")) GTEST_SKIP() << "no corpus at " << corpus;
  int compared = 0;
  for (const char* folder : {"pngsuite", "pillow"}) {
    for (const auto& entry : fs::directory_iterator(corpus / folder)) {
      if (entry.path().extension() != ".png") continue;
      const std::vector<uint8_t> file = testing::ReadFile(entry.path());
      // Keeps files whose header says depth 8 and colour type 2 (RGB) or 6 (RGBA), the two formats
      // DecodeWithLibrary can be asked for without conversion.
      if (file.size() < 26 || file[24] != 8 || (file[25] != 2 && file[25] != 6)) continue;
      SCOPED_TRACE(entry.path().filename().string());
      const bool withAlpha = file[25] == 6;
      const std::vector<uint8_t> expected = DecodeWithLibrary(file, withAlpha);
      report_.Clear();
      png_.Read(entry.path().string(), report_);
      const RasterImage& s = store_.SourceImage;
      // Works both ways: a file only one of the two readers accepts fails here.
      ASSERT_EQ(s.HasPixels(), !expected.empty());
      if (expected.empty()) continue;
      std::vector<uint8_t> samples;
      for (int64_t y = 0; y < s.height; ++y) {
        for (int64_t x = 0; x < s.width; ++x) {
          const uint8_t* bgr = s.Row(y) + 3 * x;
          samples.insert(samples.end(), {bgr[2], bgr[1], bgr[0]});
          // An RGBA file that is opaque everywhere is read without a plane, so 255 is filled in
          // where libspng returns it from the file.
          if (withAlpha) samples.push_back(s.HasAlpha() ? s.AlphaRow(y)[x] : 255);
        }
      }
      EXPECT_TRUE(samples == expected);
      ++compared;
    }
  }
  // Without this the test would pass even if the filter above let no file through.
  EXPECT_GT(compared, 0);
}

TEST_F(PngFormatTest, AnOutputThatCannotBeCreatedIsReported) {
  store_.ResultImage = VariedPicture(3, 3, false);
  // The parent folders do not exist and Write is not expected to make them, hence ENOENT in the
  // one error below.
  const std::string path = dir_ + "/no/such/folder/out.png";
  EXPECT_FALSE(png_.Write(path, report_));
  EXPECT_EQ(report_.errors(),
            std::vector<std::string>{FileFailure(msg::kWhileCreating, path, ENOENT)});
}

}  // namespace
}  // namespace skalivo
