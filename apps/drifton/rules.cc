/*
 * Holds the arithmetic and decisions behind the window as free functions without window calls. A
 * drag passes through mapSelectionToShownFrame to frame pixels and through selectionFractions to
 * filter parameters; slider and button changes read the filter's parameters, alter some and write
 * them back. No state is kept between calls.
 */
#include "rules.h"

#include <algorithm>
#include <cstdint>

namespace drifton {

namespace {

// The mapping is 32-bit integer arithmetic; 64-bit intermediates give the same results for
// every realistic view and frame size and stay defined beyond them.
std::int32_t div(std::int64_t a, std::int64_t b) { return static_cast<std::int32_t>(a / b); }

}  // namespace

RECT mapSelectionToFrame(RECT t, const SelectionGeometry& g) {
    // A drag to the left or upwards arrives with its edges reversed.
    if (t.left > t.right) std::swap(t.left, t.right);
    if (t.top > t.bottom) std::swap(t.top, t.bottom);
    const std::int64_t xDiv = std::int64_t(g.clientWidth) * g.widthPercent;
    if (xDiv == 0 || g.heightPercent == 0 || g.clientHeight == 0) return RECT{0, 0, 0, 0};
    const std::int64_t wv = g.videoWidth, hv = g.videoHeight;
    RECT s;
    s.left = div(t.left * wv * 100, xDiv);
    s.right = div(t.right * wv * 100, xDiv);
    // Rows count from the bottom, so the drag's lower edge becomes s.top. With a client height of
    // 600, 100 percent and 240 rows, a drag from 0 to 150 gives top (600 - 150) * 240 / 600 = 180
    // and bottom 240.
    s.top = div((g.clientBottom - div(std::int64_t(t.bottom) * 100, g.heightPercent)) * hv, g.clientHeight);
    s.bottom = div((g.clientBottom - div(std::int64_t(t.top) * 100, g.heightPercent)) * hv, g.clientHeight);
    return s;
}

RECT fitVideoToBox(const RECT& box, int videoWidth, int videoHeight) {
    const std::int64_t bw = box.right - box.left, bh = box.bottom - box.top;
    if (videoWidth <= 0 || videoHeight <= 0 || bw <= 0 || bh <= 0) return box;
    // The side that limits: bw / bh against videoWidth / videoHeight, in integers.
    if (bw * videoHeight <= bh * videoWidth)
        return RECT{box.left, box.top, box.right, box.top + LONG(bw * videoHeight / videoWidth)};
    // Height limits here: an 800 by 300 box with 320 by 240 video gives a width of 300 * 320 / 240
    // = 400.
    return RECT{box.left, box.top, box.left + LONG(bh * videoWidth / videoHeight), box.bottom};
}

RECT mapSelectionToShownFrame(RECT t, const SelectionGeometry& g, const RECT& shown) {
    const RECT box{0, 0, LONG(std::int64_t(g.clientWidth) * g.widthPercent / 100),
                   LONG(std::int64_t(g.clientHeight) * g.heightPercent / 100)};
    // When the video fills the whole box, the percentage mapping applies; otherwise positions are
    // measured from the shown rectangle, excluding the unused strip.
    if (shown.left == box.left && shown.top == box.top && shown.right == box.right &&
        shown.bottom == box.bottom)
        return mapSelectionToFrame(t, g);
    if (t.left > t.right) std::swap(t.left, t.right);
    if (t.top > t.bottom) std::swap(t.top, t.bottom);
    const std::int64_t sw = shown.right - shown.left, sh = shown.bottom - shown.top;
    if (sw <= 0 || sh <= 0) return RECT{0, 0, 0, 0};
    const std::int64_t wv = g.videoWidth, hv = g.videoHeight;
    RECT s;
    s.left = div((t.left - shown.left) * wv, sw);
    s.right = div((t.right - shown.left) * wv, sw);
    s.top = div((shown.bottom - t.bottom) * hv, sh);
    s.bottom = div((shown.bottom - t.top) * hv, sh);
    return s;
}

void selectionFractions(const RECT& s, const RECT& videoRect, CamShiftParams& params) {
    // At least 1, so an empty rectangle cannot cause a division by zero.
    const double w = std::max<LONG>(1, videoRect.right - videoRect.left);
    const double h = std::max<LONG>(1, videoRect.bottom - videoRect.top);
    params.x = static_cast<float>(s.left / w);
    params.y = static_cast<float>(s.top / h);
    params.width = static_cast<float>((s.right - s.left) / w);
    params.height = static_cast<float>((s.bottom - s.top) / h);
}

// Leaves the selection's x, y, width and height untouched, which parameterSliderMoved relies on.
void readControls(const BarValues& bar, CamShiftParams& params) {
    params.sValue = bar.sValue;
    params.v1Value = bar.v1Value;
    params.v2Value = bar.v2Value;
    params.threshold = bar.threshold;
    params.bins = bar.bins;
    params.view = bar.view;
}

void parameterSliderMoved(ICamShift* camShift, const BarValues& bar) {
    if (!camShift) return;
    CamShiftParams params{};
    // Read first so that the current selection survives the write-back.
    camShift->GetParams(&params);
    const std::int32_t bins = params.bins;
    readControls(bar, params);
    camShift->SetParams(&params);
    // A new bin count needs a new histogram, so tracking restarts; other sliders take effect
    // without a restart.
    if (params.bins != bins) camShift->StartTracking();
}

void viewChosen(ICamShift* camShift, int view) {
    if (!camShift) return;
    CamShiftParams params{};
    camShift->GetParams(&params);
    params.view = view;
    camShift->SetParams(&params);
}

const char* trackingStatusText(const CamShiftStatus& status) {
    // Tested first, because without colour a lost object is a mere consequence.
    if (status.colourless)
        return "No colour in the picture: CamShift follows hue, and this video is greyscale or too pale "
               "(lower S Value?)";
    if (status.tracking && !status.found) return "Object lost: searching for its colour";
    return "Ready";
}

}  // namespace drifton
