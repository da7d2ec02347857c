// COutputQueue.
#include "media/kit/outputqueue.h"

#include <system_error>
#include <utility>

#include "spin.h"

// Passes samples and stream notices to a downstream pin, either directly on the caller's thread or
// through a queue emptied by a worker thread. In queued mode callers append packets under m_mutex,
// and threadProc gathers samples into batches and delivers them in order with the notices. m_hr
// holds the first result other than S_OK and turns later samples away until EndFlush or Reset.
// Samples and notices go downstream without m_mutex held, because those calls may block. A flush
// runs BeginFlush, then EndFlush, which waits for a delivery in progress.
COutputQueue::COutputQueue(IPin* pInputPin, HRESULT* phr, BOOL bAuto, BOOL bQueue, LONG lBatchSize,
                           BOOL bBatchExact)
    : m_pPin(pInputPin),
      m_bQueue(bQueue),
      m_lBatchSize(lBatchSize < 1 ? 1 : lBatchSize),
      m_bBatchExact(bBatchExact) {
    if (!m_pPin) {
        if (phr) *phr = E_POINTER;
        return;
    }
    if (FAILED(m_pPin.as(m_pInputPin)) || !m_pInputPin) {
        m_pInputPin = nullptr;
        if (phr) *phr = E_NOINTERFACE;
        return;
    }
    // With bAuto the caller's bQueue is overruled: S_OK means Receive may block, so a thread is
    // used, while S_FALSE gives direct calls.
    if (bAuto) m_bQueue = m_pInputPin->ReceiveCanBlock() == S_OK;
    if (m_bQueue) {
        try {
            m_thread = std::thread([this] { threadProc(); });
        } catch (const std::system_error&) {
            // Without a thread nobody would empty the queue, so the object falls back to direct
            // calls even though an error is reported.
            m_bQueue = FALSE;
            if (phr) *phr = E_OUTOFMEMORY;
        }
    }
}

COutputQueue::~COutputQueue() {
    if (m_thread.joinable()) {
        {
            // Setting the flag under the lock keeps it from slipping in between the worker's last
            // check and its wait, where the wake-up would be lost and join would hang.
            std::lock_guard lock(m_mutex);
            m_bTerminate = true;
        }
        m_cvWork.notify_all();
        m_thread.join();
    }
    std::lock_guard lock(m_mutex);
    dropQueuedLocked();
}

void COutputQueue::pushLocked(Packet&& p) {
    m_queue.push_back(std::move(p));
    m_nPending.store(m_queue.size(), std::memory_order_release);
}

void COutputQueue::dropQueuedLocked() {
    m_queue.clear();
    m_nPending.store(0, std::memory_order_release);
}

void COutputQueue::noteFailure(HRESULT hr) {
    std::lock_guard lock(m_mutex);
    // Failures during a flush are its normal effect and must not block the stream afterwards.
    // S_FALSE is recorded too, since a receiver uses it to refuse more samples.
    if (m_hr == S_OK && !m_bFlushing) m_hr = hr;
}

HRESULT COutputQueue::Receive(IMediaSample* pSample) {
    LONG n = 0;
    return ReceiveMultiple(&pSample, 1, &n);
}

HRESULT COutputQueue::ReceiveMultiple(IMediaSample** ppSamples, LONG nSamples, LONG* nSamplesProcessed) {
    if (nSamplesProcessed) *nSamplesProcessed = 0;
    // The caller's references, owned from here on.
    std::vector<ComPtr<IMediaSample>> samples;
    samples.reserve(std::size_t(nSamples > 0 ? nSamples : 0));
    for (LONG i = 0; i < nSamples; i++) samples.push_back(ComPtr<IMediaSample>::adopt(ppSamples[i]));
    if (!m_pInputPin) return VFW_E_NOT_CONNECTED;

    if (!m_bQueue) {
        HRESULT hr;
        {
            std::lock_guard lock(m_mutex);
            hr = m_bFlushing ? S_FALSE : m_hr;
        }
        if (hr != S_OK) return hr;
        LONG done = 0;
        hr = m_pInputPin->ReceiveMultiple(ppSamples, nSamples, &done);
        if (nSamplesProcessed) *nSamplesProcessed = done;
        if (hr != S_OK) noteFailure(hr);
        return hr;
    }

    bool notify;
    {
        std::lock_guard lock(m_mutex);
        // Checked under the same lock as the push, so that BeginFlush can't empty the queue
        // between the two and leave stale samples behind.
        const HRESULT hr = m_bFlushing ? S_FALSE : m_hr;
        if (hr != S_OK) return hr;
        for (auto& sample : samples) pushLocked(Packet{Packet::Sample, std::move(sample)});
        if (nSamplesProcessed) *nSamplesProcessed = nSamples;
        // A worker that is still running or spinning finds the packets by itself, so only a
        // sleeping one needs the signal.
        notify = m_bWorkerWaiting;
    }
    if (notify) m_cvWork.notify_one();
    return S_OK;
}

void COutputQueue::EOS() {
    if (!m_pPin) return;
    if (!m_bQueue) {
        m_pPin->EndOfStream();
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        if (m_bFlushing) return;
        pushLocked(Packet{Packet::EndOfStream, nullptr});
    }
    m_cvWork.notify_one();
}

void COutputQueue::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
    if (!m_pPin) return;
    if (!m_bQueue) {
        m_pPin->NewSegment(tStart, tStop, dRate);
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        if (m_bFlushing) return;
        pushLocked(Packet{Packet::Segment, nullptr, tStart, tStop, dRate});
    }
    m_cvWork.notify_one();
}

void COutputQueue::BeginFlush() {
    if (!m_pPin) return;
    std::deque<Packet> dropped;  // released outside the lock
    {
        std::lock_guard lock(m_mutex);
        m_bFlushing = true;
        dropped.swap(m_queue);
        m_nPending.store(0, std::memory_order_release);
    }
    // Passed on at once so that a worker blocked downstream is released.
    m_pPin->BeginFlush();
}

void COutputQueue::EndFlush() {
    if (!m_pPin) return;
    {
        std::unique_lock lock(m_mutex);
        // BeginFlush has released a blocked delivery; wait until it has returned, so that it can't
        // overlap with the downstream EndFlush. In direct mode m_bDelivering stays false and
        // nothing is waited for.
        m_cvIdle.wait(lock, [this] { return !m_bDelivering; });
        dropQueuedLocked();
    }
    m_pPin->EndFlush();
    std::lock_guard lock(m_mutex);
    // Cleared last, so new samples are refused until the downstream pin has ended its flush.
    m_bFlushing = false;
    m_hr = S_OK;
}

void COutputQueue::SendAnyway() {
    {
        std::lock_guard lock(m_mutex);
        m_bSendAnyway = true;
    }
    m_cvWork.notify_one();
}

void COutputQueue::Reset() {
    std::lock_guard lock(m_mutex);
    dropQueuedLocked();
    m_hr = S_OK;
}

BOOL COutputQueue::IsIdle() {
    std::lock_guard lock(m_mutex);
    return m_queue.empty() && !m_bDelivering;
}

void COutputQueue::deliverBatch(std::vector<ComPtr<IMediaSample>>& batch, std::vector<IMediaSample*>& raw) {
    if (batch.empty()) return;
    raw.clear();
    for (const auto& sample : batch) raw.push_back(sample.get());
    LONG done = 0;
    const HRESULT hr = m_pInputPin->ReceiveMultiple(raw.data(), LONG(raw.size()), &done);
    batch.clear();
    if (hr != S_OK) noteFailure(hr);
}

void COutputQueue::threadProc() {
    std::vector<ComPtr<IMediaSample>> batch;  // taken off the queue, delivered outside the lock
    std::vector<IMediaSample*> raw;           // the same, as ReceiveMultiple takes them
    batch.reserve(std::size_t(m_lBatchSize));
    raw.reserve(std::size_t(m_lBatchSize));
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Stopping drops what waits; the destructor releases it.
        if (m_bTerminate) break;
        // Take samples into the batch until it is full or a notice is next.
        while (!m_queue.empty() && m_queue.front().kind == Packet::Sample &&
               LONG(batch.size()) < m_lBatchSize) {
            batch.push_back(std::move(m_queue.front().sample));
            m_queue.pop_front();
            m_nPending.store(m_queue.size(), std::memory_order_relaxed);
        }
        const bool noticeNext = !m_queue.empty();  // a notice waits behind the batch
        const bool full = LONG(batch.size()) == m_lBatchSize;
        // With a batch size of 4 and 6 samples queued, 4 go out as a full batch. The other 2 go
        // out at once if m_bBatchExact is off; otherwise they wait for 2 more samples, a notice or
        // SendAnyway.
        const bool sendPartial = !batch.empty() && (noticeNext || m_bSendAnyway || !m_bBatchExact);
        if (full || sendPartial) {
            m_bSendAnyway = false;
            m_bDelivering = true;
            const bool flushing = m_bFlushing;
            lock.unlock();
            if (flushing)
                batch.clear();
            else
                deliverBatch(batch, raw);
            lock.lock();
            m_bDelivering = false;
            m_cvIdle.notify_all();
            continue;
        }
        // A batch in hand would have been sent above, so here the batch is empty and the front
        // packet is a notice.
        if (!m_queue.empty()) {
            // A notice, in order behind the samples already delivered.
            const Packet notice = std::move(m_queue.front());
            m_queue.pop_front();
            m_nPending.store(m_queue.size(), std::memory_order_relaxed);
            m_bDelivering = true;
            lock.unlock();
            if (notice.kind == Packet::EndOfStream)
                m_pPin->EndOfStream();
            else
                m_pPin->NewSegment(notice.tStart, notice.tStop, notice.dRate);
            lock.lock();
            m_bDelivering = false;
            m_cvIdle.notify_all();
            continue;
        }
        // SendAnyway with no batch in hand leaves the flag set. Entering this block then would end
        // in continue every time, and the thread would never sleep.
        if (!m_bSendAnyway) {
            // Samples usually follow each other closely: spin a little before sleeping, so that a
            // steady stream costs no wake-ups.
            lock.unlock();
            media::detail::spinUntil([this] { return m_nPending.load(std::memory_order_acquire) > 0; });
            lock.lock();
            if (!m_queue.empty() || m_bTerminate || m_bSendAnyway) continue;
        }
        m_bWorkerWaiting = true;
        // No predicate is needed: whatever ended the wait, the loop checks the state again from
        // the top.
        m_cvWork.wait(lock);
        m_bWorkerWaiting = false;
    }
    lock.unlock();
    batch.clear();
}
