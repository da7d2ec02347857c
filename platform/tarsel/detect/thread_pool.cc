#include "thread_pool.h"

#include <algorithm>
#include <chrono>

#include "tarsel/internal/core.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace tarsel {
namespace {

inline void cpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// A wait polls for this long before it sleeps in the kernel (a futex, through atomic wait): about
// the gap between two task sets of one detection. Polling never gives the processor up, so it
// never enters the kernel; an idle pool sleeps and costs nothing.
constexpr auto kSpin = std::chrono::microseconds(5);

// Waits until value differs from old: a bounded spin, then a sleep.
template <typename T>
void waitWhileEqual(const std::atomic<T>& value, T old) {
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (int i = 1; value.load(std::memory_order_acquire) == old; ++i) {
        if ((i & 31) == 0 && std::chrono::steady_clock::now() >= until) {
            value.wait(old, std::memory_order_acquire);
            continue;
        }
        cpuRelax();
    }
}

}  // namespace

ThreadPool::ThreadPool(int threads) {
    const int workers = threads > 1 ? threads - 1 : 0;
    m_slots = std::make_unique<Slot[]>(static_cast<std::size_t>(workers));
    m_bandList = std::make_unique<Band[]>(static_cast<std::size_t>(workers) + 1);
    for (int i = 0; i < workers; ++i) m_workers.emplace_back([this, i] { workerLoop(i); });
}

ThreadPool::~ThreadPool() {
    m_stop.store(true);
    for (std::size_t i = 0; i < m_workers.size(); ++i) {
        m_slots[i].calls.fetch_add(1);
        m_slots[i].calls.notify_one();
    }
    for (auto& t : m_workers) t.join();
}

int ThreadPool::hardwareThreads() { return static_cast<int>(usableCores()); }

void ThreadPool::drain(int band) {
    for (int j = 0; j < m_bands; ++j) {
        Band& b = m_bandList[(band + j) % m_bands];
        for (int i = b.next.fetch_add(1, std::memory_order_relaxed); i < b.end;
             i = b.next.fetch_add(1, std::memory_order_relaxed)) {
            (*m_fn)(i);
            if (m_done.fetch_add(1, std::memory_order_acq_rel) + 1 == m_tasks) m_done.notify_one();
        }
    }
}

void ThreadPool::run(int tasks, const std::function<void(int)>& fn, int maxThreads) {
    if (tasks <= 0) return;
    const int helpers =
        std::min({static_cast<int>(m_workers.size()), tasks - 1, maxThreads - 1, m_limit - 1});
    if (helpers <= 0) {
        for (int i = 0; i < tasks; ++i) fn(i);
        return;
    }
    m_fn = &fn;
    m_tasks = tasks;
    m_bands = helpers + 1;
    for (int b = 0; b < m_bands; ++b) {
        m_bandList[b].next.store(tasks * b / m_bands, std::memory_order_relaxed);
        m_bandList[b].end = tasks * (b + 1) / m_bands;
    }
    m_done.store(0, std::memory_order_relaxed);
    m_open.store(true);  // publishes the run
    ++m_calls;
    for (int i = 0; i < helpers; ++i) {
        m_slots[i].calls.store(m_calls, std::memory_order_release);
        m_slots[i].calls.notify_one();
    }
    drain(0);
    // Tasks that workers took are still running: wait for them, not for workers still waking.
    for (int done = m_done.load(std::memory_order_acquire); done != tasks;
         done = m_done.load(std::memory_order_acquire))
        waitWhileEqual(m_done, done);
    // Closing the run and then seeing no worker inside (both sequentially consistent) means that any
    // worker joining later sees it closed and touches none of it.
    m_open.store(false);
    for (int inside = m_inside.load(); inside != 0; inside = m_inside.load())
        waitWhileEqual(m_inside, inside);
    m_fn = nullptr;
}

void ThreadPool::workerLoop(int index) {
    Slot& slot = m_slots[index];
    unsigned seen = 0;
    for (;;) {
        waitWhileEqual(slot.calls, seen);
        seen = slot.calls.load(std::memory_order_acquire);
        if (m_stop.load()) return;
        m_inside.fetch_add(1);
        if (m_open.load()) drain(index + 1);
        if (m_inside.fetch_sub(1) == 1) m_inside.notify_one();
    }
}

}  // namespace tarsel
