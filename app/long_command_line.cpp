#include "app/long_command_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "app/batch.h"
#include "app/batch_conversion.h"
#include "app/long_options.h"
#include "generated/skalivo_version.h"
#include "image/run_status.h"
#include "resources/templates.h"

namespace skalivo {

namespace {

// A line on standard error for a classic job that surely misreads what was
// meant: a first word that names an existing file, or a word that looks like
// a long option (the classic job ignores it). The job itself runs unchanged.
void NoteClassicTraps(const std::vector<std::string>& words) {
  if (words.empty() || words[0] == "--window") return;
  struct stat st;
  if (words[0].size() > 1 && ::stat(words[0].c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    std::fprintf(stderr,
                 "skalivo: note: '%s' is read as the classic job's argument %c ('%s'); to "
                 "convert files by name, begin with an option: skalivo --size 1024x768 %s\n",
                 words[0].c_str(), words[0][0], words[0].substr(1).c_str(), words[0].c_str());
    return;
  }
  for (const std::string& word : words) {
    if (word.size() > 2 && word.compare(0, 2, "--") == 0 && word != "--help" &&
        word != "--version") {
      std::fprintf(stderr,
                   "skalivo: note: the classic job ignores '%s'; a command line is read as long "
                   "options when its first word is one (skalivo --help)\n",
                   word.c_str());
      return;
    }
  }
}

}  // namespace

bool RunIfLongOptionCommandLine(const std::vector<std::string>& words, int* exitCode) {
  if (!IsLongOptionCommandLine(words)) {
    NoteClassicTraps(words);
    return false;
  }
  const LongParse parse = ParseLongOptions(words);
  switch (parse.outcome) {
    case LongParseOutcome::kHelp:
      std::fputs((AboutTextForTerminal() + LongOptionsHelp()).c_str(), stdout);
      *exitCode = 0;
      return true;
    case LongParseOutcome::kVersion:
      std::printf("%s\n", kProgramTitle);
      *exitCode = 0;
      return true;
    case LongParseOutcome::kRefused:
      std::fprintf(stderr, "skalivo: %s\n%s", parse.problem.c_str(), LongOptionsUsage().c_str());
      *exitCode = static_cast<int>(RunStatus::kBadArguments);
      return true;
    case LongParseOutcome::kRun:
      break;
  }
  BatchStreams streams;
  streams.errIsTerminal = ::isatty(STDERR_FILENO) == 1;
  *exitCode = RunBatch(parse.options, ConvertForBatch, streams);
  return true;
}

}  // namespace skalivo
