/*
 * Turns the words of a long-option command line into a LongParse: options to run with, a request
 * for help or the version, or a refusal with its reason. ParseLongOptions lets CLI11 sort the
 * words, then reads the values that have a syntax of their own, and last checks which options go
 * together; the first problem found ends the parse. ReadSize, ReadKernel and CheckNamePattern
 * return nothing on success and the problem's text otherwise. No file is looked at here, so names
 * are judged by their spelling alone.
 */
#include "app/long_options.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cmath>

#include "app/job_settings.h"

namespace skalivo {

namespace {

// Hints for options that other tools have and this one spells differently.
struct Hint {
  const char* option;
  const char* hint;
};
constexpr Hint kHints[] = {
    {"--input", "name the input files as operands: skalivo [OPTIONS] FILE..."},
    {"-i", "name the input files as operands: skalivo [OPTIONS] FILE..."},
    {"--width", "use --size WIDTHx"},
    {"-w", "use --size WIDTHx"},
    {"--height", "use --size xHEIGHT"},
    {"--resize", "use --size WxH or --scale P%"},
    {"--geometry", "use --size WxH"},
    {"--filter", "use --sharpen or --kernel LIST"},
};

std::string UnknownOption(const std::string& word) {
  // Cuts off a value, so "--width=800" is found as "--width" and answered with "use --size
  // WIDTHx".
  const std::string name = word.substr(0, word.find('='));
  for (const Hint& h : kHints) {
    if (name == h.option) return name + ": unknown option; " + h.hint;
  }
  return name + ": unknown option";
}

// A whole decimal number in [low, high], nothing else in the text.
std::optional<int64_t> WholeNumber(const std::string& text, int64_t low, int64_t high) {
  int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // from_chars takes no leading blank or "+", and reports a number too large for 64 bits through
  // ec; ptr short of the end means trailing text. So "12px", "+5" and an empty text are refused,
  // while "-3" is read and left to the range check.
  if (ec != std::errc() || ptr != end || text.empty() || value < low || value > high) {
    return std::nullopt;
  }
  return value;
}

std::string Lower(std::string text) {
  for (char& ch : text) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return text;
}

// The writable format an extension or -f value names ("jpeg" is "jpg"), or
// empty.
std::string WritableFormatName(const std::string& name) {
  const std::string lower = Lower(name);
  // Both spellings give one name, so ParseLongOptions can compare --format with the output's
  // extension as plain strings.
  if (lower == "jpg" || lower == "jpeg") return "jpg";
  for (const char* f : {"png", "webp", "bmp", "tga"}) {
    if (lower == f) return lower;
  }
  return {};
}

// Fills o.width and o.height; a side left out keeps the value it had. On a problem `o` may already
// hold the new width, so the caller must not go on with it. For "1600x" the width becomes 1600 and
// the fit rule kWidth; "x900" sets the height to 900 and the rule to kHeight.
std::optional<std::string> ReadSize(const std::string& text, LongOptions& o, bool fitGiven,
                                    bool* oneSide) {
  const size_t x = text.find_first_of("xX");
  if (x == std::string::npos) {
    return "--size " + text + ": expected WIDTHxHEIGHT, WIDTHx or xHEIGHT";
  }
  const std::string w = text.substr(0, x);
  const std::string h = text.substr(x + 1);
  if (w.empty() && h.empty()) return "--size " + text + ": give at least one side";
  if (!w.empty()) {
    const auto v = WholeNumber(w, kMinTargetWidth, kMaxTargetSize);
    if (!v) {
      return "--size " + text + ": the width must be a whole number from " +
             std::to_string(kMinTargetWidth) + " to " + std::to_string(kMaxTargetSize);
    }
    o.width = static_cast<uint32_t>(*v);
  }
  if (!h.empty()) {
    // The smallest height is 3 while the smallest width is 2, so "2x3" passes and "3x2" does not.
    const auto v = WholeNumber(h, kMinTargetHeight, kMaxTargetSize);
    if (!v) {
      return "--size " + text + ": the height must be a whole number from " +
             std::to_string(kMinTargetHeight) + " to " + std::to_string(kMaxTargetSize);
    }
    o.height = static_cast<uint32_t>(*v);
  }
  *oneSide = w.empty() || h.empty();
  if (*oneSide) {
    const FitRule side = w.empty() ? FitRule::kHeight : FitRule::kWidth;
    // Without `fitGiven` the starting value of o.fit could look like a contradiction to "1600x".
    // With it, "--size 1600x --fit best" is refused and "--size 1600x --fit width" accepted.
    if (fitGiven && o.fit != side) {
      return "--size " + text + " fixes one side only, which --fit " +
             (side == FitRule::kWidth ? std::string("width") : std::string("height")) +
             " goes with";
    }
    o.fit = side;
  }
  return std::nullopt;
}

// `values` is written only once the numbers are read and counted, so it is unchanged on a refusal.
std::optional<std::string> ReadKernel(const std::string& text, FilterValues& values) {
  std::vector<int32_t> numbers;
  size_t start = 0;
  while (true) {
    // The last piece has no comma after it, and the min makes it end where the text ends. A
    // trailing comma leaves an empty last piece, which WholeNumber refuses, as it does an empty
    // list.
    const size_t comma = std::min(text.find(',', start), text.size());
    const auto v = WholeNumber(text.substr(start, comma - start), INT32_MIN, INT32_MAX);
    if (!v) return "--kernel: '" + text + "' is not a comma-separated list of whole numbers";
    numbers.push_back(static_cast<int32_t>(*v));
    if (comma == text.size()) break;
    start = comma + 1;
  }
  if (numbers.size() != 26) {
    return "--kernel: needs 26 numbers (25 cells row by row, then the divisor), got " +
           std::to_string(numbers.size());
  }
  std::copy(numbers.begin(), numbers.begin() + 25, values.cells.begin());
  values.divisor = numbers[25];
  return std::nullopt;
}

std::optional<std::string> CheckNamePattern(const std::string& pattern) {
  if (pattern.empty()) return std::string("--name: the pattern is empty");
  size_t at = 0;
  // Looks for either brace, so a "}" met here was never opened. In "{stem}-{width}" the first
  // round takes positions 0 to 5 and the field "stem"; the next starts at 6 and takes 7 to 13.
  // There is no escape: a pattern cannot put a plain brace into a name.
  while ((at = pattern.find_first_of("{}", at)) != std::string::npos) {
    if (pattern[at] == '}') return "--name " + pattern + ": a '}' without its '{'";
    const size_t close = pattern.find('}', at);
    if (close == std::string::npos) return "--name " + pattern + ": a '{' without its '}'";
    const std::string field = pattern.substr(at + 1, close - at - 1);
    if (field != "stem" && field != "ext" && field != "width" && field != "height" &&
        field != "index") {
      return "--name " + pattern + ": unknown field {" + field +
             "}; the fields are {stem}, {ext}, {width}, {height} and {index}";
    }
    at = close + 1;
  }
  return std::nullopt;
}

// The extension of a path's file-name part, or empty.
std::string Extension(const std::string& path) {
  const size_t slash = path.rfind('/');
  const size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a folder: "out.d/pic" has no extension.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
  return path.substr(dot + 1);
}

}  // namespace

bool IsLongOptionCommandLine(const std::vector<std::string>& words) {
  if (words.empty() || words[0].empty() || words[0][0] != '-') return false;
  // These words are left to the classic job only when they stand alone; followed by others, as in
  // "--help --json", they are read by ParseLongOptions.
  if (words.size() == 1 && (words[0] == "-h" || words[0] == "--help" || words[0] == "--version")) {
    return false;
  }
  // "--window FILE..." opens the window with the files.
  return words[0] != "--window";
}

LongParse ParseLongOptions(const std::vector<std::string>& words) {
  LongParse result;
  // CLI11 writes many values straight into the result through this reference, so an option that is
  // not given keeps its default from LongOptions.
  LongOptions& o = result.options;
  auto refuse = [&](std::string problem) {
    result.outcome = LongParseOutcome::kRefused;
    result.problem = std::move(problem);
    return result;
  };

  CLI::App app("skalivo", "skalivo");
  // Removes CLI11's built-in help option, whose names would clash with the plain flag added below
  // and which would end the parse with an exception.
  app.set_help_flag();
  // Unknown options are collected instead of thrown, which lets UnknownOption add its hint.
  app.allow_extras();
  // GNU conventions: a repeated option takes its last value.
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);

  bool help = false;
  bool version = false;
  // Taken as raw text and checked after the parse, so that refusals can quote what was typed.
  std::string size, fit, scale, format, kernel, shard, progress;
  bool sharpen = false;
  app.add_flag("-h,--help", help);
  app.add_flag("--version", version);
  // The pointers are kept because an option tests true when it was on the command line, even with
  // its default value typed out. They belong to `app`.
  CLI::Option* sizeOption = app.add_option("-s,--size", size);
  CLI::Option* fitOption = app.add_option("--fit", fit);
  CLI::Option* scaleOption = app.add_option("--scale", scale);
  app.add_flag("--shrink-only", o.shrinkOnly);
  CLI::Option* outputOption = app.add_option("-o,--output", o.output);
  CLI::Option* dirOption = app.add_option("-d,--output-dir", o.outputDir);
  CLI::Option* nameOption = app.add_option("--name", o.namePattern);
  app.add_flag("--in-place", o.inPlace);
  CLI::Option* formatOption = app.add_option("-f,--format", format);
  CLI::Option* qualityOption = app.add_option("-q,--quality", o.quality);
  app.add_flag("--overwrite", o.overwrite);
  app.add_flag("--delete-original", o.deleteOriginal);
  app.add_flag("--sharpen", sharpen);
  CLI::Option* kernelOption = app.add_option("--kernel", kernel);
  app.add_flag("--no-auto-orient", o.noAutoOrient);
  app.add_flag("--strip", o.strip);
  app.add_flag("--keep-metadata", o.keepMetadata);
  app.add_flag("--keep-dates", o.keepDates);
  app.add_flag("--lossless", o.lossless);
  app.add_flag("-r,--recursive", o.recursive);
  CLI::Option* jobsOption = app.add_option("-j,--jobs", o.jobs);
  CLI::Option* shardOption = app.add_option("--shard", shard);
  app.add_flag("-n,--dry-run", o.dryRun);
  app.add_flag("--json", o.json);
  CLI::Option* progressOption = app.add_option("--progress", progress);
  app.add_option("files", o.operands);

  // CLI11 takes the words last first.
  std::vector<std::string> reversed(words.rbegin(), words.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& e) {
    // Covers the failures CLI11 itself sees, such as a missing value or a --quality that is no
    // number. These come before --help is looked at.
    return refuse(e.what());
  }
  // Stands before the checks below, so --help answers even beside a bad --size, and wins over
  // --version.
  if (help) {
    result.outcome = LongParseOutcome::kHelp;
    return result;
  }
  if (version) {
    result.outcome = LongParseOutcome::kVersion;
    return result;
  }
  for (const std::string& extra : app.remaining()) {
    if (extra.size() > 1 && extra[0] == '-' && extra != "--") return refuse(UnknownOption(extra));
  }

  // Must come before --size, because ReadSize compares its one side with the rule stored here.
  if (*fitOption) {
    const std::string f = Lower(fit);
    if (f == "best") {
      o.fit = FitRule::kBest;
    } else if (f == "atleast") {
      o.fit = FitRule::kAtLeast;
    } else if (f == "width") {
      o.fit = FitRule::kWidth;
    } else if (f == "height") {
      o.fit = FitRule::kHeight;
    } else if (f == "exact") {
      o.fit = FitRule::kExact;
    } else {
      return refuse("--fit " + fit + ": expected best, atleast, width, height or exact");
    }
  }
  if (*sizeOption) {
    bool oneSide = false;
    if (auto problem = ReadSize(size, o, static_cast<bool>(*fitOption), &oneSide)) {
      return refuse(*problem);
    }
  }
  if (*scaleOption) {
    if (*sizeOption || *fitOption) {
      return refuse("--scale: scales both sides itself; leave out --size and --fit");
    }
    std::string number = scale;
    if (!number.empty() && number.back() == '%') number.pop_back();
    double percent = 0;
    auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), percent);
    // Written as !(percent > 0) because from_chars accepts "nan", for which percent <= 0 would be
    // false; "inf" fails at the upper limit. One "%" was taken off before, so "50" and "50%" both
    // give 50 and "50%%" is refused.
    if (number.empty() || ec != std::errc() || ptr != number.data() + number.size() ||
        !(percent > 0) || percent > 100000) {
      return refuse("--scale " + scale + ": expected a percentage above 0, such as 50%");
    }
    o.scalePercent = percent;
  }

  if (*formatOption) {
    o.format = WritableFormatName(format);
    if (o.format.empty()) {
      return refuse("--format " + format + ": expected jpg, png, webp, bmp or tga");
    }
  }
  if (*qualityOption) {
    if (o.quality < 1 || o.quality > 100) {
      return refuse("--quality " + std::to_string(o.quality) + ": expected 1 to 100");
    }
    // Lets a typed 75 be told from the same number as a default.
    o.qualityGiven = true;
  }
  if (*kernelOption) {
    FilterValues values;
    if (auto problem = ReadKernel(kernel, values)) return refuse(*problem);
    // --kernel wins when --sharpen is given too; --sharpen alone takes FilterValues as it is first
    // built, which is the default kernel.
    o.kernel = values;
  } else if (sharpen) {
    o.kernel = FilterValues{};
  }
  if (*jobsOption && (o.jobs < 1 || o.jobs > 4096)) {
    return refuse("--jobs " + std::to_string(o.jobs) + ": expected 1 or more");
  }
  if (*shardOption) {
    const size_t slash = shard.find('/');
    const auto k = slash == std::string::npos ? std::nullopt
                                              : WholeNumber(shard.substr(0, slash), 0, INT32_MAX);
    const auto n = slash == std::string::npos ? std::nullopt
                                              : WholeNumber(shard.substr(slash + 1), 1, INT32_MAX);
    // The comparison is reached only when both numbers exist; without a slash neither does. Shares
    // count from 0, so "3/4" is the last of four and "4/4" is refused.
    if (!k || !n || *k >= *n) {
      return refuse("--shard " + shard + ": expected K/N with 0 <= K < N, such as 0/4");
    }
    o.shardIndex = static_cast<int>(*k);
    o.shardCount = static_cast<int>(*n);
  }
  if (*progressOption) {
    if (progress == "auto") {
      o.progress = ProgressWhen::kAuto;
    } else if (progress == "always") {
      o.progress = ProgressWhen::kAlways;
    } else if (progress == "never") {
      o.progress = ProgressWhen::kNever;
    } else {
      return refuse("--progress " + progress + ": expected auto, always or never");
    }
  }
  if (*nameOption) {
    if (auto problem = CheckNamePattern(o.namePattern)) return refuse(*problem);
  }

  // Options that cannot go together.
  if (*outputOption) {
    if (o.output.empty()) return refuse("--output: the file name is empty");
    if (*dirOption) return refuse("--output names the one output; leave out --output-dir");
    if (*nameOption) return refuse("--output names the one output; leave out --name");
    if (o.inPlace) return refuse("--output and --in-place cannot go together");
    if (o.operands.size() > 1) {
      return refuse("--output takes one input file, and " + std::to_string(o.operands.size()) +
                    " were given; use --output-dir");
    }
    // An extension that names no writable format gives an empty name and no conflict, so "-o a.out
    // -f png" passes; "-o a.jpeg -f jpg" agrees as both are "jpg", and "-o a.png -f jpg" is
    // refused.
    const std::string byName = WritableFormatName(Extension(o.output));
    if (!o.format.empty() && !byName.empty() && byName != o.format) {
      return refuse("--format " + o.format + " does not match the output name " + o.output);
    }
  }
  if (o.inPlace) {
    if (*dirOption) return refuse("--in-place writes over each input; leave out --output-dir");
    if (*nameOption) return refuse("--in-place writes over each input; leave out --name");
    if (*formatOption) return refuse("--in-place keeps each file's format; leave out --format");
  }
  if (*dirOption && o.outputDir.empty()) return refuse("--output-dir: the folder name is empty");
  if (o.keepMetadata && o.strip) return refuse("--keep-metadata and --strip cannot go together");
  // Asked last, so a mistake in an option is told before missing files are.
  if (o.operands.empty()) return refuse("no input files; name the pictures or folders to convert");

  result.outcome = LongParseOutcome::kRun;
  return result;
}

std::string LongOptionsUsage() {
  return "Usage: skalivo [OPTIONS] FILE|FOLDER...   (skalivo --help lists the options)\n"
         "       skalivo Iin.jpg Oout.jpg W640 H480 B ...   (the classic job)\n";
}

std::string LongOptionsHelp() {
  // The literal starts with a line break, which sets the text off from what the caller prints
  // before it. The sizes, defaults and ranges in it are plain text: when a limit, a default or an
  // option changes in the code, it must be changed here by hand.
  return R"(
Long-option command line:
  skalivo [OPTIONS] FILE|FOLDER...
  A command line whose first word begins with '-' converts one file or many,
  on all cores. A folder stands for the pictures in it. Outputs go beside
  their inputs as {stem}-{width}x{height}.{ext} unless told otherwise.

  -s, --size WxH        the box (default 1024x768); 1600x or x900 fixes one side
      --fit RULE        best (default), atleast, width, height or exact
      --scale P%        both sides times P/100 instead of a box
      --shrink-only     a picture that already fits the box keeps its size
  -o, --output FILE     the output (one input only)
  -d, --output-dir DIR  write into DIR (made when missing); with -r the tree is kept
      --name PATTERN    output name; fields {stem} {ext} {width} {height} {index}
      --in-place        write each result over its input
  -f, --format FMT      jpg, png, webp, bmp or tga (default: the output name's
                        extension, else the input's format)
  -q, --quality N       JPEG and WebP quality 1-100 (default 75)
      --overwrite       replace outputs that exist (else they are skipped)
      --delete-original remove each input once its output (another file) is written
      --sharpen         apply the default 5x5 kernel after resizing
      --kernel LIST     apply 25 cells and the divisor, comma-separated
      --no-auto-orient, --strip, --keep-metadata, --keep-dates
                        photo options
      --lossless        lossless output where the format has it
  -r, --recursive       folders stand for the pictures below them
  -j, --jobs N          files converted at once (default: all cores, as memory allows)
      --shard K/N       convert only share K of N (0 <= K < N) of the sorted list
  -n, --dry-run         print what would be written; write nothing
      --json            one JSON object per file on standard output
      --progress WHEN   auto (default), always or never
  -h, --help            this text
      --version         the version line

  Exit status: for one file, the classic job's code; for many, 0 when every
  file was converted or skipped, else the code of the first file that failed.
  13: options that cannot make a job.

Window:
  skalivo --window [FILE...]
  Opens the window with the files: one as the input, several in the list.
)";
}

}  // namespace skalivo
