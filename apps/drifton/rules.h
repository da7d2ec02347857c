// Drifton's rules as plain functions, apart from any window: how a rubber band in the view maps to
// frame pixels, the fractions sent to the CamShift filter, and what the parameter bar sends.
#pragma once

#include "com/propertypage.h"  // RECT
#include "quensa/camshift.h"

namespace drifton {

// What the view and the video showed when the selection was made.
struct SelectionGeometry {
    int videoWidth, videoHeight;      // Wv, Hv: the frame size measured from the CamShift input
    int clientWidth, clientHeight;    // Wc, Hc: the view's client size
    int clientBottom;                 // Cb: the client rectangle's bottom (equal to Hc)
    int widthPercent, heightPercent;  // wp, hp: the window-size sliders (10..100)
};

// The tracker's rectangle (view client coordinates, normalised here) in frame pixels with y counted
// upward from the frame's bottom row, by the integer expressions
//   left   = t.left  * Wv * 100 / (Wc * wp)        top    = (Cb - t.bottom * 100 / hp) * Hv / Hc
//   right  = t.right * Wv * 100 / (Wc * wp)        bottom = (Cb - t.top    * 100 / hp) * Hv / Hc
// every division truncating toward zero. No clamping: a drag beyond the video maps outside the frame.
// A geometry with a zero divisor (a view without area) gives the empty rectangle.
RECT mapSelectionToFrame(RECT tracker, const SelectionGeometry& g);

// The largest rectangle of the video's aspect ratio inside box, at box's top-left corner, so that a
// picture is shown letterboxed, not stretched; box itself when the video's size is not known.
RECT fitVideoToBox(const RECT& box, int videoWidth, int videoHeight);

// The tracker's rectangle (view client coordinates) in frame pixels, y counted upward from the frame's
// bottom row, for a video shown in the rectangle shown (letterboxed). Where shown is the whole
// percent box (client size x percents), mapSelectionToFrame's integer expressions are used as they are.
RECT mapSelectionToShownFrame(RECT tracker, const SelectionGeometry& g, const RECT& shown);

// The rectangle fields of params from a selection S in frame pixels over a frame of videoRect's size
// (each side at least 1): x = S.left / W, y = S.top / H, width = (S.right - S.left) / W,
// height = (S.bottom - S.top) / H.
void selectionFractions(const RECT& s, const RECT& videoRect, CamShiftParams& params);

inline bool isEmptyRect(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

// The parameter bar's controls as values.
struct BarValues {
    int threshold;  // slider 1000
    int bins;       // slider 1001
    int sValue;     // slider 1003
    int v1Value;    // slider 1004
    int v2Value;    // slider 1005
    int view;       // 0 "Picture" checked, else 1 "Back Project" checked, else 2
};

// Copies the bar into the five integers and view of params; the rectangle is left as it is.
void readControls(const BarValues& bar, CamShiftParams& params);

// A parameter slider moved: GetParams, the bar's values, SetParams, and StartTracking when the bin
// count changed. Nothing without a filter.
void parameterSliderMoved(ICamShift* camShift, const BarValues& bar);
// A view radio button clicked: GetParams, view set, SetParams. Nothing without a filter.
void viewChosen(ICamShift* camShift, int view);

// The status bar's idle text for the CamShift filter's last frame: a picture without colour, an object
// lost while following it, or "Ready".
const char* trackingStatusText(const CamShiftStatus& status);

}  // namespace drifton
