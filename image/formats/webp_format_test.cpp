/*
 * Writes generated pictures to WebP files in a temporary folder, reads them back through the same
 * store and compares `ResultImage`, which was sent, with `SourceImage`, which came back. The
 * refusal cases damage a good file's bytes or lower the allocation limit, then check the error and
 * the emptied picture. The allocation limit and the thread count outlive a fixture, so the tests
 * that change them put them back. Sample files are read only when their folder exists. The HEIF
 * tests use a store and report of their own and also accept a machine without the library.
 */
#include "image/formats/webp_format.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <webp/encode.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "image/allocation.h"
#include "image/file_messages.h"
#include "image/formats/heif_format.h"
#include "image/messages.h"
#include "image/report.h"
#include "image/thread_pool.h"
#include "testing/temp_folder.h"

namespace skalivo {
namespace {

namespace fs = std::filesystem;

// The macro must expand to a string literal, as it is joined to the next one. The folder lies
// outside the source tree, so tests check that it exists first.
const std::string kPillow = SKALIVO_SOURCE_DIR "/../shared/corpus/pillow";

// A picture whose colour is 0 wherever it is fully transparent, as after
// resampling (a lossless encoder may change colour under zero opacity).
RasterImage Picture(int32_t width, int32_t height, bool withAlpha) {
  RasterImage image;
  image.width = width;
  image.height = height;
  // Needs the sides set above, since `ByteCount` is worked out from them.
  image.pixels = AllocateBuffer(image.ByteCount());
  std::memset(image.pixels.get(), 0, size_t(image.ByteCount()));
  if (withAlpha) image.AllocateAlpha();
  for (int64_t y = 0; y < height; ++y) {
    for (int64_t x = 0; x < width; ++x) {
      // The cast can wrap to 0 as well: x = 1, y = 196 gives 256, stored as 0. The colour below
      // therefore tests the stored `a`, not the position.
      const uint8_t a = withAlpha ? static_cast<uint8_t>((x + y) % 4 == 0 ? 0 : 60 * x + y) : 255;
      if (withAlpha) image.AlphaRow(y)[x] = a;
      for (int k = 0; k < 3; ++k) {
        image.Row(y)[3 * x + k] = a == 0 ? 0 : static_cast<uint8_t>(x * 40 + y * 20 + k * 70);
      }
    }
  }
  return image;
}

class WebpFormatTest : public ::testing::Test {
 protected:
  // Runs even after a failed ASSERT, so a small limit set by one case cannot starve the tests that
  // follow.
  void TearDown() override { SetAllocationLimitForTesting(-1); }

  // Order matters here: `webp_` takes a reference to `store_`, and `dir_` is computed from
  // `folder_`, so each user must be declared after what it uses.
  ImageStore store_;
  WebpFormat webp_{store_};
  Report report_;
  testing::TempFolder folder_;
  const std::string dir_ = folder_.path().string();
};

TEST_F(WebpFormatTest, LosslessFilesGiveBackExactlyWhatWasWritten) {
  webp_.SetSettings({75, true});
  for (const bool withAlpha : {false, true}) {
    SCOPED_TRACE(withAlpha ? "with alpha" : "opaque");
    store_.ResultImage = Picture(7, 5, withAlpha);
    const std::string path = dir_ + "/out.webp";
    ASSERT_TRUE(webp_.Write(path, report_));
    webp_.Read(path, report_);
    const RasterImage& back = store_.SourceImage;
    const RasterImage& sent = store_.ResultImage;
    ASSERT_TRUE(back.HasPixels());
    ASSERT_EQ(back.width, 7);
    ASSERT_EQ(back.height, 5);
    // Holds for the alpha pass because pixel (0, 0) has opacity 0; `Read` drops an alpha plane
    // that is opaque everywhere.
    ASSERT_EQ(back.HasAlpha(), withAlpha);
    // Every visible pixel's colour is kept; under zero opacity the encoder
    // may store any colour, and none of it can show.
    for (int64_t y = 0; y < 5; ++y) {
      for (int64_t x = 0; x < 7; ++x) {
        if (withAlpha && sent.AlphaRow(y)[x] == 0) continue;
        EXPECT_EQ(std::memcmp(back.Row(y) + 3 * x, sent.Row(y) + 3 * x, 3), 0) << x << "," << y;
      }
    }
    if (withAlpha) {
      EXPECT_EQ(std::memcmp(back.alpha.get(), sent.alpha.get(), 35), 0);
    }
  }
  // The report is not cleared between passes, so this covers both writes and both reads.
  EXPECT_TRUE(report_.errors().empty());
}

TEST_F(WebpFormatTest, LossyQualityTradesSizeForLikeness) {
  // A smooth picture, as photographs mostly are.
  RasterImage smooth = Picture(64, 48, false);
  for (int64_t y = 0; y < 48; ++y) {
    for (int64_t i = 0; i < 3 * 64; ++i) smooth.Row(y)[i] = static_cast<uint8_t>(i + 2 * y);
  }
  store_.ResultImage = std::move(smooth);
  // The defaults must be checked before the loop replaces the settings.
  EXPECT_EQ(webp_.settings().quality, 75);
  EXPECT_FALSE(webp_.settings().lossless);
  std::vector<uintmax_t> sizes;
  for (const int quality : {10, 95}) {
    webp_.SetSettings({quality, false});
    const std::string path = dir_ + "/q" + std::to_string(quality) + ".webp";
    ASSERT_TRUE(webp_.Write(path, report_));
    sizes.push_back(fs::file_size(path));
    webp_.Read(path, report_);
    ASSERT_TRUE(store_.SourceImage.HasPixels());
    EXPECT_FALSE(store_.SourceImage.HasAlpha());
    int64_t error = 0;
    for (int64_t y = 0; y < 48; ++y) {
      for (int64_t i = 0; i < 3 * 64; ++i) {
        error += std::abs(store_.SourceImage.Row(y)[i] - store_.ResultImage.Row(y)[i]);
      }
    }
    // Mean difference per colour byte, over 48 * 3 * 64 = 9216 bytes. The division truncates, so a
    // limit of 3 admits a total of up to 27647.
    EXPECT_LT(error / (48 * 3 * 64), quality == 95 ? 3 : 12) << quality;
  }
  EXPECT_LT(sizes[0], sizes[1]);
}

// A file that cannot be opened gives an empty vector, so check that it was written before
// comparing.
std::vector<char> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Compares row by row, only the bytes that hold pixels, so whatever a stride adds at a row's end
// has no say.
bool SamePicture(const RasterImage& a, const RasterImage& b) {
  if (a.width != b.width || a.height != b.height || a.HasAlpha() != b.HasAlpha()) return false;
  for (int64_t y = 0; y < a.height; ++y) {
    if (std::memcmp(a.Row(y), b.Row(y), 3 * size_t(a.width)) != 0) return false;
    if (a.HasAlpha() && std::memcmp(a.AlphaRow(y), b.AlphaRow(y), size_t(a.width)) != 0) {
      return false;
    }
  }
  return true;
}

// The library's threads, asked for when passes may use several, change
// neither a lossy file's bytes, which stay those of the library's one-call
// encoder, nor the rows read back.
TEST_F(WebpFormatTest, ThreadsChangeNeitherTheBytesWrittenNorTheRowsRead) {
  const int before = SetThreadCount(1);
  std::vector<std::string> reads;
  for (const bool withAlpha : {false, true}) {
    SCOPED_TRACE(withAlpha ? "with alpha" : "opaque");
    // Neither side is a multiple of 16 (301 = 18 * 16 + 13, 203 = 12 * 16 + 11), so the lossy
    // encoder also meets partial blocks at the right and bottom edges.
    store_.ResultImage = Picture(301, 203, withAlpha);
    const RasterImage& image = store_.ResultImage;
    std::vector<std::vector<char>> files;
    for (const int threads : {1, 6}) {
      SetThreadCount(threads);
      const std::string path = dir_ + "/t" + std::to_string(threads) + ".webp";
      ASSERT_TRUE(webp_.Write(path, report_));
      files.push_back(FileBytes(path));
    }
    EXPECT_EQ(files[0], files[1]);
    if (!withAlpha) {
      uint8_t* encoded = nullptr;
      // The 75 must match the default of `WebpSettings::quality`, which this test leaves in place.
      // Only the opaque picture is compared, because this call takes three bytes a pixel.
      const size_t size = WebPEncodeBGR(image.pixels.get(), image.width, image.height,
                                        static_cast<int>(image.stride()), 75, &encoded);
      EXPECT_EQ(std::vector<char>(encoded, encoded + size), files[0]);
      WebPFree(encoded);
    }
    reads.push_back(dir_ + (withAlpha ? "/alpha.webp" : "/opaque.webp"));
    // The next pass writes t1.webp again, so the file is renamed to keep it for the reads below.
    fs::rename(dir_ + "/t1.webp", reads.back());
  }
  if (fs::is_directory(kPillow)) {
    for (const char* name : {"flower.webp", "flower2.webp", "hopper.webp", "transparent.webp"}) {
      reads.push_back(kPillow + "/" + name);
    }
  }
  for (const std::string& path : reads) {
    SCOPED_TRACE(path);
    SetThreadCount(1);
    webp_.Read(path, report_);
    // The second `Read` clears `SourceImage`, so the first result has to be moved out before it.
    RasterImage alone = std::move(store_.SourceImage);
    SetThreadCount(6);
    webp_.Read(path, report_);
    ASSERT_TRUE(alone.HasPixels());
    EXPECT_TRUE(SamePicture(alone, store_.SourceImage));
  }
  SetThreadCount(before);
  EXPECT_TRUE(report_.errors().empty());
}

TEST_F(WebpFormatTest, RefusalsSayWhyAndLeaveNoPicture) {
  store_.ResultImage = Picture(40, 40, true);
  webp_.SetSettings({75, true});
  ASSERT_TRUE(webp_.Write(dir_ + "/good.webp", report_));
  std::ifstream in(dir_ + "/good.webp", std::ios::binary);
  const std::vector<char> good((std::istreambuf_iterator<char>(in)), {});
  // The stream is a temporary that closes at the end of its statement, so the bytes are on disk
  // before the path is returned.
  auto put = [&](const std::string& name, const std::vector<char>& bytes) {
    std::ofstream(dir_ + "/" + name, std::ios::binary)
        .write(bytes.data(), std::streamsize(bytes.size()));
    return dir_ + "/" + name;
  };
  // Half the file still has a whole header, so `Read` gets past the header check and fails in
  // decoding instead.
  std::vector<char> cut(good.begin(), good.begin() + good.size() / 2);
  // The lossless header's 14-bit sides (after the signature byte at 20) set
  // to 16384 × 16384: 268 megapixels claimed by a file of a few hundred
  // bytes, refused before anything is allocated.
  ASSERT_EQ(std::string(good.data() + 12, 4), "VP8L");
  std::vector<char> dense = good;
  uint32_t bits = 0;
  std::memcpy(&bits, dense.data() + 21, 4);
  // Sides are stored less one, so 16383 stands for 16384. The mask clears the low 28 bits, two
  // sides of 14, and keeps the top four, which hold the alpha flag and the version.
  bits = (bits & ~((uint32_t{1} << 28) - 1)) | 16383u | (16383u << 14);
  std::memcpy(dense.data() + 21, &bits, 4);
  struct Case {
    std::string path;
    int64_t limit;
    std::string message;
  };
  // With a limit of 8000 the good file is refused: 40 × 40 needs 4800 colour bytes, 1600 of alpha
  // and 6400 for the four-byte rows decoded first, 12800 together.
  const Case cases[] = {
      {put("text.webp", {'R', 'I', 'F', 'F', 'x'}), -1, msg::kWebpNot},
      {put("cut.webp", cut), -1, msg::kWebpNotDecoded},
      {dir_ + "/good.webp", 8000, msg::FormatMessage(msg::kWebpTooLarge, 40, 40)},
      {put("dense.webp", dense), -1, msg::FormatMessage(msg::kWebpTooLarge, 16384, 16384)},
      {dir_ + "/missing.webp", -1,
       msg::FormatMessage(msg::kCouldNotOpen, (dir_ + "/missing.webp").c_str())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    SetAllocationLimitForTesting(c.limit);
    // Planted so that the check below proves `Read` drops an earlier picture, even when the file
    // cannot be opened.
    store_.SourceImage.pixels = AllocateBuffer(8);
    report_.Clear();
    webp_.Read(c.path, report_);
    EXPECT_FALSE(store_.SourceImage.HasPixels());
    EXPECT_FALSE(store_.SourceImage.HasAlpha());
    // Comparing the whole list also rules out a second error.
    EXPECT_EQ(report_.errors(), std::vector<std::string>{c.message});
  }
}

TEST_F(WebpFormatTest, PillowFilesIncludingAnAnimationsFirstFrame) {
  if (!fs::is_directory(kPillow)) GTEST_SKIP() << "no corpus at " << kPillow;
  struct Case {
    const char* name;
    int32_t width, height;
    bool alpha;
  };
  // `Read` decodes an animation with an alpha plane whatever the file says, so `false` for
  // iss634.webp shows that the opaque plane was dropped.
  const Case cases[] = {
      {"hopper.webp", 128, 128, false},
      {"transparent.webp", 200, 150, true},
      {"iss634.webp", 245, 245, false},  // animated: the first frame, opaque, on its canvas
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    report_.Clear();
    webp_.Read(kPillow + "/" + c.name, report_);
    ASSERT_TRUE(store_.SourceImage.HasPixels())
        << (report_.errors().empty() ? "" : report_.errors()[0]);
    EXPECT_EQ(store_.SourceImage.width, c.width);
    EXPECT_EQ(store_.SourceImage.height, c.height);
    EXPECT_EQ(store_.SourceImage.HasAlpha(), c.alpha);
  }
}

TEST(HeifFormatTest, PillowFilesReadWhenTheLibraryIsThere) {
  if (!fs::is_directory(kPillow)) GTEST_SKIP() << "no corpus at " << kPillow;
  Report report;
  ImageStore store;
  HeifFormat heif(store);
  struct Case {
    const char* name;
    bool alpha;
  };
  const Case cases[] = {{"avif/hopper.avif", false},
                        {"avif/hopper.heif", false},
                        {"avif/transparency.avif", true},
                        {"avif/rot1mir0.avif", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    report.Clear();
    heif.Read(kPillow + "/" + c.name, report);
    if (!HeifFormat::Available()) {
      EXPECT_FALSE(store.SourceImage.HasPixels());
      EXPECT_EQ(report.errors(), std::vector<std::string>{msg::kHeifNotAvailable});
      continue;
    }
    ASSERT_TRUE(store.SourceImage.HasPixels())
        << (report.errors().empty() ? "" : report.errors()[0]);
    EXPECT_EQ(store.SourceImage.HasAlpha(), c.alpha);
    EXPECT_EQ(store.planes, 1);
  }
  report.Clear();
  // A WebP file must be refused with or without the library. The message differs between the two,
  // so only the number of errors is checked.
  heif.Read(kPillow + "/hopper.webp", report);
  EXPECT_FALSE(store.SourceImage.HasPixels());
  EXPECT_EQ(report.errors().size(), 1u);
}

// The library is loaded only when a HEIF file is read; one that cannot be
// loaded, or that is not libheif, refuses the file as not available instead
// of calling through a missing function. The file is a bare file type box,
// which libheif itself refuses as damaged.
TEST(HeifFormatTest, WithoutTheLibraryAFileIsRefusedAsNotAvailable) {
  testing::TempFolder dir;
  const std::string file = dir / "photo.heic";
  // The length is explicit because the literal starts with a zero byte. It is split after `\x10`
  // because a hex escape takes every hex digit that follows, and the `f` of `ftyp` is one.
  std::ofstream(file, std::ios::binary) << std::string(
      "\0\0\0\x10"
      "ftypheic\0\0\0\0",
      16);
  struct Case {
    const char* library;
    bool isLibheif;
  };
  const Case cases[] = {{HeifFormat::kLibraryFile, true},
                        {"libskalivo-no-such-library.so.1", false},
                        {"libc.so.6", false}};  // loads, but has none of the functions
  for (const Case& c : cases) {
    SCOPED_TRACE(c.library);
    Report report;
    ImageStore store;
    HeifFormat heif(store, c.library);
    heif.Read(file, report);
    EXPECT_FALSE(store.SourceImage.HasPixels());
    ASSERT_EQ(report.errors().size(), 1u);
    if (c.isLibheif && HeifFormat::Available()) {
      // `rfind` from position 0 can match only at the start, so this tests the beginning of the
      // message and leaves the detail after it open.
      EXPECT_EQ(report.errors()[0].rfind(msg::FormatMessage(msg::kHeifNotReadable, ""), 0), 0u)
          << report.errors()[0];
    } else {
      EXPECT_EQ(report.errors()[0], msg::kHeifNotAvailable);
    }
  }
}

}  // namespace
}  // namespace skalivo
