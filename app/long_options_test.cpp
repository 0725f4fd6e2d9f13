/*
 * Exercises the long-option parser with tables of command lines, one row for each case. The first
 * table asks which word lists are long-option command lines at all; the second sends each row
 * through ParseLongOptions and then either checks the settings it made or looks for a piece of
 * text in the refusal. A last test covers help and version, which are answered even when other
 * words would be refused. The tests share no state, and a new case needs just a new row.
 */
#include "app/long_options.h"

#include <gtest/gtest.h>

#include <functional>

namespace skalivo {
namespace {

// The first word decides: "W10" before "--size" stays classic, and "--window" means the window
// course when it stands first but not after "-s". "--help" is set apart when it is alone, so
// "--help a.jpg" goes to the long-option parser.
TEST(LongOptions, WhichCommandLineTheWordsAre) {
  struct Case {
    std::vector<std::string> words;
    bool longForm;
  } cases[] = {
      {{"--size", "640x", "a.jpg"}, true},
      {{"-s", "640x480", "a.jpg"}, true},
      {{"--input", "in.jpg"}, true},
      {{"-h"}, false},
      {{"--help"}, false},
      {{"--version"}, false},
      {{"--help", "a.jpg"}, true},
      {{"--window"}, false},
      {{"--window", "a.jpg", "--size"}, false},
      {{"-s", "640x", "--window"}, true},
      {{"Iin.jpg", "Oout.jpg", "W640"}, false},
      {{"IMG_1234.JPG"}, false},
      {{"W10", "--size", "2x"}, false},
      {{}, false},
      {{""}, false},
  };
  for (const Case& c : cases) {
    // A row with no words has no words[0], so the failure text names it "(none)" instead of
    // reading past the end.
    EXPECT_EQ(IsLongOptionCommandLine(c.words), c.longForm)
        << (c.words.empty() ? std::string("(none)") : c.words[0]);
  }
}

// A command line and what it makes: a check of the settings, or a refusal
// whose line names the option.
TEST(LongOptions, CommandLinesAndTheirEffects) {
  using Check = std::function<void(const LongOptions&)>;
  struct Case {
    std::vector<std::string> words;
    // An empty function, made from nullptr in the refusal rows, marks a line that must be refused;
    // the loop below branches on it.
    Check check;          // for a command line that runs
    std::string refusal;  // part of the refusal line, when it is refused
  } cases[] = {
      {{"-s", "640x480", "a.jpg"},
       [](const LongOptions& o) {
         EXPECT_EQ(o.width, 640u);
         EXPECT_EQ(o.height, 480u);
         EXPECT_EQ(o.fit, FitRule::kBest);
         EXPECT_EQ(o.operands, std::vector<std::string>{"a.jpg"});
         EXPECT_EQ(o.namePattern, kDefaultNamePattern);
         EXPECT_FALSE(o.kernel.has_value());
       },
       ""},
      {{"--size=1600x", "a.jpg", "b.jpg"},
       [](const LongOptions& o) {
         EXPECT_EQ(o.width, 1600u);
         // "1600x" gives no height, so the default of 768 stays while the fit turns to the width.
         EXPECT_EQ(o.height, 768u);
         EXPECT_EQ(o.fit, FitRule::kWidth);
         EXPECT_EQ(o.operands.size(), 2u);
       },
       ""},
      {{"-s", "x900", "a.jpg"},
       [](const LongOptions& o) { EXPECT_EQ(o.fit, FitRule::kHeight); },
       ""},
      {{"--fit", "exact", "--size", "30x40", "a.jpg"},
       [](const LongOptions& o) { EXPECT_EQ(o.fit, FitRule::kExact); },
       ""},
      {{"--fit", "atleast", "a.jpg"},
       [](const LongOptions& o) { EXPECT_EQ(o.fit, FitRule::kAtLeast); },
       ""},
      // The last of a repeated option counts; "--" ends the options.
      {{"-s", "10x10", "-s", "20x30", "--", "-odd.jpg"},
       [](const LongOptions& o) {
         EXPECT_EQ(o.width, 20u);
         EXPECT_EQ(o.operands, std::vector<std::string>{"-odd.jpg"});
       },
       ""},
      {{"--scale", "50%", "-r", "photos"},
       [](const LongOptions& o) {
         // ASSERT leaves the lambda before the next line can dereference an empty optional.
         ASSERT_TRUE(o.scalePercent.has_value());
         EXPECT_EQ(*o.scalePercent, 50.0);
         EXPECT_TRUE(o.recursive);
       },
       ""},
      {{"--sharpen", "-j", "3", "--shard", "2/5", "--json", "-n", "--progress", "never", "a"},
       [](const LongOptions& o) {
         // An optional without a value is unequal to any plain value, so this also checks that
         // --sharpen set a kernel.
         EXPECT_EQ(o.kernel, FilterValues{});
         EXPECT_EQ(o.jobs, 3);
         // The index counts from 0 and stays below the count: 2/5 is taken, and 4/4 is refused
         // further down.
         EXPECT_EQ(o.shardIndex, 2);
         EXPECT_EQ(o.shardCount, 5);
         EXPECT_TRUE(o.json);
         EXPECT_TRUE(o.dryRun);
         EXPECT_EQ(o.progress, ProgressWhen::kNever);
       },
       ""},
      {{"--kernel", "1,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,2,3", "a"},
       [](const LongOptions& o) {
         ASSERT_TRUE(o.kernel.has_value());
         EXPECT_EQ(o.kernel->cells[0], 1);
         EXPECT_EQ(o.kernel->cells[24], 2);
         // The 26 numbers are cells 0 to 24 followed by the divisor, so the last one, 3, lands
         // here.
         EXPECT_EQ(o.kernel->divisor, 3);
       },
       ""},
      {{"-f", "JPEG", "-q", "90", "-d", "out", "--name", "{index}-{stem}.{ext}", "a"},
       [](const LongOptions& o) {
         EXPECT_EQ(o.format, "jpg");
         EXPECT_EQ(o.quality, 90);
         EXPECT_TRUE(o.qualityGiven);
         EXPECT_EQ(o.outputDir, "out");
       },
       ""},
      // The trap of other tools' spelling, and other refusals.
      {{"--input", "in.jpg", "--output", "out.jpg", "--width", "640"}, nullptr, "--input"},
      {{"--width=640", "a.jpg"}, nullptr, "--width: unknown option; use --size WIDTHx"},
      {{"-s", "640", "a.jpg"}, nullptr, "--size 640"},
      {{"-s", "1x480", "a.jpg"}, nullptr, "--size 1x480: the width"},
      {{"-s", "640x2", "a.jpg"}, nullptr, "--size 640x2: the height"},
      {{"-s", "1600x", "--fit", "best", "a.jpg"}, nullptr, "--size 1600x"},
      {{"--fit", "fill", "a.jpg"}, nullptr, "--fit fill"},
      {{"--scale", "0%", "a.jpg"}, nullptr, "--scale 0%"},
      {{"--scale", "50%", "-s", "9x9", "a.jpg"}, nullptr, "--scale"},
      {{"-q", "0", "a.jpg"}, nullptr, "--quality 0"},
      {{"-f", "gif", "a.jpg"}, nullptr, "--format gif"},
      {{"--kernel", "1,2,3", "a.jpg"}, nullptr, "--kernel: needs 26 numbers"},
      {{"--kernel", "1,x", "a.jpg"}, nullptr, "--kernel"},
      {{"--shard", "4/4", "a.jpg"}, nullptr, "--shard 4/4"},
      {{"--shard", "1", "a.jpg"}, nullptr, "--shard 1"},
      {{"-j", "0", "a.jpg"}, nullptr, "--jobs 0"},
      {{"--progress", "sometimes", "a.jpg"}, nullptr, "--progress sometimes"},
      {{"--name", "{stem}-{size}.jpg", "a.jpg"}, nullptr, "unknown field {size}"},
      {{"--name", "{stem.jpg", "a.jpg"}, nullptr, "--name"},
      {{"-o", "x.jpg", "a.jpg", "b.jpg"}, nullptr, "--output takes one input file"},
      {{"-o", "x.jpg", "-d", "out", "a.jpg"}, nullptr, "--output-dir"},
      {{"-o", "x.bmp", "-f", "jpg", "a.jpg"}, nullptr, "--format jpg does not match"},
      {{"--in-place", "-f", "bmp", "a.jpg"}, nullptr, "--in-place"},
      {{"--strip", "--keep-metadata", "a.jpg"}, nullptr, "--keep-metadata and --strip"},
      {{"-s", "640x480"}, nullptr, "no input files"},
      {{"-s"}, nullptr, "--size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words[0] + " " + (c.words.size() > 1 ? c.words[1] : ""));
    const LongParse p = ParseLongOptions(c.words);
    if (c.check) {
      // Fatal, since the settings of a refused line say nothing; the first such row ends the test
      // and the rows after it do not run.
      ASSERT_EQ(p.outcome, LongParseOutcome::kRun) << p.problem;
      c.check(p.options);
    } else {
      EXPECT_EQ(p.outcome, LongParseOutcome::kRefused);
      // Refusals use the long name even when the short one was typed: the row "-s 640" looks for
      // "--size 640".
      EXPECT_NE(p.problem.find(c.refusal), std::string::npos) << p.problem;
      EXPECT_EQ(p.problem.find('\n'), std::string::npos) << p.problem;
    }
  }
}

TEST(LongOptions, HelpAndVersionWinOverEverythingElse) {
  // The table above refuses a width of 1 and the option --input, yet here help is the outcome
  // whether it comes last or first.
  EXPECT_EQ(ParseLongOptions({"-s", "1x1", "--help"}).outcome, LongParseOutcome::kHelp);
  EXPECT_EQ(ParseLongOptions({"-h", "--input"}).outcome, LongParseOutcome::kHelp);
  EXPECT_EQ(ParseLongOptions({"--json", "--version"}).outcome, LongParseOutcome::kVersion);
}

}  // namespace
}  // namespace skalivo
