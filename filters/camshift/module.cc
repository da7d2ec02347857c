// camshift.so: the CamShift filter and its property page.
#include "camshift_filter.h"
#include "camshift_page.h"

namespace {

// Each entry ties a class id to its factory function; only the filter carries setup data.
CFactoryTemplate g_Templates[] = {
    {u"CamShift", &CLSID_CamShift, camshift::CamShiftFilter::CreateInstance, nullptr,
     camshift::CamShiftFilter::setupData()},
    {u"CamShift Property Page", &CLSID_CamShiftPropertyPage, camshift::CamShiftPage::CreateInstance},
};
// Derived from the array, so an added entry reaches both registration and the module's exports.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

HRESULT registerFilter(bool bRegister) {
    return AMovieSetupRegisterServer(g_Templates, g_cTemplates, bRegister);
}

}  // namespace

QUENSA_MODULE_EXPORTS(g_Templates, g_cTemplates, registerFilter)
