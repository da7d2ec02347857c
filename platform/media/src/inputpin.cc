// CBaseInputPin.
#include "com/comptr.h"
#include "media/kit/allocator.h"
#include "media/kit/pin.h"

// Implements the receiving end of a pin connection: it holds the allocator shared with the
// upstream pin and decides whether a sample may enter the filter. GetAllocator and NotifyAllocator
// set m_pAllocator under m_pLock, BreakConnect and the destructor drop that reference, and
// Inactive only decommits it. Samples come in through Receive, directly or by way of
// ReceiveMultiple, and must first pass CheckStreaming. BeginFlush or a refused type change stops
// the flow by setting a flag, which EndFlush or Inactive clears.
CBaseInputPin::CBaseInputPin(const char* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                             LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_INPUT) {}

CBaseInputPin::~CBaseInputPin() {
    if (m_pAllocator) {
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
}

STDMETHODIMP CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
    return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator** ppAllocator) {
    if (!ppAllocator) return E_POINTER;
    CAutoLock lock(m_pLock);
    // Created on first request and then kept, so repeated calls hand out the same allocator until
    // NotifyAllocator or BreakConnect replaces or drops it.
    if (!m_pAllocator) {
        HRESULT hr = CreateMemoryAllocator(&m_pAllocator);
        if (FAILED(hr)) return hr;
    }
    *ppAllocator = m_pAllocator;
    m_pAllocator->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
    CAutoLock lock(m_pLock);
    IMemAllocator* pOld = m_pAllocator;
    m_pAllocator = pAllocator;
    // The new allocator gains its reference before the old one loses its own; if both are the same
    // object, the count cannot touch zero in between.
    if (m_pAllocator) m_pAllocator->AddRef();
    if (pOld) pOld->Release();
    m_bReadOnly = bReadOnly;
    return S_OK;
}

HRESULT CBaseInputPin::BreakConnect() {
    if (m_pAllocator) {
        m_pAllocator->Decommit();
        m_pAllocator->Release();
        m_pAllocator = nullptr;
    }
    return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
    m_bRunTimeError = false;
    m_bFlushing = false;
    if (!m_pAllocator) return VFW_E_NO_ALLOCATOR;
    return m_pAllocator->Decommit();
}

HRESULT CBaseInputPin::CheckStreaming() {
    if (!IsConnected()) return VFW_E_NOT_CONNECTED;
    if (IsStopped()) return VFW_E_WRONG_STATE;
    // S_FALSE is a success code, so callers must compare with S_OK rather than use FAILED, or
    // samples would get through during a flush.
    if (m_bFlushing) return S_FALSE;
    if (m_bRunTimeError) return VFW_E_RUNTIME_ERROR;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::Receive(IMediaSample* pSample) {
    if (!pSample) return E_POINTER;
    HRESULT hr = CheckStreaming();
    if (hr != S_OK) return hr;

    // A sample may carry a change of type; refuse it unless the pin accepts the new type.
    AM_MEDIA_TYPE* pmt = nullptr;
    if (pSample->GetMediaType(&pmt) == S_OK && pmt) {
        CMediaType mt(*pmt);
        // mt already holds its own copy of the format block, so the sample's type can go before
        // the check.
        DeleteMediaType(pmt);
        if (CheckMediaType(&mt) != S_OK) {
            EndOfStream();
            m_pFilter->NotifyEvent(EC_ERRORABORT, VFW_E_TYPE_NOT_ACCEPTED, 0);
            m_bRunTimeError = true;
            return VFW_E_INVALIDMEDIATYPE;
        }
        m_mt = mt;
    }
    return S_OK;
}

STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) {
    if (!pSamples || !nSamplesProcessed) return E_POINTER;
    HRESULT hr = S_OK;
    *nSamplesProcessed = 0;
    while (nSamples-- > 0) {
        // The processed count doubles as the index; if the third of five samples is refused, the
        // caller sees 2 and that sample's result.
        hr = Receive(pSamples[*nSamplesProcessed]);
        if (hr != S_OK) break;
        (*nSamplesProcessed)++;
    }
    return hr;
}

STDMETHODIMP CBaseInputPin::ReceiveCanBlock() {
    int cPins = m_pFilter->GetPinCount();
    int cOutputPins = 0;
    for (int c = 0; c < cPins; c++) {
        CBasePin* pPin = m_pFilter->GetPin(c);
        if (!pPin || pPin->Direction() != PINDIR_OUTPUT) continue;
        cOutputPins++;
        IPin* pConnected = pPin->GetConnected();
        if (!pConnected) continue;
        ComPtr<IMemInputPin> pInput;
        // Any answer but S_FALSE from a connected downstream pin counts as blocking. With no
        // output pins at all the result is also S_OK.
        if (SUCCEEDED(pConnected->QueryInterface(IID_IMemInputPin, pInput.putVoid())) && pInput &&
            pInput->ReceiveCanBlock() != S_FALSE)
            return S_OK;
    }
    return cOutputPins == 0 ? S_OK : S_FALSE;
}

STDMETHODIMP CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) { return E_NOTIMPL; }

STDMETHODIMP CBaseInputPin::BeginFlush() {
    CAutoLock lock(m_pLock);
    m_bFlushing = true;
    return S_OK;
}

STDMETHODIMP CBaseInputPin::EndFlush() {
    CAutoLock lock(m_pLock);
    m_bFlushing = false;
    m_bRunTimeError = false;
    return S_OK;
}
