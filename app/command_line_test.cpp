/*
 * Tests the reading of argument words and the check that follows it, using plain word lists and no
 * window. Parsing tests look at the fields of the returned ParsedArguments, while the last test
 * runs parsing and checking together and compares the refusal text.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include "image/messages.h"

namespace skalivo {
namespace {

// Only the first character selects and is removed, so "oOUT.JPG" keeps its own capital O in the
// path.
TEST(ParseArguments, LettersInEitherCaseSetTheSameJob) {
  const ParsedArguments lower = ParseArguments({"iPIC.BMP", "oOUT.JPG", "w640", "h480", "x"});
  const ParsedArguments upper = ParseArguments({"IPIC.BMP", "OOUT.JPG", "W640", "H480", "X"});
  for (const ParsedArguments* p : {&lower, &upper}) {
    EXPECT_EQ(p->settings.inputPath, "PIC.BMP");
    EXPECT_EQ(p->settings.outputPath, "OUT.JPG");
    EXPECT_EQ(p->settings.targetWidth, 640u);
    EXPECT_EQ(p->settings.targetHeight, 480u);
    EXPECT_TRUE(p->flags.fitWidth);
    EXPECT_FALSE(p->flags.bestFit);
  }
}

// The empty list pins the defaults, with best fit on. X and Y add up, B and L replace what came
// before, and VO leaves the fit choice alone.
TEST(ParseArguments, FitLettersOverrideInOrder) {
  struct Case {
    std::vector<std::string> words;
    bool fitWidth, fitHeight, bestFit, atLeast;
  } cases[] = {
      {{}, false, false, true, false},          {{"X", "Y"}, true, true, false, false},
      {{"X", "B"}, false, false, true, false},  {{"L"}, false, false, false, true},
      {{"L", "X"}, true, false, false, false},  {{"Y", "L"}, false, false, false, true},
      {{"X", "VO"}, true, false, false, false},
  };
  for (const Case& c : cases) {
    const JobFlags f = ParseArguments(c.words).flags;
    EXPECT_EQ(f.fitWidth, c.fitWidth);
    EXPECT_EQ(f.fitHeight, c.fitHeight);
    EXPECT_EQ(f.bestFit, c.bestFit);
    EXPECT_EQ(f.atLeast, c.atLeast);
  }
}

// VX and Z stand for words that match nothing: they must neither fail nor add a view request.
TEST(ParseArguments, OptionsViewersAndErrors) {
  const ParsedArguments p =
      ParseArguments({"VI", "Ia.bmp", "vi", "E", "Vi", "VO", "VX", "D", "C", "T", "Z"});
  EXPECT_TRUE(p.flags.displayInput);
  EXPECT_TRUE(p.flags.displayOutput);
  EXPECT_TRUE(p.flags.confirmSave);
  EXPECT_TRUE(p.flags.warnOnOverwrite);
  EXPECT_TRUE(p.settings.deleteOriginal);
  EXPECT_FALSE(p.showErrors);
  // The first VI comes before any input path; E silences only what follows.
  ASSERT_EQ(p.viewInput.size(), 3u);
  // The path is taken when VI is read, so the Ia.bmp that follows does not fill it in.
  EXPECT_EQ(p.viewInput[0].inputPath, "");
  EXPECT_EQ(p.viewInput[1].inputPath, "a.bmp");
  EXPECT_TRUE(p.viewInput[1].showErrors);
  EXPECT_FALSE(p.viewInput[2].showErrors);
}

// Parsing keeps these values as they are; refusing them is left to CheckJobArguments.
TEST(ParseArguments, SizesWithoutDigitsAreZeroAndNegativesWrapUnsigned) {
  EXPECT_EQ(ParseArguments({"W"}).settings.targetWidth, 0u);
  EXPECT_EQ(ParseArguments({"Wabc"}).settings.targetWidth, 0u);
  EXPECT_EQ(ParseArguments({"H-1"}).settings.targetHeight, 4294967295u);
  EXPECT_EQ(ParseArguments({"I", "O"}).settings.inputPath, "");
}

// W20 stands after the question mark and is never read, so the width stays 10.
TEST(ParseArguments, AboutStopsReading) {
  const ParsedArguments p = ParseArguments({"W10", "?", "W20"});
  EXPECT_TRUE(p.about);
  EXPECT_EQ(p.settings.targetWidth, 10u);
}

TEST(ParseArguments, FilterTakesTwentySixNumbersAndSkipsEmptyPlaces) {
  std::string f = "F";
  // The doubled comma after 3 makes an empty place. Were it read as a zero, every later number
  // would move up by one: cells[24] would be 24 and the divisor 25.
  for (int i = 1; i <= 25; ++i) f += std::to_string(i) + (i == 3 ? ",," : ",");
  f += "9,77";
  const ParsedArguments p = ParseArguments({f, "W300"});
  ASSERT_TRUE(p.filterNumbers.has_value());
  EXPECT_TRUE(p.flags.applyFilter);
  EXPECT_EQ(p.settings.targetWidth, 300u);  // arguments after F are still read
  const FilterValues k = KernelFromNumbers(*p.filterNumbers);
  EXPECT_EQ(k.cells[0], 1);
  EXPECT_EQ(k.cells[24], 25);
  EXPECT_EQ(k.divisor, 9);  // the 27th value is ignored
  EXPECT_FALSE(CheckJobArguments(p).has_value());

  // Signs must survive in the cells and in the divisor: -3 is the 13th number, hence cell 12, and
  // -2 the 26th.
  const ParsedArguments negative =
      ParseArguments({"F-1,0,0,0,0,0,0,0,0,0,0,0,-3,0,0,0,0,0,0,0,0,0,0,0,0,-2"});
  EXPECT_EQ(KernelFromNumbers(*negative.filterNumbers).cells[12], -3);
  EXPECT_EQ(KernelFromNumbers(*negative.filterNumbers).divisor, -2);
}

// Rows that set one size or only F rely on the default sizes being in range. Wrapped to 32 bits,
// both 4294967936 and -4294966656 would become 640 and pass, so these rows fail if the magnitude
// check in ReadSizeWord is lost. The long H value would not fit 64 bits either, but reading stops
// at its tenth digit.
TEST(CheckJobArguments, RefusesWhatTheWindowWouldRefuse) {
  struct Case {
    std::vector<std::string> words;
    std::optional<std::string> problem;
  } cases[] = {
      {{"W2", "H3"}, std::nullopt},
      {{"W999999", "H999999"}, std::nullopt},
      {{"W1"}, msg::FormatIntegerBetween(2, 999999)},
      {{"W"}, msg::FormatIntegerBetween(2, 999999)},
      {{"W-5"}, msg::FormatIntegerBetween(2, 999999)},
      {{"W1000000"}, msg::FormatIntegerBetween(2, 999999)},
      {{"H2"}, msg::FormatIntegerBetween(3, 999999)},
      // Beyond 32 bits: out of range, never wrapped into it (2^32 + 640).
      {{"W4294967936"}, msg::FormatIntegerBetween(2, 999999)},
      {{"W-4294966656"}, msg::FormatIntegerBetween(2, 999999)},
      {{"W640", "H99999999999999999999480"}, msg::FormatIntegerBetween(3, 999999)},
      {{"F1,2,3"}, std::string(msg::kFilterNeeds26)},
  };
  // An accepted job compares equal to nullopt, so a row fails on a missing refusal, an unexpected
  // one or the wrong message.
  for (const Case& c : cases) EXPECT_EQ(CheckJobArguments(ParseArguments(c.words)), c.problem);
}

}  // namespace
}  // namespace skalivo
