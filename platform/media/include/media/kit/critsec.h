// Locks, events and time values of the kit.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "media/interfaces.h"

// A recursive critical section. CritCheckIn tells whether the calling thread holds it.
class CCritSec {
  public:
    CCritSec() = default;
    CCritSec(const CCritSec&) = delete;
    CCritSec& operator=(const CCritSec&) = delete;

    void Lock() {
        m_mutex.lock();
        if (m_depth++ == 0) m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    void Unlock() {
        if (--m_depth == 0) m_owner.store(std::thread::id(), std::memory_order_relaxed);
        m_mutex.unlock();
    }
    bool ownedByCaller() const {
        return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }

    // For std::unique_lock / std::condition_variable_any.
    void lock() { Lock(); }
    void unlock() { Unlock(); }

  private:
    std::recursive_mutex m_mutex;
    std::atomic<std::thread::id> m_owner{};
    int m_depth = 0;  // guarded by m_mutex
};

inline bool CritCheckIn(const CCritSec* pcCrit) { return pcCrit->ownedByCaller(); }
inline bool CritCheckOut(const CCritSec* pcCrit) { return !pcCrit->ownedByCaller(); }

// Holds a critical section for its lifetime.
class CAutoLock {
  public:
    explicit CAutoLock(CCritSec* plock) : m_pLock(plock) { m_pLock->Lock(); }
    ~CAutoLock() { m_pLock->Unlock(); }
    CAutoLock(const CAutoLock&) = delete;
    CAutoLock& operator=(const CAutoLock&) = delete;

  private:
    CCritSec* m_pLock;
};

// A waitable event, auto-reset by default (a successful Wait resets it), manual-reset on request.
// The reference clock signals it through its MediaEventHandle side.
class CAMEvent : public MediaEventHandle {
  public:
    explicit CAMEvent(BOOL fManualReset = FALSE) : m_manual(fManualReset != FALSE) {}
    CAMEvent(const CAMEvent&) = delete;
    CAMEvent& operator=(const CAMEvent&) = delete;
    virtual ~CAMEvent() = default;

    void Set();
    void Reset();
    // Waits up to dwTimeout milliseconds (INFINITE: for ever); TRUE when the event was set.
    BOOL Wait(DWORD dwTimeout = DWORD(INFINITE));
    BOOL Check() { return Wait(0); }
    HEVENT handle() { return this; }

    void signal() override { Set(); }

  private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_set = false;  // guarded by m_mutex
    const bool m_manual;
};

constexpr REFERENCE_TIME UNITS = 10000000;  // 100 ns units per second
constexpr REFERENCE_TIME MILLISECONDS = 10000;

// A REFERENCE_TIME with the usual conversions.
class CRefTime {
  public:
    REFERENCE_TIME m_time = 0;

    CRefTime() = default;
    CRefTime(REFERENCE_TIME rt) : m_time(rt) {}
    static CRefTime fromMillisecs(LONG msecs) { return CRefTime(REFERENCE_TIME(msecs) * MILLISECONDS); }

    operator REFERENCE_TIME() const { return m_time; }
    CRefTime& operator=(REFERENCE_TIME rt) {
        m_time = rt;
        return *this;
    }
    CRefTime& operator+=(const CRefTime& rt) {
        m_time += rt.m_time;
        return *this;
    }
    CRefTime& operator-=(const CRefTime& rt) {
        m_time -= rt.m_time;
        return *this;
    }
    LONG Millisecs() const { return LONG(m_time / MILLISECONDS); }
    REFERENCE_TIME GetUnits() const { return m_time; }
};
