// Mesh participants as processes of the development program under the test's display:
// each logs in at the stand-in platform server with an account of its own, enters the
// channel and finds the others through the game-address service; through the lossy
// address-translating shim where a case says so. The stand-in kof98's scenario ends a round
// that seat 1 loses at frame 240 and one that seat 0 loses at 480: the loser's holder hands
// the seat to the next observer still there, or keeps it when there is none; --hand-over
// and SIGUSR1 do the same at a chosen game frame or at once, --frames and SIGTERM stop.
// Participants leave, stop or are killed, and what reaches one can be held back; everyone
// still there ends with the same confirmed frames, state and replay, and one without a seat
// that stops goes once no seat can reach it any more, a few frames later.
//
// The eight-participant form is too heavy for the CI machine; run it by hand, under a
// display of its own:
//   bash tools/xvfb-test.sh build/tests/emuvs_mesh_program_test
//        --gtest_also_run_disabled_tests --gtest_filter='*EightParticipants*'

#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/ProgramFolder.h"
#include "stubs/platform-server/AccountHandlers.h"
#include "stubs/platform-server/PeerHandlers.h"
#include "stubs/platform-server/PlatformServer.h"
#include "stubs/web-server/UpnpGateway.h"
#include "stubs/web-server/WebServer.h"
#include "tests/emuvs-mesh/MeshGamePorts.h"
#include "tests/support/UdpShim.h"

namespace {

namespace fs = std::filesystem;

const fs::path kProgram = testsupport::kDevelopmentProgram;

std::vector<uint8_t> ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

struct Seat {
    std::vector<std::string> options;  // --frames, --seconds, --hand-over ...
};

struct Outcome {
    int status = -1;
    std::string result;              // "frames hash" of the confirmed end state
    std::vector<uint8_t> replay;
    std::string err;
    int framesAfterStop = -1;        // korlead frames from its own stop to the end; -1 none
    int lastKorlead = -1;            // korlead's frame at the end; -1 unknown
    int stopKorlead = -1;            // korlead's frame at its stop; -1 unknown
    bool leftWithoutSeat = false;    // it went before the end, holding no seat
    uint16_t heldPort = 0;           // the game port it was told to bind, held by the test
    uint16_t boundPort = 0;          // the one it bound and registered; 0 none
};

// What a case does to the participants while they play, each step on an event: a line a
// participant wrote, after which the test signals one or holds back what reaches one.
class Course {
public:
    Course(const std::vector<fs::path>& errs, const std::vector<pid_t>& pids, testsupport::UdpShim& shim)
        : errs_(errs), pids_(pids), shim_(shim) {}
    // Each participant's endpoint at the shim (-1 without one), known once it registered.
    void KnowEndpoints(std::vector<int> endpoints) { endpoints_ = std::move(endpoints); }
    // Waits until `seat` has written a line holding `text`; a failure names what it waited for.
    ::testing::AssertionResult WaitLine(int seat, const std::string& text) {
        if (testsupport::WaitFor(
                [&] { return testsupport::ReadText(errs_[size_t(seat)]).find(text) != std::string::npos; }, 120))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "seat " << seat << " never wrote \"" << text << "\":\n"
                                             << testsupport::ReadText(errs_[size_t(seat)]);
    }
    void Signal(int seat, int signal) { kill(pids_[size_t(seat)], signal); }
    // Holds back everything that reaches `seat`, or delivers what was held and lets the
    // rest through. Only through the shim.
    void HoldInbound(int seat, bool on) {
        testsupport::ShimImpairment held;
        held.held = on;
        shim_.SetInbound(endpoints_.at(size_t(seat)), held);
    }
    // The same for what `from` sends `to` alone.
    void HoldPath(int from, int to, bool on) { shim_.HoldPath(endpoints_.at(size_t(from)), endpoints_.at(size_t(to)), on); }
    // Nothing passes between the two any more, either way.
    void BlockPair(int a, int b) { shim_.BlockPair(endpoints_.at(size_t(a)), endpoints_.at(size_t(b))); }
    // Everything `seat` sends is dropped, or goes through again.
    void CutSending(int seat, bool on) {
        testsupport::ShimImpairment cut;
        cut.blocked = on;
        shim_.SetOutbound(endpoints_.at(size_t(seat)), cut);
    }

private:
    const std::vector<fs::path>& errs_;
    const std::vector<pid_t>& pids_;
    testsupport::UdpShim& shim_;
    std::vector<int> endpoints_;
};
using Script = std::function<void(Course&)>;

// With `upnpGateway`, each program maps ports on the router at that description address.
std::vector<Outcome> PlayMesh(const std::vector<Seat>& seats, bool throughShim, double loss,
                              testsupport::ShimCounters* counters = nullptr, const std::string& upnpGateway = "",
                              const Script& steps = {}) {
    const int n = int(seats.size());
    stub::PlatformServer server;
    stub::RegisterDefaultHandlers(server);
    stub::AccountScript script = stub::DefaultAccountScript();
    std::string ids;
    for (int seat = 0; seat < n; ++seat) {
        const uint32_t id = 30001 + uint32_t(seat);
        script.accounts.push_back({u"mesh" + std::u16string(1, char16_t(u'0' + seat)), u"mesh", id,
                                   stub::Verify::None, 0, false, {}});
        ids += (seat ? "," : "") + std::to_string(id);
    }
    stub::RegisterAccountHandlers(server, script);
    auto peers = stub::RegisterPeerHandlers(server);
    std::string error;
    EXPECT_TRUE(server.Start(&error)) << error;
    std::string slots;
    for (int k = 0; k < 5; ++k) slots += (k ? "," : "") + std::to_string(server.SlotPort(int16_t(k)));

    // Each game socket is told to bind the game port + its seat, which the test holds (as
    // the default ports are out of reach for a user without privileges): it binds a port of
    // the system's instead, which the others learn through the game-address service.
    testsupport::UdpShim shim(17);
    meshtest::MeshGamePorts gamePorts(n);
    std::vector<int> endpoints(size_t(n), -1);
    std::mutex endpointLock;
    if (throughShim) {
        gamePorts.Watch(peers, 30001, &shim, "127.0.3.", [&shim, loss, &endpoints, &endpointLock](int seat, int e) {
            testsupport::ShimImpairment lossy;
            lossy.loss = loss;
            shim.SetOutbound(e, lossy);
            std::lock_guard<std::mutex> hold(endpointLock);
            endpoints[size_t(seat)] = e;
        });
        EXPECT_TRUE(shim.Start());
    } else {
        gamePorts.Watch(peers, 30001);
    }

    std::vector<fs::path> folders, errs, results;
    std::vector<pid_t> pids;
    for (int seat = 0; seat < n; ++seat) {
        folders.push_back(testsupport::MakeProgramFolder("mesh-program" + std::to_string(seat), false));
        if (!upnpGateway.empty()) {
            std::string settings = testsupport::ReadText(folders.back() / "config.xml");
            const size_t at = settings.find("<uiconfig>");
            EXPECT_NE(at, std::string::npos);
            if (at != std::string::npos)
                settings.insert(at + 10, "<upnpmap dt:dt=\"boolean\">1</upnpmap><upnpgateway dt:dt=\"string\">" +
                                             upnpGateway + "</upnpgateway>");
            std::ofstream(folders.back() / "config.xml") << settings;
        }
        errs.push_back(folders.back() / "run.err");
        results.push_back(folders.back() / "result.txt");
        std::vector<std::string> args = {"--folder", folders.back().string(), "--rom", "kof98", "--match",
                                         std::to_string(seat), "--participants", std::to_string(n), "--ids", ids,
                                         "--slots", slots, "--login", "mesh" + std::to_string(seat) + ":mesh",
                                         "--channel", "101", "--game-port",
                                         std::to_string(gamePorts.Held(seat) - seat), "--key", "4244",
                                         "--match-result", results.back().string()};
        if (throughShim) args.push_back("--public-only");
        const Seat& s = seats[size_t(seat)];
        args.insert(args.end(), s.options.begin(), s.options.end());
        // Debug lines say when a seat is handed on and when a participant leaves.
        pids.push_back(testsupport::StartProgram(kProgram, args, {"TOLVEX_NO_MSGBOX=1", "TOLVEX_DEBUG=1"}, errs.back()));
        EXPECT_GT(pids.back(), 0);
    }
    if (steps) {
        // Every endpoint is known once every participant's match is under way, which a script
        // waits for before it holds anything back.
        Course course(errs, pids, shim);
        bool ready = true;
        for (int seat = 0; seat < n && ready; ++seat) ready = bool(course.WaitLine(seat, "match under way"));
        {
            std::lock_guard<std::mutex> hold(endpointLock);
            course.KnowEndpoints(endpoints);
        }
        EXPECT_TRUE(ready) << "a participant's match never got under way";
        if (ready) steps(course);
        // Whatever a failed step held back goes through, so that everyone can end.
        shim.ReleaseAll();
    }
    std::vector<Outcome> out(static_cast<size_t>(n));
    for (int seat = 0; seat < n; ++seat) {
        Outcome& o = out[size_t(seat)];
        o.status = testsupport::WaitExit(pids[size_t(seat)], std::chrono::seconds(150));
        o.heldPort = gamePorts.Held(seat);
        o.boundPort = gamePorts.Bound(seat);
        o.err = testsupport::ReadText(errs[size_t(seat)]);
        o.result = testsupport::ReadText(results[size_t(seat)]);
        o.replay = ReadBytes(folders[size_t(seat)] / "Replay" / "kof98" / "LastReplay.evp");
        // The stop's line says how far korlead was when the drawn frames reached it; the end's
        // line how long the session then took.
        std::istringstream lines(o.err);
        for (std::string line; std::getline(lines, line);) {
            long drawn = 0;
            int lead = 0, frames = 0;
            unsigned ms = 0;
            if (std::sscanf(line.c_str(), "offline-game: %ld frames in %*u ms, korlead at %d", &drawn, &lead) == 2) {
                o.lastKorlead = o.stopKorlead = lead;
                std::printf("seat %d stopped at drawn frame %ld, korlead at %d\n", seat, drawn, lead);
            }
            if (std::sscanf(line.c_str(), "offline-game: the session ended %u ms and %d frames", &ms, &frames) == 2) {
                o.framesAfterStop = frames;
                if (o.lastKorlead >= 0) o.lastKorlead += frames;
                std::printf("seat %d ended %u ms and %d frames after its stop\n", seat, ms, frames);
            }
            if (line.find("left without a seat") != std::string::npos) o.leftWithoutSeat = true;
        }
    }
    if (throughShim) shim.Stop();
    if (counters) *counters = shim.Counters();
    server.Stop();
    for (const fs::path& folder : folders) fs::remove_all(folder);
    return out;
}

// The confirmed frames of an outcome's result; -1 without one.
int ConfirmedFrames(const Outcome& o) {
    int frames = -1;
    unsigned hash = 0;
    return std::sscanf(o.result.c_str(), "%d %x", &frames, &hash) == 2 ? frames : -1;
}

// A participant's end came soon after its last confirmed frame: its korlead ran at most 700
// frames past them. A seat left to nobody leaves the players 1,000 frames and more past
// theirs, until the stall rule ends the match; a healthy end is about 60.
void ExpectNoStall(const std::vector<Outcome>& out, const std::vector<int>& seats) {
    for (int seat : seats) {
        const Outcome& o = out[size_t(seat)];
        ASSERT_GE(o.lastKorlead, 0) << "seat " << seat << ": " << o.err;
        ASSERT_GE(ConfirmedFrames(o), 0) << "seat " << seat << ": " << o.err;
        EXPECT_LE(o.lastKorlead - ConfirmedFrames(o), 700) << "seat " << seat << ": " << o.err;
        std::printf("seat %d: korlead ended %d frames past its %d confirmed\n", seat, o.lastKorlead - ConfirmedFrames(o),
                    ConfirmedFrames(o));
    }
}

// Everyone in `seats` ended cleanly on one confirmed end state and one replay.
void ExpectOneMatch(const std::vector<Outcome>& out, const std::vector<int>& seats, int32_t minFrames) {
    const Outcome& first = out[size_t(seats[0])];
    int frames = 0;
    unsigned hash = 0;
    ASSERT_EQ(std::sscanf(first.result.c_str(), "%d %x", &frames, &hash), 2) << first.err;
    EXPECT_GT(frames, minFrames);
    EXPECT_FALSE(first.replay.empty());
    for (int seat : seats) {
        const Outcome& o = out[size_t(seat)];
        EXPECT_EQ(o.status, 0) << "seat " << seat << ": " << o.err;
        EXPECT_NE(o.boundPort, 0) << "seat " << seat << " registered no game port";
        EXPECT_NE(o.boundPort, o.heldPort) << "seat " << seat;
        EXPECT_EQ(o.result, first.result) << "seat " << seat << ": " << o.err;
        EXPECT_TRUE(o.replay == first.replay) << "seat " << seat;
    }
}

Seat Frames(long n, std::vector<std::string> more = {}) {
    Seat s;
    s.options = {"--frames", std::to_string(n)};
    s.options.insert(s.options.end(), more.begin(), more.end());
    return s;
}

constexpr long kForever = 100000;

}  // namespace

// Two players and two observers through the translator at 10% loss; seat 0 ends the match
// before the first round is over.
TEST(MeshProgram, FourParticipantsThroughALossyLink) {
    testsupport::ShimCounters counters;
    const auto out = PlayMesh({Frames(200), Frames(kForever), Frames(kForever), Frames(kForever)}, true, 0.10, &counters);
    ExpectOneMatch(out, {0, 1, 2, 3}, 150);
    EXPECT_GT(counters.lost, 0u) << "the datagrams went through the lossy translator";
}

// Seat 1 passes to participant 2 at frame 120 and on to participant 3 with the round at
// 240; seat 0 ends the match at 420.
TEST(MeshProgram, DISABLED_EightParticipantsThroughALossyLink) {
    std::vector<Seat> seats = {Frames(420), Frames(kForever, {"--hand-over", "120"})};
    for (int seat = 2; seat < 8; ++seat) seats.push_back(Frames(kForever));
    testsupport::ShimCounters counters;
    const auto out = PlayMesh(seats, true, 0.10, &counters);
    ExpectOneMatch(out, {0, 1, 2, 3, 4, 5, 6, 7}, 380);
    EXPECT_GT(counters.lost, 0u);
}

// Those of `seats` that were still in the match at its end (not gone without a seat
// before it) end on one confirmed end state and replay, which holds more than `minFrames`
// frames where only the players were left.
void ExpectOneMatchOfThoseLeft(const std::vector<Outcome>& out, const std::vector<int>& seats, int32_t minFrames) {
    std::vector<int> stayed;
    for (int seat : seats) {
        const Outcome& o = out[size_t(seat)];
        if (!o.leftWithoutSeat) {
            stayed.push_back(seat);
            continue;
        }
        EXPECT_EQ(o.status, 0) << "seat " << seat << ": " << o.err;
        // A few frames past its stop: the others' answer and the frames before it.
        EXPECT_GE(o.framesAfterStop, 0) << o.err;
        EXPECT_LT(o.framesAfterStop, 600) << o.err;
    }
    ExpectOneMatch(out, stayed, stayed.size() < seats.size() ? minFrames : 0);
    ExpectNoStall(out, stayed);
}

// The observer stops two seconds in: it goes once the players have answered its leave, and
// they play on and end on seat 0's stop. The hand-overs of the rounds at 240 and 480 find
// no observer left and the seats stay. (Had a player handed it a seat before it heard of
// the leave, the observer takes it and its stop ends the match for all three.)
TEST(MeshProgram, AnObserverLeaves) {
    const auto out = PlayMesh({Frames(600), Frames(kForever), Frames(120)}, false, 0);
    ExpectOneMatchOfThoseLeft(out, {0, 1, 2}, 500);
    EXPECT_TRUE(out[2].leftWithoutSeat) << out[2].err;
}

// Seat 1's player loses the round at 240 and its seat passes to the observer; it stops at
// 360 without a seat and goes once the others have answered. At 480 seat 0's hand-over
// passes over the one that left and the seat stays; the match goes on until seat 0 stops.
TEST(MeshProgram, ASeatlessPlayerLeaves) {
    const auto out = PlayMesh({Frames(660), Frames(360), Frames(kForever)}, false, 0);
    ExpectOneMatchOfThoseLeft(out, {0, 1, 2}, 600);
    EXPECT_TRUE(out[1].leftWithoutSeat) << out[1].err;
}

// An observer that no seat comes to is killed once its match is under way: the others
// confirm on. Seat 1 passes to participant 2 with the round at 240, the first observer
// after its holder; once participant 2 holds it, its stop ends the match.
TEST(MeshProgram, AKilledObserverStallsNobody) {
    const auto out = PlayMesh({Frames(kForever), Frames(kForever), Frames(kForever), Frames(kForever)}, false, 0,
                              nullptr, "", [](Course& c) {
                                  c.Signal(3, SIGKILL);
                                  ASSERT_TRUE(c.WaitLine(2, "seat 1 now"));
                                  c.Signal(2, SIGTERM);
                              });
    EXPECT_NE(out[3].status, 0);
    ExpectOneMatch(out, {0, 1, 2}, 240);
    ExpectNoStall(out, {0, 1});
}

// What reaches the observer is held back from before seat 1 is handed to it until after
// its stop: it stops without knowing of its seat. It must not go while the seat may be its
// own: it waits for the players' answer to its leave, learns of the seat, and its stop ends
// the match for everyone.
TEST(MeshProgram, AnObserverThatStopsBeforeItHearsOfItsSeatEndsTheMatch) {
    const auto out = PlayMesh({Frames(kForever), Frames(kForever), Frames(kForever)}, true, 0, nullptr, "",
                              [](Course& c) {
                                  c.HoldInbound(2, true);
                                  c.Signal(1, SIGUSR1);
                                  ASSERT_TRUE(c.WaitLine(1, "hands its seat on at frame"));
                                  ASSERT_TRUE(c.WaitLine(1, ": code 1 (asked 1)")) << "the seat went to nobody";
                                  c.Signal(2, SIGTERM);
                                  ASSERT_TRUE(c.WaitLine(2, "leaving without a seat"));
                                  c.HoldInbound(2, false);
                              });
    ExpectOneMatch(out, {0, 1, 2}, 60);
    ExpectNoStall(out, {0, 1});
}

// What the observer sends is held back from before its stop until after the hand-over:
// nobody hears that it leaves (a leave travels wherever words do, so holding one path alone
// hides nothing), and the handing player, which hears seat 0 and so confirms the frames
// before its hand-over, hands it its seat while it still counts as present. The observer
// has not gone: it takes the seat, and its stop ends the match for everyone.
TEST(MeshProgram, AnObserverThatLeavesBeforeThePlayerHearsOfItTakesTheSeat) {
    const auto out = PlayMesh({Frames(kForever), Frames(kForever), Frames(kForever)}, true, 0, nullptr, "",
                              [](Course& c) {
                                  c.HoldPath(2, 0, true);
                                  c.HoldPath(2, 1, true);
                                  c.Signal(2, SIGTERM);
                                  ASSERT_TRUE(c.WaitLine(2, "leaving without a seat"));
                                  c.Signal(1, SIGUSR1);
                                  ASSERT_TRUE(c.WaitLine(1, "hands its seat on at frame"));
                                  ASSERT_TRUE(c.WaitLine(1, ": code 1 (asked 1)")) << "the seat went to nobody";
                                  c.HoldPath(2, 0, false);
                                  c.HoldPath(2, 1, false);
                              });
    ExpectOneMatch(out, {0, 1, 2}, 60);
    ExpectNoStall(out, {0, 1});
}

// A pair without a route between them: once the match is under way the shim drops what
// the observer and one player send each other, so the words between them go through the
// third, and the observer stops before the first round's end (240). Its leave and the
// answers to it travel the same way: it is gone a few frames after its stop, and the players
// play on to seat 0's planned end with one result.
TEST(MeshProgram, AnObserverLeavesThroughTheThird) {
    for (int other : {1, 0}) {
        SCOPED_TRACE("no route between the observer and seat " + std::to_string(other));
        const auto out = PlayMesh({Frames(900), Frames(kForever), Frames(kForever)}, true, 0, nullptr, "",
                                  [other](Course& c) {
                                      c.BlockPair(2, other);
                                      c.Signal(2, SIGTERM);
                                      ASSERT_TRUE(c.WaitLine(2, "leaving without a seat"));
                                  });
        ASSERT_GE(out[2].stopKorlead, 0) << out[2].err;
        ASSERT_LT(out[2].stopKorlead, 200) << "the observer stopped too near the round's end for the case";
        EXPECT_TRUE(out[2].leftWithoutSeat) << out[2].err;
        EXPECT_LT(out[2].framesAfterStop, 300) << out[2].err;
        ExpectOneMatchOfThoseLeft(out, {0, 1, 2}, 850);
    }
}

// Everything observer 3 sends is dropped from its match's start until participant 0 has
// confirmed 1,140 frames (some 18 s, under the stall rule's 1,200 frames). The rounds' ends
// hand seat 1 to observer 2 and seat 0 to participant 1 meanwhile. Once the path is back the
// cut one catches up, and the others count it present and holding what it holds, so that
// seat 1, handed to it then, is played with no stall; seat 0's stop ends the match for all.
TEST(MeshProgram, AnObserverWhoseSendingWasCutCatchesUp) {
    const auto out = PlayMesh({Frames(kForever, {"--confirmed-mark", "1140"}), Frames(kForever), Frames(kForever),
                               Frames(kForever, {"--confirmed-mark", "1400"})},
                              true, 0, nullptr, "", [](Course& c) {
                                  c.CutSending(3, true);
                                  ASSERT_TRUE(c.WaitLine(0, "1140 frames confirmed"));
                                  c.CutSending(3, false);
                                  ASSERT_TRUE(c.WaitLine(3, "1400 frames confirmed")) << "it never caught up";
                                  ASSERT_TRUE(c.WaitLine(2, "seat 1 now"));
                                  c.Signal(2, SIGUSR1);
                                  ASSERT_TRUE(c.WaitLine(2, ": code 1 (asked 1)")) << "the seat went to nobody";
                                  ASSERT_TRUE(c.WaitLine(3, "seat 1 now"));
                                  ASSERT_TRUE(c.WaitLine(1, "seat 0 now"));
                                  c.Signal(1, SIGTERM);
                              });
    ExpectOneMatch(out, {0, 1, 2, 3}, 1400);
    ExpectNoStall(out, {0, 1, 2, 3});
}

// The ports the seats are told to bind are taken (as the default ports are out of reach for
// a user without privileges): each binds one the system hands out and the others reach it
// there. With port mapping on, each maps the port it bound for the match and removes it at
// the end; the start-up mappings of the default ports stay, and no held port is mapped.
TEST(MeshProgram, TakenGamePortsGiveWayAndTheBoundOnesAreMapped) {
    webstub::WebServer web;
    ASSERT_TRUE(web.Start());
    webstub::UpnpGateway gateway(web);
    const auto out = PlayMesh({Frames(200), Frames(kForever), Frames(kForever)}, false, 0, nullptr,
                              gateway.DescriptionUrl());
    ExpectOneMatch(out, {0, 1, 2}, 150);
    std::multiset<std::string> added, removed;
    for (const webstub::GatewayMapping& m : gateway.Requests()) added.insert(m.externalPort + "/" + m.protocol);
    for (const webstub::GatewayMapping& m : gateway.Removals()) removed.insert(m.externalPort + "/" + m.protocol);
    EXPECT_EQ(added.count("514/UDP"), 3u);
    EXPECT_EQ(added.count("513/UDP"), 3u);
    for (int seat = 0; seat < 3; ++seat) {
        SCOPED_TRACE(seat);
        const std::string bound = std::to_string(out[size_t(seat)].boundPort) + "/UDP";
        EXPECT_EQ(added.count(bound), 1u);
        EXPECT_EQ(removed.count(bound), 1u);
        EXPECT_EQ(added.count(std::to_string(out[size_t(seat)].heldPort) + "/UDP"), 0u);
    }
    EXPECT_EQ(added.size(), 9u);
    EXPECT_EQ(removed.size(), 3u);
    web.Stop();
}
