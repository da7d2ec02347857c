// trinocle.so: the 3D tracker filter and its property page.
#include "com/factory.h"
#include "media/kit/setup.h"
#include "quensa/trinocle.h"
#include "trinocle_filter.h"

namespace {

// The page arrives with the page issue; until then its class is listed but cannot be created.
CUnknown* createPropertyPage(IUnknown*, HRESULT* phr) {
    if (phr) *phr = CLASS_E_CLASSNOTAVAILABLE;
    return nullptr;
}

CFactoryTemplate g_Templates[] = {
    {u"3d Tracker", &CLSID_Trinocle, trinocle::TrinocleFilter::CreateInstance, nullptr,
     trinocle::trinocleSetupData()},
    {u"3d Tracker Property Page", &CLSID_TrinoclePropertyPage, createPropertyPage},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

HRESULT registerFilter(bool bRegister) { return AMovieSetupRegisterServer(g_Templates, g_cTemplates, bRegister); }

}  // namespace

QUENSA_MODULE_EXPORTS(g_Templates, g_cTemplates, registerFilter)
