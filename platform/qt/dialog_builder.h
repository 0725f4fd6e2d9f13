// The one generic builder: any dialog template becomes Qt widgets at its
// dialog-unit positions, each control named by its identifier.
#ifndef SKALIVO_PLATFORM_QT_DIALOG_BUILDER_H_
#define SKALIVO_PLATFORM_QT_DIALOG_BUILDER_H_

#include <QFont>
#include <QLineEdit>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

#include "platform/dialog_template.h"

namespace skalivo {

// Dialog units of one font. A horizontal unit is a quarter of the font's
// average character width, a vertical unit an eighth of its height; both are
// kept as whole pixels per 4 (or 8) units, the base units, and a coordinate is
// converted with rounding to the nearest pixel.
struct DialogUnits {
  int baseX = 6;   // pixels per 4 horizontal units: the average character width
  int baseY = 13;  // pixels per 8 vertical units: the character height

  int ToX(int units) const;
  int ToY(int units) const;
  // A template rectangle in pixels: position and size converted one by one.
  QRect ToRect(int x, int y, int width, int height) const;
};

// The base units of `font`: its height, and the average width of the 52 Latin
// letters rounded to the nearest pixel.
DialogUnits MeasureDialogUnits(const QFont& font);

// The font the templates are built with. The templates name an 8-point
// "MS Sans Serif", which Linux desktops lack; the first installed of a few
// clear sans-serif faces is used at the template's point size plus one (the
// replacements draw smaller than their nominal size), at the screen's DPI.
// A label or button whose text would be cut draws it up to a fifth smaller.
QFont DialogFont(const DialogTemplate& dialog);

// The identifier of a control as its widget's objectName: "1004".
QString ControlObjectName(int id);
// The dynamic property that holds every built widget's index in its template,
// so that controls without an identifier can be found too.
inline constexpr char kTemplateIndexProperty[] = "skalivoTemplateIndex";

// A push button or a toggle (a checkable push button that stays pressed while
// checked). It draws its text itself, centred in the face, broken over lines
// when the template asks for a wrapped text, so that the narrow buttons of the
// templates keep all their text.
class TemplateButton : public QPushButton {
 public:
  TemplateButton(const ControlTemplate& control, QWidget* parent);
  bool isToggle() const { return toggle_; }
  // The mnemonic the builder gave the button: shown underlined and pressed
  // with Alt, never part of the text the window logic reads or sets.
  void setMnemonicLetter(QChar letter);
  QChar mnemonicLetter() const { return mnemonic_; }
  // The text without a mnemonic the builder added.
  void setPlainText(const QString& text);
  QString plainText() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool toggle_;
  bool wrapped_;
  QChar mnemonic_;
  QString plainText_;
};

// Static text: aligned left, centred or right, top-aligned unless centred
// vertically, broken at word boundaries, tabs expanded to stops of eight
// average characters, lines separated by line feeds.
class StaticText : public QWidget {
 public:
  StaticText(const ControlTemplate& control, QWidget* parent);
  QString text() const { return text_; }
  void setText(const QString& text);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString text_;
  Qt::Alignment alignment_;
};

// A one-line edit field that tells when it loses the focus to another control
// of its window (not when the whole window is deactivated or a pop-up opens).
class TemplateEdit : public QLineEdit {
 public:
  TemplateEdit(const ControlTemplate& control, QWidget* parent);
  std::function<void()> onLostFocus;

 protected:
  void focusOutEvent(QFocusEvent* event) override;
};

struct BuiltControl {
  int id = kNoControlId;
  ControlKind kind = ControlKind::kLabel;
  QWidget* widget = nullptr;
};

// Makes the widgets of `dialog` as children of `parent` in the template's
// order (which is the tab order), at their converted positions. Group boxes,
// frames, labels and icons let the mouse through to what lies under them and
// sit below the other controls. GUI thread.
std::vector<BuiltControl> BuildControls(const DialogTemplate& dialog, QWidget* parent,
                                        const DialogUnits& units);

// The picture control of a viewer (identifier 65535): a hidden label at 0,0
// of 10 x 10 pixels that takes the size of the picture it is given.
QWidget* MakePictureControl(QWidget* parent, int id);

// Texts of the templates use a carriage return between lines.
QString TemplateText(const std::string& text);

}  // namespace skalivo

#endif  // SKALIVO_PLATFORM_QT_DIALOG_BUILDER_H_
