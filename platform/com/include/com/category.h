// The component category manager: ICatRegister and ICatInformation.
// Stored as HKCR\Component Categories\{catid} (value "409" = description) and
// HKCR\CLSID\{clsid}\Implemented Categories\{catid}.
#pragma once

#include "com/unknown.h"

// Declares the identifiers and abstract interfaces for recording which categories a class belongs
// to and for querying those records. Writes go through ICatRegister and questions through
// ICatInformation, whose class query hands back an IEnumGUID that the caller walks in batches and
// then releases. Both sides name categories by CATID, and CATEGORYINFO adds the readable text at
// registration.
QUENSA_GUID(CLSID_StdComponentCategoriesMgr, 0x0002E005, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x00, 0x46);
QUENSA_GUID(IID_ICatRegister, 0x0002E012, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
QUENSA_GUID(IID_ICatInformation, 0x0002E013, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
QUENSA_GUID(IID_IEnumGUID, 0x0002E000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);

using LCID = DWORD;

// A failure code in the same 0x8004 range as the REGDB_E_ and CLASS_E_ codes; values there have a
// meaning only together with the interface that returned them.
constexpr HRESULT CAT_E_CATIDNOEXIST = hresultFromBits(0x80040160);
constexpr HRESULT CAT_E_NODESCRIPTION = hresultFromBits(0x80040161);

struct CATEGORYINFO {
    CATID catid;
    LCID lcid;
    // Fixed room for 128 units, so a terminated description has at most 127.
    OLECHAR szDescription[128];
};

struct IEnumGUID : IUnknown {
    // A short batch is still a success: asking for 5 with 3 left stores 3 and returns S_FALSE, so
    // loop on S_OK or on the fetched count, not on SUCCEEDED.
    STDMETHOD(Next)(ULONG celt, GUID* rgelt, ULONG* pceltFetched) PURE;
    STDMETHOD(Skip)(ULONG celt) PURE;
    STDMETHOD(Reset)() PURE;
    STDMETHOD(Clone)(IEnumGUID** ppenum) PURE;

  protected:
    // Protected and not virtual, so deleting through an interface pointer does not compile;
    // Release ends the object's life.
    ~IEnumGUID() = default;
};
using IEnumCLSID = IEnumGUID;

// The order of the methods fixes their vtable slots, so moving or inserting one breaks modules
// already built against this interface. The array parameters are plain pointers, and cCategories
// alone tells how many elements they have.
struct ICatRegister : IUnknown {
    STDMETHOD(RegisterCategories)(ULONG cCategories, CATEGORYINFO rgCategoryInfo[]) PURE;
    STDMETHOD(UnRegisterCategories)(ULONG cCategories, CATID rgcatid[]) PURE;
    STDMETHOD(RegisterClassImplCategories)(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) PURE;
    STDMETHOD(UnRegisterClassImplCategories)(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) PURE;
    STDMETHOD(RegisterClassReqCategories)(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) PURE;
    STDMETHOD(UnRegisterClassReqCategories)(REFCLSID rclsid, ULONG cCategories, CATID rgcatid[]) PURE;

  protected:
    ~ICatRegister() = default;
};

struct ICatInformation : IUnknown {
    // Lists classes implementing any of the categories (cImplemented may be ULONG(-1) for "any class").
    STDMETHOD(EnumClassesOfCategories)
    (ULONG cImplemented, const CATID rgcatidImpl[], ULONG cRequired, const CATID rgcatidReq[],
     IEnumGUID** ppenumClsid) PURE;
    STDMETHOD(IsClassOfCategories)
    (REFCLSID rclsid, ULONG cImplemented, const CATID rgcatidImpl[], ULONG cRequired,
     const CATID rgcatidReq[]) PURE;
    STDMETHOD(GetCategoryDesc)(REFCATID rcatid, LCID lcid, LPWSTR* pszDesc) PURE;  // CoTaskMemAlloc'ed

  protected:
    ~ICatInformation() = default;
};

QUENSA_INTERFACE_ID(IEnumGUID, IID_IEnumGUID);
QUENSA_INTERFACE_ID(ICatRegister, IID_ICatRegister);
QUENSA_INTERFACE_ID(ICatInformation, IID_ICatInformation);
