// The window system of a command-line job: the console until something must
// reach the screen and a display is there, then Qt for what is shown. Nothing
// here includes Qt: the screen comes from a ScreenBackend.
#ifndef SKALIVO_PLATFORM_LAZY_QT_WINDOW_SYSTEM_H_
#define SKALIVO_PLATFORM_LAZY_QT_WINDOW_SYSTEM_H_

#include <functional>
#include <memory>
#include <set>

#include "platform/console/console_backend.h"
#include "platform/window.h"

namespace skalivo {

class LazyWindow;

// What a lazy system needs of the screen. Start-up thread only.
class ScreenBackend {
 public:
  virtual ~ScreenBackend() = default;
  // Whether windows can be shown now (a display, and the means to use it).
  virtual bool DisplayAvailable() = 0;
  // Brings the screen's window system up, or returns none when it cannot.
  // Asked at most once, after DisplayAvailable() said yes.
  virtual std::unique_ptr<WindowSystem> Open() = 0;
  // Lets the screen draw what was just shown: a job runs no event loop.
  virtual void ProcessEvents() = 0;
};

class LazyQtWindowSystem : public WindowSystem {
 public:
  // `screen` is asked whether a display is available when something must
  // first be shown, and opened then. `console` must outlive this system.
  LazyQtWindowSystem(ConsoleWindowSystem& console, std::unique_ptr<ScreenBackend> screen);
  ~LazyQtWindowSystem() override;

  // A window held by the console, moved to the screen when first shown.
  std::unique_ptr<Window> CreateWindow(const DialogTemplate& dialog, WindowEvents* events) override;
  // On the screen when a display is available, else the console's.
  void RunModal(Window& window, const std::function<void()>& onStart) override;
  // A Qt box when a display is available, else the console's line.
  void ShowErrorNotice(std::string_view text) override;
  // A Qt question when a display is available, else the terminal or No.
  bool AskYesNo(Window* owner, std::string_view text) override;
  // The next three follow their owner: Qt for a window on the screen.
  void ShowFieldRefusal(Window* owner, std::string_view text) override;
  std::optional<std::string> OpenFileDialog(Window* owner,
                                            const FileDialogOptions& options) override;
  void ShowContextMenu(Window* owner, const MenuTemplate& menu, const std::vector<bool>& enabled,
                       int screenX, int screenY) override;
  // Qt's once it is up, the console's before.
  std::optional<Rect> WorkArea() override;
  // Before Qt is up, a bitmap that only remembers the rows; it is converted
  // for the screen when its window moves there, which the show operations do
  // right after handing it over, while the rows are unchanged.
  std::shared_ptr<ScreenBitmap> MakeBitmap(int width, int height, int64_t stride,
                                           const uint8_t* rows) override;
  bool StartWorker(std::function<void()> routine) override;
  bool HasDisplay() override;

  // Brings the screen up when it is not yet and a display is available.
  // Returns whether the screen serves now. Start-up thread.
  bool Activate();
  bool active() const { return qt_ != nullptr; }
  WindowSystem* qt() const { return qt_.get(); }

 private:
  friend class LazyWindow;
  // A bitmap fit for Qt: a remembered one converted now, any other as it is.
  std::shared_ptr<ScreenBitmap> Realize(const std::shared_ptr<ScreenBitmap>& bitmap);

  ConsoleWindowSystem& console_;
  std::unique_ptr<ScreenBackend> screen_;
  bool refused_ = false;
  std::unique_ptr<WindowSystem> qt_;
};

// A window of a job. Until it is shown it lives in the console; when it is
// shown (or run modally) with a display available, a Qt window is made from
// the same template and given the console window's state: title, control
// texts and check states, enabling, list entries and selection, picture
// controls with their bitmaps and places, scroll bars, cursor, window menu,
// focus, and the place and size the logic set. From then on every call goes
// to the Qt window.
class LazyWindow : public Window {
 public:
  LazyWindow(LazyQtWindowSystem& system, const DialogTemplate& dialog, WindowEvents* events,
             std::unique_ptr<Window> console);
  ~LazyWindow() override;

  bool IsChecked(int id) override { return current().IsChecked(id); }
  void SetChecked(int id, bool checked) override { current().SetChecked(id, checked); }
  bool IsEnabled(int id) override { return current().IsEnabled(id); }
  void Enable(int id, bool enabled) override { current().Enable(id, enabled); }
  std::string Text(int id) override { return current().Text(id); }
  void SetText(int id, std::string_view text) override { current().SetText(id, text); }
  std::string Title() override { return current().Title(); }
  void SetTitle(std::string_view title) override { current().SetTitle(title); }
  void SetProgress(int id, int position) override { current().SetProgress(id, position); }
  void FocusControl(int id) override { current().FocusControl(id); }
  int ListCount(int id) override { return current().ListCount(id); }
  std::string ListText(int id, int index) override { return current().ListText(id, index); }
  void ListAppend(int id, std::string_view text) override { current().ListAppend(id, text); }
  void ListDelete(int id, int index) override { current().ListDelete(id, index); }
  void ListReset(int id) override { current().ListReset(id); }
  std::vector<int> ListSelection(int id) override { return current().ListSelection(id); }
  void ListSetSelected(int id, int index, bool selected) override {
    current().ListSetSelected(id, index, selected);
  }
  bool Show(bool visible) override;
  bool IsVisible() override { return current().IsVisible(); }
  Rect OuterRect() override { return current().OuterRect(); }
  Rect ClientRect() override { return current().ClientRect(); }
  Rect ControlRect(int id) override { return current().ControlRect(id); }
  void Move(int x, int y) override;
  void Resize(int width, int height) override;
  void MoveControl(int id, const Rect& rect) override;
  void ShowControl(int id, bool visible) override;
  ScrollInfo GetScroll(ScrollBarKind bar) override { return current().GetScroll(bar); }
  void SetScroll(ScrollBarKind bar, const ScrollInfo& info) override {
    current().SetScroll(bar, info);
  }
  void ShowScrollBar(ScrollBarKind bar, bool shown) override {
    current().ShowScrollBar(bar, shown);
  }
  void ScrollContent(int dx, int dy) override { current().ScrollContent(dx, dy); }
  void SetPicture(int id, std::shared_ptr<ScreenBitmap> bitmap) override;
  void SetCursor(CursorKind cursor) override { current().SetCursor(cursor); }
  void BringToFront() override { current().BringToFront(); }
  void Close() override { current().Close(); }
  void AddWindowMenuItem(int command, std::string_view text) override {
    current().AddWindowMenuItem(command, text);
  }

  // The window that serves the calls now, and the two behind it.
  Window& current() { return qt_ ? *qt_ : *console_; }
  ConsoleWindow& console() { return *console_; }
  Window* qt() { return qt_.get(); }
  // Makes the Qt window and hands it the console window's state. Qt must be
  // up. Does nothing the second time.
  void MoveToScreen();

 private:
  LazyQtWindowSystem& system_;
  DialogTemplate dialog_;
  WindowEvents* events_;
  std::unique_ptr<ConsoleWindow> console_;
  std::unique_ptr<Window> qt_;
  // Controls the template does not name (the viewers' picture control).
  std::set<int> extraControls_;
  bool moved_ = false;
  bool resized_ = false;
};

}  // namespace skalivo

#endif  // SKALIVO_PLATFORM_LAZY_QT_WINDOW_SYSTEM_H_
