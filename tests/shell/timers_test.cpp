#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <utility>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "base/TimerManager.h"

namespace {

std::vector<std::string> g_log;
void Log(const char* name, TimerArg arg) { g_log.push_back(std::string(name) + ":" + std::to_string(arg)); }
void A(TimerArg arg) { Log("A", arg); }
void B(TimerArg arg) { Log("B", arg); }
void C(TimerArg arg) { Log("C", arg); }
void RemovesB(TimerArg arg) {
    Log("RemovesB", arg);
    RemoveTimer(&B, 0);
}
void AddsC(TimerArg arg) {
    Log("AddsC", arg);
    AddTimer(&C, 9, 0, 0, 0);
}

int g_counted = 0;
template <int N>
void Counted(TimerArg) { ++g_counted; }
template <int... I>
void AddMany(std::integer_sequence<int, I...>) { (AddTimer(&Counted<I>, 0, 1, 1, 2), ...); }

bool g_device = true;
bool DeviceQuery() { return g_device; }

class Timers : public ::testing::Test {
protected:
    void SetUp() override {
        g_log.clear();
        g_device = true;
        SetTimerDeviceQuery(&DeviceQuery);
        InitTimers();
    }
    void TearDown() override {
        FreeTimers();
        SetTimerDeviceQuery(nullptr);
    }
    // Advances the clock and makes one pass; returns what ran.
    std::vector<std::string> Pass(uint32_t advance) {
        clock.Advance(advance);
        g_log.clear();
        TickTimers();
        return g_log;
    }
    platform::FakeClock clock{5};  // a machine just booted: the tick count is tiny
    using V = std::vector<std::string>;
};

TEST_F(Timers, NewTimerIsDueAtNextPassWhateverTheUptime) {
    // Even with an interval far beyond the tick count, a timer that never ran runs at once.
    ASSERT_EQ(AddTimer(&A, 1, 60000000, 0, 0), 0u);
    EXPECT_EQ(Pass(1), V{"A:1"});
    EXPECT_EQ(Pass(1000), V{});
}

TEST_F(Timers, PeriodicScheduleAndOneShot) {
    AddTimer(&A, 1, 100, 0, 0);
    AddTimer(&B, 2, 1, 1, 0);
    EXPECT_EQ(Pass(1), (V{"A:1", "B:2"}));  // oldest registration first
    EXPECT_EQ(Pass(100), V{});              // exactly the interval: not yet
    EXPECT_EQ(Pass(1), V{"A:1"});           // one-shot B is gone
    EXPECT_EQ(RemoveTimer(&B, 0), 1u);
}

TEST_F(Timers, IntervalZeroRunsAtEveryPassThatMovesTime) {
    AddTimer(&A, 0, 0, 0, 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Pass(15), V{"A:0"});
}

TEST_F(Timers, SameCallbackReplacesOnItsChannelOnly) {
    AddTimer(&A, 1, 1, 1, 0);
    AddTimer(&A, 2, 500, 0, 0);  // replaces the pending one-shot and its argument
    AddTimer(&A, 3, 500, 0, 1);  // another channel keeps its own
    EXPECT_EQ(Pass(1), (V{"A:2", "A:3"}));
    EXPECT_EQ(Pass(2), V{});
}

TEST_F(Timers, RemovalDuringPassDoesNotStopADueTimer) {
    AddTimer(&RemovesB, 0, 0, 0, 0);
    AddTimer(&B, 0, 0, 0, 0);
    EXPECT_EQ(Pass(1), (V{"RemovesB:0", "B:0"}));
    EXPECT_EQ(Pass(1), V{"RemovesB:0"});
}

TEST_F(Timers, TimerAddedByCallbackRunsNextPass) {
    AddTimer(&AddsC, 0, 1, 1, 0);
    EXPECT_EQ(Pass(1), V{"AddsC:0"});
    EXPECT_EQ(Pass(1), V{"C:9"});
}

TEST_F(Timers, PauseShiftsTheSchedule) {
    AddTimer(&A, 1, 100, 0, 0);
    Pass(1);  // ran at t
    Pass(50);
    PauseTimers(0);
    EXPECT_EQ(Pass(500), V{});  // paused: nothing runs
    AddTimer(&B, 2, 100, 0, 0); // never ran: due at once after the resume
    ResumeTimers(0);
    EXPECT_EQ(Pass(1), V{"B:2"});
    EXPECT_EQ(Pass(49), V{});   // A is 50 + 1 + 49 = 100 after its run, shifted by 500
    EXPECT_EQ(Pass(1), V{"A:1"});
}

TEST_F(Timers, PauseBeforeTheDeviceExistsDoesNotShift) {
    g_device = false;
    AddTimer(&A, 1, 100, 0, 0);
    Pass(1);
    PauseTimers(0);
    clock.Advance(500);
    ResumeTimers(0);
    EXPECT_EQ(Pass(1), V{"A:1"});
}

TEST_F(Timers, SchedulesSurviveTheTickWrap) {
    clock.Set(0xFFFFFFF0u);
    AddTimer(&A, 1, 100, 0, 0);
    EXPECT_EQ(Pass(1), V{"A:1"});
    EXPECT_EQ(Pass(50), V{});  // now past the wrap
    EXPECT_EQ(Pass(51), V{"A:1"});
}

TEST_F(Timers, Refusals) {
    EXPECT_EQ(AddTimer(&A, 0, 1, 0, 4), 1u);
    EXPECT_EQ(AddTimer(&A, 0, 1, 0, -1), 1u);
    EXPECT_EQ(AddTimer(&A, 0, -1, 0, 0), 1u);
    EXPECT_EQ(AddTimer(nullptr, 0, 1, 0, 0), 1u);
    EXPECT_EQ(RemoveTimer(&A, 7), 1u);
    FreeTimers();
    EXPECT_EQ(AddTimer(&A, 0, 1, 0, 0), 1u);
    EXPECT_EQ(RemoveTimer(&A, 0), 1u);
}

TEST_F(Timers, ManyTimersOnOneChannel) {
    // More than a fixed snapshot of 256 would hold: every one of them runs.
    g_counted = 0;
    AddMany(std::make_integer_sequence<int, 300>{});
    Pass(1);
    EXPECT_EQ(g_counted, 300);
}

TEST_F(Timers, AddFromAnotherThreadReachesThePass) {
    g_log.clear();
    std::thread worker([] {
        for (int i = 0; i < 1000; ++i) AddTimer(&A, TimerArg(i), 1, 1, 0);
    });
    for (int i = 0; i < 200; ++i) {
        clock.Advance(2);
        TickTimers();
    }
    worker.join();
    clock.Advance(2);
    TickTimers();
    // Earlier registrations may be replaced before they run; the last one always runs once.
    EXPECT_EQ(std::count(g_log.begin(), g_log.end(), "A:999"), 1);
    EXPECT_EQ(RemoveTimer(&A, 0), 1u);
}

TEST_F(Timers, TwoThreadsAddingOneCallbackLeaveOneEntry) {
    // A duplicate, once made, outlives every later replacement (each removes one entry and
    // adds one), so racing long enough and looking once at the end shows it.
    auto adder = [](TimerArg base) {
        for (int i = 0; i < 20000; ++i) AddTimer(&A, base, 1, 1, 1);
    };
    std::thread first(adder, 1), second(adder, 2);
    first.join();
    second.join();
    const V ran = Pass(1);
    EXPECT_EQ(ran.size(), 1u);
    EXPECT_EQ(RemoveTimer(&A, 1), 1u);  // the one-shot ran and left nothing behind

    // A periodic timer is gone after one removal.
    std::thread third(adder, 3), fourth(adder, 4);
    third.join();
    fourth.join();
    AddTimer(&A, 5, 1, 0, 1);
    EXPECT_EQ(RemoveTimer(&A, 1), 0u);
    EXPECT_EQ(Pass(5), V{});
}

}  // namespace
