#include "platform/qt/dialog_builder.h"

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
#include <QStylePainter>
#include <QTextOption>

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

// `font`, made smaller when the widest unbreakable piece of `text` (a line,
// or a word where lines wrap) does not fit `width`.
double WidestPiece(const QFont& font, const QString& text, bool wraps) {
  const QFontMetricsF metrics(font);
  double widest = 0;
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    if (!wraps) {
      widest = std::max(widest, metrics.horizontalAdvance(line));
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

QFont FittingFont(const QFont& font, const QString& text, int width, bool wraps) {
  if (width <= 0 || WidestPiece(font, text, wraps) <= width) return font;
  // Sizes snap to whole pixels when drawn, so the size steps down until the
  // text fits.
  constexpr double kStep = 0.25;
  const double full = font.pointSizeF();
  QFont smaller = font;
  for (double size = full - kStep; size >= full * kSmallestFit; size -= kStep) {
    smaller.setPointSizeF(size);
    if (WidestPiece(smaller, text, wraps) <= width) break;
  }
  return smaller;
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
  QFont font = family.isEmpty() ? QFontDatabase::systemFont(QFontDatabase::GeneralFont)
                                : QFont(family);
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
  setCheckable(toggle_);
  setAutoDefault(false);
  setDefault((control.style & kDefaultButton) != 0);
}

void TemplateButton::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  const QString label = option.text;
  option.text.clear();
  option.icon = QIcon();
  painter.drawControl(QStyle::CE_PushButtonBevel, option);

  QRect area = rect().adjusted(kButtonTextMargin, 1, -kButtonTextMargin, -1);
  if (option.state & (QStyle::State_Sunken | QStyle::State_On)) {
    // The face of a pressed button moves as the style moves its label.
    area.translate(style()->pixelMetric(QStyle::PM_ButtonShiftHorizontal, &option, this),
                   style()->pixelMetric(QStyle::PM_ButtonShiftVertical, &option, this));
  }
  const int flags = Qt::AlignCenter | Qt::TextShowMnemonic |
                    (wrapped_ ? Qt::TextWordWrap : Qt::TextSingleLine);
  QString plain = label;
  plain.remove(QLatin1Char('&'));
  painter.setFont(FittingFont(font(), plain, area.width(), wrapped_));
  style()->drawItemText(&painter, area, flags, option.palette, isEnabled(), label,
                        QPalette::ButtonText);
  if (hasFocus()) {
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    focus.rect = rect().adjusted(2, 2, -2, -2);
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
  painter.setFont(FittingFont(font(), text_, width(), true));
  painter.setPen(palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled,
                                 QPalette::WindowText));
  QTextOption option(alignment_);
  option.setWrapMode(QTextOption::WordWrap);
  // Tab stops every eight average characters, as dialog texts expect.
  option.setTabStopDistance(8 * QFontMetricsF(painter.font()).averageCharWidth());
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
  return built;
}

}  // namespace skalivo
