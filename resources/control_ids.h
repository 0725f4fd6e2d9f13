// Identifiers of the windows' controls, commands and resources.
#ifndef SKALIVO_RESOURCES_CONTROL_IDS_H_
#define SKALIVO_RESOURCES_CONTROL_IDS_H_

namespace skalivo::ids {

// Resources.
inline constexpr int kAboutTemplate = 100;
inline constexpr int kAboutMenuString = 101;
inline constexpr int kMainTemplate = 102;
inline constexpr int kIcon = 128;
inline constexpr int kViewerTemplate = 129;
inline constexpr int kFilterTemplate = 131;
inline constexpr int kFileListTemplate = 132;
inline constexpr int kEditMenu = 133;
inline constexpr int kPreferencesTemplate = 140;
inline constexpr int kViewerMenu = 134;

// The window menu's About entry.
inline constexpr int kAboutCommand = 16;

// Dialog OK and Cancel buttons.
inline constexpr int kOk = 1;
inline constexpr int kCancel = 2;

// The main window.
inline constexpr int kWarnOnOverwrite = 1003;
inline constexpr int kFitWidth = 1004;
inline constexpr int kFitHeight = 1005;
inline constexpr int kBestFit = 1006;
inline constexpr int kDisplayInput = 1007;
inline constexpr int kDisplayOutput = 1008;
inline constexpr int kConfirmSave = 1009;
inline constexpr int kDeleteOriginal = 1010;
inline constexpr int kWidthField = 1011;
inline constexpr int kHeightField = 1012;
inline constexpr int kApplyFilter = 1013;
inline constexpr int kAtLeast = 1014;
inline constexpr int kBrowseInput = 1016;
inline constexpr int kBrowseOutput = 1017;
inline constexpr int kSourceSize = 1018;
inline constexpr int kOutputSize = 1019;
inline constexpr int kProgress = 1022;
inline constexpr int kExecute = 1023;
inline constexpr int kInputField = 1030;
inline constexpr int kOutputField = 1032;
inline constexpr int kMulti = 1033;
inline constexpr int kSetup = 1036;
inline constexpr int kVersionText = 1065;

// The about box.
inline constexpr int kAboutVersion = 1034;

// The kernel window: cell k is field kFirstCell + k.
inline constexpr int kFirstCell = 1037;
inline constexpr int kDivisorField = 1062;

// The batch list and its menu.
inline constexpr int kBatchList = 1064;
inline constexpr int kDeleteSelections = 32771;
inline constexpr int kClearList = 32772;
inline constexpr int kAddFiles = 32773;

// The main window's menu entry of the Preferences form, and the form.
inline constexpr int kPreferencesCommand = 32790;
inline constexpr int kPrefTurnUpright = 2001;
inline constexpr int kPrefKeepProfile = 2002;
inline constexpr int kPrefKeepMetadata = 2003;
inline constexpr int kPrefKeepDates = 2004;
inline constexpr int kPrefJpegQuality = 2005;
inline constexpr int kPrefWebpQuality = 2006;
inline constexpr int kPrefShrinkOnly = 2007;
inline constexpr int kPrefBatchIntoFolder = 2008;
inline constexpr int kPrefBatchFolder = 2009;
inline constexpr int kPrefNamePattern = 2010;
inline constexpr int kPrefDeleteToTrash = 2011;
inline constexpr int kPrefRememberForm = 2012;

// The viewers' menu.
inline constexpr int kFitToWindow = 32781;
inline constexpr int kActualSize = 32782;

// The viewers' picture control.
inline constexpr int kPicture = 65535;

}  // namespace skalivo::ids

#endif  // SKALIVO_RESOURCES_CONTROL_IDS_H_
