// A small fixed pool for splitting one detection over cores: run(n, fn) calls fn(0..n-1) once each,
// spread over the workers and the calling thread, and returns when all calls are done.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace tarsel {

class ThreadPool {
  public:
    // threads counts the calling thread: 1 starts no worker.
    explicit ThreadPool(int threads);
    ~ThreadPool();
    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    int threads() const { return static_cast<int>(m_workers.size()) + 1; }
    // Not reentrant: one run at a time (the owner's thread). At most maxThreads threads, the calling
    // one included, are woken for it; the others stay asleep. The caller never waits for a worker to
    // wake: what no worker has taken it runs itself.
    void run(int tasks, const std::function<void(int)>& fn, int maxThreads = 1 << 30);
    // A bound on the threads of every run from now on (the owner's thread): a small picture's task
    // sets are too short for many threads to pay.
    void setLimit(int threads) { m_limit = threads; }

    // Cores this process may run on (its affinity), at least 1.
    static int hardwareThreads();

  private:
    // One worker's wake-up call, on a cache line of its own so that waking one disturbs no other.
    struct alignas(64) Slot {
        std::atomic<unsigned> calls{0};
    };
    // The tasks are cut into one contiguous band per thread of the run; a thread takes its own band
    // first (the same part of the picture in every task set, so what it made in one layer is still
    // in its cache for the next), then what is left of the others'.
    struct alignas(64) Band {
        std::atomic<int> next{0};
        int end = 0;
    };

    void workerLoop(int index);
    void drain(int band);

    std::vector<std::thread> m_workers;
    std::unique_ptr<Slot[]> m_slots;
    std::unique_ptr<Band[]> m_bandList;  // threads() of them; the run uses the first m_bands
    unsigned m_calls = 0;                // the owner's count of wake-up calls
    int m_limit = 1 << 30;
    // The run: written by the owner before m_open is set, read by workers after they see it set.
    const std::function<void(int)>* m_fn = nullptr;
    int m_tasks = 0;
    int m_bands = 0;
    alignas(64) std::atomic<bool> m_open{false};  // workers may join the run
    alignas(64) std::atomic<int> m_done{0};       // tasks finished
    alignas(64) std::atomic<int> m_inside{0};     // workers between joining and leaving a run
    std::atomic<bool> m_stop{false};
};

}  // namespace tarsel
