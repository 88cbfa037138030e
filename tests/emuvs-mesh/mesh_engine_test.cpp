// The mesh engine with every participant in one process: the three phases end to end
// with loss and a blocked pair, seat hand-overs, the lagging player, local input rules,
// ports and the state progress.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <thread>

#include "MeshTestSupport.h"

using meshtest::Mesh;
using netplay::MeshSync;

namespace {

std::vector<uint8_t> StateBytes(size_t size) {
    std::vector<uint8_t> out(size);
    for (size_t i = 0; i < size; ++i) out[i] = uint8_t((i * 31) ^ (i >> 7));
    return out;
}

// What happens to a match while it runs: `eachFrame` is called with each frame before it
// is queued; only participants for which `counted` holds must confirm every frame.
struct Course {
    std::function<void(int32_t)> eachFrame = [](int32_t) {};
    std::function<bool(int)> counted = [](int) { return true; };
    int rounds = 20000;
};

// Route barrier, state phase and `frames` frames of exchange; each player's word at
// frame f is word(p, f). Returns false when a phase did not finish.
bool Play(Mesh& mesh, int32_t frames, const std::function<uint32_t(int, int32_t)>& word,
          const Course& course = {}) {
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
    for (int r = 0; r < course.rounds; ++r) {
        if (queued < frames) {
            course.eachFrame(queued + 3);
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
        for (int i = 0; i < mesh.size(); ++i) all = all && (!course.counted(i) || mesh[i].confirmedCount >= frames + 3);
        if (all) return true;
    }
    return false;
}

// Everyone's (every counted one's) confirmed words and slot maps agree on the first
// `frames` frames.
void ExpectSameStreams(Mesh& mesh, int32_t frames, const std::function<bool(int)>& counted = [](int) { return true; }) {
    int first0 = 0;
    while (!counted(first0)) ++first0;
    for (int32_t f = 0; f < frames; ++f) {
        uint32_t first[8] = {}, words[8] = {};
        uint8_t firstMap[8], map[8];
        ASSERT_EQ(mesh[first0].GetInputs(first, f), 0u) << f;
        ASSERT_EQ(mesh[first0].GetSlotMap(firstMap, f), 0u) << f;
        for (int i = first0 + 1; i < mesh.size(); ++i) {
            if (!counted(i)) continue;
            ASSERT_EQ(mesh[i].GetInputs(words, f), 0u) << f;
            ASSERT_EQ(mesh[i].GetSlotMap(map, f), 0u) << f;
            ASSERT_EQ(0, std::memcmp(first, words, sizeof words)) << "frame " << f << " participant " << i;
            ASSERT_EQ(0, std::memcmp(firstMap, map, sizeof map)) << "frame " << f << " participant " << i;
        }
    }
}

uint32_t Word(int p, int32_t f) { return uint32_t(p + 1) << 16 | uint32_t(f & 0xFFF); }

// Every counted participant's seats at `frame` are `seats` (the player of each participant).
void ExpectSeatsAt(Mesh& mesh, int32_t frame, const std::vector<uint8_t>& seats, const std::function<bool(int)>& counted,
                   const char* what) {
    for (int i = 0; i < mesh.size(); ++i) {
        if (!counted(i)) continue;
        uint8_t map[8];
        ASSERT_EQ(mesh[i].GetSlotMap(map, frame), 0u) << what << " " << i;
        for (int j = 0; j < mesh.size(); ++j) EXPECT_EQ(map[j], seats[size_t(j)]) << what << " " << i << " " << j;
    }
}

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
    // Prediction: the own player's queued word as it stands; a guess never holds opposite
    // directions together.
    e.QueueLocalInput(0x0F, 1);
    for (int32_t f = 0; f < 4; ++f) e.Guess(1, f) = 0x0F;
    e.GetPredictedInputs(words, 4);
    EXPECT_EQ(words[0], 0x0Fu);
    EXPECT_EQ(words[1] & 3, (words[1] & 1) ? 1u : 2u);
    EXPECT_NE(words[1] & 12, 12u);
}

// Korlead rolls back to korfoll's confirmed frame less `depth` and re-runs up to its lead
// frame on the predicted words, as the network match does; korfoll runs the confirmed
// words. Words often press up with down and left with right, and change under the
// guesses. Korlead, re-running confirmed frames, must reach korfoll's state every time.
TEST(MeshEngine, RolledBackLeadReachesTheConfirmedState) {
    static const uint32_t kWords[] = {0x0, 0x3, 0xC, 0xF, 0x5, 0x13, 0x1C, 0xA, 0x33F};
    auto word = [](int p, int32_t f) { return uint32_t(p + 1) << 16 | kWords[(f / 4 + 3 * p) % 9]; };
    auto fold = [](uint64_t h, const uint32_t* words, int players) {
        for (int p = 0; p < players; ++p) h = (h ^ words[p]) * 1099511628211ull;
        return h;
    };
    for (int32_t depth : {1, 8}) {
        Mesh mesh(4, 3);  // three players and an observer
        mesh.loss = 0.05;
        struct Machines {
            std::vector<uint64_t> follow{1469598103934665603ull};  // state after each frame
            std::vector<uint64_t> lead{1469598103934665603ull};
        };
        std::vector<Machines> machines(size_t(mesh.size()));
        int mismatches = 0, rollbacks = 0;
        Course course;
        course.eachFrame = [&](int32_t queuedAt) {
            for (int i = 0; i < mesh.size(); ++i) {
                MeshSync& e = mesh[i];
                Machines& m = machines[size_t(i)];
                uint32_t words[8];
                while (int32_t(m.follow.size()) - 1 < e.confirmedCount) {
                    const int32_t f = int32_t(m.follow.size()) - 1;
                    ASSERT_EQ(e.GetInputs(words, f), 0u);
                    m.follow.push_back(fold(m.follow.back(), words, 3));
                }
                const int32_t followFrame = int32_t(m.follow.size()) - 1;
                const int32_t from = std::max(0, followFrame - depth);
                const int32_t to = std::max(queuedAt - netplay::kMeshInputDelay, followFrame);
                m.lead.assign(m.follow.begin(), m.follow.begin() + from + 1);
                for (int32_t f = from; f < to; ++f) {
                    e.GetPredictedInputs(words, f);
                    m.lead.push_back(fold(m.lead.back(), words, 3));
                }
                rollbacks += followFrame > from;
                mismatches += m.lead[size_t(followFrame)] != m.follow[size_t(followFrame)];
            }
        };
        ASSERT_TRUE(Play(mesh, 300, word, course)) << depth;
        ExpectSameStreams(mesh, 300);
        EXPECT_GT(rollbacks, 600) << depth;
        EXPECT_EQ(mismatches, 0) << depth;
        // Every confirmed frame reads back through the prediction as it was confirmed.
        for (int i = 0; i < mesh.size(); ++i)
            for (int32_t f = 0; f < 300; ++f) {
                uint32_t confirmed[8] = {}, predicted[8] = {};
                ASSERT_EQ(mesh[i].GetInputs(confirmed, f), 0u);
                mesh[i].GetPredictedInputs(predicted, f);
                ASSERT_EQ(0, std::memcmp(confirmed, predicted, sizeof confirmed)) << "participant " << i << " frame " << f;
            }
    }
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

// A participant that falls silent (its process gone, its link cut) holds back none of
// the words the others send each other: observer 2 cut off after 100 and after 600
// frames, well past the 510 frames that the input section's offsets reach from it.
TEST(MeshEngine, ASilentObserverHoldsNobodyBack) {
    for (int32_t cut : {100, 600}) {
        Mesh mesh(3, 2);
        bool silent = false;
        mesh.blocked = [&](int a, int b) { return silent && (a == 2 || b == 2); };
        Course course;
        course.eachFrame = [&](int32_t f) { silent = f >= cut; };
        course.counted = [](int i) { return i != 2; };
        ASSERT_TRUE(Play(mesh, cut + 1500, Word, course)) << cut;
        ExpectSameStreams(mesh, cut + 1500, course.counted);
        EXPECT_LT(mesh[2].confirmedCount, cut + 60);
        // An observer names no player when the others ask who dropped out.
        for (int i : {0, 1}) {
            EXPECT_TRUE(mesh[i].Gone(2));
            EXPECT_EQ(mesh[i].MissingPlayer(), -1);
        }
    }
}

// Participants leave (announcing it, or silently) before and after seat hand-overs; the
// others confirm on, and no seat passes to one that has gone.
TEST(MeshEngine, LeavingBeforeAndAfterAHandOver) {
    constexpr uint32_t code1 = 1u << 28;
    struct Case {
        const char* what;
        int n, m;
        int handOverPlayer;
        int32_t handOverFrame;
        int leaver;
        int32_t leaveFrame;
        bool announced;
        std::vector<uint8_t> finalMap;
    } cases[] = {
        {"an observer that left is passed over", 4, 2, 1, 300, 2, 100, true, {0, 255, 255, 1}},
        {"so is one that fell silent", 4, 2, 1, 400, 2, 100, false, {0, 255, 255, 1}},
        {"with every observer gone the seat stays", 3, 2, 1, 300, 2, 100, true, {0, 1, 255}},
        {"a player that handed its seat over leaves", 3, 2, 0, 100, 0, 200, true, {255, 1, 0}},
        {"an observer leaves after a hand-over", 4, 2, 1, 100, 3, 200, false, {0, 255, 1, 255}},
        {"a seatless player falls silent", 4, 3, 2, 100, 2, 150, false, {0, 1, 255, 2}},
    };
    for (const Case& c : cases) {
        Mesh mesh(c.n, c.m);
        bool gone = false;
        mesh.blocked = [&](int a, int b) { return gone && (a == c.leaver || b == c.leaver); };
        Course course;
        course.eachFrame = [&](int32_t f) {
            if (f != c.leaveFrame) return;
            if (c.announced) mesh.Leave(c.leaver);
            gone = true;
        };
        course.counted = [&](int i) { return i != c.leaver; };
        auto word = [&](int p, int32_t f) {
            return Word(p, f) | (p == c.handOverPlayer && f == c.handOverFrame ? code1 : 0);
        };
        ASSERT_TRUE(Play(mesh, 800, word, course)) << c.what;
        ExpectSameStreams(mesh, 800, course.counted);
        ExpectSeatsAt(mesh, 799, c.finalMap, course.counted, c.what);
        for (int i = 0; i < c.n && c.announced; ++i) {
            if (i == c.leaver) continue;
            NetSyncEngineStatus status;
            mesh[i].GetStatus(&status);
            EXPECT_EQ(status.rttByIndex[c.leaver], 65535) << c.what;
        }
        // The seat that stayed carries no hand-over in the confirmed words.
        if (c.finalMap[size_t(c.handOverPlayer)] == c.handOverPlayer) {
            uint32_t words[8];
            ASSERT_EQ(mesh[0].GetInputs(words, c.handOverFrame), 0u);
            EXPECT_EQ(netplay::HandOverCode(words[c.handOverPlayer]), 0u) << c.what;
        }
    }
}

// A hand-over is walked over the seats as the hand-overs before it left them, those of
// the frame before and those of lower players in its own frame: written against older
// seats, "the first observer still here" counts an observer just seated, or misses one
// just unseated, and lands on the participant that has gone.
TEST(MeshEngine, AHandOverCountsTheSeatsOfItsOwnFrame) {
    struct Case {
        const char* what;
        int n;
        int gone;                                    // leaves at frame 50
        std::vector<std::pair<int, int32_t>> codes;  // player, frame of a hand-over (code 1)
        std::vector<uint8_t> finalMap;
    } cases[] = {
        {"player 1 a frame after player 0", 5, 3, {{0, 100}, {1, 101}}, {255, 255, 0, 255, 1}},
        {"player 0 a frame after player 1", 6, 2, {{1, 100}, {0, 101}}, {255, 0, 255, 1, 255, 255}},
        {"both in one frame", 5, 3, {{0, 100}, {1, 100}}, {255, 255, 0, 255, 1}},
    };
    for (const Case& c : cases) {
        Mesh mesh(c.n, 2);
        bool gone = false;
        mesh.blocked = [&](int a, int b) { return gone && (a == c.gone || b == c.gone); };
        Course course;
        course.eachFrame = [&](int32_t f) {
            if (f != 50) return;
            mesh.Leave(c.gone);
            gone = true;
        };
        course.counted = [&](int i) { return i != c.gone; };
        auto word = [&](int p, int32_t f) {
            uint32_t w = Word(p, f);
            for (const auto& [player, frame] : c.codes)
                if (player == p && frame == f) w |= 1u << 28;
            return w;
        };
        ASSERT_TRUE(Play(mesh, 300, word, course)) << c.what << ": a seat was left to the one that had gone";
        ExpectSameStreams(mesh, 300, course.counted);
        ExpectSeatsAt(mesh, 299, c.finalMap, course.counted, c.what);
    }
}

// A leave and the answers to it reach their participant through whoever carries words: with
// a pair blocked both ways, between the leaver and a player or another observer, observer 2
// goes a few frames after its stop, and player 1's hand-over after that passes it by.
TEST(MeshEngine, ALeaveTravelsWhereWordsTravel) {
    struct Case {
        const char* what;
        int n;
        int other;  // no route between it and the leaver
        std::vector<uint8_t> finalMap;
    } cases[] = {
        {"no route to player 1, three participants", 3, 1, {0, 1, 255}},
        {"no route to player 1", 4, 1, {0, 255, 255, 1}},
        {"no route to observer 3", 4, 3, {0, 255, 255, 1}},
    };
    for (const Case& c : cases) {
        Mesh mesh(c.n, 2);
        for (int i = 0; i < c.n; ++i) mesh[i].MarkRunning();
        int32_t wentAt = -1;
        bool gone = false;
        mesh.blocked = [&](int a, int b) {
            return (gone && (a == 2 || b == 2)) || (a == 2 && b == c.other) || (a == c.other && b == 2);
        };
        Course course;
        course.eachFrame = [&](int32_t f) {
            if (f < 100 || gone || !mesh[2].Leave()) return;
            wentAt = f;
            gone = true;
            mesh.Leave(2);
        };
        course.counted = [](int i) { return i != 2; };
        auto word = [](int p, int32_t f) { return Word(p, f) | (p == 1 && f == 200 ? 1u << 28 : 0); };
        ASSERT_TRUE(Play(mesh, 400, word, course)) << c.what;
        ExpectSameStreams(mesh, 400, course.counted);
        EXPECT_GT(wentAt, 100) << c.what;
        EXPECT_LT(wentAt, 130) << c.what << ": the leave or an answer never came";
        ExpectSeatsAt(mesh, 399, c.finalMap, course.counted, c.what);
    }
}

// Where no answer can come the wait ends. Observer 3 hears nothing from frame 50 on yet
// still sends: once what it holds has not risen for three seconds and the leaver has
// confirmed past it, it can hand nothing on, and the leaver goes. With one player, to whom
// nothing the leaver sends gets through from frame 90 on, the leaver goes at the bound;
// the player took it for gone long before, and its hand-over at 600 passes it by.
TEST(MeshEngine, ALeaveThatNoAnswerCanReachEnds) {
    struct Case {
        const char* what;
        int n, m;
        std::function<bool(int, int, int32_t)> cut;  // a to b at frame f
        int32_t handOverAt;                          // player 0, code 1; 0 none
        int32_t earliest, latest;                    // when the leaver goes
        std::vector<uint8_t> finalMap;
    } cases[] = {
        {"an observer that hears nothing", 4, 2, [](int, int b, int32_t f) { return b == 3 && f >= 50; }, 0,
         50 + int32_t(netplay::kSilentTicks / 20), 50 + int32_t(netplay::kSilentTicks / 20) + 60, {0, 1, 255, 255}},
        {"a path cut one way with no third participant", 2, 1,
         [](int a, int, int32_t f) { return a == 1 && f >= 90; }, 600, 100 + int32_t(netplay::kLeaveWaitTicks / 20),
         100 + int32_t(netplay::kLeaveWaitTicks / 20) + 30, {0, 255}},
    };
    for (const Case& c : cases) {
        const int leaver = c.n == 2 ? 1 : 2;
        Mesh mesh(c.n, c.m);
        for (int i = 0; i < c.n; ++i) mesh[i].MarkRunning();
        int32_t frame = 0, wentAt = -1;
        bool gone = false;
        mesh.blocked = [&](int a, int b) { return (gone && (a == leaver || b == leaver)) || c.cut(a, b, frame); };
        Course course;
        course.eachFrame = [&](int32_t f) {
            frame = f;
            if (f < 100 || gone || !mesh[leaver].Leave()) return;
            wentAt = f;
            gone = true;
            mesh.Leave(leaver);
        };
        course.counted = [&](int i) { return i < c.m; };
        auto word = [&](int p, int32_t f) { return Word(p, f) | (p == 0 && f == c.handOverAt ? 1u << 28 : 0); };
        ASSERT_TRUE(Play(mesh, 1300, word, course)) << c.what;
        ExpectSameStreams(mesh, 1300, course.counted);
        EXPECT_GE(wentAt, c.earliest) << c.what;
        EXPECT_LE(wentAt, c.latest) << c.what << (wentAt < 0 ? ": it never went" : "");
        uint8_t map[8];
        ASSERT_EQ(mesh[0].GetSlotMap(map, 1299), 0u);
        for (int j = 0; j < c.n; ++j) EXPECT_EQ(map[j], c.finalMap[size_t(j)]) << c.what << " " << j;
    }
}

// An observer whose sending is cut for a while, shorter than the stall limit, is caught
// up once the path is back: its confirmed frames, the frames it holds as the players count
// them, and its presence, within a few seconds; a seat then handed to it is played. Cut for
// 1,200 frames; and for 35,000 ticks, past half the range of the 16-bit clock it sends,
// with no third participant whose reports of it would hide a misread clock.
TEST(MeshEngine, AnObserverWhoseSendingWasCutCatchesUp) {
    struct Case {
        int32_t cut;  // frames, 20 ticks each
        int n;
    } cases[] = {{1200, 3}, {35000 / 20, 2}};
    for (const Case& c : cases) {
        const int m = c.n - 1, observer = c.n - 1, hander = m - 1;
        Mesh mesh(c.n, m);
        const int32_t back = 50 + c.cut, checkAt = back + 200, handOverAt = back + 300;
        bool cutOn = false;
        mesh.blocked = [&](int a, int) { return a == observer && cutOn; };
        Course course;
        course.eachFrame = [&](int32_t f) {
            cutOn = f >= 50 && f < back;
            if (f != checkAt) return;
            EXPECT_GE(mesh[observer].confirmedCount, back) << c.cut << ": the observer's confirmed frames";
            for (int i = 0; i < m; ++i) {
                EXPECT_FALSE(mesh[i].Gone(observer)) << c.cut << ": " << i << " takes the observer for gone";
                for (int p = 0; p < m; ++p)
                    EXPECT_GE(mesh[i].peers[observer].knownFrame[p], back)
                        << c.cut << ": " << i << " counts it holding less";
            }
        };
        auto word = [&](int p, int32_t f) { return Word(p, f) | (p == hander && f == handOverAt ? 1u << 28 : 0); };
        ASSERT_TRUE(Play(mesh, handOverAt + 400, word, course)) << c.cut << ": the seat handed to it was not played";
        ExpectSameStreams(mesh, handOverAt + 400);
        uint8_t map[8];
        ASSERT_EQ(mesh[0].GetSlotMap(map, handOverAt + 399), 0u);
        EXPECT_EQ(map[observer], hander) << c.cut;
    }
}

// An observer that stops goes only once no seat can reach it: after every other
// participant answered its leave and the frames before the answers are confirmed. Heard in
// time, the players pass it by; a seat handed to it before anyone heard of the leave (what
// it sends lost from just before its stop until after the hand-over) reaches it instead,
// and it does not go.
TEST(MeshEngine, ALeaverGoesOnlyOnceNoSeatCanReachIt) {
    constexpr uint32_t code1 = 1u << 28;
    struct Case {
        const char* what;
        int32_t unheardUntil;  // nobody hears the observer from frame 90 until this one
        bool goes;
        std::vector<uint8_t> finalMap;
    } cases[] = {
        {"the leave heard before the hand-over", 0, true, {0, 1, 255}},
        {"a seat handed over before the leave was heard", 200, false, {0, 255, 1}},
    };
    for (const Case& c : cases) {
        Mesh mesh(3, 2);
        for (int i = 0; i < 3; ++i) mesh[i].MarkRunning();
        int32_t frame = 0, wentAt = -1;
        bool gone = false;
        mesh.blocked = [&](int a, int b) {
            return (gone && (a == 2 || b == 2)) || (a == 2 && frame >= 90 && frame < c.unheardUntil);
        };
        Course course;
        course.eachFrame = [&](int32_t f) {
            frame = f;
            if (f < 100 || gone) return;
            if (mesh[2].Leave()) {
                wentAt = f;
                gone = true;
                mesh.Leave(2);
            } else if (f == 120) {
                EXPECT_TRUE(mesh[2].ownLeaving) << c.what;
            }
        };
        course.counted = [&](int i) { return i != 2 || !c.goes; };
        auto word = [&](int p, int32_t f) { return Word(p, f) | (p == 1 && f == 110 ? code1 : 0); };
        ASSERT_TRUE(Play(mesh, 400, word, course)) << c.what;
        ExpectSameStreams(mesh, 400, course.counted);
        if (c.goes) {
            // A round trip and the frames before the answer: well before 110's hand-over.
            EXPECT_GT(wentAt, 100) << c.what;
            EXPECT_LT(wentAt, 110) << c.what;
        } else {
            EXPECT_EQ(wentAt, -1) << c.what << ": it went with the seat its own";
            EXPECT_FALSE(mesh[2].Leave()) << c.what;
        }
        ExpectSeatsAt(mesh, 399, c.finalMap, course.counted, c.what);
    }
}

// The bytes of a leave section: for each leaver, every participant's answer (-1 unknown).
std::vector<uint8_t> LeaveSectionBytes(int n, const std::vector<std::pair<int, std::vector<int32_t>>>& leavers) {
    std::vector<uint8_t> out(1, 0);
    for (const auto& [leaver, answers] : leavers) {
        out[0] |= uint8_t(1u << leaver);
        for (int q = 0; q < n; ++q)
            for (int k = 0; k < 4; ++k) out.push_back(uint8_t(uint32_t(answers[size_t(q)]) >> (8 * k)));
    }
    return out;
}

// The leave waits for an answer from everyone, except one without a seat that went for
// good or fell silent while the others were heard; when nothing at all is heard, silence
// proves nothing. Answers come from whoever passes them on; only answers to a leave this
// client announced count, and a malformed section refuses its packet.
TEST(MeshEngine, WhoseAnswerALeaveWaitsFor) {
    Mesh mesh(4, 2);
    MeshSync& e = mesh[3];
    e.MarkRunning();
    e.peers[3].syncState = 1;
    for (int i = 0; i < 3; ++i) e.lastHeard[i] = mesh.members[3].tick;
    auto read = [&](const std::vector<uint8_t>& bytes, uint32_t cut = 0) {
        uint32_t used = 0;
        return e.ReadLeaveSection(bytes.data(), uint32_t(bytes.size()) - cut, &used) && used == bytes.size() - cut;
    };
    auto answers = [&](int32_t a0, int32_t a1, int32_t a2) {
        return LeaveSectionBytes(4, {{3, {a0, a1, a2, -1}}});
    };
    ASSERT_TRUE(read(answers(0, -1, -1)));
    EXPECT_EQ(e.answerFrom[3][0], -1) << "an answer before the leave was announced counted";
    EXPECT_FALSE(e.Leave());
    EXPECT_TRUE(e.ownLeaving);
    // Player 0's answer and player 1's, the latter passed on by observer 2.
    ASSERT_TRUE(read(answers(0, -1, -1)));
    ASSERT_TRUE(read(answers(-1, 0, -1)));
    EXPECT_FALSE(e.Leave()) << "observer 2 has not answered";
    // Nothing heard of anyone for long: nobody is taken to be gone.
    mesh.Advance(netplay::kSilentTicks * 3);
    EXPECT_FALSE(e.Leave());
    // The players heard on, observer 2 still silent: it is gone.
    for (int i = 0; i < 2; ++i) e.lastHeard[i] = mesh.members[3].tick;
    EXPECT_TRUE(e.Leave());
    // An answer that names a later frame waits for the frames before it to be confirmed.
    ASSERT_TRUE(read(answers(e.confirmedCount + 5, -1, -1)));
    EXPECT_FALSE(e.Leave());
    // A frame below -1, a short section, or a leaver beyond the participants is refused
    // with its packet and changes nothing.
    EXPECT_FALSE(read(answers(-2, -1, -1)));
    EXPECT_FALSE(read(answers(1000, -1, -1), 1));
    EXPECT_FALSE(read(LeaveSectionBytes(4, {{4, {1000, 1000, 1000, 1000}}})));
    EXPECT_EQ(e.answerFrom[3][0], e.confirmedCount + 5);
    // Observer 2 back, holding a seat: it must answer, silent or not.
    e.peers[2].player = 1;
    e.answerFrom[3][0] = 0;
    EXPECT_FALSE(e.Leave());
}

// Another's leave, heard through a third participant, counts as one said directly: this
// client answers it (and its own answer is its own to give); before its route barrier is
// complete, as a direct one, it counts not at all.
TEST(MeshEngine, ALeavePassedOnCountsOnlyOnceTheRoutesAreKnown) {
    Mesh mesh(4, 2);
    MeshSync& e = mesh[0];
    uint32_t used = 0;
    const auto bytes = LeaveSectionBytes(4, {{2, {50, 60, -1, 70}}});
    ASSERT_TRUE(e.ReadLeaveSection(bytes.data(), uint32_t(bytes.size()), &used));
    EXPECT_FALSE(e.leaving[2]) << "a leave counted before the route barrier";
    e.peers[0].syncState = 1;
    e.lastAuthored = 40;
    ASSERT_TRUE(e.ReadLeaveSection(bytes.data(), uint32_t(bytes.size()), &used));
    EXPECT_TRUE(e.leaving[2]);
    EXPECT_TRUE(e.Gone(2));
    EXPECT_EQ(e.answerFrom[2][0], 41) << "the own answer was taken from another";
    EXPECT_EQ(e.answerFrom[2][1], 60);
    EXPECT_EQ(e.answerFrom[2][3], 70);
}

// A participant counts as heard from when what was last heard of it was sent, not when it
// was read: a datagram read three seconds late, from one that has gone meanwhile, does not
// make it look present.
TEST(MeshEngine, PresenceCountsFromWhenADatagramWasSent) {
    Mesh mesh(3, 2);
    ASSERT_TRUE(Play(mesh, 100, Word));
    uint8_t packet[netplay::kMeshPacketBytes];
    uint32_t length = sizeof packet;
    {
        std::lock_guard<std::recursive_mutex> hold(mesh[2].meshLock);
        ASSERT_EQ(mesh[2].BuildMeshPacket(0, 0, packet, &length, 2), 0u);
    }
    mesh.Advance(netplay::kSilentTicks + 100);
    ASSERT_TRUE(mesh.Take(2, 0, packet, length, 2));
    EXPECT_TRUE(mesh[0].Gone(2)) << "a backlog read late counted as fresh";
    ASSERT_TRUE(mesh.Deliver(1, 0, 2));
    EXPECT_FALSE(mesh[0].Gone(1));
    EXPECT_TRUE(mesh[0].SilentAmongOthers(2));
    EXPECT_FALSE(mesh[0].SilentAmongOthers(1));
}

// The same for what another participant passes on: participant 2's newer known frames,
// reported by player 1 in a packet that reaches player 0 three seconds late, are as old
// as that packet.
TEST(MeshEngine, PresencePassedOnCountsFromWhenItWasSent) {
    Mesh mesh(3, 2);
    ASSERT_TRUE(Play(mesh, 100, Word));
    for (int i : {0, 1}) {
        mesh[i].QueueLocalInput(Word(i, 103), 100);
        mesh[i].AdvanceConfirmedFrames();
    }
    // 2 gets the newer words and tells player 1 alone; player 0 holds them itself.
    for (auto [a, b] : {std::pair{0, 2}, {1, 2}, {1, 0}, {2, 1}}) ASSERT_TRUE(mesh.Deliver(a, b, 2));
    uint8_t packet[netplay::kMeshPacketBytes];
    uint32_t length = sizeof packet;
    {
        std::lock_guard<std::recursive_mutex> hold(mesh[1].meshLock);
        ASSERT_EQ(mesh[1].BuildMeshPacket(0, 0, packet, &length, 2), 0u);
    }
    const int32_t before = mesh[0].peers[2].knownFrame[1];
    mesh.Advance(netplay::kSilentTicks + 100);
    ASSERT_TRUE(mesh.Take(1, 0, packet, length, 2));
    ASSERT_GT(mesh[0].peers[2].knownFrame[1], before) << "the packet passed on no newer known frames";
    EXPECT_TRUE(mesh[0].Gone(2)) << "known frames passed on and read late counted as fresh";
}

// A seat handed to an observer that vanished a moment before anyone could tell: its words
// never come and the match stalls; the player then named is that seat, held by the one
// that is missing, not the seat of a participant that is still there.
TEST(MeshEngine, HandOverToAParticipantThatVanished) {
    Mesh mesh(3, 2);
    bool gone = false;
    mesh.blocked = [&](int a, int b) { return gone && (a == 2 || b == 2); };
    Course course;
    course.eachFrame = [&](int32_t f) { gone = gone || f >= 100; };
    course.rounds = 600;
    auto word = [](int p, int32_t f) { return Word(p, f) | (p == 1 && f == 110 ? 1u << 28 : 0); };
    EXPECT_FALSE(Play(mesh, 500, word, course));
    for (int i : {0, 1}) {
        EXPECT_EQ(mesh[i].confirmedCount, 111) << i;
        EXPECT_EQ(mesh[i].peers[2].player, 1) << i;
        EXPECT_EQ(mesh[i].MissingPlayer(), 1) << i;
    }
}

TEST(MeshEngine, MissingPlayer) {
    struct Case {
        const char* what;
        std::vector<int> gone;
        bool announced;
        int32_t missing;
    } cases[] = {
        {"everyone here: the lagging player", {}, false, 1},
        {"a player silent", {1}, false, 1},
        {"a player that said it leaves", {1}, true, 1},
        {"an observer silent", {3}, false, -1},
        {"two gone: nobody named", {1, 3}, false, -1},
    };
    for (const Case& c : cases) {
        Mesh mesh(4, 2);
        MeshSync& e = mesh[0];
        e.rings.high[0] = 50;
        e.rings.high[1] = 40;
        mesh.Advance(netplay::kSilentTicks + 1);
        for (int i = 1; i < 4; ++i) e.lastHeard[i] = mesh.members[0].tick;
        for (int i : c.gone) {
            e.lastHeard[i] = mesh.members[0].tick - netplay::kSilentTicks - 1;
            if (c.announced) {
                e.lastHeard[i] = mesh.members[0].tick;
                e.leaving[i] = true;
            }
        }
        EXPECT_EQ(e.MissingPlayer(), c.missing) << c.what;
    }
}

// Claims and words from a packet that passed the source check yet says what its sender
// cannot know: words over frames already held, known frames beyond what this client
// holds. Neither changes a thing.
TEST(MeshEngine, ForgedWordsAndClaimsChangeNothing) {
    Mesh mesh(3, 2);
    ASSERT_TRUE(Play(mesh, 300, Word));
    MeshSync& e = mesh[0];
    const int32_t known[2] = {e.peers[2].knownFrame[0], e.peers[2].knownFrame[1]};
    auto make = [&](int32_t base, uint8_t claim) {
        std::vector<uint8_t> p = {1, netplay::InputSection, 0, uint8_t(e.meshKeyByte)};
        for (int i = 0; i < 4; ++i) p.push_back(uint8_t(uint32_t(base) >> (8 * i)));
        p.push_back(2);  // player 1's words
        p.push_back(4);  // participant 2's known frames
        p.push_back(0);
        p.push_back(5);
        for (int i = 0; i < 5; ++i)
            for (int k = 0; k < 4; ++k) p.push_back(0xBA);
        p.push_back(claim);
        p.push_back(claim);
        return p;
    };
    for (int32_t base : {100, 5000, 0x7FFFFF00}) {
        auto packet = make(base, 255);
        std::lock_guard<std::recursive_mutex> hold(e.meshLock);
        ASSERT_EQ(e.ParseMeshPacket(packet.data(), uint32_t(packet.size()), 2), 0u);
        for (int32_t f = 100; f < 105; ++f) EXPECT_EQ(e.Confirmed(1, f), Word(1, f));
        EXPECT_EQ(e.peers[2].knownFrame[0], known[0]) << base;
        EXPECT_EQ(e.peers[2].knownFrame[1], known[1]) << base;
        EXPECT_LE(e.rings.high[1], 400);
    }
}

// The frame thread's reads (predicted words, status, who is missing, frame timing) and
// the local queue, while another thread exchanges packets; under ThreadSanitizer as well.
TEST(MeshEngine, FrameThreadReadsWhileTheExchangeRuns) {
    Mesh mesh(3, 2);
    std::atomic<bool> stop{false};
    std::thread frameThread([&] {
        MeshSync& e = mesh[1];
        uint32_t words[8];
        NetSyncEngineStatus status;
        for (int32_t f = 0; !stop; f = (f + 1) % 2000) {
            e.GetPredictedInputs(words, f);
            e.GetStatus(&status);
            e.GetLaggingPlayer();
            e.MissingPlayer();
            e.FrameTiming(f, 16667);
        }
    });
    mesh[1].MarkRunning();
    EXPECT_TRUE(Play(mesh, 400, Word));
    stop = true;
    frameThread.join();
    ExpectSameStreams(mesh, 400);
}
