/*
 * Shows a tracker's state in a dialog and sends the user's edits back to it through
 * IMultiObjectTracker. OnConnect obtains that interface, and refresh copies counts and colours
 * from the tracker into the controls whenever the page is activated, applied or told to learn
 * again. Edits to the count only mark the page dirty until OnApplyChanges sends them, while the
 * learn button acts at once. Two flags keep the directions apart: m_bDirty protects an unapplied
 * edit from refresh, and m_filling keeps refresh's own writing from counting as an edit.
 */
#include "multihue_page.h"

#include <cstdio>

#include "quensa/multihue.h"
#include "ui/win.h"

namespace multihue {

namespace {

// Colour lines run down the first column and then the second: object 11 stands at x = 8 + 106 =
// 114 and y = 42 + 3 * 12 = 78.
ui::DialogTemplate pageTemplate() {
    using ui::ControlKind;
    namespace cs = ui::cs;
    ui::DialogTemplate t;
    t.cx = 220;
    t.cy = 150;
    t.controls = {
        {-1, ControlKind::Label, "Objects to follow (1 to 16):", 8, 10, 110, 9, cs::AlignLeft},
        {IDC_COUNT, ControlKind::Entry, "", 120, 8, 30, 13, cs::Border | cs::Digits | cs::TabStop},
        {IDC_RELEARN, ControlKind::PushButton, "Learn again", 158, 7, 54, 14, cs::TabStop},
        {IDC_FOUND, ControlKind::Label, "", 8, 26, 200, 9, cs::AlignLeft},
    };
    // Two columns of eight colour lines.
    for (int id = 0; id < MOT_MAX_OBJECTS; ++id)
        t.controls.push_back({IDC_COLOUR0 + id, ControlKind::Label, "", 8 + (id / 8) * 106,
                              42 + (id % 8) * 12, 100, 9, cs::AlignLeft});
    return t;
}

}  // namespace

CUnknown* MultihuePage::CreateInstance(IUnknown* pUnkOuter, HRESULT* phr) {
    auto* page = new (std::nothrow) MultihuePage(pUnkOuter);
    if (!page && phr) *phr = E_OUTOFMEMORY;
    return page;
}

MultihuePage::MultihuePage(IUnknown* pUnkOuter)
    : CBasePropertyPage("Multihue page", pUnkOuter, pageTemplate(), "Multihue") {}

// A failed query is returned as it is, so the page does not connect to an object without the
// interface.
HRESULT MultihuePage::OnConnect(IUnknown* pUnknown) {
    return pUnknown->QueryInterface(IID_IMultiObjectTracker, m_tracker.putVoid());
}

HRESULT MultihuePage::OnDisconnect() {
    m_tracker.reset();
    return S_OK;
}

HRESULT MultihuePage::OnActivate() {
    refresh();
    return S_OK;
}

void MultihuePage::refresh() {
    int count = 0, found = 0;
    m_tracker->GetNumberOfObjects(&count);
    m_tracker->GetFoundObjectCount(&found);
    // A number typed but not yet applied stays in the entry; only the other controls are updated.
    if (!m_bDirty) {
        // Writing the entry raises EN_CHANGE while the call is still running, so the flag has to
        // enclose it.
        m_filling = true;
        SetDlgItemInt(m_Dlg, IDC_COUNT, static_cast<UINT>(count), TRUE);
        m_filling = false;
    }
    SetDlgItemText(m_Dlg, IDC_FOUND, ("Found in the last frame: " + std::to_string(found)).c_str());
    for (int id = 0; id < MOT_MAX_OBJECTS; ++id) {
        // Starts out empty, so that lines from count upwards are blanked when fewer objects are
        // followed than before.
        char line[48] = "";
        DWORD rgb = 0;
        if (id < count)
            std::snprintf(line, sizeof line,
                          m_tracker->GetObjectColour(id, &rgb) == S_OK ? "Object %d: #%06X"
                                                                       : "Object %d: not learnt yet",
                          id, unsigned(rgb));
        SetDlgItemText(m_Dlg, IDC_COLOUR0 + id, line);
    }
}

HRESULT MultihuePage::OnApplyChanges() {
    BOOL ok = FALSE;
    const int count = static_cast<int>(GetDlgItemInt(m_Dlg, IDC_COUNT, &ok, TRUE));
    // The entry holds no readable number, for example because it is empty. The range is left to
    // the tracker to check.
    if (!ok) return E_INVALIDARG;
    const HRESULT hr = m_tracker->SetNumberOfObjects(count);
    if (SUCCEEDED(hr)) {
        // Cleared before refresh, which would otherwise skip the entry.
        m_bDirty = FALSE;
        refresh();
    }
    return hr;
}

INT_PTR MultihuePage::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    // Takes effect at once, without Apply; the message still goes on to the base class below.
    if (uMsg == WM_COMMAND && LOWORD(wParam) == IDC_RELEARN && HIWORD(wParam) == BN_CLICKED) {
        m_tracker->Relearn();
        refresh();
    }
    if (uMsg == WM_COMMAND && LOWORD(wParam) == IDC_COUNT && HIWORD(wParam) == EN_CHANGE && !m_filling)
        SetDirty();
    return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

}  // namespace multihue
