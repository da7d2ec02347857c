// CSource and CSourceStream: a push source whose output pins each run a streaming thread.
//
// The filter's lock is m_cStateLock. When the filter pauses from stopped, each connected stream
// commits its allocator and starts its thread, which loops: GetDeliveryBuffer, FillBuffer, Deliver,
// Release, until FillBuffer returns S_FALSE (then end of stream is delivered), a delivery fails, or a
// request arrives. Stop decommits the allocator first (a thread blocked in GetBuffer wakes up), then
// stops and joins the thread: once Stop returns, the stream's thread runs no more code.
//
// FillBuffer and the thread hooks must not take the state lock (pStateLock): Active and Inactive hold
// it while they wait for the thread's answer. Guard what the thread shares with a lock of its own.
#pragma once

#include <vector>

#include "media/kit/pin.h"
#include "media/kit/thread.h"

class CSourceStream;

class CSource : public CBaseFilter {
  public:
    CSource(const char* pName, IUnknown* lpunk, CLSID clsid, HRESULT* phr);
    ~CSource() override;  // deletes the streams

    int GetPinCount() override;
    CBasePin* GetPin(int n) override;
    // Called by CSourceStream's constructor and destructor.
    HRESULT AddPin(CSourceStream* pStream);
    HRESULT RemovePin(CSourceStream* pStream);
    // Index of the pin, or -1.
    int FindPinNumber(IPin* iPin);

    CCritSec* pStateLock() { return &m_cStateLock; }

  protected:
    std::vector<CSourceStream*> m_paStreams;  // owned; guarded by m_cStateLock
    CCritSec m_cStateLock;
};

class CSourceStream : public CAMThread, public CBaseOutputPin {
  public:
    // Adds itself to pms.
    CSourceStream(const char* pObjectName, HRESULT* phr, CSource* pms, LPCWSTR pName);
    ~CSourceStream() override;

    // Fills one sample (data, length, times). S_FALSE: end of stream; a failure: EC_ERRORABORT.
    // Runs on the stream's thread.
    virtual HRESULT FillBuffer(IMediaSample* pSample) = 0;

    // Thread hooks, on the stream's thread.
    virtual HRESULT OnThreadCreate() { return S_OK; }
    virtual HRESULT OnThreadDestroy() { return S_OK; }
    virtual HRESULT OnThreadStartPlay() { return S_OK; }

    // The loop described above; returns when a request waits or the stream ended.
    virtual HRESULT DoBufferProcessingLoop();

    // Proposals: the single-type form is asked for position 0 unless the indexed form is overridden.
    HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
    virtual HRESULT GetMediaType(CMediaType* pMediaType);
    // The base accepts exactly its position-0 type.
    HRESULT CheckMediaType(const CMediaType* pMediaType) override;

    HRESULT Active() override;
    HRESULT Inactive() override;

    STDMETHODIMP QueryId(LPWSTR* Id) override;

  protected:
    enum Command : DWORD { CMD_INIT, CMD_PAUSE, CMD_RUN, CMD_STOP, CMD_EXIT };
    HRESULT Init() { return HRESULT(CallWorker(CMD_INIT)); }
    HRESULT Exit() { return HRESULT(CallWorker(CMD_EXIT)); }
    HRESULT Run() { return HRESULT(CallWorker(CMD_RUN)); }
    HRESULT Pause() { return HRESULT(CallWorker(CMD_PAUSE)); }
    HRESULT Stop() { return HRESULT(CallWorker(CMD_STOP)); }
    Command GetRequest() { return Command(CAMThread::GetRequest()); }
    BOOL CheckRequest(Command* pCom) { return CAMThread::CheckRequest(reinterpret_cast<DWORD*>(pCom)); }

    DWORD ThreadProc() override;
    using CBasePin::Run;

    CSource* m_pFilter;
};
