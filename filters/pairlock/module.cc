// pairlock.so: the lock-step filter for two video streams.
#include "com/factory.h"
#include "media/kit/setup.h"
#include "pairlock_filter.h"

namespace {

// One table feeds both the module's exports and registerFilter. Its count is computed from the
// array, so a further filter needs only another entry here.
CFactoryTemplate g_Templates[] = {
    {u"Pairlock", &CLSID_Pairlock, pairlock::CPairlockFilter::CreateInstance, nullptr,
     pairlock::pairlockSetupData()},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

HRESULT registerFilter(bool bRegister) {
    return AMovieSetupRegisterServer(g_Templates, g_cTemplates, bRegister);
}

}  // namespace

QUENSA_MODULE_EXPORTS(g_Templates, g_cTemplates, registerFilter)
