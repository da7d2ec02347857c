// The registration step every 2D tracker module shares: its class in "Video Trackers".
#pragma once

#include <algorithm>
#include <iterator>

#include "com/category.h"
#include "com/comptr.h"
#include "com/runtime.h"
#include "quensa/tracker.h"

// Registers the category (with its description) and clsid as implementing it, or, with bRegister
// false, removes only clsid's entry: the category stays for other trackers. The category manager's
// failure to start, or to record clsid, is returned.
inline HRESULT registerVideoTracker(const CLSID& clsid, bool bRegister) {
    ComPtr<ICatRegister> catRegister;
    HRESULT hr = CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_ALL, IID_ICatRegister,
                                  catRegister.putVoid());
    if (FAILED(hr)) return hr;
    CATID catid = CATID_VideoTrackers;
    if (!bRegister) {
        catRegister->UnRegisterClassImplCategories(clsid, 1, &catid);
        return S_OK;
    }
    CATEGORYINFO info{};
    info.catid = CATID_VideoTrackers;
    info.lcid = 1033;
    const char16_t description[] = u"Video Trackers";
    std::copy(std::begin(description), std::end(description), info.szDescription);
    catRegister->RegisterCategories(1, &info);
    return catRegister->RegisterClassImplCategories(clsid, 1, &catid);
}
