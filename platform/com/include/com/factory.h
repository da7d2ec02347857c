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
// (bRegister false); it adds filter-mapper entries and categories. A hook that fails or throws makes
// DllRegisterServer undo what it wrote and fail (an exception is reported on standard error, naming
// the module, and never leaves the module). Code that runs while the module loads (static
// initialisers, the templates' m_lpfnInit) must not throw: an exception there ends the loading
// process, and no caller can survive it in-process.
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

// The four exports with C linkage, as CoCreateInstance and quensa-regsvr look them up.
extern "C" {
using PFN_DllGetClassObject = HRESULT (*)(REFCLSID rclsid, REFIID riid, void** ppv);
using PFN_DllCanUnloadNow = HRESULT (*)();
using PFN_DllRegisterServer = HRESULT (*)();
using PFN_DllUnregisterServer = HRESULT (*)();
}

namespace com {

// The implementations behind the exports; called by QUENSA_MODULE_EXPORTS.
// CLASS_E_CLASSNOTAVAILABLE: rclsid is not in the table; E_NOINTERFACE: riid is not a factory interface.
HRESULT moduleGetClassObject(const CFactoryTemplate* templates, int count, REFCLSID rclsid, REFIID riid,
                             void** ppv);
// S_OK when no object of the module that contains addressInModule is alive (objects derived from
// CUnknown and the table's factories) and no factory lock is held; S_FALSE otherwise.
HRESULT moduleCanUnloadNow(const void* addressInModule);
// The same for the module that called it (found from the return address; prefer the form above).
HRESULT moduleCanUnloadNow();
// Runs each template's m_lpfnInit; the export macro calls it when the module is loaded and unloaded.
void moduleInitTemplates(const CFactoryTemplate* templates, int count, bool loading);
// Writes CLSID\{id} = name and InprocServer32 = modulePath with ThreadingModel "Both" for each class.
// modulePath must be absolute (E_INVALIDARG); a registry failure returns HRESULT_FROM_WIN32 of it.
HRESULT moduleRegisterServer(const CFactoryTemplate* templates, int count, const char* modulePath);
// Removes CLSID\{id} with everything below it for each class; a class not registered is no error.
HRESULT moduleUnregisterServer(const CFactoryTemplate* templates, int count);
// DllRegisterServer: the class keys with the path of the module holding addressInModule, then the hook
// (may be null). When the hook fails or throws, the hook's undo and the class keys' removal run and
// its failure is returned (E_UNEXPECTED for an exception, reported once on standard error).
HRESULT moduleRegister(const CFactoryTemplate* templates, int count, ModuleRegisterHook hook,
                       const void* addressInModule);
// DllUnregisterServer: the hook (may be null), then the class keys; a throwing hook is reported and
// returns E_UNEXPECTED, and the class keys are still removed.
HRESULT moduleUnregister(const CFactoryTemplate* templates, int count, ModuleRegisterHook hook,
                         const void* addressInModule);
// Absolute path of the shared object that contains address (symbolic links resolved).
std::string modulePathOf(const void* address);

}  // namespace com

// The four module exports, declared here and defined by QUENSA_MODULE_EXPORTS in each module.
extern "C" {
__attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv);
__attribute__((visibility("default"))) HRESULT DllCanUnloadNow();
__attribute__((visibility("default"))) HRESULT DllRegisterServer();
__attribute__((visibility("default"))) HRESULT DllUnregisterServer();
}

// Expands to the four exports (default visibility, so they stay visible in modules built with
// -fvisibility=hidden), plus load and unload hooks that run the templates' init routines.
#define QUENSA_MODULE_EXPORTS(templates, count, registerHook)                                              \
    extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID rclsid,           \
                                                                                REFIID riid, void** ppv) { \
        return com::moduleGetClassObject(templates, count, rclsid, riid, ppv);                             \
    }                                                                                                      \
    extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {                          \
        return com::moduleCanUnloadNow(reinterpret_cast<const void*>(&DllCanUnloadNow));                   \
    }                                                                                                      \
    extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {                        \
        return com::moduleRegister(templates, count, registerHook,                                         \
                                   reinterpret_cast<const void*>(&DllRegisterServer));                     \
    }                                                                                                      \
    extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {                      \
        return com::moduleUnregister(templates, count, registerHook,                                       \
                                     reinterpret_cast<const void*>(&DllUnregisterServer));                 \
    }                                                                                                      \
    __attribute__((constructor)) static void quensaModuleLoaded() {                                        \
        com::moduleInitTemplates(templates, count, true);                                                  \
    }                                                                                                      \
    __attribute__((destructor)) static void quensaModuleUnloading() {                                      \
        com::moduleInitTemplates(templates, count, false);                                                 \
    }
