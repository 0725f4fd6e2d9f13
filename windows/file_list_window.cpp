/*
 * Forwards window events to a list box of file names. Drops and the file dialog add entries, while
 * the context menu and the Delete key remove them; the box itself holds the entries, so no second
 * copy has to be kept in step. OnMenuStart and OnSize share two recorded rectangles: the first
 * stores them, the second derives the margins from them.
 */
#include "windows/file_list_window.h"

#include "resources/control_ids.h"
#include "resources/templates.h"

namespace skalivo {

namespace {
constexpr int kListId = ids::kBatchList;
}  // namespace

FileListWindow::FileListWindow(WindowSystem& system) : system_(system) {
  window_ = system_.CreateWindow(FileListTemplate(), this);
}

FileListWindow::~FileListWindow() = default;

bool FileListWindow::ListEnabled() { return window_->IsEnabled(kListId); }

void FileListWindow::OnDrop(const std::vector<std::string>& names) {
  if (!ListEnabled()) return;
  for (const std::string& name : names) window_->ListAppend(kListId, name);
}

void FileListWindow::OnMenuStart() {
  menuClientRect_ = window_->ClientRect();
  menuListRect_ = window_->ControlRect(kListId);
}

void FileListWindow::OnSize(SizeKind kind, int clientWidth, int clientHeight) {
  // A minimised window has no client area to fit; restoring sizes it again.
  if (kind == SizeKind::kMinimized) return;
  // The list's width changes by as much as the client's. With client 0,0,400,300 and list
  // 3,4,395,294 recorded, a new 600 × 500 area gives width 600 + 395 - 3 - 400 = 592 and right
  // edge 595, still 5 from the border.
  const Rect& c = menuClientRect_;
  const Rect& l = menuListRect_;
  const int x = l.left - c.left;
  const int y = l.top - c.top;
  const int width = clientWidth + c.left + l.right - l.left - c.right;
  const int height = clientHeight + c.top + l.bottom - l.top - c.bottom;
  window_->MoveControl(kListId, Rect{x, y, x + width, y + height});
}

void FileListWindow::OnContextMenu(int screenX, int screenY) {
  if (!ListEnabled()) return;
  const MenuTemplate& menu = EditMenuTemplate();
  // One flag per menu item, in the template's order; a command not known here gets a disabled
  // entry.
  std::vector<bool> enabled;
  for (const MenuItemTemplate& item : menu.items) {
    if (item.command == ids::kClearList) {
      enabled.push_back(window_->ListCount(kListId) != 0);
    } else if (item.command == ids::kDeleteSelections) {
      enabled.push_back(!window_->ListSelection(kListId).empty());
    } else if (item.command == ids::kAddFiles) {
      enabled.push_back(true);
    } else {
      enabled.push_back(false);
    }
  }
  system_.ShowContextMenu(window_.get(), menu, enabled, screenX, screenY);
}

void FileListWindow::OnMenuCommand(int command) {
  if (command == ids::kClearList) {
    window_->ListReset(kListId);
  } else if (command == ids::kDeleteSelections) {
    DeleteSelections();
  } else if (command == ids::kAddFiles) {
    AddFiles();
  }
}

void FileListWindow::OnDeleteKey() {
  if (ListEnabled()) DeleteSelections();
}

void FileListWindow::DeleteSelections() {
  const std::vector<int> selected = window_->ListSelection(kListId);
  // Testing before the decrement lets the unsigned index stop at 0. Selection 1, 3, 4 is deleted
  // as 4, 3, 1, which relies on ascending indexes.
  for (size_t i = selected.size(); i-- > 0;) window_->ListDelete(kListId, selected[i]);
}

void FileListWindow::AddFiles() {
  FileDialogOptions options;
  options.title = "Add Files";
  options.filters = {{"Pictures", "*.jpg *.jpeg *.bmp *.tga *.png *.webp *.heic *.heif *.avif"},
                     {"All Files", "*"}};
  for (const std::string& file : system_.OpenFilesDialog(window_.get(), options)) {
    window_->ListAppend(kListId, file);
  }
}

}  // namespace skalivo
