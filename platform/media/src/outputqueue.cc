// COutputQueue.
#include "media/kit/outputqueue.h"

#include <vector>

#include "spin.h"

COutputQueue::COutputQueue(IPin* pInputPin, HRESULT* phr, BOOL bAuto, BOOL bQueue, LONG lBatchSize,
                           BOOL bBatchExact, LONG lListSize, DWORD, bool)
    : m_pPin(pInputPin),
      m_pInputPin(nullptr),
      m_bQueue(bQueue),
      m_lBatchSize(lBatchSize < 1 ? 1 : lBatchSize),
      m_bBatchExact(bBatchExact),
      m_lListSize(lListSize < 0 ? 0 : lListSize) {
    if (!m_pPin) {
        if (phr) *phr = E_POINTER;
        return;
    }
    m_pPin->AddRef();
    HRESULT hr = m_pPin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&m_pInputPin));
    if (FAILED(hr) || !m_pInputPin) {
        m_pInputPin = nullptr;
        if (phr) *phr = E_NOINTERFACE;
        return;
    }
    if (bAuto) m_bQueue = m_pInputPin->ReceiveCanBlock() == S_OK;
    if (m_bQueue) {
        try {
            m_thread = std::thread([this] { threadProc(); });
        } catch (...) {
            m_bQueue = FALSE;
            if (phr) *phr = E_OUTOFMEMORY;
        }
    }
}

COutputQueue::~COutputQueue() {
    if (m_thread.joinable()) {
        {
            std::lock_guard lock(m_mutex);
            m_bTerminate = true;
        }
        m_cvWork.notify_all();
        m_thread.join();
    }
    {
        std::lock_guard lock(m_mutex);
        freeQueuedLocked();
        while (m_pCache) {
            Packet* p = m_pCache;
            m_pCache = p->pNext;
            delete p;
        }
    }
    if (m_pInputPin) m_pInputPin->Release();
    if (m_pPin) m_pPin->Release();
}

COutputQueue::Packet* COutputQueue::newPacketLocked() {
    if (Packet* p = m_pCache) {
        m_pCache = p->pNext;
        --m_nCached;
        return p;
    }
    return new (std::nothrow) Packet{};
}

void COutputQueue::freePacketLocked(Packet* p) {
    if (m_nCached < m_lListSize) {
        p->pNext = m_pCache;
        m_pCache = p;
        ++m_nCached;
    } else {
        delete p;
    }
}

void COutputQueue::pushLocked(Packet* p) {
    p->pNext = nullptr;
    if (m_pTail) m_pTail->pNext = p;
    else m_pHead = p;
    m_pTail = p;
    ++m_nQueued;
    m_nPending.store(m_nQueued, std::memory_order_release);
    if (p->kind == Packet::Sample) ++m_nSamplesQueued;
}

void COutputQueue::freeQueuedLocked() {
    while (Packet* p = m_pHead) {
        m_pHead = p->pNext;
        if (p->kind == Packet::Sample && p->pSample) p->pSample->Release();
        freePacketLocked(p);
    }
    m_pTail = nullptr;
    m_nQueued = 0;
    m_nPending.store(0, std::memory_order_release);
    m_nSamplesQueued = 0;
}

HRESULT COutputQueue::Receive(IMediaSample* pSample) {
    LONG n = 0;
    return ReceiveMultiple(&pSample, 1, &n);
}

HRESULT COutputQueue::ReceiveMultiple(IMediaSample** ppSamples, LONG nSamples, LONG* nSamplesProcessed) {
    if (nSamplesProcessed) *nSamplesProcessed = 0;
    if (!m_pInputPin) {
        for (LONG i = 0; i < nSamples; i++) ppSamples[i]->Release();
        return VFW_E_NOT_CONNECTED;
    }
    if (!m_bQueue) {
        HRESULT hr;
        {
            std::lock_guard lock(m_mutex);
            hr = m_bFlushing ? S_FALSE : m_hr;
        }
        if (hr == S_OK) {
            LONG done = 0;
            hr = m_pInputPin->ReceiveMultiple(ppSamples, nSamples, &done);
            if (nSamplesProcessed) *nSamplesProcessed = done;
            if (hr != S_OK) {
                std::lock_guard lock(m_mutex);
                if (m_hr == S_OK && !m_bFlushing) m_hr = hr;
            }
        }
        for (LONG i = 0; i < nSamples; i++) ppSamples[i]->Release();
        return hr;
    }

    bool notify = false;
    HRESULT hr;
    {
        std::lock_guard lock(m_mutex);
        hr = m_bFlushing ? S_FALSE : m_hr;
        if (hr == S_OK) {
            for (LONG i = 0; i < nSamples; i++) {
                Packet* p = newPacketLocked();
                if (!p) {
                    for (LONG j = i; j < nSamples; j++) ppSamples[j]->Release();
                    hr = E_OUTOFMEMORY;
                    break;
                }
                p->kind = Packet::Sample;
                p->pSample = ppSamples[i];
                pushLocked(p);
                if (nSamplesProcessed) ++*nSamplesProcessed;
            }
            notify = m_bWorkerWaiting;
        }
    }
    if (hr != S_OK) {
        if (hr != E_OUTOFMEMORY)
            for (LONG i = 0; i < nSamples; i++) ppSamples[i]->Release();
        return hr;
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
        Packet* p = newPacketLocked();
        if (!p) return;
        p->kind = Packet::EndOfStream;
        p->pSample = nullptr;
        pushLocked(p);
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
        Packet* p = newPacketLocked();
        if (!p) return;
        p->kind = Packet::Segment;
        p->pSample = nullptr;
        p->tStart = tStart;
        p->tStop = tStop;
        p->dRate = dRate;
        pushLocked(p);
    }
    m_cvWork.notify_one();
}

void COutputQueue::BeginFlush() {
    if (!m_pPin) return;
    {
        std::lock_guard lock(m_mutex);
        m_bFlushing = true;
        freeQueuedLocked();
    }
    // Passed on at once so that a worker blocked downstream is released.
    m_pPin->BeginFlush();
}

void COutputQueue::EndFlush() {
    if (!m_pPin) return;
    {
        std::unique_lock lock(m_mutex);
        m_cvIdle.wait(lock, [this] { return !m_bDelivering; });
        freeQueuedLocked();
    }
    m_pPin->EndFlush();
    std::lock_guard lock(m_mutex);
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
    freeQueuedLocked();
    m_hr = S_OK;
}

BOOL COutputQueue::IsIdle() {
    std::lock_guard lock(m_mutex);
    return m_nQueued == 0 && !m_bDelivering;
}

void COutputQueue::deliverBatch(IMediaSample** batch, LONG n) {
    if (n == 0) return;
    LONG done = 0;
    HRESULT hr = m_pInputPin->ReceiveMultiple(batch, n, &done);
    for (LONG i = 0; i < n; i++) batch[i]->Release();
    if (hr != S_OK) {
        std::lock_guard lock(m_mutex);
        if (m_hr == S_OK && !m_bFlushing) m_hr = hr;
    }
}

void COutputQueue::threadProc() {
    std::vector<IMediaSample*> batch;
    batch.reserve(std::size_t(m_lBatchSize));
    std::unique_lock lock(m_mutex);
    for (;;) {
        // Stopping drops what waits; the destructor releases it.
        if (m_bTerminate) break;
        // Take samples into the batch until it is full or a notice is next.
        while (m_pHead && m_pHead->kind == Packet::Sample && LONG(batch.size()) < m_lBatchSize) {
            Packet* p = m_pHead;
            m_pHead = p->pNext;
            if (!m_pHead) m_pTail = nullptr;
            --m_nQueued;
            m_nPending.store(m_nQueued, std::memory_order_relaxed);
            --m_nSamplesQueued;
            batch.push_back(p->pSample);
            freePacketLocked(p);
        }
        bool noticeNext = m_pHead != nullptr;  // a notice waits behind the batch
        bool full = LONG(batch.size()) == m_lBatchSize;
        bool sendPartial = !batch.empty() && (noticeNext || m_bSendAnyway || !m_bBatchExact);
        if (full || sendPartial) {
            m_bSendAnyway = false;
            m_bDelivering = true;
            bool flushing = m_bFlushing;
            lock.unlock();
            if (flushing) {
                for (IMediaSample* s : batch) s->Release();
            } else {
                deliverBatch(batch.data(), LONG(batch.size()));
            }
            batch.clear();
            lock.lock();
            m_bDelivering = false;
            m_cvIdle.notify_all();
            continue;
        }
        if (m_pHead) {
            // A notice, in order behind the samples already delivered.
            Packet* p = m_pHead;
            m_pHead = p->pNext;
            if (!m_pHead) m_pTail = nullptr;
            --m_nQueued;
            m_nPending.store(m_nQueued, std::memory_order_relaxed);
            Packet copy = *p;
            freePacketLocked(p);
            m_bDelivering = true;
            lock.unlock();
            if (copy.kind == Packet::EndOfStream) m_pPin->EndOfStream();
            else m_pPin->NewSegment(copy.tStart, copy.tStop, copy.dRate);
            lock.lock();
            m_bDelivering = false;
            m_cvIdle.notify_all();
            continue;
        }
        if (!m_pHead && !m_bSendAnyway) {
            // Samples usually follow each other closely: spin a little before sleeping, so that a
            // steady stream costs no wake-ups.
            lock.unlock();
            spinUntil([this] { return m_nPending.load(std::memory_order_acquire) > 0; });
            lock.lock();
            if (m_pHead || m_bTerminate || m_bSendAnyway) continue;
        }
        m_bWorkerWaiting = true;
        m_cvWork.wait(lock);
        m_bWorkerWaiting = false;
    }
    lock.unlock();
    for (IMediaSample* s : batch) s->Release();
}
