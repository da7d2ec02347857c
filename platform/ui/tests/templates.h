// Templates the tests share: a 3D-demo-like control dialog and a names dialog built by code.
#pragma once

#include <cstdio>

#include "ui/dialog.h"

namespace uitest {

using namespace ui;

// Builds the dialog descriptions that the window tests create for real and measure. Positions and
// sizes are in dialog units, not pixels; a test converts them with DialogUnits to learn where each
// control must appear. Each call returns a fresh value, so a test may change its copy, as the
// slider test does with the style. Control ids and the order of the controls are part of the
// contract, because tests look controls up by both.
inline DialogTemplate controlDialog() {
    DialogTemplate t;
    t.caption = "Trinocle Demo";
    t.pointSize = 8;
    t.cx = 233;
    t.cy = 132;
    t.style = ds::Caption | ds::SystemMenu | ds::MinimizeBox | ds::ModalFrame | ds::Visible | ds::Popup;
    // The Digits flag is what makes typing "4a2" into one of these entries leave "42".
    const DWORD entry = cs::Digits | cs::Border | cs::TabStop;
    // Each row is id, kind, text, x, y, width, height, style. Keep the order: the rendering test
    // takes "Camera Calibration" as controls[18]. Controls with id -1 cannot be looked up one by
    // one, so nothing may depend on finding them by id.
    t.controls = {
        {1016, ControlKind::Entry, "", 75, 34, 19, 13, entry},
        {1018, ControlKind::Entry, "", 106, 33, 19, 13, entry},
        {1007, ControlKind::PushButton, "&Calibrate Cameras", 20, 23, 50, 21, cs::Multiline | cs::TabStop},
        {1004, ControlKind::Entry, "", 81, 73, 32, 13, entry},
        {1006, ControlKind::Entry, "", 81, 90, 32, 12, entry},
        {1011, ControlKind::Entry, "", 81, 106, 32, 12, entry},
        {1008, ControlKind::CheckBox, "Color classified pixels", 130, 73, 80, 10, cs::Auto | cs::TabStop},
        {1010, ControlKind::CheckBox, "Bounding box", 130, 86, 57, 10, cs::Auto | cs::TabStop},
        {1000, ControlKind::PushButton, "Exit", 176, 111, 50, 14, cs::Default | cs::TabStop},
        {-1, ControlKind::Label, "Number of objects", 9, 76, 65, 9, cs::AlignRight},
        {1101, ControlKind::Label, "", 139, 17, 80, 9, cs::AlignLeft},
        {1102, ControlKind::Label, "", 139, 30, 80, 9, cs::AlignLeft},
        {1103, ControlKind::Label, "", 139, 43, 80, 9, cs::AlignLeft},
        {1015, ControlKind::Label, "Checkerboard Width     Height", 71, 14, 57, 18, cs::AlignCentre},
        {1005, ControlKind::Label, "Threshold", 14, 91, 60, 10, cs::AlignRight},
        {1009, ControlKind::Label, "Min size", 14, 107, 60, 10, cs::AlignRight},
        {-1, ControlKind::GroupBox, "Tracker Config", 7, 61, 113, 64, 0},
        {-1, ControlKind::GroupBox, "Output Config", 123, 61, 103, 39, 0},
        {-1, ControlKind::GroupBox, "Camera Calibration", 7, 7, 125, 47, 0},
        {-1, ControlKind::GroupBox, "Tracker Results", 135, 7, 91, 47, 0},
    };
    return t;
}

// Three controls per camera, then OK and Cancel: a template made by code at run time.
inline DialogTemplate namesDialog(int n) {
    DialogTemplate t;
    t.caption = "Camera Intrinsics Filenames";
    t.cx = 200;
    // With n = 2 the height is 75: rows start at y = 10 and 30, the last entry ends at 43, and the
    // buttons stand at 75 - 20 = 55.
    t.cy = 20 * n + 35;
    t.style = ds::Caption | ds::ModalFrame | ds::Popup | ds::SetForeground;
    // Row i uses ids 20 + i, 40 + i and 60 + i. The three ranges stay apart for n up to 20; a 21st
    // label would take id 40, which is the first entry.
    for (int i = 0; i < n; ++i) {
        char label[32];
        std::snprintf(label, sizeof label, "Camera %d", i + 1);
        t.controls.push_back({20 + i, ControlKind::Label, label, 10, 20 * i + 12, 40, 13, cs::AlignLeft});
        t.controls.push_back(
            {40 + i, ControlKind::Entry, "", 50, 20 * i + 10, 125, 13, cs::Border | cs::TabStop});
        t.controls.push_back({60 + i, ControlKind::PushButton, "...", 175, 20 * i + 10, 13, 13, cs::TabStop});
    }
    // The closing buttons come after all rows, so the entry of row i stays at index 3 * i + 1.
    t.controls.push_back(
        {IDOK, ControlKind::PushButton, "OK", 40, t.cy - 20, 50, 14, cs::Default | cs::TabStop});
    t.controls.push_back({IDCANCEL, ControlKind::PushButton, "Cancel", 110, t.cy - 20, 50, 14, cs::TabStop});
    return t;
}

// A parameter-bar-like child template with sliders and a radio group.
inline DialogTemplate paramBar() {
    DialogTemplate t;
    t.cx = 450;
    t.cy = 49;
    // A child style needs a parent window; the slider test replaces it with a popup style to show
    // the bar on its own.
    t.style = ds::Child | ds::Visible;
    // The Group flag on 1025 opens the radio group, and the one on slider 1028 ends it, so 1025 to
    // 1027 exclude one another.
    t.controls = {
        {-1, ControlKind::Label, "Threshold level", 6, 2, 62, 8, cs::AlignCentre},
        {1000, ControlKind::Slider, "", 6, 18, 62, 15, cs::Ticks | cs::TabStop},
        {-1, ControlKind::Label, "Histogram bins", 80, 2, 62, 8, cs::AlignCentre},
        {1001, ControlKind::Slider, "", 80, 18, 62, 15, cs::Ticks | cs::TabStop},
        {1003, ControlKind::Slider, "", 146, 2, 60, 11, cs::TabStop},
        {-1, ControlKind::GroupBox, "", 222, 2, 72, 43, 0},
        {1025, ControlKind::RadioButton, "Picture", 226, 7, 38, 8, cs::Auto | cs::Group | cs::TabStop},
        {1026, ControlKind::RadioButton, "Back Project", 226, 18, 52, 8, cs::Auto},
        {1027, ControlKind::RadioButton, "Histogram", 226, 29, 48, 8, cs::Auto},
        {1028, ControlKind::Slider, "", 302, 8, 80, 16, cs::Ticks | cs::TabStop | cs::Group},
        {1024, ControlKind::DropDownList, "", 390, 8, 55, 60, cs::Sorted | cs::TabStop},
    };
    return t;
}

}  // namespace uitest
