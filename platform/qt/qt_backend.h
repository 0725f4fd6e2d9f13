// The Qt backend as the executable sees it, without Qt's headers: whether a
// display can be had, the window course on Qt, and the lazy system of
// command-line jobs.
#ifndef SKALIVO_PLATFORM_QT_QT_BACKEND_H_
#define SKALIVO_PLATFORM_QT_QT_BACKEND_H_

#include <functional>
#include <memory>
#include <string>

#include "platform/window.h"

namespace skalivo {

class ConsoleWindowSystem;

// Whether Qt can show windows: QT_QPA_PLATFORM names a platform that needs
// no display server (offscreen, minimal, vnc, eglfs, linuxfb), or a display
// server is named (DISPLAY, WAYLAND_DISPLAY; the one QT_QPA_PLATFORM asks
// for, when it names xcb or wayland) and its local socket accepts a
// connection. On failure `why`, when given, receives a sentence saying what
// is missing. Any thread; loads nothing of Qt.
bool DisplayAvailable(std::string* why = nullptr);

// Makes the QApplication (on this thread, which becomes the GUI thread) and
// a QtWindowSystem, runs `course` with it and returns its result. The
// program's error notices go to the Qt boxes while it runs. Call once, only
// when DisplayAvailable() said yes.
int RunWithQt(int argc, char** argv, const std::function<int(WindowSystem&)>& course);

// The window system of a command-line job: it serves everything from
// `console` until something must be shown (a window shown or run modally,
// an error notice, a question) and a display is available; then it makes the
// QApplication on the calling thread, which must be the start-up thread, and
// serves what is shown with Qt from there on. Windows made before keep their
// state when they move to the screen. `console` must outlive it.
std::unique_ptr<WindowSystem> MakeLazyQtWindowSystem(ConsoleWindowSystem& console);

}  // namespace skalivo

#endif  // SKALIVO_PLATFORM_QT_QT_BACKEND_H_
