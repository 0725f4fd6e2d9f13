// The one way every part of the program shows an error.
#ifndef SKALIVO_IMAGE_ERROR_REPORT_H_
#define SKALIVO_IMAGE_ERROR_REPORT_H_

#include <string>
#include <string_view>

namespace skalivo {

// Where error notices go: a message box titled "ERROR" with OK in the window
// course, a line on standard error without a display, a recorder in tests.
class ErrorSink {
 public:
  virtual ~ErrorSink() = default;
  // Shows `text` and returns when the user has dismissed it. Called on the
  // thread that raised the error.
  virtual void ShowError(std::string_view text) = 0;
};

// Shows `text` through the installed sink while ShowErrors is on; does
// nothing while it is off. Any thread; blocks only the calling thread.
void ReportError(std::string_view text);

// The ShowErrors flag: on at start-up, switched off by argument E.
bool ShowErrors();
void SetShowErrors(bool on);

// Installs the sink (not owned; it must outlive its use). nullptr restores the
// default, which writes "ERROR: <text>" and a line feed to standard error.
void SetErrorSink(ErrorSink* sink);

}  // namespace skalivo

#endif  // SKALIVO_IMAGE_ERROR_REPORT_H_
