/*
 * Builds the layouts of the parameter bar and the About box in code, as templates that the dialog
 * classes turn into windows. The control ids set here are the ones CParamBar uses to reach its
 * sliders and buttons, so the two must agree. Both functions return a fresh template by value and
 * share no state.
 */
#include "resources.h"

#include "quensa/version.h"

namespace drifton {

// The window-size labels are 64 units wide rather than 49: our font is wider than the one the layout
// was drawn for, and "Window Height" would wrap.
ui::DialogTemplate paramBarTemplate() {
    using ui::ControlKind;
    namespace cs = ui::cs;
    ui::DialogTemplate t;
    t.pointSize = 8;
    t.cx = 450;
    t.cy = 49;
    // A child without caption or border, because the bar is embedded in the main frame.
    t.style = ui::ds::Child | ui::ds::Visible;
    const DWORD centre = cs::AlignCentre, left = cs::AlignLeft;
    // Labels and the group box carry the id -1 because no code addresses them. Group on Picture
    // opens the radio group and Group on the "Window Width" label closes it, so the three view
    // buttons exclude one another. Ranges and tick spacing are not part of the template;
    // CParamBar::Initialise sets them.
    t.controls = {
        {-1, ControlKind::Label, "Threshold level", 6, 2, 62, 8, centre},
        {-1, ControlKind::Label, "0", 6, 9, 16, 8, centre},
        {-1, ControlKind::Label, "1", 58, 9, 16, 8, centre},
        {IDC_THRESHOLD, ControlKind::Slider, "", 6, 18, 62, 15, cs::Ticks | cs::TabStop},
        {-1, ControlKind::Label, "Histogram bins", 80, 2, 62, 8, centre},
        {-1, ControlKind::Label, "10", 80, 9, 16, 8, centre},
        {-1, ControlKind::Label, "120", 126, 10, 16, 8, centre},
        {IDC_BINS, ControlKind::Slider, "", 80, 18, 62, 15, cs::Ticks | cs::TabStop},
        {IDC_S, ControlKind::Slider, "", 146, 2, 60, 11, cs::TabStop},
        {-1, ControlKind::Label, "S", 209, 2, 8, 8, left},
        {IDC_V1, ControlKind::Slider, "", 146, 13, 60, 12, cs::TabStop},
        {-1, ControlKind::Label, "V1", 206, 15, 11, 8, left},
        {IDC_V2, ControlKind::Slider, "", 146, 27, 60, 12, cs::TabStop},
        {-1, ControlKind::Label, "V2", 206, 28, 11, 8, left},
        {-1, ControlKind::GroupBox, "", 222, 2, 72, 43, 0},
        {IDC_PICTURE, ControlKind::RadioButton, "Picture", 226, 7, 38, 8, cs::Auto | cs::Group | cs::TabStop},
        {IDC_BACK_PROJECT, ControlKind::RadioButton, "Back Project", 226, 18, 52, 8, cs::Auto | cs::TabStop},
        {IDC_HISTOGRAM, ControlKind::RadioButton, "Histogram", 226, 29, 48, 8, cs::Auto | cs::TabStop},
        {-1, ControlKind::Label, "Window Width", 296, 1, 64, 9, left | cs::Group},
        {IDC_WINDOW_WIDTH, ControlKind::Slider, "", 302, 8, 80, 16, cs::Ticks | cs::TabStop},
        {-1, ControlKind::Label, "Window Height", 296, 24, 64, 9, left},
        {IDC_WINDOW_HEIGHT, ControlKind::Slider, "", 302, 29, 80, 16, cs::Ticks | cs::TabStop},
    };
    return t;
}

ui::DialogTemplate aboutTemplate() {
    using ui::ControlKind;
    namespace cs = ui::cs;
    ui::DialogTemplate t;
    t.caption = "About Drifton";
    t.pointSize = 8;
    t.cx = 235;
    t.cy = 55;
    // Unlike the bar, this is a separate popup window with a caption and a system menu.
    t.style = ui::ds::Caption | ui::ds::SystemMenu | ui::ds::ModalFrame | ui::ds::Popup;
    // The version is joined to the text by literal concatenation, so QUENSA_VERSION must be a
    // string literal. IDOK is the default button, which lets Enter close the box.
    t.controls = {
        {-1, ControlKind::Label, "@-4circle", 11, 17, 20, 20, cs::AlignCentre},
        {-1, ControlKind::Label, "Drifton Version " QUENSA_VERSION, 40, 10, 119, 8, cs::AlignLeft},
        {IDOK, ControlKind::PushButton, "OK", 178, 7, 50, 14, cs::Default | cs::Group | cs::TabStop},
    };
    return t;
}

}  // namespace drifton
