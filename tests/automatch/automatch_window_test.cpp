// The automatic match window on the Null renderer with the real network layer against the
// stand-in platform server, whose candidates answer pings from ports of their own.
//
// The clock moves only while no answer the test waits for is on its way: each run of the
// update is followed by a real-time wait, clock standing, for the answers to what it sent.
// A candidate's round trip is played by its port holding the answer until the test has
// moved the clock by that much, so a 2,000 ms answer takes no 2 s of real time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "net/AccountMessages.h"
#include "net/Fields.h"
#include "net/LobbyMessages.h"
#include "net/MessageLayer.h"
#include "net/ReplyRecords.h"
#include "base/LaunchCommandLine.h"
#include "base/TimerManager.h"
#include "shell/WindowPath.h"
#include "stubs/platform-server/AccountHandlers.h"
#include "stubs/platform-server/LobbyHandlers.h"
#include "stubs/platform-server/PingAnswers.h"
#include "stubs/platform-server/StubBody.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/NullGui.h"
#include "tests/support/StandInWindowTest.h"
#include "tests/support/StepClock.h"
#include "ui/entry/AutoMatchInternal.h"
#include "ui/entry/NetConnDlg.h"
#include "ui/lobby/GameRoster.h"

namespace {

using namespace nettest;
using testsupport::NullGui;

// Messages() keeps only the ids from kJoinId to kLeaveId, so requests with any other id do not
// appear in its list.
constexpr uint16_t kJoinId = 0x200B, kReportId = 0x200C, kLeaveId = 0x200D;
// SetUp passes this value to SetAutoMatchJoinValue, and JoinsThenReportsEmptyOnceASecond finds it
// as the first u32 of the join body.
constexpr uint32_t kEntry = 9001;
constexpr uint32_t kFastId = 20001, kSlowId = 20002;

// Counts the calls of the hook that SetUp puts in place of CreateNetConnWindow, so the tests can
// see whether the connection window would have opened.
std::atomic<int> g_connects{0};

// If the window is missing, the returned marker text names the path, so a failed lookup shows in
// the assertion message and does not dereference null.
std::string Text(const char* path) {
    CEGUI::Window* w = FindWindow(path);
    return w ? std::string(w->getText().c_str()) : std::string("(no window ") + path + ")";
}
std::string Phase() { return Text("AutoMatchDlg/AutoMatchDlg/Msg0"); }
std::string Elapsed() { return Text("AutoMatchDlg/AutoMatchDlg/Msg1"); }
std::string Result() { return Text("AutoMatchDlg/AutoMatchDlg/Msg2"); }

// A report body as the stand-in received it: rows {id, ms}.
std::vector<std::pair<uint32_t, uint32_t>> Rows(const stub::Bytes& body) {
    // The body is a u32 count followed by that many rows of a u32 id and a u16 time. The loop
    // stops as soon as the reader reports it is not ok, so a short body gives fewer rows.
    stub::BodyIn in(body);
    const uint32_t n = in.u32();
    std::vector<std::pair<uint32_t, uint32_t>> rows;
    for (uint32_t i = 0; i < n && in.ok(); ++i) {
        // The id is read on its own line because the order in which function arguments are
        // evaluated is unspecified; inside emplace_back the u16 could otherwise be read first.
        const uint32_t id = in.u32();
        rows.emplace_back(id, in.u16());
    }
    return rows;
}

class AutoMatch : public testsupport::StandInWindowTest {
protected:
    void SetUp() override {
        StandInWindowTest::SetUp();
        // The lobby handlers are registered before the login and the channel entry that depend on
        // them.
        Script(stub::DefaultLobbyScript());
        ASSERT_EQ(Blocking([] { return NetLogin(u"tester", u"tester", 0, 1, nullptr, nullptr, 0, kDefaultTimeout); }),
                  0u);
        ASSERT_EQ(Blocking([] {
                      return NetEnterChannel(201, 0, 0, nullptr, nullptr, 1, nullptr, nullptr, 0, kDefaultTimeout);
                  }),
                  0u);
        // The own user id is kept for checking that seat 0 of the roster holds it after a match.
        own = uint32_t(g_ownUserId.load());
        g_launchMode = kLaunchOrdinary;
        g_connects = 0;
        g_autoMatchOpenNetConn = [] { ++g_connects; };
        SetAutoMatchJoinValue(kEntry);
        server.ClearLog();
    }
    // Restores the hook, the launch mode and the session and user ids, so the next test starts
    // from the same globals.
    void TearDown() override {
        if (IsAutoMatchWindowOpen()) CloseAutoMatchWindow();
        FreeTimers();
        g_autoMatchOpenNetConn = &CreateNetConnWindow;
        g_launchMode = kLaunchOrdinary;
        gui->Reset();
        LayerFixture::TearDown();
        g_sessionId = -1;
        g_ownUserId = -1;
    }
    // Candidates never match unless the script says so.
    void Script(stub::LobbyScript script) { stub::RegisterLobbyHandlers(server, script); }
    // The first match candidate's id also becomes the script's candidate list. The tests pass -1
    // where no match should come, and 2 where the match should follow the second report.
    static stub::LobbyScript Candidates(std::vector<stub::MatchCandidateScript> candidates, int reportsBeforeMatch) {
        stub::LobbyScript s = stub::DefaultLobbyScript();
        s.matchCandidates = std::move(candidates);
        if (!s.matchCandidates.empty()) s.candidates = {s.matchCandidates[0].userId};
        s.reportsBeforeMatch = reportsBeforeMatch;
        return s;
    }
    // Reads the slots under the net lock and returns true only when no slot is in kSlotSent, that
    // is, when no sent request is still waiting for its answer.
    static bool SlotsSettled() {
        LockNet();
        bool sent = false;
        for (const RequestSlot& s : g_autoMatchSlots) sent = sent || s.state == kSlotSent;
        UnlockNet();
        return !sent;
    }
    // One run of the 100 ms update (due once more than its interval has passed), then the
    // answers to what it sent (real time only).
    void Tick() {
        gui->Step(kAutoMatchUpdateMs + 1);
        // A fatal failure here ends only Tick; the loops that call it go on to their next tick.
        ASSERT_TRUE(WaitUntil(SlotsSettled));
    }
    void Ticks(int n) {
        // Stops early once the window closes, since there is then no update left to run.
        for (int i = 0; i < n && IsAutoMatchWindowOpen(); ++i) Tick();
    }
    // Ticks until `done` holds, at most `limit` ticks.
    bool TickUntil(const std::function<bool()>& done, int limit = 100) {
        // The condition is checked before each tick, so no tick runs if it already holds; the
        // return value is the condition after the last tick.
        for (int i = 0; i < limit && !done(); ++i) Tick();
        return done();
    }
    bool Matching() {
        return TickUntil([] { return g_autoMatchPhase == kPhaseMatching; });
    }
    std::vector<stub::ReceivedRequest> FirstCopies(uint16_t id) const {
        std::vector<stub::ReceivedRequest> out;
        // Only copies with transmission 1 are kept, so the transport's resends are not counted
        // twice.
        for (const stub::ReceivedRequest& r : server.Received())
            if (r.header.id == id && r.transmission == 1) out.push_back(r);
        return out;
    }
    std::vector<uint16_t> Messages() const {
        std::vector<uint16_t> out;
        for (const stub::ReceivedRequest& r : server.Received())
            if (r.transmission == 1 && r.header.id >= kJoinId && r.header.id <= kLeaveId) out.push_back(r.header.id);
        return out;
    }
    // Counts entries from the start only up to the first empty id, so an empty entry in the middle
    // hides the used entries after it.
    static int Used() {
        int n = 0;
        while (n < int(kMatchCandidates) && g_matchCandidates[n].candidateId != 0) ++n;
        return n;
    }
    static const MatchCandidate* Find(uint32_t id) {
        for (const MatchCandidate& c : g_matchCandidates)
            if (c.candidateId == id) return &c;
        return nullptr;
    }

    uint32_t own = 0;
};

// ---- Opening, the clock and the spinner.

TEST(AutoMatchElapsed, ShowsTwoDigitsAndWrapsTheHours) {
    const struct {
        uint32_t ms;
        const char* text;
    } cases[] = {
        {0, "00:00:00"},
        {999, "00:00:00"},
        {61 * 1000, "00:01:01"},
        {(10 * 3600 + 5 * 60 + 9) * 1000u, "10:05:09"},
        {(23 * 3600 + 59 * 60 + 59) * 1000u, "23:59:59"},
        {24 * 3600 * 1000u, "00:00:00"},
        {(49 * 3600 + 7) * 1000u, "01:00:07"},
    };
    // Hours are taken modulo 24 and milliseconds are cut off: 49 h 7 s gives 01:00:07, and 999 ms
    // gives 00:00:00.
    for (const auto& c : cases) EXPECT_EQ(AutoMatchElapsedText(c.ms), c.text) << c.ms;
}

TEST_F(AutoMatch, OpensJoiningAtZeroAndSpins) {
    CreateAutoMatchWindow();
    ASSERT_TRUE(IsAutoMatchWindowOpen());
    EXPECT_EQ(Phase(), "正在加入 -");
    EXPECT_EQ(Elapsed(), "00:00:00");
    EXPECT_EQ(Result(), "");
    // Each DrawStatus moves the spinner one place after the opening '-': first \, then |, then /,
    // then - again.
    const char* spinner[] = {"\\", "|", "/", "-"};
    for (const char* s : spinner) {
        AutoMatchDlg::DrawStatus();
        EXPECT_EQ(Phase(), std::string("正在加入 ") + s);
    }
    // A day and a bit later the hours start again.
    g_autoMatchStartTick = clock->Now() - (25 * 3600 + 62) * 1000u;
    AutoMatchDlg::DrawStatus();
    EXPECT_EQ(Elapsed(), "01:01:02");
}

// ---- Joining and matching.

TEST_F(AutoMatch, JoinsThenReportsEmptyOnceASecond) {
    Script(Candidates({}, -1));
    CreateAutoMatchWindow();
    ASSERT_TRUE(Matching());
    // Drops the last two characters, the space and the spinner character, so the phase text
    // compares without the spinner.
    EXPECT_EQ(Phase().substr(0, Phase().size() - 2), "正在匹配");
    const auto joins = FirstCopies(kJoinId);
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(stub::BodyIn(joins[0].body).u32(), kEntry);

    server.ClearLog();
    // Thirty ticks of kAutoMatchUpdateMs + 1 move the clock by a little over three seconds, which
    // gives three reports. Each report's body is a zero count and nothing else.
    Ticks(30);  // three seconds
    const auto reports = FirstCopies(kReportId);
    ASSERT_EQ(reports.size(), 3u) << "one report a second";
    for (const auto& r : reports) EXPECT_EQ(r.body, stub::Bytes({0, 0, 0, 0}));
    EXPECT_TRUE(IsAutoMatchWindowOpen());
}

TEST_F(AutoMatch, RefusedJoinShowsTheFailureAndRetriesEverySecond) {
    stub::Rule refuse;
    refuse.refuse = true;
    refuse.code = stub::RefusalOf(kJoinId, 1);
    server.SetRule(kJoinId, refuse);
    CreateAutoMatchWindow();
    // Two ticks are run before the failure text is expected.
    Tick();
    Tick();
    EXPECT_EQ(Result(), "加入匹配失败");
    // After 10 ticks there is still one join, and after 12 ticks there are two, so the retry waits
    // for about a second of the clock.
    Ticks(8);
    EXPECT_EQ(FirstCopies(kJoinId).size(), 1u) << "not again within the second";
    Ticks(2);
    EXPECT_EQ(FirstCopies(kJoinId).size(), 2u);

    server.ClearRules();
    ASSERT_TRUE(Matching());
    EXPECT_EQ(Result(), "") << "the answer clears the line";
}

TEST_F(AutoMatch, ReportFailuresTimeOutOrRestartTheJoin) {
    Script(Candidates({}, -1));
    CreateAutoMatchWindow();
    ASSERT_TRUE(Matching());

    // Refused: matching starts over with a join.
    stub::Rule refuse;
    refuse.refuse = true;
    refuse.code = stub::RefusalOf(kReportId, 3);
    server.SetRule(kReportId, refuse);
    server.ClearLog();
    ASSERT_TRUE(TickUntil([] { return g_autoMatchPhase == kPhaseJoining; }, 30));
    server.ClearRules();
    ASSERT_TRUE(Matching());
    EXPECT_EQ(FirstCopies(kJoinId).size(), 1u);

    // Status 255 (the server forgot the user): the same.
    stub::Rule forgotten;
    // The single body byte 0xFF is status 255.
    forgotten.hasBody = true;
    forgotten.body = {0xFF};
    server.SetRule(kReportId, forgotten);
    ASSERT_TRUE(TickUntil([] { return g_autoMatchPhase == kPhaseJoining; }, 30));
    server.ClearRules();
    ASSERT_TRUE(Matching());

    // Unanswered: the time-out is shown and reports go on.
    stub::Rule silent;
    silent.dropFirst = -1;
    server.SetRule(kReportId, silent);
    // Tick would wait for the report slot to settle, and an unanswered report keeps it waiting, so
    // this loop steps the clock and calls Pass instead.
    for (int i = 0; i < 60 && Result() != "网络操作超时"; ++i) {
        gui->Step(kAutoMatchUpdateMs + 1);
        Pass();
    }
    EXPECT_EQ(Result(), "网络操作超时");
    EXPECT_EQ(g_autoMatchPhase, kPhaseMatching);
    server.ClearRules();
    server.ClearLog();
    // After time-outs the transport spaces its sends 2 s apart and the network thread sends
    // when it next wakes, so the next report may take many updates of this quick clock.
    ASSERT_TRUE(TickUntil([&] { return !FirstCopies(kReportId).empty(); }, 300));
}

// ---- Candidates and probes.

class AutoMatchProbes : public AutoMatch {
protected:
    // Both ports hold their answers, so each candidate's measured round trip is set by how far the
    // test moves the clock before it releases that port.
    void SetUp() override {
        AutoMatch::SetUp();
        stub::PortScript held;
        held.hold = true;
        fastPort = pings.Add(held);
        slowPort = pings.Add(held);
        // A port of 0 counts as a failed Add and ends the set-up.
        ASSERT_TRUE(fastPort && slowPort);
        ASSERT_TRUE(pings.Start());
    }
    std::vector<stub::MatchCandidateScript> Two() const {
        stub::MatchCandidateScript fast, slow;
        fast.userId = kFastId, fast.port = fastPort;
        slow.userId = kSlowId, slow.port = slowPort;
        return {fast, slow};
    }
    // Ticks the update until the candidates' probes are out, then waits until their ports
    // have them.
    bool ProbesOut(std::vector<std::pair<uint32_t, uint16_t>> candidates) {
        // The counts from before the probes let only newly received probes count. The table
        // entries must first show a probe as outstanding, and then each port's count must rise.
        std::vector<int> before;
        for (const auto& c : candidates) before.push_back(pings.Received(c.second));
        return TickUntil([&] {
                   for (const auto& c : candidates) {
                       const MatchCandidate* e = Find(c.first);
                       if (!e || e->pingResult != kProbeOutstanding) return false;
                   }
                   return true;
               }) &&
               WaitUntil([&] {
                   for (size_t i = 0; i < candidates.size(); ++i)
                       if (pings.Received(candidates[i].second) <= before[i]) return false;
                   return true;
               });
    }
    // Answers the held probe after `ms` of the clock and waits until it is taken.
    // Copies the transport sent again may reach the port after the release: they are let go
    // as they come.
    bool AnswerAfter(uint16_t port, uint32_t id, uint32_t ms) {
        // The clock is moved before the release, so the round trip measured when the answer
        // arrives equals ms.
        clock->Advance(ms);
        return WaitUntil([&] {
            pings.Release(port);
            return Find(id)->pingResult == kNoProbe;
        });
    }

    stub::PingPorts pings;
    uint16_t fastPort = 0, slowPort = 0;
};

TEST_F(AutoMatchProbes, MeasuredCandidatesAreReportedOnceAndSlowOnesStayUnknown) {
    Script(Candidates(Two(), -1));
    CreateAutoMatchWindow();
    ASSERT_TRUE(Matching());
    ASSERT_TRUE(ProbesOut({{kFastId, fastPort}, {kSlowId, slowPort}}));
    EXPECT_EQ(Used(), 2);

    // The fast candidate's probe is answered after 150 ms, so it has a round trip of 150 and one
    // reply.
    ASSERT_TRUE(AnswerAfter(fastPort, kFastId, 150));
    EXPECT_EQ(Find(kFastId)->roundTrip, 150);
    EXPECT_EQ(Find(kFastId)->replies, 1u);
    const uint32_t firstProbe = Find(kSlowId)->lastProbeTick;
    ASSERT_TRUE(AnswerAfter(slowPort, kSlowId, 1850));  // 2,000 ms after its probe
    EXPECT_EQ(Find(kSlowId)->roundTrip, kUnknownRoundTrip);
    EXPECT_EQ(Find(kSlowId)->replies, 0u);

    server.ClearLog();
    // The slow candidate is probed again, no sooner than a second after the last probe,
    // and stays unknown while its answers take 2,000 ms or more.
    uint32_t lastProbe = firstProbe;
    // The slow candidate's later answers take 2,000 ms and then 2,500 ms, both at or above the
    // 2,000 ms limit, so it stays unknown. Each new probe comes at least kProbeGapMs after the one
    // before it.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(ProbesOut({{kSlowId, slowPort}})) << round;
        const uint32_t probe = Find(kSlowId)->lastProbeTick;
        EXPECT_GE(probe - lastProbe, kProbeGapMs);
        lastProbe = probe;
        ASSERT_TRUE(AnswerAfter(slowPort, kSlowId, 2000 + 500 * uint32_t(round)));
        EXPECT_EQ(Find(kSlowId)->roundTrip, kUnknownRoundTrip);
    }
    EXPECT_EQ(Find(kFastId)->pingResult, kNoProbe) << "a measured candidate is not probed again";
    // About 1.2 s more of the clock, so at least one more report goes out after the probes.
    Ticks(12);

    std::vector<std::pair<uint32_t, uint32_t>> listed;
    // The rows of all first copies are joined together, so a candidate that was reported twice
    // would appear twice in the list.
    for (const auto& r : FirstCopies(kReportId))
        for (const auto& row : Rows(r.body)) listed.push_back(row);
    EXPECT_EQ(listed, (std::vector<std::pair<uint32_t, uint32_t>>{{kFastId, 150}}))
        << "the fast candidate once, the slow one never";
}

TEST_F(AutoMatchProbes, ALongerListThanTheTableIsNotMergedButReportsGoOn) {
    Script(Candidates(Two(), -1));
    CreateAutoMatchWindow();
    ASSERT_TRUE(Matching());
    ASSERT_TRUE(ProbesOut({{kFastId, fastPort}, {kSlowId, slowPort}}));

    // From now on the server lists 70 candidates.
    stub::BodyOut list;
    // The body is status 0 and a count of 70, then for each candidate an id, the address
    // 0x0100007F and the fast port; 70 is more than the table's entries.
    list.u8(0).u32(70);
    for (uint32_t i = 0; i < 70; ++i) list.u32(30000 + i).u32(0x0100007Fu).u32(fastPort);
    stub::Rule longList;
    longList.hasBody = true;
    longList.body = list.b;
    server.SetRule(kReportId, longList);
    ASSERT_TRUE(AnswerAfter(fastPort, kFastId, 80));
    server.ClearLog();
    // Waits until the stored reply status reads 64, read under the net lock in the same way
    // SlotsSettled reads the slots.
    ASSERT_TRUE(TickUntil([] {
        LockNet();
        const bool overflow = g_autoMatch.status == 64;
        UnlockNet();
        return overflow;
    }));
    Ticks(20);
    EXPECT_EQ(Used(), 2) << "nothing of an overlong list is merged";
    EXPECT_EQ(g_autoMatchPhase, kPhaseMatching);
    const auto reports = FirstCopies(kReportId);
    ASSERT_GE(reports.size(), 2u) << "reports go on";
    // The first report after the log was cleared carries the fast candidate's 80 ms; the last
    // report is empty, because a candidate is reported only once.
    EXPECT_EQ(Rows(reports[0].body), (std::vector<std::pair<uint32_t, uint32_t>>{{kFastId, 80}}));
    EXPECT_TRUE(Rows(reports.back().body).empty());
}

// ---- Leaving and the match.

TEST_F(AutoMatch, ExitSendsWhatThePhaseNeedsAndGoesBackToTheLobby) {
    // Exit while joining sends only a leave; Exit while matching first sends one more report,
    // checked below to be empty, and then a leave.
    const struct {
        const char* name;
        bool matching;
        std::vector<uint16_t> sent;  // after Exit
    } cases[] = {
        {"joining", false, {kLeaveId}},
        {"matching", true, {kReportId, kLeaveId}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script(Candidates({}, -1));
        g_connects = 0;
        CreateAutoMatchWindow();
        if (c.matching) {
            ASSERT_TRUE(Matching());
            Ticks(3);
        } else {
            stub::Rule late;
            // The join's answer is delayed by 200 ms, so Exit arrives while the join is still
            // outstanding.
            late.delayMs = 200;
            server.SetRule(kJoinId, late);
            gui->Step(kAutoMatchUpdateMs);  // the join goes out, its answer is on the way
            ASSERT_TRUE(WaitUntil([&] { return server.CountReceived(kJoinId) > 0; }));
        }
        server.ClearLog();
        gui->Click(FindWindow("AutoMatchDlg/AutoMatchDlg/Exit"));
        EXPECT_EQ(g_autoMatchPhase, kPhaseLeaving);
        AutoMatchDlg::DrawStatus();
        EXPECT_EQ(Phase().substr(0, Phase().size() - 2), "正在退出");
        ASSERT_TRUE(TickUntil([] { return !IsAutoMatchWindowOpen(); }));
        server.ClearRules();
        EXPECT_EQ(Messages(), c.sent);
        if (c.matching) {
            EXPECT_TRUE(Rows(FirstCopies(kReportId)[0].body).empty());
        }
        // Leaving without a match never calls the connection hook, and closing the window removes
        // the frame image.
        EXPECT_EQ(g_connects, 0);
        EXPECT_FALSE(CEGUI::ImageManager::getSingleton().isDefined("AutoMatch/Frame"));
    }
}

TEST_F(AutoMatch, EscapeLeavesExceptInAMatchServiceLaunch) {
    CreateAutoMatchWindow();
    g_launchMode = kLaunchMatchService;
    // In a match-service launch, Escape is still reported as handled, but the phase stays joining.
    EXPECT_TRUE(gui->KeyDown(CEGUI::Key::Escape));
    EXPECT_EQ(g_autoMatchPhase, kPhaseJoining);
    g_launchMode = kLaunchOrdinary;
    gui->KeyPress(CEGUI::Key::Escape);
    EXPECT_EQ(g_autoMatchPhase, kPhaseLeaving);
    gui->KeyPress(CEGUI::Key::Escape);  // nothing more while leaving
    ASSERT_TRUE(TickUntil([] { return !IsAutoMatchWindowOpen(); }));
    EXPECT_EQ(Messages(), std::vector<uint16_t>{kLeaveId});
}

TEST_F(AutoMatch, AMatchedAnswerOpensTheConnectionWindowAlsoAfterExit) {
    for (const bool exitFirst : {false, true}) {
        SCOPED_TRACE(exitFirst ? "exit before the answer" : "matched while matching");
        // One candidate, at address 0x0100007F and port 7100, matches after two reports.
        Script(Candidates({{kFastId, 0x0100007Fu, 7100}}, 2));
        g_connects = 0;
        CreateAutoMatchWindow();
        ASSERT_TRUE(Matching());
        ASSERT_TRUE(TickUntil([&] { return FirstCopies(kReportId).size() == 2; }));
        if (exitFirst) gui->Click(FindWindow("AutoMatchDlg/AutoMatchDlg/Exit"));
        // Whether Exit came first or not, the window closes, the connection hook runs exactly once
        // and the last message sent is a leave.
        ASSERT_TRUE(TickUntil([] { return !IsAutoMatchWindowOpen(); }, 40));
        EXPECT_EQ(g_connects, 1);
        EXPECT_EQ(g_autoMatchMatched, 1);
        // The room's seats went into the roster for the connection window.
        EXPECT_EQ(g_gameRoster.seatUserIds[0], own);
        EXPECT_EQ(g_gameRoster.seatUserIds[1], kFastId);
        EXPECT_GT(g_roomId.load(), 0);
        EXPECT_EQ(Messages().back(), kLeaveId);
        server.ClearLog();
    }
}

// ---- The table's rules, without the network.

class AutoMatchTable : public ::testing::Test {
protected:
    void SetUp() override {
        // Each entry is reset to an empty id, an unknown round trip and no probe, so the table
        // tests do not depend on the network tests.
        for (MatchCandidate& c : g_matchCandidates) {
            c.candidateId = 0;
            c.roundTrip = kUnknownRoundTrip;
            c.replies = 0;
            c.reported = 0;
            c.pingResult = kNoProbe;
            c.lastProbeTick = 0;
        }
    }
    static AutoMatchState List(std::vector<uint32_t> ids) {
        AutoMatchState s{};
        s.status = 0;
        s.candidateCount = uint32_t(ids.size());
        // Entry i of the list gets port 7000 + i, which MergeAppendsNewIds checks when id 4 from
        // position 1 lands with port 7001.
        for (size_t i = 0; i < ids.size(); ++i) s.candidates[i] = {ids[i], 0x0100007Fu, 7000 + uint32_t(i)};
        return s;
    }
    static std::vector<uint32_t> Ids() {
        std::vector<uint32_t> out;
        for (const MatchCandidate& c : g_matchCandidates) out.push_back(c.candidateId);
        return out;
    }
    // The probe context the window sends, for entry `index` with `id`.
    static std::vector<uint8_t> ProbeContext(uint32_t index, uint32_t id) {
        // The layout is a first word of 20, which the bad-context test changes to 12; then the
        // entry's pingResult address split into a low half at 8 and a high half at 12, the id at
        // 16 and the index at 20. An index outside the table gives address 0.
        std::vector<uint8_t> b(24);
        PutU32(b.data(), 20);
        const uint64_t address = index < kMatchCandidates ? reinterpret_cast<uintptr_t>(&g_matchCandidates[index].pingResult) : 0;
        PutU32(b.data() + 8, int32_t(uint32_t(address)));
        PutU32(b.data() + 12, int32_t(uint32_t(address >> 32)));
        PutU32(b.data() + 16, int32_t(id));
        PutU32(b.data() + 20, int32_t(index));
        return b;
    }
};

// Traced cases: 0.8 × 100 + 0.2 × 150 gives 110, and 0.8 × 101 + 0 gives 80.8, cut to 80. A failed
// probe, a 2,000 ms answer or a context id other than 7 leaves the round trip as it was.
// pingResult goes back to kNoProbe in every case.
TEST_F(AutoMatchTable, ProbeAnswersSetOrAverageTheRoundTrip) {
    const struct {
        const char* name;
        uint32_t result;
        uint32_t contextId;  // the entry holds id 7
        uint16_t before;
        int32_t measured;
        uint16_t after;
        uint32_t replies;
    } cases[] = {
        {"first answer", 0, 7, kUnknownRoundTrip, 120, 120, 1},
        {"0.8 old + 0.2 new", 0, 7, 100, 150, 110, 1},
        {"truncated", 0, 7, 101, 0, 80, 1},
        {"1,999 ms counts", 0, 7, kUnknownRoundTrip, 1999, 1999, 1},
        {"2,000 ms is ignored", 0, 7, kUnknownRoundTrip, 2000, kUnknownRoundTrip, 0},
        {"failed probe", 1, 7, 100, -1, 100, 0},
        {"failure with a value", 1, 7, kUnknownRoundTrip, 40, kUnknownRoundTrip, 0},
        {"replaced candidate", 0, 8, kUnknownRoundTrip, 40, kUnknownRoundTrip, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MatchCandidate& e = g_matchCandidates[5];
        e.candidateId = 7;
        e.roundTrip = c.before;
        e.replies = 0;
        e.pingResult = c.measured;
        AutoMatchDlg::OnProbeReply(c.result, ProbeContext(5, c.contextId).data());
        EXPECT_EQ(e.roundTrip, c.after);
        EXPECT_EQ(e.replies, c.replies);
        EXPECT_EQ(e.pingResult, kNoProbe) << "the probe is no longer outstanding";
    }
}

// None of the four bad contexts (index 64, an index that does not match the address, a first word
// of 12, null) changes anything: pingResult even stays 50, while a valid context would reset it.
TEST_F(AutoMatchTable, ProbeAnswersWithABadContextTouchNothing) {
    g_matchCandidates[0].candidateId = 7;
    g_matchCandidates[0].pingResult = 50;
    std::vector<uint8_t> outside = ProbeContext(64, 7);
    AutoMatchDlg::OnProbeReply(0, outside.data());
    std::vector<uint8_t> otherWord = ProbeContext(0, 7);
    PutU32(otherWord.data() + 20, 1);  // the address is entry 0's, the index says 1
    AutoMatchDlg::OnProbeReply(0, otherWord.data());
    std::vector<uint8_t> shortContext = ProbeContext(0, 7);
    PutU32(shortContext.data(), 12);
    AutoMatchDlg::OnProbeReply(0, shortContext.data());
    AutoMatchDlg::OnProbeReply(0, nullptr);
    EXPECT_EQ(g_matchCandidates[0].pingResult, 50);
    EXPECT_EQ(g_matchCandidates[0].roundTrip, kUnknownRoundTrip);
}

TEST_F(AutoMatchTable, MergeAppendsNewIdsAndStartsOverWhenFull) {
    AutoMatchDlg::MergeCandidates(List({1, 2, 3}));
    g_matchCandidates[1].roundTrip = 40;
    // Only 4 and 5 are new, so they are appended after 3; ids 1 and 2 keep their places and their
    // values.
    AutoMatchDlg::MergeCandidates(List({2, 4, 1, 5}));
    std::vector<uint32_t> ids = Ids();
    EXPECT_EQ(std::vector<uint32_t>(ids.begin(), ids.begin() + 6), (std::vector<uint32_t>{1, 2, 3, 4, 5, 0}));
    EXPECT_EQ(g_matchCandidates[1].roundTrip, 40) << "a known candidate keeps its values";
    EXPECT_EQ(g_matchCandidates[3].port, 7001u);

    std::vector<uint32_t> more;
    for (uint32_t id = 100; id < 159; ++id) more.push_back(id);  // fills entries 5 to 63
    AutoMatchDlg::MergeCandidates(List(more));
    EXPECT_EQ(Ids()[63], 158u);
    g_matchCandidates[0].reported = 1;
    // With all entries full, 3 is skipped because it is already in the table, and 900 and 901
    // overwrite entries 0 and 1 from the start, clearing what those entries held.
    AutoMatchDlg::MergeCandidates(List({3, 900, 901}));  // 3 is still in the table
    ids = Ids();
    EXPECT_EQ(ids[0], 900u);
    EXPECT_EQ(ids[1], 901u);
    EXPECT_EQ(ids[2], 3u);
    EXPECT_EQ(g_matchCandidates[0].reported, 0) << "an overwritten entry starts afresh";
    EXPECT_EQ(g_matchCandidates[1].roundTrip, kUnknownRoundTrip);
}

TEST_F(AutoMatchTable, CollectListsEachMeasuredCandidateOnceInTableOrder) {
    AutoMatchDlg::MergeCandidates(List({11, 12, 13, 14}));
    g_matchCandidates[0].roundTrip = 30;
    g_matchCandidates[2].roundTrip = 0;
    g_matchCandidates[3].roundTrip = 70;
    g_matchCandidates[3].reported = 1;
    uint32_t ids[kMatchCandidates];
    uint16_t trips[kMatchCandidates];
    // Entry 0 (30 ms) and entry 2 (0 ms, which still counts as measured) are listed. Entry 1 is
    // skipped as unknown and entry 3 as already reported; the second call returns 0 because the
    // first call marked its rows as reported.
    ASSERT_EQ(AutoMatchDlg::CollectMeasured(ids, trips), 2u);
    EXPECT_EQ(ids[0], 11u);
    EXPECT_EQ(trips[0], 30);
    EXPECT_EQ(ids[1], 13u);
    EXPECT_EQ(trips[1], 0);
    EXPECT_EQ(AutoMatchDlg::CollectMeasured(ids, trips), 0u) << "reported once";
}

}  // namespace
