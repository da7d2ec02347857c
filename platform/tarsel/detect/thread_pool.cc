/*
 * Splits a set of numbered tasks between the calling thread and workers that live as long as the
 * pool. run publishes the function and the count under the mutex and raises the generation; the
 * workers notice the new generation, take indexes from a shared counter in drain and sign off
 * through the busy count. run returns only when that count is zero, because the workers use the
 * caller's function by pointer.
 */
#include "thread_pool.h"

#include "tarsel/internal/core.h"

namespace tarsel {
namespace {

// Waits poll this many times, yielding the processor between polls, before they sleep: a yield
// lets a descheduled worker of the same run go on when the machine is busy.
constexpr int kSpins = 200;

inline void relax() { std::this_thread::yield(); }

}  // namespace

ThreadPool::ThreadPool(int threads) {
    for (int i = 1; i < threads; ++i) m_workers.emplace_back([this] { workerLoop(); });
}

ThreadPool::~ThreadPool() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    for (auto& t : m_workers) t.join();
}

int ThreadPool::hardwareThreads() { return static_cast<int>(usableCores()); }

void ThreadPool::drain() {
    for (;;) {
        // Each thread overshoots once: with 3 tasks, indexes 0 to 2 run and 3 or more ends the
        // loop.
        int i = m_next.fetch_add(1, std::memory_order_relaxed);
        if (i >= m_tasks) return;
        (*m_fn)(i);
    }
}

void ThreadPool::run(int tasks, const std::function<void(int)>& fn) {
    if (tasks <= 0) return;
    if (m_workers.empty() || tasks == 1) {
        for (int i = 0; i < tasks; ++i) fn(i);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fn = &fn;
        m_tasks = tasks;
        m_next.store(0, std::memory_order_relaxed);
        // Counts every worker, even one that finds no task left, so none is still in drain when
        // the next run resets the counter.
        m_busy.store(static_cast<int>(m_workers.size()));
        m_generation.fetch_add(1);
    }
    m_wake.notify_all();
    drain();
    for (int i = 0; i < kSpins && m_busy.load(std::memory_order_acquire) != 0; ++i) relax();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, [this] { return m_busy.load() == 0; });
    m_fn = nullptr;
}

void ThreadPool::workerLoop() {
    unsigned seen = 0;
    for (;;) {
        for (int i = 0; i < kSpins && m_generation.load(std::memory_order_acquire) == seen && !m_stop.load();
             ++i)
            relax();
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [&] { return m_stop.load() || m_generation.load() != seen; });
            if (m_stop) return;
            seen = m_generation.load();
        }
        drain();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_busy.fetch_sub(1) == 1) m_done.notify_one();
        }
    }
}

}  // namespace tarsel
