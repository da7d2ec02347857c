// multihue.so: the multi-object colour tracker, registered in "Video Trackers".
#include "com/category.h"
#include "com/factory.h"
#include "com/runtime.h"
#include "multihue_page.h"
#include "multihue_tracker.h"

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
        return catRegister->RegisterClassImplCategories(CLSID_Multihue, 1, &catid);
    }
    // The category itself stays for other trackers.
    catRegister->UnRegisterClassImplCategories(CLSID_Multihue, 1, &catid);
    return S_OK;
}

CFactoryTemplate g_Templates[] = {
    {u"Multihue", &CLSID_Multihue, multihue::MultihueTracker::CreateInstance},
    {u"Multihue Property Page", &CLSID_MultihuePropertyPage, multihue::MultihuePage::CreateInstance},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);

}  // namespace

QUENSA_MODULE_EXPORTS(g_Templates, g_cTemplates, registerCategory)
