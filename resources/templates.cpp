/*
 * Describes the program's windows and menus as constant data: positions, styles, captions and the
 * control ids that tie each item to the code handling it. Each accessor keeps its object in a
 * function-local static, built on the first call and shared by reference with later callers, so
 * nothing depends on the order in which source files are initialised. The usage texts at the end
 * have two readers: the about box takes them as they stand, and the terminal text converts their
 * line ends.
 */
#include "resources/templates.h"

#include "generated/skalivo_version.h"
#include "resources/control_ids.h"

namespace skalivo {

namespace {

using K = ControlKind;

// Takes its arguments by position: x and y come before width and height, and the style comes last.
// The text is taken by value and moved, so a temporary string is not copied again. There is no
// argument for `digits`; a control that needs it has it set afterwards.
ControlTemplate C(int id, ControlKind kind, std::string text, int x, int y, int w, int h,
                  uint32_t style) {
  return ControlTemplate{id, kind, std::move(text), x, y, w, h, style};
}

// Toggles with their two kinds of border.
constexpr uint32_t kToggleFramed = kTabStop | kModalFrame | kStaticEdge;
// Differs from kToggleFramed only in leaving out the static edge.
constexpr uint32_t kToggleModal = kTabStop | kModalFrame;
// The style of every edit control below, so a change here reaches the main, filter and preferences
// windows alike.
constexpr uint32_t kField = kTabStop | kBorder | kAutoHScroll;

}  // namespace

// The two argument lists are stacked: the first covers y 66 to 154 and the second starts at 154,
// ending at 236, just inside the frame's bottom edge at 237. An added usage line therefore needs
// the heights, the second list's y, the frame and the window height looked at together. Only the
// version label has an id of its own, and its text starts empty; the others share kNoControlId and
// can't be told apart by id.
const DialogTemplate& AboutBoxTemplate() {
  static const DialogTemplate t = [] {
    DialogTemplate d;
    d.id = ids::kAboutTemplate;
    d.caption = "About Skalivo";
    d.width = 182;  // room for the version text at 159 + 18
    d.height = 242;
    d.style = kCaption | kSystemMenu | kModalFrameDialog;
    d.controls = {
        C(kNoControlId, K::kIcon, "", 25, 9, 21, 20, kStyleNone),
        C(kNoControlId, K::kLabel, "Skalivo Version", 90, 3, 67, 8, kStyleNone),
        C(ids::kAboutVersion, K::kLabel, "", 159, 3, 18, 8, kStyleNone),
        C(kNoControlId, K::kLabel, UsageHeading(), 19, 41, 113, 24, kStyleNone),
        C(kNoControlId, K::kLabel, FirstArgumentList(), 23, 66, 98, 88, kStyleNone),
        C(kNoControlId, K::kLabel, SecondArgumentList(), 23, 154, 102, 82, kStyleNone),
        C(kNoControlId, K::kFrame, "", 5, 40, 130, 197, kStyleNone),
    };
    return d;
  }();
  return t;
}

// Group boxes don't own the controls drawn inside them; the grouping is purely a matter of
// coordinates. "Setup" spans x 3 to 143 and y 49 to 90, so AtLeast, which ends at x 139, just
// fits. Moving a box means moving its contents by the same amount.
const DialogTemplate& MainWindowTemplate() {
  static const DialogTemplate t = [] {
    DialogTemplate d;
    d.id = ids::kMainTemplate;
    d.caption = "Skalivo";
    d.width = 268;
    d.height = 114;
    d.style = kCaption | kSystemMenu | kMinimizeBox | kModalFrameDialog | kAppWindow | kAcceptFiles;
    // "Setup" appears twice: as the title of a group box without an id and as the push button
    // kSetup. The Execute caption repeats kExecuteText from the header, so the two spellings have
    // to be kept equal.
    d.controls = {
        C(ids::kFitWidth, K::kToggle, "Width", 5, 73, 32, 15, kToggleFramed),
        C(kNoControlId, K::kGroupBox, "Setup", 3, 49, 140, 41, kCentred),
        C(ids::kFitHeight, K::kToggle, "Height", 39, 73, 32, 15, kToggleFramed),
        C(ids::kBestFit, K::kToggle, "Best Fit", 73, 73, 32, 15, kToggleFramed),
        C(ids::kDisplayInput, K::kToggle, "Input", 149, 58, 30, 15, kToggleFramed),
        C(kNoControlId, K::kGroupBox, "Display", 145, 50, 83, 41, kCentred),
        C(ids::kDisplayOutput, K::kToggle, "Output", 149, 74, 30, 15, kToggleFramed),
        C(ids::kConfirmSave, K::kToggle, "Confirm     Save", 116, 92, 38, 20,
          kToggleFramed | kWrapped | kCentred),
        C(ids::kWarnOnOverwrite, K::kToggle, "Warn on Ovrwrte", 154, 92, 38, 20,
          kToggleModal | kWrapped),
        C(ids::kWidthField, K::kEdit, "", 31, 58, 25, 12, kField),
        C(ids::kHeightField, K::kEdit, "", 91, 58, 25, 12, kField),
        C(kNoControlId, K::kLabel, "Width:", 5, 60, 25, 9, kRightAligned),
        C(kNoControlId, K::kLabel, "Height:", 65, 60, 25, 9, kRightAligned),
        C(kNoControlId, K::kLabel, "Output:", 1, 20, 23, 9, kRightAligned),
        C(ids::kBrowseInput, K::kPushButton, "Browse...", 227, 3, 37, 12, kTabStop),
        C(ids::kBrowseOutput, K::kPushButton, "Browse...", 227, 17, 37, 12, kTabStop),
        C(ids::kSourceSize, K::kLabel, "dimensions", 182, 62, 41, 8, kCentred),
        C(ids::kProgress, K::kProgressBar, "", 45, 38, 219, 7, kBorder),
        C(kNoControlId, K::kLabel, "Conversion:", 5, 36, 38, 9, kRightAligned),
        C(ids::kExecute, K::kPushButton, "Execute", 235, 58, 32, 27,
          kTabStop | kDefaultButton | kClientEdge),
        C(kNoControlId, K::kIcon, "", 239, 86, 21, 20, kClientEdge | kModalFrame),
        C(ids::kInputField, K::kEdit, "", 29, 3, 194, 12, kField),
        C(ids::kOutputSize, K::kLabel, "dimensions", 181, 76, 41, 8, kCentred),
        C(ids::kOutputField, K::kEdit, "", 29, 17, 193, 12, kField),
        C(ids::kMulti, K::kToggle, "Multi", 1, 3, 27, 12, kToggleModal),
        C(ids::kApplyFilter, K::kToggle, "Apply Filter", 4, 94, 38, 20, kToggleModal | kWrapped),
        C(ids::kSetup, K::kPushButton, "Setup", 43, 94, 29, 20, kTabStop | kClientEdge),
        C(ids::kDeleteOriginal, K::kToggle, "Delete Original", 77, 92, 38, 20,
          kToggleFramed | kWrapped | kCentred | kVCentred),
        C(ids::kAtLeast, K::kToggle, "AtLeast", 107, 73, 32, 15, kToggleFramed),
        C(ids::kVersionText, K::kLabel, "Static", 195, 98, 41, 10, kCentred),
    };
    // The size fields take numbers up to 999999.
    for (ControlTemplate& c : d.controls) {
      // Done in a second pass by id, because C() has no argument for the digit limit. The loop
      // variable has to be a reference; a copy would lose the setting.
      if (c.id == ids::kWidthField || c.id == ids::kHeightField) c.digits = 6;
    }
    return d;
  }();
  return t;
}

// Has no controls of its own. With a sizing border and a maximize box, 186 × 94 is only the size
// the window starts from.
const DialogTemplate& ViewerTemplate() {
  static const DialogTemplate t = [] {
    DialogTemplate d;
    d.id = ids::kViewerTemplate;
    d.caption = "Input Image";
    d.width = 186;
    d.height = 94;
    d.style = kCaption | kSystemMenu | kSizingBorder | kMinimizeBox | kMaximizeBox;
    return d;
  }();
  return t;
}

// A 5 × 5 grid of cells with one row beneath it: the divisor label, the divisor field, Cancel and
// Apply, from left to right. The Apply button carries the ordinary OK id, so it is handled as the
// dialog's OK.
const DialogTemplate& FilterWindowTemplate() {
  static const DialogTemplate t = [] {
    DialogTemplate d;
    d.id = ids::kFilterTemplate;
    d.caption = "Filter Matrix";
    d.width = 110;
    d.height = 86;
    d.style = kCaption | kSystemMenu | kModalFrameDialog;
    d.controls.push_back(
        C(ids::kOk, K::kPushButton, "Apply", 81, 71, 27, 12, kTabStop | kDefaultButton));
    d.controls.push_back(C(ids::kCancel, K::kPushButton, "Cancel", 52, 71, 27, 12, kTabStop));
    // Rows form the outer loop, so ids run along a row before going down. The cell at r = 2, c = 3
    // gets id 1037 + 13 = 1050 at x = 67, y = 30. The last cell gets 1061, directly below
    // kDivisorField at 1062, so a larger grid would collide with that id. The steps of 21 and 13
    // leave a gap of one unit between cells of 20 × 12.
    for (int r = 0; r < 5; ++r) {
      for (int c = 0; c < 5; ++c) {
        d.controls.push_back(
            C(ids::kFirstCell + 5 * r + c, K::kEdit, "", 4 + 21 * c, 4 + 13 * r, 20, 12, kField));
      }
    }
    d.controls.push_back(C(ids::kDivisorField, K::kEdit, "", 26, 71, 23, 12, kField));
    d.controls.push_back(
        C(kNoControlId, K::kLabel, "DivBy:", 1, 73, 24, 8, kRightAligned | kGroupStart));
    return d;
  }();
  return t;
}

// The list box covers the whole window, so its 186 × 94 must change along with the window's size.
// Extended selection lets several entries be marked at once, which the menu's Delete Selections
// relies on.
const DialogTemplate& FileListTemplate() {
  static const DialogTemplate t = [] {
    DialogTemplate d;
    d.id = ids::kFileListTemplate;
    d.caption = "MultiFileList";
    d.width = 186;
    d.height = 94;
    d.style = kCaption | kSystemMenu | kSizingBorder | kAcceptFiles;
    d.controls = {
        C(ids::kBatchList, K::kListBox, "", 0, 0, 186, 94,
          kBorder | kVScrollBar | kTabStop | kExtendedSelect | kNoIntegralHeight | kNotify)};
    return d;
  }();
  return t;
}

// The entries are listed in menu order, which is not the numeric order of their ids.
const MenuTemplate& EditMenuTemplate() {
  static const MenuTemplate m{ids::kEditMenu,
                              "Edit",
                              {{ids::kClearList, "Clear List"},
                               {ids::kDeleteSelections, "Delete Selections"},
                               {ids::kAddFiles, "Add Files..."}}};
  return m;
}

// Three group boxes from top to bottom, then the remember box and the buttons, which end at y 222
// in a window 226 high. An additional row pushes down everything below it and the window height.
// The letters marked with & (T, P, M, D, S, R, F, E) are all different, so each keyboard shortcut
// reaches one box; a new check box needs an unused letter.
const DialogTemplate& PreferencesTemplate() {
  static const DialogTemplate t = [] {
    DialogTemplate d;
    d.id = ids::kPreferencesTemplate;
    d.caption = "Skalivo Preferences";
    d.width = 222;
    d.height = 226;
    d.style = kCaption | kSystemMenu | kModalFrameDialog;
    // The check boxes need no border bits, only a place in the tab order.
    constexpr uint32_t kBox = kTabStop;
    d.controls = {
        C(kNoControlId, K::kGroupBox, "Photos", 4, 3, 214, 60, kStyleNone),
        C(ids::kPrefTurnUpright, K::kCheckBox, "&Turn photos upright", 12, 14, 200, 10, kBox),
        C(ids::kPrefKeepProfile, K::kCheckBox, "Keep the colour &profile", 12, 26, 200, 10, kBox),
        C(ids::kPrefKeepMetadata, K::kCheckBox, "Keep other &metadata (EXIF, XMP)", 12, 38, 200, 10,
          kBox),
        C(ids::kPrefKeepDates, K::kCheckBox, "Keep the files' &dates", 12, 50, 200, 10, kBox),
        C(kNoControlId, K::kGroupBox, "Output", 4, 66, 214, 56, kStyleNone),
        C(kNoControlId, K::kLabel, "JPEG quality:", 8, 79, 56, 9, kRightAligned),
        C(ids::kPrefJpegQuality, K::kEdit, "", 68, 77, 30, 12, kField),
        C(kNoControlId, K::kLabel, "WebP quality:", 106, 79, 56, 9, kRightAligned),
        C(ids::kPrefWebpQuality, K::kEdit, "", 166, 77, 30, 12, kField),
        C(ids::kPrefShrinkOnly, K::kCheckBox, "&Shrink only: never make a picture larger", 12, 94,
          200, 10, kBox),
        C(ids::kPrefDeleteToTrash, K::kCheckBox, "\"Delete Original\" moves files to the T&rash",
          12, 106, 200, 10, kBox),
        C(kNoControlId, K::kGroupBox, "Batch", 4, 125, 214, 62, kStyleNone),
        C(ids::kPrefBatchIntoFolder, K::kCheckBox,
          "Write a batch into a &folder, not over its files", 12, 136, 200, 10, kBox),
        C(kNoControlId, K::kLabel, "Folder:", 8, 151, 36, 9, kRightAligned),
        C(ids::kPrefBatchFolder, K::kEdit, "", 48, 149, 164, 12, kField),
        C(kNoControlId, K::kLabel, "Names:", 8, 165, 36, 9, kRightAligned),
        C(ids::kPrefNamePattern, K::kEdit, "", 48, 163, 164, 12, kField),
        C(kNoControlId, K::kLabel, "Names take {stem} {ext} {width} {height}", 48, 177, 168, 8,
          kStyleNone),
        C(ids::kPrefRememberForm, K::kCheckBox, "R&emember the main window's settings", 12, 192,
          200, 10, kBox),
        C(ids::kOk, K::kPushButton, "OK", 120, 208, 46, 14, kTabStop | kDefaultButton),
        C(ids::kCancel, K::kPushButton, "Cancel", 170, 208, 46, 14, kTabStop),
    };
    return d;
  }();
  return t;
}

// The ids belong to the viewers' menu alone and don't overlap those of the edit menu.
const MenuTemplate& ViewerMenuTemplate() {
  static const MenuTemplate m{
      ids::kViewerMenu,
      "View",
      {{ids::kFitToWindow, "&Fit to Window"}, {ids::kActualSize, "&Actual Size"}}};
  return m;
}

// This entry and the Preferences entry sit in the same menu, so their shortcut letters, A and P,
// must stay different.
const std::string& AboutMenuText() {
  static const std::string s = "&About Skalivo...";
  return s;
}

const std::string& PreferencesMenuText() {
  static const std::string s = "&Preferences...";
  return s;
}

// Carriage returns stand between lines, not after the last one; the terminal text adds the final
// line end itself.
const std::string& UsageHeading() {
  static const std::string s = "Command line usage:\r  Skalivo <arg1>  ... <argN>\r  Where arg is:";
  return s;
}

const std::string& FirstArgumentList() {
  static const std::string s =
      "?\thelp message\r"
      "E\tSupress Error Msgs\r"
      "IFFF\tset input file to FFF\r"
      "OFFF\tset output file to FFF\r"
      "HNNN\tset height to NNN\r"
      "WNNN\tset width to NNN\r"
      "B\tuse best fit\r"
      "L\tuse at least fit\r"
      "X\tuse width fit\r"
      "Y\tuse height fit\r"
      "D\tdelete orginal file";
  return s;
}

// A line that starts with a tab has an empty argument column and continues the description of the
// argument above it, here the filter argument.
const std::string& SecondArgumentList() {
  static const std::string s =
      "C\tconfirm save\r"
      "T\twarn on overwrite\r"
      "VI\tview input image\r"
      "VO\tview output image\r"
      "FA,B,C...,DD\r"
      "\tuse filter with values:\r"
      "\tA,B,C,D,E\r"
      "\tF,G,H,I,J\r"
      "\t... etc\r"
      "  with DD being the divisor";
  return s;
}

// On a terminal a bare carriage return moves back to the start of the same line, so the usage
// lines would overwrite each other; each one becomes a line feed. "a\rb" turns into "a\nb\n", and
// the added line feed also keeps the next text from starting on the same line.
std::string AboutTextForTerminal() {
  auto lines = [](const std::string& text) {
    std::string out;
    for (char ch : text) {
      if (ch == '\r') {
        out += '\n';
      } else if (ch == '\t') {
        out += "\t";
      } else {
        out += ch;
      }
    }
    return out + "\n";
  };
  // Starting from a std::string makes the whole chain string concatenation rather than arithmetic
  // on literals. The double line feed leaves one blank line below the version.
  return std::string("Skalivo Version ") + kVersion + "\n\n" + lines(UsageHeading()) +
         lines(FirstArgumentList()) + lines(SecondArgumentList());
}

}  // namespace skalivo
