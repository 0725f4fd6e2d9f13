// Start-up of both courses: the window course without arguments, a one-shot
// command-line job with them.
#ifndef SKALIVO_APP_APP_H_
#define SKALIVO_APP_APP_H_

#include <string>
#include <vector>

#include "platform/window.h"

namespace skalivo {

// A command-line job over `words` (the arguments after the program's name),
// with `system` serving its windows. Returns the exit code: the file's status
// after the run, 0 after "?", 13 when W, H or F cannot make a run. A fatal
// error of the JPEG library ends the job at once: its message and a line feed
// on standard error, no output left, and 1 returned.
int RunCommandLineJob(const std::vector<std::string>& words, WindowSystem& system);

// The window course: makes the main window with its viewers, kernel window
// and list window, sends error notices to `system`'s error notice, lets a
// fatal error of the JPEG library fail only the file at hand, and runs the
// main window modally until it closes. Returns 0. On the window thread.
// `files` are those the window opens with (see MainWindow::OpenFiles).
int RunWindowCourse(WindowSystem& system, const std::vector<std::string>& files = {});

// The screen's work area with its bottom moved up by 17 pixels. When the
// system cannot tell it, "Getting screen size" is reported and the empty
// rectangle, moved up the same way, is returned.
Rect QueryWorkArea(WindowSystem& system);

// The terminal forms of -h/--help and --version, or nothing when `words`
// hold neither.
bool HandleTerminalOptions(const std::vector<std::string>& words, int* exitCode);

}  // namespace skalivo

#endif  // SKALIVO_APP_APP_H_
