// CSource and CSourceStream.
#include "media/kit/source.h"

#include <algorithm>
#include <cstring>

#include "com/runtime.h"

// Implements a filter that produces data, with one worker thread for each connected output stream.
// A stream adds itself to the filter's list when built and removes itself when destroyed. Active
// creates the thread, has it initialise and sets it to pause, after which it fills and delivers
// buffers until told to stop; Inactive decommits the buffers, then stops, ends and joins it.
// Commands go through a request and reply pair, so each request needs exactly one reply. The
// filter's state lock guards the stream list and these state changes.
CSource::CSource(const char* pName, IUnknown* lpunk, CLSID clsid, HRESULT* phr)
    : CBaseFilter(pName, lpunk, &m_cStateLock, clsid, phr) {}

CSource::~CSource() {
    // Each stream removes itself from m_paStreams as it goes.
    while (!m_paStreams.empty()) delete m_paStreams.back();
}

int CSource::GetPinCount() {
    CAutoLock lock(&m_cStateLock);
    return int(m_paStreams.size());
}

CBasePin* CSource::GetPin(int n) {
    CAutoLock lock(&m_cStateLock);
    if (n < 0 || n >= int(m_paStreams.size())) return nullptr;
    return m_paStreams[std::size_t(n)];
}

HRESULT CSource::AddPin(CSourceStream* pStream) {
    CAutoLock lock(&m_cStateLock);
    m_paStreams.push_back(pStream);
    // The version change tells pin enumerators that their view of the list is stale.
    IncrementPinVersion();
    return S_OK;
}

HRESULT CSource::RemovePin(CSourceStream* pStream) {
    CAutoLock lock(&m_cStateLock);
    auto it = std::find(m_paStreams.begin(), m_paStreams.end(), pStream);
    // A stream not in the list is no error, and the pin version stays unchanged.
    if (it == m_paStreams.end()) return S_FALSE;
    m_paStreams.erase(it);
    IncrementPinVersion();
    return S_OK;
}

int CSource::FindPinNumber(IPin* iPin) {
    CAutoLock lock(&m_cStateLock);
    // The index is zero-based and matches GetPin; removing a stream moves the later ones down by
    // one.
    for (std::size_t i = 0; i < m_paStreams.size(); i++)
        if (static_cast<IPin*>(m_paStreams[i]) == iPin) return int(i);
    return -1;
}

// --- CSourceStream ---

CSourceStream::CSourceStream(const char* pObjectName, HRESULT* phr, CSource* pms, LPCWSTR pName)
    : CBaseOutputPin(pObjectName, pms, pms->pStateLock(), phr, pName), m_pFilter(pms) {
    HRESULT hr = m_pFilter->AddPin(this);
    if (FAILED(hr) && phr) *phr = hr;
}

CSourceStream::~CSourceStream() {
    // The owner stopped the filter before destroying it, so no thread runs.
    if (ThreadExists()) {
        Stop();
        Exit();
        Close();
    }
    m_pFilter->RemovePin(this);
}

HRESULT CSourceStream::GetMediaType(int iPosition, CMediaType* pMediaType) {
    // Only position 0 exists. A class with several types overrides this form, while one with a
    // single type need only override the form without a position.
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    return GetMediaType(pMediaType);
}

HRESULT CSourceStream::GetMediaType(CMediaType*) { return E_UNEXPECTED; }

HRESULT CSourceStream::CheckMediaType(const CMediaType* pMediaType) {
    CAutoLock lock(m_pFilter->pStateLock());
    CMediaType mt;
    // S_OK is required rather than mere success, because VFW_S_NO_MORE_ITEMS is a success code
    // that leaves mt unfilled.
    if (GetMediaType(0, &mt) != S_OK) return E_FAIL;
    return mt == *pMediaType ? S_OK : E_FAIL;
}

STDMETHODIMP CSourceStream::QueryId(LPWSTR* Id) { return CBasePin::QueryId(Id); }

HRESULT CSourceStream::Active() {
    CAutoLock lock(m_pFilter->pStateLock());
    if (m_pFilter->IsActive()) return S_FALSE;
    // An unconnected stream has nobody to deliver to, so it gets no thread and does not hold up
    // the filter's start.
    if (!IsConnected()) return S_OK;
    HRESULT hr = CBaseOutputPin::Active();
    if (FAILED(hr)) return hr;
    if (!Create()) {
        CBaseOutputPin::Inactive();
        return E_FAIL;
    }
    // Waits for the thread's answer with the state lock held, so OnThreadCreate must not wait for
    // that lock.
    hr = Init();
    if (FAILED(hr)) {
        // The thread answered CMD_INIT with its OnThreadCreate failure and has ended: join it (asking
        // it to exit would wait for an answer forever).
        Close();
        CBaseOutputPin::Inactive();
        return hr;
    }
    // Paused streams already produce data, which lets a renderer downstream cue its first sample.
    return Pause();
}

HRESULT CSourceStream::Inactive() {
    CAutoLock lock(m_pFilter->pStateLock());
    if (!IsConnected()) return S_OK;
    // Decommit first: the thread may be waiting for one of our own buffers.
    HRESULT hr = CBaseOutputPin::Inactive();
    if (ThreadExists()) {
        Stop();
        Exit();
        Close();
    }
    return hr;
}

// Nothing but CMD_INIT is accepted at first. Later, run and pause both enter the processing loop,
// and after it returns the thread sits in GetRequest, so it can still answer stop and exit.
DWORD CSourceStream::ThreadProc() {
    Command com;
    do {
        com = GetRequest();
        if (com != CMD_INIT) Reply(DWORD(E_UNEXPECTED));
    } while (com != CMD_INIT);

    HRESULT hr = OnThreadCreate();
    if (FAILED(hr)) {
        OnThreadDestroy();
        Reply(DWORD(hr));
        return 1;
    }
    Reply(DWORD(S_OK));

    for (;;) {
        com = GetRequest();
        switch (com) {
            case CMD_EXIT:
                OnThreadDestroy();
                Reply(DWORD(S_OK));
                return 0;
            case CMD_RUN:
            case CMD_PAUSE:
                // Answered before the loop starts; otherwise the caller would stay blocked for as
                // long as the stream plays.
                Reply(DWORD(S_OK));
                DoBufferProcessingLoop();
                break;
            case CMD_STOP:
                Reply(DWORD(S_OK));
                break;
            default:
                Reply(DWORD(E_NOTIMPL));
                break;
        }
    }
}

HRESULT CSourceStream::DoBufferProcessingLoop() {
    OnThreadStartPlay();
    Command com;
    do {
        // Requests are looked at between buffers, so FillBuffer must return in reasonable time for
        // a stop to be noticed.
        while (!CheckRequest(&com)) {
            IMediaSample* pSample = nullptr;
            HRESULT hr = GetDeliveryBuffer(&pSample, nullptr, nullptr, 0);
            if (FAILED(hr)) {
                // Decommitted: Stop is on its way; wait for it rather than spin.
                return S_OK;
            }
            hr = FillBuffer(pSample);
            if (hr == S_OK) {
                hr = Deliver(pSample);
                pSample->Release();
                if (hr != S_OK) return S_OK;  // downstream stopped, flushing or failed
            } else if (hr == S_FALSE) {
                pSample->Release();
                DeliverEndOfStream();
                return S_OK;
            } else {
                pSample->Release();
                DeliverEndOfStream();
                // Downstream gets its end of stream first, then the filter graph learns of the
                // error.
                m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
                return hr;
            }
        }
        // A request waits: pause and run keep streaming; anything else ends the loop.
        if (com == CMD_RUN || com == CMD_PAUSE)
            Reply(DWORD(S_OK));
        else if (com != CMD_STOP)
            Reply(DWORD(E_UNEXPECTED));
    } while (com != CMD_STOP);
    return S_FALSE;  // CMD_STOP is answered by ThreadProc
}
