// The display module's one exported symbol: the table of what it offers.
#include "platform/qt/qt_backend.h"
#include "platform/qt/qt_module.h"

namespace skalivo {
namespace {

bool AskWaylandPlugin() { return WaylandPluginInstalled(); }

const QtModule kModule = {
    .version = kQtModuleVersion,
    .programVersion = SKALIVO_PROGRAM_VERSION,
    .waylandPluginInstalled = AskWaylandPlugin,
    .runWithQt = RunWithQt,
    .openScreen = OpenQtScreen,
};

}  // namespace
}  // namespace skalivo

extern "C" __attribute__((visibility("default"))) const skalivo::QtModule* skalivo_qt_module() {
  return &skalivo::kModule;
}
