// A plug-in module whose DllGetClassObject throws, as a broken module might.
#include <stdexcept>

#include "com/factory.h"
#include "com/unknown.h"

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID, REFIID, void**) {
    throw std::runtime_error("class table not ready");
}
extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return S_FALSE; }
