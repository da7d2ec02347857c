/*
 * Runs two 24-bit video streams in lock-step. Each input pin puts its sample into a shared pairing
 * rule; once both slots are full, the rule calls back into the filter, which delivers one sample
 * on each output. An output takes its media types and its allocator from the input wired to it as
 * partner, so that input has to be connected first. End of stream, flushes and new segments skip
 * the pairing and go straight to the partner output's queue, which exists only while that output
 * is active.
 */
#include "pairlock_filter.h"

#include <new>

#include "media/kit/setup.h"

namespace pairlock {

namespace {

// The null subtype registers as a wildcard. The bit depth is not expressed here; checkPairlockType
// enforces it when a pin is connected.
const AMOVIESETUP_MEDIATYPE kPinTypes[] = {{&MEDIATYPE_Video, &GUID_NULL}};
const AMOVIESETUP_PIN kPins[] = {
    {u"Input1", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Output1", 1, kPinTypes},
    {u"Input2", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Output2", 1, kPinTypes},
    {u"Output1", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"Input1", 1, kPinTypes},
    {u"Output2", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"Input2", 1, kPinTypes},
};
// MERIT_DO_NOT_USE keeps automatic graph building from picking this filter, so it has to be added
// explicitly. The pin count must match both kPins and GetPinCount.
AMOVIESETUP_FILTER kSetup = {&CLSID_Pairlock, u"VideoSync Filter for Tarsel", MERIT_DO_NOT_USE, 4, kPins};

// The one place the filter makes a queue: automatic mode (a worker thread only when the downstream
// pin may block), no forced queueing, batches of one, not exact.
std::unique_ptr<COutputQueue> createOutputQueue(IPin* pDownstream, HRESULT* phr) {
    // Null means out of memory. A queue whose constructor failed still comes back non-null, with
    // the failure in phr, so Active tests both.
    return std::unique_ptr<COutputQueue>(new (std::nothrow)
                                             COutputQueue(pDownstream, phr, TRUE, FALSE, 1, FALSE));
}

}  // namespace

const AMOVIESETUP_FILTER* pairlockSetupData() { return &kSetup; }

HRESULT checkPairlockType(const CMediaType* pmt) {
    if (!pmt) return E_POINTER;
    const VIDEOINFOHEADER* vih = pmt->VideoInfo();
    // VideoInfo is null for a type without a video-info format, so that case must be tested before
    // the depth is read.
    if (!vih || vih->bmiHeader.biBitCount != 24) return E_INVALIDARG;
    return S_OK;
}

// ---- Input pins ---------------------------------------------------------------------------------------

CPairlockInputPin::CPairlockInputPin(CPairlockFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
                                     int index)
    : CBaseInputPin("Pairlock input", pFilter, pLock, phr, pName), m_pOwner(pFilter), m_index(index) {}

CPairlockInputPin::~CPairlockInputPin() = default;

HRESULT CPairlockInputPin::CheckMediaType(const CMediaType* pmt) { return checkPairlockType(pmt); }

HRESULT CPairlockInputPin::CompleteConnect(IPin* pReceivePin) {
    HRESULT hr = CBaseInputPin::CompleteConnect(pReceivePin);
    if (FAILED(hr)) return hr;
    // What the partner output offers. Read now, in the upstream-before-this-filter lock order of
    // connecting: enumerating the upstream pin later, from inside the output's connection (which
    // holds this filter's lock), would take the locks the other way round.
    m_upstreamTypes.clear();
    ComPtr<IEnumMediaTypes> types;
    if (SUCCEEDED(pReceivePin->EnumMediaTypes(types.put())) && types) {
        AM_MEDIA_TYPE* pmt = nullptr;
        // Next hands over an allocated type together with its format block. The list takes its own
        // copy and the original is freed at once. A failing enumeration does not fail the
        // connection; it leaves the list empty, and the output then has no types to offer.
        while (types->Next(1, &pmt, nullptr) == S_OK && pmt) {
            m_upstreamTypes.emplace_back(*pmt);
            DeleteMediaType(pmt);
            pmt = nullptr;
        }
    }
    if (m_pPartner->IsConnected()) {
        // An output left on another type would mislabel every buffer it passes: a reconnection that
        // fails fails this connection too.
        if (m_pPartner->CurrentMediaType() != m_mt) {
            hr = m_pOwner->ReconnectPin(m_pPartner, &m_mt);
            if (FAILED(hr)) return hr;
        }
    } else {
        // An unconnected output just takes the type. When it connects later, its own
        // CompleteConnect compares the two types again.
        m_pPartner->AdoptType(m_mt);
    }
    m_pStreamConfig.reset();
    if (FAILED(pReceivePin->QueryInterface(IID_IAMStreamConfig, m_pStreamConfig.putVoid())) ||
        !m_pStreamConfig)
        return E_UNEXPECTED;
    return S_OK;
}

// Forgets what was learned from the upstream pin, so the partner output cannot hand on an
// allocator or a type list of a connection that is gone. The partner stays connected; the next
// CompleteConnect and NotifyAllocator bring it into line.
HRESULT CPairlockInputPin::BreakConnect() {
    m_pUpstreamAllocator.reset();
    m_pStreamConfig.reset();
    m_upstreamTypes.clear();
    CBaseInputPin::BreakConnect();
    return S_OK;
}

HRESULT CPairlockInputPin::Inactive() {
    // Only this input's slot is emptied. A sample left in it would keep its buffer from the
    // allocator and could be paired with a fresh one after a restart.
    m_pOwner->PairingRule().release(m_index);
    return CBaseInputPin::Inactive();
}

STDMETHODIMP CPairlockInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
    CAutoLock lock(m_pLock);
    if (!pAllocator) return E_FAIL;
    // Kept for an output that connects later, whose DecideAllocator reads it through
    // UpstreamAllocator. An output that is already connected is served below.
    m_pUpstreamAllocator = pAllocator;
    HRESULT hr = CBaseInputPin::NotifyAllocator(pAllocator, bReadOnly);
    if (FAILED(hr)) return hr;
    // The partner output may have connected first, or kept the allocator of an earlier connection.
    if (m_pPartner->IsConnected() && m_pPartner->Allocator() != pAllocator)
        return m_pPartner->HandOnAllocator(pAllocator);
    return hr;
}

STDMETHODIMP CPairlockInputPin::Receive(IMediaSample* pSample) {
    CAutoLock lock(m_pLock);
    // True only if this very sample went into the slot. With A waiting and B arriving, hold
    // returns false, and a failure on B must not release A.
    const bool taken = pSample && m_pOwner->PairingRule().hold(m_index, pSample);
    HRESULT hr = CBaseInputPin::Receive(pSample);
    if (hr != S_OK) {
        // Held through a flush (S_FALSE), but not when the pin refuses the sample outright: a sample of
        // a refused type or one after a stream error must not be paired later.
        if (FAILED(hr) && taken) m_pOwner->PairingRule().release(m_index);
        return hr;
    }
    // Upstream gets S_OK whatever the pairing step returns, so a sample dropped for lack of time
    // stamps does not stop the source.
    m_pOwner->TryDeliverPair();
    return S_OK;
}

STDMETHODIMP CPairlockInputPin::EndOfStream() {
    CAutoLock lock(m_pLock);
    return m_pPartner->DeliverEndOfStream();
}

STDMETHODIMP CPairlockInputPin::BeginFlush() {
    CAutoLock lock(m_pLock);
    // Downstream is told first; then the base step marks this pin as flushing, after which Receive
    // gets S_FALSE and pairs nothing. EndFlush keeps the same order.
    HRESULT hr = m_pPartner->DeliverBeginFlush();
    if (FAILED(hr)) return hr;
    return CBaseInputPin::BeginFlush();
}

STDMETHODIMP CPairlockInputPin::EndFlush() {
    CAutoLock lock(m_pLock);
    HRESULT hr = m_pPartner->DeliverEndFlush();
    if (FAILED(hr)) return hr;
    return CBaseInputPin::EndFlush();
}

STDMETHODIMP CPairlockInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    CAutoLock lock(m_pLock);
    HRESULT hr = m_pPartner->DeliverNewSegment(tStart, tStop, dRate);
    if (FAILED(hr)) return hr;
    return CBasePin::NewSegment(tStart, tStop, dRate);
}

// ---- Output pins --------------------------------------------------------------------------------------

CPairlockOutputPin::CPairlockOutputPin(CPairlockFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName)
    : CBaseOutputPin("Pairlock output", pFilter, pLock, phr, pName) {}

CPairlockOutputPin::~CPairlockOutputPin() = default;

HRESULT CPairlockOutputPin::CheckMediaType(const CMediaType* pmt) { return checkPairlockType(pmt); }

HRESULT CPairlockOutputPin::SetMediaType(const CMediaType* pmt) {
    // This forces the connection order: a type is set during connecting, so an output cannot
    // complete its connection before its input has one.
    if (!m_pPartner->IsConnected()) return VFW_E_NOT_CONNECTED;
    return CBaseOutputPin::SetMediaType(pmt);
}

HRESULT CPairlockOutputPin::CompleteConnect(IPin* pReceivePin) {
    CAutoLock lock(m_pLock);
    HRESULT hr = CBaseOutputPin::CompleteConnect(pReceivePin);
    if (FAILED(hr)) return hr;
    // If downstream settled on another type than the input carries, the upstream pin is asked to
    // reconnect with this one. Once it has, the input's CompleteConnect finds both types equal and
    // leaves this output alone, which ends the exchange.
    if (m_pPartner->CurrentMediaType() != m_mt) {
        hr = m_pFilter->ReconnectPin(m_pPartner->GetConnected(), &m_mt);
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

HRESULT CPairlockOutputPin::Active() {
    CAutoLock lock(m_pLock);
    // An unconnected output is no error; otherwise a half-connected filter could not be paused.
    if (!IsConnected()) return S_OK;
    if (!m_pOutputQueue) {
        HRESULT hr = S_OK;
        m_pOutputQueue = createOutputQueue(GetConnected(), &hr);
        if (!m_pOutputQueue) return E_OUTOFMEMORY;
        if (FAILED(hr)) {
            m_pOutputQueue.reset();
            return hr;
        }
    }
    // Commits the upstream allocator once more; upstream commits it anyway.
    CBaseOutputPin::Active();
    return S_OK;
}

HRESULT CPairlockOutputPin::Inactive() {
    CAutoLock lock(m_pLock);
    // The queue goes before the base step decommits the allocator: deleting it ends its worker
    // thread and gives back the samples it still holds.
    m_pOutputQueue.reset();
    return CBaseOutputPin::Inactive();
}

HRESULT CPairlockOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
    if (!pPin || !ppAlloc) return E_POINTER;
    *ppAlloc = nullptr;
    IMemAllocator* pAlloc = m_pPartner->UpstreamAllocator();
    if (!pAlloc) return S_OK;
    // The reference for the caller is added only after the downstream pin has accepted, so a
    // refusal leaves ppAlloc null with nothing to release.
    HRESULT hr = pPin->NotifyAllocator(pAlloc, FALSE);
    if (FAILED(hr)) return hr;
    pAlloc->AddRef();
    *ppAlloc = pAlloc;
    return S_OK;
}

// The allocator comes from upstream, which also settles its buffer sizes, so there is nothing to
// decide here.
HRESULT CPairlockOutputPin::DecideBufferSize(IMemAllocator*, ALLOCATOR_PROPERTIES*) { return S_OK; }

HRESULT CPairlockOutputPin::HandOnAllocator(IMemAllocator* pAllocator) {
    if (!m_pInputPin) return VFW_E_NOT_CONNECTED;
    HRESULT hr = m_pInputPin->NotifyAllocator(pAllocator, FALSE);
    if (FAILED(hr)) return hr;
    // AddRef comes before Release in case both are the same allocator. A refusal above leaves the
    // earlier allocator in place.
    pAllocator->AddRef();
    if (m_pAllocator) m_pAllocator->Release();
    m_pAllocator = pAllocator;
    return S_OK;
}

HRESULT CPairlockOutputPin::Deliver(IMediaSample* pSample) {
    CAutoLock lock(m_pLock);
    if (!m_pOutputQueue) return S_OK;
    pSample->AddRef();  // the queue's, released once delivered
    return m_pOutputQueue->Receive(pSample);
}

HRESULT CPairlockOutputPin::DeliverEndOfStream() {
    CAutoLock lock(m_pLock);
    // Going through the queue keeps the end of stream behind samples that are still queued.
    if (m_pOutputQueue) m_pOutputQueue->EOS();
    return S_OK;
}

HRESULT CPairlockOutputPin::DeliverBeginFlush() {
    CAutoLock lock(m_pLock);
    if (m_pOutputQueue) m_pOutputQueue->BeginFlush();
    return S_OK;
}

HRESULT CPairlockOutputPin::DeliverEndFlush() {
    CAutoLock lock(m_pLock);
    if (m_pOutputQueue) m_pOutputQueue->EndFlush();
    return S_OK;
}

HRESULT CPairlockOutputPin::DeliverNewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    CAutoLock lock(m_pLock);
    if (m_pOutputQueue) m_pOutputQueue->NewSegment(tStart, tStop, dRate);
    return S_OK;
}

STDMETHODIMP CPairlockOutputPin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
    if (!ppEnum) return E_POINTER;
    CAutoLock lock(m_pLock);
    *ppEnum = nullptr;
    if (!m_pPartner->IsConnected()) return VFW_E_NOT_CONNECTED;
    return CBasePin::EnumMediaTypes(ppEnum);
}

HRESULT CPairlockOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
    if (iPosition < 0) return E_INVALIDARG;
    if (!m_pPartner->IsConnected()) return VFW_E_NOT_CONNECTED;
    const std::vector<CMediaType>& types = m_pPartner->UpstreamTypes();
    // With three upstream types, positions 0 to 2 return them and position 3 ends the enumeration
    // with a success code.
    if (iPosition >= static_cast<int>(types.size())) return VFW_S_NO_MORE_ITEMS;
    *pMediaType = types[iPosition];
    return S_OK;
}

// ---- Filter -------------------------------------------------------------------------------------------

CUnknown* CPairlockFilter::CreateInstance(IUnknown* pUnkOuter, HRESULT* phr) {
    auto* filter = new (std::nothrow) CPairlockFilter(pUnkOuter, phr);
    if (!filter && phr) *phr = E_OUTOFMEMORY;
    return filter;
}

CPairlockFilter::CPairlockFilter(IUnknown* pUnkOuter, HRESULT* phr)
    : CBaseFilter("Pairlock", pUnkOuter, &m_lock, CLSID_Pairlock, phr), m_pairing(*this) {
    // The last argument is the slot number in the pairing rule and also the output number that
    // deliver receives.
    m_pInput1.reset(new (std::nothrow) CPairlockInputPin(this, &m_lock, &m_hrPins, u"Input1", 0));
    m_pInput2.reset(new (std::nothrow) CPairlockInputPin(this, &m_lock, &m_hrPins, u"Input2", 1));
    m_pOutput1.reset(new (std::nothrow) CPairlockOutputPin(this, &m_lock, &m_hrPins, u"Output1"));
    m_pOutput2.reset(new (std::nothrow) CPairlockOutputPin(this, &m_lock, &m_hrPins, u"Output2"));
    if (!m_pInput1 || !m_pInput2 || !m_pOutput1 || !m_pOutput2) {
        if (phr) *phr = E_OUTOFMEMORY;
        return;
    }
    // The pins are wired even after a reported failure. The partner pointers own nothing; the
    // filter owns all four pins.
    if (FAILED(m_hrPins) && phr) *phr = m_hrPins;
    m_pInput1->SetPartner(m_pOutput1.get());
    m_pInput2->SetPartner(m_pOutput2.get());
    m_pOutput1->SetPartner(m_pInput1.get());
    m_pOutput2->SetPartner(m_pInput2.get());
}

CPairlockFilter::~CPairlockFilter() {
    // Samples still held go back to their allocators before the pins go.
    m_pairing.releaseBoth();
}

STDMETHODIMP CPairlockFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IPairlockFilter) return GetInterface(static_cast<IPairlockFilter*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CPairlockFilter::SetCallback(PairlockCallback fn) {
    // No lock is taken because the rule stores the pointer atomically. A pair already under way
    // may still use the earlier callback.
    m_pairing.setCallback(fn);
    return S_OK;
}

CBasePin* CPairlockFilter::GetPin(int n) {
    switch (n) {
        case 0:
            return m_pInput1.get();
        case 1:
            return m_pInput2.get();
        case 2:
            return m_pOutput1.get();
        case 3:
            return m_pOutput2.get();
        default:
            return nullptr;
    }
}

AMOVIESETUP_FILTER* CPairlockFilter::GetSetupData() { return &kSetup; }

STDMETHODIMP CPairlockFilter::Stop() {
    CAutoLock lock(&m_lock);
    // The base step makes the connected pins inactive, which deletes the queues and empties the
    // slots.
    CBaseFilter::Stop();
    return S_OK;
}

STDMETHODIMP CPairlockFilter::Pause() {
    CAutoLock lock(&m_lock);
    // The base step comes first because it activates the pins and so creates the queues; an end of
    // stream sent earlier would find no queue and be lost.
    const HRESULT hr = CBaseFilter::Pause();
    endStreamsWhenHalfConnected();
    m_pairing.releaseBoth();
    return hr;
}

STDMETHODIMP CPairlockFilter::Run(REFERENCE_TIME tStart) {
    CAutoLock lock(&m_lock);
    const HRESULT hr = CBaseFilter::Run(tStart);
    endStreamsWhenHalfConnected();
    return hr;
}

void CPairlockFilter::endStreamsWhenHalfConnected() {
    // With one input unconnected no pair can ever form.
    if (m_pInput1->IsConnected() && m_pInput2->IsConnected()) return;
    // The inputs pass this on to their outputs, and an output without a queue ignores it.
    // EndOfStream takes m_lock again on the same thread, which works because the lock is
    // recursive.
    m_pInput1->EndOfStream();
    m_pInput2->EndOfStream();
}

HRESULT CPairlockFilter::deliver(int output, IMediaSample* sample) {
    return (output == 0 ? m_pOutput1 : m_pOutput2)->Deliver(sample);
}

const BITMAPINFOHEADER* CPairlockFilter::inputFormat(int input) {
    // The result points into the input pin's own media type, so it is good only while m_lock is
    // held and that type stays unchanged.
    const VIDEOINFOHEADER* vih = (input == 0 ? m_pInput1 : m_pInput2)->CurrentMediaType().VideoInfo();
    return vih ? &vih->bmiHeader : nullptr;
}

}  // namespace pairlock
