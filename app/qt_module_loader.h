// Finding and loading the display module (platform/qt/qt_module.h). The module
// is taken only from fixed places tied to the program's own file, never from
// the current folder or a path the environment names: what the program runs
// is not for outside input to choose.
#ifndef SKALIVO_APP_QT_MODULE_LOADER_H_
#define SKALIVO_APP_QT_MODULE_LOADER_H_

#include <string>
#include <vector>

#include "platform/qt/qt_module.h"

namespace skalivo {

// The places the module is looked for, in order, for a program whose own
// file is `programPath` (an absolute path with symbolic links resolved):
// beside it (a build tree), then in the library folder of its installation
// (bin/skalivo finds lib/skalivo/modules/ under the same prefix).
std::vector<std::string> QtModuleCandidates(const std::string& programPath);

// Loads the module from the first of the candidates of this process's own
// file (/proc/self/exe) that exists, once; later calls return the first
// call's result. None when no candidate exists, or it does not load, or it is
// of another build: `why`, when given, then receives what went wrong.
// Start-up thread.
const QtModule* LoadQtModule(std::string* why = nullptr);

// DisplayAvailable (app/display_probe.h), asking the module about Qt's
// Wayland plugin when only Wayland is there.
bool DisplayAvailableForQt(std::string* why = nullptr);

}  // namespace skalivo

#endif  // SKALIVO_APP_QT_MODULE_LOADER_H_
