/*
 * Moves the filter kernel between the record shared with the filter passes and the window's text
 * fields. Construction and cancelling write the record out as text; applying parses the text
 * straight into the record under the kernel's lock. A refused field leaves the window open.
 */
#include "windows/filter_window.h"

#include <mutex>

#include "image/messages.h"
#include "image/number_text.h"
#include "resources/control_ids.h"
#include "resources/templates.h"

namespace skalivo {

namespace {

constexpr int kCellCount = 25;

}  // namespace

FilterWindow::FilterWindow(WindowSystem& system, FilterKernel& kernel)
    : system_(system), kernel_(kernel) {
  window_ = system_.CreateWindow(FilterWindowTemplate(), this);
  PutFields();
}

FilterWindow::~FilterWindow() = default;

void FilterWindow::PutFields() {
  const FilterValues values = kernel_.Snapshot();
  window_->SetText(ids::kDivisorField, std::to_string(values.divisor));
  for (int k = 0; k < kCellCount; ++k) {
    // Cell ids must run consecutively from kFirstCell: cell 12, the centre, is kFirstCell + 12.
    window_->SetText(ids::kFirstCell + k, std::to_string(values.cells[static_cast<size_t>(k)]));
  }
}

bool FilterWindow::TakeFields() {
  // Doubles as the success flag, so no field may have the id kNoControlId.
  int refused = kNoControlId;
  {
    std::lock_guard<std::mutex> lock(kernel_.mutex());
    FilterValues& values = kernel_.UnlockedValues();
    auto take = [&](int id, int32_t& value) {
      const std::optional<int32_t> n = ReadIntegerField(window_->Text(id));
      if (!n) {
        refused = id;
        return false;
      }
      // Writes into the live record with no rollback: 3, 4, "abc" leaves divisor 3 and cell 0 at
      // 4.
      value = *n;
      return true;
    };
    if (take(ids::kDivisorField, values.divisor)) {
      for (int k = 0; k < kCellCount; ++k) {
        if (!take(ids::kFirstCell + k, values.cells[static_cast<size_t>(k)])) break;
      }
    }
  }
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
  // After a refused apply this shows the values already stored; it does not undo them.
  PutFields();
  window_->Show(false);
}

void FilterWindow::OnCommand(int id, CommandKind kind) {
  if (kind != CommandKind::kClicked) return;
  if (id == ids::kOk) Apply();
  if (id == ids::kCancel) Cancel();
}

}  // namespace skalivo
