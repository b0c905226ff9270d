#include "wire/wakeup.h"

#include <gtest/gtest.h>

#include <poll.h>

#include <thread>

namespace {

bool Readable(const Wakeup &w)
{
    pollfd p = {w.Fd(), POLLIN, 0};
    return poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

}  // namespace

// A burst of notifications is one wake-up; after Clear the next one wakes again, so that
// skipping the system call for a pending notification never loses one.
TEST(Wakeup, BurstWakesOnceAndClearRearms)
{
    Wakeup w;
    EXPECT_FALSE(Readable(w));
    for (int i = 0; i < 1000; ++i)
        w.Notify();
    EXPECT_TRUE(Readable(w));
    w.Clear();
    EXPECT_FALSE(Readable(w));
    w.Notify();
    EXPECT_TRUE(Readable(w));
    w.Clear();
    w.Clear();  // nothing to take back: no wait, still rearmed
    w.Notify();
    EXPECT_TRUE(Readable(w));
}

// Notifiers on other threads against a waiter that clears then looks: every announced count is
// seen, none is left behind a descriptor that stays quiet.
TEST(Wakeup, NoNotificationLostAcrossThreads)
{
    Wakeup w;
    std::atomic<int> announced{0};
    const int kEach = 20000;
    std::thread a([&] {
        for (int i = 0; i < kEach; ++i) {
            announced.fetch_add(1);
            w.Notify();
        }
    });
    std::thread b([&] {
        for (int i = 0; i < kEach; ++i) {
            announced.fetch_add(1);
            w.Notify();
        }
    });
    int seen = 0;
    while (seen < 2 * kEach) {
        pollfd p = {w.Fd(), POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1) << "a notification was lost at " << seen;
        w.Clear();
        seen = announced.load();
    }
    a.join();
    b.join();
}
