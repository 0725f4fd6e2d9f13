// Windows described as data: a dialog template is a caption, a font, a size in
// dialog units and a list of controls, each with the identifier by which the
// window logic addresses it. Toolkit-neutral; the backends build from it.
#ifndef SKALIVO_PLATFORM_DIALOG_TEMPLATE_H_
#define SKALIVO_PLATFORM_DIALOG_TEMPLATE_H_

#include <cstdint>
#include <string>
#include <vector>

namespace skalivo {

// A control without an identifier of its own (labels, group boxes, icons).
inline constexpr int kNoControlId = -1;

enum class ControlKind {
  kToggle,    // a check box drawn as a push button, pressed while checked
  kGroupBox,  // a frame with a caption
  kLabel,     // static text
  kEdit,      // a one-line edit field
  kPushButton,
  kProgressBar,  // range 0 to 100, no text
  kIcon,         // the program's icon
  kFrame,        // a sunken rectangle around other controls
  kListBox,
  kPicture,   // a bitmap static, made at run time by the viewers
  kCheckBox,  // a check box with its text beside it
};

// Style bits of a control; several may be combined.
enum ControlStyle : uint32_t {
  kStyleNone = 0,
  kTabStop = 1u << 0,
  kDefaultButton = 1u << 1,
  kWrapped = 1u << 2,   // text breaks over several lines
  kCentred = 1u << 3,   // horizontally
  kVCentred = 1u << 4,  // vertically
  kRightAligned = 1u << 5,
  kBorder = 1u << 6,
  kAutoHScroll = 1u << 7,  // an edit field that scrolls sideways
  kStaticEdge = 1u << 8,
  kModalFrame = 1u << 9,
  kClientEdge = 1u << 10,  // sunken client edge
  kGroupStart = 1u << 11,
  kVScrollBar = 1u << 12,
  kExtendedSelect = 1u << 13,
  kNoIntegralHeight = 1u << 14,
  kNotify = 1u << 15,
};

struct ControlTemplate {
  int id = kNoControlId;
  ControlKind kind = ControlKind::kLabel;
  std::string text;
  int x = 0, y = 0, width = 0, height = 0;  // dialog units
  uint32_t style = kStyleNone;
  // For a field: how many digits it must show whole. A backend whose font
  // needs more room than the field's width widens it into the free room
  // beside it.
  int digits = 0;
};

// Window style bits of a dialog.
enum DialogStyle : uint32_t {
  kDialogNone = 0,
  kCaption = 1u << 0,
  kSystemMenu = 1u << 1,
  kMinimizeBox = 1u << 2,
  kMaximizeBox = 1u << 3,
  kSizingBorder = 1u << 4,
  kModalFrameDialog = 1u << 5,
  kAcceptFiles = 1u << 6,
  kAppWindow = 1u << 7,  // a task-bar button of its own
  kVisible = 1u << 8,
};

struct DialogTemplate {
  int id = 0;
  std::string caption;
  std::string fontName = "MS Sans Serif";
  int fontPoints = 8;
  int width = 0, height = 0;  // dialog units
  uint32_t style = kDialogNone;
  std::vector<ControlTemplate> controls;
};

struct MenuItemTemplate {
  int command = 0;
  std::string text;
};

// A context menu: one pop-up with its items in order.
struct MenuTemplate {
  int id = 0;
  std::string popupText;
  std::vector<MenuItemTemplate> items;
};

}  // namespace skalivo

#endif  // SKALIVO_PLATFORM_DIALOG_TEMPLATE_H_
