// The windowing layer on Qt 6 Widgets. A window is a top-level widget whose
// client area holds the template's controls and which has scroll bars of its
// own at its right and bottom edges; every event of Qt is told to the
// window's logic in the layer's terms.
//
// Threads: the thread that made the QApplication owns every window. Each call
// of QtWindow and QtWindowSystem may come from any thread; one made on
// another thread is carried to the GUI thread with a blocking queued call and
// the caller waits for it (see gui_thread.h).
#ifndef SKALIVO_PLATFORM_QT_QT_WINDOW_SYSTEM_H_
#define SKALIVO_PLATFORM_QT_QT_WINDOW_SYSTEM_H_

#include <QCursor>
#include <QEventLoop>
#include <QPixmap>
#include <QPointer>
#include <QScrollBar>
#include <QSettings>
#include <QWidget>
#include <QWindow>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/qt/dialog_builder.h"
#include "platform/window.h"

namespace skalivo {

class QtWindow;
class QtWindowSystem;

// Settings in an INI file through QSettings. A file that cannot be read or
// parsed counts as empty: every value comes back as none, so the program
// starts from its defaults, and the next Flush writes a sound file over it.
class QtSettingsStore : public SettingsStore {
 public:
  // The file at `path`, made with its folder on the first Flush.
  explicit QtSettingsStore(const QString& path);
  ~QtSettingsStore() override;
  std::optional<std::string> Value(std::string_view key) override;
  void SetValue(std::string_view key, std::string_view value) override;
  bool Flush() override;

  // The default file: skalivo/skalivo.conf in $XDG_CONFIG_HOME, or in
  // ~/.config when that is not set to an absolute path.
  static QString DefaultPath();

 private:
  std::unique_ptr<QSettings> settings_;
  bool unreadable_ = false;
  // Everything set through this store, for a file written anew.
  std::map<std::string, std::string> written_;
};

// A picture made for the screen: a QPixmap converted once from the rows.
class QtBitmap : public ScreenBitmap {
 public:
  explicit QtBitmap(QPixmap pixmap) : pixmap_(std::move(pixmap)) {}
  ~QtBitmap() override;
  int width() const override { return pixmap_.width(); }
  int height() const override { return pixmap_.height(); }
  const QPixmap& pixmap() const { return pixmap_; }

 private:
  QPixmap pixmap_;
};

// One of a window's own scroll bars. It reports the classic scroll requests:
// arrows and page areas while pressed (the bar itself does not move for
// them: the logic sets the position), the thumb's track while dragged, and on
// release the thumb's final position and the end of the scroll.
class WindowScrollBar : public QScrollBar {
 public:
  WindowScrollBar(Qt::Orientation orientation, QtWindow* window, QWidget* parent);
  // The bar's record as the logic last set it, with the bar's position.
  ScrollInfo info() const;
  void setInfo(const ScrollInfo& info);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void OnAction(int action);
  ScrollBarKind kind() const;

  QtWindow* window_;
  ScrollInfo info_{0, 100, 0, 0};
};

class QtWindow : public Window {
 public:
  QtWindow(QtWindowSystem& system, const DialogTemplate& dialog, WindowEvents* events);
  ~QtWindow() override;

  bool IsChecked(int id) override;
  void SetChecked(int id, bool checked) override;
  bool IsEnabled(int id) override;
  void Enable(int id, bool enabled) override;
  std::string Text(int id) override;
  void SetText(int id, std::string_view text) override;
  std::string Title() override;
  void SetTitle(std::string_view title) override;
  void SetProgress(int id, int position) override;
  void FocusControl(int id) override;
  int ListCount(int id) override;
  std::string ListText(int id, int index) override;
  void ListAppend(int id, std::string_view text) override;
  void ListDelete(int id, int index) override;
  void ListReset(int id) override;
  std::vector<int> ListSelection(int id) override;
  void ListSetSelected(int id, int index, bool selected) override;
  bool Show(bool visible) override;
  bool IsVisible() override;
  Rect OuterRect() override;
  Rect ClientRect() override;
  Rect ControlRect(int id) override;
  void Move(int x, int y) override;
  void Resize(int width, int height) override;
  void MoveControl(int id, const Rect& rect) override;
  void ShowControl(int id, bool visible) override;
  ScrollInfo GetScroll(ScrollBarKind bar) override;
  void SetScroll(ScrollBarKind bar, const ScrollInfo& info) override;
  void ShowScrollBar(ScrollBarKind bar, bool shown) override;
  void ScrollContent(int dx, int dy) override;
  void SetPicture(int id, std::shared_ptr<ScreenBitmap> bitmap) override;
  void SetPictureStretched(int id, bool stretched) override;
  void SetCursor(CursorKind cursor) override;
  void BringToFront() override;
  void Close() override;
  void AddWindowMenuItem(int command, std::string_view text) override;

  // --- For the backend and its tests (GUI thread) ---
  // The top-level widget and the client area that holds the controls.
  QWidget* widget() const;
  QWidget* client() const;
  // A control's widget, or nullptr; the picture control is made on demand.
  QWidget* control(int id);
  WindowScrollBar* scrollBar(ScrollBarKind bar) const;
  const DialogUnits& units() const { return units_; }
  const DialogTemplate& dialog() const { return dialog_; }
  WindowEvents* events() const { return events_; }

 private:
  friend class DialogWidget;
  friend class QtWindowSystem;
  friend class WindowScrollBar;

  // Places the client area and the bars in the top-level widget and tells the
  // logic the client size when it changed.
  void Relayout();
  void TellScroll(ScrollBarKind bar, ScrollCode code, int position);
  void TellStateChange(bool minimized);
  // Keys, close box, drops and the window menu, from the top-level widget.
  bool HandleKey(QKeyEvent* event);
  bool HandleClose();
  void HandleDrop(const std::vector<std::string>& names);
  void HandleContextMenu(const QPoint& globalPos);
  void HandleWheel(QWheelEvent* event);
  void HandleDrag(int dx, int dy);
  void ApplyCursor(QWidget* widget) const;
  // The frame the desktop adds around the client area: the real one once the
  // window was framed, else the frame of the windows framed before.
  QSize FrameSize();
  // Shown, but not yet framed and put on the screen by the desktop.
  bool AwaitingFrame() const;
  // The window is on the screen: a size set meanwhile is applied.
  void HandleExposed();
  void ResizeOuter(int width, int height);
  void ShowTopLevel();

  QtWindowSystem& system_;
  DialogTemplate dialog_;
  WindowEvents* events_;
  DialogUnits units_;
  QPointer<QWidget> widget_;
  QWidget* client_ = nullptr;
  WindowScrollBar* hBar_ = nullptr;
  WindowScrollBar* vBar_ = nullptr;
  QWidget* corner_ = nullptr;
  bool hBarShown_ = false;
  bool vBarShown_ = false;
  std::map<int, BuiltControl> controls_;
  std::map<int, std::shared_ptr<ScreenBitmap>> pictures_;
  std::vector<std::pair<int, QString>> windowMenu_;
  QCursor cursor_{Qt::ArrowCursor};
  QSize reportedClient_{-1, -1};
  bool minimized_ = false;
  QPointer<QWindow> watchedSurface_;
  // An outer size still to be checked or applied when the window is exposed.
  QSize pendingOuter_;
  bool menuShownForRequest_ = false;
  QEventLoop* modalLoop_ = nullptr;
  bool closedBeforeLoop_ = false;
};

class QtWindowSystem : public WindowSystem {
 public:
  // Whether something serves Qt's events while windows are shown: the window
  // course runs an event loop; a command-line job does not, so its shown
  // windows are drawn at once.
  enum class ShownWindows { kEventLoopDraws, kDrawAtOnce };

  // Needs the QApplication; made on its thread.
  explicit QtWindowSystem(ShownWindows shown = ShownWindows::kEventLoopDraws);
  // Waits for the workers still running, serving their calls meanwhile.
  ~QtWindowSystem() override;

  std::unique_ptr<Window> CreateWindow(const DialogTemplate& dialog, WindowEvents* events) override;
  // Runs the window until it is closed, in a loop of its own. The outermost
  // modal window blocks no other window (the viewers and the kernel window
  // stay usable beside the main window); one run from inside it blocks only
  // the window that ran it. When the outermost one ends, the workers still
  // running are waited for.
  void RunModal(Window& window, const std::function<void()>& onStart) override;
  // A box titled "ERROR" with the text and OK, no icon, above all windows and
  // not modal: the windows stay usable while it is open. The caller waits
  // until it is dismissed (a worker blocked in its call; the GUI thread in a
  // local loop).
  void ShowErrorNotice(std::string_view text) override;
  // Yes/No, modal to the owner's window; the caption is the program's title.
  bool AskYesNo(Window* owner, std::string_view text) override;
  // The same, with "Yes to All" and "No to All" beside Yes and No when
  // `offerForAll`.
  Answer AskQuestion(Window* owner, std::string_view text, bool offerForAll) override;
  // An information box modal to the owner's window.
  void ShowInformation(Window* owner, std::string_view title, std::string_view text) override;
  // OK with the exclamation icon, modal to the owner's window.
  void ShowFieldRefusal(Window* owner, std::string_view text) override;
  // The desktop's file dialog where the platform has one, else Qt's: an
  // existing file, or with `mayNotExist` any name, typed or picked (as a
  // save dialog, which does not ask about replacing). "*.*" lists every file.
  std::optional<std::string> OpenFileDialog(Window* owner,
                                            const FileDialogOptions& options) override;
  // Qt's dialog taking several existing files.
  std::vector<std::string> OpenFilesDialog(Window* owner,
                                           const FileDialogOptions& options) override;
  void ShowContextMenu(Window* owner, const MenuTemplate& menu, const std::vector<bool>& enabled,
                       int screenX, int screenY) override;
  // The settings file QtSettingsStore::DefaultPath(), opened on first use;
  // UseSettingsFile points it elsewhere (tests). GUI thread.
  SettingsStore& Settings() override;
  void UseSettingsFile(const QString& path);
  // The primary screen's available geometry.
  std::optional<Rect> WorkArea() override;
  // The primary screen's device pixel ratio (at least 1).
  double PixelRatio() override;
  // Wraps the rows in a blue-green-red QImage and converts it once into a
  // QPixmap on the GUI thread; the bitmap keeps no pointer to the rows.
  std::shared_ptr<ScreenBitmap> MakeBitmap(int width, int height, int64_t stride,
                                           const uint8_t* rows) override;
  // A std::thread; it is joined when it has finished (at the next start, at
  // the end of the outermost modal window, or when the system ends).
  bool StartWorker(std::function<void()> routine) override;
  bool HasDisplay() override { return true; }

  // Waits until every worker has finished, serving the GUI thread's events
  // (and so the workers' calls) meanwhile. GUI thread.
  void WaitForWorkers();

  // The caption of the program's own boxes.
  static constexpr char kProgramTitle[] = "Skalivo";

 private:
  struct Worker {
    std::thread thread;
    std::atomic<bool> done{false};
  };
  friend class QtWindow;
  void JoinFinishedWorkers();
  static QtWindow* Backing(Window* window);

  std::mutex workersMutex_;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<QtWindow*> modalStack_;
  const ShownWindows shown_;
  // The frame of the windows shown so far, for windows not yet shown.
  QSize knownFrame_;
  std::unique_ptr<QtSettingsStore> settings_;
};

}  // namespace skalivo

#endif  // SKALIVO_PLATFORM_QT_QT_WINDOW_SYSTEM_H_
