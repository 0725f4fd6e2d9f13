// Error notices through the window system: every reported error becomes its
// "ERROR" notice (a box where a display serves the windows, else a line).
#ifndef SKALIVO_APP_NOTICE_ERROR_SINK_H_
#define SKALIVO_APP_NOTICE_ERROR_SINK_H_

#include <string_view>

#include "image/error_report.h"
#include "platform/window.h"

namespace skalivo {

// Install with SetErrorSink(&sink) once the window system exists; remove it
// (SetErrorSink(nullptr)) before the system ends. ShowError runs on the
// reporting thread and returns when the notice was dismissed.
class NoticeErrorSink : public ErrorSink {
 public:
  explicit NoticeErrorSink(WindowSystem& system) : system_(system) {}
  void ShowError(std::string_view text) override { system_.ShowErrorNotice(text); }

 private:
  WindowSystem& system_;
};

}  // namespace skalivo

#endif  // SKALIVO_APP_NOTICE_ERROR_SINK_H_
