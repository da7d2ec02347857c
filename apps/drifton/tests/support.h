// Helpers of Drifton's tests: the modules in the test's private registry, a recording ICamShift
// filter, a movie file, and graph inspection.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com/runtime.h"
#include "media/streams.h"
#include "quensa/camshift.h"

namespace drifton::test {

// Registers the modules as quensa-regsvr would (once per process).
inline HRESULT registerModules() {
    // A static local runs this once and keeps the result, so a failure is returned to every later
    // caller without another try. The first module that fails ends the loop.
    static HRESULT result = [] {
        for (const char* path :
             {CAMSHIFT_MODULE, BOUNCINGBALL_MODULE, VIDEORENDERER_MODULE, DEVICEPAGES_MODULE}) {
            void* h = dlopen(path, RTLD_NOW);
            // A module that doesn't load, or has no DllRegisterServer, counts as E_FAIL. The
            // handles are never closed, so the modules stay loaded.
            auto reg = h ? reinterpret_cast<HRESULT (*)()>(dlsym(h, "DllRegisterServer")) : nullptr;
            HRESULT hr = reg ? reg() : E_FAIL;
            if (FAILED(hr)) return hr;
        }
        return S_OK;
    }();
    return result;
}

// A pass-through filter that records the ICamShift calls made on it, in order.
class RecordingCamShift final : public CTransInPlaceFilter, public ICamShift {
  public:
    // Holds a copy of the parameters as they stood at the call, so later changes don't alter what
    // was recorded.
    struct Call {
        char kind;  // 'G' GetParams, 'S' SetParams, '+' StartTracking, '-' StopTracking
        CamShiftParams params;
    };
    // The filter constructed most recently, for a test that didn't create it itself. It holds no
    // reference, so something else must keep the filter alive.
    static RecordingCamShift* last;
    // Copied by the constructor: a change here reaches filters made afterwards, not those that
    // exist.
    static CamShiftParams defaults;

    RecordingCamShift(HRESULT* phr) : CTransInPlaceFilter("RecordingCamShift", nullptr, CLSID_CamShift, phr) {
        m_params = defaults;
        last = this;
    }
    static HRESULT create(IUnknown*, REFIID riid, void** ppv) {
        HRESULT hr = S_OK;
        auto* f = new RecordingCamShift(&hr);
        // Holds the new filter during the query. If the interface isn't there, the release below
        // drops the last reference and deletes the filter; otherwise the caller's reference
        // remains.
        f->NonDelegatingAddRef();
        hr = f->NonDelegatingQueryInterface(riid, ppv);
        f->NonDelegatingRelease();
        return hr;
    }

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        // ICamShift is added here; other interfaces are left to the base class.
        if (riid == IID_ICamShift) return GetInterface(static_cast<ICamShift*>(this), ppv);
        return CTransInPlaceFilter::NonDelegatingQueryInterface(riid, ppv);
    }
    HRESULT CheckInputType(const CMediaType* mt) override {
        return *mt->Subtype() == MEDIASUBTYPE_RGB24 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    HRESULT Transform(IMediaSample*) override { return S_OK; }

    STDMETHODIMP GetParams(CamShiftParams* p) override {
        *p = m_params;
        // Records what was handed out, so a test can compare a read with the write after it.
        calls.push_back({'G', m_params});
        return S_OK;
    }
    STDMETHODIMP SetParams(const CamShiftParams* p) override {
        m_params = *p;
        calls.push_back({'S', *p});
        return S_OK;
    }
    STDMETHODIMP StartTracking() override {
        // Keeps the parameters held at this moment, which shows whether they were set before
        // tracking began.
        calls.push_back({'+', m_params});
        return S_OK;
    }
    STDMETHODIMP StopTracking() override {
        calls.push_back({'-', m_params});
        return S_OK;
    }
    // One letter per call in order, so a read, a write and a start give "GS+".
    std::string kinds() const {
        std::string s;
        for (const Call& c : calls) s += c.kind;
        return s;
    }

    std::vector<Call> calls;  // UI thread only

  private:
    CamShiftParams m_params{};
};
inline RecordingCamShift* RecordingCamShift::last = nullptr;
inline CamShiftParams RecordingCamShift::defaults = kCamShiftDefaults;

// Gives an empty list for a null graph. The list holds a reference to each filter, so they stay
// valid even if the graph is changed.
inline std::vector<ComPtr<IBaseFilter>> filtersOf(IUnknown* graph) {
    std::vector<ComPtr<IBaseFilter>> list;
    ComPtr<IEnumFilters> e;
    if (!graph || FAILED(query<IFilterGraph>(graph)->EnumFilters(e.put()))) return list;
    for (;;) {
        ComPtr<IBaseFilter> f;
        ULONG n = 0;
        // Asks for one filter at a time; anything but S_OK, such as S_FALSE at the end, stops the
        // loop.
        if (e->Next(1, f.put(), &n) != S_OK) break;
        list.push_back(f);
    }
    return list;
}

inline CLSID classOf(IBaseFilter* f) {
    // Stays GUID_NULL if the filter gives no class. The filter itself must not be null.
    CLSID c = GUID_NULL;
    f->GetClassID(&c);
    return c;
}

}  // namespace drifton::test
