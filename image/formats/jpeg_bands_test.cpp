#include "image/formats/jpeg_bands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// jpeglib.h expects FILE and size_t to be declared before it.
#include <jerror.h>
#include <jpeglib.h>

#include "testing/jpeg_files.h"

namespace skalivo {
namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One ordinary decode of the whole file, top row first, as the reader does
// it: the library's defaults with colour as blue, green, red.
struct Ordinary {
  bool ok = false;
  std::string fatal;
  std::string firstWarning;
  RasterImage image;
};

struct TestErrors {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  std::string* fatal;
  std::string* warning;
};

[[noreturn]] void TestJump(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<TestErrors*>(cinfo->err);
  char text[JMSG_LENGTH_MAX];
  (*cinfo->err->format_message)(cinfo, text);
  *e->fatal = text;
  std::longjmp(e->jump, 1);
}

void TestEmit(j_common_ptr cinfo, int level) {
  auto* e = reinterpret_cast<TestErrors*>(cinfo->err);
  if (level != -1) return;
  if (cinfo->err->num_warnings++ == 0) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    *e->warning = text;
  }
}

void DecodeOrdinarily(const Bytes& file, Ordinary& out) {
  TestErrors errors;
  jpeg_decompress_struct cinfo{};
  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = TestJump;
  errors.pub.emit_message = TestEmit;
  errors.fatal = &out.fatal;
  errors.warning = &out.firstWarning;
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    return;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
  (void)jpeg_read_header(&cinfo, TRUE);
  if (cinfo.out_color_space == JCS_RGB) cinfo.out_color_space = JCS_EXT_BGR;
  (void)jpeg_start_decompress(&cinfo);
  out.image.width = static_cast<int32_t>(cinfo.output_width);
  out.image.height = static_cast<int32_t>(cinfo.output_height);
  out.image.pixels = std::make_unique<uint8_t[]>(out.image.ByteCount());
  std::memset(out.image.pixels.get(), 0, out.image.ByteCount());
  for (int64_t y = 0; y < out.image.height; ++y) {
    JSAMPROW row = out.image.Row(y);
    (void)jpeg_read_scanlines(&cinfo, &row, 1);
  }
  (void)jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  out.ok = true;
}

// The first row where two decodes differ, or -1.
int64_t FirstDifferentRow(const RasterImage& a, const RasterImage& b) {
  for (int64_t y = 0; y < a.height; ++y) {
    if (std::memcmp(a.Row(y), b.Row(y), 3 * static_cast<size_t>(a.width)) != 0) return y;
  }
  return -1;
}

// A small sequential JPEG of our own with the given sampling (rows of a
// gradient that differs in every row and column).
Bytes EncodeSmall(int width, int height, int hSamp, int vSamp, int restartRows) {
  Bytes samples(3 * static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = samples.data() + 3 * static_cast<size_t>(width) * y;
    for (int x = 0; x < width; ++x) {
      row[3 * x] = static_cast<uint8_t>(x * 7 + y * 3);
      row[3 * x + 1] = static_cast<uint8_t>(x * y + 11);
      row[3 * x + 2] = static_cast<uint8_t>((x ^ y) * 5);
    }
  }
  return ::skalivo::testing::EncodeJpeg(width, height, 3, samples, JCS_RGB, JCS_UNKNOWN, false,
                                        hSamp, vSamp, restartRows);
}

// Decodes `file` in bands at several counts, including one band per iMCU
// row, and checks each against the ordinary decode: the same rows, the same
// first warning, the same fatal error. Returns false when the file is not
// suited to bands.
bool CheckBandsMatch(const Bytes& file, const std::string& name) {
  const JpegBandLayout layout = InspectJpegForBands(file.data(), file.size());
  if (!layout.suitable) return false;
  Ordinary ordinary;
  DecodeOrdinarily(file, ordinary);
  const int32_t iMcuRows = (layout.height + layout.rowsPerBand - 1) / layout.rowsPerBand;
  std::vector<std::vector<int32_t>> plans;
  for (int bands : {1, 2, 3, 4, 7, 15}) {
    plans.push_back(PlanJpegBands(layout.height, layout.rowsPerBand, bands));
  }
  // A band for every iMCU row, where that is not too many threads.
  if (iMcuRows <= 40) {
    plans.emplace_back();
    for (int32_t unit = 0; unit < iMcuRows; ++unit)
      plans.back().push_back(unit * layout.rowsPerBand);
  }
  for (const std::vector<int32_t>& starts : plans) {
    SCOPED_TRACE(name + " in " + std::to_string(starts.size()) + " bands");
    RasterImage image;
    image.width = layout.width;
    image.height = layout.height;
    image.pixels = std::make_unique<uint8_t[]>(image.ByteCount());
    std::memset(image.pixels.get(), 0, image.ByteCount());
    const JpegBandOutcome outcome = DecodeJpegBands(file.data(), file.size(), starts, image);
    EXPECT_EQ(outcome.ok, ordinary.ok);
    EXPECT_EQ(outcome.fatalError, ordinary.fatal);
    EXPECT_EQ(outcome.firstWarning, ordinary.firstWarning);
    if (outcome.ok && ordinary.ok) {
      EXPECT_EQ(FirstDifferentRow(image, ordinary.image), -1);
    }
  }
  return true;
}

TEST(JpegBandsTest, PlansStartOnIMcuRowsAndShortenLaterBands) {
  const std::vector<int32_t> starts = PlanJpegBands(3000, 16, 4);
  ASSERT_EQ(starts.size(), 4u);
  EXPECT_EQ(starts[0], 0);
  for (size_t k = 1; k < starts.size(); ++k) {
    EXPECT_EQ(starts[k] % 16, 0);
    EXPECT_GT(starts[k], starts[k - 1]);
  }
  // Each band is shorter than the one above it, and the last is shortest.
  std::vector<int32_t> lengths;
  for (size_t k = 0; k < starts.size(); ++k) {
    lengths.push_back((k + 1 < starts.size() ? starts[k + 1] : 3000) - starts[k]);
  }
  EXPECT_TRUE(std::is_sorted(lengths.rbegin(), lengths.rend()));
  // Never more bands than iMCU rows; one band asks for nothing.
  EXPECT_LE(PlanJpegBands(40, 16, 8).size(), 3u);
  EXPECT_GE(PlanJpegBands(40, 16, 8).size(), 2u);
  EXPECT_EQ(PlanJpegBands(3000, 16, 1), std::vector<int32_t>{0});
  EXPECT_EQ(PlanJpegBands(0, 16, 4), std::vector<int32_t>{0});
}

TEST(JpegBandsTest, EverySamplingDecodesAsOneDecode) {
  struct Case {
    int width, height, h, v, restart;
  } cases[] = {
      {333, 257, 2, 2, 0},  // 4:2:0, edges not on block boundaries
      {320, 240, 2, 1, 0},  // 4:2:2
      {97, 131, 1, 1, 0},   // 4:4:4
      {200, 150, 2, 2, 1},  // restart markers every MCU row
      {64, 9, 2, 2, 0},     // a single iMCU row
  };
  for (const Case& c : cases) {
    const std::string name = std::to_string(c.width) + "x" + std::to_string(c.height) + " " +
                             std::to_string(c.h) + "x" + std::to_string(c.v);
    EXPECT_TRUE(CheckBandsMatch(EncodeSmall(c.width, c.height, c.h, c.v, c.restart), name));
  }
}

TEST(JpegBandsTest, CutOffAndDamagedFilesMatchOneDecode) {
  const Bytes whole = EncodeSmall(300, 200, 2, 2, 0);
  // Cut in the middle of the entropy data: the missing rows come out as the
  // library's fill, and the warning is the one an ordinary decode gives.
  Bytes cut(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2));
  EXPECT_TRUE(CheckBandsMatch(cut, "cut off"));
  // Garbage in the entropy data.
  Bytes damaged = whole;
  for (size_t i = damaged.size() / 3; i < damaged.size() / 3 + 40; ++i) damaged[i] ^= 0x5a;
  EXPECT_TRUE(CheckBandsMatch(damaged, "damaged"));
}

TEST(JpegBandsTest, UnsuitableFilesAreLeftToTheOrdinaryDecode) {
  EXPECT_FALSE(InspectJpegForBands(nullptr, 0).suitable);
  const Bytes text = {'h', 'e', 'l', 'l', 'o'};
  EXPECT_FALSE(InspectJpegForBands(text.data(), text.size()).suitable);
}

// Every JPEG of the shared corpus and photographs that bands can take.
TEST(JpegBandsTest, CorpusFilesDecodeAsOneDecode) {
  const fs::path shared = SKALIVO_SOURCE_DIR "/../shared";
  if (!fs::is_directory(shared / "corpus")) GTEST_SKIP() << "no picture corpus";
  int checked = 0;
  for (const fs::path& root : {shared / "corpus", shared / "pictures"}) {
    if (!fs::is_directory(root)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      std::string ext = entry.path().extension();
      std::transform(ext.begin(), ext.end(), ext.begin(),
                     [](unsigned char ch) { return std::tolower(ch); });
      if (!entry.is_regular_file() || (ext != ".jpg" && ext != ".jpeg")) continue;
      if (CheckBandsMatch(ReadFile(entry.path()), entry.path().string())) ++checked;
    }
  }
  EXPECT_GT(checked, 0);
  std::printf("%d JPEG files decoded in bands\n", checked);
}

}  // namespace
}  // namespace skalivo
