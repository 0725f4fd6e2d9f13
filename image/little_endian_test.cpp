#include "image/little_endian.h"

#include <gtest/gtest.h>

#include <vector>

namespace skalivo {
namespace {

// The low byte comes first, and a top byte with its high bit set stays an
// unsigned value (no sign from int promotion).
TEST(LittleEndianTest, ReadsAndWritesLowByteFirst) {
  const std::vector<uint8_t> bytes = {0x34, 0x12, 0x78, 0x56, 0xFE, 0xFF, 0x01, 0x80};
  EXPECT_EQ(ReadLe16(bytes, 0), 0x1234);
  EXPECT_EQ(ReadLe32(bytes, 0), 0x56781234u);
  EXPECT_EQ(ReadLe16(bytes, 4), 0xFFFE);
  EXPECT_EQ(ReadLe32(bytes, 4), 0x8001FFFEu);
  EXPECT_EQ(static_cast<int32_t>(ReadLe32(bytes, 4)), -2147352578);

  std::vector<uint8_t> written(8, 0xAA);
  WriteLe16(written, 0, 0x1234);
  WriteLe16(written, 2, 0x5678);
  WriteLe32(written, 4, 0x8001FFFEu);
  EXPECT_EQ(written, (std::vector<uint8_t>{0x34, 0x12, 0x78, 0x56, 0xFE, 0xFF, 0x01, 0x80}));

  std::vector<uint8_t> appended = {0x99};
  AppendLe16(appended, 0xBEEF);
  AppendLe32(appended, 0x01020304u);
  EXPECT_EQ(appended, (std::vector<uint8_t>{0x99, 0xEF, 0xBE, 0x04, 0x03, 0x02, 0x01}));
}

}  // namespace
}  // namespace skalivo
