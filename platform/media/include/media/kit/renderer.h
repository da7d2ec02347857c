// CBaseRenderer: a filter with one input pin that renders each sample at its time.
//
// With a reference clock (the graph's), a running renderer waits until the clock reaches
// m_tStart + the sample's start time before DoRenderSample; without a clock, or for a sample
// without a time, it renders at once. While paused, the first sample is held (Receive blocks) until
// Run, Stop or a flush; the transition to paused completes when that sample arrives.
// End of stream: EC_COMPLETE (param2 this filter) once the last sample has been rendered and the
// filter runs. Stop and BeginFlush release a waiting Receive at once; once Stop returns,
// DoRenderSample is not called again until the filter is paused again.
//
// Locks: m_InterfaceLock (the filter lock) before m_RendererLock (held around DoRenderSample).
#pragma once

#include "media/kit/pin.h"

class CBaseRenderer;

class CRendererInputPin : public CBaseInputPin {
  public:
    CRendererInputPin(CBaseRenderer* pRenderer, HRESULT* phr, LPCWSTR Name);

    STDMETHODIMP Receive(IMediaSample* pSample) override;
    STDMETHODIMP EndOfStream() override;
    STDMETHODIMP BeginFlush() override;
    STDMETHODIMP EndFlush() override;
    STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

    HRESULT CheckMediaType(const CMediaType* pmt) override;
    HRESULT SetMediaType(const CMediaType* pmt) override;
    HRESULT CompleteConnect(IPin* pReceivePin) override;
    HRESULT BreakConnect() override;
    HRESULT Active() override;
    HRESULT Inactive() override;

  protected:
    CBaseRenderer* m_pRenderer;
};

class CBaseRenderer : public CBaseFilter, public IAMFilterMiscFlags {
  public:
    CBaseRenderer(REFCLSID RendererClass, const char* pName, IUnknown* pUnk, HRESULT* phr);
    ~CBaseRenderer() override;

    DECLARE_IUNKNOWN
    // Adds IAMFilterMiscFlags (AM_FILTER_MISC_FLAGS_IS_RENDERER).
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
    STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

    // What the derived renderer supplies.
    virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
    // Called on the streaming thread under m_RendererLock, at the sample's time.
    virtual HRESULT DoRenderSample(IMediaSample* pMediaSample) = 0;

    // Hooks.
    virtual HRESULT SetMediaType(const CMediaType* pmt) {
        (void)pmt;
        return S_OK;
    }
    virtual HRESULT CompleteConnect(IPin* pReceivePin) {
        (void)pReceivePin;
        return S_OK;
    }
    virtual HRESULT BreakConnect() { return S_OK; }
    virtual HRESULT OnStartStreaming() { return S_OK; }
    virtual HRESULT OnStopStreaming() { return S_OK; }
    virtual void OnReceiveFirstSample(IMediaSample* pMediaSample) { (void)pMediaSample; }
    // Called before the wait for a sample (the sample's times are readable).
    virtual void OnRenderStart(IMediaSample* pMediaSample) { (void)pMediaSample; }
    virtual void OnRenderEnd(IMediaSample* pMediaSample) { (void)pMediaSample; }

    // IMediaFilter.
    STDMETHODIMP Stop() override;
    STDMETHODIMP Pause() override;
    STDMETHODIMP Run(REFERENCE_TIME StartTime) override;
    // VFW_S_STATE_INTERMEDIATE while paused without a sample (after waiting dwMSecs for one).
    STDMETHODIMP GetState(DWORD dwMSecs, FILTER_STATE* State) override;
    STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;

    int GetPinCount() override { return 1; }
    CBasePin* GetPin(int n) override;

    // The streaming path behind the pin (after the base checks).
    virtual HRESULT Receive(IMediaSample* pMediaSample);
    virtual HRESULT EndOfStream();
    virtual HRESULT BeginFlush();
    virtual HRESULT EndFlush();

    BOOL IsEndOfStream() const { return m_bEOS; }
    CRendererInputPin* InputPin() const { return m_pInputPin; }
    // Samples rendered since the last pause from stopped.
    LONG RenderedCount() const { return m_cRendered; }

  protected:
    friend class CRendererInputPin;

    // Waits until the sample is due; false when released by Stop, a flush or a pause (the sample is
    // then dropped). Takes and drops the locks as it needs.
    bool WaitForRenderTime(IMediaSample* pMediaSample);
    void SendEndOfStreamLocked();

    CCritSec m_InterfaceLock;  // the filter lock
    CCritSec m_RendererLock;   // held around DoRenderSample; after m_InterfaceLock
    CRendererInputPin* m_pInputPin = nullptr;

    // Guarded by m_InterfaceLock.
    CAMEvent m_RenderEvent{TRUE};  // set to release a waiting Receive (Run, Stop, flush, due time)
    CAMEvent m_evComplete{TRUE};   // set when the pause transition is complete
    IMediaSample* m_pMediaSample =
        nullptr;  // the sample waiting to be rendered (not counted: Receive holds it)
    std::atomic<bool> m_bAbort{
        false};  // Stop or flush released the waiting sample (read under m_RendererLock)
    bool m_bEOS = false;
    bool m_bEOSDelivered = false;
    bool m_bStreaming = false;
    std::atomic<LONG> m_cRendered{0};
};
