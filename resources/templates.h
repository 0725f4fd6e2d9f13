// The program's windows, menu and strings as data.
#ifndef SKALIVO_RESOURCES_TEMPLATES_H_
#define SKALIVO_RESOURCES_TEMPLATES_H_

#include <string>

#include "platform/dialog_template.h"

namespace skalivo {

const DialogTemplate& AboutBoxTemplate();      // 100
const DialogTemplate& MainWindowTemplate();    // 102
const DialogTemplate& ViewerTemplate();        // 129
const DialogTemplate& FilterWindowTemplate();  // 131
const DialogTemplate& FileListTemplate();      // 132
const MenuTemplate& EditMenuTemplate();        // 133
const DialogTemplate& PreferencesTemplate();   // 140
const MenuTemplate& ViewerMenuTemplate();      // 134: fit to window, actual size

// String 101: the window menu's About entry.
const std::string& AboutMenuText();
// The window menu's entry of the Preferences form.
const std::string& PreferencesMenuText();

// "Execute" during a run: it stops the run after the file at hand.
inline constexpr char kExecuteText[] = "Execute";
inline constexpr char kStopText[] = "Stop";
inline constexpr char kStoppingText[] = "Stopping...";

// The about box's usage texts, lines separated by a carriage return, the
// argument and its description by a tab.
const std::string& UsageHeading();
const std::string& FirstArgumentList();
const std::string& SecondArgumentList();

// The about text for a terminal: version line and usage, lines ending in a
// line feed.
std::string AboutTextForTerminal();

}  // namespace skalivo

#endif  // SKALIVO_RESOURCES_TEMPLATES_H_
