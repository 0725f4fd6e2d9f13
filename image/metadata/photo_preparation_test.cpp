/*
 * Most tests build a JPEG with metadata markers, read it through JpegFormat into an ImageStore,
 * run PreparePhoto and check the pixels, ResultMetadata and the report. The fixture keeps an
 * untouched copy of the decoded pixels, because PreparePhoto replaces SourceImage in place, and
 * expected pictures are made from that copy with Upright. Two further tests go on through Resize
 * and Write: one compares whole output files, the other reads the written file back and compares
 * its metadata with the source's. The allocation limit is shared state outside the fixture, so the
 * test that lowers it must also lift it.
 */
#include "image/metadata/photo_preparation.h"


#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "image/allocation.h"
#include "image/formats/jpeg_format.h"
#include "image/metadata/exif.h"
#include "image/metadata/orientation.h"
#include "processing/resampler.h"
#include "testing/photo_files.h"
#include "testing/temp_folder.h"

namespace skalivo {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;

// The size check comes first: 20 × 12 and 12 × 20 both take 720 bytes, so the byte count alone
// would not tell a turned picture from a stored one. The comparison covers row padding too, but
// rows of 60 and 36 bytes are multiples of 4 and have none.
bool SamePixels(const RasterImage& a, const RasterImage& b) {
  return a.width == b.width && a.height == b.height &&
         std::memcmp(a.pixels.get(), b.pixels.get(), static_cast<size_t>(a.ByteCount())) == 0;
}

std::string Text(const ByteBlock& b) { return std::string(b.begin(), b.end()); }

// ReadPhoto must run before a test uses `stored_`, which has no pixels until then.
class PhotoPreparationTest : public ::testing::Test {
 protected:
  // A 20 × 12 phone photo stored sideways (orientation 6) with a profile,
  // an EXIF block with a thumbnail, and XMP that also states 6; read into
  // `store`, and its stored pixels into `stored`.
  void ReadPhoto(ImageStore& store, int orientation = 6, bool brokenExif = false) {
    Bytes exif = testing::MakeExif({.orientation = orientation}).bytes;
    // A TIFF header (8 bytes), an entry count (2) and a single entry (12) need 22 bytes, so 20
    // bytes cannot hold a directory with even one tag.
    if (brokenExif) exif.resize(20);
    // EXIF and XMP share marker APP1 and are told apart by the prefix in their data; the profile
    // travels in APP2.
    const Bytes file =
        testing::JpegWithMarkers(20, 12,
                                 {{JPEG_APP0 + 1, testing::ExifMarkerData(exif)},
                                  {JPEG_APP0 + 1, testing::XmpMarkerData(kXmp)},
                                  {JPEG_APP0 + 2, testing::IccMarkerData(1, 1, profile_)}});
    const std::string path = dir_ / "photo.jpg";
    testing::WriteFile(path, file);
    JpegFormat(store).Read(path, scratch_);
    ASSERT_TRUE(store.SourceImage.HasPixels());
    // Orientation 1 makes this a deep copy, which RasterImage's unique_ptr members rule out by
    // plain assignment.
    stored_ = Upright(store.SourceImage, 1);
  }

  // OptionsChooseWhatGoesOut searches for this attribute by its exact text, with 6 when left alone
  // and 1 when patched.
  static constexpr char kXmp[] = R"(<rdf:Description tiff:Orientation="6"/>)";
  const Bytes profile_ = testing::Noise(700, 9);
  RasterImage stored_;
  testing::TempFolder dir_;
  Report scratch_;  // what the reads and writes report; the tests look at the files
};

TEST_F(PhotoPreparationTest, DefaultsTurnUprightAndKeepOnlyTheProfile) {
  ImageStore store;
  ReadPhoto(store);
  Report report;
  ASSERT_TRUE(PreparePhoto(store, PhotoOptions{}, report));
  EXPECT_TRUE(SamePixels(store.SourceImage, Upright(stored_, 6)));
  EXPECT_EQ(store.SourceImage.width, 12);
  EXPECT_EQ(store.ResultMetadata.icc, profile_);
  EXPECT_TRUE(store.ResultMetadata.exif.empty());
  EXPECT_TRUE(store.ResultMetadata.xmp.empty());
  EXPECT_TRUE(report.messages().empty());

  // Once upright, a second preparation turns nothing.
  ASSERT_TRUE(PreparePhoto(store, PhotoOptions{}, report));
  // The first call set SourceMetadata.orientation to 1. Had it stayed 6, this call would have
  // turned the 12 × 20 picture into a 20 × 12 one.
  EXPECT_TRUE(SamePixels(store.SourceImage, Upright(stored_, 6)));
}

TEST_F(PhotoPreparationTest, OptionsChooseWhatGoesOut) {
  enum class Exif { kNone, kPatched, kOrientationOnly };
  struct Case {
    const char* name;
    PhotoOptions options;
    bool turned, icc;
    Exif exif;
    bool xmp;
    // It is 0 where neither block goes out, and is not compared then.
    int statedOrientation;  // in the EXIF (and XMP) that go out
  };
  const Case cases[] = {
      {"keep metadata", {.keepMetadata = true}, true, true, Exif::kPatched, true, 1},
      {"strip", PhotoOptions::Stripped(), true, false, Exif::kNone, false, 0},
      {"no auto-orient, keep metadata",
       {.autoOrient = false, .keepMetadata = true},
       false,
       true,
       Exif::kPatched,
       true,
       6},
      // Left as stored, the pixels still say how to show them.
      {"no auto-orient", {.autoOrient = false}, false, true, Exif::kOrientationOnly, false, 6},
      {"no auto-orient, strip",
       {.autoOrient = false, .keepProfile = false, .tagOrientation = false},
       false,
       false,
       Exif::kNone,
       false,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh store per case, since PreparePhoto changes the source picture and its orientation.
    ImageStore store;
    ReadPhoto(store);
    Report report;
    ASSERT_TRUE(PreparePhoto(store, c.options, report));
    // Upright(stored_, 1) rather than `stored_`: the conditional yields a RasterImage by value,
    // and the type cannot be copied.
    EXPECT_TRUE(
        SamePixels(store.SourceImage, c.turned ? Upright(stored_, 6) : Upright(stored_, 1)));
    EXPECT_EQ(store.ResultMetadata.icc.empty(), !c.icc);
    ASSERT_EQ(store.ResultMetadata.xmp.empty(), !c.xmp);
    switch (c.exif) {
      case Exif::kNone:
        EXPECT_TRUE(store.ResultMetadata.exif.empty());
        break;
      case Exif::kOrientationOnly:
        EXPECT_EQ(store.ResultMetadata.exif, OrientationOnlyExif(c.statedOrientation));
        break;
      case Exif::kPatched:
        // Being larger than the block that holds only an orientation shows that more than that tag
        // was kept.
        EXPECT_GT(store.ResultMetadata.exif.size(), OrientationOnlyExif(1).size());
        break;
    }
    if (c.exif != Exif::kNone) {
      const ExifFacts facts = ReadExif(store.ResultMetadata.exif);
      EXPECT_TRUE(facts.valid);
      EXPECT_EQ(facts.orientation, c.statedOrientation);
      EXPECT_FALSE(facts.hasThumbnail);
    }
    if (c.xmp) {
      EXPECT_NE(Text(store.ResultMetadata.xmp)
                    .find("tiff:Orientation=\"" + std::to_string(c.statedOrientation) + "\""),
                std::string::npos);
    }
  }
}

// The reader leaves the orientation at 1 for such a block, so the pixels stay as stored even with
// autoOrient on.
TEST_F(PhotoPreparationTest, AnUntrustedExifBlockTurnsNothingAndStaysBehindWithAWarning) {
  ImageStore store;
  ReadPhoto(store, 6, /*brokenExif=*/true);
  Report report;
  ASSERT_TRUE(PreparePhoto(store, {.keepMetadata = true}, report));
  EXPECT_TRUE(SamePixels(store.SourceImage, stored_));
  EXPECT_TRUE(store.ResultMetadata.exif.empty());
  // The single message is the reader's warning, moved over from SourceMetadata. PreparePhoto adds
  // no second one for a block that ReadExif finds invalid.
  ASSERT_EQ(report.messages().size(), 1u);
  EXPECT_EQ(report.messages()[0].kind, MessageKind::kWarning);
  EXPECT_TRUE(report.ok());
}

TEST_F(PhotoPreparationTest, AnUnallocatableUprightPictureFailsAndLeavesTheStore) {
  ImageStore store;
  ReadPhoto(store);
  Report report;
  // Set only after ReadPhoto, whose decoding needs its own buffers. The upright picture takes 36 ×
  // 20 = 720 bytes, well over 100.
  SetAllocationLimitForTesting(100);
  const bool prepared = PreparePhoto(store, PhotoOptions{}, report);
  // Lifted before the checks, so that neither they nor later tests run under the limit.
  SetAllocationLimitForTesting(-1);
  EXPECT_FALSE(prepared);
  EXPECT_TRUE(SamePixels(store.SourceImage, stored_));
  EXPECT_EQ(report.errors().size(), 1u);
}

// Prepared, resized and written with the defaults, a sideways photo without
// a profile gives the very bytes of the upright picture written as the
// classic job writes it.
TEST_F(PhotoPreparationTest, TheResultIsTheUprightPicturesOwnFile) {
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    const Bytes file = testing::JpegWithMarkers(
        20, 12,
        {{JPEG_APP0 + 1,
          testing::ExifMarkerData(testing::MakeExif({.orientation = orientation}).bytes)}});
    testing::WriteFile(dir_ / "in.jpg", file);
    ImageStore photo;
    JpegFormat(photo).Read(dir_ / "in.jpg", scratch_);
    ImageStore upright;
    // This store's metadata stays empty. The other's result is empty too, with no profile in the
    // file and no tag needed once upright, so the two files can match byte for byte.
    upright.SourceImage = Upright(photo.SourceImage, orientation);
    Report report;
    ASSERT_TRUE(PreparePhoto(photo, PhotoOptions{}, report));

    // Halving each store's own size gives 10 × 6 for orientations 1 to 4 and 6 × 10 for 5 to 8.
    for (ImageStore* store : {&photo, &upright}) {
      ASSERT_TRUE(Resize(*store, store->SourceImage.width / 2, store->SourceImage.height / 2, false,
                         nullptr, scratch_));
    }
    ASSERT_TRUE(JpegFormat(photo).Write(dir_ / "photo.jpg", scratch_));
    ASSERT_TRUE(JpegFormat(upright).Write(dir_ / "upright.jpg", scratch_));
    EXPECT_EQ(testing::ReadFile(dir_ / "photo.jpg"), testing::ReadFile(dir_ / "upright.jpg"));
  }
}

}  // namespace
}  // namespace skalivo

namespace skalivo {
namespace {

// Real photos, from cameras and phones, and the Pillow files with metadata:
// with metadata kept, what comes back from the written file is the profile
// byte for byte, the XMP as prepared, and an EXIF block that walks cleanly,
// says orientation 1 and has no thumbnail.
TEST_F(PhotoPreparationTest, RealPhotosKeepTheirProfileAndMetadataThroughAWrite) {
  std::vector<fs::path> files;
  for (const char* dir :
       {SKALIVO_SOURCE_DIR "/../shared/pictures", SKALIVO_SOURCE_DIR "/../shared/corpus/pillow"}) {
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir)) {
      if (entry.path().extension() == ".jpg") files.push_back(entry.path());
    }
  }
  if (files.empty()) GTEST_SKIP() << "no photographs or corpus";
  // Directory iteration has no specified order; sorting makes runs repeatable.
  std::sort(files.begin(), files.end());
  int withMetadata = 0;
  for (const fs::path& file : files) {
    ImageStore store;
    ::testing::internal::CaptureStderr();  // corpus files with corrupt data warn
    JpegFormat(store).Read(file, scratch_);
    (void)::testing::internal::GetCapturedStderr();
    if (!store.SourceImage.HasPixels() || store.SourceMetadata.empty()) continue;
    SCOPED_TRACE(file.string());
    ++withMetadata;
    // Copied before PreparePhoto, which clears the warnings and resets the orientation in the
    // store.
    const PhotoMetadata source = store.SourceMetadata;
    Report report;
    ASSERT_TRUE(PreparePhoto(store, {.keepMetadata = true}, report));
    // The shape need not be kept, as only the metadata is compared afterwards.
    ASSERT_TRUE(Resize(store, 16, 12, false, nullptr, report));
    ASSERT_TRUE(JpegFormat(store).Write(dir_ / "out.jpg", scratch_));

    ImageStore back;
    JpegFormat(back).Read(dir_ / "out.jpg", scratch_);
    ASSERT_TRUE(back.SourceImage.HasPixels());
    const PhotoMetadata& written = back.SourceMetadata;
    EXPECT_EQ(written.icc, source.icc);
    EXPECT_EQ(written.xmp, PatchXmpOrientation(source.xmp, 1));
    EXPECT_TRUE(written.warnings.empty());
    const ExifFacts sourceFacts = ReadExif(source.exif);
    if (!sourceFacts.valid) {
      EXPECT_TRUE(written.exif.empty());
      continue;
    }
    const ExifFacts facts = ReadExif(written.exif);
    EXPECT_TRUE(facts.valid);
    EXPECT_EQ(facts.orientation, 1);
    EXPECT_FALSE(facts.hasThumbnail);
    // Patching may shrink the block by dropping a thumbnail but must not make it grow.
    EXPECT_LE(written.exif.size(), source.exif.size());
  }
  // Without this, the test would pass even if the loop had skipped every file.
  EXPECT_GT(withMetadata, 0);
}

}  // namespace
}  // namespace skalivo
