// Self-registration with the filter mapper: the setup structures a filter module fills in, and the
// register hook its QUENSA_MODULE_EXPORTS line names.
//
//   const AMOVIESETUP_MEDIATYPE sudTypes[] = {{&MEDIATYPE_Video, &MEDIASUBTYPE_NULL}};
//   const AMOVIESETUP_PIN sudPins[] = {
//       {u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, nullptr, 1, sudTypes}, ...};
//   const AMOVIESETUP_FILTER sudFilter = {&CLSID_Mine, u"My Filter", MERIT_DO_NOT_USE, 2, sudPins};
//   CFactoryTemplate g_Templates[] = {{u"My Filter", &CLSID_Mine, Mine::CreateInstance, nullptr,
//   &sudFilter}}; static HRESULT registerFilters(bool reg) { return AMovieSetupRegisterServer(g_Templates,
//   g_cTemplates, reg); } QUENSA_MODULE_EXPORTS(g_Templates, g_cTemplates, registerFilters)
#pragma once

#include "com/factory.h"
#include "media/interfaces.h"

using AMOVIESETUP_MEDIATYPE = REGPINTYPES;
using AMOVIESETUP_PIN = REGFILTERPINS;

struct AMOVIESETUP_FILTER {
    const CLSID* clsID;
    LPCWSTR strName;
    DWORD dwMerit;
    UINT nPins;
    const AMOVIESETUP_PIN* lpPin;
};

// Registers (bRegister) or unregisters one filter's entry with pIFM2 (the legacy filter category).
HRESULT AMovieSetupRegisterFilter2(const AMOVIESETUP_FILTER* psetupdata, IFilterMapper2* pIFM2,
                                   BOOL bRegister);
// For every template with filter data (m_pAMovieSetup_Filter), registers or unregisters it with the
// filter mapper (CLSID_FilterMapper2). Unregistering an entry that is not there is no error.
HRESULT AMovieSetupRegisterServer(const CFactoryTemplate* templates, int count, bool bRegister);
