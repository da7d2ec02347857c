// What the stock filters share: creation of kit objects and the built-in class functions.
#pragma once

#include <new>

#include "com/cunknown.h"
#include "media/stock.h"

namespace media::stock {

// Creates a kit object (constructor (IUnknown* outer, HRESULT* phr)) and hands out riid.
template <class T>
HRESULT createKitObject(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    HRESULT hr = S_OK;
    auto* p = new (std::nothrow) T(pUnkOuter, &hr);
    if (!p) return E_OUTOFMEMORY;
    p->NonDelegatingAddRef();
    if (SUCCEEDED(hr)) hr = p->NonDelegatingQueryInterface(riid, ppv);
    p->NonDelegatingRelease();
    return hr;
}

HRESULT createNullRenderer(IUnknown* pUnkOuter, REFIID riid, void** ppv);
HRESULT createFileSource(IUnknown* pUnkOuter, REFIID riid, void** ppv);
HRESULT createColorConverter(IUnknown* pUnkOuter, REFIID riid, void** ppv);

}  // namespace media::stock
