// The property frame: a modal window with one tab per page class.
#pragma once

#include "com/propertypage.h"
#include "ui/win.h"

// Creates each page with CoCreateInstance(IID_IPropertyPage), gives it a site and the objects, shows
// the pages in tabs (each activated when first shown), and runs modally. OK applies every dirty page
// and closes; Apply applies the dirty pages; Cancel and the close box close without applying. At the
// end every active page is deactivated, its objects and site removed and the page released.
// x, y: position relative to the owner (the screen when hwndOwner is null). Pages that cannot be
// created or refuse the objects are left out; when none is left the first failure is returned.
// E_INVALIDARG for no pages or no objects; S_OK otherwise (also when cancelled).
HRESULT OleCreatePropertyFrame(HWND hwndOwner, UINT x, UINT y, LPCOLESTR lpszCaption, ULONG cObjects,
                               IUnknown** ppUnk, ULONG cPages, const CLSID* pPageClsID, LCID lcid,
                               DWORD dwReserved, void* pvReserved);

namespace ui {
// Command ids of the frame's buttons and its tab area, for scripts driving it (ui::click).
constexpr int ID_APPLY_NOW = 0x3021;
// Selects tab index of a property frame as a person's click does (activating the page if needed).
bool selectPropertyPage(HWND frame, int index);
}  // namespace ui
