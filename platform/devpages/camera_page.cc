/*
 * Shows a camera's description, pixel formats and adjustable controls on a property page and sends
 * the user's edits back to the device. The dialog template lays out a fixed number of rows, each
 * with every kind of editor hidden; activation reads the camera, caches its controls and reveals
 * the one editor that fits each row. Later messages only refresh the number beside a slider and
 * mark the page dirty. Nothing reaches the camera until the changes are applied, when widget
 * values are compared with the cached ones. Connection must come before activation, which uses the
 * camera pointer unchecked.
 */
#include "camera_page.h"

#include <cstdio>
#include <new>
#include <string>

namespace devpages {

namespace {

constexpr int kRowHeight = 14;
constexpr int kRowsTop = 76;

// Builds the dialog with room for kMaxRows rows, whatever the camera offers. The slider, check box
// and drop-down list of a row share the same left edge, so all start hidden and OnActivate shows
// just one. Row 2, for example, has y = 76 + 2 * 14 = 104, with its label two units lower at 106.
ui::DialogTemplate pageTemplate() {
    using ui::ControlKind;
    namespace cs = ui::cs;
    ui::DialogTemplate t;
    t.cx = 250;
    t.cy = kRowsTop + CameraPage::kMaxRows * kRowHeight + 6;
    t.controls = {
        {CameraPage::kDescription, ControlKind::Label, "", 8, 6, 236, 28, cs::AlignLeft},
        {CameraPage::kFormats, ControlKind::Label, "", 8, 36, 150, 36, cs::AlignLeft},
        {CameraPage::kFormatList, ControlKind::DropDownList, "", 162, 36, 82, 60, cs::TabStop | cs::Hidden},
        {CameraPage::kNoControls, ControlKind::Label, "", 8, kRowsTop, 236, 9, cs::AlignLeft | cs::Hidden},
    };
    for (int i = 0; i < CameraPage::kMaxRows; ++i) {
        const int y = kRowsTop + i * kRowHeight;
        const DWORD hidden = cs::Hidden;
        t.controls.push_back(
            {CameraPage::kRowLabel + i, ControlKind::Label, "", 8, y + 2, 86, 9, cs::AlignLeft | hidden});
        t.controls.push_back(
            {CameraPage::kRowSlider + i, ControlKind::Slider, "", 96, y, 110, 12, cs::TabStop | hidden});
        t.controls.push_back(
            {CameraPage::kRowValue + i, ControlKind::Label, "", 210, y + 2, 34, 9, cs::AlignLeft | hidden});
        t.controls.push_back({CameraPage::kRowCheck + i, ControlKind::CheckBox, "", 96, y + 1, 12, 10,
                              cs::Auto | cs::TabStop | hidden});
        t.controls.push_back(
            {CameraPage::kRowList + i, ControlKind::DropDownList, "", 96, y, 110, 60, cs::TabStop | hidden});
    }
    return t;
}

}  // namespace

// Writes phr only when the allocation fails; the nothrow form of new gives null there instead of
// an exception.
CUnknown* CameraPage::CreateInstance(IUnknown* pUnkOuter, HRESULT* phr) {
    auto* page = new (std::nothrow) CameraPage(pUnkOuter);
    if (!page && phr) *phr = E_OUTOFMEMORY;
    return page;
}

CameraPage::CameraPage(IUnknown* pUnkOuter)
    : CBasePropertyPage("Camera page", pUnkOuter, pageTemplate(), "Camera") {}

// The result of QueryInterface is passed on, so connecting to an object without ICameraProperties
// fails.
HRESULT CameraPage::OnConnect(IUnknown* pUnknown) {
    if (!pUnknown) return E_POINTER;
    return pUnknown->QueryInterface(IID_ICameraProperties, m_camera.putVoid());
}

// Clearing the cached controls along with the camera leaves no row for OnReceiveMessage or
// OnApplyChanges to act on.
HRESULT CameraPage::OnDisconnect() {
    m_camera = nullptr;
    m_controls.clear();
    return S_OK;
}

HRESULT CameraPage::OnActivate() {
    // Until this is reset at the end, OnReceiveMessage does not take messages caused by filling
    // the widgets for user edits.
    m_filling = true;
    CameraDescription d;
    char text[512];
    if (SUCCEEDED(m_camera->GetDescription(&d)))
        std::snprintf(text, sizeof text, "%s (%s)\n%d x %d at %.3g frames a second\n%s", d.name.c_str(),
                      d.kind.c_str(), d.width, d.height, d.framesPerSecond, d.device.c_str());
    else
        std::snprintf(text, sizeof text, "No camera is bound to this source.");
    SetDlgItemText(m_Dlg, kDescription, text);
    std::string formats;
    if (!d.decodePath.empty()) formats = "Frames: " + d.decodePath;
    for (const std::string& line : d.formats) formats += "\n" + line;
    SetDlgItemText(m_Dlg, kFormats, formats.c_str());
    m_formatChoice = d.formatChoiceFourcc;
    // Without fourccs the list stays hidden and empty, so OnApplyChanges gets CB_ERR from it and
    // leaves the format alone.
    if (!d.fourccs.empty()) {
        SendDlgItemMessage(m_Dlg, kFormatList, CB_ADDSTRING, 0, LPARAM("Automatic"));
        SendDlgItemMessage(m_Dlg, kFormatList, CB_SETITEMDATA, 0, 0);
        int selected = 0;
        for (std::size_t k = 0; k < d.fourccs.size(); ++k) {
            // Takes the text before the first space, so "MJPG 640x480" would be listed as "MJPG";
            // a line without a space is used whole. This needs formats to run parallel to fourccs
            // and be at least as long.
            const std::string name = d.formats[k].substr(0, d.formats[k].find(' '));
            SendDlgItemMessage(m_Dlg, kFormatList, CB_ADDSTRING, 0, LPARAM(name.c_str()));
            // Entry 0 is Automatic, so fourccs[0] sits at index 1. The item data carries the code
            // that OnApplyChanges reads back.
            SendDlgItemMessage(m_Dlg, kFormatList, CB_SETITEMDATA, k + 1, LPARAM(d.fourccs[k]));
            if (d.fourccs[k] == d.formatChoiceFourcc) selected = int(k + 1);
        }
        SendDlgItemMessage(m_Dlg, kFormatList, CB_SETCURSEL, WPARAM(selected), 0);
        ShowWindow(GetDlgItem(m_Dlg, kFormatList), SW_SHOW);
    }

    std::vector<CameraControl> all;
    m_camera->GetControls(&all);
    // The template has only kMaxRows rows, so further controls are neither shown nor applied.
    m_controls.assign(all.begin(), all.begin() + std::min<std::size_t>(all.size(), kMaxRows));
    if (m_controls.empty()) {
        SetDlgItemText(m_Dlg, kNoControls,
                       d.kind == "Simulated camera" ? "A simulated camera has no controls."
                                                    : "The device lists no controls.");
        ShowWindow(GetDlgItem(m_Dlg, kNoControls), SW_SHOW);
    }
    for (int i = 0; i < int(m_controls.size()); ++i) {
        const CameraControl& c = m_controls[std::size_t(i)];
        SetDlgItemText(m_Dlg, kRowLabel + i, c.name.c_str());
        ShowWindow(GetDlgItem(m_Dlg, kRowLabel + i), SW_SHOW);
        // Holds the base id of the editor chosen for this row; adding i gives the widget to show
        // and enable.
        int shown = 0;
        switch (c.kind) {
            case CameraControl::Kind::Boolean:
                CheckDlgButton(m_Dlg, kRowCheck + i, c.value ? BST_CHECKED : BST_UNCHECKED);
                shown = kRowCheck;
                break;
            case CameraControl::Kind::Menu: {
                // Stays -1 if no menu entry matches the current value, which leaves the list
                // without a selection; rowValue then falls back to the cached value.
                int selected = -1;
                for (std::size_t k = 0; k < c.menu.size(); ++k) {
                    SendDlgItemMessage(m_Dlg, kRowList + i, CB_ADDSTRING, 0,
                                       LPARAM(c.menu[k].second.c_str()));
                    SendDlgItemMessage(m_Dlg, kRowList + i, CB_SETITEMDATA, k, LPARAM(c.menu[k].first));
                    if (c.menu[k].first == c.value) selected = int(k);
                }
                SendDlgItemMessage(m_Dlg, kRowList + i, CB_SETCURSEL, WPARAM(selected), 0);
                shown = kRowList;
                break;
            }
            case CameraControl::Kind::Integer:
                // The range goes in before the position, because a trackbar clamps its position to
                // the range it has. showValue must follow both, since it reads the number back
                // from the slider.
                SendDlgItemMessage(m_Dlg, kRowSlider + i, TBM_SETRANGEMIN, FALSE, c.minimum);
                SendDlgItemMessage(m_Dlg, kRowSlider + i, TBM_SETRANGEMAX, FALSE, c.maximum);
                SendDlgItemMessage(m_Dlg, kRowSlider + i, TBM_SETPOS, TRUE, c.value);
                ShowWindow(GetDlgItem(m_Dlg, kRowValue + i), SW_SHOW);
                showValue(i);
                shown = kRowSlider;
                break;
        }
        ShowWindow(GetDlgItem(m_Dlg, shown + i), SW_SHOW);
        // A read-only control stays visible but greyed out, and OnApplyChanges skips it.
        EnableWindow(GetDlgItem(m_Dlg, shown + i), c.readOnly ? FALSE : TRUE);
    }
    m_filling = false;
    return S_OK;
}

// Reads what the row's widget holds now, not what the camera was last given. The row must be an
// index into m_controls, whose kind tells which widget to ask.
std::int32_t CameraPage::rowValue(int row) const {
    const CameraControl& c = m_controls[std::size_t(row)];
    switch (c.kind) {
        case CameraControl::Kind::Boolean:
            return IsDlgButtonChecked(m_Dlg, kRowCheck + row) == BST_CHECKED ? 1 : 0;
        case CameraControl::Kind::Menu: {
            const LRESULT sel = SendDlgItemMessage(m_Dlg, kRowList + row, CB_GETCURSEL, 0, 0);
            return sel == CB_ERR ? c.value
                                 : std::int32_t(SendDlgItemMessage(m_Dlg, kRowList + row, CB_GETITEMDATA,
                                                                   WPARAM(sel), 0));
        }
        case CameraControl::Kind::Integer:
            break;
    }
    return std::int32_t(SendDlgItemMessage(m_Dlg, kRowSlider + row, TBM_GETPOS, 0, 0));
}

void CameraPage::showValue(int row) { SetDlgItemInt(m_Dlg, kRowValue + row, UINT(rowValue(row)), TRUE); }

// Tracks user edits, then hands every message to the base class, whether or not it was of interest
// here.
INT_PTR CameraPage::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (!m_filling && (uMsg == WM_HSCROLL || uMsg == WM_COMMAND)) {
        // A slider's WM_HSCROLL carries its window handle in lParam, while WM_COMMAND carries the
        // control id in the low word of wParam and the notification in the high word.
        const int id = uMsg == WM_HSCROLL ? GetDlgCtrlID(HWND(lParam)) : LOWORD(wParam);
        // Relies on the row id bases being multiples of 100 and on there being at most 100 rows:
        // kRowSlider + 3 then gives row 3.
        const int row = id % 100;
        if (id == kFormatList && uMsg == WM_COMMAND && HIWORD(wParam) == CBN_SELCHANGE) SetDirty();
        if (row < int(m_controls.size()) && id >= kRowSlider && id < kRowList + kMaxRows) {
            if (uMsg == WM_HSCROLL) showValue(row);
            if (uMsg == WM_HSCROLL || HIWORD(wParam) == BN_CLICKED || HIWORD(wParam) == CBN_SELCHANGE)
                SetDirty();
        }
    }
    return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

// Sends only what differs from the last known state. A failure does not stop the remaining
// controls from being tried, and the first failure is the one returned.
HRESULT CameraPage::OnApplyChanges() {
    HRESULT result = S_OK;
    const LRESULT format = SendDlgItemMessage(m_Dlg, kFormatList, CB_GETCURSEL, 0, 0);
    if (format != CB_ERR) {
        const auto fourcc =
            std::uint32_t(SendDlgItemMessage(m_Dlg, kFormatList, CB_GETITEMDATA, WPARAM(format), 0));
        if (fourcc != m_formatChoice) {
            result = m_camera->SetPixelFormat(fourcc);
            // Remembered only on success, so a refused format still counts as changed at the next
            // apply.
            if (SUCCEEDED(result)) m_formatChoice = fourcc;
        }
    }
    for (int i = 0; i < int(m_controls.size()); ++i) {
        CameraControl& c = m_controls[std::size_t(i)];
        if (c.readOnly) continue;
        const std::int32_t v = rowValue(i);
        // A control cached at 50 whose slider still reads 50 causes no call to the device; at 60
        // it is sent, and 60 becomes the cached value only if the camera accepts it.
        if (v == c.value) continue;
        const HRESULT hr = m_camera->SetControl(c.id, v);
        if (SUCCEEDED(hr))
            c.value = v;
        else if (SUCCEEDED(result))
            result = hr;
    }
    return result;
}

}  // namespace devpages
