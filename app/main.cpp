// The skalivo executable: the window course without arguments, a one-shot
// command-line job with them.
#include <cstdio>
#include <string>
#include <vector>

#include "app/app.h"
#include "platform/console/console_backend.h"

int main(int argc, char** argv) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);

  int exitCode = 0;
  if (skalivo::HandleTerminalOptions(words, &exitCode)) return exitCode;

  if (words.empty()) {
    std::fputs(
        "skalivo: the window course is not available in this build; run a job with arguments,\n"
        "for example: skalivo Iphoto.bmp Osmall.bmp W640 H480 B (see skalivo --help)\n",
        stderr);
    return 2;
  }

  skalivo::ConsoleWindowSystem console;
  std::fflush(stdout);
  return skalivo::RunCommandLineJob(words, console);
}
