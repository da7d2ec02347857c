// CBaseFilter.
#include "media/kit/filter.h"

#include <cstring>

#include "com/runtime.h"
#include "media/kit/pin.h"
#include "media/kit/setup.h"

namespace {

// Implements the common part of a filter: interface lookup, state changes, clock, graph membership
// and registration. Stop, Pause and Run pass the change to the connected pins and record the new
// state under m_pLock; Run goes through Pause when the filter is stopped, so pins are activated
// before they run. The clock and start time have their own lock, m_timeLock, which lets StreamTime
// work without the filter lock. The graph and its event sink are plain pointers that
// JoinFilterGraph sets and clears.
void copyName(WCHAR* dst, std::size_t cap, const std::u16string& src) {
    std::size_t n = src.size() < cap - 1 ? src.size() : cap - 1;
    std::memcpy(dst, src.data(), n * sizeof(WCHAR));
    dst[n] = 0;
}

}  // namespace

CBaseFilter::CBaseFilter(const char* pName, IUnknown* pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* phr)
    : CUnknown(pName, pUnk), m_clsid(clsid), m_pLock(pLock) {
    (void)phr;
}

CBaseFilter::~CBaseFilter() {
    if (m_pClock) m_pClock->Release();
}

STDMETHODIMP CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
    if (!ppv) return E_POINTER;
    if (riid == IID_IBaseFilter) return GetInterface(static_cast<IBaseFilter*>(this), ppv);
    if (riid == IID_IMediaFilter) return GetInterface(static_cast<IMediaFilter*>(this), ppv);
    if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), ppv);
    if (riid == IID_IAMovieSetup) return GetInterface(static_cast<IAMovieSetup*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID* pClsID) {
    if (!pClsID) return E_POINTER;
    *pClsID = m_clsid;
    return S_OK;
}

STDMETHODIMP CBaseFilter::GetState(DWORD, FILTER_STATE* State) {
    if (!State) return E_POINTER;
    CAutoLock lock(m_pLock);
    *State = m_State;
    return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* pClock) {
    CAutoLock lock(m_pLock);
    // The new clock is referenced before the old one is released, so setting the same clock again
    // cannot destroy it in between.
    if (pClock) pClock->AddRef();
    IReferenceClock* old;
    {
        std::lock_guard timeLock(m_timeLock);
        old = m_pClock;
        m_pClock = pClock;
    }
    // Released after m_timeLock is dropped, so whatever the clock's last release sets off does not
    // run under that lock.
    if (old) old->Release();
    return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** pClock) {
    if (!pClock) return E_POINTER;
    CAutoLock lock(m_pLock);
    *pClock = m_pClock;
    if (m_pClock) m_pClock->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseFilter::Stop() {
    CAutoLock lock(m_pLock);
    HRESULT hr = S_OK;
    if (m_State != State_Stopped) {
        int cPins = GetPinCount();
        for (int c = 0; c < cPins; c++) {
            CBasePin* pPin = GetPin(c);
            if (pPin && pPin->IsConnected()) {
                // A failing pin does not end the loop: the others are still deactivated, the first
                // error is returned, and the filter counts as stopped either way.
                HRESULT hrTmp = pPin->Inactive();
                if (FAILED(hrTmp) && SUCCEEDED(hr)) hr = hrTmp;
            }
        }
    }
    m_State = State_Stopped;
    return hr;
}

STDMETHODIMP CBaseFilter::Pause() {
    CAutoLock lock(m_pLock);
    // Pins are activated only when leaving the stopped state; coming from running, just the state
    // changes.
    if (m_State == State_Stopped) {
        int cPins = GetPinCount();
        for (int c = 0; c < cPins; c++) {
            CBasePin* pPin = GetPin(c);
            if (pPin && pPin->IsConnected()) {
                HRESULT hr = pPin->Active();
                // The undo loop starts at c - 1, so the failing pin gets no Inactive and its
                // Active must clean up after itself.
                if (FAILED(hr)) {
                    // Undo the pins already activated, last first, so a failed pause leaves the filter
                    // stopped.
                    for (int u = c - 1; u >= 0; u--) {
                        CBasePin* p = GetPin(u);
                        if (p && p->IsConnected()) p->Inactive();
                    }
                    return hr;
                }
            }
        }
    }
    m_State = State_Paused;
    return S_OK;
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME tStart) {
    CAutoLock lock(m_pLock);
    {
        // Stored before the pins start, so a StreamTime call made during their Run already uses
        // the new start.
        std::lock_guard timeLock(m_timeLock);
        m_tStart = tStart;
    }
    if (m_State == State_Stopped) {
        // Pause takes m_pLock a second time, so that lock has to be recursive.
        HRESULT hr = Pause();
        if (FAILED(hr)) return hr;
    }
    // A filter that is already running only takes over the new start time; its pins are not called
    // again.
    if (m_State != State_Running) {
        int cPins = GetPinCount();
        for (int c = 0; c < cPins; c++) {
            CBasePin* pPin = GetPin(c);
            if (pPin && pPin->IsConnected()) {
                HRESULT hr = pPin->Run(tStart);
                if (FAILED(hr)) {
                    // A pin cannot be taken back from running to paused, so a failed run leaves no pin
                    // active: every connected pin is deactivated, last first, and the filter is stopped.
                    for (int u = cPins - 1; u >= 0; u--) {
                        CBasePin* p = GetPin(u);
                        if (p && p->IsConnected()) p->Inactive();
                    }
                    m_State = State_Stopped;
                    return hr;
                }
            }
        }
    }
    m_State = State_Running;
    return S_OK;
}

// Stream time is the clock's time minus the start given to Run: a clock at 5,000,000 and a start
// of 4,900,000 give 100,000, which is 10 ms. It is negative until the start is reached. On failure
// rtStream is left as it was.
HRESULT CBaseFilter::StreamTime(CRefTime& rtStream) {
    IReferenceClock* clock;
    REFERENCE_TIME start;
    {
        std::lock_guard timeLock(m_timeLock);
        clock = m_pClock;
        if (!clock) return VFW_E_NO_CLOCK;
        // Own reference, so the clock survives GetTime outside the lock even if SetSyncSource
        // replaces it meanwhile.
        clock->AddRef();
        start = m_tStart.m_time;
    }
    REFERENCE_TIME now = 0;
    HRESULT hr = clock->GetTime(&now);
    clock->Release();
    if (FAILED(hr)) return hr;
    rtStream = now - start;
    return S_OK;
}

// Paused counts as active too, since pins are activated by Pause.
BOOL CBaseFilter::IsActive() const { return m_State != State_Stopped; }
BOOL CBaseFilter::IsStopped() const { return m_State == State_Stopped; }

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** ppEnum) {
    if (!ppEnum) return E_POINTER;
    *ppEnum = new (std::nothrow) CEnumPins(this);
    return *ppEnum ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
    if (!ppPin || !Id) return E_POINTER;
    CAutoLock lock(m_pLock);
    std::u16string_view id(Id);
    int c = GetPinCount();
    for (int i = 0; i < c; i++) {
        CBasePin* pPin = GetPin(i);
        // The pin's name serves as its id; the caller has to release the pin it receives.
        if (pPin && pPin->Name() == id) {
            *ppPin = pPin;
            pPin->AddRef();
            return S_OK;
        }
    }
    *ppPin = nullptr;
    return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
    if (!pInfo) return E_POINTER;
    CAutoLock lock(m_pLock);
    // A longer name is cut to MAX_FILTER_NAME - 1 characters plus the terminator. The graph
    // pointer handed out below carries a reference that the caller must release.
    copyName(pInfo->achName, MAX_FILTER_NAME, m_name);
    pInfo->pGraph = m_pGraph;
    if (m_pGraph) m_pGraph->AddRef();
    return S_OK;
}

STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
    CAutoLock lock(m_pLock);
    // Not referenced, since the graph holds a reference to the filter and one in return would keep
    // both alive. A null pGraph means the filter is leaving.
    m_pGraph = pGraph;
    m_pSink = nullptr;
    if (pGraph) {
        // The graph owns the filter: keep its sink without a reference, as the graph pointer.
        IMediaEventSink* pSink = nullptr;
        if (SUCCEEDED(pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&pSink))) &&
            pSink) {
            m_pSink = pSink;
            pSink->Release();
        }
    }
    m_name = pName ? std::u16string(pName) : std::u16string();
    return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR*) { return E_NOTIMPL; }

HRESULT CBaseFilter::NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
    IMediaEventSink* pSink = m_pSink;
    if (!pSink) return E_NOTIMPL;
    // The graph gathers completions in a set keyed by the second parameter, so two filters that
    // both sent 0 would count as one; the filter's own pointer keeps them apart.
    if (EventCode == EC_COMPLETE && EventParam2 == 0)
        EventParam2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
    return pSink->Notify(EventCode, EventParam1, EventParam2);
}

HRESULT CBaseFilter::ReconnectPin(IPin* pPin, const AM_MEDIA_TYPE* pmt) {
    if (!m_pGraph) return E_NOINTERFACE;
    ComPtr<IFilterGraph2> graph2;
    // ReconnectEx can take the wanted media type; the plain Reconnect used as a fallback cannot,
    // so pmt is then dropped.
    if (SUCCEEDED(m_pGraph->QueryInterface(IID_IFilterGraph2, graph2.putVoid())) && graph2)
        return graph2->ReconnectEx(pPin, pmt);
    return m_pGraph->Reconnect(pPin);
}

STDMETHODIMP CBaseFilter::Register() {
    AMOVIESETUP_FILTER* psetup = GetSetupData();
    // S_FALSE tells the caller that the filter has no setup data and nothing was registered.
    if (!psetup) return S_FALSE;
    ComPtr<IFilterMapper2> mapper;
    HRESULT hr = com::createInstance(CLSID_FilterMapper2, mapper);
    if (FAILED(hr)) return hr;
    return AMovieSetupRegisterFilter2(psetup, mapper.get(), TRUE);
}

STDMETHODIMP CBaseFilter::Unregister() {
    AMOVIESETUP_FILTER* psetup = GetSetupData();
    if (!psetup) return S_FALSE;
    ComPtr<IFilterMapper2> mapper;
    HRESULT hr = com::createInstance(CLSID_FilterMapper2, mapper);
    if (FAILED(hr)) return hr;
    return AMovieSetupRegisterFilter2(psetup, mapper.get(), FALSE);
}
