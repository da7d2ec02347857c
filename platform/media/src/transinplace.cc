// CTransInPlaceFilter and its pins.
#include "media/kit/transinplace.h"

#include "com/comptr.h"

// --- filter ---

CTransInPlaceFilter::CTransInPlaceFilter(const char* pName, IUnknown* pUnk, REFCLSID clsid, HRESULT* phr,
                                         bool bModifiesData)
    : CBaseFilter(pName, pUnk, &m_csFilter, clsid, phr), m_bModifiesData(bModifiesData) {
    HRESULT hr = S_OK;
    m_pInput = new (std::nothrow) CTransInPlaceInputPin("Transform in-place input pin", this, &hr, u"Input");
    m_pOutput =
        new (std::nothrow) CTransInPlaceOutputPin("Transform in-place output pin", this, &hr, u"Output");
    // Running out of memory takes precedence over a failure code reported by a pin.
    if ((!m_pInput || !m_pOutput) && phr)
        *phr = E_OUTOFMEMORY;
    else if (FAILED(hr) && phr)
        *phr = hr;
}

CTransInPlaceFilter::~CTransInPlaceFilter() {
    delete m_pInput;
    delete m_pOutput;
}

CBasePin* CTransInPlaceFilter::GetPin(int n) {
    if (n == 0) return m_pInput;
    if (n == 1) return m_pOutput;
    return nullptr;
}

// These defaults accept everything; a derived filter overrides them to follow the types and
// connections of either side.
HRESULT CTransInPlaceFilter::SetMediaType(PIN_DIRECTION, const CMediaType*) { return S_OK; }
HRESULT CTransInPlaceFilter::CompleteConnect(PIN_DIRECTION, IPin*) { return S_OK; }
HRESULT CTransInPlaceFilter::BreakConnect(PIN_DIRECTION) { return S_OK; }

// Takes the filter lock before the receive lock. Code that needs both must keep this order, as
// Pause and EndFlush do, or two threads could block each other.
STDMETHODIMP CTransInPlaceFilter::Stop() {
    CAutoLock lockFilter(&m_csFilter);
    if (m_State == State_Stopped) return S_OK;
    // Flush out a Receive in progress: inputs go inactive first (samples are refused from now on),
    // then the receive lock waits for the one that may be running.
    if (m_pInput->IsConnected()) m_pInput->Inactive();
    // Held to the end, so StopStreaming never runs beside Transform.
    CAutoLock lockReceive(&m_csReceive);
    if (m_pOutput->IsConnected()) m_pOutput->Inactive();
    HRESULT hr = StopStreaming();
    // Receive tests this flag under the receive lock, where it does not hold the filter lock that
    // goes with m_State.
    m_bStopped = true;
    m_State = State_Stopped;
    m_bEOSDelivered = false;
    return hr;
}

STDMETHODIMP CTransInPlaceFilter::Pause() {
    CAutoLock lock(&m_csFilter);
    if (m_State == State_Paused) return S_OK;
    bool fromStopped = m_State == State_Stopped;
    if (fromStopped) {
        HRESULT hr = StartStreaming();
        // Returns before the pins are activated, so the filter stays stopped.
        if (FAILED(hr)) return hr;
    }
    HRESULT hr = CBaseFilter::Pause();
    // Undoes StartStreaming only if this call made it; a failed change from running leaves the
    // stream started.
    if (FAILED(hr) && fromStopped) StopStreaming();
    if (SUCCEEDED(hr)) m_bStopped = false;
    // With nothing upstream, nothing will ever flow: tell downstream at once.
    if (SUCCEEDED(hr) && fromStopped && m_pOutput->IsConnected() && !m_pInput->IsConnected()) {
        CAutoLock lockReceive(&m_csReceive);
        m_pOutput->DeliverEndOfStream();
        // Marks the end as sent, so it is not sent a second time if EndOfStream is called later.
        m_bEOSDelivered = true;
    }
    return hr;
}

// Changes the sample in its own buffer and passes that same buffer on, so nothing is copied. The
// receive lock covers both Transform and delivery, which keeps samples in order and lets Stop wait
// for them.
HRESULT CTransInPlaceFilter::Receive(IMediaSample* pSample) {
    CAutoLock lock(&m_csReceive);
    // Stop took the input inactive under the filter lock; check again under the receive lock.
    if (m_bStopped) return VFW_E_WRONG_STATE;
    HRESULT hr = Transform(pSample);
    if (hr == S_FALSE) return S_OK;  // dropped on purpose
    if (FAILED(hr)) {
        // After a failed transform the stream is over for downstream. The flag below makes the
        // upstream end of stream, when it comes, a no-op.
        m_pOutput->DeliverEndOfStream();
        m_bEOSDelivered = true;
        NotifyEvent(EC_ERRORABORT, hr, 0);
        return hr;
    }
    return m_pOutput->Deliver(pSample);
}

// --- input pin ---

CTransInPlaceInputPin::CTransInPlaceInputPin(const char* pObjectName, CTransInPlaceFilter* pFilter,
                                             HRESULT* phr, LPCWSTR pName)
    : CBaseInputPin(pObjectName, pFilter, &pFilter->m_csFilter, phr, pName), m_pTIPFilter(pFilter) {}

STDMETHODIMP CTransInPlaceInputPin::GetAllocator(IMemAllocator** ppAllocator) {
    if (!ppAllocator) return E_POINTER;
    CAutoLock lock(m_pLock);
    CTransInPlaceOutputPin* out = m_pTIPFilter->m_pOutput;
    // Offers upstream the allocator already agreed with downstream, so one set of buffers can
    // serve the whole path. Without one, the pin falls back to its own.
    if (out->IsConnected() && out->Allocator()) {
        *ppAllocator = out->Allocator();
        (*ppAllocator)->AddRef();
        // The caller receives its own reference and must release it.
        return S_OK;
    }
    return CBaseInputPin::GetAllocator(ppAllocator);
}

STDMETHODIMP CTransInPlaceInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
    if (!pAllocator) return E_POINTER;
    CAutoLock lock(m_pLock);
    // A filter that writes into samples cannot take read-only buffers, as it has no second buffer
    // to write to.
    if (bReadOnly && m_pTIPFilter->m_bModifiesData) return VFW_E_READ_ONLY;
    HRESULT hr = CBaseInputPin::NotifyAllocator(pAllocator, bReadOnly);
    if (FAILED(hr)) return hr;
    CTransInPlaceOutputPin* out = m_pTIPFilter->m_pOutput;
    // The downstream pin must take the same buffers.
    if (out->IsConnected() && out->Allocator() != pAllocator) return out->HandOnInputAllocator();
    return S_OK;
}

STDMETHODIMP CTransInPlaceInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) {
    CAutoLock lock(m_pLock);
    CTransInPlaceOutputPin* out = m_pTIPFilter->m_pOutput;
    // Samples go through unchanged in place, so what downstream needs is what this pin needs. With
    // no output connected there is no requirement to report.
    if (out->IsConnected()) return out->ConnectedIMemInputPin()->GetAllocatorRequirements(pProps);
    return E_NOTIMPL;
}

STDMETHODIMP CTransInPlaceInputPin::Receive(IMediaSample* pSample) {
    HRESULT hr;
    {
        // The filter lock covers only the base class check. Holding it through Transform and
        // delivery would keep Stop and BeginFlush out while a sample is blocked downstream.
        CAutoLock lock(m_pLock);
        hr = CBaseInputPin::Receive(pSample);
    }
    if (hr != S_OK) return hr;
    return m_pTIPFilter->Receive(pSample);
}

STDMETHODIMP CTransInPlaceInputPin::EndOfStream() {
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;
    // Waits for a sample in progress, so the end of stream cannot overtake it.
    CAutoLock lock(&m_pTIPFilter->m_csReceive);
    // The flag is shared with Pause and the failure path in Receive; whichever comes first sends
    // the end of stream, and later calls succeed without sending.
    if (m_pTIPFilter->m_bEOSDelivered) return S_OK;
    m_pTIPFilter->m_bEOSDelivered = true;
    return m_pTIPFilter->m_pOutput->IsConnected() ? m_pTIPFilter->m_pOutput->DeliverEndOfStream() : S_OK;
}

// The pin refuses new samples first, then downstream is told, which frees a delivery blocked
// there. The receive lock must not be taken here: the blocked Receive holds it and would be
// released only by this very call.
STDMETHODIMP CTransInPlaceInputPin::BeginFlush() {
    CAutoLock lock(m_pLock);
    CBaseInputPin::BeginFlush();
    return m_pTIPFilter->m_pOutput->IsConnected() ? m_pTIPFilter->m_pOutput->DeliverBeginFlush() : S_OK;
}

STDMETHODIMP CTransInPlaceInputPin::EndFlush() {
    CAutoLock lock(m_pLock);
    {
        // Waits until the last Receive has left, then allows an end of stream for the data after
        // the flush.
        CAutoLock lockReceive(&m_pTIPFilter->m_csReceive);
        m_pTIPFilter->m_bEOSDelivered = false;
    }
    HRESULT hr = m_pTIPFilter->m_pOutput->IsConnected() ? m_pTIPFilter->m_pOutput->DeliverEndFlush() : S_OK;
    // The input opens last; a sample let in earlier could reach a downstream pin that is still
    // flushing.
    CBaseInputPin::EndFlush();
    return hr;
}

STDMETHODIMP CTransInPlaceInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    // Keeps the segment on this pin as well as forwarding it, so it can be read here later.
    CBasePin::NewSegment(tStart, tStop, dRate);
    return m_pTIPFilter->m_pOutput->IsConnected()
               ? m_pTIPFilter->m_pOutput->DeliverNewSegment(tStart, tStop, dRate)
               : S_OK;
}

HRESULT CTransInPlaceInputPin::CheckMediaType(const CMediaType* pmt) {
    // The filter's own test comes first, and anything but S_OK is a refusal, S_FALSE included.
    HRESULT hr = m_pTIPFilter->CheckInputType(pmt);
    if (hr != S_OK) return hr;
    CTransInPlaceOutputPin* out = m_pTIPFilter->m_pOutput;
    // With the output connected the type must also suit downstream.
    if (out->IsConnected())
        return out->GetConnected()->QueryAccept(pmt) == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT CTransInPlaceInputPin::SetMediaType(const CMediaType* pmt) {
    HRESULT hr = CBasePin::SetMediaType(pmt);
    if (FAILED(hr)) return hr;
    // The type is stored on the pin before the filter hears of it, so the filter's hook can read
    // it from there.
    return m_pTIPFilter->SetMediaType(PINDIR_INPUT, pmt);
}

HRESULT CTransInPlaceInputPin::CompleteConnect(IPin* pReceivePin) {
    HRESULT hr = CBaseInputPin::CompleteConnect(pReceivePin);
    if (FAILED(hr)) return hr;
    hr = m_pTIPFilter->CompleteConnect(PINDIR_INPUT, pReceivePin);
    if (FAILED(hr)) return hr;
    // Keep both sides on one type: an output connected with another type is reconnected.
    CTransInPlaceOutputPin* out = m_pTIPFilter->m_pOutput;
    // For example, an output connected for 44.1 kHz audio is reconnected when the input settles on
    // 48 kHz. CheckMediaType asked downstream about the new type beforehand, so the reconnection
    // should find it acceptable.
    if (out->IsConnected() && out->CurrentMediaType() != m_mt) return m_pTIPFilter->ReconnectPin(out, &m_mt);
    return S_OK;
}

HRESULT CTransInPlaceInputPin::BreakConnect() {
    // The filter is told while the base class has not yet cleaned up the connection.
    m_pTIPFilter->BreakConnect(PINDIR_INPUT);
    return CBaseInputPin::BreakConnect();
}

// Proposes one type, that of the connected output, which steers upstream to a type that needs no
// reconnection. Without an output there is no preference to offer.
HRESULT CTransInPlaceInputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (iPosition < 0) return E_INVALIDARG;
    CTransInPlaceOutputPin* out = m_pTIPFilter->m_pOutput;
    if (!out->IsConnected() || iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    *pMediaType = out->CurrentMediaType();
    return S_OK;
}

STDMETHODIMP CTransInPlaceInputPin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
    return CBasePin::EnumMediaTypes(ppEnum);
}

// --- output pin ---

CTransInPlaceOutputPin::CTransInPlaceOutputPin(const char* pObjectName, CTransInPlaceFilter* pFilter,
                                               HRESULT* phr, LPCWSTR pName)
    : CBaseOutputPin(pObjectName, pFilter, &pFilter->m_csFilter, phr, pName), m_pTIPFilter(pFilter) {}

// Uses the input's allocator for the output whenever there is one, and the normal negotiation
// otherwise. On success the caller owns one reference to the result; on failure *ppAlloc is null
// in the shared case.
HRESULT CTransInPlaceOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
    CTransInPlaceInputPin* in = m_pTIPFilter->m_pInput;
    IMemAllocator* pAlloc = in->IsConnected() ? in->PeekAllocator() : nullptr;
    if (!pAlloc) return CBaseOutputPin::DecideAllocator(pPin, ppAlloc);
    *ppAlloc = nullptr;
    // Raise the upstream allocator to what downstream needs, then hand it on.
    ALLOCATOR_PROPERTIES req{}, props{}, actual{};
    // Each property is only ever raised. If upstream has 4 buffers of 1,000 bytes and downstream
    // asks for 2 of 4,096, the request becomes 4 buffers of 4,096 bytes. When either query fails,
    // the allocator is handed on as it is.
    if (SUCCEEDED(pPin->GetAllocatorRequirements(&req)) && SUCCEEDED(pAlloc->GetProperties(&props))) {
        bool change = false;
        if (req.cbAlign > props.cbAlign) props.cbAlign = req.cbAlign, change = true;
        if (req.cBuffers > props.cBuffers) props.cBuffers = req.cBuffers, change = true;
        if (req.cbBuffer > props.cbBuffer) props.cbBuffer = req.cbBuffer, change = true;
        if (req.cbPrefix > props.cbPrefix) props.cbPrefix = req.cbPrefix, change = true;
        if (change) pAlloc->SetProperties(&props, &actual);
    }
    // Passes on the read-only state of the input, so a downstream pin that writes to samples can
    // refuse.
    HRESULT hr = pPin->NotifyAllocator(pAlloc, in->IsReadOnly());
    if (FAILED(hr)) return hr;
    // This reference is for the caller; the input pin keeps its own.
    pAlloc->AddRef();
    *ppAlloc = pAlloc;
    return S_OK;
}

// Called by the input pin when upstream picks a new allocator while the output is connected. If
// downstream refuses it, the old allocator stays in place.
HRESULT CTransInPlaceOutputPin::HandOnInputAllocator() {
    IMemAllocator* pAlloc = nullptr;
    HRESULT hr = DecideAllocator(m_pInputPin, &pAlloc);
    if (FAILED(hr)) return hr;
    // The new reference was taken in DecideAllocator, so releasing the old one first does no harm
    // even if both are the same object.
    if (m_pAllocator) m_pAllocator->Release();
    m_pAllocator = pAlloc;
    return S_OK;
}

HRESULT CTransInPlaceOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProps) {
    // Used only when the output connects first: size the buffers for the type.
    ALLOCATOR_PROPERTIES req = *pProps;
    // Only fills gaps, so larger wishes from downstream stand. With 0 buffers of 0 bytes asked and
    // a type of 4,096 bytes per sample, the result is 1 buffer of 4,096 bytes.
    if (req.cBuffers < 1) req.cBuffers = 1;
    ULONG sz = m_mt.GetSampleSize();
    if (req.cbBuffer < LONG(sz)) req.cbBuffer = LONG(sz);
    // A type with variable sample size reports 0, and a buffer of 0 bytes would be useless.
    if (req.cbBuffer < 1) req.cbBuffer = 1;
    ALLOCATOR_PROPERTIES actual{};
    return pAlloc->SetProperties(&req, &actual);
}

HRESULT CTransInPlaceOutputPin::CheckMediaType(const CMediaType* pmt) {
    HRESULT hr = m_pTIPFilter->CheckInputType(pmt);
    if (hr != S_OK) return hr;
    CTransInPlaceInputPin* in = m_pTIPFilter->m_pInput;
    // The input's current type needs no question upstream, since that connection already carries
    // it.
    if (in->IsConnected() && in->CurrentMediaType() != *pmt) {
        // Another type than the input's only when upstream can change to it.
        return in->GetConnected()->QueryAccept(pmt) == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    }
    return S_OK;
}

HRESULT CTransInPlaceOutputPin::CompleteConnect(IPin* pReceivePin) {
    HRESULT hr = CBaseOutputPin::CompleteConnect(pReceivePin);
    if (FAILED(hr)) return hr;
    hr = m_pTIPFilter->CompleteConnect(PINDIR_OUTPUT, pReceivePin);
    if (FAILED(hr)) return hr;
    CTransInPlaceInputPin* in = m_pTIPFilter->m_pInput;
    // Mirrors the input pin's CompleteConnect: here the input is reconnected with the type the
    // output settled on. When the types match, neither side reconnects, which ends the exchange.
    if (in->IsConnected() && in->CurrentMediaType() != m_mt) return m_pTIPFilter->ReconnectPin(in, &m_mt);
    return S_OK;
}

HRESULT CTransInPlaceOutputPin::BreakConnect() {
    // The hook gets the direction, so a filter can drop only what belongs to this side.
    m_pTIPFilter->BreakConnect(PINDIR_OUTPUT);
    return CBaseOutputPin::BreakConnect();
}

STDMETHODIMP CTransInPlaceOutputPin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
    if (!ppEnum) return E_POINTER;
    CAutoLock lock(m_pLock);
    CTransInPlaceInputPin* in = m_pTIPFilter->m_pInput;
    // The output's types come from the input, so until that is connected there is nothing to list
    // and the caller gets a null enumerator.
    if (!in->IsConnected()) {
        *ppEnum = nullptr;
        return VFW_E_NOT_CONNECTED;
    }
    return CBasePin::EnumMediaTypes(ppEnum);
}

// Offers the input's current type alone, because a filter that works in place hands on the format
// it receives.
HRESULT CTransInPlaceOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (iPosition < 0) return E_INVALIDARG;
    CTransInPlaceInputPin* in = m_pTIPFilter->m_pInput;
    if (!in->IsConnected()) return VFW_E_NOT_CONNECTED;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    *pMediaType = in->CurrentMediaType();
    return S_OK;
}
