// hueward.so: the tracker and its property page, and their registration in "Video Trackers".
#include "com/factory.h"
#include "hueward_page.h"
#include "hueward_tracker.h"
#include "quensa/trackercategory.h"

namespace {

HRESULT registerCategory(bool bRegister) { return registerVideoTracker(CLSID_Hueward, bRegister); }

CFactoryTemplate g_Templates[] = {
    {u"Hueward", &CLSID_Hueward, hueward::HuewardTracker::CreateInstance},
    {u"Hueward Property Page", &CLSID_HuewardPropertyPage, hueward::CHuewardPropertyPage::CreateInstance},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

}  // namespace

QUENSA_MODULE_EXPORTS(g_Templates, g_cTemplates, registerCategory)
