// Classic jobs between the formats beyond the three: the output name's
// extension chooses the writer, and a picture with transparency keeps it in a
// format that stores it and is laid over white in one that does not.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "image/allocation.h"
#include "image/formats/bmp_format.h"
#include "image/formats/png_format.h"
#include "image/formats/webp_format.h"
#include "image/image_store.h"
#include "image/report.h"
#include "processing/alpha.h"
#include "processing/resampler.h"
#include "testing/bmp_files.h"
#include "testing/files.h"
#include "testing/process.h"
#include "testing/temp_folder.h"

namespace skalivo {
namespace {

using testing::MakeBmp24;
using testing::ReadFile;
using testing::RunProcess;
using testing::TempFolder;
using testing::WriteFile;

const std::string kProgram = SKALIVO_BINARY;

// The colour bytes (no padding) and the alpha plane of a picture.
std::vector<uint8_t> ColourOf(const RasterImage& image) {
  std::vector<uint8_t> bytes;
  for (int64_t y = 0; y < image.height; ++y) {
    bytes.insert(bytes.end(), image.Row(y), image.Row(y) + 3 * image.width);
  }
  return bytes;
}
std::vector<uint8_t> AlphaOf(const RasterImage& image) {
  if (!image.HasAlpha()) return {};
  return {image.alpha.get(), image.alpha.get() + image.AlphaByteCount()};
}

TEST(FormatsJob, TheOutputsExtensionChoosesTheWriter) {
  TempFolder dir;
  Report report;
  WriteFile(dir / "photo.bmp", MakeBmp24(40, 30));
  struct Case {
    const char* name;
    std::string signature;
  };
  const Case cases[] = {{"out.png", "\x89PNG\r\n\x1A\n"},
                        {"out.webp", "RIFF"},
                        {"out.jpeg", "\xFF\xD8\xFF"},
                        {"out.bmp", "BM"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r =
        RunProcess(kProgram, {"I" + (dir / "photo.bmp"), "O" + (dir / c.name), "W20", "H15", "E"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const std::vector<uint8_t> bytes = ReadFile(dir / c.name);
    ASSERT_GE(bytes.size(), c.signature.size());
    EXPECT_EQ(std::memcmp(bytes.data(), c.signature.data(), c.signature.size()), 0);
  }
  // The PNG holds exactly the pixels of the BMP written by the same job.
  ImageStore store;
  BmpFormat bmp(store);
  bmp.Read(dir / "out.bmp", report);
  const std::vector<uint8_t> fromBmp = ColourOf(store.SourceImage);
  PngFormat png(store);
  png.Read(dir / "out.png", report);
  EXPECT_EQ(ColourOf(store.SourceImage), fromBmp);
  EXPECT_FALSE(store.SourceImage.HasAlpha());
}

TEST(FormatsJob, TransparencyIsKeptOrLaidOverWhite) {
  TempFolder dir;
  Report report;
  // A 9 × 7 picture of varied colour and opacity, fully transparent and
  // opaque pixels among them, written as a PNG.
  ImageStore made;
  RasterImage& picture = made.ResultImage;
  picture.width = 9;
  picture.height = 7;
  picture.pixels = AllocateBuffer(picture.ByteCount());
  picture.AllocateAlpha();
  for (int64_t y = 0; y < 7; ++y) {
    for (int64_t x = 0; x < 9; ++x) {
      for (int k = 0; k < 3; ++k) picture.Row(y)[3 * x + k] = uint8_t(x * 31 + y * 17 + k * 90);
      picture.AlphaRow(y)[x] = uint8_t((x + 2 * y) % 5 == 0 ? 0 : (x == y ? 255 : x * 28 + y));
    }
  }
  PngFormat maker(made);
  ASSERT_TRUE(maker.Write(dir / "clear.png", report));

  // What the rule gives, computed here on the picture as read.
  ImageStore expected;
  PngFormat reader(expected);
  reader.Read(dir / "clear.png", report);
  ASSERT_TRUE(expected.SourceImage.HasAlpha());

  for (const char* out : {"kept.png", "flat.bmp", "lossy.webp"}) {
    SCOPED_TRACE(out);
    // 20 × 15 from 9 × 7 (the size rule's choice) grows both ways.
    const auto r =
        RunProcess(kProgram, {"I" + (dir / "clear.png"), "O" + (dir / out), "W20", "H15", "E"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ImageStore got;
    if (std::string(out).ends_with(".bmp")) {
      BmpFormat(got).Read(dir / out, report);
    } else if (std::string(out).ends_with(".png")) {
      PngFormat(got).Read(dir / out, report);
    } else {
      WebpFormat(got).Read(dir / out, report);
    }
    ASSERT_TRUE(got.SourceImage.HasPixels());
    const int32_t w = got.SourceImage.width;
    const int32_t h = got.SourceImage.height;
    ASSERT_TRUE(Resize(expected, w, h, false, nullptr, report));
    if (std::string(out).ends_with(".bmp")) {
      CompositeOverWhite(expected.ResultImage);
      EXPECT_EQ(ColourOf(got.SourceImage), ColourOf(expected.ResultImage));
      EXPECT_FALSE(got.SourceImage.HasAlpha());
    } else if (std::string(out).ends_with(".png")) {
      EXPECT_EQ(ColourOf(got.SourceImage), ColourOf(expected.ResultImage));
      EXPECT_EQ(AlphaOf(got.SourceImage), AlphaOf(expected.ResultImage));
    } else {
      // Lossy by default: the opacity survives, the colour only nearly.
      EXPECT_TRUE(got.SourceImage.HasAlpha());
    }
  }
}

}  // namespace
}  // namespace skalivo
