// The GUI thread's main queue: posts from any thread arrive in order and on the GUI thread,
// timers post their identifier, quit ends the loop (also before it ran), and a queue that no
// longer runs refuses posts.
#include "ui/qt/qt_main_queue.h"

#include "tests/ui/qt/qt_support.h"

#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <cstring>
#include <map>
#include <thread>
#include <vector>

namespace {

using testing_support::qtApplication;
using testing_support::runUntil;

// Four threads each post 2000 messages, with wParam set to the thread's index and lParam to a
// running number. The handler checks that each thread's numbers arrive one after another and only
// on the main thread, for 8000 messages in all.
TEST(QtMainQueue, PostsFromManyThreadsArriveInOrderOnTheGuiThread)
{
    qtApplication();
    ui::QtMainQueue queue;
    std::map<uintptr_t, intptr_t> lastOfThread;
    size_t handled = 0;
    bool offThread = false;
    bool orderKept = true;
    // The handler runs only while runUntil spins the event loop, so the threads' posts queue up
    // until then.
    queue.setHandler([&](platform::Message &m) {
        offThread |= !queue.isMainThread();
        auto it = lastOfThread.find(m.wParam);
        if (it != lastOfThread.end() && it->second + 1 != m.lParam)
            orderKept = false;
        lastOfThread[m.wParam] = m.lParam;
        ++handled;
    });
    std::vector<std::thread> threads;
    for (uintptr_t t = 0; t < 4; ++t)
        threads.emplace_back([&queue, t] {
            for (intptr_t i = 0; i < 2000; ++i)
                ASSERT_TRUE(queue.post(0x9000, t, i));
        });
    for (auto &t : threads)
        t.join();
    EXPECT_TRUE(runUntil([&] { return handled == 8000; }));
    EXPECT_TRUE(orderKept);
    EXPECT_FALSE(offThread);
    EXPECT_EQ(queue.pending(), 0u);
}

TEST(QtMainQueue, TimersQuitAndPostsAfterTheEnd)
{
    qtApplication();
    ui::QtMainQueue queue;
    int ticks = 0;
    queue.setHandler([&](platform::Message &m) {
        // On the third tick of timer 8002, the handler stops the timer and quits with 7 from
        // another thread, so run returns 7.
        if (m.id == platform::msg::kTimer && m.wParam == 8002 && ++ticks == 3) {
            queue.stopTimer(8002);
            // From another thread, as the signal watcher does.
            std::thread([&queue] { queue.quit(7); }).join();
        }
    });
    bool idle = false;
    queue.setIdleHook([&] { idle = true; });
    queue.startTimer(8002, 5);
    EXPECT_EQ(queue.run(), 7);
    EXPECT_EQ(ticks, 3);
    EXPECT_TRUE(idle) << "the first idle moment was reported";

    platform::Message late;
    late.id = 0x9140;
    late.block.reset(new char[16]);
    // After the loop has ended, post refuses the message, and its block is freed with the message.
    EXPECT_FALSE(queue.post(std::move(late))) << "the loop has ended: refused, block freed with the message";

    ui::QtMainQueue early;
    // Quitting before run makes run return that code at once.
    early.quit(3);
    EXPECT_EQ(early.run(), 3) << "a quit before the loop ran ends it at once";
}

TEST(QtMainQueue, PumpHandlesWhatIsQueuedNow)
{
    qtApplication();
    ui::QtMainQueue queue;
    std::vector<intptr_t> seen;
    queue.setHandler([&](platform::Message &m) {
        seen.push_back(m.lParam);
        if (m.lParam == 1)
            queue.post(0x9000, 0, 99); // posted while pumping: handled later
    });
    queue.post(0x9000, 0, 1);
    queue.post(0x9000, 0, 2);
    queue.pump();
    EXPECT_EQ(seen, (std::vector<intptr_t>{1, 2}));
    queue.pump();
    EXPECT_EQ(seen, (std::vector<intptr_t>{1, 2, 99}));
}

} // namespace
