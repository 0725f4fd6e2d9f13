#include "app/qt_module_loader.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "app/display_probe.h"

// The module's file name, and the folder of an installed one relative to
// the installed program's folder; the build sets both.
#ifndef SKALIVO_QT_MODULE_FILE
#define SKALIVO_QT_MODULE_FILE "libskalivo_qt.so"
#endif
#ifndef SKALIVO_QT_MODULE_INSTALL_DIR
#define SKALIVO_QT_MODULE_INSTALL_DIR "../lib/skalivo/modules"
#endif

namespace skalivo {

namespace {

struct LoadResult {
  bool tried = false;
  const QtModule* module = nullptr;
  std::string why;
};

LoadResult& Loaded() {
  static LoadResult result;
  return result;
}

bool IsFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// This process's own file, or empty when it cannot be told.
std::string ProgramPath() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return std::string();
  return std::string(buffer, static_cast<size_t>(n));
}

// Loads `path` as the module. None, with `why`, when it fails.
const QtModule* LoadFrom(const std::string& path, std::string& why) {
  // Every symbol is bound now, so a module that does not fit fails here
  // rather than later; its symbols stay its own.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* error = ::dlerror();
    why = error != nullptr ? error : "cannot load " + path;
    return nullptr;
  }
  const auto entry = reinterpret_cast<QtModuleEntry>(::dlsym(handle, kQtModuleEntry));
  const QtModule* module = entry != nullptr ? entry() : nullptr;
  if (module == nullptr || module->version != kQtModuleVersion ||
      std::strcmp(module->programVersion, SKALIVO_PROGRAM_VERSION) != 0) {
    why = path + " is not the display module of this build";
    ::dlclose(handle);
    return nullptr;
  }
  // The module stays loaded until the process ends: Qt does not unload.
  return module;
}

}  // namespace

std::vector<std::string> QtModuleCandidates(const std::string& programPath) {
  const size_t slash = programPath.rfind('/');
  if (programPath.empty() || programPath.front() != '/' || slash == std::string::npos) return {};
  const std::string folder = programPath.substr(0, slash + 1);
  return {folder + SKALIVO_QT_MODULE_FILE,
          folder + SKALIVO_QT_MODULE_INSTALL_DIR "/" SKALIVO_QT_MODULE_FILE};
}

const QtModule* LoadQtModule(std::string* why) {
  LoadResult& result = Loaded();
  if (!result.tried) {
    result.tried = true;
    const std::string program = ProgramPath();
    const std::vector<std::string> candidates = QtModuleCandidates(program);
    // A module left beside the program by another build (an old
    // installation) does not shadow the installed one: the next is tried.
    bool found = false;
    for (const std::string& path : candidates) {
      if (!IsFile(path)) continue;
      std::string why;
      result.module = LoadFrom(path, why);
      if (!found) result.why = why;  // the first module's reason tells most
      found = true;
      if (result.module != nullptr) break;
    }
    if (program.empty()) {
      result.why = "the program cannot tell where its own file is";
    } else if (!found) {
      result.why = "there is no " SKALIVO_QT_MODULE_FILE " beside " + program + " nor in " +
                   candidates.back().substr(0, candidates.back().rfind('/'));
    }
  }
  if (result.module == nullptr && why != nullptr) *why = result.why;
  return result.module;
}

bool DisplayAvailableForQt(std::string* why) {
  return DisplayAvailable(why, [](std::string* pluginWhy) {
    std::string loadWhy;
    const QtModule* module = LoadQtModule(&loadWhy);
    if (module == nullptr) {
      if (pluginWhy) *pluginWhy = "the display module cannot be loaded (" + loadWhy + ")";
      return false;
    }
    if (module->waylandPluginInstalled()) return true;
    if (pluginWhy) *pluginWhy = "Qt's Wayland platform plugin is not installed";
    return false;
  });
}

}  // namespace skalivo
