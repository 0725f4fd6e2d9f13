// The program's start: the window course on Qt from the display module, or a
// command-line job on the backend its arguments choose.
#ifndef SKALIVO_APP_START_UP_H_
#define SKALIVO_APP_START_UP_H_

#include <optional>
#include <string>
#include <vector>

namespace skalivo {

// The window course (no arguments). Without a display, or without the
// display module, it says so on standard error and returns 2. `argc` and
// `argv` are the process's, for Qt.
// `files` are those the window opens with (`skalivo --window FILE...`).
int StartWindowCourse(int argc, char** argv, const std::vector<std::string>& files = {});

// The files of `skalivo --window FILE...` (a first "--" ends the options),
// or nothing when `words` is not that form.
std::optional<std::vector<std::string>> WindowCourseFiles(const std::vector<std::string>& words);

// The command-line job of `words` (the arguments after the program's name).
// Its viewers and about box are made on Qt from the start when it may show
// them and a display is there; otherwise it runs on the console and loads the
// display module only for an error box or a question, and only when a
// display is there. Returns the job's exit code.
int StartCommandLineJob(const std::vector<std::string>& words);

}  // namespace skalivo

#endif  // SKALIVO_APP_START_UP_H_
