/*
 * Checks the platform's events and clock. An auto-reset event is used up by one successful wait,
 * while a manual one stays set until Reset. WaitAny reports and consumes the lowest set index. A
 * FakeClock replaces the tick source only while it lives.
 */
#include <gtest/gtest.h>

#include <thread>

#include "platform/Clock.h"
#include "platform/Event.h"
#include "tests/support/TestThread.h"

using platform::Event;

TEST(Event, AutoResetIsConsumedManualResetStays) {
    // As the waits below show, the first argument picks manual reset and the second starts the
    // event set.
    Event autoEvent(false, true), manual(true, true);
    EXPECT_TRUE(autoEvent.Wait(0));
    EXPECT_FALSE(autoEvent.Wait(0));
    EXPECT_TRUE(manual.Wait(0));
    EXPECT_TRUE(manual.Wait(0));
    manual.Reset();
    EXPECT_FALSE(manual.Wait(10));
}

TEST(Event, WaitAnyReturnsLowestSignalledIndex) {
    Event a, b, c;
    EXPECT_EQ(Event::WaitAny({&a, &b, &c}, 0), platform::kWaitTimeout);
    c.Set();
    b.Set();
    // This call consumes b, so the next one finds c.
    EXPECT_EQ(Event::WaitAny({&a, &b, &c}, 0), 1);
    EXPECT_EQ(Event::WaitAny({&a, &b, &c}, 0), 2);
    // A wait without a time-out ends when another thread sets one of the events; should it
    // not, setting them all is the last try, and the thread's join still has the limit.
    int index = -1;
    testsupport::TestThread waiter("the wait without a time-out on three events, the first set",
                                   [&] { index = Event::WaitAny({&a, &b, &c}, platform::kWaitForever); },
                                   [&] {
                                       b.Set();
                                       c.Set();
                                   });
    // The pause lets the waiter block before a is set; index 0 then shows the wait ended on a.
    platform::SleepMs(20);
    a.Set();
    waiter.Join();
    EXPECT_EQ(index, 0);
}

TEST(Clock, FakeClockIsInjectedAndRemoved) {
    {
        platform::FakeClock fake(0xFFFFFFFFu);
        EXPECT_EQ(platform::TickCount(), 0xFFFFFFFFu);
        fake.Advance(2);
        // 0xFFFFFFFF advanced by 2 wraps to 1, and TicksSince still counts the 2 ticks across the
        // wrap.
        EXPECT_EQ(platform::TickCount(), 1u);
        EXPECT_EQ(platform::TicksSince(1u, 0xFFFFFFFFu), 2u);
    }
    uint32_t a = platform::TickCount();
    platform::SleepMs(20);
    // 19 rather than 20 leaves room for a tick lost to rounding.
    EXPECT_GE(platform::TicksSince(platform::TickCount(), a), 19u);
}
