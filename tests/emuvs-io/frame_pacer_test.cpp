#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "emuvs/FramePacer.h"
#include "platform/Clock.h"
#include "tests/support/TestThread.h"

namespace {

// A microsecond clock that moves only when the test or a sleep moves it.
int64_t g_now = 0;
std::vector<int64_t> g_sleeps;
uint64_t FakeNow() { return uint64_t(g_now); }
void FakeSleep(int64_t t) {
    g_sleeps.push_back(t);
    if (t > 0) g_now += t;
}

std::vector<int64_t> g_answers;  // consumed in order; 0 once empty
std::vector<std::pair<int32_t, uint32_t>> g_calls;
int64_t ScriptedCallback(int32_t frame, uint32_t period) {
    g_calls.emplace_back(frame, period);
    if (g_answers.empty()) return 0;
    int64_t v = g_answers.front();
    g_answers.erase(g_answers.begin());
    return v;
}

class Pacer : public ::testing::Test {
protected:
    void SetUp() override { Start(nullptr); }
    void TearDown() override {
        ShutdownFramePacer();
        SetPacerMidSample(0);
        SetPacerClock(nullptr, nullptr);
    }
    void Start(PacerCallback cb) {
        g_now = 1000000;
        g_sleeps.clear();
        g_answers.clear();
        g_calls.clear();
        SetPacerClock(&FakeNow, &FakeSleep);
        ASSERT_EQ(0u, InitFramePacer(cb));
        SetFrameRate(60.0);
        ResetFramePacer();
    }
    // One frame whose work takes `work` microseconds.
    static void Frame(int64_t work) {
        BeginFrame();
        g_now += work;
        WaitNextFrame();
    }
};

TEST_F(Pacer, FrameRateGivesPeriodAndBlockLength) {
    struct Case { double fps; int64_t period, block; } cases[] = {
        {60.0, 16666, 200000}, {50.0, 20000, 240000}, {59.1856, 16896, 202752}};
    for (const Case& c : cases) {
        SetFrameRate(c.fps);
        EXPECT_EQ(c.period, GetFramePacerState().period) << c.fps;
        EXPECT_EQ(c.block, GetFramePacerState().blockLength) << c.fps;
    }
    // Nonsense rates leave the last good one.
    for (double bad : {0.0, -30.0, std::nan(""), std::numeric_limits<double>::infinity(), 5e6}) SetFrameRate(bad);
    EXPECT_EQ(16896, GetFramePacerState().period);
    // A fresh pacer starts at 60 frames per second.
    ShutdownFramePacer();
    ASSERT_EQ(0u, InitFramePacer(nullptr));
    EXPECT_EQ(16666, GetFramePacerState().period);
}

TEST_F(Pacer, LateFrameCarriesItsDebtIntoTheNextFrames) {
    Frame(20000);
    EXPECT_TRUE(g_sleeps.empty());
    EXPECT_EQ(-3334, GetFramePacerState().carry);
    // The next frame is shorter by the debt.
    Frame(10000);
    ASSERT_EQ(1u, g_sleeps.size());
    EXPECT_EQ(16666 - 10000 - 3334, g_sleeps[0]);
    EXPECT_EQ(0, GetFramePacerState().carry);
}

TEST_F(Pacer, MoreThanSixFramesBehindIsLateOnEvenFramesOnly) {
    Frame(110000);  // debt -93,334: not yet six periods
    EXPECT_FALSE(IsFrameLate());
    Frame(30000);   // debt -106,668 on frame 2
    EXPECT_TRUE(IsFrameLate());
    Frame(16666);   // frame 3, still behind but odd
    EXPECT_LT(GetFramePacerState().carry, -6 * 16666);
    EXPECT_FALSE(IsFrameLate());
    Frame(16666);
    EXPECT_TRUE(IsFrameLate());
}

TEST_F(Pacer, SlowBlockBecomesACorrectionSpreadOverTheNextBlock) {
    for (int i = 0; i < 12; ++i) Frame(20000);
    // The block took 240,000 instead of 200,000.
    EXPECT_EQ(-40000, GetFramePacerState().accumulator);
    BeginFrame();
    EXPECT_EQ(-3333, GetFramePacerState().perFrameCorrection);  // truncated division
    EXPECT_EQ(0, GetFramePacerState().accumulator);
    // The next frame's deadline includes K and the carried debt.
    const int64_t carry = GetFramePacerState().carry;
    g_now += 1000;
    WaitNextFrame();
    EXPECT_EQ(16666 - 1000 - 3333 + carry, GetFramePacerState().carry);
}

TEST_F(Pacer, FastBlockSleepsOffItsDriftAndAddsWhatRemains) {
    // Real sleeps overshoot; 300 microseconds late each time here.
    SetPacerClock(&FakeNow, [](int64_t t) {
        g_sleeps.push_back(t);
        if (t > 0) g_now += t + 300;
    });
    for (int i = 0; i < 12; ++i) Frame(1000);
    // A frame that ends after a sleep is not in debt, so each frame is 16,966 long; the
    // block's drift catches the 12 overshoots and becomes the next block's correction.
    EXPECT_EQ(std::vector<int64_t>(12, 15666), g_sleeps);
    EXPECT_EQ(200000 - 12 * 16966, GetFramePacerState().accumulator);
    BeginFrame();
    EXPECT_EQ((200000 - 12 * 16966) / 12, GetFramePacerState().perFrameCorrection);
}

TEST_F(Pacer, CallbackAnswerIsGatheredForTheNextBlock) {
    Start(&ScriptedCallback);
    g_answers = {24000};
    for (int i = 0; i < 12; ++i) Frame(1000);
    ASSERT_EQ(1u, g_calls.size());
    EXPECT_EQ(12, g_calls[0].first);
    EXPECT_EQ(16666u, g_calls[0].second);
    BeginFrame();
    // 24,000 plus the block's own drift (8 microseconds short of B slept off exactly).
    EXPECT_EQ(2000, GetFramePacerState().perFrameCorrection);
    g_sleeps.clear();
    g_now += 1000;
    WaitNextFrame();
    EXPECT_EQ(16666 - 1000 + 2000, g_sleeps.at(0));
}

TEST_F(Pacer, HugeAnswerWaitsAtMostOneSecondAtOnceAndAddsNothing) {
    Start(&ScriptedCallback);
    g_answers = {2000000};
    for (int i = 0; i < 12; ++i) Frame(1000);
    EXPECT_EQ(1000000, g_sleeps.back());
    EXPECT_EQ(0, GetFramePacerState().accumulator);

    g_answers = {600000};
    for (int i = 0; i < 12; ++i) Frame(1000);
    EXPECT_EQ(600000, g_sleeps.back());
}

TEST_F(Pacer, CorrectionsAreClampedOnlyAfterFrame600) {
    Start(&ScriptedCallback);
    const int64_t answers[] = {100000, -100000};
    for (int64_t answer : answers) {
        // Frames 0 .. 599: unclamped.
        Start(&ScriptedCallback);
        for (int block = 0; block < 50; ++block) {
            g_answers = {block == 49 ? answer : 0};
            for (int i = 0; i < 12; ++i) Frame(1000);
        }
        EXPECT_EQ(600, GetFramePacerState().frame);
        EXPECT_EQ(answer, GetFramePacerState().accumulator);
        // Frame 612: clamped to 60 ms with its sign.
        BeginFrame();
        g_now += 1000;
        WaitNextFrame();
        g_answers = {answer};
        for (int i = 0; i < 11; ++i) Frame(1000);
        EXPECT_EQ(612, GetFramePacerState().frame);
        // The block ran K = answer / 12 longer or shorter, which its drift allows for,
        // so only the new answer is gathered: clamped to 60 ms with its sign.
        EXPECT_EQ(answer > 0 ? 60000 : -60000, GetFramePacerState().accumulator) << answer;
    }
    // A block's own drift is clamped the same way.
    for (int i = 0; i < 12; ++i) Frame(30000);
    EXPECT_EQ(-60000, GetFramePacerState().accumulator);
}

TEST_F(Pacer, MidSampleDropsAnswersThatDisagree) {
    Start(&ScriptedCallback);
    SetPacerMidSample(1);
    g_answers = {10000, 50000};
    for (int i = 0; i < 12; ++i) Frame(1000);
    ASSERT_EQ(2u, g_calls.size());
    EXPECT_EQ(6, g_calls[0].first);
    EXPECT_EQ(12, g_calls[1].first);
    EXPECT_EQ(0, GetFramePacerState().accumulator);
    EXPECT_EQ(10000, GetFramePacerState().midSample);

    g_answers = {10000, 40000};  // 30,000 apart: still trusted
    for (int i = 0; i < 12; ++i) Frame(1000);
    EXPECT_EQ(40000, GetFramePacerState().accumulator);

    // Without the flag the callback runs once a block.
    SetPacerMidSample(0);
    g_calls.clear();
    for (int i = 0; i < 12; ++i) Frame(1000);
    ASSERT_EQ(1u, g_calls.size());
    EXPECT_EQ(36, g_calls[0].first);
}

TEST_F(Pacer, ResyncDropsGatheredCorrectionsAtTheNextBlock) {
    Start(&ScriptedCallback);
    g_answers = {36000};
    for (int i = 0; i < 12; ++i) Frame(1000);
    ResyncFramePacer();
    EXPECT_TRUE(GetFramePacerState().resync);
    BeginFrame();
    EXPECT_EQ(0, GetFramePacerState().perFrameCorrection);
    EXPECT_EQ(0, GetFramePacerState().accumulator);
    EXPECT_FALSE(GetFramePacerState().resync);
}

TEST_F(Pacer, CorrectionIsDroppedAtFrameZeroAndEvery768Frames) {
    Start(&ScriptedCallback);
    for (int i = 0; i < 756; ++i) {
        g_answers = {12000};
        Frame(1000);
    }
    BeginFrame();  // frame 756: the last block's answer applies
    EXPECT_EQ(1000, GetFramePacerState().perFrameCorrection);
    for (int i = 0; i < 12; ++i) {
        g_answers = {12000};
        if (i > 0) BeginFrame();
        g_now += 1000;
        WaitNextFrame();
    }
    BeginFrame();  // frame 768
    EXPECT_EQ(768, GetFramePacerState().frame);
    EXPECT_EQ(0, GetFramePacerState().perFrameCorrection);

    // A reset starts a new block at frame 0 with nothing gathered.
    ResetFramePacer();
    FramePacerState s = GetFramePacerState();
    EXPECT_EQ(0, s.frame);
    EXPECT_EQ(0, s.perFrameCorrection);
    EXPECT_EQ(0, s.accumulator);
    EXPECT_EQ(0, s.carry);
}

TEST(PacerClock, NowMicrosIsTheMillisecondTickTimesAThousand) {
    platform::FakeClock clock(4321);
    EXPECT_EQ(4321000u, NowMicros());
    clock.Advance(1);
    EXPECT_EQ(4322000u, NowMicros());
}

TEST(PacerSleep, WaitsAtLeastTheTimeAskedOnTheRealClock) {
    ASSERT_EQ(0u, InitFramePacer(nullptr));
    SleepMicros(0);
    SleepMicros(-5);
    for (int64_t t : {2000, 5000, 16666}) {
        const uint64_t start = platform::MonotonicMicros();
        const uint64_t startMs = NowMicros();
        SleepMicros(t);
        // The wait ends on the first millisecond reading at or past the target.
        EXPECT_GE(int64_t(NowMicros() - startMs), t) << t;
        EXPECT_LT(platform::MonotonicMicros() - start, 2000000u) << t;
    }
    // Five at once: four take a timer; a fifth that finds them all taken does not wait
    // (its busy wait starts before the millisecond turns). All return.
    std::atomic<int> done{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 5; ++i)
        threads.emplace_back([&] {
            const uint64_t startMs = NowMicros();
            SleepMicros(20000);
            if (NowMicros() - startMs >= 20000) ++done;
        });
    for (auto& t : threads) t.join();
    EXPECT_GE(done.load(), 4);
    ShutdownFramePacer();
    SleepMicros(3000);  // without timers: returns, having waited little or nothing
}

}  // namespace

namespace {

TEST(PacerSleep, ShutdownDuringAWaitLeavesTheNextPacerWhole) {
    ASSERT_EQ(0u, InitFramePacer(nullptr));
    testsupport::TestThread sleeper("a 40 ms wait across the pacer's shutdown", [] { SleepMicros(40000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ShutdownFramePacer();
    ASSERT_EQ(0u, InitFramePacer(nullptr));
    sleeper.Join();
    // All four timers of the new pacer are free: four waits at once all wait in full.
    std::atomic<int> full{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&] {
            const uint64_t startMs = NowMicros();
            SleepMicros(10000);
            if (NowMicros() - startMs >= 10000) ++full;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(4, full.load());
    ShutdownFramePacer();
}

}  // namespace
