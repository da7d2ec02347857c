// Registration of filter setup data with the filter mapper.
#include "media/kit/setup.h"

#include "com/comptr.h"
#include "com/runtime.h"

// Enters filters in, or removes them from, the system's filter mapper. The server-wide function
// creates one mapper, walks the factory templates and passes each entry that has setup data to the
// single-filter function, which fills a version 1 REGFILTER2 or unregisters by class ID. Both
// directions use the same legacy category, so an entry is removed from where it was put.
HRESULT AMovieSetupRegisterFilter2(const AMOVIESETUP_FILTER* psetupdata, IFilterMapper2* pIFM2,
                                   BOOL bRegister) {
    if (!psetupdata) return S_FALSE;
    if (!pIFM2) return E_POINTER;
    if (!bRegister)
        return pIFM2->UnregisterFilter(&CLSID_LegacyAmFilterCategory, nullptr, *psetupdata->clsID);
    REGFILTER2 rf2{};
    rf2.dwVersion = 1;
    rf2.dwMerit = psetupdata->dwMerit;
    rf2.cPins = psetupdata->nPins;
    rf2.rgPins = psetupdata->lpPin;
    return pIFM2->RegisterFilter(*psetupdata->clsID, psetupdata->strName, nullptr,
                                 &CLSID_LegacyAmFilterCategory, nullptr, &rf2);
}

HRESULT AMovieSetupRegisterServer(const CFactoryTemplate* templates, int count, bool bRegister) {
    ComPtr<IFilterMapper2> mapper;
    HRESULT hr = com::createInstance(CLSID_FilterMapper2, mapper);
    if (FAILED(hr)) return hr;
    HRESULT result = S_OK;
    for (int i = 0; i < count; i++) {
        const auto* setup = static_cast<const AMOVIESETUP_FILTER*>(templates[i].m_pAMovieSetup_Filter);
        if (!setup) continue;
        hr = AMovieSetupRegisterFilter2(setup, mapper.get(), bRegister ? TRUE : FALSE);
        // Keeps the first failure but carries on, so one bad entry does not stop the others.
        if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    }
    return result;
}
