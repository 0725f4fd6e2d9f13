// The window course: the program as a window application.
#include "app/app.h"
#include "app/main_window.h"
#include "app/notice_error_sink.h"
#include "image/error_report.h"
#include "image/formats/format_registry.h"
#include "processing/filter.h"

namespace skalivo {

int RunWindowCourse(WindowSystem& system, const std::vector<std::string>& files) {
  NoticeErrorSink sink(system);
  SetErrorSink(&sink);

  {
    // A broken JPEG file fails its read or write; the program goes on.
    ImageStore store;
    FormatRegistry formats(store);
    const Rect workArea = QueryWorkArea(system);
    MainWindow main(system, formats, TheFilterKernel(), workArea);
    main.SetNoticesInWords(true);
    system.RunModal(main.window(), [&main, &files] {
      main.Start();
      // The preferences and, when they say so, the form as it was left.
      main.LoadStoredSettings();
      main.OpenFiles(files);
    });
  }

  SetErrorSink(nullptr);
  return 0;
}

}  // namespace skalivo
