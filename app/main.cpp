// The skalivo executable: the window course without arguments (or with
// `--window FILE...`, opening the files), a one-shot command-line job with
// them.
//
// The executable does not link Qt. The window course needs a display and
// runs on Qt from the display module (libskalivo_qt.so). A job that may show
// a viewer or the about box makes them on Qt from the start when a display is
// there; every other job runs on the console and loads the module only for a
// box that arises later (an error box, a question), and only with a display.
#include <string>
#include <vector>

#include "app/app.h"
#include "app/long_command_line.h"
#include "app/start_up.h"
#include "image/atomic_file.h"

int main(int argc, char** argv) {
  // Before any thread: an interrupted write leaves no temporary file, and a
  // file-size limit or a closed standard error fails a call, not the job.
  skalivo::InstallWriteSignalHandlers();
  const std::vector<std::string> words(argv + 1, argv + argc);

  int exitCode = 0;
  // A first word beginning with '-' is the long-option command line.
  if (skalivo::RunIfLongOptionCommandLine(words, &exitCode)) return exitCode;
  if (skalivo::HandleTerminalOptions(words, &exitCode)) return exitCode;
  if (words.empty()) return skalivo::StartWindowCourse(argc, argv);
  if (auto files = skalivo::WindowCourseFiles(words)) {
    return skalivo::StartWindowCourse(argc, argv, *files);
  }
  return skalivo::StartCommandLineJob(words);
}
