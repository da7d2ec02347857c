// Component services: initialisation, object creation by class id, task memory, GUID text.
#pragma once

#include <string>

#include "com/comptr.h"

constexpr DWORD COINIT_MULTITHREADED = 0x0;
constexpr DWORD COINIT_APARTMENTTHREADED = 0x2;

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;
constexpr DWORD CLSCTX_INPROC_HANDLER = 0x2;
constexpr DWORD CLSCTX_LOCAL_SERVER = 0x4;
constexpr DWORD CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER;
constexpr DWORD CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER;

// Counted per thread: S_OK the first time on a thread, S_FALSE after.
HRESULT CoInitializeEx(void* pvReserved, DWORD dwCoInit);
HRESULT CoInitialize(void* pvReserved);
void CoUninitialize();

// Any thread may create objects, initialised or not (there are no apartments: every object is called
// directly on the caller's thread). Built-in classes first, then the registry's CLSID\{id}\InprocServer32
// module (dlopen, cached). REGDB_E_CLASSNOTREG: no such class; CO_E_DLLNOTFOUND / CO_E_ERRORINDLL: the module
// would not load or lacks DllGetClassObject (reported once on standard error); CLASS_E_NOAGGREGATION: outer
// given with an interface other than IUnknown.
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid, void** ppv);
HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, void* pvReserved, REFIID riid, void** ppv);
// Unloads cached modules whose DllCanUnloadNow has answered S_OK for at least dwUnloadDelay ms (seen
// by two calls that far apart). The delay covers a thread that has just released a module's last
// object and is still returning through the module's code; 0 unloads at once and is only safe when no
// other thread can be using the module. CoFreeUnusedLibraries uses a delay of 10 minutes.
void CoFreeUnusedLibrariesEx(DWORD dwUnloadDelay, DWORD dwReserved);
void CoFreeUnusedLibraries();

void* CoTaskMemAlloc(std::size_t cb);
void* CoTaskMemRealloc(void* pv, std::size_t cb);
void CoTaskMemFree(void* pv);

// Writes the braced form and its NUL; returns the characters written including the NUL, 0 if too small.
int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax);
HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz);  // CoTaskMemAlloc'ed
HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid);
HRESULT IIDFromString(LPCOLESTR lpsz, IID* piid);

namespace com {

// "CLSID\{id}", a class's key under HKEY_CLASSES_ROOT, and "CLSID\{id}\InprocServer32", whose default
// value names the module that serves the class: the one registry path builder for both.
std::string classKey(const CLSID& clsid);
std::string inprocServerKey(const CLSID& clsid);

// A class served by a platform library itself rather than by a registered module.
using BuiltinCreateFn = HRESULT (*)(IUnknown* pUnkOuter, REFIID riid, void** ppv);
// Platform libraries call this from a static initialiser; later calls for the same id replace it.
void registerBuiltinClass(REFCLSID rclsid, BuiltinCreateFn create);

template <class I>
HRESULT createInstance(REFCLSID rclsid, ComPtr<I>& out, IUnknown* outer = nullptr) {
    return CoCreateInstance(rclsid, outer, CLSCTX_INPROC_SERVER, InterfaceId<I>::value, out.putVoid());
}

}  // namespace com
