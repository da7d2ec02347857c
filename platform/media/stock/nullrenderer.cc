// Null renderer: takes any type, renders each sample at its time (by the graph clock) and keeps the
// statistics of IRenderedSamples. For headless graphs, tests and benchmarks.
#include "com/runtime.h"
#include "media/kit/renderer.h"
#include "stock_internal.h"

namespace media::stock {

namespace {

// Feeds a run's samples into m_stats and answers the IRenderedSamples calls from it. The base
// renderer handles the timing and then calls DoRenderSample, which only records the sample. The
// figures are cleared as streaming starts, not as it stops, so a caller can still read them after
// a run.
class NullRenderer final : public CBaseRenderer, public IRenderedSamples {
  public:
    NullRenderer(IUnknown* pUnk, HRESULT* phr)
        : CBaseRenderer(CLSID_NullRenderer, "NullRenderer", pUnk, phr) {}

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IRenderedSamples) return GetInterface(static_cast<IRenderedSamples*>(this), ppv);
        return CBaseRenderer::NonDelegatingQueryInterface(riid, ppv);
    }

    // The null test must come first, as IsValid is called through the pointer.
    HRESULT CheckMediaType(const CMediaType* pmt) override {
        return pmt && pmt->IsValid() ? S_OK : E_INVALIDARG;
    }
    HRESULT DoRenderSample(IMediaSample* pMediaSample) override {
        m_stats.rendered(pMediaSample);
        return S_OK;
    }
    HRESULT OnStartStreaming() override {
        m_stats.reset();
        return S_OK;
    }
    // The end is recorded after the base has run and whatever it returns; the caller gets the
    // base's result.
    HRESULT EndOfStream() override {
        HRESULT hr = CBaseRenderer::EndOfStream();
        m_stats.ended();
        return hr;
    }

    STDMETHODIMP GetRenderedCount(LONG* pCount) override { return m_stats.count(pCount); }
    STDMETHODIMP GetSampleTimes(std::vector<REFERENCE_TIME>* pStarts) override {
        return m_stats.times(pStarts);
    }
    STDMETHODIMP WaitForRendered(LONG count, LONG msTimeout) override {
        return m_stats.wait(count, msTimeout);
    }

  private:
    RenderStats m_stats;
};

}  // namespace

HRESULT createNullRenderer(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
    return createKitObject<NullRenderer>(pUnkOuter, riid, ppv);
}

}  // namespace media::stock
