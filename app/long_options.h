// Reading the long-option command line: options with GNU conventions and
// file operands, into one plain settings value.
#ifndef SKALIVO_APP_LONG_OPTIONS_H_
#define SKALIVO_APP_LONG_OPTIONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "processing/filter.h"

namespace skalivo {

// How the result's size follows from the box.
enum class FitRule { kBest, kAtLeast, kWidth, kHeight, kExact };

enum class ProgressWhen { kAuto, kAlways, kNever };

inline constexpr char kDefaultNamePattern[] = "{stem}-{width}x{height}.{ext}";

// Everything the long-option command line says, checked: a value of this
// type always makes a job (every refusal happens while parsing).
struct LongOptions {
  // The box. A size with one side only ("1600x", "x900") chooses the fit to
  // that side; the other side keeps its default.
  uint32_t width = 1024;
  uint32_t height = 768;
  FitRule fit = FitRule::kBest;
  // --scale: both sides times percent ÷ 100 instead of a box.
  std::optional<double> scalePercent;
  bool shrinkOnly = false;

  std::string output;     // -o: the one output file
  std::string outputDir;  // -d
  std::string namePattern = kDefaultNamePattern;
  bool inPlace = false;
  // -f, normalised: "jpg", "png", "webp", "bmp" or "tga"; empty when not given.
  std::string format;
  int quality = 75;
  bool qualityGiven = false;
  bool overwrite = false;
  bool deleteOriginal = false;
  // --sharpen (the default kernel) or --kernel.
  std::optional<FilterValues> kernel;

  bool noAutoOrient = false;
  bool strip = false;
  bool keepMetadata = false;
  bool keepDates = false;
  bool lossless = false;

  bool recursive = false;
  int jobs = 0;  // 0: as many as the cores and the available memory allow
  int shardIndex = 0;
  int shardCount = 1;
  bool dryRun = false;
  bool json = false;
  ProgressWhen progress = ProgressWhen::kAuto;

  std::vector<std::string> operands;
};

enum class LongParseOutcome { kRun, kHelp, kVersion, kRefused };

struct LongParse {
  LongParseOutcome outcome = LongParseOutcome::kRefused;
  LongOptions options;
  // For kRefused: one line naming the option and the reason, without the
  // program's name or a line feed.
  std::string problem;
};

// Whether `words` (the arguments without the program's name) are a
// long-option command line: the first word begins with '-' and the words are
// not a lone "-h", "--help" or "--version", nor begin with "--window" (the
// window opened with files). Every other command line is a classic job.
bool IsLongOptionCommandLine(const std::vector<std::string>& words);

// Parses the words of a long-option command line. Pure; any thread.
LongParse ParseLongOptions(const std::vector<std::string>& words);

// The few lines that follow a refusal.
std::string LongOptionsUsage();

// The full description of the long-option command line, for --help.
std::string LongOptionsHelp();

}  // namespace skalivo

#endif  // SKALIVO_APP_LONG_OPTIONS_H_
