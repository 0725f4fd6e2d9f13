// The Qt backend's entry points, as the display module offers them to the
// program (platform/qt/qt_module.h) and as Qt's own tests use them in-process.
#ifndef SKALIVO_PLATFORM_QT_QT_BACKEND_H_
#define SKALIVO_PLATFORM_QT_QT_BACKEND_H_

#include <functional>
#include <memory>

#include "platform/window.h"

namespace skalivo {

// Whether Qt's Wayland platform plugin is installed where Qt looks for its
// plugins.
bool WaylandPluginInstalled();

// Makes the QApplication (on this thread, which becomes the GUI thread) and
// a QtWindowSystem, runs `course` with it and returns its result. Call once,
// only when a display is available.
int RunWithQt(int argc, char** argv, const std::function<int(WindowSystem&)>& course);

// A QtWindowSystem for a command-line job, which runs no event loop: a
// window it shows is drawn at once. It makes the QApplication on the calling
// thread, which must be the start-up thread, when there is none yet, and ends
// it after itself.
std::unique_ptr<WindowSystem> OpenQtScreen();

}  // namespace skalivo

#endif  // SKALIVO_PLATFORM_QT_QT_BACKEND_H_
