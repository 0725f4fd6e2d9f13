// The skalivo executable: the window course without arguments, a one-shot
// command-line job with them.
//
// The executable does not link Qt. The window course needs a display and
// runs on Qt from the display module (libskalivo_qt.so), loaded for it. A
// job runs on the console backend and loads the module only when it must
// show something (a viewer, the about box, an error box, a question) and a
// display is available; a job that shows nothing never loads Qt.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/long_command_line.h"
#include "image/error_report.h"
#include "platform/console/console_backend.h"
#if SKALIVO_HAVE_QT
#include "platform/lazy_qt_window_system.h"
#include "platform/notice_error_sink.h"
#include "platform/qt_module_loader.h"
#endif

int main(int argc, char** argv) {
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) words.emplace_back(argv[i]);

  int exitCode = 0;
  // A first word beginning with '-' is the long-option command line.
  if (skalivo::RunIfLongOptionCommandLine(words, &exitCode)) return exitCode;
  if (skalivo::HandleTerminalOptions(words, &exitCode)) return exitCode;

  if (words.empty()) {
#if SKALIVO_HAVE_QT
    std::string why;
    if (!skalivo::DisplayAvailableForQt(&why)) {
      std::fprintf(stderr,
                   "skalivo: the window course needs a display, and there is none (%s).\n"
                   "Run it on a desktop, or run a job with arguments, for example:\n"
                   "  skalivo Iphoto.bmp Osmall.bmp W640 H480 B   (see skalivo --help)\n",
                   why.c_str());
      return 2;
    }
    const skalivo::QtModule* qt = skalivo::LoadQtModule(&why);
    if (qt == nullptr) {
      std::fprintf(stderr,
                   "skalivo: the window course needs the display module, which cannot be loaded\n"
                   "(%s).\n"
                   "Reinstall Skalivo, or run a job with arguments (see skalivo --help).\n",
                   why.c_str());
      return 2;
    }
    return qt->runWithQt(
        argc, argv, [](skalivo::WindowSystem& system) { return skalivo::RunWindowCourse(system); });
#else
    std::fputs(
        "skalivo: the window course is not available in this build; run a job with arguments,\n"
        "for example: skalivo Iphoto.bmp Osmall.bmp W640 H480 B (see skalivo --help)\n",
        stderr);
    return 2;
#endif
  }

  skalivo::ConsoleWindowSystem console;
  std::fflush(stdout);
#if SKALIVO_HAVE_QT
  skalivo::LazyQtWindowSystem system(console, skalivo::MakeQtModuleScreen());
  // Error notices become boxes once a display is used, lines on standard
  // error before and without one.
  skalivo::NoticeErrorSink sink(system);
  skalivo::SetErrorSink(&sink);
  const int status = skalivo::RunCommandLineJob(words, system);
  skalivo::SetErrorSink(nullptr);
  return status;
#else
  return skalivo::RunCommandLineJob(words, console);
#endif
}
