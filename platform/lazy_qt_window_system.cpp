/*
 * Serves window calls from an in-memory console window until something has to be seen, then opens
 * the screen's window system at most once and carries on there. Each window is a proxy that
 * forwards to whichever of its two windows is current; the first show or modal run copies the
 * console state across, and after that the console copy is no longer updated through the proxy.
 * The outcome of opening the screen is shared by all windows, while each window moves separately,
 * so one may be on the screen while another is still in memory.
 */
#include "platform/lazy_qt_window_system.h"

namespace skalivo {

namespace {

// A bitmap made before Qt was up: the rows it will be made from.
class PendingBitmap : public ScreenBitmap {
 public:
  PendingBitmap(int width, int height, int64_t stride, const uint8_t* rows)
      : width_(width), height_(height), stride_(stride), rows_(rows) {}
  int width() const override { return width_; }
  int height() const override { return height_; }
  int64_t stride() const { return stride_; }
  const uint8_t* rows() const { return rows_; }

 private:
  int width_;
  int height_;
  int64_t stride_;
  // Borrowed, not copied: the pixels must stay alive and unchanged until Realize() converts them.
  const uint8_t* rows_;
};

// Gives null both for a null owner and for a window of another kind; callers then hand the owner
// to the console as it is.
LazyWindow* AsLazy(Window* window) { return dynamic_cast<LazyWindow*>(window); }

}  // namespace

// --- LazyQtWindowSystem ---

LazyQtWindowSystem::LazyQtWindowSystem(ConsoleWindowSystem& console,
                                       std::unique_ptr<ScreenBackend> screen)
    : console_(console), screen_(std::move(screen)) {}

// Members go in reverse order of declaration, so qt_ is destroyed before the screen_ that opened
// it.
LazyQtWindowSystem::~LazyQtWindowSystem() = default;

// Both outcomes are final: qt_ set means up, refused_ set means no further probe or Open(), even
// if a display appears later.
bool LazyQtWindowSystem::Activate() {
  if (qt_) return true;
  if (refused_) return false;
  if (!screen_ || !screen_->DisplayAvailable()) {
    refused_ = true;
    return false;
  }
  qt_ = screen_->Open();
  refused_ = qt_ == nullptr;
  return !refused_;
}

// Only probes: it neither opens the screen nor records a refusal, so Activate() can still fail
// after a true answer when Open() returns none.
bool LazyQtWindowSystem::HasDisplay() {
  if (qt_) return true;
  if (refused_) return false;
  return screen_ && screen_->DisplayAvailable();
}

std::unique_ptr<Window> LazyQtWindowSystem::CreateWindow(const DialogTemplate& dialog,
                                                         WindowEvents* events) {
  // The LazyWindow constructor casts this window to ConsoleWindow unchecked, so it has to come
  // from the console.
  return std::make_unique<LazyWindow>(*this, dialog, events, console_.CreateWindow(dialog, events));
}

void LazyQtWindowSystem::RunModal(Window& window, const std::function<void()>& onStart) {
  LazyWindow* lazy = AsLazy(&window);
  if (lazy == nullptr) {
    console_.RunModal(window, onStart);
    return;
  }
  if (Activate()) {
    // Must precede the next line, which dereferences qt(); it does nothing for a window already
    // moved.
    lazy->MoveToScreen();
    qt_->RunModal(*lazy->qt(), onStart);
  } else {
    console_.RunModal(lazy->console(), onStart);
  }
}

void LazyQtWindowSystem::ShowErrorNotice(std::string_view text) {
  if (Activate()) {
    qt_->ShowErrorNotice(text);
  } else {
    console_.ShowErrorNotice(text);
  }
}

bool LazyQtWindowSystem::AskYesNo(Window* owner, std::string_view text) {
  LazyWindow* lazy = AsLazy(owner);
  // The screen may come up here while the owner is still in memory; qt() is then null and the
  // question has no owner.
  if (Activate()) return qt_->AskYesNo(lazy != nullptr ? lazy->qt() : nullptr, text);
  return console_.AskYesNo(lazy != nullptr ? &lazy->console() : owner, text);
}

void LazyQtWindowSystem::ShowFieldRefusal(Window* owner, std::string_view text) {
  LazyWindow* lazy = AsLazy(owner);
  // A window has a Qt side only after MoveToScreen(), which needs the system's qt_, so qt_ is not
  // tested again.
  if (lazy != nullptr && lazy->qt() != nullptr) {
    qt_->ShowFieldRefusal(lazy->qt(), text);
  } else {
    console_.ShowFieldRefusal(lazy != nullptr ? &lazy->console() : owner, text);
  }
}

std::optional<std::string> LazyQtWindowSystem::OpenFileDialog(Window* owner,
                                                              const FileDialogOptions& options) {
  LazyWindow* lazy = AsLazy(owner);
  if (lazy != nullptr && lazy->qt() != nullptr) return qt_->OpenFileDialog(lazy->qt(), options);
  return console_.OpenFileDialog(lazy != nullptr ? &lazy->console() : owner, options);
}

void LazyQtWindowSystem::ShowContextMenu(Window* owner, const MenuTemplate& menu,
                                         const std::vector<bool>& enabled, int screenX,
                                         int screenY) {
  LazyWindow* lazy = AsLazy(owner);
  if (lazy != nullptr && lazy->qt() != nullptr) {
    qt_->ShowContextMenu(lazy->qt(), menu, enabled, screenX, screenY);
  } else {
    console_.ShowContextMenu(lazy != nullptr ? &lazy->console() : owner, menu, enabled, screenX,
                             screenY);
  }
}

std::optional<Rect> LazyQtWindowSystem::WorkArea() {
  // Asking for the area does not bring the screen up.
  return qt_ ? qt_->WorkArea() : console_.WorkArea();
}

std::shared_ptr<ScreenBitmap> LazyQtWindowSystem::MakeBitmap(int width, int height, int64_t stride,
                                                             const uint8_t* rows) {
  if (qt_) return qt_->MakeBitmap(width, height, stride, rows);
  if (width <= 0 || height <= 0 || rows == nullptr) return nullptr;
  return std::make_shared<PendingBitmap>(width, height, stride, rows);
}

bool LazyQtWindowSystem::StartWorker(std::function<void()> routine) {
  return qt_ ? qt_->StartWorker(std::move(routine)) : console_.StartWorker(std::move(routine));
}

std::shared_ptr<ScreenBitmap> LazyQtWindowSystem::Realize(
    const std::shared_ptr<ScreenBitmap>& bitmap) {
  const auto* pending = dynamic_cast<const PendingBitmap*>(bitmap.get());
  // A null bitmap also ends here, since the cast of null gives null, and is returned as null.
  if (pending == nullptr || !qt_) return bitmap;
  return qt_->MakeBitmap(pending->width(), pending->height(), pending->stride(), pending->rows());
}

// --- LazyWindow ---

LazyWindow::LazyWindow(LazyQtWindowSystem& system, const DialogTemplate& dialog,
                       WindowEvents* events, std::unique_ptr<Window> console)
    : system_(system),
      dialog_(dialog),
      events_(events),
      console_(static_cast<ConsoleWindow*>(console.release())) {}

LazyWindow::~LazyWindow() = default;

bool LazyWindow::Show(bool visible) {
  // The move comes first so that current() below is already the Qt window. Hiding never opens the
  // screen, and after a refusal the console window is shown instead.
  if (visible && !qt_ && system_.Activate()) MoveToScreen();
  const bool was = current().Show(visible);
  // A job works on without an event loop; the window is drawn now.
  if (qt_ && visible) system_.screen_->ProcessEvents();
  return was;
}

void LazyWindow::Move(int x, int y) {
  // Tells MoveToScreen() that the logic chose the place; otherwise the Qt window keeps its own
  // instead of taking the console's. resized_ does the same for the size.
  moved_ = true;
  current().Move(x, y);
}

void LazyWindow::Resize(int width, int height) {
  resized_ = true;
  current().Resize(width, height);
}

void LazyWindow::MoveControl(int id, const Rect& rect) {
  extraControls_.insert(id);
  current().MoveControl(id, rect);
}

void LazyWindow::ShowControl(int id, bool visible) {
  extraControls_.insert(id);
  current().ShowControl(id, visible);
}

void LazyWindow::SetPicture(int id, std::shared_ptr<ScreenBitmap> bitmap) {
  extraControls_.insert(id);
  // A bitmap made before Qt came up can arrive after the move. Before the move it is stored as it
  // is and converted in MoveToScreen().
  if (qt_) bitmap = system_.Realize(bitmap);
  current().SetPicture(id, std::move(bitmap));
}

void LazyWindow::MoveToScreen() {
  if (qt_ || system_.qt() == nullptr) return;
  ConsoleWindow& c = *console_;
  // Calls that the logic makes while the state is handed over (a size change
  // runs its handler) already go to the Qt window.
  qt_ = system_.qt()->CreateWindow(dialog_, events_);
  Window& q = *qt_;
  q.SetTitle(c.Title());
  for (const ControlTemplate& t : dialog_.controls) {
    if (t.id == kNoControlId) continue;
    // The set collects every id that was moved, shown or given a picture, template controls
    // included; erasing these leaves only run-time controls for the loop further down.
    extraControls_.erase(t.id);
    switch (t.kind) {
      case ControlKind::kToggle:
        q.SetChecked(t.id, c.IsChecked(t.id));
        q.SetText(t.id, c.Text(t.id));
        break;
      case ControlKind::kPushButton:
      case ControlKind::kGroupBox:
      case ControlKind::kLabel:
      case ControlKind::kEdit:
        q.SetText(t.id, c.Text(t.id));
        break;
      case ControlKind::kProgressBar:
        // The console keeps a list of positions and only the latest counts: after 10, 40, 75 the
        // bar gets 75. back() needs a list that is not empty.
        if (!c.progress(t.id).empty()) q.SetProgress(t.id, c.progress(t.id).back());
        break;
      case ControlKind::kListBox: {
        const int count = c.ListCount(t.id);
        for (int i = 0; i < count; ++i) q.ListAppend(t.id, c.ListText(t.id, i));
        // Selection goes by index, so the entries must all be in place first.
        for (int i : c.ListSelection(t.id)) q.ListSetSelected(t.id, i, true);
        break;
      }
      default:
        break;
    }
    q.Enable(t.id, c.IsEnabled(t.id));
  }
  for (int id : extraControls_) {
    // An id that was only moved or shown has no picture; Realize() passes the null through.
    q.SetPicture(id, system_.Realize(c.picture(id)));
    q.MoveControl(id, c.ControlRect(id));
    q.ShowControl(id, c.controlVisible(id));
  }
  for (ScrollBarKind bar : {ScrollBarKind::kHorizontal, ScrollBarKind::kVertical}) {
    q.SetScroll(bar, c.GetScroll(bar));
  }
  q.SetCursor(c.cursor());
  for (const auto& [command, text] : c.windowMenu()) q.AddWindowMenuItem(command, text);
  if (c.focus() != kNoControlId) q.FocusControl(c.focus());
  const Rect outer = c.OuterRect();
  if (moved_) q.Move(outer.left, outer.top);
  // The bars and the size last: they bring size changes that the logic
  // answers with the rest of the state in place.
  for (ScrollBarKind bar : {ScrollBarKind::kHorizontal, ScrollBarKind::kVertical}) {
    q.ShowScrollBar(bar, c.scrollBarShown(bar));
  }
  // Uses the rectangle read from the console above, so size handlers set off by the scroll bars do
  // not alter the size applied here.
  if (resized_) q.Resize(outer.width(), outer.height());
}

}  // namespace skalivo
