// Photos through PNG, WebP and HEIF files: their orientation, profile and
// metadata read, written and carried from one format into another; damaged
// metadata ignored with a warning.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "conversion/conversion.h"
#include "image/formats/format_registry.h"
#include "image/formats/heif_format.h"
#include "image/formats/jpeg_format.h"
#include "image/formats/png_format.h"
#include "image/formats/webp_format.h"
#include "image/metadata/exif.h"
#include "image/metadata/orientation.h"
#include "image/metadata/photo_preparation.h"
#include "testing/photo_files.h"
#include "testing/temp_folder.h"

namespace skalivo {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

constexpr char kXmp[] = R"(<rdf:Description tiff:Orientation="6" tiff:Make="Skalivo"/>)";

// The colour bytes of a picture, without padding.
Bytes Pixels(const RasterImage& image) {
  Bytes out;
  for (int64_t y = 0; y < image.height; ++y) {
    out.insert(out.end(), image.Row(y), image.Row(y) + 3 * int64_t{image.width});
  }
  return out;
}

// The mean difference of two pictures' samples; a large number when their
// sizes differ.
double MeanDifference(const RasterImage& a, const RasterImage& b) {
  if (a.width != b.width || a.height != b.height) return 1e9;
  const Bytes pa = Pixels(a);
  const Bytes pb = Pixels(b);
  double sum = 0;
  for (size_t i = 0; i < pa.size(); ++i) sum += std::abs(int{pa[i]} - int{pb[i]});
  return sum / static_cast<double>(pa.size());
}

// The CRC of a PNG chunk's type and data.
uint32_t ChunkCrc(const Bytes& typeAndData) {
  uint32_t crc = 0xFFFFFFFF;
  for (uint8_t b : typeAndData) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  return ~crc;
}

// `png` with a chunk of `type` and `data` put right after its header chunk;
// its CRC made wrong when asked.
Bytes WithChunk(const Bytes& png, const std::string& type, const Bytes& data, bool badCrc = false) {
  Bytes body(type.begin(), type.end());
  body.insert(body.end(), data.begin(), data.end());
  const uint32_t crc = ChunkCrc(body) ^ (badCrc ? 1 : 0);
  Bytes chunk;
  for (uint32_t v : {static_cast<uint32_t>(data.size())}) {
    for (int s = 24; s >= 0; s -= 8) chunk.push_back(static_cast<uint8_t>(v >> s));
  }
  chunk.insert(chunk.end(), body.begin(), body.end());
  for (int s = 24; s >= 0; s -= 8) chunk.push_back(static_cast<uint8_t>(crc >> s));
  Bytes out = png;
  out.insert(out.begin() + 33, chunk.begin(), chunk.end());  // signature and IHDR
  return out;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

class PhotoFormatsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A picture stored landscape whose pixels all differ.
    const std::string jpeg = dir_ / "picture.jpg";
    testing::WriteFile(jpeg, testing::JpegWithMarkers(20, 12, {}));
    ImageStore store;
    Report report;
    JpegFormat(store).Read(jpeg, report);
    ASSERT_TRUE(store.SourceImage.HasPixels());
    picture_ = std::move(store.SourceImage);
  }

  // Writes the picture to `name` by its extension (WebP lossless) with
  // `metadata` beside it.
  std::string Save(const std::string& name, const PhotoMetadata& metadata) {
    ImageStore store;
    store.ResultImage = Upright(picture_, 1);
    store.ResultMetadata = metadata;
    store.bitsPerPixel = 24;
    FormatRegistry registry(store);
    registry.webp().SetSettings({.lossless = true});
    Report report;
    ImageFormat* format = registry.FormatForOutput(dir_ / name, report);
    EXPECT_NE(format, nullptr);
    EXPECT_TRUE(format->Write(dir_ / name, report));
    EXPECT_TRUE(report.messages().empty());
    return dir_ / name;
  }

  std::string Put(const std::string& name, const Bytes& bytes) {
    testing::WriteFile(dir_ / name, bytes);
    return dir_ / name;
  }

  // What a file holds, as its reader gives it.
  ImageStore Load(const std::string& path, Report* report = nullptr) {
    ImageStore store;
    Report own;
    Report& r = report != nullptr ? *report : own;
    FormatRegistry registry(store);
    ImageFormat* format = registry.DetectInputFormat(path, r);
    EXPECT_NE(format, nullptr) << path;
    if (format != nullptr) format->Read(path, r);
    EXPECT_TRUE(store.SourceImage.HasPixels()) << path;
    return store;
  }

  ConversionEnd Convert(const std::string& in, const std::string& out,
                        std::optional<PhotoOptions> photo) {
    ConversionSettings s;
    s.inputPath = in;
    s.outputPath = out;
    s.targetWidth = 10;
    s.targetHeight = 30;
    s.photo = photo;
    s.webpLossless = true;
    Conversion conversion(s);
    const ConversionEnd end = conversion.Run();
    EXPECT_TRUE(conversion.report().messages().empty());
    return end;
  }

  RasterImage picture_;
  const Bytes profile_ = testing::Noise(3000, 17);
  const testing::ExifTestBlock exif_ = testing::MakeExif({.orientation = 6});
  testing::TempFolder dir_;
};

// A phone photo (orientation 6, a profile, EXIF with a thumbnail, XMP) from
// each format into another: upright, exactly the pixels the classic job
// makes of the upright picture; the profile byte for byte; the EXIF block
// and the XMP packet only when asked, saying orientation 1, no thumbnail.
TEST_F(PhotoFormatsTest, MetadataTravelsBetweenFormats) {
  PhotoMetadata phone;
  phone.orientation = 6;
  phone.icc = profile_;
  phone.exif = exif_.bytes;
  phone.xmp = Text(kXmp);
  const std::pair<std::string, std::string> trips[] = {
      {"png", "png"}, {"webp", "webp"}, {"jpg", "png"}, {"png", "jpg"}, {"jpg", "webp"}};
  for (const auto& [from, to] : trips) {
    const std::string in = Save("in." + from, phone);
    const ImageStore stored = Load(in);
    ASSERT_EQ(stored.SourceMetadata.orientation, 6);
    ASSERT_EQ(stored.SourceMetadata.exif, exif_.bytes);
    // The classic job's output for the upright picture, as its reader sees it.
    ImageStore upright;
    upright.ResultImage = Upright(stored.SourceImage, 6);
    upright.bitsPerPixel = 24;
    Report report;
    ASSERT_TRUE(PngFormat(upright).Write(dir_ / "upright.png", report));
    ASSERT_EQ(Convert(dir_ / "upright.png", dir_ / ("classic." + to), std::nullopt),
              ConversionEnd::kWritten);
    const Bytes want = Pixels(Load(dir_ / ("classic." + to)).SourceImage);

    for (const bool keep : {false, true}) {
      SCOPED_TRACE(from + " to " + to + (keep ? ", metadata kept" : ""));
      const std::string out = dir_ / ("out." + to);
      ASSERT_EQ(Convert(in, out, PhotoOptions{.keepMetadata = keep}), ConversionEnd::kWritten);
      const ImageStore written = Load(out);
      EXPECT_EQ(Pixels(written.SourceImage), want);
      EXPECT_EQ(written.SourceMetadata.icc, profile_);
      EXPECT_EQ(written.SourceMetadata.orientation, 1);
      if (!keep) {
        EXPECT_TRUE(written.SourceMetadata.exif.empty());
        EXPECT_TRUE(written.SourceMetadata.xmp.empty());
        continue;
      }
      EXPECT_EQ(written.SourceMetadata.exif, *PatchExif(exif_.bytes, 1));
      EXPECT_FALSE(ReadExif(written.SourceMetadata.exif).hasThumbnail);
      EXPECT_EQ(written.SourceMetadata.xmp,
                Text(R"(<rdf:Description tiff:Orientation="1" tiff:Make="Skalivo"/>)"));
    }
  }
}

// Files of other programs, each stored turned or mirrored, come out as
// their upright counterpart shows: of the eight ways that picture can lie, the
// upright one is the nearest (lossy coding changes the rest). HEIF files are
// turned by their own transforms, and an EXIF orientation beside them is not
// applied a second time.
TEST_F(PhotoFormatsTest, CorpusPicturesComeOutUpright) {
  const fs::path corpus = SKALIVO_SOURCE_DIR "/../shared/corpus/pillow";
  if (!fs::exists(corpus / "hopper_orientation_2.webp")) GTEST_SKIP() << "no picture corpus";
  struct Case {
    std::string file, upright;
    int stored;   // the orientation the file states
    int turnRef;  // how the counterpart's pixels are to be turned to be upright
  };
  // ImageMagick's file holds the counterpart's pixels and orientation 3.
  std::vector<Case> cases = {{"exif_imagemagick_orientation.png", "exif_imagemagick.png", 3, 3}};
  for (int o = 2; o <= 8; ++o) {
    cases.push_back({"hopper_orientation_" + std::to_string(o) + ".webp", "hopper.webp", o, 1});
  }
  if (HeifFormat::Available()) {
    for (const char* name :
         {"rot0mir1", "rot1mir0", "rot1mir1", "rot2mir0", "rot2mir1", "rot3mir0", "rot3mir1"}) {
      cases.push_back({std::string("avif/") + name + ".avif", "avif/rot0mir0.avif", 1, 1});
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ImageStore store = Load(corpus / c.file);
    EXPECT_EQ(store.SourceMetadata.orientation, c.stored);
    Report report;
    ASSERT_TRUE(PreparePhoto(store, PhotoOptions{.keepMetadata = true}, report));
    EXPECT_TRUE(report.messages().empty());
    const RasterImage upright = Upright(Load(corpus / c.upright).SourceImage, c.turnRef);
    const double want = MeanDifference(store.SourceImage, upright);
    EXPECT_LT(want, 10);
    for (int other = 2; other <= 8; ++other) {
      EXPECT_LT(want, MeanDifference(store.SourceImage, Upright(upright, other))) << other;
    }
    if (!store.ResultMetadata.exif.empty()) {
      EXPECT_EQ(ReadExif(store.ResultMetadata.exif).orientation, 1);
    }
  }
}

// Damaged metadata never fails the read: the picture is the one the file
// holds, taken as stored, and the message list says what was left out.
TEST_F(PhotoFormatsTest, DamagedMetadataGivesAWarningAndTheWholePicture) {
  PhotoMetadata none;
  const Bytes png = testing::ReadFile(Save("plain.png", none));
  Bytes cutExif = exif_.bytes;
  cutExif.resize(30);
  PhotoMetadata cut;
  cut.exif = cutExif;
  cut.icc = profile_;
  // A name, the compression method, then bytes that do not inflate.
  const Bytes badProfile = {'I', 'C', 'C', 0, 0, 'n', 'o', 't', ' ', 'z'};
  Bytes badXmp = Text("XML:com.adobe.xmp");
  badXmp.insert(badXmp.end(), {0, 1, 0, 0, 0, 'n', 'o', 't', ' ', 'z'});
  struct Case {
    const char* what;
    std::string path;
    bool keepsProfile;
  };
  const Case cases[] = {
      {"eXIf, wrong CRC", Put("a.png", WithChunk(png, "eXIf", exif_.bytes, true)), false},
      {"iCCP, not deflated", Put("b.png", WithChunk(png, "iCCP", badProfile)), false},
      {"iTXt XMP, not deflated", Put("c.png", WithChunk(png, "iTXt", badXmp)), false},
      {"PNG EXIF cut off", Save("d.png", cut), true},
      {"WebP EXIF cut off", Save("e.webp", cut), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Report report;
    ImageStore store = Load(c.path, &report);
    EXPECT_TRUE(report.messages().empty());
    EXPECT_EQ(Pixels(store.SourceImage), Pixels(picture_));
    EXPECT_EQ(store.SourceMetadata.orientation, 1);
    EXPECT_EQ(store.SourceMetadata.warnings.size(), 1u);
    EXPECT_EQ(store.SourceMetadata.icc.empty(), !c.keepsProfile);
    // The conversion moves the warning into its messages and writes.
    ASSERT_TRUE(PreparePhoto(store, PhotoOptions{.keepMetadata = true}, report));
    ASSERT_EQ(report.messages().size(), 1u);
    EXPECT_EQ(report.messages()[0].kind, MessageKind::kWarning);
    EXPECT_TRUE(store.ResultMetadata.exif.empty()) << "an untrusted block is not written";
  }
}

// Some tools put JPEG's "Exif\0\0" before the TIFF header of an eXIf chunk
// (as the WebP corpus files do in their EXIF chunks): the block is read all
// the same.
TEST_F(PhotoFormatsTest, AnExifChunkWithJpegsPrefixIsRead) {
  Bytes prefixed = {'E', 'x', 'i', 'f', 0, 0};
  prefixed.insert(prefixed.end(), exif_.bytes.begin(), exif_.bytes.end());
  const Bytes png = testing::ReadFile(Save("plain.png", PhotoMetadata{}));
  const ImageStore store = Load(Put("prefixed.png", WithChunk(png, "eXIf", prefixed)));
  EXPECT_EQ(store.SourceMetadata.orientation, 6);
  EXPECT_EQ(store.SourceMetadata.exif, exif_.bytes);
  EXPECT_TRUE(store.SourceMetadata.warnings.empty());
}

// One store reads file after file (the window, a batch's worker): each read
// states only its own file's metadata, never an earlier file's orientation.
TEST_F(PhotoFormatsTest, EachReadStatesOnlyItsOwnFilesMetadata) {
  PhotoMetadata phone;
  phone.orientation = 6;
  phone.icc = profile_;
  phone.exif = exif_.bytes;
  const std::string photo = Save("photo.png", phone);
  std::vector<std::string> plain = {Save("plain.png", {}), Save("plain.webp", {})};
  const fs::path avif = SKALIVO_SOURCE_DIR "/../shared/corpus/pillow/avif/hopper.avif";
  if (HeifFormat::Available() && fs::exists(avif)) plain.push_back(avif.string());
  for (const std::string& path : plain) {
    SCOPED_TRACE(path);
    ImageStore store;
    FormatRegistry registry(store);
    Report report;
    for (const std::string& file : {photo, path}) {
      ImageFormat* format = registry.DetectInputFormat(file, report);
      ASSERT_NE(format, nullptr);
      format->Read(file, report);
    }
    EXPECT_TRUE(report.messages().empty());
    EXPECT_TRUE(store.SourceMetadata.empty());
    EXPECT_EQ(store.SourceMetadata.orientation, 1);
  }
}

}  // namespace
}  // namespace skalivo
