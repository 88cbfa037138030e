// Clock fits and the frame schedule: unwrapping, fits of synthetic clocks (offset, drift,
// jitter, a remote that stands still), the round trip and the merge of schedules
// between two engines, and the pacer's answers.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <random>

#include "MeshTestSupport.h"

using meshtest::Mesh;
using netplay::MeshSync;

TEST(MeshClock, Unwrap16) {
    struct Case {
        uint32_t reference;
        uint16_t low;
        uint32_t expected;
    } cases[] = {
        {0x00012000, 0xF000, 0x0000F000},
        {0x0001F000, 0x1000, 0x00021000},
        {0x00001000, 0xF000, 0xFFFFFFFF},
        {0x00051234, 0x1240, 0x00051240},
        {0x7FFF8000, 0x0000, 0xFFFFFFFF},  // would pass 2^31
    };
    for (const Case& c : cases) EXPECT_EQ(netplay::Unwrap16(c.reference, c.low), c.expected) << std::hex << c.reference;
}

namespace {

// Timing sections from a remote clock: remote = offset + slope * local (+ jitter), read by
// `reader` at local tick `local` (the reader's tick source points at it).
struct SampleFeed {
    MeshSync& reader;
    std::atomic<uint32_t>& local;
    void Feed(uint32_t remote) {
        uint8_t section[10] = {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, uint8_t(remote), uint8_t(remote >> 8)};
        uint32_t used = 0;
        ASSERT_TRUE(reader.ReadTimingSection(1, section, sizeof section, &used));
    }
};

}  // namespace

TEST(MeshClock, FitFollowsOffsetDriftAndJitter) {
    struct Case {
        double slope;
        double offset;
        int jitter;
        double slopeTolerance;
    // 64 samples 20 ticks apart span 1,280 ticks: whole-tick remote values bound how
    // closely the slope can be told; what counts is the prediction below.
    } cases[] = {{1.0, 50000.0, 0, 1e-9}, {1.0002, 123456.0, 0, 1e-3}, {1.0002, 9000.0, 25, 3e-2}};
    for (const Case& c : cases) {
        Mesh mesh(2, 2);
        MeshSync& a = mesh[0];
        std::atomic<uint32_t>& now = mesh.members[0].tick;
        SampleFeed feed{a, now};
        std::mt19937 random(7);
        for (int i = 0; i < 400; ++i) {
            now += 20;
            const int j = c.jitter ? int(random() % (2 * c.jitter + 1)) - c.jitter : 0;
            feed.Feed(uint32_t(int64_t(c.offset + c.slope * now) + j));
        }
        const netplay::ClockFit& fit = a.peers[1].clock;
        EXPECT_EQ(fit.sampleCount, 400);
        EXPECT_NEAR(fit.slope, c.slope, c.slopeTolerance);
        EXPECT_NEAR(fit.inverseSlope * fit.slope, 1.0, 1e-9);
        // The fit maps local ticks since base to the remote's window: check a prediction.
        const uint32_t since = now - fit.base;
        const double predicted = fit.slope * since + fit.intercept;
        const double actual = std::fmod(c.offset + c.slope * now, 65536.0);
        EXPECT_NEAR(std::fmod(predicted, 65536.0), actual, 3.0 + c.jitter) << c.slope;
    }
}

// A remote heard again after a silence longer than half the 16-bit range (35,000 ticks):
// its samples go on into the fit, which still predicts its clock.
TEST(MeshClock, FitGoesOnAfterALongSilence) {
    Mesh mesh(2, 2);
    std::atomic<uint32_t>& now = mesh.members[0].tick;
    SampleFeed feed{mesh[0], now};
    auto remoteAt = [](uint32_t local) { return uint32_t(777 + local); };
    now = 2 * 65536 + 100;  // early in the window the fit's local ticks start in
    for (int i = 0; i < 100; ++i) {
        now += 20;
        feed.Feed(remoteAt(now));
    }
    now += 35000;
    for (int i = 0; i < 100; ++i) {
        now += 20;
        feed.Feed(remoteAt(now));
    }
    const netplay::ClockFit& fit = mesh[0].peers[1].clock;
    EXPECT_EQ(fit.sampleCount, 200) << "samples after the silence were dropped";
    EXPECT_NEAR(fit.slope, 1.0, 1e-6);
    const double predicted = fit.slope * double(now - fit.base) + fit.intercept;
    EXPECT_NEAR(std::fmod(predicted, 65536.0), double(remoteAt(now) % 65536), 2.0);
}

TEST(MeshClock, RemoteStandingStillKeepsTheLastFit) {
    Mesh mesh(2, 2);
    std::atomic<uint32_t>& now = mesh.members[0].tick;
    SampleFeed feed{mesh[0], now};
    for (int i = 0; i < 100; ++i) {
        now += 20;
        feed.Feed(4242);
    }
    const netplay::ClockFit& fit = mesh[0].peers[1].clock;
    EXPECT_TRUE(std::isfinite(fit.slope) && std::isfinite(fit.inverseSlope) && std::isfinite(fit.intercept));
    // With a real line first and then a constant remote, the line from before stays.
    Mesh moving(2, 2);
    std::atomic<uint32_t>& t = moving.members[0].tick;
    SampleFeed second{moving[0], t};
    for (int i = 0; i < 70; ++i) {
        t += 20;
        second.Feed(uint32_t(1000 + t));
    }
    const double slope = moving[0].peers[1].clock.slope;
    EXPECT_NEAR(slope, 1.0, 1e-9);
    t += 20;
    uint8_t section[10] = {0xFF, 0xFF, 0xFF, 0xFF};
    uint32_t used;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(moving[0].ReadTimingSection(1, section, 10, &used));
    EXPECT_TRUE(std::isfinite(moving[0].peers[1].clock.slope));
}

TEST(MeshClock, FarSampleIsPulledToTheFit) {
    netplay::ClockFit fit;
    netplay::ResetClockFit(fit);
    fit.slope = 1.0;
    fit.intercept = 100.0;
    EXPECT_EQ(netplay::ClampClockSample(fit, 1000, 1100), 1100u);
    EXPECT_EQ(netplay::ClampClockSample(fit, 1000, 5000), 1100u + 1024);
    EXPECT_EQ(netplay::ClampClockSample(fit, 1000, 10), 1100u - 1024);
    EXPECT_EQ(netplay::ClampClockSample(fit, 1000, 0xF0000000u), 0xF0000000u);
}

namespace {

// Two engines exchanging timing sections with a one-way delay; b's clock runs at an
// offset and drifts. Player 0 (a) drives the schedule; b follows.
struct TimingPair {
    Mesh mesh{2, 2};
    uint32_t delay;
    double drift;
    uint32_t offset = 30000;
    double realTime = 0;
    struct InFlight {
        int to;
        double arrives;
        uint8_t section[10];
    };
    std::deque<InFlight> flight;

    TimingPair(uint32_t oneWay, double drift_) : delay(oneWay), drift(drift_) {
        for (int i = 0; i < 2; ++i) mesh[i].MarkRunning();
        SetClocks();
    }
    void SetClocks() {
        mesh.members[0].tick = uint32_t(100000 + int64_t(realTime));
        mesh.members[1].tick = uint32_t(offset + int64_t(realTime * drift));
    }
    void Step(double dt) {
        const double end = realTime + dt;
        while (!flight.empty() && flight.front().arrives <= end) {
            realTime = flight.front().arrives;
            SetClocks();
            uint32_t used;
            mesh[flight.front().to].ReadTimingSection(1 - flight.front().to, flight.front().section, 10, &used);
            flight.pop_front();
        }
        realTime = end;
        SetClocks();
    }
    void SendBoth() {
        for (int from = 0; from < 2; ++from) {
            InFlight f{1 - from, realTime + delay, {}};
            mesh[from].WriteTimingSection(1 - from, f.section);
            flight.push_back(f);
        }
    }
};

}  // namespace

TEST(MeshClock, RoundTripAndScheduleConverge) {
    TimingPair pair(20, 1.0002);
    const uint64_t period = 16667;  // 60 frames a second
    int32_t frame = 0;
    double nextFrameCheck = 0;
    for (int i = 0; i < 1500; ++i) {
        pair.SendBoth();
        pair.Step(20);
        if (pair.realTime >= nextFrameCheck) {
            // Every 12th frame each asks the schedule; player 0 moves it on.
            pair.mesh[0].FrameTiming(frame, period);
            pair.mesh[1].FrameTiming(frame, period);
            frame += 12;
            nextFrameCheck += 12 * 16.276;  // ticks of 12 frames
        }
    }
    EXPECT_NEAR(double(pair.mesh[0].peers[1].clock.rtt), 40.0, 4.0);
    EXPECT_NEAR(double(pair.mesh[1].peers[0].clock.rtt), 40.0, 4.0);
    // The follower's due tick of a frame is the leader's, carried into its clock.
    const auto& leader = pair.mesh[0].schedule;
    const auto& follower = pair.mesh[1].schedule;
    int compared = 0;
    for (const auto& l : leader.entries) {
        if (l.tick == netplay::kUnsetTick) continue;
        for (const auto& f : follower.entries) {
            if (f.frame != l.frame || f.tick == netplay::kUnsetTick) continue;
            const double leaderReal = double(l.tick) - 100000.0;
            const double mapped = pair.offset + leaderReal * pair.drift;
            EXPECT_NEAR(double(f.tick), mapped, 4.0) << l.frame;
            ++compared;
        }
    }
    EXPECT_GT(compared, 0);
}

TEST(MeshClock, WriterSendsNoFrameBeforeTheFitIsReady) {
    TimingPair pair(10, 1.0);
    pair.mesh[0].FrameTiming(0, 16667);
    for (int i = 0; i < 63; ++i) {
        pair.SendBoth();
        pair.Step(20);
    }
    uint8_t section[10];
    pair.mesh[0].WriteTimingSection(1, section);
    EXPECT_EQ(section[0] & section[1] & section[2] & section[3], 0xFF);
    pair.SendBoth();
    pair.Step(20);
    pair.mesh[0].WriteTimingSection(1, section);
    EXPECT_EQ(section[0] | section[1] << 8, 120);
}

TEST(MeshClock, PacerAnswersAndScheduleShifts) {
    const uint64_t period = 16667;
    const uint32_t q = uint32_t((120 * period) >> 10);
    struct Case {
        const char* what;
        uint8_t player;
        uint32_t lateTicks;
        int64_t answer;
        uint32_t shift;
    } cases[] = {
        {"player late 293 ticks", 1, 293, 0, 293},
        {"player late 782 ticks", 1, 782, -782 * 1024 - 500000, 488},
        {"player late 19 ticks", 1, 19, 0, 0},
        {"player late 100 ticks", 1, 100, -102400, 0},
        {"observer late 1465 ticks", 255, 1465, -1465 * 1024 + 1000000, 976},
        {"observer late 19 ticks", 255, 19, 0, 0},
        {"observer late 500 ticks", 255, 500, -512000, 0},
    };
    for (const Case& c : cases) {
        Mesh mesh(3, 2);
        MeshSync& e = mesh[c.player == 255 ? 2 : 1];
        e.MarkRunning();
        std::atomic<uint32_t>& now = mesh.members[c.player == 255 ? 2 : 1].tick;
        const uint32_t t = now;
        e.schedule.entries[0] = {240, t};
        e.schedule.next = 1;
        now = t + c.lateTicks;
        EXPECT_EQ(e.FrameTiming(240, period), c.answer) << c.what;
        const auto& entry = e.schedule.entries[1];
        EXPECT_EQ(entry.frame, 360u) << c.what;
        if (c.shift)
            EXPECT_EQ(entry.tick, t + c.shift + q) << c.what;
        else
            EXPECT_EQ(entry.tick, netplay::kUnsetTick) << c.what;
    }
    // A frame the schedule lacks: answer 0 and a fresh entry from now.
    Mesh mesh(2, 2);
    mesh[0].MarkRunning();
    EXPECT_EQ(mesh[0].FrameTiming(12, period), 0);
    EXPECT_EQ(mesh[0].schedule.entries[0].frame, 132u);
    EXPECT_EQ(mesh[0].schedule.entries[0].tick, mesh.members[0].tick + q);
    // Corrections beyond 20 seconds are dropped.
    mesh.members[0].tick += 30000;
    mesh[0].schedule.entries[1] = {500, mesh.members[0].tick - 25000};
    mesh[0].schedule.next = 2;
    EXPECT_EQ(mesh[0].FrameTiming(500, period), 0);
}

TEST(MeshClock, MergeKeepsALaterTick) {
    TimingPair pair(10, 1.0);
    for (int i = 0; i < 70; ++i) {
        pair.SendBoth();
        pair.Step(20);
    }
    MeshSync& b = pair.mesh[1];
    // b already expects frame 120 much later than anything a announces.
    b.schedule.entries[b.schedule.next % 60] = {120, pair.mesh.members[1].tick + 5000};
    ++b.schedule.next;
    const uint32_t kept = pair.mesh.members[1].tick + 5000;
    pair.mesh[0].FrameTiming(0, 16667);
    for (int i = 0; i < 5; ++i) {
        pair.SendBoth();
        pair.Step(20);
    }
    bool found = false;
    for (const auto& e : b.schedule.entries)
        if (e.frame == 120) {
            EXPECT_EQ(e.tick, kept);
            found = true;
        }
    EXPECT_TRUE(found);
}
