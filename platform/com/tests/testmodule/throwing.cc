// A plug-in module whose DllGetClassObject and DllRegisterServer throw, as a broken module's might.
#include <stdexcept>

#include "com/factory.h"
#include "com/unknown.h"

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID, REFIID, void**) {
    throw std::runtime_error("class table not ready");
}
extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return S_FALSE; }
extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    throw std::logic_error("registry layout unknown");
}
