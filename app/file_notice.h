// The window's error boxes in words: which file, what went wrong as a person
// would say it, and the program's own message kept below for reference.
#ifndef SKALIVO_APP_FILE_NOTICE_H_
#define SKALIVO_APP_FILE_NOTICE_H_

#include <string>
#include <string_view>

#include "image/error_report.h"

namespace skalivo {

// What `message` (one of the program's or a codec library's texts) means in
// plain words, as one sentence ending in a full stop; empty when the message
// is already plain enough or unknown.
std::string ReasonInWords(std::string_view message);

// The text of an error box about `path`: the file's name (shown safely), the
// reason in words, and `message` itself below, separated by a blank line.
// An empty `path` leaves the name out.
std::string FileNotice(std::string_view message, const std::string& path);

// The one warning box of a JPEG file that the library could read only in
// part; `warning` is the library's first warning for it.
std::string DamagedFileNotice(std::string_view warning, const std::string& path);

// Passes every error to `inner` as the FileNotice of one file. Called on the
// thread of the conversion that reports; `inner` must allow that.
class FileNoticeSink : public ErrorSink {
 public:
  FileNoticeSink(ErrorSink* inner, std::string path) : inner_(inner), path_(std::move(path)) {}
  void ShowError(std::string_view text) override {
    if (inner_ != nullptr) inner_->ShowError(FileNotice(text, path_));
  }

 private:
  ErrorSink* inner_;
  std::string path_;
};

}  // namespace skalivo

#endif  // SKALIVO_APP_FILE_NOTICE_H_
