// The inputs the fuzz targets found faults with, kept in
// testdata/fuzz-regressions/<target>/ under the name of their fault. Each is
// read again as the target reads it: the reader must give a picture of its
// full size or refuse with one notice, and the picture must go through the
// resampler. In the sanitizer build this also shows that none of them reads
// or writes out of bounds or leaks.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "image/allocation.h"
#include "image/error_report.h"
#include "image/formats/bmp_format.h"
#include "image/formats/heif_format.h"
#include "image/formats/jpeg_format.h"
#include "image/formats/png_format.h"
#include "image/formats/tga_format.h"
#include "image/formats/webp_format.h"
#include "image/image_store.h"
#include "image/run_status.h"
#include "processing/resampler.h"
#include "testing/recording_sink.h"

namespace skalivo {
namespace {

namespace fs = std::filesystem;
using testing::RecordingSink;

// The fuzz targets' picture budget, so that each input takes the path it took
// there.
constexpr int64_t kPictureByteBudget = int64_t{4} << 20;

std::unique_ptr<ImageFormat> ReaderFor(const std::string& target, ImageStore& store) {
  if (target == "fuzz_bmp") return std::make_unique<BmpFormat>(store);
  if (target == "fuzz_tga") return std::make_unique<TgaFormat>(store);
  if (target == "fuzz_jpeg") return std::make_unique<JpegFormat>(store);
  if (target == "fuzz_png") return std::make_unique<PngFormat>(store);
  if (target == "fuzz_webp") return std::make_unique<WebpFormat>(store);
  if (target == "fuzz_heif") return std::make_unique<HeifFormat>(store);
  return nullptr;
}

TEST(FuzzRegressionTest, StoredFaultInputsReadOrAreRefusedCleanlyAndResize) {
  const fs::path root = SKALIVO_SOURCE_DIR "/testdata/fuzz-regressions";
  RecordingSink sink;
  SetAllocationLimitForTesting(kPictureByteBudget);
  int replayed = 0;
  for (const char* target :
       {"fuzz_bmp", "fuzz_tga", "fuzz_jpeg", "fuzz_png", "fuzz_webp", "fuzz_heif"}) {
    if (!fs::is_directory(root / target)) continue;
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(root / target)) files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      SCOPED_TRACE(file.string());
      ImageStore store;
      std::unique_ptr<ImageFormat> reader = ReaderFor(target, store);
      sink.texts.clear();
      Report report_(&sink);

      reader->Read(file.string(), report_);

      ++replayed;
      EXPECT_EQ(report_.status(), RunStatus::kOk);
      const RasterImage& source = store.SourceImage;
      if (!source.HasPixels()) {
        EXPECT_EQ(sink.texts.size(), 1u);
        continue;
      }
      EXPECT_EQ(store.planes, 1);
      EXPECT_EQ(store.bitsPerPixel, 24);
      if (source.width < 2 || source.height < 2) continue;
      EXPECT_TRUE(Resize(store, 17, 13, false, nullptr, report_));
      EXPECT_EQ(store.ResultImage.width, 17);
      EXPECT_EQ(store.ResultImage.height, 13);
    }
  }
  SetAllocationLimitForTesting(-1);
  if (replayed == 0) GTEST_SKIP() << "no stored inputs in " << root;
}

}  // namespace
}  // namespace skalivo
