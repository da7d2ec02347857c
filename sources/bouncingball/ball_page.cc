/*
 * Lets a user edit the ball through a property page. OnConnect obtains the ball's interface,
 * OnActivate copies its settings into the controls, and edits after that mark the page dirty.
 * OnApplyChanges reads the controls back, checks them and hands the whole set to SetSettings,
 * showing the outcome in a label at the bottom of the page. The interface is held from OnConnect
 * to OnDisconnect, and the methods in between use it without a null check.
 */
#include "ball_page.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "ball.h"
#include "com/number.h"
#include "media/errors.h"

namespace bouncingball {

namespace {

// Captions that are never addressed share the id -1. The kError label starts empty and is filled
// by OnApplyChanges.
ui::DialogTemplate pageTemplate() {
    using ui::ControlKind;
    namespace cs = ui::cs;
    const DWORD entry = cs::Border | cs::TabStop;
    ui::DialogTemplate t;
    t.cx = 200;
    t.cy = 100;
    t.controls = {
        {-1, ControlKind::Label, "Ball colour (RRGGBB)", 8, 10, 80, 9, cs::AlignLeft},
        {BallPage::kColour, ControlKind::Entry, "", 96, 8, 50, 13, entry},
        {-1, ControlKind::Label, "Ball radius (pixels)", 8, 28, 80, 9, cs::AlignLeft},
        {BallPage::kRadius, ControlKind::Entry, "", 96, 26, 30, 13, entry | cs::Digits},
        {-1, ControlKind::Label, "Speed (pixels/s)", 8, 46, 80, 9, cs::AlignLeft},
        {BallPage::kSpeed, ControlKind::Entry, "", 96, 44, 30, 13, entry | cs::Digits},
        {-1, ControlKind::Label, "Image size", 8, 64, 80, 9, cs::AlignLeft},
        {BallPage::kSize, ControlKind::DropDownList, "", 96, 62, 60, 60, cs::TabStop},
        {BallPage::kError, ControlKind::Label, "", 8, 84, 184, 9, cs::AlignLeft},
    };
    return t;
}

}  // namespace

CUnknown* BallPage::CreateInstance(IUnknown* pUnkOuter, HRESULT* phr) {
    auto* page = new (std::nothrow) BallPage(pUnkOuter);
    if (!page && phr) *phr = E_OUTOFMEMORY;
    return page;
}

BallPage::BallPage(IUnknown* pUnkOuter)
    : CBasePropertyPage("Bouncing Ball page", pUnkOuter, pageTemplate(), "Bouncing Ball") {}

// Fails when the object doesn't offer IBouncingBall, so the page can't be attached to some other
// filter.
HRESULT BallPage::OnConnect(IUnknown* pUnknown) {
    if (!pUnknown) return E_POINTER;
    return pUnknown->QueryInterface(IID_IBouncingBall, m_ball.putVoid());
}

HRESULT BallPage::OnDisconnect() {
    m_ball = nullptr;
    return S_OK;
}

HRESULT BallPage::OnActivate() {
    BouncingBallSettings s{};
    m_ball->GetSettings(&s);
    // Setting the texts below sends the same EN_CHANGE notices as typing does; the flag makes
    // OnReceiveMessage ignore them, so a freshly opened page isn't dirty.
    m_filling = true;
    char hex[16];
    // Zero padding keeps six digits: 0x000010 shows as 000010. The mask keeps the text within
    // them.
    std::snprintf(hex, sizeof hex, "%06X", unsigned(s.ballColour & 0xFFFFFF));
    SetDlgItemText(m_Dlg, kColour, hex);
    SetDlgItemInt(m_Dlg, kRadius, UINT(s.radius), FALSE);
    SetDlgItemInt(m_Dlg, kSpeed, UINT(s.speed), FALSE);
    int index = 0;
    // Entries are added in kSizes order, so a list index is also an index into kSizes, which
    // OnApplyChanges relies on. 320 x 240 is entry 2.
    for (const Size& size : kSizes) {
        const std::string text = std::to_string(size.width) + " x " + std::to_string(size.height);
        SendDlgItemMessage(m_Dlg, kSize, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        if (size.width == s.imageWidth && size.height == s.imageHeight)
            SendDlgItemMessage(m_Dlg, kSize, CB_SETCURSEL, WPARAM(index), 0);
        ++index;
    }
    m_filling = false;
    return S_OK;
}

// For WM_COMMAND the high word of wParam holds the notification code. The message goes on to the
// base class in either case.
INT_PTR BallPage::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg == WM_COMMAND && !m_filling) {
        const UINT code = HIWORD(wParam);
        if (code == EN_CHANGE || code == CBN_SELCHANGE) SetDirty();
    }
    return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

HRESULT BallPage::OnApplyChanges() {
    // Starting from the current settings preserves the background colour, which has no control on
    // this page.
    BouncingBallSettings s{};
    m_ball->GetSettings(&s);
    char text[32] = {};
    GetDlgItemText(m_Dlg, kColour, text, sizeof text);
    std::uint32_t colour = 0;
    const bool hex = com::parseNumber(std::string_view(text), &colour, 16);
    BOOL okRadius = FALSE, okSpeed = FALSE;
    const UINT radius = GetDlgItemInt(m_Dlg, kRadius, &okRadius, FALSE);
    const UINT speed = GetDlgItemInt(m_Dlg, kSpeed, &okSpeed, FALSE);
    const LRESULT sel = SendDlgItemMessage(m_Dlg, kSize, CB_GETCURSEL, 0, 0);
    // Leading zeros may be left out: FF parses to 0x0000FF. 1000000 parses too but exceeds 24
    // bits, so it is refused.
    if (!hex || colour > 0xFFFFFF) {
        SetDlgItemText(m_Dlg, kError, "The colour must be six hexadecimal digits, e.g. E02020.");
        return E_INVALIDARG;
    }
    // The limits repeat those of validSettings, so that the message can name the field at fault.
    if (!okRadius || radius < 2 || radius > 200) {
        SetDlgItemText(m_Dlg, kError, "The radius must lie between 2 and 200 pixels.");
        return E_INVALIDARG;
    }
    if (!okSpeed || speed > 2000) {
        SetDlgItemText(m_Dlg, kError, "The speed must lie between 0 and 2000 pixels a second.");
        return E_INVALIDARG;
    }
    s.ballColour = std::uint32_t(colour);
    s.radius = std::int32_t(radius);
    s.speed = std::int32_t(speed);
    // With nothing selected CB_GETCURSEL gives -1, and the size read from the source stays.
    if (sel >= 0 && sel < LRESULT(std::size(kSizes))) {
        s.imageWidth = kSizes[sel].width;
        s.imageHeight = kSizes[sel].height;
    }
    HRESULT hr = m_ball->SetSettings(&s);
    // A running graph gets its own message, since the values are fine and stopping is all that is
    // needed.
    if (hr == VFW_E_NOT_STOPPED)
        SetDlgItemText(m_Dlg, kError, "Stop the video to change the ball.");
    else if (FAILED(hr))
        SetDlgItemText(m_Dlg, kError, "The source refused these settings.");
    else
        SetDlgItemText(m_Dlg, kError, "");
    return hr;
}

}  // namespace bouncingball
