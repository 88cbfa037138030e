// The mesh engine with every participant in one process: the three phases end to end
// with loss and a blocked pair, seat hand-overs, the lagging player, local input rules,
// ports and the state progress.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "MeshTestSupport.h"

using meshtest::Mesh;
using netplay::MeshSync;

namespace {

std::vector<uint8_t> StateBytes(size_t size) {
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i) out[i] = uint8_t((i * 31) ^ (i >> 7));
    return out;
}

// Route barrier, state phase and `frames` frames of exchange; each player's word at
// frame f is word(p, f). Returns false when a phase did not finish.
bool Play(Mesh& mesh, int32_t frames, const std::function<uint32_t(int, int32_t)>& word) {
    for (int r = 0; r < 200 && !mesh.RoutesDone(); ++r) mesh.Round(0);
    if (!mesh.RoutesDone()) return false;
    const auto state = StateBytes(6000);
    for (int i = 0; i < mesh.size(); ++i) mesh[i].SetState(state.data(), int32_t(state.size()));
    auto allDone = [&] {
        for (int i = 0; i < mesh.size(); ++i) {
            uint32_t done = 0;
            mesh[i].StateProgress(nullptr, &done);
            if (!done) return false;
        }
        return true;
    };
    for (int r = 0; r < 2000 && !allDone(); ++r) mesh.Round(1);
    if (!allDone()) return false;
    for (int i = 0; i < mesh.size(); ++i) {
        std::vector<uint8_t> out(state.size());
        uint32_t size = uint32_t(out.size());
        if (mesh[i].GetState(out.data(), &size) != 0 || out != state) return false;
    }
    int32_t queued = 0;
    for (int r = 0; r < 20000; ++r) {
        if (queued < frames) {
            for (int i = 0; i < mesh.size(); ++i) {
                MeshSync& e = mesh[i];
                const int p = e.ownPlayer;
                e.QueueLocalInput(p == 255 ? 0xDEADu : word(p, queued + 3), queued);
            }
            ++queued;
        }
        for (int i = 0; i < mesh.size(); ++i) mesh[i].AdvanceConfirmedFrames();
        mesh.Round(2);
        bool all = true;
        for (int i = 0; i < mesh.size(); ++i) all = all && mesh[i].confirmedCount >= frames + 3;
        if (all) return true;
    }
    return false;
}

// Everyone's confirmed words and slot maps agree on the first `frames` frames.
void ExpectSameStreams(Mesh& mesh, int32_t frames) {
    for (int32_t f = 0; f < frames; ++f) {
        uint32_t first[8] = {}, words[8] = {};
        uint8_t firstMap[8], map[8];
        ASSERT_EQ(mesh[0].GetInputs(first, f), 0u) << f;
        ASSERT_EQ(mesh[0].GetSlotMap(firstMap, f), 0u) << f;
        for (int i = 1; i < mesh.size(); ++i) {
            ASSERT_EQ(mesh[i].GetInputs(words, f), 0u) << f;
            ASSERT_EQ(mesh[i].GetSlotMap(map, f), 0u) << f;
            ASSERT_EQ(0, std::memcmp(first, words, sizeof words)) << "frame " << f << " participant " << i;
            ASSERT_EQ(0, std::memcmp(firstMap, map, sizeof map)) << "frame " << f << " participant " << i;
        }
    }
}

uint32_t Word(int p, int32_t f) { return uint32_t(p + 1) << 16 | uint32_t(f & 0xFFF); }

}  // namespace

TEST(MeshEngine, PlayersAndObserversConfirmTheSameStreams) {
    struct Case {
        int n, m;
        double loss;
        bool blockPair;
    } cases[] = {{3, 2, 0.0, false}, {8, 4, 0.10, false}, {4, 3, 0.05, true}};
    for (const Case& c : cases) {
        Mesh mesh(c.n, c.m);
        mesh.loss = c.loss;
        if (c.blockPair) mesh.blocked = [](int a, int b) { return (a == 0 && b == 1) || (a == 1 && b == 0); };
        ASSERT_TRUE(Play(mesh, 300, Word)) << c.n << " " << c.m;
        ExpectSameStreams(mesh, 300);
        uint32_t words[8];
        ASSERT_EQ(mesh[c.n - 1].GetInputs(words, 100), 0u);
        for (int p = 0; p < c.m; ++p) EXPECT_EQ(words[p], Word(p, 100)) << p;
        // Observers' words never enter the rings.
        for (int p = 0; p < c.m; ++p) EXPECT_NE(words[p], 0xDEADu);
        if (c.blockPair) {
            EXPECT_EQ(mesh[0].peers[1].routeVia[0], 255);
            NetSyncEngineStatus status;
            mesh[0].GetStatus(&status);
            EXPECT_EQ(status.rttByIndex[1], netplay::kUnsetTick & 0xFFFF);
            EXPECT_EQ(status.rttByIndex[0], 65535);
            EXPECT_EQ(status.playerByIndex[2], 2);
        }
    }
}

TEST(MeshEngine, SeatHandOvers) {
    constexpr uint32_t code1 = 1u << 28, code2 = 2u << 28, code7 = 7u << 28;
    struct Case {
        const char* what;
        int n, m;
        std::vector<std::pair<int, uint32_t>> codes;  // player, code at frame 40
        std::vector<uint8_t> after;                   // player of each participant from frame 40
    } cases[] = {
        {"player 1 hands to the next observer", 4, 2, {{1, code1}}, {0, 255, 1, 255}},
        {"the second observer", 4, 2, {{1, code2}}, {0, 255, 255, 1}},
        {"more observers asked than there are: the seat stays", 4, 2, {{0, code7}}, {0, 1, 255, 255}},
        {"two codes in one frame, in player order", 4, 2, {{0, code1}, {1, code1}}, {255, 255, 0, 1}},
    };
    for (const Case& c : cases) {
        Mesh mesh(c.n, c.m);
        auto word = [&](int p, int32_t f) {
            uint32_t w = Word(p, f);
            if (f == 40)
                for (const auto& [player, code] : c.codes)
                    if (player == p) w |= code;
            return w;
        };
        ASSERT_TRUE(Play(mesh, 200, word)) << c.what;
        ExpectSameStreams(mesh, 200);
        uint8_t map[8];
        ASSERT_EQ(mesh[0].GetSlotMap(map, 39), 0u);
        for (int i = 0; i < c.n; ++i) EXPECT_EQ(map[i], i < c.m ? i : 255) << c.what;
        ASSERT_EQ(mesh[0].GetSlotMap(map, 40), 0u);
        for (int i = 0; i < c.n; ++i) EXPECT_EQ(map[i], c.after[size_t(i)]) << c.what << " participant " << i;
        for (int i = 0; i < c.n; ++i) EXPECT_EQ(mesh[i].ownPlayer.load(), c.after[size_t(i)]) << c.what << " " << i;
    }
}

TEST(MeshEngine, LaggingPlayer) {
    struct Case {
        std::vector<int32_t> high;
        int32_t lagging;
    } cases[] = {{{5, 3, 3}, -1}, {{5, 3, 4}, 1}, {{-1, 3, 4}, 0}, {{7, 7}, -1}};
    for (const Case& c : cases) {
        Mesh mesh(int(c.high.size()), int(c.high.size()));
        for (size_t p = 0; p < c.high.size(); ++p) mesh[0].rings.high[p] = c.high[p];
        EXPECT_EQ(mesh[0].GetLaggingPlayer(), c.lagging);
    }
}

TEST(MeshEngine, LocalInputAndReads) {
    Mesh mesh(2, 2);
    MeshSync& e = mesh[0];
    EXPECT_EQ(e.QueueLocalInput(0x11, 0), 0u);
    EXPECT_EQ(e.QueueLocalInput(0x22, 0), 1u);
    EXPECT_EQ(e.QueueLocalInput(0x33, -2), 1u);
    EXPECT_EQ(e.rings.localQueue[3], 0x11u);
    uint32_t words[8] = {};
    EXPECT_EQ(e.GetInputs(words, 3), 1u);  // player 1's word is not held yet
    e.AdvanceConfirmedFrames();
    EXPECT_EQ(e.rings.high[0], 3);
    EXPECT_EQ(e.confirmedCount, 3);
    uint8_t map[8];
    EXPECT_EQ(e.GetSlotMap(map, 2), 0u);
    EXPECT_EQ(e.GetSlotMap(map, 3), 1u);
    // Prediction: the own player's queued word; opposite directions never both held.
    e.QueueLocalInput(0x0F, 1);
    e.GetPredictedInputs(words, 4);
    EXPECT_EQ(words[0] & 3, (words[0] & 1) ? 1u : 2u);
    EXPECT_NE(words[0] & 12, 12u);
}

TEST(MeshEngine, PredictionTogglesBitsThatChangedTwice) {
    Mesh mesh(2, 2);
    MeshSync& e = mesh[0];
    const uint32_t history[4] = {0x0, 0x10, 0x0, 0x10010};  // bit 4 changed thrice, bit 16 once
    for (int i = 0; i < 4; ++i) e.Guess(1, 6 + i) = history[i];
    e.MeshPredictInput(1, 10);
    EXPECT_EQ(e.Guess(1, 10), 0x10000u);
}

TEST(MeshEngine, GamePorts) {
    struct Case {
        int32_t local;
        uint8_t own;
        uint16_t port;
    } cases[] = {{0, 2, 515}, {65536, 0, 513}, {-1, 1, 514}, {7000, 3, 7003}, {65535, 3, 516}, {65535, 0, 65535}};
    for (const Case& c : cases) EXPECT_EQ(netplay::MeshGamePort(c.local, c.own), c.port) << c.local;
}

TEST(MeshEngine, StartRefusesBadArguments) {
    MeshSync e;
    const int32_t ids[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(e.Start(2, 0, 2, 2, 1, ids, 7000), 1u);
    EXPECT_EQ(e.Start(0, 2, 2, 2, 1, ids, 7000), 1u);
    EXPECT_EQ(e.Start(0, 0, 9, 2, 1, ids, 7000), 1u);
    EXPECT_EQ(e.Start(0, 0, 2, 9, 1, ids, 7000), 1u);
    EXPECT_EQ(e.Start(0, 0, 2, 2, 1, nullptr, 7000), 1u);
    EXPECT_EQ(e.meshRunning.load(), 0);
    EXPECT_EQ(e.Stop(), 0u);
}

TEST(MeshEngine, StateProgressAndIdleDone) {
    MeshSync idle;
    uint32_t progress[8] = {7, 7, 7, 7, 7, 7, 7, 7}, done = 0;
    idle.StateProgress(progress, &done);
    EXPECT_EQ(done, 1u);
    EXPECT_EQ(progress[0], 7u);

    Mesh mesh(3, 3, 1);
    const auto state = StateBytes(20000);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(mesh[i].SetState(state.data(), 20000), 0u);
    MeshSync& host = mesh[1];
    const uint32_t packed = host.state.packedSize;
    host.peers[0].stateOffset = packed / 2;
    host.peers[2].stateOffset = packed;
    host.StateProgress(progress, &done);
    const uint32_t half = (packed / 2) * 100 / packed;
    EXPECT_EQ(progress[0], half);
    EXPECT_EQ(progress[2], 100u);
    EXPECT_EQ(progress[1], (half + 100) / 2);  // the host shows the others' mean
    EXPECT_EQ(done, 0u);
    host.peers[0].stateOffset = packed;
    host.StateProgress(progress, &done);
    EXPECT_EQ(done, 1u);
    EXPECT_EQ(mesh[0].SetState(nullptr, 5), 1u);
    EXPECT_EQ(mesh[0].SetState(state.data(), 0), 1u);
}
