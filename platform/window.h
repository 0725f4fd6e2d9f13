// The windowing layer: what the window logic needs of a window and of the
// toolkit, in the language of the windows (templates, control identifiers),
// never of a toolkit. The Qt backend and the console backend implement it.
#ifndef SKALIVO_PLATFORM_WINDOW_H_
#define SKALIVO_PLATFORM_WINDOW_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dialog_template.h"

namespace skalivo {

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

enum class CursorKind { kArrow, kWait };
enum class ScrollBarKind { kHorizontal, kVertical };

// A scroll bar's record.
struct ScrollInfo {
  int min = 0, max = 0, page = 0, pos = 0;
  bool operator==(const ScrollInfo&) const = default;
};

// Scroll requests, numbered as the classic scroll-bar codes.
enum class ScrollCode : int {
  kLineUp = 0,
  kLineDown = 1,
  kPageUp = 2,
  kPageDown = 3,
  kThumbPosition = 4,
  kThumbTrack = 5,
  kTop = 6,
  kBottom = 7,
  kEndScroll = 8,
};

enum class SizeKind { kRestored, kMinimized, kMaximized };

// The keys that move through a window's content rather than between its
// controls.
enum class NavigationKey { kLeft, kRight, kUp, kDown, kPageUp, kPageDown, kHome, kEnd };

// One notch of a mouse wheel, in the wheel's units.
inline constexpr int kWheelNotch = 120;
enum class CommandKind { kClicked, kLostFocus };

// The answer to a question. The two "for all" answers are offered only in a
// batch, where they answer the same question for every file still to come.
enum class Answer { kYes, kNo, kYesToAll, kNoToAll };

// A picture made for the screen from 24-bit blue-green-red rows. Opaque; the
// backend that made it is the only one that looks inside.
class ScreenBitmap {
 public:
  virtual ~ScreenBitmap() = default;
  virtual int width() const = 0;
  virtual int height() const = 0;
};

// Everything a window tells its logic. All calls come on the window thread.
class WindowEvents {
 public:
  virtual ~WindowEvents() = default;
  virtual void OnCommand(int id, CommandKind kind) {
    (void)id;
    (void)kind;
  }
  virtual void OnDrop(const std::vector<std::string>& names) { (void)names; }
  virtual void OnSize(SizeKind kind, int clientWidth, int clientHeight) {
    (void)kind;
    (void)clientWidth;
    (void)clientHeight;
  }
  virtual void OnScroll(ScrollBarKind bar, ScrollCode code, int thumbPosition) {
    (void)bar;
    (void)code;
    (void)thumbPosition;
  }
  // A navigation key pressed while no control took it. Return true when the
  // key was used; otherwise the toolkit handles it.
  virtual bool OnNavigationKey(NavigationKey key) {
    (void)key;
    return false;
  }
  // The wheel turned over the window: positive toward the top (vertical) or
  // the left (horizontal), kWheelNotch per notch.
  virtual void OnWheel(int horizontal, int vertical) {
    (void)horizontal;
    (void)vertical;
  }
  // The pointer moved by dx, dy with the left button held on the window's
  // background or a picture control.
  virtual void OnDrag(int dx, int dy) {
    (void)dx;
    (void)dy;
  }
  // A context menu was requested at a screen point.
  virtual void OnContextMenu(int screenX, int screenY) {
    (void)screenX;
    (void)screenY;
  }
  // A menu of the window (its window menu or a context menu) starts.
  virtual void OnMenuStart() {}
  // A command of a menu, or the window menu's About entry.
  virtual void OnMenuCommand(int command) { (void)command; }
  // Enter or the default button.
  virtual void OnOk() {}
  // Esc.
  virtual void OnCancel() {}
  // The Delete key, pressed where no control used it.
  virtual void OnDeleteKey() {}
  // The close box. Return false to refuse.
  virtual bool OnClose() { return true; }
};

// One window made from a template. Controls are addressed by their template
// identifiers. Calls may come from any thread: a backend with a window thread
// carries a call made elsewhere over to it and waits for it to finish.
class Window {
 public:
  virtual ~Window() = default;

  virtual bool IsChecked(int id) = 0;
  // Setting a check state runs no handler.
  virtual void SetChecked(int id, bool checked) = 0;
  virtual bool IsEnabled(int id) = 0;
  virtual void Enable(int id, bool enabled) = 0;
  virtual std::string Text(int id) = 0;
  virtual void SetText(int id, std::string_view text) = 0;
  virtual std::string Title() = 0;
  virtual void SetTitle(std::string_view title) = 0;
  virtual void SetProgress(int id, int position) = 0;
  // The focus on a control, with its whole text selected.
  virtual void FocusControl(int id) = 0;

  // List boxes.
  virtual int ListCount(int id) = 0;
  virtual std::string ListText(int id, int index) = 0;
  virtual void ListAppend(int id, std::string_view text) = 0;
  virtual void ListDelete(int id, int index) = 0;
  virtual void ListReset(int id) = 0;
  // Indexes of the selected entries, ascending.
  virtual std::vector<int> ListSelection(int id) = 0;
  virtual void ListSetSelected(int id, int index, bool selected) = 0;

  // Shows or hides the window; returns whether it was visible before.
  virtual bool Show(bool visible) = 0;
  virtual bool IsVisible() = 0;
  // The outer rectangle in screen coordinates; the client rectangle at 0,0.
  virtual Rect OuterRect() = 0;
  virtual Rect ClientRect() = 0;
  // A control's rectangle in client coordinates.
  virtual Rect ControlRect(int id) = 0;
  virtual void Move(int x, int y) = 0;
  // Sets the outer size.
  virtual void Resize(int width, int height) = 0;
  virtual void MoveControl(int id, const Rect& rect) = 0;
  virtual void ShowControl(int id, bool visible) = 0;

  // The window's own scroll bars.
  virtual ScrollInfo GetScroll(ScrollBarKind bar) = 0;
  virtual void SetScroll(ScrollBarKind bar, const ScrollInfo& info) = 0;
  virtual void ShowScrollBar(ScrollBarKind bar, bool shown) = 0;
  // Moves the client content (the child controls) by dx, dy.
  virtual void ScrollContent(int dx, int dy) = 0;

  // Gives a picture control a bitmap, or none.
  virtual void SetPicture(int id, std::shared_ptr<ScreenBitmap> bitmap) = 0;
  // Whether a picture control stretches its bitmap to the control's
  // rectangle (smoothly) instead of showing it pixel for pixel.
  virtual void SetPictureStretched(int id, bool stretched) {
    (void)id;
    (void)stretched;
  }

  // The cursor shown over the window and all its controls.
  virtual void SetCursor(CursorKind cursor) = 0;
  virtual void BringToFront() = 0;
  // Ends a modal window, or hides a modeless one.
  virtual void Close() = 0;

  // Adds an entry to the window's own menu (the system menu where the desktop
  // has one; elsewhere the backend offers the entries on a menu of the
  // window's background). Choosing it calls OnMenuCommand(command). `text`
  // may mark a mnemonic with "&". Entries are kept in the order added.
  virtual void AddWindowMenuItem(int command, std::string_view text) = 0;
};

struct FileDialogOptions {
  std::string title;
  // Pairs of description and pattern, the first selected.
  std::vector<std::pair<std::string, std::string>> filters;
  std::string initialName;
  bool mayNotExist = false;  // a new name can be typed
};

// Values kept between starts under the user's configuration folder, as
// text by key ("group/name"). A store that cannot be read holds nothing, so
// every reader falls back to its defaults. Used on the window thread.
class SettingsStore {
 public:
  virtual ~SettingsStore() = default;
  // The value of `key`, or nothing when none is stored.
  virtual std::optional<std::string> Value(std::string_view key) = 0;
  virtual void SetValue(std::string_view key, std::string_view value) = 0;
  // Writes what was set to the store's file (where it has one). False when
  // it could not be written.
  virtual bool Flush() = 0;
};

// The toolkit's services.
class WindowSystem {
 public:
  virtual ~WindowSystem() = default;

  // Makes a modeless window from `dialog`, hidden. `events` must outlive it.
  virtual std::unique_ptr<Window> CreateWindow(const DialogTemplate& dialog,
                                               WindowEvents* events) = 0;
  // Runs `window` modally until it is closed. `onStart` runs once, before it
  // is first shown. Returns when the window has closed.
  virtual void RunModal(Window& window, const std::function<void()>& onStart) = 0;

  // The error notice: title "ERROR", the text, OK; kept above other windows.
  // Returns when dismissed; blocks only the calling thread.
  virtual void ShowErrorNotice(std::string_view text) = 0;
  // A Yes/No question owned by `owner`. True for Yes.
  virtual bool AskYesNo(Window* owner, std::string_view text) = 0;
  // The same question with Yes, No, "Yes to all" and "No to all" when
  // `offerForAll`, else Yes and No only. The default asks AskYesNo.
  virtual Answer AskQuestion(Window* owner, std::string_view text, bool offerForAll) {
    (void)offerForAll;
    return AskYesNo(owner, text) ? Answer::kYes : Answer::kNo;
  }
  // An information box owned by `owner` with the title and the text (lines
  // separated by line feeds) and OK. Returns when dismissed.
  virtual void ShowInformation(Window* owner, std::string_view title, std::string_view text) = 0;
  // The notice of a refused field, with the exclamation icon.
  virtual void ShowFieldRefusal(Window* owner, std::string_view text) = 0;
  // The open-file dialog; the picked full path, or nothing when cancelled.
  virtual std::optional<std::string> OpenFileDialog(Window* owner,
                                                    const FileDialogOptions& options) = 0;
  // The open-file dialog that takes several existing files; the picked full
  // paths in the dialog's order, or none when cancelled.
  virtual std::vector<std::string> OpenFilesDialog(Window* owner,
                                                   const FileDialogOptions& options) = 0;
  // Shows a context menu at a screen point; the chosen command goes to
  // `owner`'s events as OnMenuCommand. `enabled` holds one flag per item.
  // The owner's OnMenuStart runs first, as for every menu of a window.
  virtual void ShowContextMenu(Window* owner, const MenuTemplate& menu,
                               const std::vector<bool>& enabled, int screenX, int screenY) = 0;

  // The screen's work area, or nothing when it cannot be had.
  virtual std::optional<Rect> WorkArea() = 0;
  // A screen bitmap over 24-bit blue-green-red rows of `stride` bytes, top row
  // first. The rows must stay alive and unchanged while the bitmap lives, or
  // the backend copies them once; nullptr when none can be made.
  virtual std::shared_ptr<ScreenBitmap> MakeBitmap(int width, int height, int64_t stride,
                                                   const uint8_t* rows) = 0;

  // The settings kept between starts.
  virtual SettingsStore& Settings() = 0;

  // Device pixels per window unit on the screen (2 on a doubled HiDPI
  // screen). A bitmap is shown one picture pixel per device pixel, so it
  // covers its size divided by this in window units.
  virtual double PixelRatio() { return 1.0; }

  // Starts `routine` on a new worker thread; false when none can be made.
  virtual bool StartWorker(std::function<void()> routine) = 0;

  // Whether windows and boxes reach a person's screen. False for a backend
  // without a display, which answers boxes on the terminal instead.
  virtual bool HasDisplay() { return false; }
};

}  // namespace skalivo

#endif  // SKALIVO_PLATFORM_WINDOW_H_
