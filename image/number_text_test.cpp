/*
 * Tables of texts and expected values pin down the three readers of decimal numbers. They differ
 * most at the edges: past 32 bits the argument reader wraps, the size field holds at UINT32_MAX
 * and the kernel field gives nothing.
 */
#include "image/number_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace skalivo {
namespace {

// 4294967296 is 2^32 and wraps to 0. For "-2147483648" the digits give 2^31, whose unsigned
// negation is 2^31 again, read as INT32_MIN.
TEST(ReadArgumentNumberTest, SignDigitsAndStop) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {"640", 640}, {"+12", 12},        {"-5", -5},        {"", 0},
      {"abc", 0},   {"12abc", 12},      {"-", 0},          {" 5", 0},  // no blanks are skipped
      {"007", 7},   {"4294967295", -1}, {"4294967296", 0}, {"-2147483648", INT32_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadArgumentNumber(c.text), c.value) << c.text;
}

TEST(ReadNumberFieldTest, TakesBlanksPlusAndDigitsOnly) {
  struct Case {
    const char* text;
    std::optional<uint32_t> value;
  };
  const Case cases[] = {
      {"640", 640},
      {" \t640 \t", 640},
      {"+7", 7},
      {"0", 0},  // a number; the range refuses it
      {"4294967295", UINT32_MAX},
      {"4294967296", UINT32_MAX},  // too big still reads as a number, held at the top
      {"99999999999999999999", UINT32_MAX},
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"-5", std::nullopt},
      {"-0", std::nullopt},
      {" -5", std::nullopt},
      {"+", std::nullopt},
      {"640x", std::nullopt},
      {"6 40", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReadNumberField(c.text), c.value);
  }
  // "12" and 29 blanks fill the 31 characters read, so the x in place 32 is not seen.
  EXPECT_EQ(ReadNumberField("12" + std::string(29, ' ') + "x"), 12u);
}

TEST(ReadIntegerFieldTest, TakesBlanksSignAndDigitsOnly) {
  struct Case {
    const char* text;
    std::optional<int32_t> value;
  };
  // The sign is applied in 64 bits before the range check, so 2147483648 passes only with a minus.
  const Case cases[] = {
      {"12", 12},
      {" \t-3 \t", -3},
      {"+7", 7},
      {"0", 0},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"-", std::nullopt},
      {"abc", std::nullopt},
      {"12a", std::nullopt},
      {"1 2", std::nullopt},
      {"--1", std::nullopt},
      {"2147483648", std::nullopt},  // not a 32-bit integer
      {"99999999999999999999", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ReadIntegerField(c.text), c.value);
  }
  // Only the first 31 characters are read.
  EXPECT_EQ(ReadIntegerField("5" + std::string(30, ' ') + "junk"), 5);
  // Here the blanks use up all 31 characters, leaving no digit to read.
  EXPECT_EQ(ReadIntegerField(std::string(31, ' ') + "5"), std::nullopt);
}

}  // namespace
}  // namespace skalivo
