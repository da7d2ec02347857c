// CBaseRenderer and its input pin.
#include "media/kit/renderer.h"

// --- pin ---

CRendererInputPin::CRendererInputPin(CBaseRenderer* pRenderer, HRESULT* phr, LPCWSTR Name)
    : CBaseInputPin("Renderer pin", pRenderer, &pRenderer->m_InterfaceLock, phr, Name),
      m_pRenderer(pRenderer) {}

// Taken without a lock here: the renderer locks for itself and must let go while it waits for the
// sample's time, or Stop and Run could never get in.
STDMETHODIMP CRendererInputPin::Receive(IMediaSample* pSample) { return m_pRenderer->Receive(pSample); }

STDMETHODIMP CRendererInputPin::EndOfStream() {
    CAutoLock lock(&m_pRenderer->m_InterfaceLock);
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    return m_pRenderer->EndOfStream();
}

// The pin starts refusing samples and the renderer wakes a waiting Receive under one hold of the
// lock, so no new sample slips in between the two.
STDMETHODIMP CRendererInputPin::BeginFlush() {
    CAutoLock lock(&m_pRenderer->m_InterfaceLock);
    CBaseInputPin::BeginFlush();
    return m_pRenderer->BeginFlush();
}

// Runs in the reverse order of BeginFlush: the renderer first waits out a render in progress, and
// only then does the pin accept samples again. If the renderer fails, the pin stays flushing.
STDMETHODIMP CRendererInputPin::EndFlush() {
    CAutoLock lock(&m_pRenderer->m_InterfaceLock);
    HRESULT hr = m_pRenderer->EndFlush();
    if (SUCCEEDED(hr)) hr = CBaseInputPin::EndFlush();
    return hr;
}

STDMETHODIMP CRendererInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    CAutoLock lock(&m_pRenderer->m_InterfaceLock);
    return CBasePin::NewSegment(tStart, tStop, dRate);
}

HRESULT CRendererInputPin::CheckMediaType(const CMediaType* pmt) { return m_pRenderer->CheckMediaType(pmt); }

HRESULT CRendererInputPin::SetMediaType(const CMediaType* pmt) {
    HRESULT hr = CBaseInputPin::SetMediaType(pmt);
    if (FAILED(hr)) return hr;
    return m_pRenderer->SetMediaType(pmt);
}

HRESULT CRendererInputPin::CompleteConnect(IPin* pReceivePin) {
    HRESULT hr = m_pRenderer->CompleteConnect(pReceivePin);
    if (FAILED(hr)) return hr;
    return CBaseInputPin::CompleteConnect(pReceivePin);
}

HRESULT CRendererInputPin::BreakConnect() {
    HRESULT hr = m_pRenderer->BreakConnect();
    if (FAILED(hr)) return hr;
    return CBaseInputPin::BreakConnect();
}

HRESULT CRendererInputPin::Active() { return CBaseInputPin::Active(); }
HRESULT CRendererInputPin::Inactive() { return CBaseInputPin::Inactive(); }

// --- renderer ---

CBaseRenderer::CBaseRenderer(REFCLSID RendererClass, const char* pName, IUnknown* pUnk, HRESULT* phr)
    : CBaseFilter(pName, pUnk, &m_InterfaceLock, RendererClass, phr) {
    HRESULT hr = S_OK;
    m_pInputPin = new (std::nothrow) CRendererInputPin(this, &hr, u"In");
    if (!m_pInputPin && phr) *phr = E_OUTOFMEMORY;
    // Starts signalled because a stopped filter has no state change pending; Pause resets it when
    // it must wait for a first sample.
    m_evComplete.Set();
}

CBaseRenderer::~CBaseRenderer() { delete m_pInputPin; }

STDMETHODIMP CBaseRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CBaseRenderer::GetPin(int n) { return n == 0 ? m_pInputPin : nullptr; }

STDMETHODIMP CBaseRenderer::FindPin(LPCWSTR Id, IPin** ppPin) { return CBaseFilter::FindPin(Id, ppPin); }

STDMETHODIMP CBaseRenderer::Stop() {
    CAutoLock lock(&m_InterfaceLock);
    if (m_State == State_Stopped) return S_OK;
    // The abort flag and state are set before the event, so a Receive woken in WaitForRenderTime
    // already finds a reason to give up.
    m_bAbort = true;
    m_State = State_Stopped;
    m_RenderEvent.Set();
    HRESULT hr = S_OK;
    if (m_pInputPin->IsConnected()) hr = m_pInputPin->Inactive();
    // Waits for a DoRenderSample in progress; none starts after this.
    { CAutoLock renderLock(&m_RendererLock); }
    m_bEOS = false;
    m_bEOSDelivered = false;
    m_evComplete.Set();
    // OnStopStreaming pairs with the OnStartStreaming in Pause; the flag keeps it from running
    // when streaming never started.
    if (m_bStreaming) {
        m_bStreaming = false;
        OnStopStreaming();
    }
    return hr;
}

STDMETHODIMP CBaseRenderer::Pause() {
    CAutoLock lock(&m_InterfaceLock);
    FILTER_STATE old = m_State;
    if (old == State_Paused) return S_OK;
    if (old == State_Stopped) {
        m_bEOS = false;
        m_bEOSDelivered = false;
        m_bAbort = false;
        m_cRendered = 0;
        // Runs before the base class activates the pin. A failure returns here with the filter
        // still stopped, so there is nothing to undo.
        HRESULT hr = OnStartStreaming();
        if (FAILED(hr)) return hr;
        m_bStreaming = true;
    }
    HRESULT hr = CBaseFilter::Pause();
    if (FAILED(hr)) {
        if (old == State_Stopped) {
            m_bStreaming = false;
            OnStopStreaming();
        }
        return hr;
    }
    // Pausing is complete at once when no sample can be expected or one is already held; otherwise
    // GetState reports an intermediate state until Receive gets a sample or the stream ends.
    if (!m_pInputPin->IsConnected() || m_pMediaSample || m_bEOS)
        m_evComplete.Set();
    else
        m_evComplete.Reset();
    m_RenderEvent.Set();  // a sample waiting for its time now waits for Run
    return S_OK;
}

STDMETHODIMP CBaseRenderer::Run(REFERENCE_TIME StartTime) {
    CAutoLock lock(&m_InterfaceLock);
    HRESULT hr = CBaseFilter::Run(StartTime);
    if (FAILED(hr)) return hr;
    m_evComplete.Set();
    m_RenderEvent.Set();
    // An end of stream that arrived while paused was only recorded; it is announced now that the
    // state is running.
    SendEndOfStreamLocked();
    return S_OK;
}

STDMETHODIMP CBaseRenderer::GetState(DWORD dwMSecs, FILTER_STATE* State) {
    if (!State) return E_POINTER;
    {
        // The lock is dropped before the wait below, because Receive and EndOfStream need it to
        // signal m_evComplete. A wait that times out gives VFW_S_STATE_INTERMEDIATE, which is a
        // success code.
        CAutoLock lock(&m_InterfaceLock);
        *State = m_State;
        if (m_State != State_Paused || m_pMediaSample || m_bEOS || !m_pInputPin->IsConnected()) return S_OK;
    }
    return m_evComplete.Wait(dwMSecs) ? S_OK : VFW_S_STATE_INTERMEDIATE;
}

// Announces completion once per stream, and only while running with no sample held. EndOfStream,
// Run and the end of Receive each call it, so whichever meets the last missing condition sends the
// event. The caller holds m_InterfaceLock.
void CBaseRenderer::SendEndOfStreamLocked() {
    if (!m_bEOS || m_bEOSDelivered || m_pMediaSample || m_State != State_Running) return;
    m_bEOSDelivered = true;
    NotifyEvent(EC_COMPLETE, S_OK, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this)));
}

HRESULT CBaseRenderer::EndOfStream() {
    // Under m_InterfaceLock (the pin took it).
    if (m_bEOS) return S_OK;
    m_bEOS = true;
    m_evComplete.Set();
    SendEndOfStreamLocked();
    return S_OK;
}

HRESULT CBaseRenderer::BeginFlush() {
    // Under m_InterfaceLock.
    m_bAbort = true;
    m_RenderEvent.Set();
    // Data before the flush no longer counts, so a new end of stream can be accepted and announced
    // afterwards.
    m_bEOS = false;
    m_bEOSDelivered = false;
    return S_OK;
}

HRESULT CBaseRenderer::EndFlush() {
    // Under m_InterfaceLock: a render in progress finishes before the flush ends.
    { CAutoLock renderLock(&m_RendererLock); }
    // The flush dropped the cued sample, so a paused renderer is again waiting for its first one.
    if (m_State == State_Paused && !m_pMediaSample) m_evComplete.Reset();
    return S_OK;
}

// Returns true when the sample should be drawn and false when Stop or a flush cancels it. Every
// wake-up goes back to the top and judges the state afresh, since the event says only that
// something changed.
bool CBaseRenderer::WaitForRenderTime(IMediaSample* pMediaSample) {
    for (;;) {
        IReferenceClock* pClock = nullptr;
        REFERENCE_TIME due = 0;
        {
            CAutoLock lock(&m_InterfaceLock);
            if (m_bAbort || m_State == State_Stopped) return false;
            // Reset under the lock and before the state is read: a change made after the lock is
            // released sets the event again, so the wait cannot miss it.
            m_RenderEvent.Reset();
            if (m_State == State_Running) {
                REFERENCE_TIME start = 0, stop = 0;
                // Without a clock or a time stamp there is nothing to wait for, so the sample is
                // due at once.
                if (!m_pClock || FAILED(pMediaSample->GetTime(&start, &stop))) return true;
                REFERENCE_TIME now = 0;
                if (FAILED(m_pClock->GetTime(&now))) return true;
                // Sample times count from the start of the run, in 100 ns units: with a run start
                // of 50,000,000 and a sample start of 10,000,000, the sample is due when the clock
                // reads 60,000,000.
                due = m_tStart.m_time + start;
                if (now >= due) return true;
                pClock = m_pClock;
                // Our own reference keeps the clock alive after the lock is released, even if the
                // filter is given another one during the wait.
                pClock->AddRef();
            }
        }
        if (!pClock) {
            m_RenderEvent.Wait();  // paused: until Run, Stop or a flush
            continue;
        }
        DWORD_PTR cookie = 0;
        if (SUCCEEDED(pClock->AdviseTime(0, due, m_RenderEvent.handle(), &cookie))) {
            m_RenderEvent.Wait();
            // The wait may have ended through Stop, Pause or a flush, so the advice is cancelled
            // before it can fire for a later sample.
            pClock->Unadvise(cookie);
        }
        pClock->Release();
    }
}

HRESULT CBaseRenderer::Receive(IMediaSample* pMediaSample) {
    {
        CAutoLock lock(&m_InterfaceLock);
        // The qualified call is needed: the pin's own Receive calls back into this method and
        // would recurse without end.
        HRESULT hr = m_pInputPin->CBaseInputPin::Receive(pMediaSample);
        if (hr != S_OK) return hr;
        if (m_bEOS) return VFW_E_SAMPLE_REJECTED_EOS;
        if (m_pMediaSample) return VFW_E_SAMPLE_REJECTED;
        m_pMediaSample = pMediaSample;
        m_bAbort = false;
        // The first sample of a pause completes the state change, and a derived class may show it
        // as a still picture while the thread waits below.
        if (m_State == State_Paused) {
            m_evComplete.Set();
            OnReceiveFirstSample(pMediaSample);
        }
    }
    OnRenderStart(pMediaSample);
    bool due = WaitForRenderTime(pMediaSample);
    {
        CAutoLock renderLock(&m_RendererLock);
        // Stop and BeginFlush set m_bAbort before they take m_RendererLock.
        bool abort = m_bAbort || m_State == State_Stopped;
        // Checked again because Stop or a flush may have come between the end of the wait and
        // taking the render lock.
        if (due && !abort) {
            DoRenderSample(pMediaSample);
            ++m_cRendered;
        }
    }
    // Called for dropped samples too, so it always balances OnRenderStart.
    OnRenderEnd(pMediaSample);
    CAutoLock lock(&m_InterfaceLock);
    m_pMediaSample = nullptr;
    if (m_State == State_Paused && !m_bEOS) m_evComplete.Reset();
    // An end of stream that arrived while this sample was held had to wait for it; it can go out
    // now.
    SendEndOfStreamLocked();
    return S_OK;
}
