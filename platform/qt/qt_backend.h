// The Qt backend's entry points, as the display module offers them to the
// program (platform/qt_module.h) and as Qt's own tests use them in-process.
#ifndef SKALIVO_PLATFORM_QT_QT_BACKEND_H_
#define SKALIVO_PLATFORM_QT_QT_BACKEND_H_

#include <functional>
#include <memory>

#include "platform/lazy_qt_window_system.h"
#include "platform/window.h"

namespace skalivo {

// Whether Qt's Wayland platform plugin is installed where Qt looks for its
// plugins.
bool WaylandPluginInstalled();

// Makes the QApplication (on this thread, which becomes the GUI thread) and
// a QtWindowSystem, runs `course` with it and returns its result. Call once,
// only when a display is available.
int RunWithQt(int argc, char** argv, const std::function<int(WindowSystem&)>& course);

// A QtWindowSystem for a command-line job. It makes the QApplication on the
// calling thread, which must be the start-up thread, when there is none yet,
// and ends it after itself.
std::unique_ptr<WindowSystem> OpenQtScreen();

// Serves Qt's pending events once.
void ProcessQtEvents();

// The screen of a lazy system on Qt in this process, available when
// `displayAvailable` says so.
std::unique_ptr<ScreenBackend> MakeQtScreen(std::function<bool()> displayAvailable);

}  // namespace skalivo

#endif  // SKALIVO_PLATFORM_QT_QT_BACKEND_H_
