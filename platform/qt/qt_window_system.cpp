#include "platform/qt/qt_window_system.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileDialog>
#include <QGroupBox>
#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QScreen>
#include <QSignalBlocker>
#include <QStyle>
#include <QUrl>
#include <QWheelEvent>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <system_error>

#include "platform/qt/gui_thread.h"
#include "platform/qt/program_icon.h"

namespace skalivo {

namespace {

QString ToQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ToStdString(const QString& text) { return text.toStdString(); }

Rect ToRect(const QRect& r) { return Rect{r.x(), r.y(), r.x() + r.width(), r.y() + r.height()}; }

Qt::WindowFlags FlagsFor(const DialogTemplate& dialog) {
  Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint;
  if (dialog.style & kCaption) flags |= Qt::WindowTitleHint;
  if (dialog.style & kSystemMenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (dialog.style & kMinimizeBox) flags |= Qt::WindowMinimizeButtonHint;
  if (dialog.style & kMaximizeBox) flags |= Qt::WindowMaximizeButtonHint;
  return flags;
}

// Local files named by a drop, in the drop's order.
std::vector<std::string> DroppedNames(const QMimeData* mime) {
  std::vector<std::string> names;
  if (mime == nullptr || !mime->hasUrls()) return names;
  for (const QUrl& url : mime->urls()) {
    if (url.isLocalFile()) names.push_back(QFile::encodeName(url.toLocalFile()).toStdString());
  }
  return names;
}

// The primary screen's device pixels per window unit.
double ScreenPixelRatio() {
  QScreen* screen = QGuiApplication::primaryScreen();
  return screen == nullptr ? 1.0 : std::max(1.0, screen->devicePixelRatio());
}

// Moves the top-level `w` so that its frame is centred over `owner`'s,
// kept on the owner's screen.
void CentreOver(QWidget* w, const QWidget* owner) {
  const QRect ownerFrame = owner->frameGeometry();
  // Before the first show the frame is not known: the owner's frame margins
  // stand in for it.
  const QSize margins = ownerFrame.size() - owner->geometry().size();
  const QSize frame = w->size() + margins;
  QPoint corner = ownerFrame.center() - QPoint(frame.width() / 2, frame.height() / 2);
  if (const QScreen* screen = owner->screen(); screen != nullptr) {
    const QRect area = screen->availableGeometry();
    corner.setX(std::max(area.left(), std::min(corner.x(), area.right() + 1 - frame.width())));
    corner.setY(std::max(area.top(), std::min(corner.y(), area.bottom() + 1 - frame.height())));
  }
  w->move(corner);
}

}  // namespace

// The top-level widget of a window: it hands Qt's events to its QtWindow.
class DialogWidget : public QWidget {
 public:
  DialogWidget(QtWindow* window, Qt::WindowFlags flags)
      : QWidget(nullptr, flags), window_(window) {}
  void Detach() { window_ = nullptr; }

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (window_ != nullptr && window_->HandleKey(event)) {
      event->accept();
      return;
    }
    QWidget::keyPressEvent(event);
  }
  void closeEvent(QCloseEvent* event) override {
    if (window_ == nullptr || window_->HandleClose()) {
      event->accept();
    } else {
      event->ignore();
    }
  }
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (window_ != nullptr) window_->Relayout();
  }
  void changeEvent(QEvent* event) override {
    QWidget::changeEvent(event);
    if (window_ != nullptr && event->type() == QEvent::WindowStateChange) {
      window_->TellStateChange(isMinimized());
    }
  }
  void dragEnterEvent(QDragEnterEvent* event) override {
    if (!DroppedNames(event->mimeData()).empty()) event->acceptProposedAction();
  }
  void dragMoveEvent(QDragMoveEvent* event) override {
    if (!DroppedNames(event->mimeData()).empty()) event->acceptProposedAction();
  }
  void dropEvent(QDropEvent* event) override {
    std::vector<std::string> names = DroppedNames(event->mimeData());
    if (names.empty()) return;
    event->acceptProposedAction();
    if (window_ != nullptr) window_->HandleDrop(names);
  }
  // The window's screen surface: its first exposure after a show, when the
  // desktop has framed it.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Expose && window_ != nullptr) {
      auto* handle = qobject_cast<QWindow*>(watched);
      if (handle != nullptr && handle->isExposed()) window_->HandleExposed();
    }
    return QWidget::eventFilter(watched, event);
  }
  void contextMenuEvent(QContextMenuEvent* event) override {
    if (window_ != nullptr) window_->HandleContextMenu(event->globalPos());
    event->accept();
  }
  void wheelEvent(QWheelEvent* event) override {
    if (window_ != nullptr) window_->HandleWheel(event);
    event->accept();
  }
  // Presses on the background or a picture reach the top-level widget (the
  // controls take their own); a move with the left button held drags.
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) {
      dragFrom_ = event->globalPosition().toPoint();
      dragging_ = true;
    }
    QWidget::mousePressEvent(event);
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (dragging_ && (event->buttons() & Qt::LeftButton) && window_ != nullptr) {
      const QPoint at = event->globalPosition().toPoint();
      const QPoint d = at - dragFrom_;
      dragFrom_ = at;
      if (!d.isNull()) window_->HandleDrag(d.x(), d.y());
    }
    QWidget::mouseMoveEvent(event);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton) dragging_ = false;
    QWidget::mouseReleaseEvent(event);
  }

 private:
  QtWindow* window_;
  QPoint dragFrom_;
  bool dragging_ = false;
};

// --- QtBitmap ---

QtBitmap::~QtBitmap() {
  // The pixels go back on the GUI thread, which owns every pixmap.
  if (!OnGuiThread() && !pixmap_.isNull()) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [p = std::move(pixmap_)]() mutable { p = QPixmap(); },
        Qt::QueuedConnection);
  }
}

// --- WindowScrollBar ---

WindowScrollBar::WindowScrollBar(Qt::Orientation orientation, QtWindow* window, QWidget* parent)
    : QScrollBar(orientation, parent), window_(window) {
  setFocusPolicy(Qt::NoFocus);
  setContextMenuPolicy(Qt::PreventContextMenu);
  setTracking(true);
  setObjectName(orientation == Qt::Horizontal ? QStringLiteral("horizontalScrollBar")
                                              : QStringLiteral("verticalScrollBar"));
  connect(this, &QAbstractSlider::actionTriggered, this, [this](int action) { OnAction(action); });
  setInfo(info_);
  hide();
}

ScrollBarKind WindowScrollBar::kind() const {
  return orientation() == Qt::Horizontal ? ScrollBarKind::kHorizontal : ScrollBarKind::kVertical;
}

ScrollInfo WindowScrollBar::info() const {
  ScrollInfo out = info_;
  out.pos = value();
  return out;
}

void WindowScrollBar::setInfo(const ScrollInfo& in) {
  info_ = in;
  // The thumb's positions run from min to max - page + 1, as the classic
  // bars keep them; Qt's range is that span and its page step the page.
  const int page = std::max(0, in.page);
  const int top = std::max(in.min, page > 0 ? in.max - page + 1 : in.max);
  const QSignalBlocker blocker(this);
  setRange(in.min, top);
  setPageStep(std::max(1, page));
  setSingleStep(1);
  setValue(std::clamp(in.pos, in.min, top));
  info_.pos = value();
}

void WindowScrollBar::OnAction(int action) {
  // Qt has already moved the slider for the action; the classic bar leaves
  // that to the program, so the slider goes back and the logic, told of the
  // request, sets the position it wants. A dragged thumb stays where it is.
  const int current = value();
  const int thumb = sliderPosition();
  ScrollCode code;
  switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
      code = ScrollCode::kLineUp;
      break;
    case QAbstractSlider::SliderSingleStepAdd:
      code = ScrollCode::kLineDown;
      break;
    case QAbstractSlider::SliderPageStepSub:
      code = ScrollCode::kPageUp;
      break;
    case QAbstractSlider::SliderPageStepAdd:
      code = ScrollCode::kPageDown;
      break;
    case QAbstractSlider::SliderToMinimum:
      code = ScrollCode::kTop;
      break;
    case QAbstractSlider::SliderToMaximum:
      code = ScrollCode::kBottom;
      break;
    case QAbstractSlider::SliderMove:
      window_->TellScroll(kind(), ScrollCode::kThumbTrack, thumb);
      return;
    default:
      return;
  }
  setSliderPosition(current);
  window_->TellScroll(kind(), code, current);
}

void WindowScrollBar::mouseReleaseEvent(QMouseEvent* event) {
  const bool thumbHeld = isSliderDown();
  const int thumb = sliderPosition();
  QScrollBar::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton && event->button() != Qt::MiddleButton) return;
  if (thumbHeld) window_->TellScroll(kind(), ScrollCode::kThumbPosition, thumb);
  window_->TellScroll(kind(), ScrollCode::kEndScroll, value());
}

// --- QtWindow ---

QtWindow::QtWindow(QtWindowSystem& system, const DialogTemplate& dialog, WindowEvents* events)
    : system_(system), dialog_(dialog), events_(events) {
  auto* top = new DialogWidget(this, FlagsFor(dialog));
  widget_ = top;
  top->setAttribute(Qt::WA_QuitOnClose, false);
  top->setWindowTitle(ToQString(dialog.caption));
  top->setFont(DialogFont(dialog));
  units_ = MeasureDialogUnits(top->font());
  top->setAcceptDrops((dialog.style & kAcceptFiles) != 0);

  client_ = new QWidget(top);
  client_->setObjectName(QStringLiteral("client"));
  hBar_ = new WindowScrollBar(Qt::Horizontal, this, top);
  vBar_ = new WindowScrollBar(Qt::Vertical, this, top);
  corner_ = new QWidget(top);
  corner_->setAutoFillBackground(true);
  corner_->hide();

  for (const BuiltControl& c : BuildControls(dialog, client_, units_)) {
    if (c.id != kNoControlId) controls_[c.id] = c;
    const int id = c.id;
    if (auto* button = dynamic_cast<TemplateButton*>(c.widget)) {
      // A toggle has flipped its state when clicked is emitted.
      QObject::connect(button, &QAbstractButton::clicked, button, [this, id] {
        if (events_ != nullptr && id != kNoControlId) events_->OnCommand(id, CommandKind::kClicked);
      });
    } else if (auto* box = dynamic_cast<QCheckBox*>(c.widget)) {
      QObject::connect(box, &QAbstractButton::clicked, box, [this, id] {
        if (events_ != nullptr && id != kNoControlId) events_->OnCommand(id, CommandKind::kClicked);
      });
    } else if (auto* edit = dynamic_cast<TemplateEdit*>(c.widget)) {
      edit->onLostFocus = [this, id] {
        if (events_ != nullptr && id != kNoControlId)
          events_->OnCommand(id, CommandKind::kLostFocus);
      };
    }
  }

  const QSize client(units_.ToX(dialog.width), units_.ToY(dialog.height));
  if (dialog.style & kSizingBorder) {
    top->resize(client);
  } else {
    top->setFixedSize(client);
  }
  // The first size is the window's own; the logic hears of later changes.
  reportedClient_ = client;
  Relayout();
  ApplyCursor(top);
}

QtWindow::~QtWindow() {
  RunOnGuiThread([this] {
    events_ = nullptr;
    if (modalLoop_ != nullptr) modalLoop_->quit();
    if (auto* top = static_cast<DialogWidget*>(widget_.data())) {
      top->Detach();
      delete top;
    }
  });
}

QWidget* QtWindow::widget() const { return widget_.data(); }
QWidget* QtWindow::client() const { return client_; }

WindowScrollBar* QtWindow::scrollBar(ScrollBarKind bar) const {
  return bar == ScrollBarKind::kHorizontal ? hBar_ : vBar_;
}

QWidget* QtWindow::control(int id) {
  auto it = controls_.find(id);
  return it == controls_.end() ? nullptr : it->second.widget;
}

namespace {

// The picture control a viewer addresses without the template naming it.
QLabel* PictureControl(std::map<int, BuiltControl>& controls, QWidget* client, int id,
                       const std::function<void(QWidget*)>& prepare) {
  auto it = controls.find(id);
  if (it != controls.end()) return dynamic_cast<QLabel*>(it->second.widget);
  QWidget* picture = MakePictureControl(client, id);
  prepare(picture);
  controls[id] = BuiltControl{id, ControlKind::kPicture, picture};
  return static_cast<QLabel*>(picture);
}

}  // namespace

bool QtWindow::IsChecked(int id) {
  return RunOnGuiThread([&] {
    auto* b = dynamic_cast<QAbstractButton*>(control(id));
    return b != nullptr && b->isChecked();
  });
}

void QtWindow::SetChecked(int id, bool checked) {
  RunOnGuiThread([&] {
    // setChecked emits toggled, never clicked: no handler runs.
    if (auto* b = dynamic_cast<QAbstractButton*>(control(id))) b->setChecked(checked);
  });
}

bool QtWindow::IsEnabled(int id) {
  return RunOnGuiThread([&] {
    QWidget* w = control(id);
    return w != nullptr && w->isEnabled();
  });
}

void QtWindow::Enable(int id, bool enabled) {
  RunOnGuiThread([&] {
    if (QWidget* w = control(id)) w->setEnabled(enabled);
  });
}

std::string QtWindow::Text(int id) {
  return RunOnGuiThread([&]() -> std::string {
    QWidget* w = control(id);
    if (auto* edit = dynamic_cast<QLineEdit*>(w)) return ToStdString(edit->text());
    if (auto* button = dynamic_cast<TemplateButton*>(w)) return ToStdString(button->plainText());
    if (auto* button = dynamic_cast<QAbstractButton*>(w)) return ToStdString(button->text());
    if (auto* text = dynamic_cast<StaticText*>(w)) return ToStdString(text->text());
    if (auto* box = dynamic_cast<QGroupBox*>(w)) return ToStdString(box->title());
    return {};
  });
}

void QtWindow::SetText(int id, std::string_view text) {
  RunOnGuiThread([&] {
    QWidget* w = control(id);
    const QString s = TemplateText(std::string(text));
    if (auto* edit = dynamic_cast<QLineEdit*>(w)) {
      edit->setText(s);
    } else if (auto* templateButton = dynamic_cast<TemplateButton*>(w)) {
      templateButton->setPlainText(s);
    } else if (auto* button = dynamic_cast<QAbstractButton*>(w)) {
      button->setText(s);
    } else if (auto* label = dynamic_cast<StaticText*>(w)) {
      label->setText(s);
    } else if (auto* box = dynamic_cast<QGroupBox*>(w)) {
      box->setTitle(s);
    }
  });
}

std::string QtWindow::Title() {
  return RunOnGuiThread([&] { return ToStdString(widget_->windowTitle()); });
}

void QtWindow::SetTitle(std::string_view title) {
  RunOnGuiThread([&] { widget_->setWindowTitle(ToQString(title)); });
}

void QtWindow::SetProgress(int id, int position) {
  RunOnGuiThread([&] {
    if (auto* bar = dynamic_cast<QProgressBar*>(control(id))) {
      bar->setValue(std::clamp(position, bar->minimum(), bar->maximum()));
    }
  });
}

void QtWindow::FocusControl(int id) {
  RunOnGuiThread([&] {
    QWidget* w = control(id);
    if (w == nullptr) return;
    w->setFocus(Qt::OtherFocusReason);
    if (auto* edit = dynamic_cast<QLineEdit*>(w)) edit->selectAll();
  });
}

int QtWindow::ListCount(int id) {
  return RunOnGuiThread([&] {
    auto* list = dynamic_cast<QListWidget*>(control(id));
    return list == nullptr ? 0 : list->count();
  });
}

std::string QtWindow::ListText(int id, int index) {
  return RunOnGuiThread([&]() -> std::string {
    auto* list = dynamic_cast<QListWidget*>(control(id));
    if (list == nullptr || index < 0 || index >= list->count()) return {};
    return QFile::encodeName(list->item(index)->text()).toStdString();
  });
}

void QtWindow::ListAppend(int id, std::string_view text) {
  RunOnGuiThread([&] {
    if (auto* list = dynamic_cast<QListWidget*>(control(id))) {
      list->addItem(
          QFile::decodeName(QByteArray(text.data(), static_cast<qsizetype>(text.size()))));
    }
  });
}

void QtWindow::ListDelete(int id, int index) {
  RunOnGuiThread([&] {
    auto* list = dynamic_cast<QListWidget*>(control(id));
    if (list != nullptr && index >= 0 && index < list->count()) delete list->takeItem(index);
  });
}

void QtWindow::ListReset(int id) {
  RunOnGuiThread([&] {
    if (auto* list = dynamic_cast<QListWidget*>(control(id))) list->clear();
  });
}

std::vector<int> QtWindow::ListSelection(int id) {
  return RunOnGuiThread([&] {
    std::vector<int> selected;
    auto* list = dynamic_cast<QListWidget*>(control(id));
    if (list == nullptr) return selected;
    for (int i = 0; i < list->count(); ++i) {
      if (list->item(i)->isSelected()) selected.push_back(i);
    }
    return selected;
  });
}

void QtWindow::ListSetSelected(int id, int index, bool selected) {
  RunOnGuiThread([&] {
    auto* list = dynamic_cast<QListWidget*>(control(id));
    if (list != nullptr && index >= 0 && index < list->count()) {
      list->item(index)->setSelected(selected);
    }
  });
}

bool QtWindow::Show(bool visible) {
  return RunOnGuiThread([&] {
    const bool was = widget_->isVisible();
    if (visible) {
      ShowTopLevel();
      // Without a loop of its own running, nothing else would draw it now.
      if (system_.shown_ == QtWindowSystem::ShownWindows::kDrawAtOnce &&
          system_.modalStack_.empty()) {
        QCoreApplication::processEvents();
      }
    } else if (was && !AwaitingFrame()) {
      // Desktops place a window anew each time it comes back unless it asks
      // for a place: a window hidden and shown again asks for the one it had
      // (its surface's own position: a widget's move while hidden is lost).
      const QPoint at = widget_->geometry().topLeft();
      widget_->hide();
      if (QWindow* handle = widget_->windowHandle()) handle->setPosition(at);
    } else {
      widget_->hide();
    }
    return was;
  });
}

bool QtWindow::IsVisible() {
  return RunOnGuiThread([&] { return widget_->isVisible(); });
}

Rect QtWindow::OuterRect() {
  return RunOnGuiThread([&] {
    // The frame's corner is known from the start (a move places it); its size
    // only once the desktop has framed the window, and a guess until then.
    const QSize size =
        AwaitingFrame() && pendingOuter_.isValid() ? pendingOuter_ : widget_->size() + FrameSize();
    return ToRect(QRect(widget_->frameGeometry().topLeft(), size));
  });
}

Rect QtWindow::ClientRect() {
  return RunOnGuiThread([&] {
    if (AwaitingFrame() && pendingOuter_.isValid()) {
      // The size still to come, less the frame and the bars it will have.
      const int extent =
          widget_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, widget_);
      const QSize client =
          pendingOuter_ - FrameSize() - QSize(vBarShown_ ? extent : 0, hBarShown_ ? extent : 0);
      return Rect{0, 0, std::max(0, client.width()), std::max(0, client.height())};
    }
    return Rect{0, 0, client_->width(), client_->height()};
  });
}

Rect QtWindow::ControlRect(int id) {
  return RunOnGuiThread([&] {
    QWidget* w = control(id);
    return w == nullptr ? Rect{} : ToRect(w->geometry());
  });
}

void QtWindow::Move(int x, int y) {
  RunOnGuiThread([&] { widget_->move(x, y); });
}

QSize QtWindow::FrameSize() {
  const QSize frame = widget_->frameGeometry().size() - widget_->size();
  if (!frame.isNull()) {
    system_.knownFrame_ = frame;
    return frame;
  }
  // The desktop tells a window's frame once it has framed it; until then the
  // frame of the windows framed so far stands in for it (none without a
  // window manager, where every frame is empty).
  return system_.knownFrame_;
}

bool QtWindow::AwaitingFrame() const {
  if (!widget_->isVisible()) return false;
  const QWindow* handle = widget_->windowHandle();
  return handle == nullptr || !handle->isExposed();
}

void QtWindow::ShowTopLevel() {
  widget_->show();
  widget_->raise();
  // The surface is made anew when the window changes its parent.
  if (QWindow* handle = widget_->windowHandle(); handle != nullptr && handle != watchedSurface_) {
    watchedSurface_ = handle;
    handle->installEventFilter(widget_);
  }
  if (!AwaitingFrame()) HandleExposed();
}

void QtWindow::HandleExposed() {
  FrameSize();  // records the real frame for the windows still to come
  if (!pendingOuter_.isValid()) return;
  // A size set while the frame was only guessed is set again with the real one.
  const QSize wanted = pendingOuter_;
  pendingOuter_ = QSize();
  if (widget_->frameGeometry().size() != wanted) ResizeOuter(wanted.width(), wanted.height());
}

void QtWindow::Resize(int width, int height) {
  RunOnGuiThread([&] {
    if (AwaitingFrame()) {
      // A window shown but not yet framed by the desktop keeps its size until
      // it is: resized now, X11 desktops would place its client area, not its
      // frame, at the window's position, and the title bar would leave the
      // screen. The size comes when the window is first on the screen.
      pendingOuter_ = QSize(width, height);
      return;
    }
    // A hidden window's frame may be a guess: the size is checked again when
    // the window is next on the screen.
    pendingOuter_ = widget_->isVisible() ? QSize() : QSize(width, height);
    ResizeOuter(width, height);
  });
}

void QtWindow::ResizeOuter(int width, int height) {
  const QSize frame = FrameSize();
  const QSize client(std::max(0, width - frame.width()), std::max(0, height - frame.height()));
  if (dialog_.style & kSizingBorder) {
    widget_->resize(client);
  } else {
    widget_->setFixedSize(client);
  }
  // A hidden window has its resize event only when shown; the logic hears
  // of the new size now.
  Relayout();
}

void QtWindow::MoveControl(int id, const Rect& rect) {
  RunOnGuiThread([&] {
    QWidget* w = control(id);
    if (w == nullptr) {
      w = PictureControl(controls_, client_, id, [this](QWidget* p) { ApplyCursor(p); });
    }
    w->setGeometry(rect.left, rect.top, rect.width(), rect.height());
  });
}

void QtWindow::ShowControl(int id, bool visible) {
  RunOnGuiThread([&] {
    QWidget* w = control(id);
    if (w == nullptr) {
      w = PictureControl(controls_, client_, id, [this](QWidget* p) { ApplyCursor(p); });
    }
    w->setVisible(visible);
  });
}

ScrollInfo QtWindow::GetScroll(ScrollBarKind bar) {
  return RunOnGuiThread([&] { return scrollBar(bar)->info(); });
}

void QtWindow::SetScroll(ScrollBarKind bar, const ScrollInfo& info) {
  RunOnGuiThread([&] { scrollBar(bar)->setInfo(info); });
}

void QtWindow::ShowScrollBar(ScrollBarKind bar, bool shown) {
  RunOnGuiThread([&] {
    bool& flag = bar == ScrollBarKind::kHorizontal ? hBarShown_ : vBarShown_;
    if (flag == shown) return;
    flag = shown;
    // The client area changes, and with it comes a size change.
    Relayout();
  });
}

void QtWindow::ScrollContent(int dx, int dy) {
  // Moves the pixels already on the screen and every child with them.
  RunOnGuiThread([&] { client_->scroll(dx, dy); });
}

void QtWindow::SetPicture(int id, std::shared_ptr<ScreenBitmap> bitmap) {
  RunOnGuiThread([&] {
    QLabel* label = PictureControl(controls_, client_, id, [this](QWidget* p) { ApplyCursor(p); });
    if (label == nullptr) return;
    const auto* qtBitmap = dynamic_cast<const QtBitmap*>(bitmap.get());
    if (qtBitmap != nullptr) {
      label->setPixmap(qtBitmap->pixmap());
      // At its actual size the control covers the pixmap in window units
      // (one picture pixel per device pixel); stretched it keeps its place.
      if (!label->hasScaledContents()) {
        const QSizeF logical = qtBitmap->pixmap().deviceIndependentSize();
        label->resize(static_cast<int>(std::ceil(logical.width())),
                      static_cast<int>(std::ceil(logical.height())));
      }
    } else {
      label->clear();
      if (bitmap) label->resize(bitmap->width(), bitmap->height());
    }
    pictures_[id] = std::move(bitmap);
  });
}

void QtWindow::SetPictureStretched(int id, bool stretched) {
  RunOnGuiThread([&] {
    QLabel* label = PictureControl(controls_, client_, id, [this](QWidget* p) { ApplyCursor(p); });
    if (label != nullptr) label->setScaledContents(stretched);
  });
}

void QtWindow::SetCursor(CursorKind cursor) {
  RunOnGuiThread([&] {
    cursor_ = QCursor(cursor == CursorKind::kWait ? Qt::WaitCursor : Qt::ArrowCursor);
    ApplyCursor(widget_);
  });
}

void QtWindow::ApplyCursor(QWidget* widget) const {
  // Every child, the edit fields too, shows the window's cursor.
  widget->setCursor(cursor_);
  for (QWidget* child : widget->findChildren<QWidget*>()) child->setCursor(cursor_);
}

void QtWindow::BringToFront() {
  RunOnGuiThread([&] {
    widget_->raise();
    widget_->activateWindow();
  });
}

void QtWindow::Close() {
  RunOnGuiThread([&] {
    widget_->hide();
    if (modalLoop_ != nullptr) {
      modalLoop_->quit();
    } else {
      closedBeforeLoop_ = true;
    }
  });
}

void QtWindow::AddWindowMenuItem(int command, std::string_view text) {
  RunOnGuiThread([&] { windowMenu_.emplace_back(command, ToQString(text)); });
}

void QtWindow::Relayout() {
  QWidget* top = widget_;
  if (top == nullptr) return;
  const int extent = top->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, top);
  const int width = std::max(0, top->width() - (vBarShown_ ? extent : 0));
  const int height = std::max(0, top->height() - (hBarShown_ ? extent : 0));
  client_->setGeometry(0, 0, width, height);
  vBar_->setGeometry(width, 0, extent, height);
  hBar_->setGeometry(0, height, width, extent);
  corner_->setGeometry(width, height, extent, extent);
  vBar_->setVisible(vBarShown_);
  hBar_->setVisible(hBarShown_);
  corner_->setVisible(vBarShown_ && hBarShown_);
  const QSize client(width, height);
  if (minimized_ || client == reportedClient_) return;
  reportedClient_ = client;
  if (events_ != nullptr) {
    events_->OnSize(top->isMaximized() ? SizeKind::kMaximized : SizeKind::kRestored, width, height);
  }
}

void QtWindow::TellScroll(ScrollBarKind bar, ScrollCode code, int position) {
  if (events_ != nullptr) events_->OnScroll(bar, code, position);
}

void QtWindow::TellStateChange(bool minimized) {
  if (minimized == minimized_) return;
  minimized_ = minimized;
  if (events_ == nullptr) return;
  if (minimized) {
    events_->OnSize(SizeKind::kMinimized, 0, 0);
    return;
  }
  reportedClient_ = client_->size();
  events_->OnSize(widget_->isMaximized() ? SizeKind::kMaximized : SizeKind::kRestored,
                  client_->width(), client_->height());
}

bool QtWindow::HandleKey(QKeyEvent* event) {
  if (events_ == nullptr) return false;
  const int key = event->key();
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  if ((key == Qt::Key_Return || key == Qt::Key_Enter) && mods == Qt::NoModifier) {
    // Enter on a push button presses that button; anywhere else it is OK.
    auto* button = dynamic_cast<TemplateButton*>(widget_->focusWidget());
    if (button != nullptr && !button->isToggle()) {
      button->click();
    } else {
      events_->OnOk();
    }
    return true;
  }
  if (key == Qt::Key_Escape && mods == Qt::NoModifier) {
    events_->OnCancel();
    return true;
  }
  if (key == Qt::Key_Delete && mods == Qt::NoModifier) {
    events_->OnDeleteKey();
    return true;
  }
  if (mods == Qt::NoModifier) {
    std::optional<NavigationKey> nav;
    switch (key) {
      case Qt::Key_Left:
        nav = NavigationKey::kLeft;
        break;
      case Qt::Key_Right:
        nav = NavigationKey::kRight;
        break;
      case Qt::Key_Up:
        nav = NavigationKey::kUp;
        break;
      case Qt::Key_Down:
        nav = NavigationKey::kDown;
        break;
      case Qt::Key_PageUp:
        nav = NavigationKey::kPageUp;
        break;
      case Qt::Key_PageDown:
        nav = NavigationKey::kPageDown;
        break;
      case Qt::Key_Home:
        nav = NavigationKey::kHome;
        break;
      case Qt::Key_End:
        nav = NavigationKey::kEnd;
        break;
      default:
        break;
    }
    if (nav && events_->OnNavigationKey(*nav)) return true;
  }
  if (key == Qt::Key_F1 && mods == Qt::NoModifier && !windowMenu_.empty()) {
    // The window menu from the keyboard, at the client area's corner.
    HandleContextMenu(client_->mapToGlobal(QPoint(0, 0)));
    return true;
  }
  return false;
}

void QtWindow::HandleWheel(QWheelEvent* event) {
  if (events_ == nullptr) return;
  QPoint delta = event->angleDelta();
  // Shift turns the wheel sideways, as on most desktops.
  if ((event->modifiers() & Qt::ShiftModifier) && delta.x() == 0) delta = QPoint(delta.y(), 0);
  if (!delta.isNull()) events_->OnWheel(delta.x(), delta.y());
}

void QtWindow::HandleDrag(int dx, int dy) {
  if (events_ != nullptr) events_->OnDrag(dx, dy);
}

bool QtWindow::HandleClose() {
  if (events_ != nullptr && !events_->OnClose()) return false;
  if (modalLoop_ != nullptr) modalLoop_->quit();
  return true;
}

void QtWindow::HandleDrop(const std::vector<std::string>& names) {
  if (events_ != nullptr) events_->OnDrop(names);
}

void QtWindow::HandleContextMenu(const QPoint& globalPos) {
  if (events_ == nullptr) return;
  menuShownForRequest_ = false;
  events_->OnContextMenu(globalPos.x(), globalPos.y());
  // Where the logic showed no menu of its own, the window menu comes up: the
  // desktop gives no system menu to carry its entries.
  if (menuShownForRequest_ || windowMenu_.empty() || events_ == nullptr) return;
  events_->OnMenuStart();
  QMenu menu(widget_);
  for (const auto& [command, text] : windowMenu_) menu.addAction(text)->setData(command);
  QAction* chosen = menu.exec(globalPos);
  if (chosen != nullptr && events_ != nullptr) events_->OnMenuCommand(chosen->data().toInt());
}

// --- QtWindowSystem ---

QtWindowSystem::QtWindowSystem(ShownWindows shown) : shown_(shown) {
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(ProgramIcon());
}

QtWindowSystem::~QtWindowSystem() {
  if (QCoreApplication::instance() != nullptr && OnGuiThread()) {
    WaitForWorkers();
  } else {
    const std::lock_guard<std::mutex> lock(workersMutex_);
    for (auto& worker : workers_) worker->thread.join();
    workers_.clear();
  }
}

QtWindow* QtWindowSystem::Backing(Window* window) { return dynamic_cast<QtWindow*>(window); }

std::unique_ptr<Window> QtWindowSystem::CreateWindow(const DialogTemplate& dialog,
                                                     WindowEvents* events) {
  return RunOnGuiThread([&]() -> std::unique_ptr<Window> {
    return std::make_unique<QtWindow>(*this, dialog, events);
  });
}

void QtWindowSystem::RunModal(Window& window, const std::function<void()>& onStart) {
  QtWindow* w = Backing(&window);
  if (w == nullptr) return;
  RunOnGuiThread([&] {
    w->closedBeforeLoop_ = false;
    if (onStart) onStart();
    QWidget* top = w->widget();
    if (!w->closedBeforeLoop_ && top != nullptr) {
      // A window run from inside another modal window belongs to that one:
      // a dialog the desktop keeps above it (and lists with it), centred
      // over it, blocking it alone.
      QWidget* outer = modalStack_.empty() ? nullptr : modalStack_.back()->widget();
      const Qt::WindowFlags flags = top->windowFlags();
      if (outer != nullptr) {
        top->setParent(outer, (flags & ~Qt::WindowType_Mask) | Qt::Dialog);
        top->setWindowModality(Qt::WindowModal);
        CentreOver(top, outer);
      }
      modalStack_.push_back(w);
      QEventLoop loop;
      w->modalLoop_ = &loop;
      w->ShowTopLevel();
      top->activateWindow();
      loop.exec();
      w->modalLoop_ = nullptr;
      modalStack_.pop_back();
      if (outer != nullptr && w->widget() != nullptr) {
        top->hide();
        top->setWindowModality(Qt::NonModal);
        top->setParent(nullptr, flags);
      }
    }
    if (modalStack_.empty()) WaitForWorkers();
  });
}

void QtWindowSystem::ShowErrorNotice(std::string_view text) {
  RunOnGuiThread([&] {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("ERROR"), ToQString(text), QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    // The modality first: setting it gives the box its flags anew.
    box.setWindowModality(Qt::NonModal);
    box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // A local loop rather than exec(): exec() would make the box modal and
    // block the windows, which stay usable while an error is on the screen.
    QEventLoop loop;
    QObject::connect(&box, &QDialog::finished, &loop, &QEventLoop::quit);
    box.show();
    box.raise();
    box.activateWindow();
    loop.exec();
  });
}

bool QtWindowSystem::AskYesNo(Window* owner, std::string_view text) {
  QtWindow* w = Backing(owner);
  return RunOnGuiThread([&] {
    QMessageBox box(QMessageBox::Question, QString::fromLatin1(kProgramTitle), ToQString(text),
                    QMessageBox::Yes | QMessageBox::No, w != nullptr ? w->widget() : nullptr);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Yes);
    if (w != nullptr) box.setWindowModality(Qt::WindowModal);
    return box.exec() == QMessageBox::Yes;
  });
}

Answer QtWindowSystem::AskQuestion(Window* owner, std::string_view text, bool offerForAll) {
  QtWindow* w = Backing(owner);
  return RunOnGuiThread([&] {
    QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No;
    if (offerForAll) buttons |= QMessageBox::YesToAll | QMessageBox::NoToAll;
    QMessageBox box(QMessageBox::Question, QString::fromLatin1(kProgramTitle), ToQString(text),
                    buttons, w != nullptr ? w->widget() : nullptr);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Yes);
    box.setEscapeButton(QMessageBox::No);
    if (w != nullptr) box.setWindowModality(Qt::WindowModal);
    switch (box.exec()) {
      case QMessageBox::Yes:
        return Answer::kYes;
      case QMessageBox::YesToAll:
        return Answer::kYesToAll;
      case QMessageBox::NoToAll:
        return Answer::kNoToAll;
      default:
        return Answer::kNo;
    }
  });
}

void QtWindowSystem::ShowInformation(Window* owner, std::string_view title, std::string_view text) {
  QtWindow* w = Backing(owner);
  RunOnGuiThread([&] {
    QMessageBox box(QMessageBox::Information, ToQString(title), ToQString(text), QMessageBox::Ok,
                    w != nullptr ? w->widget() : nullptr);
    box.setTextFormat(Qt::PlainText);
    if (w != nullptr) box.setWindowModality(Qt::WindowModal);
    box.exec();
  });
}

void QtWindowSystem::ShowFieldRefusal(Window* owner, std::string_view text) {
  QtWindow* w = Backing(owner);
  RunOnGuiThread([&] {
    QMessageBox box(QMessageBox::Warning, QString::fromLatin1(kProgramTitle), ToQString(text),
                    QMessageBox::Ok, w != nullptr ? w->widget() : nullptr);
    box.setTextFormat(Qt::PlainText);
    if (w != nullptr) box.setWindowModality(Qt::WindowModal);
    box.exec();
  });
}

std::optional<std::string> QtWindowSystem::OpenFileDialog(Window* owner,
                                                          const FileDialogOptions& options) {
  QtWindow* w = Backing(owner);
  return RunOnGuiThread([&]() -> std::optional<std::string> {
    QFileDialog dialog(w != nullptr ? w->widget() : nullptr, ToQString(options.title));
    // The desktop's own dialog where the platform has one. A name that may
    // not exist yet is asked for as a save dialog does (a desktop's open
    // dialog refuses new names); the question of replacing a file is the
    // program's own, asked later, so the dialog does not ask it.
    if (options.mayNotExist) {
      dialog.setAcceptMode(QFileDialog::AcceptSave);
      dialog.setOption(QFileDialog::DontConfirmOverwrite);
      dialog.setFileMode(QFileDialog::AnyFile);
    } else {
      dialog.setAcceptMode(QFileDialog::AcceptOpen);
      dialog.setFileMode(QFileDialog::ExistingFile);
    }
    QStringList filters;
    for (const auto& [description, pattern] : options.filters) {
      // "*.*" means every file; on Linux names need not have a dot.
      const QString p = pattern == "*.*" ? QStringLiteral("*") : ToQString(pattern);
      filters << ToQString(description) + QStringLiteral(" (") + p + QStringLiteral(")");
    }
    if (!filters.isEmpty()) {
      dialog.setNameFilters(filters);
      dialog.selectNameFilter(filters.front());
    }
    if (!options.initialName.empty()) {
      dialog.selectFile(QFile::decodeName(QByteArray::fromStdString(options.initialName)));
    }
    if (w != nullptr) dialog.setWindowModality(Qt::WindowModal);
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    const QStringList picked = dialog.selectedFiles();
    if (picked.isEmpty()) return std::nullopt;
    return QFile::encodeName(picked.front()).toStdString();
  });
}

std::vector<std::string> QtWindowSystem::OpenFilesDialog(Window* owner,
                                                         const FileDialogOptions& options) {
  QtWindow* w = Backing(owner);
  return RunOnGuiThread([&]() -> std::vector<std::string> {
    QFileDialog dialog(w != nullptr ? w->widget() : nullptr, ToQString(options.title));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    QStringList filters;
    for (const auto& [description, pattern] : options.filters) {
      filters << ToQString(description) + QStringLiteral(" (") + ToQString(pattern) +
                     QStringLiteral(")");
    }
    if (!filters.isEmpty()) dialog.setNameFilters(filters);
    if (w != nullptr) dialog.setWindowModality(Qt::WindowModal);
    std::vector<std::string> picked;
    if (dialog.exec() != QDialog::Accepted) return picked;
    for (const QString& file : dialog.selectedFiles()) {
      picked.push_back(QFile::encodeName(file).toStdString());
    }
    return picked;
  });
}

void QtWindowSystem::ShowContextMenu(Window* owner, const MenuTemplate& menu,
                                     const std::vector<bool>& enabled, int screenX, int screenY) {
  QtWindow* w = Backing(owner);
  RunOnGuiThread([&] {
    if (w != nullptr) {
      w->menuShownForRequest_ = true;
      if (w->events() != nullptr) w->events()->OnMenuStart();
    }
    QMenu popup(w != nullptr ? w->widget() : nullptr);
    popup.setTitle(ToQString(menu.popupText));
    for (size_t i = 0; i < menu.items.size(); ++i) {
      QAction* action = popup.addAction(ToQString(menu.items[i].text));
      action->setData(menu.items[i].command);
      action->setEnabled(i < enabled.size() && enabled[i]);
    }
    QAction* chosen = popup.exec(QPoint(screenX, screenY));
    if (chosen != nullptr && w != nullptr && w->events() != nullptr) {
      w->events()->OnMenuCommand(chosen->data().toInt());
    }
  });
}

SettingsStore& QtWindowSystem::Settings() {
  return *RunOnGuiThread([&] {
    if (!settings_) settings_ = std::make_unique<QtSettingsStore>(QtSettingsStore::DefaultPath());
    return settings_.get();
  });
}

void QtWindowSystem::UseSettingsFile(const QString& path) {
  RunOnGuiThread([&] { settings_ = std::make_unique<QtSettingsStore>(path); });
}

// --- QtSettingsStore ---

QtSettingsStore::QtSettingsStore(const QString& path)
    : settings_(std::make_unique<QSettings>(path, QSettings::IniFormat)) {
  // QSettings reads the file at once; one it could not read or parse
  // gives nothing, rather than what part of it happened to parse.
  unreadable_ = settings_->status() != QSettings::NoError;
}

QtSettingsStore::~QtSettingsStore() = default;

QString QtSettingsStore::DefaultPath() {
  QString base = QFile::decodeName(qgetenv("XDG_CONFIG_HOME"));
  if (base.isEmpty() || !QDir::isAbsolutePath(base)) base = QDir::homePath() + "/.config";
  return base + QStringLiteral("/skalivo/skalivo.conf");
}

std::optional<std::string> QtSettingsStore::Value(std::string_view key) {
  if (unreadable_) return std::nullopt;
  const QVariant value = settings_->value(ToQString(key));
  if (!value.isValid()) return std::nullopt;
  return value.toString().toStdString();
}

void QtSettingsStore::SetValue(std::string_view key, std::string_view value) {
  written_[std::string(key)] = std::string(value);
  settings_->setValue(ToQString(key), ToQString(value));
}

bool QtSettingsStore::Flush() {
  settings_->sync();
  if (settings_->status() == QSettings::FormatError) {
    // QSettings does not write over a file it cannot parse: the damaged file
    // is put aside and a new one holds what was set since the start.
    const QString path = settings_->fileName();
    settings_.reset();
    const QString aside = path + QStringLiteral(".damaged");
    QFile::remove(aside);
    if (!QFile::rename(path, aside)) QFile::remove(path);
    settings_ = std::make_unique<QSettings>(path, QSettings::IniFormat);
    for (const auto& [key, value] : written_) {
      settings_->setValue(ToQString(key), ToQString(value));
    }
    settings_->sync();
    unreadable_ = false;
  }
  return settings_->status() == QSettings::NoError;
}

std::optional<Rect> QtWindowSystem::WorkArea() {
  return RunOnGuiThread([]() -> std::optional<Rect> {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return std::nullopt;
    return ToRect(screen->availableGeometry());
  });
}

double QtWindowSystem::PixelRatio() {
  return RunOnGuiThread([] { return ScreenPixelRatio(); });
}

std::shared_ptr<ScreenBitmap> QtWindowSystem::MakeBitmap(int width, int height, int64_t stride,
                                                         const uint8_t* rows) {
  if (width <= 0 || height <= 0 || rows == nullptr || stride < 3 * static_cast<int64_t>(width)) {
    return nullptr;
  }
  return RunOnGuiThread([&]() -> std::shared_ptr<ScreenBitmap> {
    // The store's rows are blue, green, red per pixel, top row first: Qt's
    // BGR888. The wrapper copies nothing; the conversion into a pixmap is the
    // one copy, and the pixmap owns its pixels.
    const QImage rowsImage(rows, width, height, static_cast<qsizetype>(stride),
                           QImage::Format_BGR888);
    QPixmap pixmap = QPixmap::fromImage(rowsImage);
    if (pixmap.isNull()) return nullptr;
    // Sharp on a HiDPI screen: one picture pixel per device pixel.
    pixmap.setDevicePixelRatio(ScreenPixelRatio());
    return std::make_shared<QtBitmap>(std::move(pixmap));
  });
}

bool QtWindowSystem::StartWorker(std::function<void()> routine) {
  JoinFinishedWorkers();
  auto worker = std::make_unique<Worker>();
  Worker* raw = worker.get();
  try {
    raw->thread = std::thread([raw, routine = std::move(routine)] {
      routine();
      raw->done.store(true);
      // Wakes the GUI thread should it be waiting for the workers.
      if (QCoreApplication* app = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            app, [] {}, Qt::QueuedConnection);
      }
    });
  } catch (const std::system_error&) {
    return false;
  }
  const std::lock_guard<std::mutex> lock(workersMutex_);
  workers_.push_back(std::move(worker));
  return true;
}

void QtWindowSystem::JoinFinishedWorkers() {
  const std::lock_guard<std::mutex> lock(workersMutex_);
  for (auto it = workers_.begin(); it != workers_.end();) {
    if ((*it)->done.load()) {
      (*it)->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void QtWindowSystem::WaitForWorkers() {
  for (;;) {
    bool running = false;
    {
      const std::lock_guard<std::mutex> lock(workersMutex_);
      for (const auto& worker : workers_) running = running || !worker->done.load();
    }
    if (!running) break;
    // A worker's calls and its last wake-up arrive as events.
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  JoinFinishedWorkers();
}

}  // namespace skalivo
