// Posting from any thread to the UI thread: order, no loss, delivery inside modal loops, and payload
// release for windows that are gone.
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>

#include "recorder.h"
#include "templates.h"
#include "ui/answers.h"
#include "ui/app.h"
#include "ui/testing/screenshot.h"

using namespace ui;
using namespace uitest;

namespace {

// Checks that messages posted by worker threads reach windows on the UI thread complete and in
// order, and that their payloads are not leaked when the window goes away. Sink stores each WM_APP
// message and then passes every message to an optional hook, which lets a test react to other
// message numbers. Its list needs no lock because the handler and the test body both run on the UI
// thread. Nothing is delivered until that thread handles messages, through runUntil,
// processPendingMessages or a modal loop, and several tests depend on that delay.
class Sink : public Dialog {
  public:
    Sink() : Dialog(namesDialog(0)) {}
    std::vector<std::pair<WPARAM, LPARAM>> got;
    std::function<void(UINT, WPARAM, LPARAM)> hook;

  protected:
    LRESULT onMessage(UINT msg, WPARAM w, LPARAM l) override {
        // Only WM_APP is stored, so tests can use WM_APP + 1 and above as control messages without
        // disturbing the count.
        if (msg == WM_APP) got.emplace_back(w, l);
        // Runs after the store, so a hook that looks at the list already sees the current message.
        if (hook) hook(msg, w, l);
        return 0;
    }
};

TEST(UiPosting, TenThousandMessagesFromFourThreadsArriveInPerThreadOrder) {
    ASSERT_TRUE(initialize());
    Sink sink;
    ASSERT_TRUE(sink.create(nullptr));
    // The threads work with this copy of the handle and never touch the Sink object.
    const HWND target = sink.hwnd();
    constexpr int kThreads = 4, kEach = 2500;
    std::barrier start(kThreads);
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            // Holds each thread until all four are ready, so that they really post at the same
            // time.
            start.arrive_and_wait();
            for (int i = 0; i < kEach; ++i)
                if (!PostMessage(target, WM_APP, static_cast<WPARAM>(t), i)) ++refused;
        });
    // Messages are handled while the threads are still posting. The wait ends at 4 * 2500 = 10000
    // messages, or after 20 seconds if some were lost.
    bool all = runUntil([&] { return sink.got.size() == kThreads * kEach; }, 20.0);
    // Joined before any fatal assertion, because leaving the test with a joinable std::thread
    // would terminate the process.
    for (auto& th : threads) th.join();
    // Picks up anything beyond the expected number, so that a duplicate shows in the size check
    // below.
    processPendingMessages();
    EXPECT_TRUE(all);
    EXPECT_EQ(refused.load(), 0);
    ASSERT_EQ(sink.got.size(), static_cast<std::size_t>(kThreads * kEach));
    // Holds the next number due from each thread. Order is required within a thread only; the four
    // sequences may interleave freely.
    std::vector<LPARAM> next(kThreads, 0);
    for (auto [t, i] : sink.got) {
        // Guards the index into next.
        ASSERT_LT(t, static_cast<WPARAM>(kThreads));
        ASSERT_EQ(i, next[t]) << "thread " << t;
        ++next[t];
    }
}

TEST(UiPosting, MessagesToADestroyedWindowAreDroppedAndTheirPayloadReleased) {
    ASSERT_TRUE(initialize());
    auto sink = std::make_unique<Sink>();
    ASSERT_TRUE(sink->create(nullptr));
    HWND target = sink->hwnd();
    std::atomic<int> live{0};
    // Counts itself in live, so the test can tell how many payloads still exist.
    struct Payload {
        std::atomic<int>& live;
        explicit Payload(std::atomic<int>& l) : live(l) { ++live; }
        ~Payload() { --live; }
    };
    // Called for messages that are dropped undelivered. It looks at the number first, because only
    // WM_APP + 1 carries a Payload pointer in its last argument.
    setPostedMessageRelease(target, [](UINT msg, WPARAM, LPARAM l) {
        if (msg == WM_APP + 1) delete reinterpret_cast<Payload*>(l);
    });
    std::thread poster([&] {
        for (int i = 0; i < 100; ++i) {
            auto* p = new Payload(live);
            // A successful post hands the payload over; after a refused one the sender still owns
            // it and must delete it.
            if (!PostMessage(target, WM_APP + 1, 0, reinterpret_cast<LPARAM>(p)))
                delete p;  // sender keeps it
        }
    });
    poster.join();
    // The UI thread has only waited in join, so nothing was handled and all 100 payloads are still
    // queued.
    EXPECT_EQ(live.load(), 100);
    sink->destroy();  // before any of them was handled
    EXPECT_EQ(live.load(), 0);
    auto* late = new Payload(live);
    // The window is gone, so the post is refused and ownership stays here, hence the delete that
    // follows.
    EXPECT_FALSE(PostMessage(target, WM_APP + 1, 0, reinterpret_cast<LPARAM>(late)));
    delete late;
    processPendingMessages();
    EXPECT_TRUE(sink->got.empty());
}

TEST(UiPosting, ControlSettersFromAStreamingThreadApplyInOrderOnTheUiThread) {
    ASSERT_TRUE(initialize());
    Recorder dlg(controlDialog());
    ASSERT_TRUE(dlg.create(nullptr));
    const HWND h = dlg.hwnd();
    std::thread streaming([h] {
        EnableWindow(GetDlgItem(h, 1101), FALSE);  // handles may be looked up from any thread
        SetDlgItemText(h, 1101, "first");
        SetDlgItemText(h, 1101, "(   1.0,    2.0,    3.0)");
        EnableWindow(GetDlgItem(h, 1102), FALSE);
    });
    // The UI thread handles no messages while it waits here, so a setter that waited for it would
    // deadlock. The setters must queue their work and return.
    streaming.join();
    processPendingMessages();
    // Both texts were queued for the same label; the second must be applied last.
    EXPECT_EQ(dlg.itemText(1101), "(   1.0,    2.0,    3.0)");
    EXPECT_FALSE(IsWindowEnabled(dlg.item(1102)));
}

TEST(UiPosting, PostedMessagesArriveWhileAModalDialogRuns) {
    QUENSA_REQUIRE_DISPLAY();
    ASSERT_TRUE(initialize());
    Sink owner, modal;
    ASSERT_TRUE(owner.create(nullptr));
    std::size_t seenWhenEnded = 0;
    // WM_APP + 2 marks the end: it notes how many messages the owner has received so far and
    // closes the dialog with 7.
    modal.hook = [&](UINT msg, WPARAM, LPARAM) {
        if (msg != WM_APP + 2) return;
        seenWhenEnded = owner.got.size();
        EndDialog(modal.hwnd(), 7);
    };
    // Declared outside the hook that starts it, so that it can be joined once the modal run is
    // over.
    std::thread poster;
    // Queued now, handled by the modal loop: the owner is blocked for input, not for posted messages.
    owner.hook = [&](UINT msg, WPARAM, LPARAM) {
        if (msg != WM_APP + 3) return;
        // Both handles are read on the UI thread before the poster starts. The modal one already
        // exists, because this message is handled by the modal loop.
        HWND o = owner.hwnd(), m = modal.hwnd();
        poster = std::thread([o, m] {
            // One thread posts 500 numbers to the owner and then the end mark to the dialog, so a
            // count of 500 at the mark shows that order holds across two windows.
            for (int i = 0; i < 500; ++i) PostMessage(o, WM_APP, 0, i);
            PostMessage(m, WM_APP + 2, 0, 0);
        });
    };
    // Has to be queued first, since doModal blocks until the dialog ends.
    PostMessage(owner.hwnd(), WM_APP + 3, 0, 0);
    INT_PTR r = modal.doModal(owner.hwnd());
    // The thread exists only if the owner's hook ran.
    if (poster.joinable()) poster.join();
    EXPECT_EQ(r, 7);
    EXPECT_EQ(seenWhenEnded, 500u);
    for (std::size_t i = 0; i < owner.got.size(); ++i) ASSERT_EQ(owner.got[i].second, static_cast<LPARAM>(i));
}

}  // namespace
