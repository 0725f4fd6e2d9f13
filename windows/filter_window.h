// The kernel window "Filter Matrix": one field per cell of the 5 × 5 kernel
// and one for its divisor, "Apply" and "Cancel".
#ifndef SKALIVO_WINDOWS_FILTER_WINDOW_H_
#define SKALIVO_WINDOWS_FILTER_WINDOW_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/window.h"
#include "processing/filter.h"

namespace skalivo {

// Everything runs on the window thread. The kernel is shared with the run's
// filter passes through its lock.
class FilterWindow : public WindowEvents {
 public:
  // Makes the window from its template, hidden, and fills the 26 fields
  // from `kernel` (the process's one kernel unless a test gives its own),
  // which must outlive the window.
  explicit FilterWindow(WindowSystem& system, FilterKernel& kernel = TheFilterKernel());
  ~FilterWindow() override;

  Window& window() { return *window_; }
  FilterKernel& kernel() { return kernel_; }

  // The record into the fields: each value as decimal text.
  void PutFields();
  // The fields into the record, the divisor first, then cells 0 to 24,
  // holding the kernel lock for the whole exchange so that a filter pass
  // takes either the old kernel or the new one. The first field that is not
  // an integer stops it: the fields before it have been stored, the lock is
  // let go, "Please enter an integer." is shown, the focus goes to that field
  // and false is returned.
  [[nodiscard]] bool TakeFields();

  // "Apply" (also Enter): store the fields; hide the window when all were
  // taken, else it stays open with its fields as typed.
  void Apply();
  // "Cancel" (also Esc and the close box): the record back into the fields,
  // discarding what was typed, and hide.
  void Cancel();

  void OnCommand(int id, CommandKind kind) override;
  void OnOk() override { Apply(); }
  void OnCancel() override { Cancel(); }
  bool OnClose() override {
    Cancel();
    return false;
  }

 private:
  WindowSystem& system_;
  FilterKernel& kernel_;
  std::unique_ptr<Window> window_;
};

}  // namespace skalivo

#endif  // SKALIVO_WINDOWS_FILTER_WINDOW_H_
