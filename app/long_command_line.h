// The long-option command line as a whole: parse, tell a refusal, run the
// batch.
#ifndef SKALIVO_APP_LONG_COMMAND_LINE_H_
#define SKALIVO_APP_LONG_COMMAND_LINE_H_

#include <string>
#include <vector>

namespace skalivo {

// When `words` (the arguments without the program's name) are a long-option
// command line, runs it and returns true with its exit status in *exitCode:
// --help and --version print to standard output and give 0; options that
// cannot make a job print one line naming the option and the reason, then
// the usage, on standard error, write nothing and give 13; else the batch
// runs. Returns false for a classic job's words, after a note on standard
// error when they surely do not mean what they say (a first word that names
// an existing file, a word that looks like a long option). Runs on the
// start-up thread; never loads the display module.
bool RunIfLongOptionCommandLine(const std::vector<std::string>& words, int* exitCode);

}  // namespace skalivo

#endif  // SKALIVO_APP_LONG_COMMAND_LINE_H_
