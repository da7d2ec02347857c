/*
 * Shows the filter's parameters and tracking status as text in two labels. OnConnect takes the two
 * interface pointers, refresh reads through them, and OnDisconnect drops them. The text is a
 * snapshot, renewed when the page is activated and when the button is clicked. Nothing here writes
 * back to the filter.
 */
#include "camshift_page.h"

#include <cstdio>
#include <new>
#include <string>

namespace camshift {

namespace {

ui::DialogTemplate pageTemplate() {
    using ui::ControlKind;
    namespace cs = ui::cs;
    ui::DialogTemplate t;
    t.cx = 220;
    t.cy = 112;
    t.controls = {
        {-1, ControlKind::GroupBox, "Parameters", 6, 4, 208, 46, 0},
        {CamShiftPage::kParams, ControlKind::Label, "", 12, 14, 196, 32, cs::AlignLeft},
        {-1, ControlKind::GroupBox, "Tracked object", 6, 54, 208, 36, 0},
        {CamShiftPage::kTracked, ControlKind::Label, "", 12, 64, 196, 22, cs::AlignLeft},
        {CamShiftPage::kRefresh, ControlKind::PushButton, "Refresh", 164, 94, 50, 14, cs::TabStop},
    };
    return t;
}

// Values other than 1 and 2 read as the picture, matching the default branch of
// FrameProcessor::process.
const char* viewName(int view) { return view == 1 ? "back projection" : view == 2 ? "histogram" : "picture"; }

}  // namespace

CUnknown* CamShiftPage::CreateInstance(IUnknown* pUnkOuter, HRESULT* phr) {
    auto* page = new (std::nothrow) CamShiftPage(pUnkOuter);
    // The nothrow new reports exhaustion as null, so the error code has to be set here; on success
    // *phr stays as the caller left it.
    if (!page && phr) *phr = E_OUTOFMEMORY;
    return page;
}

CamShiftPage::CamShiftPage(IUnknown* pUnkOuter)
    : CBasePropertyPage("CamShift page", pUnkOuter, pageTemplate(), "CamShift") {}

HRESULT CamShiftPage::OnConnect(IUnknown* pUnknown) {
    if (!pUnknown) return E_POINTER;
    HRESULT hr = pUnknown->QueryInterface(IID_ICamShift, m_camShift.putVoid());
    if (FAILED(hr)) return hr;
    // The status interface is optional: its result is ignored, and without it refresh shows "Not
    // tracking".
    pUnknown->QueryInterface(IID_ICamShiftStatus, m_status.putVoid());
    return S_OK;
}

HRESULT CamShiftPage::OnDisconnect() {
    m_camShift = nullptr;
    m_status = nullptr;
    return S_OK;
}

HRESULT CamShiftPage::OnActivate() {
    refresh();
    return S_OK;
}

INT_PTR CamShiftPage::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    // Only the button's click is consumed; other messages and notifications go to the base class.
    if (uMsg == WM_COMMAND && LOWORD(wParam) == kRefresh && HIWORD(wParam) == BN_CLICKED) {
        refresh();
        return 1;
    }
    return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

void CamShiftPage::refresh() {
    if (!m_Dlg || !m_camShift) return;
    CamShiftParams p{};
    m_camShift->GetParams(&p);
    char text[320];
    // snprintf cuts the text at the buffer's size, so very large fractions shorten it instead of
    // overrunning it.
    std::snprintf(text, sizeof text,
                  "Selection x %.3f  y %.3f  width %.3f  height %.3f\n"
                  "S %d   V1 %d   V2 %d   Threshold %d   Bins %d\nView: %s",
                  double(p.x), double(p.y), double(p.width), double(p.height), p.sValue, p.v1Value, p.v2Value,
                  p.threshold, p.bins, viewName(p.view));
    SetDlgItemText(m_Dlg, kParams, text);
    CamShiftStatus s{};
    // The order matters: the pointer is tested before the call, and s.tracking counts only once
    // the call has succeeded.
    if (!m_status || FAILED(m_status->GetStatus(&s)) || !s.tracking) {
        SetDlgItemText(m_Dlg, kTracked, "Not tracking");
        return;
    }
    // fillStatus sets centre, size and angle only for a found object, so this branch prints just
    // the search window.
    if (!s.found)
        std::snprintf(text, sizeof text, "Searching in (%d, %d) %d x %d of a %d x %d frame", s.windowX,
                      s.windowY, s.windowWidth, s.windowHeight, s.frameWidth, s.frameHeight);
    else
        std::snprintf(text, sizeof text,
                      "Centre (%.1f, %.1f), %.0f x %.0f at %.0f degrees\nWindow (%d, %d) %d x %d of %d x %d",
                      double(s.cx), double(s.cy), double(s.length), double(s.width), double(s.angle),
                      s.windowX, s.windowY, s.windowWidth, s.windowHeight, s.frameWidth, s.frameHeight);
    SetDlgItemText(m_Dlg, kTracked, text);
}

}  // namespace camshift
