// The replay order of several sources: frames leave in start-time order whatever the threads do, a
// stalled source lets the others go after the stall limit, and a cancelled wait returns.
#include "media/frame_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

using media::FrameOrder;

TEST(FrameOrder, FramesOfFreeRunningThreadsLeaveInStartTimeOrder) {
    // Three members with interleaved, uneven times; equal times go lower member first.
    const std::vector<std::vector<REFERENCE_TIME>> times = {
        {0, 10, 20, 30, 40, 50}, {5, 10, 26, 33, 41}, {1, 2, 3, 60}};
    FrameOrder order(times);
    std::mutex lock;
    std::vector<std::pair<REFERENCE_TIME, int>> left;
    std::vector<std::thread> threads;
    for (int m = 0; m < 3; ++m)
        threads.emplace_back([&, m] {
            for (std::size_t f = 0; f < times[m].size(); ++f) {
                EXPECT_EQ(order.waitTurn(m, std::int64_t(f), nullptr), FrameOrder::Turn::Yours);
                {
                    std::lock_guard guard(lock);
                    left.emplace_back(times[m][f], m);
                }
                order.delivered(m, std::int64_t(f));
            }
            order.finished(m);
        });
    for (auto& t : threads) t.join();
    std::vector<std::pair<REFERENCE_TIME, int>> expected;
    for (int m = 0; m < 3; ++m)
        for (REFERENCE_TIME t : times[m]) expected.emplace_back(t, m);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    EXPECT_EQ(order.outOfOrder(), 0);
}

TEST(FrameOrder, StalledMemberLetsTheOthersGoLateAndCancelledWaitReturns) {
    FrameOrder order({{0, 100}, {50, 150}});
    // Member 0 never delivers frame 0: member 1's first frame waits for it, then goes late.
    EXPECT_EQ(order.waitTurn(1, 0, nullptr, 50), FrameOrder::Turn::Late);
    EXPECT_EQ(order.outOfOrder(), 1);
    EXPECT_EQ(order.waitTurn(
                  1, 0, [] { return true; }, 60000),
              FrameOrder::Turn::Cancelled);
    // A member that finished holds nobody up; all stopped starts the order again.
    order.finished(0);
    EXPECT_EQ(order.waitTurn(1, 0, nullptr), FrameOrder::Turn::Yours);
    order.stopped(0);
    order.stopped(1);
    EXPECT_EQ(order.waitTurn(0, 0, nullptr), FrameOrder::Turn::Yours);
    EXPECT_EQ(order.waitTurn(1, 0, nullptr, 50), FrameOrder::Turn::Late) << "member 0's frame 0 is due first";
}

}  // namespace
