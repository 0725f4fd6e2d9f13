#include "app/start_up.h"

#include <cstdio>
#include <memory>

#include "app/app.h"
#include "app/backend_choice.h"
#include "platform/console/console_backend.h"
#if SKALIVO_HAVE_QT
#include "app/qt_module_loader.h"
#endif

namespace skalivo {

namespace {

#if SKALIVO_HAVE_QT
// The screen of the display module: a display when the probe finds one, Qt's
// window system when the module loads. The module is loaded only when the
// screen is opened (or a Wayland-only display is probed).
class ModuleScreen : public JobScreen {
 public:
  bool HasDisplay() override { return DisplayAvailableForQt(); }
  std::unique_ptr<WindowSystem> Open() override {
    std::string why;
    const QtModule* module = LoadQtModule(&why);
    if (module == nullptr) {
      std::fprintf(stderr, "skalivo: no windows: the display module cannot be loaded (%s).\n",
                   why.c_str());
      return nullptr;
    }
    return module->openScreen();
  }
};
#else
// A build without the display module has no screen.
class ModuleScreen : public JobScreen {
 public:
  bool HasDisplay() override { return false; }
  std::unique_ptr<WindowSystem> Open() override { return nullptr; }
};
#endif

}  // namespace

std::optional<std::vector<std::string>> WindowCourseFiles(const std::vector<std::string>& words) {
  if (words.empty() || words[0] != "--window") return std::nullopt;
  auto first = words.begin() + 1;
  if (first != words.end() && *first == "--") ++first;
  return std::vector<std::string>(first, words.end());
}

int StartWindowCourse(int argc, char** argv, const std::vector<std::string>& files) {
#if SKALIVO_HAVE_QT
  std::string why;
  if (!DisplayAvailableForQt(&why)) {
    std::fprintf(stderr,
                 "skalivo: the window course needs a display, and there is none (%s).\n"
                 "Run it on a desktop, or run a job with arguments, for example:\n"
                 "  skalivo Iphoto.bmp Osmall.bmp W640 H480 B   (see skalivo --help)\n",
                 why.c_str());
    return 2;
  }
  const QtModule* qt = LoadQtModule(&why);
  if (qt == nullptr) {
    std::fprintf(stderr,
                 "skalivo: the window course needs the display module, which cannot be loaded\n"
                 "(%s).\n"
                 "Reinstall Skalivo, or run a job with arguments (see skalivo --help).\n",
                 why.c_str());
    return 2;
  }
  // File names are not Qt's options: Qt sees only the program's name then.
  const int qtArgc = files.empty() ? argc : 1;
  return qt->runWithQt(qtArgc, argv,
                       [&files](WindowSystem& system) { return RunWindowCourse(system, files); });
#else
  (void)argc;
  (void)argv;
  (void)files;
  std::fputs(
      "skalivo: the window course is not available in this build; run a job with arguments,\n"
      "for example: skalivo Iphoto.bmp Osmall.bmp W640 H480 B (see skalivo --help)\n",
      stderr);
  return 2;
#endif
}

int StartCommandLineJob(const std::vector<std::string>& words) {
  ConsoleWindowSystem console;
  ModuleScreen screen;
  std::fflush(stdout);
  return RunJobOnChosenBackend(words, console, screen);
}

}  // namespace skalivo
