// The replay order of several sources: frames leave in the listed order whatever the threads do, a
// stalled source lets the others go after the stall limit, and a cancelled wait returns.
#include "media/frame_order.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace {

using media::FrameOrder;

TEST(FrameOrder, FramesOfFreeRunningThreadsLeaveInTheListedOrder) {
    // Three members, interleaved unevenly (a late camera's frames listed after the others').
    const FrameOrder::Sequence listed = {{2, 0}, {0, 0}, {2, 1}, {2, 2}, {1, 0}, {0, 1}, {1, 1},
                                         {0, 2}, {0, 3}, {1, 2}, {2, 3}, {1, 3}, {0, 4}};
    FrameOrder order(3, listed);
    std::mutex lock;
    FrameOrder::Sequence left;
    std::vector<std::thread> threads;
    for (int m = 0; m < 3; ++m)
        threads.emplace_back([&, m] {
            std::int64_t count = 0;
            for (const auto& [member, frame] : listed) count += member == m;
            for (std::int64_t f = 0; f < count; ++f) {
                EXPECT_EQ(order.waitTurn(m, f, nullptr), FrameOrder::Turn::Yours);
                {
                    std::lock_guard guard(lock);
                    left.emplace_back(m, f);
                }
                order.delivered(m, f);
            }
            order.finished(m);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(left, listed);
    EXPECT_EQ(order.outOfOrder(), 0);
}

TEST(FrameOrder, StalledMemberLetsTheOthersGoLateAndCancelledWaitReturns) {
    FrameOrder order(2, {{0, 0}, {1, 0}, {0, 1}, {1, 1}});
    // Member 0 never delivers frame 0: member 1's first frame waits for it, then goes late.
    EXPECT_EQ(order.waitTurn(1, 0, nullptr, 50), FrameOrder::Turn::Late);
    EXPECT_EQ(order.outOfOrder(), 1);
    const auto cancelled = [] { return true; };
    EXPECT_EQ(order.waitTurn(1, 0, cancelled, 60000), FrameOrder::Turn::Cancelled);
    order.delivered(1, 0);  // it went late
    // A member that finished holds nobody up; all stopped starts the order again.
    order.finished(0);
    EXPECT_EQ(order.waitTurn(1, 1, nullptr), FrameOrder::Turn::Yours);
    order.stopped(0);
    order.stopped(1);
    EXPECT_EQ(order.waitTurn(0, 0, nullptr), FrameOrder::Turn::Yours);
    EXPECT_EQ(order.waitTurn(1, 0, nullptr, 50), FrameOrder::Turn::Late)
        << "member 0's frame 0 is listed first";
    // A frame the sequence does not list never waits.
    EXPECT_EQ(order.waitTurn(1, 7, nullptr, 60000), FrameOrder::Turn::Yours);
}

}  // namespace
