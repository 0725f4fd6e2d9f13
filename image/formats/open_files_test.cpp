// No read or write leaves a file open behind it, whichever way it fails:
// the descriptors of the process (/proc/self/fd) are the same before and
// after, and a failed write leaves its folder as it was.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "image/allocation.h"
#include "image/atomic_file.h"
#include "image/error_report.h"
#include "image/formats/format_registry.h"
#include "image/image_store.h"
#include "image/little_endian.h"
#include "image/messages.h"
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
using testing::RecordingSink;
using testing::TempFolder;

// Every open descriptor of the process and what it names. The listing's own
// descriptor is among them, at the same number each time while no other is
// left open.
std::map<int, std::string> OpenDescriptors() {
  std::map<int, std::string> open;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    char target[PATH_MAX] = {};
    const ssize_t n = readlink(entry.path().c_str(), target, sizeof target - 1);
    open[std::stoi(entry.path().filename().string())] = n > 0 ? std::string(target, n) : "?";
  }
  return open;
}

std::string Describe(const std::map<int, std::string>& open) {
  std::ostringstream out;
  for (const auto& [fd, target] : open) out << fd << " -> " << target << "\n";
  return out.str();
}

std::set<std::string> FolderContents(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

// A 40-byte-header BMP of `bits` claiming width × height, then `pixelBytes`
// bytes (no colour map).
Bytes Bmp(uint16_t width, uint16_t height, uint16_t bits, size_t pixelBytes) {
  testing::BmpFields fields;
  fields.width = width;
  fields.height = height;
  fields.bitCount = bits;
  fields.rows.assign(pixelBytes, 7);
  return testing::EncodeBmp(fields);
}

// An 18-byte TGA header of type `type`, depth `depth`, then `body`.
Bytes Tga(uint8_t type, uint16_t width, uint16_t height, uint8_t depth, const Bytes& body) {
  TgaHeader header;
  header.imageType = type;
  header.width = width;
  header.height = height;
  header.pixelDepth = depth;
  return testing::TgaFile(header, body);
}

class OpenFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { report_.SetShowErrors(true); }
  void TearDown() override {
    SetAllocationLimitForTesting(-1);
    AtomicOutputFile::SetFailAfterBytesForTesting(-1);
  }

  std::string Write(const std::string& name, const Bytes& bytes) {
    const std::string path = (dir_ / name).string();
    testing::WriteFile(path, bytes);
    return path;
  }

  TempFolder temp_;
  const fs::path dir_ = temp_.path();
  RecordingSink sink_;
  Report report_{&sink_};
  ImageStore store_;
  FormatRegistry registry_{store_};
};

TEST_F(OpenFilesTest, FailedReadsCloseTheirFile) {
  const struct {
    const char* name;
    Bytes file;
    int64_t limit;  // the allocation ceiling, or -1 for the system's
  } kCases[] = {
      // Refused by the format choice: empty, and no handler takes it.
      {"empty.bmp", {}, -1},
      {"unknown.png", {'P', 'N', 'G'}, -1},
      // BMP: refused in its headers, short of its rows, out of memory.
      {"depth.bmp", Bmp(4, 4, 16, 64), -1},
      {"short.bmp", Bmp(40, 40, 24, 100), -1},
      {"memory.bmp", Bmp(4000, 4000, 24, 100), 1 << 20},
      // TGA: refused in its header, out of memory.
      {"params.tga", Tga(2, 4, 4, 12, Bytes(48, 1)), -1},
      {"memory.tga", Tga(2, 4000, 4000, 24, Bytes(48, 1)), 1 << 20},
      // JPEG: a fatal error of the library before and after the frame,
      // out of memory, too many scans.
      {"bitmap.jpg", Bmp(4, 4, 24, 48), -1},
      {"cut.jpg", Bytes{0xFF, 0xD8, 0xFF, 0xC0, 0x00}, -1},
      {"memory.jpg", testing::JpegClaiming(true, true, 4000, 4000), 1 << 20},
      {"scans.jpg", testing::JpegOfRepeatedScans(64, 64, 8000), -1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = Write(c.name, c.file);
    SetAllocationLimitForTesting(c.limit);
    sink_.texts.clear();
    const auto before = OpenDescriptors();

    ImageFormat* format = registry_.DetectInputFormat(path, report_);
    if (format != nullptr) format->Read(path, report_);

    EXPECT_FALSE(store_.SourceImage.HasPixels());
    EXPECT_EQ(sink_.texts.size(), 1u);
    const auto after = OpenDescriptors();
    EXPECT_EQ(after, before) << "before:\n" << Describe(before) << "after:\n" << Describe(after);
  }
}

TEST_F(OpenFilesTest, FailedWritesCloseAndRemoveTheirFile) {
  RasterImage& result = store_.ResultImage;
  result.width = 40;
  result.height = 30;
  result.pixels = AllocateBuffer(result.ByteCount());
  for (int64_t i = 0; i < result.ByteCount(); ++i) result.pixels[i] = static_cast<uint8_t>(i);
  store_.planes = 1;
  store_.bitsPerPixel = 24;

  // The disk takes nothing, part of the header, or the header and some rows.
  const int64_t kFailures[] = {0, 10, 600};
  for (const char* name : {"out.bmp", "out.tga", "out.jpg"}) {
    const std::string path = Write(name, Bytes{'o', 'l', 'd'});
    ImageFormat* format = registry_.FormatForOutput(path, report_);
    ASSERT_NE(format, nullptr);
    for (const int64_t bytes : kFailures) {
      SCOPED_TRACE(::testing::Message() << name << " failing after " << bytes << " bytes");
      const auto files = FolderContents(dir_);
      AtomicOutputFile::SetFailAfterBytesForTesting(bytes);
      const auto before = OpenDescriptors();

      EXPECT_FALSE(format->Write(path, report_));

      const auto after = OpenDescriptors();
      EXPECT_EQ(after, before) << "before:\n" << Describe(before) << "after:\n" << Describe(after);
      EXPECT_EQ(FolderContents(dir_), files);
    }
    AtomicOutputFile::SetFailAfterBytesForTesting(-1);

    // A folder that does not exist: nothing can be opened.
    const auto before = OpenDescriptors();
    EXPECT_FALSE(format->Write((dir_ / "missing" / name).string(), report_));
    EXPECT_EQ(OpenDescriptors(), before);
  }
}

}  // namespace
}  // namespace skalivo
