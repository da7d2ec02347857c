// trinocle.so: the 3D tracker filter and its property page.
#include "com/factory.h"
#include "media/kit/setup.h"
#include "quensa/trinocle.h"
#include "trinocle_filter.h"
#include "trinocle_page.h"

namespace {

// The registration function and the exports macro share this one table. Only the filter's entry
// carries setup data; the property page's entry ends at its create function.
CFactoryTemplate g_Templates[] = {
    {u"3d Tracker", &CLSID_Trinocle, trinocle::TrinocleFilter::CreateInstance, nullptr,
     trinocle::trinocleSetupData()},
    {u"3d Tracker Property Page", &CLSID_TrinoclePropertyPage,
     trinocle::CTrinoclePropertyPage::CreateInstance},
};
// Derived from the array, so an added entry is counted without another edit.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

HRESULT registerFilter(bool bRegister) {
    return AMovieSetupRegisterServer(g_Templates, g_cTemplates, bRegister);
}

}  // namespace

QUENSA_MODULE_EXPORTS(g_Templates, g_cTemplates, registerFilter)
