/*
 * Appends every message to one list in call order and, for errors and fatal errors, also hands the
 * text to the sink when the show flags allow it.
 */
#include "image/report.h"

namespace skalivo {

void Report::Error(std::string_view text) {
  messages_.push_back({MessageKind::kError, std::string(text)});
  if (show_ && sink_ != nullptr) sink_->ShowError(text);
}

void Report::Warning(std::string_view text) {
  messages_.push_back({MessageKind::kWarning, std::string(text)});
}

void Report::Fatal(std::string_view text) {
  messages_.push_back({MessageKind::kFatal, std::string(text)});
  fatal_ = true;
  fatalText_ = std::string(text);
  if (showFatal_ && show_ && sink_ != nullptr) sink_->ShowError(text);
}

std::vector<std::string> Report::errors() const {
  std::vector<std::string> out;
  for (const Message& m : messages_) {
    // Fatal texts count as errors: an Error, a Warning and a Fatal give two strings.
    if (m.kind != MessageKind::kWarning) out.push_back(m.text);
  }
  return out;
}

void Report::Clear() {
  messages_.clear();
  status_ = RunStatus::kOk;
  fatal_ = false;
  inputCutOff_ = false;
  fatalText_.clear();
}

}  // namespace skalivo
