// A small fixed pool for splitting one detection over cores: run(n, fn) calls fn(0..n-1) once each,
// spread over the workers and the calling thread, and returns when all calls are done.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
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
    // Not reentrant: one run at a time (the owner's thread).
    void run(int tasks, const std::function<void(int)>& fn);

    // Cores this process may run on (its affinity), at least 1.
    static int hardwareThreads();

  private:
    void workerLoop();
    void drain();

    std::vector<std::thread> m_workers;
    // m_mutex guards the changes of m_generation, m_busy and m_stop (read without it while spinning)
    // and m_fn, m_tasks. Workers spin briefly before sleeping: one detection runs several short
    // task sets in a row, and waking a sleeping thread costs more than a layer's share.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    std::atomic<unsigned> m_generation{0};
    std::atomic<int> m_busy{0};  // workers still inside the current generation
    std::atomic<bool> m_stop{false};
    const std::function<void(int)>* m_fn = nullptr;
    int m_tasks = 0;
    std::atomic<int> m_next{0};
};

}  // namespace tarsel
