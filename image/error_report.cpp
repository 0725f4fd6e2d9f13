/*
 * Sends error texts to one process-wide sink and builds formatted messages. Callers hold a
 * forwarding object that looks up the current sink at each error, so a sink set later also serves
 * references taken earlier.
 */
#include "image/error_report.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "image/messages.h"

namespace skalivo {

namespace {

StderrErrorSink g_stderrSink;
std::atomic<ErrorSink*> g_sink{&g_stderrSink};

class ForwardingSink : public ErrorSink {
 public:
  void ShowError(std::string_view text) override { g_sink.load()->ShowError(text); }
};

ForwardingSink g_programSink;

}  // namespace

void StderrErrorSink::ShowError(std::string_view text) {
  // The precision bounds the read, since a string_view need not end in a null.
  std::fprintf(stderr, "ERROR: %.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
}

ErrorSink& ProgramErrorSink() { return g_programSink; }
// Null restores standard error. The sink is not owned and must outlive its use.
void SetErrorSink(ErrorSink* sink) { g_sink.store(sink != nullptr ? sink : &g_stderrSink); }

namespace msg {

std::string FormatMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // Measuring uses up an argument list, so it works on a copy and the original serves the second
  // pass.
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    // The measured length leaves out the final null: "%d" with 42 gives 2 and needs 3 bytes.
    std::vector<char> buffer(static_cast<size_t>(n) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, args);
    out.assign(buffer.data(), static_cast<size_t>(n));
  }
  va_end(args);
  return out;
}

std::string FormatIntegerBetween(long low, long high) {
  std::string text = kIntegerBetween;
  const std::string a = std::to_string(low);
  const std::string b = std::to_string(high);
  // Both marks must be in the text, as replace throws when find returns npos.
  text.replace(text.find("%1"), 2, a);
  text.replace(text.find("%2"), 2, b);
  return text;
}

}  // namespace msg

}  // namespace skalivo
