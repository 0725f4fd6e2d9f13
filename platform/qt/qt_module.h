// The display module: the Qt backend built as a shared module that the
// program loads only when something must reach the screen, so that a job
// which shows nothing never loads Qt. This header is what the program and
// the module share; it names nothing of Qt.
#ifndef SKALIVO_PLATFORM_QT_QT_MODULE_H_
#define SKALIVO_PLATFORM_QT_QT_MODULE_H_

#include <functional>
#include <memory>
#include <string>

#include "platform/window.h"

namespace skalivo {

// What the module offers, all on the start-up thread, which becomes Qt's GUI
// thread. Program and module are built together; `version` (the layout of
// this table) and `programVersion` tell a module of another build apart.
struct QtModule {
  int version;
  const char* programVersion;  // the program's version the module was built with
  // Whether Qt's Wayland platform plugin is installed.
  bool (*waylandPluginInstalled)();
  // Makes the QApplication and a Qt window system, runs `course` with it and
  // returns its result. Once, with a display available.
  int (*runWithQt)(int argc, char** argv, const std::function<int(WindowSystem&)>& course);
  // A Qt window system for a job, which runs no event loop: a window it
  // shows is drawn at once. The QApplication is made on first use (when there
  // is none) and ends with the system.
  std::unique_ptr<WindowSystem> (*openScreen)();
};

inline constexpr int kQtModuleVersion = 2;

// The one symbol the module exports: a function returning its QtModule.
inline constexpr char kQtModuleEntry[] = "skalivo_qt_module";
using QtModuleEntry = const QtModule* (*)();

}  // namespace skalivo

#endif  // SKALIVO_PLATFORM_QT_QT_MODULE_H_
