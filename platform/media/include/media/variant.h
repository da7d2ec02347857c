// BSTR and a small VARIANT, for property bags (the device friendly name) and the automation-style
// methods of IVideoWindow. Only the kinds the media layer uses: VT_EMPTY, VT_I4, VT_UI4, VT_BSTR.
#pragma once

#include "com/types.h"

using BSTR = OLECHAR*;  // length-prefixed UTF-16, NUL-terminated; from SysAllocString
using VARTYPE = std::uint16_t;

constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_UI4 = 19;

struct VARIANT {
    VARTYPE vt;
    union {
        LONG lVal;
        ULONG ulVal;
        BSTR bstrVal;
    };
};

// Copies the NUL-terminated string; null for a null argument or when out of memory.
BSTR SysAllocString(const OLECHAR* psz);
BSTR SysAllocStringLen(const OLECHAR* pch, UINT cch);
void SysFreeString(BSTR bstr);
UINT SysStringLen(BSTR bstr);

void VariantInit(VARIANT* pvarg);
// Frees a BSTR held by the variant and makes it VT_EMPTY.
HRESULT VariantClear(VARIANT* pvarg);
