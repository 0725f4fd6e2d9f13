// Where error notices go, and the program's one channel for them.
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

// Writes "ERROR: <text>" and a line feed to standard error. Any thread.
class StderrErrorSink : public ErrorSink {
 public:
  void ShowError(std::string_view text) override;
};

// The program's notice channel, for the callers that show what conversions
// report (the window, the command-line job): a sink that passes each notice
// to the sink installed with SetErrorSink at the moment it is shown. The core
// never uses it; a conversion shows errors only through the sink its caller
// hands it. Any thread.
ErrorSink& ProgramErrorSink();

// Installs the sink behind ProgramErrorSink (not owned; it must outlive its
// use). nullptr restores the default, a StderrErrorSink.
void SetErrorSink(ErrorSink* sink);

}  // namespace skalivo

#endif  // SKALIVO_IMAGE_ERROR_REPORT_H_
