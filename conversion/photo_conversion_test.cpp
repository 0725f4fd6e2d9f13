// Conversions of photos: turned upright into exactly the file the classic job
// writes for the upright picture, with the profile, metadata and dates chosen;
// and the classic job, which takes every picture as stored.
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "conversion/conversion.h"
#include "image/formats/bmp_format.h"
#include "image/formats/jpeg_format.h"
#include "image/little_endian.h"
#include "image/metadata/exif.h"
#include "image/metadata/orientation.h"
#include "testing/photo_files.h"
#include "testing/temp_folder.h"

namespace skalivo {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::Marker;

constexpr int kWidth = 20;  // stored landscape: upright portrait for 5 to 8
constexpr int kHeight = 12;
constexpr char kXmp[] = R"(<rdf:Description tiff:Orientation="6" tiff:Make="Skalivo"/>)";

// The profile's markers, `pieceSize` bytes a piece, in the order of `order`.
std::vector<Marker> IccMarkers(const Bytes& profile, size_t pieceSize,
                               const std::vector<int>& order) {
  const int count = static_cast<int>((profile.size() + pieceSize - 1) / pieceSize);
  std::vector<Marker> markers;
  for (int i : order) {
    const size_t begin = static_cast<size_t>(i) * pieceSize;
    const size_t end = std::min(profile.size(), begin + pieceSize);
    markers.push_back({JPEG_APP0 + 2, testing::IccMarkerData(
                                          i + 1, count,
                                          Bytes(profile.begin() + static_cast<ptrdiff_t>(begin),
                                                profile.begin() + static_cast<ptrdiff_t>(end)))});
  }
  return markers;
}

// The number of markers of `code` before the first frame of a JPEG file.
int CountMarkers(const Bytes& file, int code) {
  int n = 0;
  for (size_t at = 2; at + 4 <= file.size() && file[at] == 0xFF && file[at + 1] >= 0xE0;
       at += 2 + (size_t{file[at + 2]} << 8 | file[at + 3])) {
    if (file[at + 1] == code) ++n;
  }
  return n;
}

class PhotoConversionTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return dir_ / name; }

  // A phone photo stored landscape with `orientation`, a profile, an EXIF
  // block with a thumbnail and XMP, or the markers given.
  std::string SavePhoto(const std::string& name, int orientation,
                        std::optional<std::vector<Marker>> markers = std::nullopt) {
    if (!markers) {
      markers = {{JPEG_APP0 + 1,
                  testing::ExifMarkerData(testing::MakeExif({.orientation = orientation}).bytes)},
                 {JPEG_APP0 + 1, testing::XmpMarkerData(kXmp)},
                 {JPEG_APP0 + 2, testing::IccMarkerData(1, 1, profile_)}};
    }
    testing::WriteFile(Path(name), testing::JpegWithMarkers(kWidth, kHeight, *markers));
    return Path(name);
  }

  // Converts with the settings every test here uses: a best fit into 10 ×
  // 30, which a landscape and a portrait picture fill differently.
  ConversionEnd Convert(const std::string& in, const std::string& out,
                        std::optional<PhotoOptions> photo, Report* report = nullptr,
                        ImageStore* store = nullptr) {
    ConversionSettings s;
    s.inputPath = in;
    s.outputPath = out;
    s.targetWidth = 10;
    s.targetHeight = 30;
    s.photo = photo;
    ImageStore own;
    Conversion conversion(s, store != nullptr ? *store : own);
    const ConversionEnd end = conversion.Run();
    if (report != nullptr) *report = conversion.report();
    return end;
  }

  // What the classic job writes to `ext` for the pixels `in` stores, turned
  // by `orientation`: the upright picture goes through a lossless BMP.
  Bytes ClassicOfUpright(const std::string& in, int orientation, const std::string& ext) {
    ImageStore decoded;
    Report report;
    JpegFormat(decoded).Read(in, report);
    EXPECT_TRUE(decoded.SourceImage.HasPixels());
    decoded.ResultImage = Upright(decoded.SourceImage, orientation);
    decoded.bitsPerPixel = 24;
    const std::string upright = Path("upright.bmp");
    EXPECT_TRUE(BmpFormat(decoded).Write(upright, report));
    const std::string out = Path("classic." + ext);
    EXPECT_EQ(Convert(upright, out, std::nullopt), ConversionEnd::kWritten);
    return testing::ReadFile(out);
  }

  PhotoMetadata MetadataOf(const std::string& jpeg) {
    ImageStore store;
    Report report;
    JpegFormat(store).Read(jpeg, report);
    EXPECT_TRUE(store.SourceImage.HasPixels());
    return store.SourceMetadata;
  }

  const Bytes profile_ = testing::Noise(3000, 17);
  testing::TempFolder dir_;
};

// All eight orientations into each format: the photo's file is the classic
// job's file for the upright picture, with only the profile's marker added
// where the format holds one; the EXIF, its thumbnail and the XMP stay behind.
TEST_F(PhotoConversionTest, EveryOrientationGivesTheClassicFileOfTheUprightPicture) {
  for (int orientation = 1; orientation <= 8; ++orientation) {
    for (const std::string ext : {"jpg", "bmp", "tga"}) {
      SCOPED_TRACE(std::to_string(orientation) + " into " + ext);
      const std::string in = SavePhoto("in.jpg", orientation);
      const std::string out = Path("photo." + ext);
      Report report;
      ASSERT_EQ(Convert(in, out, PhotoOptions{}, &report), ConversionEnd::kWritten);
      EXPECT_TRUE(report.messages().empty());
      const Bytes want = ClassicOfUpright(in, orientation, ext);
      const Bytes got = testing::ReadFile(out);
      if (ext != "jpg") {
        EXPECT_EQ(got, want);
        continue;
      }
      EXPECT_EQ(testing::WithoutMetadataMarkers(got), want);
      EXPECT_EQ(CountMarkers(got, 0xE1), 0);
      const PhotoMetadata written = MetadataOf(out);
      EXPECT_EQ(written.icc, profile_);
      EXPECT_TRUE(written.exif.empty());
      EXPECT_TRUE(written.xmp.empty());
    }
  }
}

// Pillow's hopper stored in seven orientations, through the whole conversion.
TEST_F(PhotoConversionTest, CorpusHoppersGiveTheClassicFileOfTheUprightPicture) {
  const fs::path corpus = SKALIVO_SOURCE_DIR "/../shared/corpus/pillow";
  if (!fs::exists(corpus / "hopper_orientation_2.jpg")) GTEST_SKIP() << "no picture corpus";
  for (int orientation = 2; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    const std::string in =
        (corpus / ("hopper_orientation_" + std::to_string(orientation) + ".jpg")).string();
    const std::string out = Path("hopper.jpg");
    Report report;
    ASSERT_EQ(Convert(in, out, PhotoOptions{}, &report), ConversionEnd::kWritten);
    EXPECT_TRUE(report.messages().empty());
    const Bytes got = testing::ReadFile(out);
    EXPECT_EQ(testing::WithoutMetadataMarkers(got), ClassicOfUpright(in, orientation, "jpg"));
    EXPECT_EQ(MetadataOf(out).icc, MetadataOf(in).icc);
    EXPECT_EQ(CountMarkers(got, 0xE1), 0);
  }
}

// A profile larger than one marker holds, its pieces out of order in the
// input, comes out whole in as many markers as it needs; metadata asked for
// comes out saying orientation 1, without its thumbnail.
TEST_F(PhotoConversionTest, ASplitProfileAndKeptMetadataComeOutWhole) {
  const Bytes profile = testing::Noise(150000, 3);
  std::vector<Marker> markers = IccMarkers(profile, 60000, {2, 0, 1});
  const testing::ExifTestBlock exif = testing::MakeExif({.orientation = 8});
  markers.insert(markers.begin(), {{JPEG_APP0 + 1, testing::ExifMarkerData(exif.bytes)},
                                   {JPEG_APP0 + 1, testing::XmpMarkerData(kXmp)}});
  const std::string in = SavePhoto("in.jpg", 8, markers);
  const std::string out = Path("out.jpg");
  Report report;
  ASSERT_EQ(Convert(in, out, PhotoOptions{.keepMetadata = true}, &report), ConversionEnd::kWritten);
  EXPECT_TRUE(report.messages().empty());

  const Bytes got = testing::ReadFile(out);
  EXPECT_EQ(testing::WithoutMetadataMarkers(got), ClassicOfUpright(in, 8, "jpg"));
  EXPECT_EQ(CountMarkers(got, 0xE2), 3);
  const PhotoMetadata written = MetadataOf(out);
  EXPECT_EQ(written.icc, profile);
  const ExifFacts facts = ReadExif(written.exif);
  EXPECT_TRUE(facts.valid);
  EXPECT_EQ(facts.orientation, 1);
  EXPECT_FALSE(facts.hasThumbnail);
  // What the camera said beyond the orientation is all there.
  EXPECT_EQ(Bytes(written.exif.begin(), written.exif.end()), *PatchExif(exif.bytes, 1));
  const std::string xmp(written.xmp.begin(), written.xmp.end());
  EXPECT_EQ(xmp, R"(<rdf:Description tiff:Orientation="1" tiff:Make="Skalivo"/>)");
  EXPECT_EQ(written.orientation, 1);
}

// Bad metadata never fails a conversion: the picture is taken as stored, as
// the classic job takes it, and the message list says why.
TEST_F(PhotoConversionTest, BadMetadataIsIgnoredWithAWarning) {
  const auto broken = [](const std::function<void(testing::ExifTestBlock&)>& change) {
    testing::ExifTestBlock block = testing::MakeExif({.orientation = 6});
    change(block);
    return block.bytes;
  };
  struct Case {
    const char* what;
    std::vector<Marker> markers;
    bool turned;
  };
  const Case cases[] = {
      {"cut off",
       {{JPEG_APP0 + 1,
         testing::ExifMarkerData(broken([](testing::ExifTestBlock& b) { b.bytes.resize(30); }))}},
       false},
      {"loops",
       {{JPEG_APP0 + 1, testing::ExifMarkerData(broken([](testing::ExifTestBlock& b) {
           WriteLe32(b.bytes, b.ifd1Link, static_cast<uint32_t>(b.ifd0));
         }))}},
       false},
      {"points outside",
       {{JPEG_APP0 + 1, testing::ExifMarkerData(broken([](testing::ExifTestBlock& b) {
           WriteLe32(b.bytes, b.exifPointerValue, 0x7FFFFFF0);
         }))}},
       false},
      // A profile with a piece missing goes; the sound EXIF block put before
      // it still turns the picture.
      {"profile piece missing", IccMarkers(testing::Noise(3000, 5), 1000, {0, 2}), true},
  };
  for (Case c : cases) {
    SCOPED_TRACE(c.what);
    if (c.turned) {
      c.markers.insert(
          c.markers.begin(),
          {JPEG_APP0 + 1, testing::ExifMarkerData(testing::MakeExif({.orientation = 6}).bytes)});
    }
    const std::string in = SavePhoto("in.jpg", 6, c.markers);
    const std::string out = Path("out.jpg");
    Report report;
    ASSERT_EQ(Convert(in, out, PhotoOptions{.keepMetadata = true}, &report),
              ConversionEnd::kWritten);
    EXPECT_TRUE(report.ok());
    ASSERT_EQ(report.messages().size(), 1u);
    EXPECT_EQ(report.messages()[0].kind, MessageKind::kWarning);
    const Bytes got = testing::ReadFile(out);
    const Bytes classic = ClassicOfUpright(in, c.turned ? 6 : 1, "jpg");
    EXPECT_EQ(testing::WithoutMetadataMarkers(got), classic);
    EXPECT_EQ(CountMarkers(got, 0xE2), 0);
    if (!c.turned) {
      EXPECT_EQ(got, classic) << "an untrusted EXIF block is not written";
    }
  }
}

// The input's access and modification times, to the nanosecond, on every
// format's output, also one written over its input; without the option, the
// time of the write.
TEST_F(PhotoConversionTest, KeptDatesAreTheInputsOnEveryOutput) {
  const timespec times[2] = {{1100000000, 250}, {1200000000, 987654321}};
  const auto modified = [](const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mtim;
  };
  for (const std::string out : {"out.jpg", "out.bmp", "out.tga", "in.jpg", "plain.jpg"}) {
    SCOPED_TRACE(out);
    const std::string in = SavePhoto("in.jpg", 6);
    ASSERT_EQ(::utimensat(AT_FDCWD, in.c_str(), times, 0), 0);
    const bool keep = out != "plain.jpg";
    Report report;
    ASSERT_EQ(Convert(in, Path(out), PhotoOptions{.keepDates = keep}, &report),
              ConversionEnd::kWritten);
    EXPECT_TRUE(report.messages().empty());
    const timespec got = modified(Path(out));
    if (keep) {
      EXPECT_EQ(got.tv_sec, times[1].tv_sec);
      EXPECT_EQ(got.tv_nsec, times[1].tv_nsec);
      struct stat st {};
      ASSERT_EQ(::stat(Path(out).c_str(), &st), 0);
      EXPECT_EQ(st.st_atim.tv_sec, times[0].tv_sec);
    } else {
      EXPECT_GT(got.tv_sec, times[1].tv_sec + 100000000);
    }
  }
}

// The classic job writes the stored pixels and nothing beside them, also in
// a store that a photo conversion with everything kept used before.
TEST_F(PhotoConversionTest, TheClassicJobTakesThePictureAsStored) {
  const std::string in = SavePhoto("in.jpg", 6);
  testing::WriteFile(Path("plain.jpg"), testing::JpegWithMarkers(kWidth, kHeight, {}));
  const timespec times[2] = {{1100000000, 0}, {1200000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, in.c_str(), times, 0), 0);

  ASSERT_EQ(Convert(Path("plain.jpg"), Path("want.jpg"), std::nullopt), ConversionEnd::kWritten);
  const Bytes want = testing::ReadFile(Path("want.jpg"));
  EXPECT_EQ(want, ClassicOfUpright(Path("plain.jpg"), 1, "jpg"));

  ImageStore shared;
  ASSERT_EQ(Convert(in, Path("photo.jpg"), PhotoOptions{.keepMetadata = true, .keepDates = true},
                    nullptr, &shared),
            ConversionEnd::kWritten);
  Report report;
  ASSERT_EQ(Convert(in, Path("job.jpg"), std::nullopt, &report, &shared), ConversionEnd::kWritten);
  EXPECT_EQ(testing::ReadFile(Path("job.jpg")), want);
  EXPECT_TRUE(report.messages().empty());
  struct stat st {};
  ASSERT_EQ(::stat(Path("job.jpg").c_str(), &st), 0);
  EXPECT_GT(st.st_mtim.tv_sec, times[1].tv_sec + 100000000);
}

// Pixels not turned go out with their orientation unless everything is
// stripped; the size rule then sees the stored size.
TEST_F(PhotoConversionTest, PixelsLeftAsStoredKeepTheirOrientationUnlessStripped) {
  const std::string in = SavePhoto("in.jpg", 6);
  for (const bool strip : {false, true}) {
    SCOPED_TRACE(strip ? "stripped" : "tagged");
    PhotoOptions options = strip ? PhotoOptions::Stripped() : PhotoOptions{};
    options.autoOrient = false;
    ASSERT_EQ(Convert(in, Path("out.jpg"), options), ConversionEnd::kWritten);
    const Bytes got = testing::ReadFile(Path("out.jpg"));
    EXPECT_EQ(testing::WithoutMetadataMarkers(got), ClassicOfUpright(in, 1, "jpg"));
    const PhotoMetadata written = MetadataOf(Path("out.jpg"));
    EXPECT_EQ(written.orientation, strip ? 1 : 6);
    EXPECT_EQ(written.exif.empty(), strip);
    EXPECT_EQ(written.icc.empty(), strip);
    EXPECT_TRUE(written.xmp.empty());
  }
}

// Photos from cameras and phones, unseen by the tests above: every one is
// written, upright (a quarter turn swaps the sides of the result), with its
// profile.
TEST_F(PhotoConversionTest, RealPhotosComeOutUprightWithTheirProfile) {
  const fs::path pictures = SKALIVO_SOURCE_DIR "/../shared/pictures";
  if (!fs::is_directory(pictures)) GTEST_SKIP() << "no photographs";
  int photos = 0;
  for (const auto& entry : fs::directory_iterator(pictures)) {
    std::string ext = entry.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    if (ext != ".jpg" && ext != ".jpeg") continue;
    SCOPED_TRACE(entry.path().string());
    ++photos;
    const std::string in = entry.path().string();
    ImageStore stored;
    Report readReport;
    JpegFormat(stored).Read(in, readReport);
    ASSERT_TRUE(stored.SourceImage.HasPixels());
    const PhotoMetadata source = stored.SourceMetadata;
    const bool quarter = source.orientation >= 5;

    ConversionSettings s;
    s.inputPath = in;
    s.outputPath = Path("out.jpg");
    s.targetWidth = 64;
    s.targetHeight = 64;
    s.photo = PhotoOptions{};
    Conversion conversion(s);
    ASSERT_EQ(conversion.Run(), ConversionEnd::kWritten);
    EXPECT_TRUE(conversion.report().ok());
    const OutputSize size = conversion.outputSize();
    const int32_t uprightWidth = quarter ? stored.SourceImage.height : stored.SourceImage.width;
    const int32_t uprightHeight = quarter ? stored.SourceImage.width : stored.SourceImage.height;
    EXPECT_EQ(size.width >= size.height, uprightWidth >= uprightHeight);
    const PhotoMetadata written = MetadataOf(Path("out.jpg"));
    EXPECT_EQ(written.icc, source.icc);
    EXPECT_TRUE(written.exif.empty());
    EXPECT_EQ(written.orientation, 1);
  }
  if (photos == 0) GTEST_SKIP() << "no JPEG photographs";
}

}  // namespace
}  // namespace skalivo
