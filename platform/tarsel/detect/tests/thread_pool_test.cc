// The detector's thread pool: every task runs exactly once and is finished when run returns, whatever
// the thread count, the bounds and the pace of the workers; runs follow each other without a worker of
// one touching the next (ThreadSanitizer runs this too).
#include "thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <vector>

namespace {

// Runs tasks through pool and checks that each ran once, and that all had finished by the return.
void expectEachTaskOnce(tarsel::ThreadPool& pool, int tasks, int maxThreads, bool slow = false) {
    std::vector<std::atomic<int>> calls(static_cast<std::size_t>(tasks));
    std::atomic<int> finished{0};
    pool.run(
        tasks,
        [&](int i) {
            if (slow && i % 7 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
            calls[static_cast<std::size_t>(i)].fetch_add(1);
            finished.fetch_add(1);
        },
        maxThreads);
    EXPECT_EQ(finished.load(), tasks) << "run returned before its tasks were done";
    for (int i = 0; i < tasks; ++i) ASSERT_EQ(calls[static_cast<std::size_t>(i)].load(), 1) << "task " << i;
}

TEST(DetectThreadPool, EveryTaskRunsOnceWhateverTheThreadsAndBounds) {
    struct Case {
        int threads, tasks, maxThreads, limit;
    } cases[] = {
        {1, 10, 8, 100}, {2, 1, 8, 100},   {4, 3, 8, 100},     {4, 1000, 8, 100}, {8, 1000, 2, 100},
        {8, 1000, 8, 3}, {16, 17, 64, 64}, {16, 5000, 64, 64}, {3, 0, 8, 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.threads << " threads, " << c.tasks << " tasks, at most "
                                          << c.maxThreads << " / limit " << c.limit);
        tarsel::ThreadPool pool(c.threads);
        EXPECT_EQ(pool.threads(), c.threads);
        pool.setLimit(c.limit);
        expectEachTaskOnce(pool, c.tasks, c.maxThreads);
        expectEachTaskOnce(pool, c.tasks, c.maxThreads, true);
    }
}

// Thousands of short runs in a row, of every size and bound, with idle gaps long enough for the
// workers to fall asleep now and then: a worker woken late for one run must neither run a task of it
// after it ended nor lose or repeat one of the next.
TEST(DetectThreadPool, ShortRunsInARowLoseAndRepeatNothing) {
    tarsel::ThreadPool pool(6);
    std::mt19937 rng(11);
    for (int round = 0; round < 3000; ++round) {
        const int tasks = std::uniform_int_distribution<int>(1, 40)(rng);
        const int maxThreads = std::uniform_int_distribution<int>(1, 7)(rng);
        expectEachTaskOnce(pool, tasks, maxThreads);
        if (round % 500 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace
