// What one conversion says about itself: its status word and its messages.
#ifndef SKALIVO_IMAGE_REPORT_H_
#define SKALIVO_IMAGE_REPORT_H_

#include <string>
#include <string_view>
#include <vector>

#include "image/error_report.h"
#include "image/run_status.h"

namespace skalivo {

enum class MessageKind { kError, kWarning, kFatal };

struct Message {
  MessageKind kind;
  std::string text;
};

// The status and messages of one conversion (or of one step a test runs on
// its own). Every reader, writer and processing step takes the report of the
// conversion it works for, so conversions on several threads never share a
// status word or a message list. Not thread-safe: one report belongs to one
// thread at a time. The sink it forwards errors to may be shared; it must be
// safe to call from the report's thread.
class Report {
 public:
  // Records only: nothing is shown.
  Report() = default;
  // Records, and shows each error through `sink` (not owned; may be nullptr)
  // while `showErrors` is on.
  explicit Report(ErrorSink* sink, bool showErrors = true) : sink_(sink), show_(showErrors) {}

  // Records `text` as an error and shows it through the sink while errors
  // are shown. Does not change the status.
  void Error(std::string_view text);
  // Records `text` as a warning; warnings are never shown through the sink.
  void Warning(std::string_view text);
  // Records `text` as the fatal error of a codec library, after which the
  // conversion goes no further and ends with status kNoInputFile (1); the
  // status itself is the conversion's to set. It is shown through the sink
  // like an error unless fatal errors are kept for the caller
  // (SetShowFatal(false)), which then tells them in its own way.
  void Fatal(std::string_view text);
  bool fatal() const { return fatal_; }
  // The text of the last fatal error; empty when there was none.
  const std::string& fatalText() const { return fatalText_; }
  bool showFatal() const { return showFatal_; }
  void SetShowFatal(bool on) { showFatal_ = on; }

  RunStatus status() const { return status_; }
  void SetStatus(RunStatus status) { status_ = status; }
  bool ok() const { return status_ == RunStatus::kOk; }

  bool showErrors() const { return show_; }
  void SetShowErrors(bool on) { show_ = on; }
  void SetSink(ErrorSink* sink) { sink_ = sink; }
  ErrorSink* sink() const { return sink_; }

  // A reader whose file ended before the picture did, and that filled the
  // rest in (a TGA's black rows, the JPEG library's grey), says so here: the
  // picture is not the file's whole picture.
  void MarkInputCutOff() { inputCutOff_ = true; }
  bool inputCutOff() const { return inputCutOff_; }

  const std::vector<Message>& messages() const { return messages_; }
  // The texts of the errors alone, in order.
  std::vector<std::string> errors() const;
  // Forgets the messages, any fatal error and a cut-off input, and sets the
  // status back to kOk; the sink and the show flags stay.
  void Clear();

 private:
  ErrorSink* sink_ = nullptr;
  bool show_ = true;
  bool showFatal_ = true;
  bool fatal_ = false;
  bool inputCutOff_ = false;
  std::string fatalText_;
  RunStatus status_ = RunStatus::kOk;
  std::vector<Message> messages_;
};

}  // namespace skalivo

#endif  // SKALIVO_IMAGE_REPORT_H_
