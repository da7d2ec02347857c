// The 3D tracker's property page.
#include "trinocle_page.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "com/category.h"
#include "com/registry.h"
#include "com/runtime.h"
#include "intrinsics/filenames.h"
#include "quensa/networkcamerastext.h"
#include "quensa/trinoclestatisticstext.h"
#include "ui/win.h"

namespace trinocle {

// Shows the filter's settings in a dialog, sends edits back on Apply, and displays tracked
// positions and statistics while frames run. The layout built here goes to the base page in the
// constructor, and the code below addresses its controls by id. OnConnect registers the page as a
// callback and OnActivate fills the dialog; OnDeactivate and OnDisconnect undo these in reverse.
// Callback runs on streaming threads and reaches the dialog through the atomic m_statusDialog,
// which is set only between activation and deactivation. m_shownCameraCount holds the filter's
// camera count as last read or applied, and both Apply and calibration work from it.
ui::DialogTemplate trinoclePageTemplate() {
    using namespace ui;
    DialogTemplate t;
    t.pointSize = 8;
    t.cx = 233;
    t.cy = 230;
    t.controls = {
        {kCamerasLabel, ControlKind::Label, "Number of cameras", 14, 20, 70, 9, cs::AlignLeft},
        {kCameraCount, ControlKind::Entry, "", 90, 18, 28, 13, cs::Border | cs::Digits | cs::TabStop},
        {kTrackerLabel, ControlKind::Label, "Tracker", 14, 39, 70, 9, cs::AlignLeft},
        {kTrackerList, ControlKind::DropDownList, "", 90, 37, 130, 13, cs::Sorted | cs::TabStop},
        {kSizeAny, ControlKind::RadioButton, "Any size", 14, 57, 60, 10, cs::Auto | cs::Group | cs::TabStop},
        {kSize640, ControlKind::RadioButton, "640 \xC3\x97 480", 82, 57, 64, 10, cs::Auto},
        {kSize320, ControlKind::RadioButton, "320 \xC3\x97 240", 152, 57, 64, 10, cs::Auto},
        {kGroupBox, ControlKind::GroupBox, "", 7, 7, 219, 67, 0},
        {kCalibrate, ControlKind::PushButton, "Calibrate cameras ...", 7, 84, 84, 14, cs::TabStop},
        {kBoardLabel, ControlKind::Label, "Checkerboard Width     Height", 98, 80, 128, 9, cs::AlignLeft},
        {kBoardWidth, ControlKind::Entry, "", 150, 91, 24, 13, cs::Border | cs::Digits | cs::TabStop},
        {kBoardHeight, ControlKind::Entry, "", 190, 91, 24, 13, cs::Border | cs::Digits | cs::TabStop},
        {kStatusFirst + 0, ControlKind::Label, "", 7, 110, 219, 9, cs::AlignLeft},
        {kStatusFirst + 1, ControlKind::Label, "", 7, 120, 219, 9, cs::AlignLeft},
        {kStatusFirst + 2, ControlKind::Label, "", 7, 130, 219, 9, cs::AlignLeft},
        {kStatusFirst + 3, ControlKind::Label, "", 7, 140, 219, 9, cs::AlignLeft},
        // Added below dialog 101: the filter's live statistics.
        {kStatisticsGroup, ControlKind::GroupBox, "Statistics", 7, 152, 219, 73, 0},
        {kStatisticsFirst + 0, ControlKind::Label, "", 12, 162, 210, 9, cs::AlignLeft},
        {kStatisticsFirst + 1, ControlKind::Label, "", 12, 172, 210, 9, cs::AlignLeft},
        {kStatisticsFirst + 2, ControlKind::Label, "", 12, 182, 210, 9, cs::AlignLeft},
        {kStatisticsFirst + 3, ControlKind::Label, "", 12, 192, 210, 9, cs::AlignLeft},  // network cameras
        {kStatisticsFirst + 4, ControlKind::Label, "", 12, 202, 210, 9, cs::AlignLeft},  // ray residuals
        {kStatisticsFirst + 5, ControlKind::Label, "", 12, 212, 210, 9, cs::AlignLeft},  // the trackers
    };
    return t;
}

// Allocation does not throw: on failure the caller gets null, and E_OUTOFMEMORY if it passed a
// phr. On success *phr is left as it was.
CUnknown* CTrinoclePropertyPage::CreateInstance(IUnknown* pUnkOuter, HRESULT* phr) {
    auto* page = new (std::nothrow) CTrinoclePropertyPage(pUnkOuter);
    if (!page && phr) *phr = E_OUTOFMEMORY;
    return page;
}

CTrinoclePropertyPage::CTrinoclePropertyPage(IUnknown* pUnkOuter)
    : CBasePropertyPage("3d Tracker Property Page", pUnkOuter, trinoclePageTemplate(), "3d Tracker") {}

CTrinoclePropertyPage::~CTrinoclePropertyPage() = default;

// Adds the callback interface to those the base page answers for, so the page can be queried for
// it as a COM object.
STDMETHODIMP CTrinoclePropertyPage::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (riid == IID_ITrinocleCallback) return GetInterface(static_cast<ITrinocleCallback*>(this), ppv);
    return CBasePropertyPage::NonDelegatingQueryInterface(riid, ppv);
}

// Keeps the filter in a local until everything has succeeded. A non-null m_filter therefore means
// that the callback is registered, which OnDisconnect relies on when it removes it.
HRESULT CTrinoclePropertyPage::OnConnect(IUnknown* pUnknown) {
    m_filter = nullptr;
    ComPtr<ITrinocleFilter> filter;
    HRESULT hr = pUnknown->QueryInterface(IID_ITrinocleFilter, filter.putVoid());
    if (FAILED(hr)) return hr;
    // Before AddCallback: the callback reads it on streaming threads.
    m_accuracy = nullptr;
    m_quality = nullptr;
    // Both interfaces are optional: a filter without them still connects, and the code that uses
    // the pointers has to allow for null.
    filter.as(m_accuracy);
    filter.as(m_quality);
    hr = filter->AddCallback(static_cast<ITrinocleCallback*>(this));
    if (FAILED(hr)) {
        m_accuracy = nullptr;
        m_quality = nullptr;
        return hr;
    }
    m_filter = std::move(filter);
    return S_OK;
}

// The callback is removed before the pointers are cleared, because showStatistics reads m_accuracy
// and m_quality from streaming threads. A second call finds m_filter null and returns
// E_UNEXPECTED.
HRESULT CTrinoclePropertyPage::OnDisconnect() {
    if (!m_filter) return E_UNEXPECTED;
    // Once RemoveCallback returns, no streaming thread is inside Callback.
    m_filter->RemoveCallback(static_cast<ITrinocleCallback*>(this));
    m_filter = nullptr;
    m_accuracy = nullptr;
    m_quality = nullptr;
    return S_OK;
}

// Rebuilds the list from the registered tracker classes and selects the filter's current one. The
// combo box is emptied before m_itemClsids because its items hold pointers into that container.
void CTrinoclePropertyPage::fillTrackerList() {
    SendDlgItemMessage(m_Dlg, kTrackerList, CB_RESETCONTENT, 0, 0);
    m_itemClsids.clear();
    auto addItem = [&](const CLSID& clsid, const std::string& text) {
        LRESULT index =
            SendDlgItemMessage(m_Dlg, kTrackerList, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        if (index == CB_ERR) return index;
        m_itemClsids.push_back(clsid);
        // The list is sorted, so an item's index can shift as others are added and says nothing
        // about its place in m_itemClsids. The class id is therefore attached to the item by
        // address, which means stored elements must not move while the list is in use.
        SendDlgItemMessage(m_Dlg, kTrackerList, CB_SETITEMDATA, static_cast<WPARAM>(index),
                           reinterpret_cast<LPARAM>(&m_itemClsids.back()));
        return index;
    };
    ComPtr<ICatInformation> info;
    ComPtr<IEnumGUID> classes;
    CATID category = CATID_VideoTrackers;
    // Without the category manager or its list, the list stays empty (Apply then passes GUID_NULL).
    if (SUCCEEDED(com::createInstance(CLSID_StdComponentCategoriesMgr, info)) &&
        SUCCEEDED(info->EnumClassesOfCategories(1, &category, 0, nullptr, classes.put())) && classes) {
        CLSID clsid;
        ULONG fetched = 0;
        while (classes->Next(1, &clsid, &fetched) == S_OK && fetched == 1) {
            const std::string id = com::guidToString(clsid);
            std::string name;
            // The class's name is the default value of its key, read into 80 bytes.
            if (!com::regGetString(HKEY_CLASSES_ROOT, "CLSID\\" + id, "", name) || name.empty()) name = id;
            // 79 characters and the terminator make up the 80 bytes. A class shown by its id is
            // not cut, as the braced form of a GUID has 38 characters.
            if (name.size() > 79) name.resize(79);
            addItem(clsid, name);
        }
    }
    GUID current = GUID_NULL;
    m_filter->GetTrackerClsid(&current);
    // With no tracker class set, nothing is selected, and Apply reads that back as GUID_NULL, so
    // an untouched list counts as unchanged.
    if (current == GUID_NULL) return;
    const LRESULT count = SendDlgItemMessage(m_Dlg, kTrackerList, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        auto* data = reinterpret_cast<const CLSID*>(
            SendDlgItemMessage(m_Dlg, kTrackerList, CB_GETITEMDATA, static_cast<WPARAM>(i), 0));
        if (data && *data == current) {
            SendDlgItemMessage(m_Dlg, kTrackerList, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
            return;
        }
    }
    // A class outside the category (or not registered any more) is shown by its id.
    LRESULT index = addItem(current, com::guidToString(current));
    if (index != CB_ERR) SendDlgItemMessage(m_Dlg, kTrackerList, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

HRESULT CTrinoclePropertyPage::OnActivate() {
    if (!m_filter) return E_UNEXPECTED;
    // Posted rather than called, so the sheet is moved only once the message loop runs again,
    // after this activation has returned.
    PostMessage(m_Dlg, WM_APP, 0, 0);
    // Filling the controls sends the same change notifications as typing does. While this flag is
    // set OnReceiveMessage ignores them, so a freshly opened page does not start out dirty.
    m_initialising = true;
    fillTrackerList();
    int sizeCode = 0;
    m_filter->GetImageSize(&sizeCode);
    CheckRadioButton(m_Dlg, kSizeAny, kSize640,
                     sizeCode == TRINOCLE_SIZE_640x480   ? kSize640
                     : sizeCode == TRINOCLE_SIZE_320x240 ? kSize320
                                                         : kSizeAny);
    m_filter->GetNumberOfCameras(&m_shownCameraCount);
    SetDlgItemInt(m_Dlg, kCameraCount, static_cast<UINT>(m_shownCameraCount), TRUE);
    SetDlgItemInt(m_Dlg, kBoardWidth, 6, TRUE);
    SetDlgItemInt(m_Dlg, kBoardHeight, 4, TRUE);
    bool anyConnected = false, allConnected = false;
    m_filter->GetConnectionStatus(&anyConnected, &allConnected);
    // One connected pin is enough to lock the size, camera count and tracker. The board size and
    // the calibrate button stay usable, since calibration needs running cameras.
    if (anyConnected)
        for (int id : {kSizeAny, kSize640, kSize320, kCameraCount, kTrackerList})
            EnableWindow(GetDlgItem(m_Dlg, id), FALSE);
    showStatistics(m_Dlg);
    // Set last, so that streaming threads begin writing to the dialog only after it has been
    // filled.
    m_statusDialog = m_Dlg;
    m_initialising = false;
    return S_OK;
}

// Takes the dialog as a parameter because it runs both in OnActivate, before m_statusDialog is
// set, and in Callback with the handle loaded there. If there is no statistics text, all six lines
// keep what they show.
void CTrinoclePropertyPage::showStatistics(HWND dlg) {
    TrinocleStatisticsText text;
    if (!currentStatisticsText(m_accuracy.get(), &text)) return;
    SetDlgItemText(dlg, kStatisticsFirst + 0, text.sets.c_str());
    SetDlgItemText(dlg, kStatisticsFirst + 1, text.dropped.c_str());
    SetDlgItemText(dlg, kStatisticsFirst + 2, text.calibration.c_str());
    SetDlgItemText(dlg, kStatisticsFirst + 3, networkCamerasLine(m_accuracy.get()).c_str());
    SetDlgItemText(dlg, kStatisticsFirst + 4, text.residuals.c_str());
    // Inside a callback: this set's; on the UI thread: the last set's.
    TrinocleSetQuality quality;
    if (m_quality && SUCCEEDED(m_quality->GetSetQuality(&quality)))
        SetDlgItemText(dlg, kStatisticsFirst + 5, trinocleViewsText(quality).c_str());
}

// From here on, callbacks that load the handle return at once. The registration itself stays until
// OnDisconnect, so the page can be activated again without reconnecting.
HRESULT CTrinoclePropertyPage::OnDeactivate() {
    m_statusDialog = nullptr;
    return S_OK;
}

// The camera count is checked before anything is sent, so a bad one leaves the filter untouched.
// The image size is then set on each Apply, while the trackers are set only if the count or the
// class differs.
HRESULT CTrinoclePropertyPage::OnApplyChanges() {
    if (!m_filter) return E_UNEXPECTED;
    BOOL isNumber = FALSE;
    int count = static_cast<int>(GetDlgItemInt(m_Dlg, kCameraCount, &isNumber, TRUE));
    // Room for one character and the terminator, enough to tell an empty entry from an unusable
    // one. An empty entry copies 0 characters and keeps the count; "99999999999" does not fit an
    // int, so isNumber is false, but a character is copied and the entry is refused.
    char typed[2] = {};
    // An entry left empty keeps the cameras rather than removing them all.
    if (!isNumber && GetDlgItemText(m_Dlg, kCameraCount, typed, sizeof typed) == 0) {
        count = m_shownCameraCount;
    } else if (!isNumber || count < 0 || count > TRINOCLE_MAX_CAMERAS) {
        // Nothing is applied: the count goes back to the cameras there are, and the page stays dirty.
        const std::string text =
            "The number of cameras must be 0 to " + std::to_string(TRINOCLE_MAX_CAMERAS) + ".";
        MessageBox(m_Dlg, text.c_str(), "Trinocle", MB_OK);
        SetDlgItemInt(m_Dlg, kCameraCount, static_cast<UINT>(m_shownCameraCount), TRUE);
        return E_INVALIDARG;
    }
    if (IsDlgButtonChecked(m_Dlg, kSizeAny) == BST_CHECKED)
        m_filter->SetImageSize(TRINOCLE_SIZE_ANY);
    else if (IsDlgButtonChecked(m_Dlg, kSize640) == BST_CHECKED)
        m_filter->SetImageSize(TRINOCLE_SIZE_640x480);
    else if (IsDlgButtonChecked(m_Dlg, kSize320) == BST_CHECKED)
        m_filter->SetImageSize(TRINOCLE_SIZE_320x240);

    GUID selected = GUID_NULL;
    LRESULT index = SendDlgItemMessage(m_Dlg, kTrackerList, CB_GETCURSEL, 0, 0);
    if (index != CB_ERR) {
        auto* data = reinterpret_cast<const CLSID*>(
            SendDlgItemMessage(m_Dlg, kTrackerList, CB_GETITEMDATA, static_cast<WPARAM>(index), 0));
        if (data) selected = *data;
    }
    GUID current = GUID_NULL;
    m_filter->GetTrackerClsid(&current);
    // Returning here avoids a needless SetTrackers call, for instance when only the image size was
    // changed.
    if (count == m_shownCameraCount && selected == current) return S_OK;
    m_filter->SetTrackerClsid(&selected);
    HRESULT hr = m_filter->SetTrackers(count, nullptr);
    if (FAILED(hr)) return hr;
    // Moved on only after success, so that an entry emptied later, or the number of intrinsics
    // files asked for, matches the cameras the filter accepted.
    m_shownCameraCount = count;
    return S_OK;
}

// Ctrl held during the click asks for continuous calibration, and Shift asks for the intrinsics
// file names again. Otherwise the names from last time are reused as long as there is one per
// camera. The count is the applied one, so a number typed but not yet applied has no effect here.
// A board size that is missing or not positive, or a cancelled name dialog, ends the call
// silently.
void CTrinoclePropertyPage::calibrateCameras() {
    const bool continuous = GetKeyState(VK_CONTROL) < 0;
    const bool askNames = GetKeyState(VK_SHIFT) < 0 ||
                          m_intrinsicsFilenames.size() != static_cast<std::size_t>(m_shownCameraCount);
    BOOL ok = FALSE;
    const int width = static_cast<int>(GetDlgItemInt(m_Dlg, kBoardWidth, &ok, TRUE));
    if (!ok || width <= 0) return;
    const int height = static_cast<int>(GetDlgItemInt(m_Dlg, kBoardHeight, &ok, TRUE));
    if (!ok || height <= 0) return;
    if (askNames && !EditIntrinsicsFilenames(m_Dlg, m_shownCameraCount, m_intrinsicsFilenames)) return;
    std::vector<const char*> names;
    // These pointers refer into m_intrinsicsFilenames, which must stay unchanged until
    // CalibrateCameras returns.
    for (const std::string& name : m_intrinsicsFilenames) names.push_back(name.c_str());
    if (FAILED(m_filter->CalibrateCameras(width, height, names.data(), 1.0f, continuous))) {
        // The filter's reason under the message.
        std::string text = "Error in Calibrate_Cameras";
        TrinocleCalibrationReport report;
        if (m_accuracy && SUCCEEDED(m_accuracy->GetCalibrationReport(&report)) && !report.startError.empty())
            text += "\n\n" + report.startError;
        MessageBox(m_Dlg, text.c_str(), "Trinocle", MB_OK);
    }
}

// Puts the property sheet, two parents above the page, near the bottom right of the desktop. On a
// 1920 by 1080 desktop a 400 by 500 sheet goes to x = 1920 - 400 - 10 = 1510 and y = 1080 - 500 -
// 40 = 540.
void CTrinoclePropertyPage::placeSheet() {
    HWND sheet = GetParent(GetParent(m_Dlg));
    RECT desktop{}, box{};
    if (!sheet || !GetWindowRect(GetDesktopWindow(), &desktop) || !GetWindowRect(sheet, &box)) return;
    const int desktopWidth = desktop.right - desktop.left, desktopHeight = desktop.bottom - desktop.top;
    const int width = box.right - box.left, height = box.bottom - box.top;
    const int top = desktopHeight - height - 40;
    MoveWindow(sheet, desktopWidth - width - 10, top, width, height, TRUE);
    // A graph editor that owns the sheet moves to its left, so the two sit side by side.
    HWND owner = GetWindow(sheet, GW_OWNER);
    char title[101] = {};
    if (owner && GetWindowText(owner, title, sizeof title) > 0 && std::strstr(title, "GraphEdit"))
        MoveWindow(owner, 10, top, desktopWidth - width - 30, height, TRUE);
}

INT_PTR CTrinoclePropertyPage::OnReceiveMessage(HWND hwnd, UINT uMsg, WPARAM wParam, LPARAM lParam) {
    if (uMsg == WM_APP && hwnd == m_Dlg) {
        placeSheet();
    } else if (uMsg == WM_COMMAND) {
        const int id = LOWORD(wParam);
        const UINT code = HIWORD(wParam);
        if (id == kCalibrate && code == BN_CLICKED && m_filter) calibrateCameras();
        // Only the settings that Apply sends mark the page dirty. The board size is left out
        // because it is read at the moment of calibration.
        const bool edit = ((id == kSizeAny || id == kSize320 || id == kSize640) && code == BN_CLICKED) ||
                          (id == kTrackerList && (code == CBN_SELCHANGE || code == CBN_EDITCHANGE)) ||
                          (id == kCameraCount && code == EN_CHANGE);
        if (edit && !m_initialising) SetDirty();
    }
    return CBasePropertyPage::OnReceiveMessage(hwnd, uMsg, wParam, lParam);
}

STDMETHODIMP CTrinoclePropertyPage::Callback(const std::vector<TrackedObject3d>* objects, BYTE*,
                                             IMediaSample*) {
    // Loaded once, so the whole call writes to one dialog even if the page is deactivated
    // meanwhile.
    HWND dlg = m_statusDialog.load();
    if (!dlg || !objects) return S_OK;
    // Queued on the UI thread in order: the lines of this set end enabled, the others disabled.
    for (int i = 0; i < 4; ++i) EnableWindow(GetDlgItem(dlg, kStatusFirst + i), FALSE);
    for (const TrackedObject3d& object : *objects) {
        // There are four status labels, one for each id from 0 to 3; objects with other ids are
        // not shown. If an id occurs twice, the later object's position remains.
        if (object.id < 0 || object.id > 3) continue;
        char text[96];
        // Each coordinate takes at least six characters with one decimal, so 12.34 becomes "
        // 12.3" and the columns hold still for ordinary values. A very large value is cut at the
        // buffer's end.
        std::snprintf(text, sizeof text, "(%#6.1f, %#6.1f, %#6.1f)", double(object.x), double(object.y),
                      double(object.z));
        SetDlgItemText(dlg, kStatusFirst + object.id, text);
        EnableWindow(GetDlgItem(dlg, kStatusFirst + object.id), TRUE);
    }
    using Clock = std::chrono::steady_clock;
    const Clock::rep now = Clock::now().time_since_epoch().count();
    Clock::rep shown = m_statisticsShown.load();
    const Clock::rep period =
        std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(500)).count();
    // One thread of those that complete sets writes the lines per period.
    if (now - shown >= period && m_statisticsShown.compare_exchange_strong(shown, now)) showStatistics(dlg);
    return S_OK;
}

}  // namespace trinocle
