// COutputQueue: delivers samples and stream notices to a downstream input pin, either on the
// caller's thread or from a worker thread of its own.
//
// Automatic mode (bAuto): the queue asks the downstream pin's ReceiveCanBlock and runs a worker
// thread only when it answers S_OK; otherwise bQueue decides. With a thread, samples, end of
// stream and new segment are delivered in the order they were handed in; samples are passed in
// batches of up to lBatchSize (bBatchExact: only full batches, until something else forces them
// out); lListSize list nodes are kept for reuse so the streaming path does not allocate.
// Flushing: BeginFlush drops what waits, passes BeginFlush downstream at once, and makes Receive drop
// samples (S_FALSE) until EndFlush, which waits for the worker to be idle and then passes EndFlush.
// The destructor stops the thread cleanly and releases whatever still waits.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "media/kit/critsec.h"

constexpr LONG DEFAULT_QUEUESIZE = 2;
constexpr DWORD THREAD_PRIORITY_NORMAL = 0;

class COutputQueue : public CCritSec {
public:
    // pInputPin: the downstream pin (its IMemInputPin is queried; *phr = E_NOINTERFACE without one).
    COutputQueue(IPin* pInputPin, HRESULT* phr, BOOL bAuto = TRUE, BOOL bQueue = TRUE, LONG lBatchSize = 1,
                 BOOL bBatchExact = FALSE, LONG lListSize = DEFAULT_QUEUESIZE,
                 DWORD dwPriority = THREAD_PRIORITY_NORMAL, bool bFlushingOpt = false);
    ~COutputQueue();

    // Takes over the caller's reference on pSample (released once delivered or dropped). Returns the
    // first failure downstream reported since the last flush (S_FALSE while flushing), else S_OK.
    HRESULT Receive(IMediaSample* pSample);
    HRESULT ReceiveMultiple(IMediaSample** ppSamples, LONG nSamples, LONG* nSamplesProcessed);

    void EOS();
    void NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate);
    void BeginFlush();
    void EndFlush();
    // Sends a partial batch now.
    void SendAnyway();
    // Drops what waits and clears the remembered failure (as after a flush), without notices.
    void Reset();

    // True when nothing waits and the worker is not delivering.
    BOOL IsIdle();
    // Whether a worker thread is used.
    BOOL IsQueued() const { return m_bQueue; }

private:
    struct Packet {
        enum Kind { Sample, EndOfStream, Segment } kind;
        IMediaSample* pSample;  // one reference, for Sample
        REFERENCE_TIME tStart, tStop;
        double dRate;
        Packet* pNext;
    };

    void threadProc();
    void deliverBatch(IMediaSample** batch, LONG n);
    Packet* newPacketLocked();
    void freePacketLocked(Packet* p);
    void pushLocked(Packet* p);
    void freeQueuedLocked();

    IPin* m_pPin;                  // one reference
    IMemInputPin* m_pInputPin;     // one reference
    BOOL m_bQueue;
    const LONG m_lBatchSize;
    const BOOL m_bBatchExact;
    const LONG m_lListSize;

    // Guarded by m_mutex.
    std::mutex m_mutex;
    std::condition_variable m_cvWork;  // the worker waits for packets
    std::condition_variable m_cvIdle;  // EndFlush waits for the worker to be idle
    Packet* m_pHead = nullptr;
    Packet* m_pTail = nullptr;
    LONG m_nQueued = 0;
    std::atomic<LONG> m_nPending{0};  // m_nQueued, readable without the mutex (the worker's spin)
    LONG m_nSamplesQueued = 0;
    Packet* m_pCache = nullptr;  // reusable nodes
    LONG m_nCached = 0;
    bool m_bWorkerWaiting = false;
    bool m_bDelivering = false;
    bool m_bSendAnyway = false;
    bool m_bTerminate = false;
    bool m_bFlushing = false;
    HRESULT m_hr = S_OK;  // first downstream failure since the last flush

    std::thread m_thread;
};
