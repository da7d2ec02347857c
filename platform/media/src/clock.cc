// The system reference clock: monotonic time with one-shot and periodic advises served by a thread
// that starts with the first advise.
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "com/cunknown.h"
#include "com/mutex.h"
#include "media/media.h"

namespace media {
namespace {

REFERENCE_TIME nowRefTime() {
    using namespace std::chrono;
    // REFERENCE_TIME counts units of 100 ns, hence the division: 1 ms is 1,000,000 ns and gives
    // 10,000. Changes to the wall clock do not move steady_clock, so stored due times stay valid.
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count() / 100;
}

// Callers put advises into m_advises through add(), and the thread in run() signals those that
// fall due and sleeps until the earliest one left. m_mutex covers the table, the cookie counter
// and the stop flag.
class SystemClock final : public CUnknown, public IReferenceClock {
  public:
    SystemClock() : CUnknown("SystemClock", nullptr) {}
    ~SystemClock() override {
        {
            com::MutexLock lock(m_mutex);
            m_stop = true;
        }
        // m_mutex is released before the join because run() has to take it again to see m_stop;
        // joining with it held would deadlock.
        m_cv.notifyAll();
        if (m_thread.joinable()) m_thread.join();
    }

    DECLARE_IUNKNOWN
    STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
        if (!ppv) return E_POINTER;
        if (riid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(this), ppv);
        return CUnknown::NonDelegatingQueryInterface(riid, ppv);
    }

    STDMETHODIMP GetTime(REFERENCE_TIME* pTime) override {
        if (!pTime) return E_POINTER;
        *pTime = nowRefTime();
        return S_OK;
    }

    STDMETHODIMP AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                            DWORD_PTR* pdwAdviseCookie) override {
        if (!hEvent || !pdwAdviseCookie) return E_POINTER;
        // The two times add up to one absolute due time, and period 0 marks the advise as
        // one-shot.
        return add(baseTime + streamTime, 0, hEvent, pdwAdviseCookie);
    }

    STDMETHODIMP AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
                                DWORD_PTR* pdwAdviseCookie) override {
        if (!hSemaphore || !pdwAdviseCookie) return E_POINTER;
        // A period of 0 would turn the advise into a one-shot, and a negative one would keep the
        // catch-up loop in run() from moving forward.
        if (periodTime <= 0 || startTime < 0) return E_INVALIDARG;
        return add(startTime, periodTime, hSemaphore, pdwAdviseCookie);
    }

    // Once Unadvise returns the event is not signalled any more (signals happen under m_mutex).
    STDMETHODIMP Unadvise(DWORD_PTR dwAdviseCookie) override {
        com::MutexLock lock(m_mutex);
        // S_FALSE is also the answer for a one-shot that has already fired, since its entry is
        // gone by then.
        return m_advises.erase(dwAdviseCookie) ? S_OK : S_FALSE;
    }

  private:
    struct Advise {
        REFERENCE_TIME due;
        REFERENCE_TIME period;
        // A plain pointer that holds no reference: the event has to stay alive until the advise
        // has fired or been removed.
        MediaEventHandle* event;
    };

    HRESULT add(REFERENCE_TIME due, REFERENCE_TIME period, MediaEventHandle* event, DWORD_PTR* cookie) {
        com::MutexLock lock(m_mutex);
        *cookie = ++m_nextCookie;
        // A one-shot already due is signalled on the caller's thread and never stored. A periodic
        // advise that is due still goes to the thread, which has to work out its next time.
        if (period == 0 && due <= nowRefTime()) {
            event->signal();
            return S_OK;
        }
        m_advises.emplace(*cookie, Advise{due, period, event});
        // The new thread blocks on m_mutex until this call returns, so it finds the entry just
        // added.
        if (!m_thread.joinable()) m_thread = std::thread([this] { run(); });
        m_cv.notifyAll();
        return S_OK;
    }

    void run() {
        com::MutexLock lock(m_mutex);
        while (!m_stop) {
            REFERENCE_TIME now = nowRefTime();
            REFERENCE_TIME next = INT64_MAX;
            for (auto it = m_advises.begin(); it != m_advises.end();) {
                Advise& a = it->second;
                // Missed periods give one signal, not several: with due 100, period 30 and now
                // 175, the event is signalled once and due moves through 130 and 160 to 190.
                if (a.due <= now) {
                    a.event->signal();
                    if (a.period == 0) {
                        it = m_advises.erase(it);
                        continue;
                    }
                    while (a.due <= now) a.due += a.period;
                }
                if (a.due < next) next = a.due;
                ++it;
            }
            // INT64_MAX means no advise is left, so only add() or the destructor can end the wait.
            // Otherwise the difference is turned back into nanoseconds.
            if (next == INT64_MAX)
                m_cv.wait(m_mutex);
            else
                m_cv.waitFor(m_mutex, std::chrono::nanoseconds((next - now) * 100));
        }
    }

    com::Mutex m_mutex;  // also taken to start m_thread
    com::CondVar m_cv;
    std::map<DWORD_PTR, Advise> m_advises QUENSA_GUARDED_BY(m_mutex);
    DWORD_PTR m_nextCookie QUENSA_GUARDED_BY(m_mutex) = 0;
    bool m_stop QUENSA_GUARDED_BY(m_mutex) = false;
    std::thread m_thread;
};

}  // namespace

HRESULT createSystemClock(IReferenceClock** ppClock) {
    if (!ppClock) return E_POINTER;
    auto* clock = new (std::nothrow) SystemClock;
    if (!clock) return E_OUTOFMEMORY;
    return clock->NonDelegatingQueryInterface(IID_IReferenceClock, reinterpret_cast<void**>(ppClock));
}

}  // namespace media
