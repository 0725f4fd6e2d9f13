// A minimal window course: the main window alone, until the full course with
// its start-up steps replaces it. Weak, so that a full definition elsewhere in
// the program takes its place.
#include "app/app.h"

#include "app/main_window.h"
#include "image/error_report.h"
#include "image/format_registry.h"
#include "image/messages.h"
#include "resources/control_ids.h"
#include "resources/templates.h"

namespace skalivo {

namespace {
// The room the viewers leave free at the bottom of the screen.
constexpr int kWorkAreaBottomMargin = 17;
}  // namespace

__attribute__((weak)) int RunWindowCourse(WindowSystem& system) {
  std::optional<Rect> area = system.WorkArea();
  if (!area) {
    ReportError(msg::kGettingScreenSize);
    area = Rect{};
  }
  area->bottom -= kWorkAreaBottomMargin;
  MainWindow main(system, TheFormats(), TheFilterKernel(), *area);
  main.window().AddWindowMenuItem(ids::kAboutCommand, AboutMenuText());
  system.RunModal(main.window(), [&main] { main.Start(); });
  return 0;
}

}  // namespace skalivo
