// The batch list window "MultiFileList": files dropped onto it are appended
// to its list box, which a context menu clears or thins and which always
// fills the window.
#ifndef SKALIVO_WINDOWS_FILE_LIST_WINDOW_H_
#define SKALIVO_WINDOWS_FILE_LIST_WINDOW_H_

#include <memory>
#include <string>
#include <vector>

#include "platform/window.h"

namespace skalivo {

// The handlers run on the window thread. A run reads and empties the list
// (control 1064) through the window and disables the list box while it works;
// drops and the context menu do nothing while it is disabled.
class FileListWindow : public WindowEvents {
 public:
  // Makes the window from its template, hidden, with an empty list.
  explicit FileListWindow(WindowSystem& system);
  ~FileListWindow() override;

  Window& window() { return *window_; }

  // The client rectangle and the list box's rectangle (client coordinates)
  // when a menu of the window last started; all 0 before any.
  const Rect& menuClientRect() const { return menuClientRect_; }
  const Rect& menuListRect() const { return menuListRect_; }

  // Appends the names in the drop's order, after the entries already there;
  // nothing is checked. Ignored while the list box is disabled.
  void OnDrop(const std::vector<std::string>& names) override;
  // Records menuClientRect and menuListRect.
  void OnMenuStart() override;
  // Fits the list box to the new client area, keeping the margins it had
  // when a menu last started (none before any menu: it fills the area).
  void OnSize(SizeKind kind, int clientWidth, int clientHeight) override;
  // Shows the "Edit" menu: "Clear List" enabled when the list has entries,
  // "Delete Selections" when some are selected, "Add Files..." always.
  // Nothing while disabled.
  void OnContextMenu(int screenX, int screenY) override;
  // "Clear List" empties the list; "Delete Selections" removes the selected
  // entries, from the last down so the indexes still to go stay valid; "Add
  // Files..." appends the files picked in the several-file dialog, in its
  // order (nothing when it is cancelled).
  void OnMenuCommand(int command) override;
  // The Delete key removes the selected entries, as "Delete Selections".
  // Nothing while disabled.
  void OnDeleteKey() override;

  // Closing only hides.
  void OnOk() override { window_->Show(false); }
  void OnCancel() override { window_->Show(false); }
  bool OnClose() override {
    window_->Show(false);
    return false;
  }

 private:
  bool ListEnabled();
  void DeleteSelections();
  void AddFiles();

  WindowSystem& system_;
  std::unique_ptr<Window> window_;
  Rect menuClientRect_;
  Rect menuListRect_;
};

}  // namespace skalivo

#endif  // SKALIVO_WINDOWS_FILE_LIST_WINDOW_H_
