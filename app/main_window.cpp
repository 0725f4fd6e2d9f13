#include "app/main_window.h"

#include <cstdlib>

#include "image/error_report.h"
#include "image/messages.h"
#include "image/run_status.h"
#include "resources/control_ids.h"
#include "resources/templates.h"

namespace skalivo {

std::optional<uint32_t> ReadNumberField(const std::string& field) {
  const std::string text = field.substr(0, 31);
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i == text.size() || text[i] == '-') return std::nullopt;
  if (text[i] == '+') ++i;
  const size_t digits = i;
  uint64_t value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    // A number too big for 32 bits is still a number; the range refuses it.
    if (value <= UINT32_MAX) value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    ++i;
  }
  if (i == digits) return std::nullopt;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  if (i != text.size()) return std::nullopt;
  return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
}

MainWindow::MainWindow(WindowSystem& system, FormatRegistry& formats, FilterKernel& kernel,
                       const Rect& workArea)
    : system_(system), formats_(formats), kernel_(kernel) {
  window_ = system_.CreateWindow(MainWindowTemplate(), this);
  viewers_ = std::make_unique<ImageViewers>(system_, *this, formats_, workArea);
  listWindow_ = system_.CreateWindow(FileListTemplate(), nullptr);
}

MainWindow::~MainWindow() = default;

void MainWindow::Start() {
  PutSettings();
  for (int id : {ids::kDisplayInput, ids::kDisplayOutput, ids::kBestFit, ids::kWarnOnOverwrite,
                 ids::kConfirmSave}) {
    window_->SetChecked(id, true);
  }
  formats_.store().Empty();
  SetRunStatus(RunStatus::kOk);
  SetShowErrors(true);
  window_->SetTitle(msg::FormatMessage("Skalivo %s", kVersionText));
  window_->SetText(ids::kVersionText, msg::FormatMessage("Version %s", kVersionText));
  SetCursor(CursorKind::kArrow);
}

void MainWindow::PutSettings() {
  window_->SetText(ids::kInputField, settings_.inputPath);
  window_->SetText(ids::kOutputField, settings_.outputPath);
  window_->SetText(ids::kWidthField, std::to_string(settings_.targetWidth));
  window_->SetText(ids::kHeightField, std::to_string(settings_.targetHeight));
  window_->SetChecked(ids::kDeleteOriginal, settings_.deleteOriginal);
}

bool MainWindow::TakeSettings() {
  settings_.inputPath = window_->Text(ids::kInputField);
  settings_.outputPath = window_->Text(ids::kOutputField);
  struct Bound {
    int id;
    uint32_t low;
    uint32_t* value;
  };
  for (const Bound& b : {Bound{ids::kWidthField, kMinTargetWidth, &settings_.targetWidth},
                         Bound{ids::kHeightField, kMinTargetHeight, &settings_.targetHeight}}) {
    const std::optional<uint32_t> n = ReadNumberField(window_->Text(b.id));
    if (!n || *n < b.low || *n > kMaxTargetSize) {
      system_.ShowFieldRefusal(window_.get(), n ? msg::FormatIntegerBetween(b.low, kMaxTargetSize)
                                                : std::string(msg::kNotPositiveInteger));
      window_->FocusControl(b.id);
      return false;
    }
    *b.value = *n;
  }
  settings_.deleteOriginal = window_->IsChecked(ids::kDeleteOriginal);
  return true;
}

void MainWindow::SetCursor(CursorKind cursor) {
  cursor_.store(cursor);
  window_->SetCursor(cursor);
  viewers_->input().window().SetCursor(cursor);
  viewers_->output().window().SetCursor(cursor);
}

void MainWindow::SetProgress(int position) {
  if (position == lastProgress_) return;
  lastProgress_ = position;
  window_->SetProgress(ids::kProgress, position);
}

bool MainWindow::DisplayInput() { return window_->IsChecked(ids::kDisplayInput); }
bool MainWindow::DisplayOutput() { return window_->IsChecked(ids::kDisplayOutput); }

}  // namespace skalivo
