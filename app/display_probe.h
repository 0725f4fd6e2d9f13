// Whether a display can be had, told without loading any of Qt.
#ifndef SKALIVO_APP_DISPLAY_PROBE_H_
#define SKALIVO_APP_DISPLAY_PROBE_H_

#include <functional>
#include <string>

namespace skalivo {

// Says whether Qt's Wayland platform plugin is installed; on false `why`,
// when given, receives the sentence that tells what is missing.
using WaylandPluginCheck = std::function<bool(std::string* why)>;

// Whether Qt can show windows: QT_QPA_PLATFORM names a platform that needs
// no display server (offscreen, minimal, vnc, eglfs, linuxfb), or a display
// server is named (DISPLAY, WAYLAND_DISPLAY; the one QT_QPA_PLATFORM asks
// for, when it names xcb or wayland) and its local socket accepts
// connections. A Wayland display also needs Qt's plugin for it, which
// `waylandPluginInstalled` is asked about only then. When only Wayland is
// there and QT_QPA_PLATFORM is unset, sets it to "wayland" (Qt starts on X
// otherwise). On failure `why`, when given, receives a sentence saying what
// is missing. Any thread.
bool DisplayAvailable(std::string* why, const WaylandPluginCheck& waylandPluginInstalled);

}  // namespace skalivo

#endif  // SKALIVO_APP_DISPLAY_PROBE_H_
