#include "image/formats/heif_coded_size.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "image/formats/heif_format.h"
#include "image/image_store.h"
#include "image/messages.h"
#include "image/report.h"
#include "testing/files.h"
#include "testing/heif_files.h"
#include "testing/temp_folder.h"

namespace skalivo {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::HeifItem;
using Kind = CodedSizeVerdict::Kind;

const fs::path kPillow = SKALIVO_SOURCE_DIR "/../shared/corpus/pillow/avif";

// An av1C body: marker and version, profile and level, the format bits,
// no initial presentation delay; `obus` after them.
Bytes Av1Config(const Bytes& obus = {}) {
  Bytes body{0x81, 0x00, 0x0c, 0x00};
  body.insert(body.end(), obus.begin(), obus.end());
  return body;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

const Bytes kTemporalDelimiter{0x12, 0x00};
const Bytes kPadding{0x7a, 0x03, 0xff, 0xff, 0xff};  // type 15, three bytes
// A frame OBU's worth of bytes that is no header the walk reads.
const Bytes kFrame{0x32, 0x04, 0x10, 0x00, 0x00, 0x00};

// An hvcC of a 128 × 128 HEVC picture: its VPS, SPS (with emulation
// prevention bytes before the size) and PPS, as an encoder wrote them.
const Bytes kHvcc128{
    0x01, 0x03, 0x70, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1e, 0xf0, 0x00, 0xfc,
    0xfd, 0xf8, 0xf8, 0x00, 0x00, 0x0f, 0x03, 0x20, 0x00, 0x01, 0x00, 0x18, 0x40, 0x01, 0x0c, 0x01,
    0xff, 0xff, 0x03, 0x70, 0x00, 0x00, 0x03, 0x00, 0x90, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00,
    0x1e, 0xba, 0x02, 0x40, 0x21, 0x00, 0x01, 0x00, 0x28, 0x42, 0x01, 0x01, 0x03, 0x70, 0x00, 0x00,
    0x03, 0x00, 0x90, 0x00, 0x00, 0x03, 0x00, 0x00, 0x03, 0x00, 0x1e, 0xa0, 0x10, 0x20, 0x20, 0x59,
    0x6e, 0xa4, 0x92, 0x9a, 0xe6, 0xc0, 0x80, 0x00, 0x00, 0x03, 0x00, 0x80, 0x00, 0x00, 0x03, 0x00,
    0x84, 0x22, 0x00, 0x01, 0x00, 0x07, 0x44, 0x01, 0xc1, 0x72, 0xb0, 0x22, 0x40};

// The hvcC's SPS NAL unit behind a 4-byte length, as item data carries it.
Bytes SpsInData(const Bytes& hvcc) {
  const size_t at = 23 + 3 + 2 + 0x18 + 3;  // past the VPS array to the SPS's length
  const size_t length = size_t{hvcc[at]} << 8 | hvcc[at + 1];
  Bytes data{0, 0, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  data.insert(data.end(), hvcc.begin() + static_cast<ptrdiff_t>(at + 2),
              hvcc.begin() + static_cast<ptrdiff_t>(at + 2 + length));
  return data;
}
// The hvcC without its arrays.
Bytes BareHvcc(const Bytes& hvcc) {
  Bytes bare(hvcc.begin(), hvcc.begin() + 23);
  bare[22] = 0;
  return bare;
}

TEST(HeifCodedSizeTest, ReadsTheSizeEveryStreamDeclares) {
  const Bytes big27760 = testing::Av1SequenceHeader(27760, 26721, true);
  const struct {
    const char* name;
    HeifItem item;
    int64_t codedWidth, codedHeight;
  } kCases[] = {
      {"reduced header in the data",
       {"av01", 64, 64, Av1Config(), Concat({testing::Av1SequenceHeader(64, 48, true), kFrame})},
       64,
       48},
      {"full header: timing, decoder model, operating points",
       {"av01", 64, 64, Av1Config(), testing::Av1SequenceHeader(27760, 26721, false)},
       27760,
       26721},
      {"header in the configuration's OBUs",
       {"av01", 64, 64, Av1Config(big27760), kFrame},
       27760,
       26721},
      {"header after a temporal delimiter and padding",
       {"av01", 64, 64, Av1Config(), Concat({kTemporalDelimiter, kPadding, big27760, kFrame})},
       27760,
       26721},
      {"the larger of two headers",
       {"av01", 64, 64, Av1Config(testing::Av1SequenceHeader(64, 64, true)),
        Concat({testing::Av1SequenceHeader(32, 900, true), kFrame})},
       64,
       900},
      {"a frame stating its own size beyond the sequence's maximum",
       {"av01", 64, 64, Av1Config(),
        Concat({testing::Av1SequenceHeader(64, 64, false), testing::Av1FrameHeader(27760, 26721)})},
       27760,
       26721},
      {"a frame within the sequence's maximum",
       {"av01", 64, 64, Av1Config(),
        Concat({testing::Av1SequenceHeader(64, 64, false), testing::Av1FrameHeader(32, 16)})},
       64,
       64},
      {"no header at all", {"av01", 64, 64, Av1Config(), kFrame}, 0, 0},
      {"HEVC: SPS in the configuration", {"hvc1", 128, 128, kHvcc128, {}}, 128, 128},
      {"HEVC: SPS in the data behind a 4-byte length",
       {"hvc1", 128, 128, BareHvcc(kHvcc128), SpsInData(kHvcc128)},
       128,
       128},
      {"HEVC: SPS rewritten larger",
       {"hvc1", 128, 128, testing::WithHevcCodedSize(kHvcc128, 27760, 26721), {}},
       27760,
       26721},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const CodedPictures coded = ReadCodedPictures(testing::MakeHeifFile(c.item));
    ASSERT_EQ(coded.damage, nullptr) << coded.damage;
    ASSERT_EQ(coded.pictures.size(), 1u);
    EXPECT_EQ(coded.pictures[0].item, 1u);
    EXPECT_EQ(coded.pictures[0].statedWidth, c.item.width);
    EXPECT_EQ(coded.pictures[0].statedHeight, c.item.height);
    EXPECT_EQ(coded.pictures[0].codedWidth, c.codedWidth);
    EXPECT_EQ(coded.pictures[0].codedHeight, c.codedHeight);
  }
}

TEST(HeifCodedSizeTest, RefusesCodedSizesFarBeyondTheStatedOrTooDense) {
  const auto av1 = [](uint32_t statedW, uint32_t statedH, uint32_t codedW, uint32_t codedH) {
    return testing::MakeHeifFile(
        {"av01", statedW, statedH, Av1Config(),
         Concat({testing::Av1SequenceHeader(codedW, codedH, true), kFrame})});
  };
  const struct {
    const char* name;
    Bytes file;
    Kind kind;
  } kCases[] = {
      {"as stated", av1(64, 64, 64, 64), Kind::kFits},
      {"twice the stated and a superblock", av1(64, 64, 256, 256), Kind::kFits},
      {"one more in width", av1(64, 64, 257, 64), Kind::kTooLarge},
      {"one more in height", av1(64, 64, 64, 257), Kind::kTooLarge},
      {"stated as large, too dense for the file", av1(9000, 9000, 9000, 9000), Kind::kTooLarge},
      {"the finding: 64 x 64 coding 27760 x 26721", av1(64, 64, 27760, 26721), Kind::kTooLarge},
      {"HEVC far beyond",
       testing::MakeHeifFile(
           {"hvc1", 128, 128, testing::WithHevcCodedSize(kHvcc128, 2000, 128), {}}),
       Kind::kTooLarge},
      {"HEVC beyond any level: a size of 32 bits",
       testing::MakeHeifFile(
           {"hvc1", 128, 128, testing::WithHevcCodedSize(kHvcc128, 4294967294u, 128), {}}),
       Kind::kTooLarge},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const CodedSizeVerdict verdict = CheckCodedSizes(c.file, 64, 64, false);
    EXPECT_EQ(verdict.kind, c.kind);
  }
  // The refused size is the coded one.
  const CodedSizeVerdict verdict = CheckCodedSizes(av1(64, 64, 27760, 26721), 64, 64, false);
  EXPECT_EQ(verdict.width, 27760);
  EXPECT_EQ(verdict.height, 26721);
  // An item without `ispe` is held to the primary picture's stated size.
  Bytes noIspe = av1(64, 64, 1000, 1000);
  const size_t ispe =
      std::string_view(reinterpret_cast<const char*>(noIspe.data()), noIspe.size()).find("ispe");
  noIspe[ispe] = 'x';
  EXPECT_EQ(CheckCodedSizes(noIspe, 2000, 2000, false).kind, Kind::kFits);
  EXPECT_EQ(CheckCodedSizes(noIspe, 64, 64, false).kind, Kind::kTooLarge);
}

// A file whose pictures cannot be found or read whole is damaged: the check
// cannot vouch for what the decoder would be handed.
TEST(HeifCodedSizeTest, FilesThatCannotBeWalkedAreDamaged) {
  const HeifItem item{"av01", 64, 64, Av1Config(),
                      Concat({testing::Av1SequenceHeader(64, 64, true), kFrame})};
  const Bytes good = testing::MakeHeifFile(item);
  ASSERT_EQ(CheckCodedSizes(good, 64, 64, false).kind, Kind::kFits);
  const std::string_view text(reinterpret_cast<const char*>(good.data()), good.size());
  const size_t meta = text.find("meta");
  const size_t iloc = text.find("iloc");
  ASSERT_NE(meta, std::string_view::npos);
  ASSERT_NE(iloc, std::string_view::npos);
  const auto put32 = [](Bytes& file, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
  };
  // iloc: version, flags, sizes (2), count (2), item (2), reference (2),
  // extents (2), then the extent's offset and length.
  const size_t extent = iloc + 4 + 4 + 2 + 2 + 2 + 2 + 2;

  Bytes outside = good;
  put32(outside, extent + 4, static_cast<uint32_t>(good.size()));
  Bytes cutHeader = good;
  cutHeader.resize(good.size() - kFrame.size() - 2);
  const Bytes frameHeader = testing::Av1FrameHeader(27760, 26721);
  Bytes cutFrameHeader =
      testing::MakeHeifFile({"av01", 64, 64, Av1Config(),
                             Concat({testing::Av1SequenceHeader(64, 64, false),
                                     Bytes(frameHeader.begin(), frameHeader.begin() + 4)})});
  cutFrameHeader[cutFrameHeader.size() - 3] = 2;  // the OBU's size: what is left
  Bytes metaTooLong = good;
  put32(metaTooLong, meta - 4, static_cast<uint32_t>(good.size()));
  Bytes noMeta = good;
  noMeta[meta] = 'x';
  // The first extent named 300 times over (offsets and lengths of 0 bytes:
  // the whole file each time).
  Bytes repeated = good;
  repeated[iloc + 4 + 4] = 0x00;
  repeated[extent - 2] = 0x01;
  repeated[extent - 1] = 0x2c;

  const struct {
    const char* name;
    const Bytes& file;
  } kCases[] = {{"an extent beyond the file", outside},
                {"the sequence header cut short", cutHeader},
                {"a frame header cut short", cutFrameHeader},
                {"a meta box longer than the file", metaTooLong},
                {"no meta box", noMeta},
                {"the same bytes named again and again", repeated}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const CodedSizeVerdict verdict = CheckCodedSizes(c.file, 64, 64, false);
    EXPECT_EQ(verdict.kind, Kind::kDamaged);
    EXPECT_NE(verdict.reason, nullptr);
  }
}

// Every AVIF and HEIF file of the corpus codes the size it states.
TEST(HeifCodedSizeTest, CorpusFilesCodeTheSizeTheyState) {
  if (!fs::is_directory(kPillow)) GTEST_SKIP() << "no corpus at " << kPillow;
  int files = 0;
  for (const auto& entry : fs::directory_iterator(kPillow)) {
    const std::string ext = entry.path().extension().string();
    if (ext != ".avif" && ext != ".heif" && ext != ".heic") continue;
    SCOPED_TRACE(entry.path().string());
    ++files;
    const CodedPictures coded = ReadCodedPictures(testing::ReadFile(entry.path()));
    ASSERT_EQ(coded.damage, nullptr) << coded.damage;
    ASSERT_FALSE(coded.pictures.empty());
    for (const CodedPicture& p : coded.pictures) {
      EXPECT_EQ(p.codedWidth, p.statedWidth);
      EXPECT_EQ(p.codedHeight, p.statedHeight);
    }
  }
  EXPECT_GT(files, 0);
}

// Through the library: a real picture whose stream is rewritten to declare
// 27760 × 26721 (the HEVC decoder would take 4 GB for it) is refused before the decoder is called,
// without touching its gigabytes; rewritten to its own size it still reads, so the refusal is the
// check's and not a damaged fixture's.
TEST(HeifCodedSizeTest, TheReaderRefusesAHugeCodedPictureBeforeDecoding) {
  if (!HeifFormat::Available()) GTEST_SKIP() << "no HEIF library";
  if (!fs::is_directory(kPillow)) GTEST_SKIP() << "no corpus at " << kPillow;
  testing::TempFolder dir;
  for (const char* name : {"hopper.avif", "hopper.heif"}) {
    SCOPED_TRACE(name);
    const std::optional<HeifItem> hopper = testing::SingleItemOf(testing::ReadFile(kPillow / name));
    ASSERT_TRUE(hopper.has_value());
    const auto rewritten = [&](uint32_t width, uint32_t height) {
      HeifItem item = *hopper;
      if (item.type == "av01") {
        item.data = testing::WithAv1CodedSize(item.data, width, height);
      } else {
        item.configuration = testing::WithHevcCodedSize(item.configuration, width, height);
      }
      const std::string path = dir / (std::to_string(width) + name);
      testing::WriteFile(path, testing::MakeHeifFile(item));
      return path;
    };
    ImageStore store;
    HeifFormat heif(store);
    Report report;
    heif.Read(rewritten(hopper->width, hopper->height), report);
    ASSERT_TRUE(store.SourceImage.HasPixels())
        << (report.errors().empty() ? "" : report.errors()[0]);
    EXPECT_EQ(store.SourceImage.width, static_cast<int>(hopper->width));

    rusage usage{};
    ASSERT_EQ(getrusage(RUSAGE_SELF, &usage), 0);
    const int64_t peakBefore = int64_t{usage.ru_maxrss} * 1024;
    report.Clear();
    // HEVC codes whole blocks of 8: the SPS's size is a multiple of them.
    const uint32_t height = hopper->type == "av01" ? 26721 : 26720;
    heif.Read(rewritten(27760, height), report);
    EXPECT_FALSE(store.SourceImage.HasPixels());
    EXPECT_EQ(report.errors(),
              std::vector<std::string>{msg::FormatMessage(msg::kHeifTooLarge, 27760, height)});
    ASSERT_EQ(getrusage(RUSAGE_SELF, &usage), 0);
    EXPECT_LT(int64_t{usage.ru_maxrss} * 1024, peakBefore + (int64_t{64} << 20));
  }
}

}  // namespace
}  // namespace skalivo
