// Classes the library serves itself, registered with the component runtime when it is loaded.
#include "builtin.h"

#include "com/runtime.h"
#include "media/kit/allocator.h"
#include "media/media.h"

namespace media {

namespace {

// Ties class ids to creation functions in the component runtime: the constructor of a static
// object registers four classes, so the runtime can create them by id without a separate setup
// call. Both creation functions defined here clear the output pointer before any later step can
// fail.
HRESULT createClock(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    ComPtr<IReferenceClock> clock;
    HRESULT hr = createSystemClock(clock.put());
    if (FAILED(hr)) return hr;
    return clock->QueryInterface(riid, ppv);
}

HRESULT createAllocator(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    // An outer object has to ask for IUnknown first, because it needs the inner object's own
    // non-delegating one to control its lifetime.
    if (pUnkOuter && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    HRESULT hr = S_OK;
    CUnknown* p = CMemAllocator::CreateInstance(pUnkOuter, &hr);
    return com::handOutNewObject(p, hr, riid, ppv);
}

struct Registrar {
    Registrar() { registerBuiltinClasses(); }
} g_registrar;

}  // namespace

void registerBuiltinClasses() {
    com::registerBuiltinClass(CLSID_FilterGraph, createFilterGraph);
    com::registerBuiltinClass(CLSID_FilterMapper2, createFilterMapper);
    com::registerBuiltinClass(CLSID_SystemClock, createClock);
    com::registerBuiltinClass(CLSID_MemoryAllocator, createAllocator);
}

}  // namespace media
