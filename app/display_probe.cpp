#include "app/display_probe.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace skalivo {

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

// Whether a server listens on the local stream socket at `path`, in the
// file system or in Linux's abstract namespace. The socket is looked up, not
// connected to: an X server without other clients resets itself when a
// client leaves, and would refuse the program's own connection meanwhile.
bool SocketListening(const std::string& path) {
  if (path.empty()) return false;
  // The kernel's table of sockets: a listening one has the accepting flag
  // 00010000 in its fourth column, and its path (abstract ones after "@")
  // last.
  if (std::FILE* table = std::fopen("/proc/net/unix", "r")) {
    char line[4096];
    bool found = false;
    while (!found && std::fgets(line, sizeof line, table) != nullptr) {
      std::string_view entry(line);
      while (!entry.empty() && (entry.back() == '\n' || entry.back() == ' '))
        entry.remove_suffix(1);
      const size_t space = entry.rfind(' ');
      if (space == std::string_view::npos) continue;
      std::string_view name = entry.substr(space + 1);
      if (!name.empty() && name.front() == '@') name.remove_prefix(1);
      found = name == path && entry.find(" 00010000 ") != std::string_view::npos;
    }
    std::fclose(table);
    if (found) return true;
  }
  // A socket file shared from another namespace does not show in the table.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// An X display: "[host]:number[.screen]". A local one is probed on its
// socket; one on another host is taken on trust.
bool XDisplayReachable(std::string* why) {
  const std::string display = Env("DISPLAY");
  if (display.empty()) {
    if (why) *why = "DISPLAY is not set";
    return false;
  }
  const size_t colon = display.rfind(':');
  if (colon == std::string::npos) {
    if (why) *why = "DISPLAY=" + display + " names no display";
    return false;
  }
  const std::string host = display.substr(0, colon);
  if (!host.empty() && host != "unix") return true;
  std::string number = display.substr(colon + 1);
  number = number.substr(0, number.find('.'));
  const std::string socket = "/tmp/.X11-unix/X" + number;
  if (SocketListening(socket)) return true;
  if (why) *why = "the X display " + display + " does not answer";
  return false;
}

bool WaylandReachable(std::string* why, const WaylandPluginCheck& pluginInstalled) {
  const std::string name = Env("WAYLAND_DISPLAY");
  if (name.empty()) {
    if (why) *why = "WAYLAND_DISPLAY is not set";
    return false;
  }
  const std::string path = name.front() == '/' ? name : Env("XDG_RUNTIME_DIR") + "/" + name;
  if (!SocketListening(path)) {
    if (why) *why = "the Wayland display " + name + " does not answer";
    return false;
  }
  return pluginInstalled && pluginInstalled(why);
}

// Platforms that draw without a display server.
bool NeedsNoDisplay(std::string_view platform) {
  for (std::string_view name :
       {"offscreen", "minimal", "minimalegl", "vnc", "eglfs", "linuxfb", "vkkhrdisplay"}) {
    if (platform == name) return true;
  }
  return false;
}

}  // namespace

bool DisplayAvailable(std::string* why, const WaylandPluginCheck& waylandPluginInstalled) {
  const std::string requested = Env("QT_QPA_PLATFORM");
  if (!requested.empty()) {
    // A list of platforms tried in turn, each "name[:options]".
    std::string reasons;
    size_t start = 0;
    while (start <= requested.size()) {
      const size_t end = std::min(requested.find(';', start), requested.size());
      const std::string entry = requested.substr(start, end - start);
      const std::string platform = entry.substr(0, entry.find(':'));
      std::string reason;
      if (NeedsNoDisplay(platform)) return true;
      if (platform == "xcb") {
        if (XDisplayReachable(&reason)) return true;
      } else if (platform.rfind("wayland", 0) == 0) {
        if (WaylandReachable(&reason, waylandPluginInstalled)) return true;
      } else if (!platform.empty()) {
        return true;  // a platform of its own kind; Qt will tell
      }
      if (!reason.empty()) reasons += (reasons.empty() ? "" : "; ") + reason;
      start = end + 1;
    }
    if (why) *why = "QT_QPA_PLATFORM=" + requested + ": " + reasons;
    return false;
  }
  std::string xWhy;
  std::string waylandWhy;
  if (XDisplayReachable(&xWhy)) return true;
  if (WaylandReachable(&waylandWhy, waylandPluginInstalled)) {
    // Qt starts on X unless told otherwise; there is only Wayland here.
    ::setenv("QT_QPA_PLATFORM", "wayland", 1);
    return true;
  }
  if (why) *why = xWhy + "; " + waylandWhy;
  return false;
}

}  // namespace skalivo
