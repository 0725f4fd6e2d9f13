/*
 * Moves a filter kernel between a shared record and a window's text fields. PutFields writes a
 * snapshot out as decimal text, at construction and on cancel; TakeFields parses the fields with
 * ReadIntegerField and stores them under the kernel's lock. Apply hides the window only if that
 * succeeds.
 */
#include "windows/filter_window.h"

#include <limits>
#include <mutex>

#include "image/messages.h"
#include "resources/control_ids.h"
#include "resources/templates.h"

namespace skalivo {

namespace {

// A field is read as its first 31 characters, as the window's number
// exchange always has.
constexpr size_t kFieldCharactersRead = 31;
constexpr int kCellCount = 25;

bool IsBlank(char ch) { return ch == ' ' || ch == '\t'; }

}  // namespace

std::optional<int32_t> ReadIntegerField(const std::string& field) {
  const std::string text = field.substr(0, kFieldCharactersRead);
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const size_t digits = i;
  // 31 characters hold at most 31 digits; stop counting once past the range.
  int64_t magnitude = 0;
  // This is 2147483649, one more than the largest magnitude that can still be valid, that of
  // -2147483648. A magnitude below it, times ten plus a digit, fits easily in 64 bits.
  constexpr int64_t kBeyond = int64_t{std::numeric_limits<int32_t>::max()} + 2;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    // Further digits are still stepped over, so that the check for trailing text sees what follows
    // the number.
    if (magnitude < kBeyond) magnitude = magnitude * 10 + (text[i] - '0');
    ++i;
  }
  if (i == digits) return std::nullopt;
  while (i < text.size() && IsBlank(text[i])) ++i;
  if (i != text.size()) return std::nullopt;
  const int64_t value = negative ? -magnitude : magnitude;
  // Checked after the sign is applied: 2147483648 passes with a minus and is refused without one.
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(value);
}

FilterWindow::FilterWindow(WindowSystem& system, FilterKernel& kernel)
    : system_(system), kernel_(kernel) {
  window_ = system_.CreateWindow(FilterWindowTemplate(), this);
  // Needs window_, so it must follow CreateWindow.
  PutFields();
}

FilterWindow::~FilterWindow() = default;

void FilterWindow::PutFields() {
  const FilterValues values = kernel_.Snapshot();
  window_->SetText(ids::kDivisorField, std::to_string(values.divisor));
  for (int k = 0; k < kCellCount; ++k) {
    window_->SetText(ids::kFirstCell + k, std::to_string(values.cells[static_cast<size_t>(k)]));
  }
}

bool FilterWindow::TakeFields() {
  int refused = kNoControlId;
  {
    std::lock_guard<std::mutex> lock(kernel_.mutex());
    // A reference into the shared record, so each accepted field is stored at once and is not
    // rolled back by a later refusal.
    FilterValues& values = kernel_.UnlockedValues();
    auto take = [&](int id, int32_t& value) {
      const std::optional<int32_t> n = ReadIntegerField(window_->Text(id));
      if (!n) {
        refused = id;
        return false;
      }
      value = *n;
      return true;
    };
    if (take(ids::kDivisorField, values.divisor)) {
      for (int k = 0; k < kCellCount; ++k) {
        if (!take(ids::kFirstCell + k, values.cells[static_cast<size_t>(k)])) break;
      }
    }
  }
  // By here the inner block has ended and released the lock.
  if (refused == kNoControlId) return true;
  // The notice waits for the user; a filter pass must not wait with it.
  system_.ShowFieldRefusal(window_.get(), msg::kNotAnInteger);
  window_->FocusControl(refused);
  return false;
}

void FilterWindow::Apply() {
  if (TakeFields()) window_->Show(false);
}

void FilterWindow::Cancel() {
  PutFields();
  window_->Show(false);
}

void FilterWindow::OnCommand(int id, CommandKind kind) {
  // Other notifications from the same controls must not apply or cancel.
  if (kind != CommandKind::kClicked) return;
  if (id == ids::kOk) Apply();
  if (id == ids::kCancel) Cancel();
}

}  // namespace skalivo
