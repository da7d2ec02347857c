// BSTR and VARIANT for property bags.
#include "media/variant.h"

#include <cstdlib>
#include <cstring>

#include "com/hresult.h"

// A BSTR is preceded by its length in bytes (4 bytes), as usual, and ends with a NUL.
BSTR SysAllocStringLen(const OLECHAR* pch, UINT cch) {
    // With two-byte characters, "abc" takes 4 + 8 = 12 bytes: the prefix holds 6, and the caller
    // gets the address just after it.
    auto* block =
        static_cast<std::uint32_t*>(std::malloc(sizeof(std::uint32_t) + (cch + 1) * sizeof(OLECHAR)));
    if (!block) return nullptr;
    *block = std::uint32_t(cch * sizeof(OLECHAR));
    auto* s = reinterpret_cast<OLECHAR*>(block + 1);
    if (pch)
        std::memcpy(s, pch, cch * sizeof(OLECHAR));
    else
        std::memset(s, 0, cch * sizeof(OLECHAR));
    s[cch] = 0;
    return s;
}

BSTR SysAllocString(const OLECHAR* psz) {
    if (!psz) return nullptr;
    UINT n = 0;
    while (psz[n]) ++n;
    return SysAllocStringLen(psz, n);
}

void SysFreeString(BSTR bstr) {
    // Steps back over the prefix to the address malloc returned.
    if (bstr) std::free(reinterpret_cast<std::uint32_t*>(bstr) - 1);
}

UINT SysStringLen(BSTR bstr) {
    // Read from the prefix, so embedded NULs count; a null string has length 0.
    return bstr ? UINT(*(reinterpret_cast<std::uint32_t*>(bstr) - 1) / sizeof(OLECHAR)) : 0;
}

void VariantInit(VARIANT* pvarg) {
    // Overwrites without freeing, so a variant that owns a string needs VariantClear instead.
    pvarg->vt = VT_EMPTY;
    pvarg->bstrVal = nullptr;
}

HRESULT VariantClear(VARIANT* pvarg) {
    if (!pvarg) return E_POINTER;
    if (pvarg->vt == VT_BSTR) SysFreeString(pvarg->bstrVal);
    // Leaves the variant empty, so clearing it twice does not free the string twice.
    VariantInit(pvarg);
    return S_OK;
}
