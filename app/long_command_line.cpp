#include "app/long_command_line.h"

#include <unistd.h>

#include <cstdio>

#include "app/batch.h"
#include "app/batch_conversion.h"
#include "app/long_options.h"
#include "image/run_status.h"
#include "resources/templates.h"

namespace skalivo {

bool RunIfLongOptionCommandLine(const std::vector<std::string>& words, int* exitCode) {
  if (!IsLongOptionCommandLine(words)) return false;
  const LongParse parse = ParseLongOptions(words);
  switch (parse.outcome) {
    case LongParseOutcome::kHelp:
      std::fputs((AboutTextForTerminal() + LongOptionsHelp()).c_str(), stdout);
      *exitCode = 0;
      return true;
    case LongParseOutcome::kVersion:
      std::printf("Skalivo %s\n", kVersionText);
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
