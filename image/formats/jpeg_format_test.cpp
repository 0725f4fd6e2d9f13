#include "image/formats/jpeg_format.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// jpeglib.h expects FILE and size_t to be declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include "image/allocation.h"
#include "image/atomic_file.h"
#include "image/error_report.h"
#include "image/file_messages.h"
#include "image/image_store.h"
#include "image/little_endian.h"
#include "image/messages.h"
#include "image/thread_pool.h"
#include "testing/bmp_files.h"
#include "testing/files.h"
#include "testing/jpeg_files.h"
#include "testing/recording_sink.h"
#include "testing/temp_folder.h"

namespace skalivo {
namespace {

namespace fs = std::filesystem;

using testing::Bytes;
using testing::LibraryText;
using testing::ReadFile;
using testing::RecordingSink;
using testing::TempFolder;
using testing::WriteFile;

// Samples of `components` per pixel, rows from the top, no padding.
struct Samples {
  int width = 0;
  int height = 0;
  int components = 0;
  Bytes data;
  uint8_t at(int x, int y, int c) const {
    // The row is widened to size_t before multiplying, so the index is not computed in int. With
    // width 5 and 3 components, at(2, 1, 1) is (1 × 5 + 2) × 3 + 1 = 22. Nothing checks the range.
    return data[(static_cast<size_t>(y) * width + x) * components + c];
  }
};

// A smooth pattern around `base` (one value per component): enough texture
// to catch a swapped or shifted sample. Small pictures stay in range; very
// wide ones wrap, which only the size tests use.
Samples Pattern(int width, int height, std::vector<int> base) {
  // A width or height of 0 leaves `data` empty while the other dimension is kept, which the
  // zero-width write case relies on.
  Samples s{width, height, static_cast<int>(base.size()), {}};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (size_t c = 0; c < base.size(); ++c) {
        // The last term gives each component its own ripple, so components differ by more than a
        // constant. For base {40, 120, 200} at x = 4, y = 0 the third sample is 200 + 8 - 0 + 2 ×
        // 1 = 210. The cast wraps modulo 256.
        s.data.push_back(static_cast<uint8_t>(base[c] + 2 * x - y + static_cast<int>(c) * (x % 3)));
      }
    }
  }
  return s;
}

// Encodes `s` with the library directly: its defaults, as the handler sets
// them, and then `jpegSpace` as the file's colour space when it is given.
Bytes EncodeDirectly(const Samples& s, J_COLOR_SPACE inSpace,
                     J_COLOR_SPACE jpegSpace = JCS_UNKNOWN) {
  return testing::EncodeJpeg(s.width, s.height, s.components, s.data, inSpace, jpegSpace);
}

// A 2 × 2 24-bit BMP file: what a .jpg holding a BMP picture holds.
Bytes BmpBytes() {
  testing::BmpFields fields;
  fields.width = 2;
  fields.height = 2;
  fields.rows.assign(2 * 8, 0x40);
  return testing::EncodeBmp(fields);
}

// Fills ResultImage with the blue, green, red pixels of `bgr` and every
// padding byte with `padding`.
void SetResult(ImageStore& store, const Samples& bgr, uint8_t padding) {
  RasterImage& image = store.ResultImage;
  image.width = bgr.width;
  image.height = bgr.height;
  image.pixels = AllocateBuffer(image.ByteCount());
  // A failed ASSERT returns from this helper only; the calling test records the failure but goes
  // on.
  ASSERT_TRUE(image.HasPixels());
  // The whole buffer is filled first and the pixels are laid over it, so only the bytes behind
  // each row's picture keep `padding`.
  std::memset(image.pixels.get(), padding, static_cast<size_t>(image.ByteCount()));
  // A picture of width 0 still gets its size and buffer, but has no samples to copy.
  if (bgr.data.empty()) return;
  for (int y = 0; y < bgr.height; ++y) {
    std::memcpy(image.Row(y), bgr.data.data() + static_cast<size_t>(y) * bgr.width * 3,
                static_cast<size_t>(bgr.width) * 3);
  }
}

// The same pixels with the first and third sample of each swapped.
Samples SwapFirstAndThird(Samples s) {
  // The argument is a copy, so the caller's samples stay as they are. Swapping is its own inverse
  // and turns blue-green-red into red-green-blue or back.
  for (size_t i = 0; i + 2 < s.data.size(); i += 3) std::swap(s.data[i], s.data[i + 2]);
  return s;
}

bool HaveDjpeg() { return std::system("command -v djpeg >/dev/null 2>&1") == 0; }

// The same library's djpeg decoding of `path` as blue, green, red samples
// (a grey file's samples repeated three times), or nothing.
std::optional<Samples> DecodeWithDjpeg(const std::string& path) {
  const std::string command = "djpeg -ppm '" + path + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
  ::pclose(pipe);
  int kind = 0, width = 0, height = 0, maxval = 0, header = 0;
  if (std::sscanf(out.c_str(), "P%d %d %d %d%n", &kind, &width, &height, &maxval, &header) != 4 ||
      (kind != 5 && kind != 6) || maxval != 255) {
    return std::nullopt;
  }
  const size_t perPixel = kind == 6 ? 3 : 1;
  const size_t start = static_cast<size_t>(header) + 1;  // one whitespace byte
  if (out.size() < start + perPixel * width * height) return std::nullopt;
  Samples s{width, height, 3, {}};
  for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
    const auto* p = reinterpret_cast<const uint8_t*>(out.data() + start + i * perPixel);
    if (perPixel == 3) {
      s.data.insert(s.data.end(), {p[2], p[1], p[0]});
    } else {
      s.data.insert(s.data.end(), {p[0], p[0], p[0]});
    }
  }
  return s;
}

// Where `image` differs from `expected` by more than `tolerance` in a sample:
// empty when it does not.
std::string Difference(const RasterImage& image, const Samples& expected, int tolerance) {
  // Sizes are compared first, since the loops index both pictures with the image's dimensions.
  if (image.width != expected.width || image.height != expected.height) {
    return "size " + std::to_string(image.width) + "x" + std::to_string(image.height) +
           ", expected " + std::to_string(expected.width) + "x" + std::to_string(expected.height);
  }
  int64_t count = 0;
  std::string first;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      for (int c = 0; c < 3; ++c) {
        const int got = image.Row(y)[3 * x + c];
        // `expected` must have three components in blue, green, red order, even for a grey
        // picture.
        const int want = expected.at(x, y, c);
        if (std::abs(got - want) > tolerance) {
          // Only the first mismatch is described but all are counted, which tells one stray sample
          // from a shifted picture.
          if (count++ == 0) {
            first = "(" + std::to_string(x) + "," + std::to_string(y) + ") byte " +
                    std::to_string(c) + ": " + std::to_string(got) + " vs " + std::to_string(want);
          }
        }
      }
    }
  }
  return count == 0 ? std::string() : std::to_string(count) + " samples differ, first at " + first;
}

class JpegFormatTest : public ::testing::Test {
 protected:
  void SetUp() override { report_.SetShowErrors(true); }
  void TearDown() override {
    SetAllocationLimitForTesting(-1);
    AtomicOutputFile::SetFailAfterBytesForTesting(-1);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Directory order is unspecified, so the names are sorted. Listing the whole folder also reveals
  // a temporary file left behind.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // Gives SourceImage a picture, so that a failed read must release it.
  void FillSource() {
    // Values that differ from those a successful read sets (1 plane, 24 bits), so a test can tell
    // whether a read changed them.
    store_.SourceImage.width = 7;
    store_.SourceImage.height = 9;
    store_.SourceImage.pixels = AllocateBuffer(store_.SourceImage.ByteCount());
    store_.planes = 5;
    store_.bitsPerPixel = 6;
  }

  ImageStore store_;
  JpegFormat format_{store_};
  RecordingSink sink_;
  Report report_{&sink_};
  TempFolder temp_;
  const std::string dir_ = temp_.path().string();
};

// The JPEG loss of a smooth pattern at quality 75, with 4:2:0 chroma.
constexpr int kJpegLoss = 12;

TEST_F(JpegFormatTest, WritesTheLibraryDefaultsOfTheStoredPixelsWithoutPadding) {
  // 5 pixels wide: 15 bytes of picture and 1 of padding in each 16-byte row.
  const Samples bgr = Pattern(5, 3, {40, 120, 200});
  WriteFile(Path("a.jpg"), {'o', 'l', 'd'});

  SetResult(store_, bgr, 0xEE);
  ASSERT_TRUE(format_.Write(Path("a.jpg"), report_));
  SetResult(store_, bgr, 0x11);
  ASSERT_TRUE(format_.Write(Path("b.jpg"), report_));

  const Bytes written = ReadFile(Path("a.jpg"));
  EXPECT_EQ(written, ReadFile(Path("b.jpg"))) << "the padding reached the file";
  EXPECT_EQ(written, EncodeDirectly(SwapFirstAndThird(bgr), JCS_RGB))
      << "not the library's default encoding of the red-green-blue samples";
  EXPECT_EQ(Files(), (std::vector<std::string>{"a.jpg", "b.jpg"}));

  format_.Read(Path("a.jpg"), report_);
  ASSERT_TRUE(store_.SourceImage.HasPixels());
  EXPECT_EQ(store_.planes, 1);
  EXPECT_EQ(store_.bitsPerPixel, 24);
  EXPECT_EQ(Difference(store_.SourceImage, bgr, kJpegLoss), "");
  EXPECT_TRUE(sink_.texts.empty());
}

TEST_F(JpegFormatTest, ReadsEveryColourLayoutAsBlueGreenRed) {
  struct Case {
    const char* name;
    J_COLOR_SPACE inSpace;
    J_COLOR_SPACE fileSpace;
    std::vector<int> base;
  };
  const Case cases[] = {
      {"rgb", JCS_RGB, JCS_YCbCr, {30, 100, 200}},
      {"grey", JCS_GRAYSCALE, JCS_GRAYSCALE, {77}},
      {"cmyk", JCS_CMYK, JCS_CMYK, {200, 100, 50, 128}},
      {"ycck", JCS_CMYK, JCS_YCCK, {200, 100, 50, 128}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Samples samples = Pattern(19, 11, c.base);
    WriteFile(Path("in.jpg"), EncodeDirectly(samples, c.inSpace, c.fileSpace));

    // What the pixels should be, from the samples that were encoded.
    Samples bgr{samples.width, samples.height, 3, {}};
    for (int y = 0; y < samples.height; ++y) {
      for (int x = 0; x < samples.width; ++x) {
        if (samples.components == 1) {
          const uint8_t v = samples.at(x, y, 0);
          bgr.data.insert(bgr.data.end(), {v, v, v});
        } else if (samples.components == 3) {
          bgr.data.insert(bgr.data.end(),
                          {samples.at(x, y, 2), samples.at(x, y, 1), samples.at(x, y, 0)});
        } else {
          const int k = samples.at(x, y, 3);
          bgr.data.insert(bgr.data.end(), {static_cast<uint8_t>(samples.at(x, y, 2) * k / 255),
                                           static_cast<uint8_t>(samples.at(x, y, 1) * k / 255),
                                           static_cast<uint8_t>(samples.at(x, y, 0) * k / 255)});
        }
      }
    }

    format_.Read(Path("in.jpg"), report_);
    ASSERT_TRUE(store_.SourceImage.HasPixels());
    EXPECT_EQ(Difference(store_.SourceImage, bgr, kJpegLoss), "");
    if (samples.components == 1) {
      for (int y = 0; y < samples.height; ++y) {
        const uint8_t* row = store_.SourceImage.Row(y);
        for (int x = 0; x < samples.width; ++x) {
          ASSERT_TRUE(row[3 * x] == row[3 * x + 1] && row[3 * x] == row[3 * x + 2])
              << "pixel (" << x << "," << y << ") is not grey";
        }
      }
    }
  }
  EXPECT_TRUE(sink_.texts.empty());
}

TEST_F(JpegFormatTest, ReadFailuresReportAndLeaveNoPixels) {
  struct Case {
    const char* name;
    std::optional<Bytes> content;  // none: the file does not exist
    std::string message;
  };
  const Case cases[] = {
      {"missing", std::nullopt, msg::FormatMessage(msg::kCouldNotOpen, Path("x.jpg").c_str())},
      {"bmp", BmpBytes(), LibraryText(JERR_NO_SOI, 'B', 'M')},
      {"empty", Bytes{}, LibraryText(JERR_INPUT_EMPTY)},
      {"no image", Bytes{0xFF, 0xD8, 0xFF, 0xD9}, LibraryText(JERR_NO_IMAGE)},
      // Two components of no known meaning: nothing to turn into colours.
      {"two components", EncodeDirectly(Pattern(4, 4, {10, 20}), JCS_UNKNOWN),
       LibraryText(JERR_CONVERSION_NOTIMPL)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Path("x.jpg"));
    if (c.content) WriteFile(Path("x.jpg"), *c.content);
    FillSource();
    sink_.texts.clear();

    format_.Read(Path("x.jpg"), report_);

    EXPECT_FALSE(store_.SourceImage.HasPixels());
    EXPECT_EQ(sink_.texts, std::vector<std::string>{c.message});
  }
  // A file that cannot be opened leaves the rest of the store as it was.
  fs::remove(Path("x.jpg"));
  FillSource();
  format_.Read(Path("x.jpg"), report_);
  EXPECT_EQ(store_.SourceImage.width, 7);
  EXPECT_EQ(store_.SourceImage.height, 9);
  EXPECT_EQ(store_.planes, 5);
  EXPECT_EQ(store_.bitsPerPixel, 6);
}

TEST_F(JpegFormatTest, UnallocatablePictureReportsAndKeepsTheNewSize) {
  WriteFile(Path("in.jpg"), EncodeDirectly(Pattern(8, 8, {10, 20, 30}), JCS_RGB));
  FillSource();
  SetAllocationLimitForTesting(Stride(8) * 8 - 1);

  format_.Read(Path("in.jpg"), report_);

  EXPECT_FALSE(store_.SourceImage.HasPixels());
  EXPECT_EQ(sink_.texts, std::vector<std::string>{msg::kMemoryAllocationError});
  EXPECT_EQ(store_.SourceImage.width, 8);
  EXPECT_EQ(store_.SourceImage.height, 8);
  EXPECT_EQ(store_.planes, 1);
  EXPECT_EQ(store_.bitsPerPixel, 24);
}

TEST_F(JpegFormatTest, CutOffFileReadsWithTheFirstWarningOnly) {
  const Bytes full = EncodeDirectly(Pattern(96, 64, {20, 90, 160}), JCS_RGB);
  WriteFile(Path("cut.jpg"), Bytes(full.begin(), full.begin() + full.size() / 2));

  ::testing::internal::CaptureStderr();
  format_.Read(Path("cut.jpg"), report_);
  const std::string warnings = ::testing::internal::GetCapturedStderr();

  ASSERT_TRUE(store_.SourceImage.HasPixels());
  EXPECT_EQ(store_.SourceImage.width, 96);
  EXPECT_EQ(store_.SourceImage.height, 64);
  // The library warns again about the data it had to make up; only the
  // first warning of the file is printed.
  EXPECT_EQ(warnings, LibraryText(JWRN_JPEG_EOF) + "\n");
  EXPECT_TRUE(sink_.texts.empty());
}

TEST_F(JpegFormatTest, WriteIntoMissingFolderReportsAndWritesNothing) {
  SetResult(store_, Pattern(5, 3, {1, 2, 3}), 0);
  const std::string path = Path("missing/out.jpg");

  EXPECT_FALSE(format_.Write(path, report_));

  EXPECT_EQ(sink_.texts,
            std::vector<std::string>{FileFailure(msg::kJpegCouldNotOpenForWriting, path, ENOENT)});
  EXPECT_TRUE(Files().empty());
}

TEST_F(JpegFormatTest, UnallocatableRowReportsAndKeepsTheOldFile) {
  WriteFile(Path("out.jpg"), {'o', 'l', 'd'});
  SetResult(store_, Pattern(64, 2, {1, 2, 3}), 0);
  SetAllocationLimitForTesting(3 * 64 - 1);

  EXPECT_FALSE(format_.Write(Path("out.jpg"), report_));

  EXPECT_EQ(sink_.texts, std::vector<std::string>{msg::kMemoryAllocationError});
  EXPECT_EQ(ReadFile(Path("out.jpg")), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(Files(), std::vector<std::string>{"out.jpg"});
}

// A fatal library error in a write, in the window course and in a job.
struct WriteFailure {
  const char* name;
  int width;
  int64_t diskBytes;  // bytes the disk takes before it is full; -1: no limit
  std::string message;
};

std::vector<WriteFailure> WriteFailures() {
  return {
      {"zero width", 0, -1, LibraryText(JERR_EMPTY_IMAGE)},
      {"too wide", static_cast<int>(JPEG_MAX_DIMENSION) + 1, -1,
       LibraryText(JERR_IMAGE_TOO_BIG, static_cast<int>(JPEG_MAX_DIMENSION))},
  };
}

// A full disk is a failed write of the file, not a fault of the library:
// told with the file's name and the reason, in the window course and in a
// job alike, and the job goes on to end with its write failure.
TEST_F(JpegFormatTest, FullDiskIsAFailedWriteOfTheFile) {
  const Bytes old = {'o', 'l', 'd'};
  for (const int64_t diskBytes : {0, 100, 600}) {
    SCOPED_TRACE(diskBytes);
    WriteFile(Path("out.jpg"), old);
    SetResult(store_, Pattern(64, 64, {1, 2, 3}), 0);
    AtomicOutputFile::SetFailAfterBytesForTesting(diskBytes);
    sink_.texts.clear();
    EXPECT_FALSE(format_.Write(Path("out.jpg"), report_));
    EXPECT_EQ(sink_.texts,
              std::vector<std::string>{FileFailure(msg::kCouldNotWrite, Path("out.jpg"), ENOSPC)});
    EXPECT_EQ(ReadFile(Path("out.jpg")), old);
    EXPECT_EQ(Files(), std::vector<std::string>{"out.jpg"});
  }
  AtomicOutputFile::SetFailAfterBytesForTesting(-1);
}

TEST_F(JpegFormatTest, LibraryWriteErrorReportsAndKeepsTheOldFile) {
  const Bytes old = {'o', 'l', 'd'};
  for (const WriteFailure& f : WriteFailures()) {
    SCOPED_TRACE(f.name);
    WriteFile(Path("out.jpg"), old);
    SetResult(store_, Pattern(f.width, 3, {1, 2, 3}), 0);
    AtomicOutputFile::SetFailAfterBytesForTesting(f.diskBytes);
    sink_.texts.clear();

    EXPECT_FALSE(format_.Write(Path("out.jpg"), report_));

    EXPECT_EQ(sink_.texts, std::vector<std::string>{f.message});
    EXPECT_EQ(ReadFile(Path("out.jpg")), old);
    EXPECT_EQ(Files(), std::vector<std::string>{"out.jpg"});
  }
}

// A command-line job keeps a fatal error for itself (it writes the library's
// text to standard error and ends with status 1): the read records it and
// shows no notice.
TEST_F(JpegFormatTest, FatalReadErrorIsKeptForTheJobWithoutANotice) {
  WriteFile(Path("x.jpg"), BmpBytes());
  report_.SetShowFatal(false);

  format_.Read(Path("x.jpg"), report_);

  EXPECT_FALSE(store_.SourceImage.HasPixels());
  EXPECT_TRUE(report_.fatal());
  EXPECT_EQ(report_.fatalText(), LibraryText(JERR_NO_SOI, 'B', 'M'));
  EXPECT_TRUE(sink_.texts.empty());
}

TEST_F(JpegFormatTest, FatalWriteErrorIsKeptForTheJobLeavingNoPartialFile) {
  const Bytes old = {'o', 'l', 'd'};
  report_.SetShowFatal(false);
  for (const WriteFailure& f : WriteFailures()) {
    SCOPED_TRACE(f.name);
    WriteFile(Path("out.jpg"), old);
    SetResult(store_, Pattern(f.width, 3, {1, 2, 3}), 0);
    AtomicOutputFile::SetFailAfterBytesForTesting(f.diskBytes);
    report_.Clear();

    EXPECT_FALSE(format_.Write(Path("out.jpg"), report_));

    EXPECT_TRUE(report_.fatal());
    EXPECT_EQ(report_.fatalText(), f.message);
    EXPECT_TRUE(sink_.texts.empty());
    EXPECT_EQ(ReadFile(Path("out.jpg")), old);
    EXPECT_EQ(Files(), std::vector<std::string>{"out.jpg"});
  }
}

TEST_F(JpegFormatTest, DecodesAsTheSameLibrarysDjpeg) {
  if (!HaveDjpeg()) GTEST_SKIP() << "djpeg (libjpeg-turbo-progs) is not installed";
  const std::string shared = SKALIVO_SOURCE_DIR "/../shared/";
  std::vector<std::string> files = {
      shared + "corpus/libjpeg-turbo/testimages/testorig.jpg",    // baseline 4:2:0
      shared + "corpus/libjpeg-turbo/testimages/testimgp.jpg",    // progressive
      shared + "corpus/libjpeg-turbo/testimages/testimgari.jpg",  // arithmetic coding
      shared + "corpus/libjpeg-turbo/testimages/testimggray.jpg",
      shared + "corpus/pillow/pil_sample_cmyk.jpg",
      shared + "corpus/pillow/truncated_jpeg.jpg",
      shared + "pictures/src-canon-1280.jpg",  // progressive 4:4:4
  };
  // CMYK and YCCK files of our own, to pin the ink conversion to the sample.
  const Samples inks = Pattern(37, 23, {250, 128, 60, 190});
  WriteFile(Path("cmyk.jpg"), EncodeDirectly(inks, JCS_CMYK, JCS_CMYK));
  WriteFile(Path("ycck.jpg"), EncodeDirectly(inks, JCS_CMYK, JCS_YCCK));
  files.push_back(Path("cmyk.jpg"));
  files.push_back(Path("ycck.jpg"));

  for (const std::string& file : files) {
    if (!fs::exists(file)) continue;
    SCOPED_TRACE(file);
    const std::optional<Samples> expected = DecodeWithDjpeg(file);
    ASSERT_TRUE(expected.has_value()) << "djpeg gave no picture";
    ::testing::internal::CaptureStderr();  // the cut-off file's warning
    format_.Read(file, report_);
    (void)::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(store_.SourceImage.HasPixels());
    EXPECT_EQ(Difference(store_.SourceImage, *expected, 0), "");
  }
  EXPECT_TRUE(sink_.texts.empty());
}

TEST_F(JpegFormatTest, EveryCorpusJpegReadsOrReports) {
  const fs::path corpus = SKALIVO_SOURCE_DIR "/../shared/corpus";
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no picture corpus";
  int read = 0;
  int refused = 0;
  for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
    std::string ext = entry.path().extension();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    if (!entry.is_regular_file() || (ext != ".jpg" && ext != ".jpeg")) continue;
    SCOPED_TRACE(entry.path().string());
    sink_.texts.clear();
    ::testing::internal::CaptureStderr();  // warnings about corrupt data
    format_.Read(entry.path(), report_);
    (void)::testing::internal::GetCapturedStderr();
    if (store_.SourceImage.HasPixels()) {
      ++read;
      EXPECT_GT(store_.SourceImage.width, 0);
      EXPECT_GT(store_.SourceImage.height, 0);
      EXPECT_TRUE(sink_.texts.empty());
    } else {
      ++refused;
      ASSERT_EQ(sink_.texts.size(), 1u);
      EXPECT_FALSE(sink_.texts[0].empty());
    }
  }
  EXPECT_GT(read, 0);
  std::printf("%d JPEG files read, %d refused with a message\n", read, refused);
}

// What one read left: the pixel bytes of its rows, the messages of the report and what went
// to standard error.
struct ReadOutcome {
  bool read = false;
  int32_t width = 0;
  int32_t height = 0;
  Bytes pixels;
  std::vector<std::pair<MessageKind, std::string>> messages;
  std::string stderrText;
  bool operator==(const ReadOutcome&) const = default;
};

ReadOutcome ReadAt(const std::string& path, int threads) {
  const int previous = SetThreadCount(threads);
  ImageStore store;
  JpegFormat format(store);
  Report report;
  report.SetShowErrors(false);
  ::testing::internal::CaptureStderr();
  format.Read(path, report);
  ReadOutcome out;
  out.stderrText = ::testing::internal::GetCapturedStderr();
  SetThreadCount(previous);
  const RasterImage& image = store.SourceImage;
  out.read = image.HasPixels();
  out.width = image.width;
  out.height = image.height;
  // The rows without their padding, which no reader writes.
  for (int64_t y = 0; out.read && y < image.height; ++y) {
    out.pixels.insert(out.pixels.end(), image.Row(y), image.Row(y) + 3 * int64_t{image.width});
  }
  for (const auto& m : report.messages()) out.messages.emplace_back(m.kind, m.text);
  return out;
}

// A picture large enough for the read to take it in bands on several
// threads, 4:2:0 or 4:4:4, with restart markers or without.
Bytes LargeJpeg(int hSamp, int restartRows) {
  const Samples s = Pattern(1200, 900, {30, 120, 200});
  return testing::EncodeJpeg(1200, 900, 3, s.data, JCS_RGB, JCS_UNKNOWN, false, hSamp, hSamp,
                             restartRows);
}

// Whatever the thread count, a read gives the bytes, the report and the
// standard error of the read on one thread: whole files, cut and damaged
// ones, a warning in the header (met again by every band's decoder, told
// once), and data no decoder gets through.
TEST_F(JpegFormatTest, ReadsTheSameAtEveryThreadCount) {
  const Bytes whole = LargeJpeg(2, 0);
  std::vector<std::pair<std::string, Bytes>> files = {
      {"whole", whole},
      {"whole 4:4:4 with restarts", LargeJpeg(1, 2)},
      {"cut off", Bytes(whole.begin(), whole.begin() + static_cast<long>(whole.size() * 2 / 3))},
      {"cut off early", Bytes(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 5))},
  };
  Bytes damaged = whole;
  for (size_t i = damaged.size() / 2; i < damaged.size() / 2 + 64; ++i) damaged[i] ^= 0xa5;
  files.emplace_back("damaged", damaged);
  // Three stray bytes between the start of the image and the next marker:
  // the library warns while it reads the header.
  Bytes stray = whole;
  stray.insert(stray.begin() + 2, {0x12, 0x34, 0x56});
  files.emplace_back("header warning", stray);
  // A second frame header where the entropy data should go on: fatal.
  Bytes fatal(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2));
  const Bytes head(whole.begin(), whole.begin() + 400);
  fatal.insert(fatal.end(), {0xFF, 0xD8});
  fatal.insert(fatal.end(), head.begin() + 2, head.end());
  files.emplace_back("fatal", fatal);

  bool sawWarning = false;
  bool sawFatal = false;
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    WriteFile(Path("in.jpg"), bytes);
    const ReadOutcome one = ReadAt(Path("in.jpg"), 1);
    for (const auto& m : one.messages) {
      sawWarning = sawWarning || m.first == MessageKind::kWarning;
      sawFatal = sawFatal || m.first == MessageKind::kFatal;
    }
    for (int threads : {2, 5, 15}) {
      SCOPED_TRACE(std::to_string(threads) + " threads");
      const ReadOutcome many = ReadAt(Path("in.jpg"), threads);
      EXPECT_EQ(many.read, one.read);
      EXPECT_EQ(many.pixels == one.pixels, true);
      EXPECT_EQ(many.messages, one.messages);
      EXPECT_EQ(many.stderrText, one.stderrText);
    }
  }
  EXPECT_TRUE(sawWarning);
  EXPECT_TRUE(sawFatal);
}

// Every JPEG of the shared corpus and photographs, at every thread count.
TEST_F(JpegFormatTest, CorpusReadsTheSameAtEveryThreadCount) {
  const fs::path shared = SKALIVO_SOURCE_DIR "/../shared";
  if (!fs::is_directory(shared / "corpus")) GTEST_SKIP() << "no picture corpus";
  int files = 0;
  for (const fs::path& root : {shared / "corpus", shared / "pictures"}) {
    if (!fs::is_directory(root)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      std::string ext = entry.path().extension();
      std::transform(ext.begin(), ext.end(), ext.begin(),
                     [](unsigned char c) { return std::tolower(c); });
      if (!entry.is_regular_file() || (ext != ".jpg" && ext != ".jpeg")) continue;
      SCOPED_TRACE(entry.path().string());
      const ReadOutcome one = ReadAt(entry.path(), 1);
      for (int threads : {2, 5, 15}) {
        const ReadOutcome many = ReadAt(entry.path(), threads);
        SCOPED_TRACE(std::to_string(threads) + " threads");
        EXPECT_EQ(many.read, one.read);
        EXPECT_TRUE(many.pixels == one.pixels);
        EXPECT_EQ(many.messages, one.messages);
        EXPECT_EQ(many.stderrText, one.stderrText);
      }
      ++files;
    }
  }
  EXPECT_GT(files, 0);
}

}  // namespace
}  // namespace skalivo
