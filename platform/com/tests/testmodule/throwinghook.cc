// A plug-in module built with the standard exports whose registration hook throws after its class keys
// are written.
#include <stdexcept>

#include "com/factory.h"
#include "testmodule.h"

namespace {

// {6A1D37E2-58C4-4B1F-9E0B-2F6C1D4A7B93}
const CLSID CLSID_TestHookThrows = {
    0x6a1d37e2, 0x58c4, 0x4b1f, {0x9e, 0x0b, 0x2f, 0x6c, 0x1d, 0x4a, 0x7b, 0x93}};

CUnknown* createNothing(IUnknown*, HRESULT* phr) {
    *phr = E_NOTIMPL;
    return nullptr;
}

HRESULT throwingHook(bool bRegister) {
    if (bRegister) throw std::runtime_error("filter mapper is missing");
    return S_OK;
}

}  // namespace

CFactoryTemplate g_Templates[] = {{u"Hook Throws", &CLSID_TestHookThrows, createNothing}};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
QUENSA_MODULE_EXPORTS(g_Templates, g_cTemplates, throwingHook)
