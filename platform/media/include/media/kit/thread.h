// CAMThread: a worker thread driven by request codes, the way sources run their streaming loop.
//
// The owner calls CallWorker(code), which blocks until the worker answers with Reply(result). The
// worker's ThreadProc loops on GetRequest / CheckRequest.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "media/kit/critsec.h"

class CAMThread {
  public:
    CAMThread() = default;
    virtual ~CAMThread();
    CAMThread(const CAMThread&) = delete;
    CAMThread& operator=(const CAMThread&) = delete;

    // Starts ThreadProc; false when a thread already exists.
    BOOL Create();
    BOOL ThreadExists() const { return m_thread.joinable(); }
    // Waits for the thread to end (it must be on its way out) and forgets it.
    void Close();

    // Owner side: posts dwRequest and waits for the worker's Reply. Serialised between callers.
    DWORD CallWorker(DWORD dwRequest);

    // Worker side: blocks until a request arrives.
    DWORD GetRequest();
    // Worker side: true and *pParam when a request is waiting (it stays waiting until Reply).
    BOOL CheckRequest(DWORD* pParam);
    // Worker side: answers the request being served.
    void Reply(DWORD dw);

  protected:
    virtual DWORD ThreadProc() = 0;

    // Held by CallWorker for the whole call so that requests never overlap.
    CCritSec m_AccessLock;

  private:
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    // Guarded by m_mutex.
    bool m_hasRequest = false;
    bool m_hasReply = false;
    DWORD m_request = 0;
    DWORD m_reply = 0;
};
