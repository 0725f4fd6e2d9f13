// The JPEG reader and writer with metadata markers: what they take in, that
// the pixels are not concerned, and that they write it back whole.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "image/formats/jpeg_format.h"
#include "image/image_store.h"
#include "image/messages.h"
#include "image/metadata/exif.h"
#include "image/metadata/orientation.h"
#include "testing/photo_files.h"
#include "testing/temp_folder.h"

namespace skalivo {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::Marker;

// Splits `profile` into pieces of `pieceSize` and gives their markers in the
// order of `order` (piece indices from 0).
std::vector<Marker> IccMarkers(const Bytes& profile, size_t pieceSize,
                               const std::vector<int>& order) {
  const int count = static_cast<int>((profile.size() + pieceSize - 1) / pieceSize);
  std::vector<Marker> markers;
  for (int i : order) {
    const size_t begin = static_cast<size_t>(i) * pieceSize;
    const Bytes piece(
        profile.begin() + static_cast<std::ptrdiff_t>(begin),
        profile.begin() + static_cast<std::ptrdiff_t>(std::min(profile.size(), begin + pieceSize)));
    markers.push_back({JPEG_APP0 + 2, testing::IccMarkerData(i + 1, count, piece)});
  }
  return markers;
}

// The pixel bytes of every row; the padding after them carries no meaning.
bool SamePixels(const RasterImage& a, const RasterImage& b) {
  if (a.width != b.width || a.height != b.height) return false;
  for (int32_t y = 0; y < a.height; ++y) {
    if (std::memcmp(a.Row(y), b.Row(y), static_cast<size_t>(3 * a.width)) != 0) return false;
  }
  return true;
}

class JpegMetadataTest : public ::testing::Test {
 protected:
  // Reads `file` into `store`.
  void ReadBytes(const Bytes& file, ImageStore& store) {
    const std::string path = dir_ / "in.jpg";
    testing::WriteFile(path, file);
    JpegFormat(store).Read(path, scratch_);
    ASSERT_TRUE(store.SourceImage.HasPixels());
  }

  testing::TempFolder dir_;
  Report scratch_;  // what the reads and writes report; the tests look at the files
};

constexpr int kWidth = 21;
constexpr int kHeight = 13;

TEST_F(JpegMetadataTest, ReadsOrientationExifXmpAndProfileLeavingThePixelsAlone) {
  ImageStore plain;
  ReadBytes(testing::JpegWithMarkers(kWidth, kHeight, {}), plain);
  EXPECT_TRUE(plain.SourceMetadata.empty());
  EXPECT_EQ(plain.SourceMetadata.orientation, 1);

  const std::string xmp = R"(<x:xmpmeta><rdf:Description tiff:Orientation="3"/></x:xmpmeta>)";
  const Bytes profile = testing::Noise(3000, 1);
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    const Bytes tiff =
        testing::MakeExif({.bigEndian = orientation % 2 == 0, .orientation = orientation}).bytes;
    std::vector<Marker> markers = {{JPEG_APP0 + 1, testing::ExifMarkerData(tiff)},
                                   {JPEG_APP0 + 1, testing::XmpMarkerData(xmp)}};
    for (Marker& m : IccMarkers(profile, 65519, {0})) markers.push_back(m);
    ImageStore store;
    ReadBytes(testing::JpegWithMarkers(kWidth, kHeight, markers), store);
    const PhotoMetadata& m = store.SourceMetadata;
    EXPECT_EQ(m.orientation, orientation);
    EXPECT_EQ(m.exif, tiff);
    EXPECT_EQ(std::string(m.xmp.begin(), m.xmp.end()), xmp);
    EXPECT_EQ(m.icc, profile);
    EXPECT_TRUE(m.warnings.empty());
    EXPECT_TRUE(SamePixels(store.SourceImage, plain.SourceImage));
  }
}

TEST_F(JpegMetadataTest, AProfileSplitOverMarkersInAnyOrderComesWhole) {
  // 150,000 bytes: three markers of at most 65,519 bytes of profile each.
  const Bytes profile = testing::Noise(150000, 2);
  for (const std::vector<int>& order :
       std::vector<std::vector<int>>{{0, 1, 2}, {2, 0, 1}, {2, 1, 0}}) {
    std::vector<Marker> markers = IccMarkers(profile, 65519, order);
    // Another APP2 marker and an EXIF block among the pieces change nothing.
    markers.insert(markers.begin() + 1, Marker{JPEG_APP0 + 2, {'F', 'P', 'X', 'R', 0}});
    markers.insert(markers.begin() + 2,
                   Marker{JPEG_APP0 + 1, testing::ExifMarkerData(testing::MakeExif({}).bytes)});
    ImageStore store;
    ReadBytes(testing::JpegWithMarkers(kWidth, kHeight, markers), store);
    EXPECT_EQ(store.SourceMetadata.icc, profile) << order[0] << order[1] << order[2];
    EXPECT_TRUE(store.SourceMetadata.warnings.empty());
  }
}

TEST_F(JpegMetadataTest, BadMetadataIsDroppedWithAWarningAndNothingPrinted) {
  const Bytes profile = testing::Noise(5000, 3);
  Bytes cutExif = testing::MakeExif({.orientation = 6}).bytes;
  cutExif.resize(cutExif.size() - 1);
  struct Case {
    const char* name;
    std::vector<Marker> markers;
    const char* warningStart;
  };
  const Case cases[] = {
      {"a piece missing", IccMarkers(profile, 2000, {0, 2}), msg::kIccUnreadable},
      {"a piece twice", IccMarkers(profile, 2000, {0, 1, 1, 2}), msg::kIccUnreadable},
      {"counts differ",
       {{JPEG_APP0 + 2, testing::IccMarkerData(1, 2, Bytes(10, 1))},
        {JPEG_APP0 + 2, testing::IccMarkerData(2, 3, Bytes(10, 2))}},
       msg::kIccUnreadable},
      {"piece 0",
       {{JPEG_APP0 + 2, testing::IccMarkerData(0, 1, Bytes(10, 1))}},
       msg::kIccUnreadable},
      {"a cut-off EXIF block",
       {{JPEG_APP0 + 1, testing::ExifMarkerData(cutExif)}},
       "EXIF block ignored"},
  };
  ImageStore plain;
  ReadBytes(testing::JpegWithMarkers(kWidth, kHeight, {}), plain);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageStore store;
    ::testing::internal::CaptureStderr();
    ReadBytes(testing::JpegWithMarkers(kWidth, kHeight, c.markers), store);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(store.SourceMetadata.icc.empty());
    EXPECT_EQ(store.SourceMetadata.orientation, 1);
    ASSERT_EQ(store.SourceMetadata.warnings.size(), 1u);
    EXPECT_EQ(store.SourceMetadata.warnings[0].rfind(c.warningStart, 0), 0u)
        << store.SourceMetadata.warnings[0];
    EXPECT_TRUE(SamePixels(store.SourceImage, plain.SourceImage));
  }
}

// What the writer adds is the metadata markers and nothing else: without
// them the file is the one written with no metadata, and read back they are
// what was written.
TEST_F(JpegMetadataTest, WrittenMetadataReadsBackWholeAndAddsOnlyItsMarkers) {
  ImageStore store;
  ReadBytes(testing::JpegWithMarkers(kWidth, kHeight, {}), store);
  store.ResultImage = Upright(store.SourceImage, 1);
  const std::string plainPath = dir_ / "plain.jpg";
  ASSERT_TRUE(JpegFormat(store).Write(plainPath, scratch_));

  const std::string xmp = "<x:xmpmeta/>";
  store.ResultMetadata.icc = testing::Noise(200000, 4);  // four markers
  store.ResultMetadata.exif = *PatchExif(testing::MakeExif({.orientation = 6}).bytes, 1);
  store.ResultMetadata.xmp.assign(xmp.begin(), xmp.end());
  const std::string path = dir_ / "meta.jpg";
  ASSERT_TRUE(JpegFormat(store).Write(path, scratch_));

  const Bytes plain = testing::ReadFile(plainPath);
  const Bytes written = testing::ReadFile(path);
  EXPECT_EQ(testing::WithoutMetadataMarkers(written), plain);
  EXPECT_EQ(testing::WithoutMetadataMarkers(plain), plain) << "no metadata, no markers";

  ImageStore back;
  ReadBytes(written, back);
  EXPECT_EQ(back.SourceMetadata.icc, store.ResultMetadata.icc);
  EXPECT_EQ(back.SourceMetadata.exif, store.ResultMetadata.exif);
  EXPECT_EQ(back.SourceMetadata.xmp, store.ResultMetadata.xmp);
  EXPECT_TRUE(back.SourceMetadata.warnings.empty());
}

// A block no marker can hold (an EXIF block from a format without JPEG's
// limit) stays behind with a warning; the rest is written.
TEST_F(JpegMetadataTest, ABlockTooLargeForAMarkerIsLeftOutWithAWarning) {
  ImageStore store;
  ReadBytes(testing::JpegWithMarkers(kWidth, kHeight, {}), store);
  store.ResultImage = Upright(store.SourceImage, 1);
  ByteBlock exif = testing::MakeExif({.orientation = 1}).bytes;
  exif.resize(70000);
  store.ResultMetadata.exif = exif;
  store.ResultMetadata.icc = testing::Noise(500, 1);
  Report report;
  ASSERT_TRUE(JpegFormat(store).Write(dir_ / "out.jpg", report));
  ASSERT_EQ(report.messages().size(), 1u);
  EXPECT_EQ(report.messages()[0].kind, MessageKind::kWarning);
  EXPECT_NE(report.messages()[0].text.find("EXIF"), std::string::npos);

  ImageStore back;
  ReadBytes(testing::ReadFile(dir_ / "out.jpg"), back);
  EXPECT_TRUE(back.SourceMetadata.exif.empty());
  EXPECT_EQ(back.SourceMetadata.icc, store.ResultMetadata.icc);
}

// Pillow's hopper photo stored in each orientation: turned upright, it is
// the plain hopper.jpg up to the loss of separate encodings, and much closer
// to it than any other of the eight forms.
TEST_F(JpegMetadataTest, CorpusHoppersComeUpright) {
  const fs::path dir = SKALIVO_SOURCE_DIR "/../shared/corpus/pillow";
  if (!fs::exists(dir / "hopper.jpg")) GTEST_SKIP() << "no picture corpus";
  ImageStore reference;
  JpegFormat(reference).Read(dir / "hopper.jpg", scratch_);
  ASSERT_TRUE(reference.SourceImage.HasPixels());
  const RasterImage& want = reference.SourceImage;

  // Mean absolute difference per sample, or a huge value for another size.
  const auto distance = [&](const RasterImage& got) {
    if (got.width != want.width || got.height != want.height) return 1e9;
    double sum = 0;
    for (int y = 0; y < want.height; ++y) {
      for (int i = 0; i < 3 * want.width; ++i) sum += std::abs(got.Row(y)[i] - want.Row(y)[i]);
    }
    return sum / (3.0 * want.width * want.height);
  };
  for (int n = 2; n <= 8; ++n) {
    SCOPED_TRACE(n);
    ImageStore store;
    JpegFormat(store).Read(dir / ("hopper_orientation_" + std::to_string(n) + ".jpg"), scratch_);
    ASSERT_TRUE(store.SourceImage.HasPixels());
    ASSERT_EQ(store.SourceMetadata.orientation, n);
    const double right = distance(Upright(store.SourceImage, n));
    EXPECT_LT(right, 8.0);
    for (int other = 1; other <= 8; ++other) {
      if (other == n) continue;
      EXPECT_GT(distance(Upright(store.SourceImage, other)), 2 * right) << other;
    }
  }
}

}  // namespace
}  // namespace skalivo
