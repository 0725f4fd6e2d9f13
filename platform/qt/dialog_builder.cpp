#include "platform/qt/dialog_builder.h"

#include <qdrawutil.h>
#include <QCheckBox>
#include <QFocusEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QProgressBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QStylePainter>
#include <QTextOption>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/qt/program_icon.h"

namespace skalivo {

namespace {

// Rounds a * b / c to the nearest integer, halves away from zero, for the
// non-negative values of the templates (and symmetrically for negative ones).
int MulDivRound(int a, int b, int c) {
  const long long product = static_cast<long long>(a) * b;
  const long long half = c / 2;
  return static_cast<int>(product >= 0 ? (product + half) / c : (product - half) / c);
}

// The faces tried in order: the common desktop sans faces whose line height
// stays near 1.2 em, as the classic dialog face's does (a taller one would
// stretch every form vertically).
constexpr const char* kDialogFaces[] = {"DejaVu Sans", "Noto Sans", "Liberation Sans", "Arimo"};

// These faces draw smaller than an 8-point bitmap face of the same nominal
// size, so the forms are built one point larger to stay readable.
constexpr int kPointSizeIncrease = 1;

// A text wider than its control is drawn a little smaller rather than cut,
// down to this share of the font's size.
constexpr double kSmallestFit = 0.8;

// Tab stops every eight average characters, as dialog texts expect.
double TabStop(const QFontMetricsF& metrics) { return 8 * metrics.averageCharWidth(); }

// The width of one line with its tabs expanded to the stops.
double LineWidth(const QFontMetricsF& metrics, const QString& line) {
  const double stop = TabStop(metrics);
  double x = 0;
  const QStringList cells = line.split(QLatin1Char('\t'));
  for (qsizetype i = 0; i < cells.size(); ++i) {
    // A tab moves to the next stop beyond the text before it.
    if (i > 0 && stop > 0) x = (std::floor(x / stop) + 1) * stop;
    x += metrics.horizontalAdvance(cells[i]);
  }
  return x;
}

// What must stay whole when a text is drawn: its lines, or (for a button
// whose text is meant to wrap) each of its words.
enum class Unbroken { kLines, kWords };

double WidestPiece(const QFont& font, const QString& text, Unbroken unit) {
  const QFontMetricsF metrics(font);
  double widest = 0;
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    if (unit == Unbroken::kLines) {
      widest = std::max(widest, LineWidth(metrics, line));
      continue;
    }
    QString spaced = line;
    spaced.replace(QLatin1Char('\t'), QLatin1Char(' '));
    for (const QString& word : spaced.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
      widest = std::max(widest, metrics.horizontalAdvance(word));
    }
  }
  return widest;
}

// Whether the pieces of `text` that must stay whole fit `width`. Advances
// are fractional: a piece less than a pixel too wide loses no more than
// the edge of its last glyph and counts as fitting.
bool Fits(const QFont& font, const QString& text, int width, Unbroken unit) {
  constexpr double kSlack = 1.0;
  return WidestPiece(font, text, unit) <= width + kSlack;
}

// `font`, made smaller when the pieces of `text` that must stay whole do not
// fit `width`; beyond the smallest size the text wraps or is cut.
QFont FittingFont(const QFont& font, const QString& text, int width, Unbroken unit) {
  if (width <= 0 || Fits(font, text, width, unit)) return font;
  // Sizes snap to whole pixels when drawn, so the size steps down until the
  // text fits.
  constexpr double kStep = 0.25;
  const double full = font.pointSizeF();
  QFont smaller = font;
  for (double size = full - kStep; size >= full * kSmallestFit; size -= kStep) {
    smaller.setPointSizeF(size);
    if (Fits(smaller, text, width, unit)) break;
  }
  return smaller;
}

// `a` moved the share `t` of the way towards `b`.
QColor Mix(const QColor& a, const QColor& b, double t) {
  return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                          static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                          static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t));
}

// Space between a button's edge and its text: the bevel's width and one pixel.
constexpr int kButtonTextMargin = 3;

Qt::Alignment HorizontalAlignment(uint32_t style) {
  if (style & kCentred) return Qt::AlignHCenter;
  if (style & kRightAligned) return Qt::AlignRight;
  return Qt::AlignLeft;
}

bool PassesMouseThrough(ControlKind kind) {
  return kind == ControlKind::kGroupBox || kind == ControlKind::kFrame ||
         kind == ControlKind::kLabel || kind == ControlKind::kIcon;
}

class IconControl : public QFrame {
 public:
  IconControl(const ControlTemplate& control, QWidget* parent) : QFrame(parent) {
    if (control.style & (kClientEdge | kModalFrame | kStaticEdge | kBorder)) {
      setFrameStyle(QFrame::Panel | QFrame::Sunken);
    }
  }

 protected:
  void paintEvent(QPaintEvent* event) override {
    QFrame::paintEvent(event);
    // The icon at its usual 32 pixels, smaller when the control is smaller.
    const QRect inside = contentsRect();
    const int side = std::min({32, inside.width(), inside.height()});
    if (side <= 0) return;
    const QRect target(inside.left() + (inside.width() - side) / 2,
                       inside.top() + (inside.height() - side) / 2, side, side);
    QPainter painter(this);
    ProgramIcon().paint(&painter, target);
  }
};

QWidget* MakeWidget(const ControlTemplate& c, QWidget* parent) {
  switch (c.kind) {
    case ControlKind::kToggle:
    case ControlKind::kPushButton:
      return new TemplateButton(c, parent);
    case ControlKind::kGroupBox: {
      auto* box = new QGroupBox(TemplateText(c.text), parent);
      box->setAlignment(HorizontalAlignment(c.style) == Qt::AlignLeft ? Qt::AlignLeft
                                                                      : Qt::AlignHCenter);
      return box;
    }
    case ControlKind::kCheckBox:
      return new QCheckBox(TemplateText(c.text), parent);
    case ControlKind::kLabel:
      return new StaticText(c, parent);
    case ControlKind::kEdit:
      return new TemplateEdit(c, parent);
    case ControlKind::kProgressBar: {
      auto* bar = new QProgressBar(parent);
      bar->setRange(0, 100);
      bar->setValue(0);
      bar->setTextVisible(false);
      return bar;
    }
    case ControlKind::kIcon:
      return new IconControl(c, parent);
    case ControlKind::kFrame: {
      auto* frame = new QFrame(parent);
      frame->setFrameStyle(QFrame::Panel | QFrame::Sunken);
      return frame;
    }
    case ControlKind::kListBox: {
      auto* list = new QListWidget(parent);
      list->setSelectionMode((c.style & kExtendedSelect) ? QAbstractItemView::ExtendedSelection
                                                         : QAbstractItemView::SingleSelection);
      list->setSortingEnabled(false);
      list->setUniformItemSizes(true);
      list->setVerticalScrollBarPolicy((c.style & kVScrollBar) ? Qt::ScrollBarAlwaysOn
                                                               : Qt::ScrollBarAsNeeded);
      return list;
    }
    case ControlKind::kPicture:
      return MakePictureControl(parent, c.id);
  }
  return new QWidget(parent);
}

}  // namespace

int DialogUnits::ToX(int units) const { return MulDivRound(units, baseX, 4); }
int DialogUnits::ToY(int units) const { return MulDivRound(units, baseY, 8); }

QRect DialogUnits::ToRect(int x, int y, int width, int height) const {
  return QRect(ToX(x), ToY(y), ToX(width), ToY(height));
}

DialogUnits MeasureDialogUnits(const QFont& font) {
  const QFontMetrics metrics(font);
  static const QString kLetters =
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  const int letters = metrics.horizontalAdvance(kLetters);
  DialogUnits units;
  // The average of the 52 letters, rounded to the nearest pixel.
  units.baseX = std::max(1, (letters / 26 + 1) / 2);
  units.baseY = std::max(1, metrics.height());
  return units;
}

QFont DialogFont(const DialogTemplate& dialog) {
  // Installed families, without the foundry that may follow in brackets.
  QStringList installed;
  for (const QString& name : QFontDatabase::families()) {
    installed << name.section(QStringLiteral(" ["), 0, 0);
  }
  QString family;
  for (const char* face : kDialogFaces) {
    if (installed.contains(QString::fromLatin1(face), Qt::CaseInsensitive)) {
      family = QString::fromLatin1(face);
      break;
    }
  }
  QFont font =
      family.isEmpty() ? QFontDatabase::systemFont(QFontDatabase::GeneralFont) : QFont(family);
  if (family.isEmpty()) font.setStyleHint(QFont::SansSerif);
  font.setPointSize(std::max(1, dialog.fontPoints) + kPointSizeIncrease);
  return font;
}

QString ControlObjectName(int id) { return QString::number(id); }

QString TemplateText(const std::string& text) {
  QString s = QString::fromStdString(text);
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return s;
}

// --- TemplateButton ---

TemplateButton::TemplateButton(const ControlTemplate& control, QWidget* parent)
    : QPushButton(TemplateText(control.text), parent),
      toggle_(control.kind == ControlKind::kToggle),
      wrapped_((control.style & kWrapped) != 0) {
  plainText_ = text();
  setCheckable(toggle_);
  setAutoDefault(false);
  setDefault((control.style & kDefaultButton) != 0);
}

namespace {

QString WithMnemonic(const QString& text, QChar letter) {
  if (letter.isNull()) return text;
  const qsizetype at = text.indexOf(letter, 0, Qt::CaseInsensitive);
  if (at < 0) return text;
  QString marked = text;
  marked.insert(at, QLatin1Char('&'));
  return marked;
}

}  // namespace

void TemplateButton::setMnemonicLetter(QChar letter) {
  mnemonic_ = letter;
  QPushButton::setText(WithMnemonic(plainText_.isNull() ? text() : plainText_, letter));
}

void TemplateButton::setPlainText(const QString& text) {
  plainText_ = text;
  QPushButton::setText(mnemonic_.isNull() ? text : WithMnemonic(text, mnemonic_));
}

QString TemplateButton::plainText() const { return mnemonic_.isNull() ? text() : plainText_; }

void TemplateButton::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  const QString label = option.text;
  option.text.clear();
  option.icon = QIcon();
  const bool held = toggle_ && isChecked();
  QPalette textPalette = option.palette;
  QRect area = rect().adjusted(kButtonTextMargin, 1, -kButtonTextMargin, -1);
  if (held) {
    // A checked toggle is drawn pressed in, whatever the style makes of a
    // checked button (some only tint it): a sunken bevel around a face
    // clearly darker than a released button's, the label one pixel down and
    // to the right. Disabled, the face is lighter and the label grey, still
    // readable and still unlike a released disabled toggle.
    const QPalette& p = option.palette;
    const QColor face = isEnabled() ? Mix(p.color(QPalette::Active, QPalette::Mid),
                                          p.color(QPalette::Active, QPalette::Dark), 0.5)
                                    : p.color(QPalette::Active, QPalette::Midlight);
    const QBrush fill(face);
    qDrawWinPanel(&painter, rect(), p, /*sunken=*/true, &fill);
    area.translate(1, 1);
    if (!isEnabled()) {
      textPalette.setColor(QPalette::Disabled, QPalette::ButtonText,
                           p.color(QPalette::Active, QPalette::Shadow));
    }
  } else {
    painter.drawControl(QStyle::CE_PushButtonBevel, option);
    if (option.state & QStyle::State_Sunken) {
      // The face of a pressed button moves as the style moves its label.
      area.translate(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, this),
                     style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &option, this));
    }
  }
  const int flags =
      Qt::AlignCenter | Qt::TextShowMnemonic | (wrapped_ ? Qt::TextWordWrap : Qt::TextSingleLine);
  QString plain = label;
  plain.remove(QLatin1Char('&'));
  painter.setFont(
      FittingFont(font(), plain, area.width(), wrapped_ ? Unbroken::kWords : Unbroken::kLines));
  style()->drawItemText(&painter, area, flags, textPalette, isEnabled(), label,
                        QPalette::ButtonText);
  if (hasFocus()) {
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    focus.rect = rect().adjusted(2, 2, -2, -2);
    // Marked from the moment the button has the focus, not only after the
    // keyboard has moved it (some styles wait for that): a form that opens
    // with the focus on a button shows where typing goes.
    focus.state |= QStyle::State_KeyboardFocusChange;
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
  }
}

// --- StaticText ---

StaticText::StaticText(const ControlTemplate& control, QWidget* parent)
    : QWidget(parent), text_(TemplateText(control.text)) {
  alignment_ = HorizontalAlignment(control.style) |
               ((control.style & kVCentred) ? Qt::AlignVCenter : Qt::AlignTop);
}

void StaticText::setText(const QString& text) {
  text_ = text;
  update();
}

void StaticText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // A line is drawn smaller rather than broken: the forms lay their texts
  // out line by line, argument tables with tabs among them.
  const QFont drawn = FittingFont(font(), text_, width(), Unbroken::kLines);
  painter.setFont(drawn);
  painter.setPen(
      palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
  QTextOption option(alignment_);
  // Lines that fit are never broken; a text too long even at the smallest
  // size wraps at word boundaries.
  option.setWrapMode(Fits(drawn, text_, width(), Unbroken::kLines) ? QTextOption::NoWrap
                                                                   : QTextOption::WordWrap);
  option.setTabStopDistance(TabStop(QFontMetricsF(painter.font())));
  painter.drawText(QRectF(rect()), text_, option);
}

// --- TemplateEdit ---

TemplateEdit::TemplateEdit(const ControlTemplate& control, QWidget* parent)
    : QLineEdit(TemplateText(control.text), parent) {
  // A file dropped on a field goes to the window, as a drop of names.
  setAcceptDrops(false);
  setFrame((control.style & (kBorder | kClientEdge)) != 0);
}

void TemplateEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  const Qt::FocusReason reason = event->reason();
  if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason) return;
  if (onLostFocus) onLostFocus();
}

// --- Building ---

QWidget* MakePictureControl(QWidget* parent, int id) {
  auto* picture = new QLabel(parent);
  picture->setObjectName(ControlObjectName(id));
  picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  picture->setGeometry(0, 0, 10, 10);
  picture->setAttribute(Qt::WA_TransparentForMouseEvents);
  picture->hide();
  return picture;
}

namespace {

// How far `rect` may grow to each side without reaching another control (a
// box that holds it bounds it from inside) or the window's edge, keeping a
// dialog unit's gap.
struct Room {
  int left = 0, right = 0;
};

Room FreeRoom(const QRect& rect, const std::vector<BuiltControl>& built, const QWidget* self,
              int width, const DialogUnits& units) {
  const int gap = units.ToX(1);
  int leftLimit = 0;
  // The client area is sized after its controls are built.
  int rightLimit = width;
  for (const BuiltControl& other : built) {
    if (other.widget == self) continue;
    const QRect o = other.widget->geometry();
    if (o.bottom() < rect.top() || o.top() > rect.bottom()) continue;
    const bool holds = o.contains(rect);
    if (holds) {
      // A group box's frame, from inside.
      leftLimit = std::max(leftLimit, o.left() + 2 * gap);
      rightLimit = std::min(rightLimit, o.right() + 1 - 2 * gap);
    } else if (o.left() >= rect.right()) {
      rightLimit = std::min(rightLimit, o.left() - gap);
    } else if (o.right() <= rect.left()) {
      leftLimit = std::max(leftLimit, o.right() + 1 + gap);
    }
  }
  return Room{std::max(0, rect.left() - leftLimit), std::max(0, rightLimit - rect.right() - 1)};
}

// Widens `w` by `more` pixels into the free room beside it, first toward the
// side its text leans to.
void Widen(QWidget* w, int more, bool towardLeftFirst, const std::vector<BuiltControl>& built,
           int width, const DialogUnits& units) {
  if (more <= 0) return;
  const Room room = FreeRoom(w->geometry(), built, w, width, units);
  QRect r = w->geometry();
  int first = std::min(more, towardLeftFirst ? room.left : room.right);
  int second = std::min(more - first, towardLeftFirst ? room.right : room.left);
  const int toLeft = towardLeftFirst ? first : second;
  const int toRight = towardLeftFirst ? second : first;
  r.setLeft(r.left() - toLeft);
  r.setRight(r.right() + toRight);
  w->setGeometry(r);
}

// Every label of a window is drawn at the window's one text size: one whose
// text needs more than its rectangle grows into the free room beside it
// (only a text too long even then is drawn smaller). A field that must show
// some digits whole grows likewise.
void GiveTextsRoom(const DialogTemplate& dialog, const std::vector<BuiltControl>& built,
                   const DialogUnits& units) {
  const int width = units.ToX(dialog.width);
  for (size_t i = 0; i < built.size(); ++i) {
    const ControlTemplate& c = dialog.controls[i];
    QWidget* w = built[i].widget;
    if (auto* label = dynamic_cast<StaticText*>(w)) {
      if (label->text().contains(QLatin1Char('\n'))) continue;
      const int needed =
          static_cast<int>(std::ceil(WidestPiece(w->font(), label->text(), Unbroken::kLines)));
      // A right-aligned caption keeps its end beside the control it names.
      Widen(w, needed - w->width(), (c.style & kRightAligned) != 0, built, width, units);
    } else if (auto* edit = dynamic_cast<QLineEdit*>(w); edit != nullptr && c.digits > 0) {
      // The style's frame around the text, the line edit's own margin of
      // two pixels on each side, the digits and the cursor after them.
      QStyleOptionFrame option;
      option.initFrom(edit);
      option.rect = edit->rect();
      option.lineWidth =
          edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit)
                           : 0;
      const QRect inside =
          edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
      const int frame = edit->width() - inside.width();
      const QFontMetrics metrics(edit->font());
      int digits = 0;
      for (char16_t d = u'0'; d <= u'9'; ++d) {
        digits = std::max(digits, metrics.horizontalAdvance(QString(c.digits, QChar(d))));
      }
      const int needed = frame + 2 * 2 + digits + 1;
      Widen(w, needed - w->width(), false, built, width, units);
    }
  }
}

// Tab goes through the controls as they are laid out: by rows from the top
// (controls whose tops lie within a few units are one row), left to right.
void OrderTabStops(const DialogTemplate& dialog, const std::vector<BuiltControl>& built) {
  std::vector<size_t> order;
  for (size_t i = 0; i < built.size(); ++i) {
    if (built[i].widget->focusPolicy() == Qt::StrongFocus) order.push_back(i);
  }
  constexpr int kRowUnits = 4;
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const ControlTemplate& ca = dialog.controls[a];
    const ControlTemplate& cb = dialog.controls[b];
    if (std::abs(ca.y - cb.y) > kRowUnits) return ca.y < cb.y;
    return ca.x < cb.x;
  });
  for (size_t k = 1; k < order.size(); ++k) {
    QWidget::setTabOrder(built[order[k - 1]].widget, built[order[k]].widget);
  }
  // Mnemonics, in the same order: each button or toggle without one of its
  // own gets the first letter of its text that no earlier one has.
  QString used;
  for (const BuiltControl& c : built) {
    auto* button = dynamic_cast<TemplateButton*>(c.widget);
    if (button == nullptr) continue;
    const QString text = button->text();
    const qsizetype amp = text.indexOf(QLatin1Char('&'));
    if (amp >= 0 && amp + 1 < text.size()) used += text[amp + 1].toLower();
  }
  for (size_t index : order) {
    auto* button = dynamic_cast<TemplateButton*>(built[index].widget);
    if (button == nullptr || button->text().contains(QLatin1Char('&'))) continue;
    const QString text = button->text();
    for (qsizetype i = 0; i < text.size(); ++i) {
      const QChar letter = text[i].toLower();
      if (!letter.isLetterOrNumber() || used.contains(letter)) continue;
      used += letter;
      button->setMnemonicLetter(letter);
      break;
    }
  }
}

}  // namespace

std::vector<BuiltControl> BuildControls(const DialogTemplate& dialog, QWidget* parent,
                                        const DialogUnits& units) {
  std::vector<BuiltControl> built;
  std::vector<QWidget*> background;
  for (size_t i = 0; i < dialog.controls.size(); ++i) {
    const ControlTemplate& c = dialog.controls[i];
    QWidget* w = MakeWidget(c, parent);
    if (c.id != kNoControlId) w->setObjectName(ControlObjectName(c.id));
    w->setProperty(kTemplateIndexProperty, static_cast<int>(i));
    w->setGeometry(units.ToRect(c.x, c.y, c.width, c.height));
    if (PassesMouseThrough(c.kind)) {
      w->setAttribute(Qt::WA_TransparentForMouseEvents);
      w->setFocusPolicy(Qt::NoFocus);
      background.push_back(w);
    } else if (c.kind != ControlKind::kProgressBar) {
      w->setFocusPolicy((c.style & kTabStop) ? Qt::StrongFocus : Qt::ClickFocus);
    }
    built.push_back({c.id, c.kind, w});
  }
  // Frames and captions lie under the controls they surround.
  for (auto it = background.rbegin(); it != background.rend(); ++it) (*it)->lower();
  GiveTextsRoom(dialog, built, units);
  OrderTabStops(dialog, built);
  return built;
}

}  // namespace skalivo
