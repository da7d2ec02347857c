// Property-page interfaces; the window side (page base class, property frame) is in platform/ui.
#pragma once

#include "com/unknown.h"
#include "com/window.h"

// Declares the contract by which an object offers property pages and a frame hosts them. GetPages
// yields class ids, from which the frame creates pages; each page gets a site through SetPageSite
// and the objects it edits through SetObjects before Activate gives it a window. Edits travel back
// as OnStatusChange on the site, and Apply writes them to the objects.
QUENSA_GUID(IID_ISpecifyPropertyPages, 0xB196B28B, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D,
            0x07);
QUENSA_GUID(IID_IPropertyPage, 0xB196B28D, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07);
QUENSA_GUID(IID_IPropertyPageSite, 0xB196B28C, 0xBAB4, 0x101A, 0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D,
            0x07);

struct CAUUID {
    ULONG cElems;
    GUID* pElems;  // CoTaskMemAlloc'ed; the caller frees it
};

struct SIZE {
    LONG cx;
    LONG cy;
};
struct POINT {
    LONG x;
    LONG y;
};
struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
using LPCRECT = const RECT*;

struct PROPPAGEINFO {
    ULONG cb;
    LPOLESTR pszTitle;  // CoTaskMemAlloc'ed
    SIZE size;
    LPOLESTR pszDocString;
    LPOLESTR pszHelpFile;
    DWORD dwHelpContext;
};

// Bit flags for OnStatusChange, so one call can combine them: dirty and validate together are 0x3.
constexpr DWORD PROPPAGESTATUS_DIRTY = 0x1;
constexpr DWORD PROPPAGESTATUS_VALIDATE = 0x2;
constexpr DWORD PROPPAGESTATUS_CLEAN = 0x4;

struct MSG;

struct ISpecifyPropertyPages : IUnknown {
    STDMETHOD(GetPages)(CAUUID* pPages) PURE;

  protected:
    // Protected and non-virtual: deleting through the interface pointer does not compile, which
    // leaves Release as the way to end an object.
    ~ISpecifyPropertyPages() = default;
};

struct IPropertyPageSite : IUnknown {
    STDMETHOD(OnStatusChange)(DWORD dwFlags) PURE;
    STDMETHOD(GetLocaleID)(DWORD* pLocaleID) PURE;
    STDMETHOD(GetPageContainer)(IUnknown** ppUnk) PURE;
    STDMETHOD(TranslateAccelerator)(MSG* pMsg) PURE;

  protected:
    ~IPropertyPageSite() = default;
};

struct IPropertyPage : IUnknown {
    STDMETHOD(SetPageSite)(IPropertyPageSite* pPageSite) PURE;
    STDMETHOD(Activate)(HWND hWndParent, LPCRECT pRect, BOOL bModal) PURE;
    STDMETHOD(Deactivate)() PURE;
    STDMETHOD(GetPageInfo)(PROPPAGEINFO* pPageInfo) PURE;
    STDMETHOD(SetObjects)(ULONG cObjects, IUnknown** ppUnk) PURE;
    STDMETHOD(Show)(UINT nCmdShow) PURE;
    STDMETHOD(Move)(LPCRECT pRect) PURE;
    // S_OK means dirty and S_FALSE means unchanged. Both are success codes, so compare with S_OK
    // rather than testing for success.
    STDMETHOD(IsPageDirty)() PURE;
    STDMETHOD(Apply)() PURE;
    STDMETHOD(Help)(LPCOLESTR pszHelpDir) PURE;
    STDMETHOD(TranslateAccelerator)(MSG* pMsg) PURE;

  protected:
    ~IPropertyPage() = default;
};

QUENSA_INTERFACE_ID(ISpecifyPropertyPages, IID_ISpecifyPropertyPages);
QUENSA_INTERFACE_ID(IPropertyPage, IID_IPropertyPage);
QUENSA_INTERFACE_ID(IPropertyPageSite, IID_IPropertyPageSite);
