// CBasePin and the pin and media-type enumerators.
#include "media/kit/pin.h"

#include <cstring>

#include "com/runtime.h"

// Negotiates and keeps the connection between two pins, and lists a filter's pins and a pin's
// media types. An output pin's Connect goes through AgreeMediaType and, unless the type is
// complete, TryMediaTypes to AttemptConnection, which calls ReceiveConnection on the other pin.
// Both sides run CheckConnect, CheckMediaType, SetMediaType and CompleteConnect in that order, and
// a failed step is undone with BreakConnect. m_pLock is held while a connection is made or broken.
// The enumerators hold a position and a version number, and report VFW_E_ENUM_OUT_OF_SYNC once the
// version has moved on, until Reset.
CBasePin::CBasePin(const char* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                   LPCWSTR pName, PIN_DIRECTION dir)
    : CUnknown(pObjectName, nullptr),
      m_name(pName ? pName : u""),
      m_dir(dir),
      m_pLock(pLock),
      m_pFilter(pFilter) {
    (void)phr;
}

CBasePin::~CBasePin() {
    if (m_Connected) {
        m_Connected->Release();
        m_Connected = nullptr;
    }
}

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IPin) return GetInterface(static_cast<IPin*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// A pin has no lifetime count of its own here: a reference to the pin is counted on the filter, so
// holding a pin keeps its filter alive.
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingAddRef() { return m_pFilter->AddRef(); }
STDMETHODIMP_(ULONG) CBasePin::NonDelegatingRelease() { return m_pFilter->Release(); }

BOOL CBasePin::IsStopped() const { return m_pFilter->IsStopped(); }

STDMETHODIMP CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
    if (!pReceivePin) return E_POINTER;
    if (m_dir != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;  // connections start at the output
    CAutoLock lock(m_pLock);
    if (m_Connected) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
    CMediaType partial;
    if (pmt) partial = *pmt;
    return AgreeMediaType(pReceivePin, pmt ? &partial : nullptr);
}

HRESULT CBasePin::AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt) {
    // A complete type leaves nothing to search for, so it is tried once and its result returned as
    // it is.
    if (pmt && !pmt->IsPartiallySpecified()) return AttemptConnection(pReceivePin, pmt);

    HRESULT hrFailure = VFW_E_NO_ACCEPTABLE_TYPES;
    for (int i = 0; i < 2; i++) {
        // Pass 0 tries the receiver's types unless this pin prefers its own.
        bool mine = (i == 0) == m_bTryMyTypesFirst;
        ComPtr<IEnumMediaTypes> pEnum;
        // With m_bTryMyTypesFirst false, pass 0 gives mine = false and asks the receiver, and pass
        // 1 gives mine = true and asks this pin. With it true the order is reversed.
        HRESULT hr = mine ? EnumMediaTypes(pEnum.put()) : pReceivePin->EnumMediaTypes(pEnum.put());
        if (SUCCEEDED(hr) && pEnum) {
            hr = TryMediaTypes(pReceivePin, pmt, pEnum.get());
            if (SUCCEEDED(hr)) return S_OK;
            // Keep the most telling failure: anything but "no acceptable types".
            if (hr != E_FAIL && hr != E_INVALIDARG && hr != VFW_E_TYPE_NOT_ACCEPTED) hrFailure = hr;
        }
    }
    return hrFailure;
}

HRESULT CBasePin::TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum) {
    HRESULT hrFailure = S_OK;
    for (;;) {
        AM_MEDIA_TYPE* pMediaType = nullptr;
        ULONG fetched = 0;
        HRESULT hr = pEnum->Next(1, &pMediaType, &fetched);
        if (hr == VFW_E_ENUM_OUT_OF_SYNC) {
            // The list changed while it was read. Start over from the first type, so types already
            // refused may be tried again.
            pEnum->Reset();
            continue;
        }
        if (hr != S_OK || fetched != 1) {
            // The end of the list, or a failing Next. Without a telling failure the answer is
            // VFW_E_NO_ACCEPTABLE_TYPES; otherwise the latest one is returned, for example one
            // from CompleteConnect.
            return SUCCEEDED(hrFailure) || hrFailure == E_FAIL ? VFW_E_NO_ACCEPTABLE_TYPES : hrFailure;
        }
        CMediaType candidate(*pMediaType);
        DeleteMediaType(pMediaType);
        if (pmt && !candidate.MatchesPartial(pmt)) continue;
        hr = AttemptConnection(pReceivePin, &candidate);
        if (SUCCEEDED(hr)) return hr;
        if (FAILED(hr) && hr != E_FAIL && hr != E_INVALIDARG && hr != VFW_E_TYPE_NOT_ACCEPTED) hrFailure = hr;
    }
}

// Runs the whole handshake for one type, with m_pLock held by Connect. Success leaves m_Connected
// referenced and m_mt set; a failure takes both back, so the next candidate starts from an
// unconnected pin.
HRESULT CBasePin::AttemptConnection(IPin* pReceivePin, const CMediaType* pmt) {
    HRESULT hr = CheckConnect(pReceivePin);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    hr = CheckMediaType(pmt);
    if (hr == S_OK) {
        m_Connected = pReceivePin;
        m_Connected->AddRef();
        hr = SetMediaType(pmt);
        if (SUCCEEDED(hr)) {
            hr = pReceivePin->ReceiveConnection(static_cast<IPin*>(this), pmt);
            if (SUCCEEDED(hr)) {
                hr = CompleteConnect(pReceivePin);
                if (SUCCEEDED(hr)) return hr;
                // The receiver has already accepted, so it must be told to let go; this pin's side
                // is undone below.
                pReceivePin->Disconnect();
            }
        }
    } else if (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) {
        // Only S_OK accepts a type. S_FALSE, a success code, counts as a refusal here, while more
        // specific errors pass through unchanged.
        hr = VFW_E_TYPE_NOT_ACCEPTED;
    }
    if (m_Connected) {
        m_Connected->Release();
        m_Connected = nullptr;
    }
    m_mt.InitMediaType();
    BreakConnect();
    return hr;
}

// The input side of AttemptConnection. It makes the same checks itself, because the connector's
// checks say nothing about this pin's state, and takes its own reference on the connector.
STDMETHODIMP CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
    if (!pConnector || !pmt) return E_POINTER;
    if (m_dir != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
    CAutoLock lock(m_pLock);
    if (m_Connected) return VFW_E_ALREADY_CONNECTED;
    if (!IsStopped() && !m_bCanReconnectWhenActive) return VFW_E_NOT_STOPPED;
    HRESULT hr = CheckConnect(pConnector);
    if (FAILED(hr)) {
        BreakConnect();
        return hr;
    }
    CMediaType mt(*pmt);
    hr = CheckMediaType(&mt);
    if (hr != S_OK) {
        BreakConnect();
        if (SUCCEEDED(hr) || hr == E_FAIL || hr == E_INVALIDARG) hr = VFW_E_TYPE_NOT_ACCEPTED;
        return hr;
    }
    m_Connected = pConnector;
    m_Connected->AddRef();
    hr = SetMediaType(&mt);
    if (SUCCEEDED(hr)) {
        hr = CompleteConnect(pConnector);
        if (SUCCEEDED(hr)) return S_OK;
    }
    // Undo in full, since AttemptConnection only sees the error code and does not call Disconnect
    // after a failed ReceiveConnection.
    m_Connected->Release();
    m_Connected = nullptr;
    m_mt.InitMediaType();
    BreakConnect();
    return hr;
}

STDMETHODIMP CBasePin::Disconnect() {
    CAutoLock lock(m_pLock);
    if (!IsStopped()) return VFW_E_NOT_STOPPED;
    return DisconnectInternal();
}

HRESULT CBasePin::DisconnectInternal() {
    if (!m_Connected) return S_FALSE;
    // BreakConnect comes first, while m_Connected is still valid for overrides. If it fails, the
    // pin stays connected. Disconnecting an unconnected pin gives S_FALSE, not an error.
    HRESULT hr = BreakConnect();
    if (FAILED(hr)) return hr;
    m_Connected->Release();
    m_Connected = nullptr;
    return S_OK;
}

STDMETHODIMP CBasePin::ConnectedTo(IPin** pPin) {
    if (!pPin) return E_POINTER;
    CAutoLock lock(m_pLock);
    *pPin = m_Connected;
    if (!m_Connected) return VFW_E_NOT_CONNECTED;
    m_Connected->AddRef();
    return S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
    if (!pmt) return E_POINTER;
    CAutoLock lock(m_pLock);
    if (!m_Connected) {
        // Zeroed so that the caller finds no stale format pointer to free.
        std::memset(pmt, 0, sizeof(*pmt));
        return VFW_E_NOT_CONNECTED;
    }
    return CopyMediaType(pmt, &m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* pInfo) {
    if (!pInfo) return E_POINTER;
    pInfo->pFilter = m_pFilter;
    if (m_pFilter) m_pFilter->AddRef();
    // Cut to fit with the terminator: if MAX_PIN_NAME is 128, a name of 200 characters is copied
    // as 127 and achName[127] is set to 0.
    std::size_t n = m_name.size() < MAX_PIN_NAME - 1 ? m_name.size() : MAX_PIN_NAME - 1;
    std::memcpy(pInfo->achName, m_name.data(), n * sizeof(WCHAR));
    pInfo->achName[n] = 0;
    pInfo->dir = m_dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* pPinDir) {
    if (!pPinDir) return E_POINTER;
    *pPinDir = m_dir;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryId(LPWSTR* Id) {
    if (!Id) return E_POINTER;
    auto* p = static_cast<WCHAR*>(CoTaskMemAlloc((m_name.size() + 1) * sizeof(WCHAR)));
    if (!p) return E_OUTOFMEMORY;
    std::memcpy(p, m_name.c_str(), (m_name.size() + 1) * sizeof(WCHAR));
    *Id = p;
    return S_OK;
}

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
    if (!pmt) return E_POINTER;
    CMediaType mt(*pmt);
    HRESULT hr = CheckMediaType(&mt);
    return hr == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
    if (!ppEnum) return E_POINTER;
    *ppEnum = new (std::nothrow) CEnumMediaTypes(this);
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin**, ULONG*) { return E_NOTIMPL; }
STDMETHODIMP CBasePin::EndOfStream() { return S_OK; }

STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    m_tStart = tStart;
    m_tStop = tStop;
    m_dRate = dRate;
    return S_OK;
}

HRESULT CBasePin::CheckConnect(IPin* pPin) {
    PIN_DIRECTION pd;
    HRESULT hr = pPin->QueryDirection(&pd);
    if (FAILED(hr)) return hr;
    if (pd == m_dir) return VFW_E_INVALID_DIRECTION;
    return S_OK;
}

HRESULT CBasePin::BreakConnect() { return S_OK; }
HRESULT CBasePin::CompleteConnect(IPin*) { return S_OK; }

HRESULT CBasePin::SetMediaType(const CMediaType* pmt) { return m_mt.Set(*pmt); }

HRESULT CBasePin::GetMediaType(int iPosition, CMediaType*) {
    if (iPosition < 0) return E_INVALIDARG;
    // The base class offers no types. CEnumMediaTypes takes a result other than S_OK as the end,
    // so a pin without an override enumerates as an empty list.
    return E_UNEXPECTED;
}

HRESULT CBasePin::Active() { return S_OK; }
HRESULT CBasePin::Inactive() {
    m_bRunTimeError = false;
    return S_OK;
}
HRESULT CBasePin::Run(REFERENCE_TIME) { return S_OK; }

// --- CEnumPins ---

CEnumPins::CEnumPins(CBaseFilter* pFilter, const CEnumPins* pEnumPins) : m_pFilter(pFilter) {
    m_pFilter->AddRef();
    if (pEnumPins) {
        // A clone continues from the same place and goes out of date together with its source.
        m_Position = pEnumPins->m_Position;
        m_Version = pEnumPins->m_Version;
    } else {
        m_Version = pFilter->GetPinVersion();
    }
}

CEnumPins::~CEnumPins() { m_pFilter->Release(); }

STDMETHODIMP CEnumPins::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IEnumPins || riid == IID_IUnknown)
        return GetInterface(static_cast<IEnumPins*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEnumPins::AddRef() { return ULONG(++m_cRef); }
STDMETHODIMP_(ULONG) CEnumPins::Release() {
    long r = --m_cRef;
    if (r == 0) delete this;
    return ULONG(r);
}

STDMETHODIMP CEnumPins::Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) {
    if (!ppPins) return E_POINTER;
    // Without pcFetched the caller couldn't learn of a short read, so it may be left out only when
    // at most one pin is asked for.
    if (pcFetched)
        *pcFetched = 0;
    else if (cPins > 1)
        return E_INVALIDARG;
    if (m_Version != m_pFilter->GetPinVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG fetched = 0;
    while (fetched < cPins) {
        CBasePin* pPin = m_pFilter->GetPin(m_Position);
        if (!pPin) break;
        m_Position++;
        pPin->AddRef();
        ppPins[fetched++] = pPin;
    }
    if (pcFetched) *pcFetched = fetched;
    // With 3 pins and m_Position at 2, a request for 2 gives one pin, a count of 1 and S_FALSE.
    return fetched == cPins ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumPins::Skip(ULONG cPins) {
    if (m_Version != m_pFilter->GetPinVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
    int count = m_pFilter->GetPinCount();
    // All or nothing: with 3 pins and m_Position at 1, skipping 2 lands on the end and succeeds,
    // while skipping 3 returns S_FALSE and leaves the position alone.
    if (m_Position + int(cPins) > count) return S_FALSE;
    m_Position += int(cPins);
    return S_OK;
}

STDMETHODIMP CEnumPins::Reset() {
    // Taking the current version is what makes an out-of-sync enumerator usable again.
    m_Version = m_pFilter->GetPinVersion();
    m_Position = 0;
    return S_OK;
}

STDMETHODIMP CEnumPins::Clone(IEnumPins** ppEnum) {
    if (!ppEnum) return E_POINTER;
    if (m_Version != m_pFilter->GetPinVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
    *ppEnum = new (std::nothrow) CEnumPins(m_pFilter, this);
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

// --- CEnumMediaTypes ---

CEnumMediaTypes::CEnumMediaTypes(CBasePin* pPin, const CEnumMediaTypes* pEnumMediaTypes) : m_pPin(pPin) {
    m_pPin->AddRef();
    if (pEnumMediaTypes) {
        m_Position = pEnumMediaTypes->m_Position;
        m_Version = pEnumMediaTypes->m_Version;
    } else {
        m_Version = pPin->GetMediaTypeVersion();
    }
}

CEnumMediaTypes::~CEnumMediaTypes() { m_pPin->Release(); }

STDMETHODIMP CEnumMediaTypes::QueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IEnumMediaTypes || riid == IID_IUnknown)
        return GetInterface(static_cast<IEnumMediaTypes*>(this), ppv);
    *ppv = nullptr;
    return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CEnumMediaTypes::AddRef() { return ULONG(++m_cRef); }
STDMETHODIMP_(ULONG) CEnumMediaTypes::Release() {
    long r = --m_cRef;
    if (r == 0) delete this;
    return ULONG(r);
}

STDMETHODIMP CEnumMediaTypes::Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) {
    if (!ppMediaTypes) return E_POINTER;
    if (pcFetched)
        *pcFetched = 0;
    else if (cMediaTypes > 1)
        return E_INVALIDARG;
    if (m_Version != m_pPin->GetMediaTypeVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
    ULONG fetched = 0;
    while (fetched < cMediaTypes) {
        CMediaType cmt;
        if (m_pPin->GetMediaType(m_Position, &cmt) != S_OK) break;
        m_Position++;
        // Each entry is a separate allocation that the caller frees with DeleteMediaType, as
        // TryMediaTypes does.
        AM_MEDIA_TYPE* pmt = CreateMediaType(&cmt);
        if (!pmt) break;
        ppMediaTypes[fetched++] = pmt;
    }
    if (pcFetched) *pcFetched = fetched;
    return fetched == cMediaTypes ? S_OK : S_FALSE;
}

STDMETHODIMP CEnumMediaTypes::Skip(ULONG cMediaTypes) {
    if (m_Version != m_pPin->GetMediaTypeVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
    while (cMediaTypes--) {
        CMediaType cmt;
        // The number of types isn't known in advance, so each one is asked for. Unlike
        // CEnumPins::Skip, this moves as far as it can: with 3 types and m_Position at 1, skipping
        // 4 ends at 3 with S_FALSE.
        if (m_pPin->GetMediaType(m_Position, &cmt) != S_OK) return S_FALSE;
        m_Position++;
    }
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Reset() {
    m_Position = 0;
    m_Version = m_pPin->GetMediaTypeVersion();
    return S_OK;
}

STDMETHODIMP CEnumMediaTypes::Clone(IEnumMediaTypes** ppEnum) {
    if (!ppEnum) return E_POINTER;
    if (m_Version != m_pPin->GetMediaTypeVersion()) return VFW_E_ENUM_OUT_OF_SYNC;
    *ppEnum = new (std::nothrow) CEnumMediaTypes(m_pPin, this);
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
}
