// hueward.so: the tracker and its property page, and their registration in "Video Trackers".
#include "com/category.h"
#include "com/factory.h"
#include "com/runtime.h"
#include "hueward_tracker.h"
#include "hueward_page.h"

namespace {

HRESULT registerCategory(bool bRegister) {
    ComPtr<ICatRegister> catRegister;
    HRESULT hr = CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_ALL, IID_ICatRegister,
                                  catRegister.putVoid());
    if (FAILED(hr)) return hr;
    CATID catid = CATID_VideoTrackers;
    if (bRegister) {
        CATEGORYINFO info{};
        info.catid = CATID_VideoTrackers;
        info.lcid = 1033;
        const char16_t description[] = u"Video Trackers";
        std::copy(std::begin(description), std::end(description), info.szDescription);
        catRegister->RegisterCategories(1, &info);
        catRegister->RegisterClassImplCategories(CLSID_Hueward, 1, &catid);
    } else {
        // The category itself stays for other trackers.
        catRegister->UnRegisterClassImplCategories(CLSID_Hueward, 1, &catid);
    }
    return S_OK;
}

CFactoryTemplate g_Templates[] = {
    {u"Hueward", &CLSID_Hueward, hueward::HuewardTracker::CreateInstance},
    {u"Hueward Property Page", &CLSID_HuewardPropertyPage, hueward::CHuewardPropertyPage::CreateInstance},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

}  // namespace

QUENSA_MODULE_EXPORTS(g_Templates, g_cTemplates, registerCategory)
