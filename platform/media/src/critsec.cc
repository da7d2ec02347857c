// CAMEvent and CAMThread.
#include "media/kit/critsec.h"

#include <chrono>

#include "media/kit/thread.h"

// Implements an event with manual or automatic reset, and a worker thread with a request and reply
// handshake. CallWorker posts a request and blocks until the thread, having seen it through
// GetRequest or CheckRequest, answers with Reply. Reading a request does not consume it; it stays
// pending until Reply clears it.
void CAMEvent::Set() {
    {
        std::lock_guard lock(m_mutex);
        m_set = true;
    }
    m_cv.notify_all();
}

void CAMEvent::Reset() {
    std::lock_guard lock(m_mutex);
    m_set = false;
}

BOOL CAMEvent::Wait(DWORD dwTimeout) {
    std::unique_lock lock(m_mutex);
    if (dwTimeout == DWORD(INFINITE)) {
        m_cv.wait(lock, [this] { return m_set; });
    } else if (!m_cv.wait_for(lock, std::chrono::milliseconds(dwTimeout), [this] { return m_set; })) {
        return FALSE;
    }
    // Cleared under the same lock that saw it set, so one Set lets a single waiter through an
    // auto-reset event.
    if (!m_manual) m_set = false;
    return TRUE;
}

CAMThread::~CAMThread() { Close(); }

BOOL CAMThread::Create() {
    if (m_thread.joinable()) return FALSE;
    {
        std::lock_guard lock(m_mutex);
        m_hasRequest = false;
        m_hasReply = false;
    }
    m_thread = std::thread([this] { ThreadProc(); });
    return TRUE;
}

// Only waits: ThreadProc has to be told to return beforehand, or this blocks.
void CAMThread::Close() {
    if (m_thread.joinable()) m_thread.join();
}

DWORD CAMThread::CallWorker(DWORD dwRequest) {
    // There is one slot for the request and one for the reply, so callers take turns.
    CAutoLock serial(&m_AccessLock);
    if (!ThreadExists()) return DWORD(E_FAIL);
    std::unique_lock lock(m_mutex);
    m_request = dwRequest;
    m_hasRequest = true;
    m_hasReply = false;
    m_cv.notify_all();
    m_cv.wait(lock, [this] { return m_hasReply; });
    m_hasReply = false;
    return m_reply;
}

DWORD CAMThread::GetRequest() {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [this] { return m_hasRequest; });
    return m_request;
}

BOOL CAMThread::CheckRequest(DWORD* pParam) {
    std::lock_guard lock(m_mutex);
    if (!m_hasRequest) return FALSE;
    if (pParam) *pParam = m_request;
    return TRUE;
}

void CAMThread::Reply(DWORD dw) {
    {
        std::lock_guard lock(m_mutex);
        m_hasRequest = false;
        m_reply = dw;
        m_hasReply = true;
    }
    m_cv.notify_all();
}
