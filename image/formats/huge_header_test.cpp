// Files of at most 64 kB whose headers claim huge pictures: a claim of up to
// 64 megapixels is read (or refused) and resized to the job's default size,
// and finishes; a larger claim is refused before its buffer is sought. These
// pictures take seconds and hundreds of megabytes each, so this program runs
// in the normal build only (ctest label "normal-only").
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "image/allocation.h"
#include "image/error_report.h"
#include "image/formats/format_registry.h"
#include "image/image_store.h"
#include "image/little_endian.h"
#include "image/messages.h"
#include "image/run_status.h"
#include "processing/resampler.h"
#include "processing/size_rule.h"
#include "testing/bmp_files.h"
#include "testing/files.h"
#include "testing/jpeg_files.h"
#include "testing/recording_sink.h"
#include "testing/temp_folder.h"
#include "testing/tga_files.h"

namespace skalivo {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::JpegClaiming;
using testing::JpegOfRepeatedScans;
using testing::RecordingSink;
using testing::TempFolder;

constexpr size_t kMaxFileBytes = 64 * 1024;
constexpr uint16_t kSide = 8000;  // 8000 × 8000 = 64 megapixels

// A BMP with a 40-byte header of `bits` (8 or 24) claiming width × height,
// a full colour map for 8 bits, then `pixelBytes` bytes of rows.
Bytes Bmp(int32_t width, int32_t height, int bits, size_t pixelBytes) {
  testing::BmpFields fields;
  fields.width = width;
  fields.height = height;
  fields.bitCount = static_cast<uint16_t>(bits);
  if (bits == 8) {
    for (int i = 0; i < 4 * 256; ++i) fields.colourMap.push_back(static_cast<uint8_t>(i));
  }
  for (size_t i = 0; i < pixelBytes; ++i) fields.rows.push_back(static_cast<uint8_t>(i * 7));
  return testing::EncodeBmp(fields);
}

// A TGA header (no ID field, no colour map unless type 1 or 9, where a full
// 256-entry map of 24 bits follows) and then `body`.
Bytes Tga(uint8_t type, uint16_t width, uint16_t height, uint8_t depth, const Bytes& body) {
  const bool mapped = type == 1 || type == 9;
  TgaHeader header;
  header.colorMapType = mapped ? 1 : 0;
  header.imageType = type;
  if (mapped) {
    header.colorMapLength = 256;
    header.colorMapEntrySize = 24;
  }
  header.width = width;
  header.height = height;
  header.pixelDepth = depth;
  header.descriptor = 0x20;  // top row first
  Bytes rest;
  if (mapped) {
    for (int i = 0; i < 3 * 256; ++i) rest.push_back(static_cast<uint8_t>(i));
  }
  rest.insert(rest.end(), body.begin(), body.end());
  return testing::TgaFile(header, rest);
}

// Run-length packets of 128 equal pixels of `pixelSize` bytes, as many as
// fit in `bytes` bytes.
Bytes Runs(int pixelSize, size_t bytes) {
  Bytes body;
  for (uint8_t v = 1; body.size() + 1 + pixelSize <= bytes; ++v) {
    body.push_back(0xFF);
    for (int i = 0; i < pixelSize; ++i) body.push_back(v);
  }
  return body;
}

class HugeHeaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    report_.SetShowErrors(true);
    report_.SetStatus(RunStatus::kOk);
  }
  void TearDown() override { SetAllocationLimitForTesting(-1); }

  // Writes `bytes` to a file named `name` and reads it as a job does: the
  // handler chosen by DetectInputFormat, then its Read.
  void ReadAsAJob(const std::string& name, const Bytes& bytes) {
    ASSERT_LE(bytes.size(), kMaxFileBytes);
    const std::string path = (dir_ / name).string();
    testing::WriteFile(path, bytes);
    sink_.texts.clear();
    store_.SourceImage.pixels.reset();
    ImageFormat* format = registry_.DetectInputFormat(path, report_);
    ASSERT_NE(format, nullptr) << name;
    format->Read(path, report_);
  }

  TempFolder temp_;
  const fs::path dir_ = temp_.path();
  RecordingSink sink_;
  Report report_{&sink_};
  ImageStore store_;
  FormatRegistry registry_{store_};
};

TEST_F(HugeHeaderTest, ClaimsUpTo64MegapixelsAreReadAndResizedOrRefusedCleanly) {
  // The reader's one notice, or none for a file that reads.
  const std::string kReads;
  const struct {
    const char* name;
    Bytes file;
    std::string notice;
  } kCases[] = {
      // Rows of 24,000 and 8,000 bytes: the file holds 60,000 of them.
      {"rows24.bmp", Bmp(kSide, kSide, 24, 60000), "Read 60000 of 192000000"},
      {"mapped8.bmp", Bmp(kSide, kSide, 8, 60000), "Read 60000 of 64000000"},
      {"raw24.tga", Tga(2, kSide, kSide, 24, Bytes(27, 200)), kReads},
      {"grey.tga", Tga(3, kSide, kSide, 8, Bytes(60000, 90)), kReads},
      {"runs32.tga", Tga(10, kSide, kSide, 32, Runs(4, 60000)), kReads},
      {"mapped-runs.tga", Tga(9, kSide, kSide, 8, Runs(1, 60000)), kReads},
      {"long-rows.tga", Tga(2, 65535, 976, 24, Bytes(600, 1)), kReads},
      {"baseline.jpg", JpegClaiming(true, false, kSide, kSide), kReads},
      {"progressive.jpg", JpegClaiming(true, true, kSide, kSide), kReads},
      {"grey-progressive.jpg", JpegClaiming(false, true, kSide, kSide), kReads},
      // Thousands of scans: the reader stops taking them at 500.
      {"many-scans.jpg", JpegOfRepeatedScans(kSide, kSide, kMaxFileBytes),
       msg::FormatMessage(msg::kJpegTooManyScans, 500)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ReadAsAJob(c.name, c.file);
    const RasterImage& source = store_.SourceImage;
    if (!c.notice.empty()) {
      EXPECT_FALSE(source.HasPixels());
      EXPECT_EQ(sink_.texts, std::vector<std::string>{c.notice});
      continue;
    }
    ASSERT_TRUE(source.HasPixels());
    EXPECT_TRUE(sink_.texts.empty());
    // The size a job with no W, H or fit argument asks for.
    const OutputSize size =
        ComputeOutputSize(false, false, true, false, 1024, 768, source.width, source.height);
    ASSERT_TRUE(Resize(store_, size.width, size.height, false, nullptr, report_));
    EXPECT_EQ(store_.ResultImage.width, size.width);
    EXPECT_EQ(store_.ResultImage.height, size.height);
    store_.Empty();
  }
  EXPECT_EQ(report_.status(), RunStatus::kOk);
}

// Claims far beyond 64 megapixels, under a ceiling of 1 GB: each is refused
// with its reader's insufficient-memory notice before anything of its size
// is allocated, which the process's peak memory shows.
TEST_F(HugeHeaderTest, LargerClaimsAreRefusedBeforeTheirBuffer) {
  const struct {
    const char* name;
    Bytes file;
    const char* notice;
  } kCases[] = {
      {"max.tga", Tga(2, 65535, 65535, 24, Bytes(27, 200)), msg::kMemoryAllocationError},
      {"runs.tga", Tga(10, 65535, 65535, 32, Runs(4, 1000)), msg::kMemoryAllocationError},
      {"huge24.bmp", Bmp(100000, 100000, 24, 100), msg::kBmpNoMemory},
      {"huge8.bmp", Bmp(100000, 100000, 8, 100), msg::kBmpNoMemory},
      {"max.jpg", JpegClaiming(true, false, 65500, 65500), msg::kMemoryAllocationError},
      {"max-progressive.jpg", JpegClaiming(true, true, 65500, 65500), msg::kMemoryAllocationError},
      {"max-grey-progressive.jpg", JpegClaiming(false, true, 65500, 65500),
       msg::kMemoryAllocationError},
  };
  constexpr int64_t kCeiling = int64_t{1} << 30;
  SetAllocationLimitForTesting(kCeiling);
  rusage usage{};
  ASSERT_EQ(getrusage(RUSAGE_SELF, &usage), 0);
  const int64_t peakBefore = int64_t{usage.ru_maxrss} * 1024;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ReadAsAJob(c.name, c.file);
    EXPECT_FALSE(store_.SourceImage.HasPixels());
    EXPECT_EQ(sink_.texts, std::vector<std::string>{c.notice});
  }
  // Every one of them claims more than 12 GB; none may have been touched.
  ASSERT_EQ(getrusage(RUSAGE_SELF, &usage), 0);
  EXPECT_LT(int64_t{usage.ru_maxrss} * 1024, peakBefore + kCeiling);
}

}  // namespace
}  // namespace skalivo
