// Drifton's resources: command and control ids, texts, the parameter bar and the About box.
#pragma once

#include "ui/dialog.h"

namespace drifton {

// Commands.
constexpr int ID_SHOW_BACK_PROJECT = 32774;  // on the toolbar, never handled: always disabled
constexpr int ID_SOURCE_CAMERA = 32775;
constexpr int ID_SOURCE_BALL = 32776;
constexpr int ID_SOURCE_MOVIE = 32777;
constexpr int ID_PLAY_PAUSE = 32778;
constexpr int ID_FILE_NEW = 57600;
constexpr int ID_FILE_OPEN = 57601;

// The parameter bar (template 130) and its controls.
constexpr int IDD_PARAM_BAR = 130;
constexpr int IDC_PARAM_BAR = 1002;  // the bar's child id in the frame
constexpr int IDC_THRESHOLD = 1000;
constexpr int IDC_BINS = 1001;
constexpr int IDC_S = 1003;
constexpr int IDC_V1 = 1004;
constexpr int IDC_V2 = 1005;
constexpr int IDC_PICTURE = 1025;
constexpr int IDC_BACK_PROJECT = 1026;
constexpr int IDC_HISTOGRAM = 1027;
constexpr int IDC_WINDOW_WIDTH = 1028;
constexpr int IDC_WINDOW_HEIGHT = 1029;

// Graph events are directed to the main window with this message (the window does not handle it).
constexpr UINT WM_GRAPH_NOTIFY = WM_USER + 13;

inline constexpr const char* kAppTitle = "Drifton";
inline constexpr const char* kDocTitle = "Untitled - Drifton";
inline constexpr const char* kSourcePropertiesCaption = "Video Source Properties";

ui::DialogTemplate paramBarTemplate();
ui::DialogTemplate aboutTemplate();

}  // namespace drifton
