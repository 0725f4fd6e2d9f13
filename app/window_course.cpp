// The window course: the program as a window application.
#include "app/app.h"
#include "app/main_window.h"
#include "image/error_report.h"
#include "image/formats/format_registry.h"
#include "image/formats/jpeg_format.h"
#include "platform/notice_error_sink.h"
#include "processing/filter.h"

namespace skalivo {

int RunWindowCourse(WindowSystem& system) {
  NoticeErrorSink sink(system);
  SetErrorSink(&sink);
  // A broken JPEG file fails its read or write; the program goes on.
  SetJpegFatalErrorEndsProcess(false);
  SetShowErrors(true);

  {
    const Rect workArea = QueryWorkArea(system);
    MainWindow main(system, TheFormats(), TheFilterKernel(), workArea);
    system.RunModal(main.window(), [&main] { main.Start(); });
  }

  SetErrorSink(nullptr);
  return 0;
}

}  // namespace skalivo
