// Class factories from a table, and the four module exports built on it.
//
// A module defines its table and expands QUENSA_MODULE_EXPORTS once:
//
//   CFactoryTemplate g_Templates[] = {
//       {u"3d Tracker", &CLSID_Trinocle, TrinocleFilter::CreateInstance},
//   };
//   int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
//   QUENSA_MODULE_EXPORTS(g_Templates, g_cTemplates, registerHook)  // hook may be nullptr
//
// The register hook (bRegister true) runs after the class keys are written / before they are removed,
// (bRegister false); it adds filter-mapper entries and categories.
#pragma once

#include <string>

#include "com/cunknown.h"

// Creates an object; pUnkOuter is the outer unknown or null. Sets *phr on failure.
using LPFNNewCOMObject = CUnknown* (*)(IUnknown* pUnkOuter, HRESULT* phr);

struct CFactoryTemplate {
    const WCHAR* m_Name;
    const CLSID* m_ClsID;
    LPFNNewCOMObject m_lpfnNew;
    void (*m_lpfnInit)(BOOL bLoading, const CLSID* rclsid) = nullptr;
    const void* m_pAMovieSetup_Filter = nullptr;  // media layer's filter setup, used by its registration hook

    bool IsClassID(REFCLSID rclsid) const { return *m_ClsID == rclsid; }
};

using ModuleRegisterHook = HRESULT (*)(bool bRegister);

namespace com {

// The implementations behind the exports; called by QUENSA_MODULE_EXPORTS.
HRESULT moduleGetClassObject(const CFactoryTemplate* templates, int count, REFCLSID rclsid, REFIID riid,
                             void** ppv);
HRESULT moduleCanUnloadNow();
// Writes CLSID\{id} = name and InprocServer32 = modulePath with ThreadingModel "Both" for each class.
HRESULT moduleRegisterServer(const CFactoryTemplate* templates, int count, const char* modulePath);
HRESULT moduleUnregisterServer(const CFactoryTemplate* templates, int count);
// Absolute path of the shared object that contains address.
std::string modulePathOf(const void* address);

}  // namespace com

#define QUENSA_MODULE_EXPORTS(templates, count, registerHook)                                        \
    extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID rclsid,      \
                                                                                REFIID riid, void** ppv) { \
        return com::moduleGetClassObject(templates, count, rclsid, riid, ppv);                        \
    }                                                                                                 \
    extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {                    \
        return com::moduleCanUnloadNow();                                                             \
    }                                                                                                 \
    extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {                  \
        HRESULT hr = com::moduleRegisterServer(templates, count,                                      \
                                               com::modulePathOf(reinterpret_cast<const void*>(&DllRegisterServer)).c_str()); \
        ModuleRegisterHook hook = registerHook;                                                       \
        if (SUCCEEDED(hr) && hook) hr = hook(true);                                                   \
        return hr;                                                                                    \
    }                                                                                                 \
    extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {                \
        ModuleRegisterHook hook = registerHook;                                                       \
        HRESULT hr = hook ? hook(false) : S_OK;                                                       \
        HRESULT hr2 = com::moduleUnregisterServer(templates, count);                                  \
        return FAILED(hr) ? hr : hr2;                                                                 \
    }
