// Two development programs play one side each of a two-player network match of the
// stand-in game under the test's display: each logs in at the stand-in platform server,
// enters a channel and meets the other through the channel's rendezvous service, each behind an address-translating shim that loses, repeats and reorders
// datagrams on a slow link, play in step and end on the first side's quit; both confirm
// the same frames, end in the same confirmed state and write the same replay.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/WaitLimit.h"
#include "tests/support/ProgramFolder.h"
#include "net/MessageTable.h"
#include "stubs/platform-server/AccountHandlers.h"
#include "stubs/platform-server/PeerHandlers.h"
#include "stubs/platform-server/PlatformServer.h"
#include "tests/support/FreePort.h"
#include "tests/support/UdpShim.h"

namespace {

namespace fs = std::filesystem;

const fs::path kProgram = testsupport::kDevelopmentProgram;

std::vector<uint8_t> ReadBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TEST(MatchProgram, TwoProgramsPlayOneMatchInStep) {
    stub::PlatformServer server;
    stub::RegisterDefaultHandlers(server);
    stub::RegisterAccountHandlers(server, stub::DefaultAccountScript());
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    std::string slots;
    for (int k = 0; k < 5; ++k) slots += (k ? "," : "") + std::to_string(server.SlotPort(int16_t(k)));
    // Index 0 is told to bind its base + 1 towards index 1, index 1 its base: ports the test
    // holds, so each binds one the system hands out and reports it to the rendezvous.
    const testsupport::HeldUdpPort a, b;
    const std::string ports = std::to_string(a.port() - 1) + "," + std::to_string(b.port());
    // Each side's game socket gets a public address of its own as it reports its port; the
    // rendezvous service gives that address and port out, as it would see them behind a
    // translator.
    testsupport::UdpShim shim(31);
    ASSERT_TRUE(shim.Start());
    // The accounts' user ids are the keys the rendezvous service files them under.
    const char16_t* keys[2] = {u"10001", u"10002"};
    const char* logins[2] = {"tester:tester", "coder:coder:1357"};
    const char* publics[2] = {"127.0.1.1", "127.0.2.1"};
    for (int i = 0; i < 2; ++i) server.Rendezvous().SetPublicAddress(keys[i], publics[i]);
    struct Translator {
        stub::RendezvousService& service;
        ~Translator() { service.SetPortMapper(nullptr); }
    } translator{server.Rendezvous()};
    server.Rendezvous().SetPortMapper([&](const std::u16string& key, uint16_t observed, uint16_t* published) {
        const int side = key == keys[0] ? 0 : key == keys[1] ? 1 : -1;
        if (side < 0) return false;
        const int end = shim.AddEndpoint(observed, publics[side]);
        if (end < 0) return false;
        shim.SetOutbound(end, testsupport::LossyLink(40));  // 40 ms each way
        *published = shim.PublicPort(end);
        return true;
    });

    fs::path folders[2], errs[2], results[2];
    pid_t pids[2];
    for (int seat = 0; seat < 2; ++seat) {
        folders[seat] = testsupport::MakeProgramFolder("match-side" + std::to_string(seat), false);
        errs[seat] = folders[seat] / "run.err";
        results[seat] = folders[seat] / "result.txt";
        // Seat 1 would play on: seat 0's quit ends the match for both.
        const std::string frames = seat == 0 ? "240" : "100000";
        pids[seat] = testsupport::StartProgram(
            kProgram,
            {"--folder", folders[seat].string(), "--rom", "kof98", "--frames", frames, "--match",
             std::to_string(seat), "--slots", slots, "--login", logins[seat], "--channel", "101", "--ids",
             "10001,10002", "--ports", ports, "--key", "4242", "--match-result", results[seat].string()},
            {"TOLVEX_NO_MSGBOX=1"}, errs[seat]);
        ASSERT_GT(pids[seat], 0);
    }
    for (int seat = 0; seat < 2; ++seat)
        EXPECT_EQ(testsupport::WaitExit(pids[seat], std::chrono::seconds(120)), 0) << testsupport::ReadText(errs[seat]);

    int loginRequests = 0, entries = 0;
    for (const auto& request : server.Received()) {
        loginRequests += request.header.id == MsgLogin;
        entries += request.header.id == MsgEnterChannel;
    }
    EXPECT_EQ(loginRequests, 2);
    EXPECT_EQ(entries, 2);

    const std::string first = testsupport::ReadText(results[0]), second = testsupport::ReadText(results[1]);
    int frames = 0;
    unsigned hash = 0;
    ASSERT_EQ(std::sscanf(first.c_str(), "%d %x", &frames, &hash), 2) << testsupport::ReadText(errs[0]);
    EXPECT_GT(frames, 200);
    EXPECT_EQ(first, second) << "same confirmed frames, same state";

    const std::vector<uint8_t> replays[2] = {ReadBytes(folders[0] / "Replay" / "kof98" / "LastReplay.evp"),
                                             ReadBytes(folders[1] / "Replay" / "kof98" / "LastReplay.evp")};
    ASSERT_FALSE(replays[0].empty());
    EXPECT_EQ(replays[0], replays[1]);
    const uint32_t replayFrames = uint32_t(replays[0][8]) | uint32_t(replays[0][9]) << 8 | uint32_t(replays[0][10]) << 16;
    EXPECT_EQ(replayFrames, uint32_t(frames));
    // The replay played alone ends in the state the match's confirmed frames ended in.
    const fs::path replayResult = folders[0] / "replay.txt", replayErr = folders[0] / "replay.err";
    const pid_t replayPid = testsupport::StartProgram(
        kProgram,
        {"--folder", folders[0].string(), "--rom", "kof98", "--replay", "LastReplay.evp", "--replay-result",
         replayResult.string()},
        {"TOLVEX_NO_MSGBOX=1"}, replayErr);
    ASSERT_GT(replayPid, 0);
    EXPECT_EQ(testsupport::WaitExit(replayPid, std::chrono::seconds(120)), 0) << testsupport::ReadText(replayErr);
    EXPECT_EQ(testsupport::ReadText(replayResult), first);

    const testsupport::ShimCounters counters = shim.Counters();
    EXPECT_GT(counters.delivered, 200u) << "the match went through the shim";
    EXPECT_GT(counters.lost, 0u);
    for (const fs::path& folder : folders) fs::remove_all(folder);
}

// Participants of a mesh match as development programs: each logs in with an account of
// its own, enters the channel and finds the others through the stand-in's game-address
// service. The first seat ends the match; every participant, player or observer, ends on
// the same confirmed frames and state.
struct MeshCase {
    const char* rom;
    int participants;
};

std::vector<std::string> PlayMeshMatch(const MeshCase& c) {
    stub::PlatformServer server;
    stub::RegisterDefaultHandlers(server);
    stub::AccountScript script = stub::DefaultAccountScript();
    std::string ids;
    for (int seat = 0; seat < c.participants; ++seat) {
        const uint32_t id = 30001 + uint32_t(seat);
        script.accounts.push_back({u"mesh" + std::u16string(1, char16_t(u'0' + seat)), u"mesh", id,
                                   stub::Verify::None, 0, false, {}});
        ids += (seat ? "," : "") + std::to_string(id);
    }
    stub::RegisterAccountHandlers(server, script);
    stub::RegisterPeerHandlers(server);
    std::string error;
    EXPECT_TRUE(server.Start(&error)) << error;
    std::string slots;
    for (int k = 0; k < 5; ++k) slots += (k ? "," : "") + std::to_string(server.SlotPort(int16_t(k)));
    // Each participant, told to bind its own port of the run, binds one the system hands out
    // and registers that at the stand-in server, where the others learn it.
    const testsupport::HeldUdpPortRow gamePorts(c.participants);
    EXPECT_NE(gamePorts.first(), 0) << "no run of free ports";
    const uint16_t gamePort = gamePorts.first();

    std::vector<fs::path> folders, errs, results;
    std::vector<pid_t> pids;
    for (int seat = 0; seat < c.participants; ++seat) {
        folders.push_back(testsupport::MakeProgramFolder("mesh-seat" + std::to_string(seat), false));
        errs.push_back(folders.back() / "run.err");
        results.push_back(folders.back() / "result.txt");
        const std::string frames = seat == 0 ? "240" : "100000";
        pids.push_back(testsupport::StartProgram(
            kProgram,
            {"--folder", folders.back().string(), "--rom", c.rom, "--frames", frames, "--match",
             std::to_string(seat), "--participants", std::to_string(c.participants), "--ids", ids, "--slots",
             slots, "--login", "mesh" + std::to_string(seat) + ":mesh", "--channel", "101", "--game-port",
             std::to_string(gamePort), "--key", "4243", "--match-result", results.back().string()},
            {"TOLVEX_NO_MSGBOX=1"}, errs.back()));
        EXPECT_GT(pids.back(), 0);
    }
    std::vector<std::string> lines;
    for (int seat = 0; seat < c.participants; ++seat) {
        EXPECT_EQ(testsupport::WaitExit(pids[size_t(seat)], std::chrono::seconds(120)), 0)
            << "seat " << seat << ": " << testsupport::ReadText(errs[size_t(seat)]);
        lines.push_back(testsupport::ReadText(results[size_t(seat)]));
    }
    server.Stop();
    for (const fs::path& folder : folders) fs::remove_all(folder);
    return lines;
}

TEST(MatchProgram, MeshPlayersAndObserverEndInOneState) {
    const std::vector<std::string> lines = PlayMeshMatch({"kof98", 3});
    int frames = 0;
    unsigned hash = 0;
    ASSERT_EQ(std::sscanf(lines[0].c_str(), "%d %x", &frames, &hash), 2);
    EXPECT_GT(frames, 200);
    for (size_t seat = 1; seat < lines.size(); ++seat) EXPECT_EQ(lines[seat], lines[0]) << "seat " << seat;
}

// Seats, hosts and id lists that do not fit the match's size are usage errors, before any
// window or login.
TEST(MatchProgram, MeshOptionsThatDoNotFitAreRefused) {
    const std::vector<std::vector<std::string>> cases = {
        {"--match", "2"},                                                        // a third seat of two
        {"--match", "0", "--ids", "1,2,3"},                                      // three ids for two
        {"--match", "2", "--participants", "3", "--ids", "1,2"},                 // too few ids
        {"--match", "1", "--participants", "3", "--ids", "1,2,2"},               // an id twice
        {"--match", "0", "--participants", "3", "--ids", "1,,3"},                // an empty id
        {"--match", "0", "--participants", "9", "--ids", "1,2,3,4,5,6,7,8,9"},  // more than eight
        {"--match", "0", "--participants", "3", "--ids", "1,2,3", "--host-seat", "3"},
        {"--match", "0", "--participants", "3", "--ids", "1,2,3", "--game-port", "65530"},
    };
    const fs::path err = fs::path(TOLVEX_TEST_TMP) / ("mesh-usage-" + std::to_string(getpid()) + ".err");
    for (const auto& args : cases) {
        const pid_t pid = testsupport::StartProgram(kProgram, args, {"TOLVEX_NO_MSGBOX=1"}, err);
        ASSERT_GT(pid, 0);
        EXPECT_EQ(testsupport::WaitExit(pid, testsupport::kWaitLimit), 2) << args[1] << " " << args.back();
    }
    fs::remove(err);
}

}  // namespace
