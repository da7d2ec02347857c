// COutputQueue: delivers samples and stream notices to a downstream input pin, either on the
// caller's thread or from a worker thread of its own.
//
// Automatic mode (bAuto): the queue asks the downstream pin's ReceiveCanBlock and runs a worker
// thread only when it answers S_OK; otherwise bQueue decides. With a thread, samples, end of
// stream and new segment are delivered in the order they were handed in; samples are passed in
// batches of up to lBatchSize (bBatchExact: only full batches, until something else forces them
// out).
// Flushing: BeginFlush drops what waits, passes BeginFlush downstream at once, and makes Receive drop
// samples (S_FALSE) until EndFlush, which waits for the worker to be idle and then passes EndFlush.
// The destructor stops the thread cleanly and releases whatever still waits.
// Threads: Receive, EOS, NewSegment and SendAnyway on the streaming thread; BeginFlush, EndFlush and
// Reset on the thread that flushes or stops; IsIdle anywhere.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "com/comptr.h"
#include "media/interfaces.h"

class COutputQueue {
  public:
    // pInputPin: the downstream pin (its IMemInputPin is queried; *phr = E_NOINTERFACE without one).
    COutputQueue(IPin* pInputPin, HRESULT* phr, BOOL bAuto = TRUE, BOOL bQueue = TRUE, LONG lBatchSize = 1,
                 BOOL bBatchExact = FALSE);
    ~COutputQueue();
    COutputQueue(const COutputQueue&) = delete;
    COutputQueue& operator=(const COutputQueue&) = delete;

    // Takes over the caller's reference on pSample (released once delivered or dropped). Returns the
    // first failure downstream reported since the last flush (S_FALSE while flushing), else S_OK.
    HRESULT Receive(IMediaSample* pSample);
    // Receive for each of nSamples samples, taking over every reference.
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
        ComPtr<IMediaSample> sample;  // for Sample
        REFERENCE_TIME tStart = 0, tStop = 0;
        double dRate = 1.0;
    };

    void threadProc();
    void deliverBatch(std::vector<ComPtr<IMediaSample>>& batch, std::vector<IMediaSample*>& raw);
    void pushLocked(Packet&& p);
    void dropQueuedLocked();
    void noteFailure(HRESULT hr);

    ComPtr<IPin> m_pPin;
    ComPtr<IMemInputPin> m_pInputPin;
    BOOL m_bQueue;
    const LONG m_lBatchSize;
    const BOOL m_bBatchExact;

    std::mutex m_mutex;                // guards everything below but m_nPending and m_thread
    std::condition_variable m_cvWork;  // the worker waits for packets
    std::condition_variable m_cvIdle;  // EndFlush waits for the worker to be idle
    std::deque<Packet> m_queue;
    std::atomic<std::size_t> m_nPending{0};  // m_queue.size(), readable without the mutex (the worker's spin)
    bool m_bWorkerWaiting = false;
    bool m_bDelivering = false;
    bool m_bSendAnyway = false;
    bool m_bTerminate = false;
    bool m_bFlushing = false;
    HRESULT m_hr = S_OK;  // first downstream failure since the last flush

    std::thread m_thread;  // the worker, when m_bQueue
};
