// The local input backend, the input history, the net-sync front's slot maps and
// conversions against recording engines, and the session start record.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "emuvs/CoreLoader.h"
#include "emuvs/HostControls.h"
#include "emuvs/InputHistory.h"
#include "emuvs/netplay/LocalSync.h"
#include "emuvs/netplay/NetSync.h"
#include "emuvs/SessionRunner.h"
#include "emuvs/SessionStart.h"
#include "base/Config.h"
#include "tests/emuvs-netplay/NetplayTestSupport.h"

namespace {

// --- Local input backend ---------------------------------------------------------

class LocalBackend : public ::testing::Test {
protected:
    // Each test gets a freshly started backend and stops it afterwards. A restart clears the ring,
    // so queued words from one test never reach the next.
    void SetUp() override { LocalSyncStart(); }
    void TearDown() override { LocalSyncStop(); }
};

// The backend runs with an input delay of 3. A word set for frame f is read at frame f + 3, so
// frames 0 to 2 have nothing queued and come back as confirmed zeros.
TEST_F(LocalBackend, FirstThreeFramesAreConfirmedZeros) {
    uint32_t word = 99;
    for (int32_t f = 0; f < 3; ++f) {
        EXPECT_EQ(LocalGetInputs(&word, f), 0u) << f;
        EXPECT_EQ(word, 0u);
    }
    EXPECT_EQ(LocalGetInputs(&word, 3), 1u) << "frame 3 waits for the word of frame 0";
    int32_t newest = -5;
    // Before any word is queued, the newest confirmed frame is 2, the last of the zero frames.
    EXPECT_EQ(LocalSyncExchange(&newest), 0u);
    EXPECT_EQ(newest, 2);
    // A null out pointer is refused with 1.
    EXPECT_EQ(LocalSyncExchange(nullptr), 1u);

    // The word for frame 0 lands at frame 3 (0 + delay 3), which stops frame 3 from waiting.
    EXPECT_EQ(LocalSetInput(0x11, 0), 0u);
    EXPECT_EQ(LocalGetInputs(&word, 3), 0u);
    EXPECT_EQ(word, 0x11u);
    EXPECT_EQ(LocalGetInputDelay(), 3u);
}

// Each frame takes one word. A second word for the same frame, or a word for a frame below the
// newest queued one, returns 1, and the first word stays.
TEST_F(LocalBackend, AWordForAQueuedFrameIsDropped) {
    EXPECT_EQ(LocalSetInput(0xAA, 10), 0u);
    EXPECT_EQ(LocalSetInput(0xBB, 10), 1u);
    EXPECT_EQ(LocalSetInput(0xCC, 9), 1u) << "below the newest queued frame";
    uint32_t word = 0;
    // The word queued for frame 10 is read at frame 13 (10 + 3).
    EXPECT_EQ(LocalGetInputs(&word, 13), 0u);
    EXPECT_EQ(word, 0xAAu);
    // Predicted words: the queued word, 0 for frames not queued yet.
    LocalGetPredictedInputs(&word, 13);
    EXPECT_EQ(word, 0xAAu);
    LocalGetPredictedInputs(&word, 14);
    EXPECT_EQ(word, 0u);
}

// The ring has 65,536 entries indexed by frame modulo 65,536. Frame 0 is read at 3, and frame
// 65,536 is read at 65,539, and 65,539 mod 65,536 = 3. The second set is accepted because 65,536
// is newer than 0, and it overwrites the shared entry.
TEST_F(LocalBackend, RingWrapsAfter65536Frames) {
    EXPECT_EQ(LocalSetInput(0x1, 0), 0u);             // frame 3
    EXPECT_EQ(LocalSetInput(0x2, 65536), 0u);         // frame 65539 shares the entry
    uint32_t word = 0;
    EXPECT_EQ(LocalGetInputs(&word, 65539), 0u);
    EXPECT_EQ(word, 0x2u);
    EXPECT_EQ(LocalGetInputs(&word, 3), 0u);
    EXPECT_EQ(word, 0x2u) << "frames 65,536 apart share one entry";
}

// A start while running returns 0 and keeps queued words. After a stop, the delay reads as
// uint32_t(-1) and the newest frame as -1. A second stop still returns 0, and starting again
// empties the ring.
TEST_F(LocalBackend, StopAndStartAgain) {
    LocalSetInput(0x7, 0);
    EXPECT_EQ(LocalSyncStart(), 0u) << "a second start changes nothing";
    uint32_t word = 0;
    LocalGetInputs(&word, 3);
    EXPECT_EQ(word, 0x7u);
    EXPECT_EQ(LocalSyncStop(), 0u);
    EXPECT_EQ(LocalGetInputDelay(), uint32_t(-1));
    int32_t newest = 0;
    LocalSyncExchange(&newest);
    EXPECT_EQ(newest, -1);
    EXPECT_EQ(LocalSyncStop(), 0u);
    LocalSyncStart();
    // Frame 3 waits again after the restart, and the word written back is 0 rather than the 0x7
    // queued before.
    EXPECT_EQ(LocalGetInputs(&word, 3), 1u);
    EXPECT_EQ(word, 0u) << "the ring is cleared";
}

// Filling with 0xCC makes any field the call leaves unwritten show up. The local status has index
// 0 driving player 0 with 0 round trip, and 255 for every other index.
TEST_F(LocalBackend, StatusAndStateHandOver) {
    NetSyncEngineStatus status;
    std::memset(&status, 0xCC, sizeof status);
    LocalGetStatus(&status);
    EXPECT_EQ(status.localIndex, 0);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(status.rttByIndex[i], 0);
        EXPECT_EQ(status.playerByIndex[i], i == 0 ? 0 : 255);
    }
    // In local mode the pacer callback answers 0.
    EXPECT_EQ(LocalPacerCallback(12, 16666), 0);

    // Each prepare is good for a single finish attempt, whether or not it succeeds. A finish with
    // a size other than the prepared one copies nothing and also drops the prepared state, so the
    // following finish with the right size fails too.
    std::vector<uint8_t> kept(64, 0x42), out(64, 0);
    LocalPrepareState(kept.data(), 64);
    uint32_t size = 63;
    EXPECT_EQ(LocalFinishState(out.data(), &size), 1u) << "a size that differs copies nothing";
    EXPECT_EQ(out[0], 0);
    size = 64;
    EXPECT_EQ(LocalFinishState(out.data(), &size), 1u) << "the kept state was forgotten";
    LocalPrepareState(kept.data(), 64);
    EXPECT_EQ(LocalFinishState(out.data(), &size), 0u);
    EXPECT_EQ(out, kept);
    LocalPrepareState(kept.data(), 64);
    // Finishing into the very buffer that was prepared succeeds.
    EXPECT_EQ(LocalFinishState(kept.data(), &size), 0u) << "the kept buffer itself";
    EXPECT_EQ(LocalFinishState(nullptr, &size), 1u);
}

// A producer thread queues 2,000 words while this thread polls. A return of 1 means the frame is
// not ready, so the loop spins and asks again. The loop runs to 2,003 because the last word, for
// frame 1,999, is read at frame 2,002.
TEST_F(LocalBackend, QueueAndTakeFromTwoThreads) {
    constexpr int32_t kFramesToRun = 2000;
    std::thread producer([] {
        for (int32_t f = 0; f < kFramesToRun; ++f) LocalSetInput(uint32_t(f) * 7u + 1u, f);
    });
    int32_t next = 0;
    bool inOrder = true;
    while (next < kFramesToRun + 3) {
        uint32_t word = 0;
        if (LocalGetInputs(&word, next) != 0) continue;
        // Frame next carries the word queued for next - 3. For example, frame 10 expects 7 * 7 + 1
        // = 50.
        const uint32_t expected = next < 3 ? 0u : uint32_t(next - 3) * 7u + 1u;
        inOrder = inOrder && word == expected;
        ++next;
    }
    producer.join();
    EXPECT_TRUE(inOrder);
}

// --- Input history ---------------------------------------------------------------

class History : public ::testing::Test {
protected:
    // Each record keeps a 16-byte state. The history starts from a state of 0xA0 bytes.
    static constexpr uint32_t kStateSize = 16;
    void SetUp() override {
        std::vector<uint8_t> initial(kStateSize, 0xA0);
        ASSERT_EQ(InitInputHistory(kHistoryRecords, initial.data(), kStateSize), 0u);
    }
    void TearDown() override { FreeInputHistory(); }

    // Writes frames [from, to) as the runner does; a new record's state is the frame
    // number in every byte.
    static void Write(uint32_t from, uint32_t to) {
        for (uint32_t f = from; f < to; ++f) {
            uint8_t* slot = nullptr;
            uint32_t size = 0;
            if (BeginHistoryRecord(&slot, &size)) std::memset(slot, int(f / 300), size);
            // words[0] = f and words[7] = 3f let reads check which frame came back. For frame 300,
            // words[7] is 900.
            uint32_t words[8] = {f, f + 1, 0, 0, 0, 0, 0, f * 3};
            ASSERT_EQ(AppendHistoryFrame(words), 0u);
        }
    }
};

// Records start every 300 frames. After 4,000 frames, the head is the open record 3,900..4,000,
// and the oldest record kept starts at 600. That is twelve records: 600, 900, ..., 3,900.
TEST_F(History, HeadAndTailAfter4000Frames) {
    Write(0, 4000);
    const InputHistoryState s = GetInputHistoryState();
    EXPECT_EQ(s.headStart, 3900u);
    EXPECT_EQ(s.headEnd, 4000u);
    EXPECT_EQ(s.tailStart, 600u);
    EXPECT_TRUE(IsHistoryAtHead());
    EXPECT_FALSE(IsHistoryAtTail());
}

// Before any frame is written, Begin returns false and clears both outputs. After 300 frames it
// opens a record and hands out a slot of the state size.
TEST_F(History, NewRecordsHandOutTheirStateSlot) {
    uint8_t* slot = reinterpret_cast<uint8_t*>(1);
    uint32_t size = 7;
    EXPECT_FALSE(BeginHistoryRecord(&slot, &size));
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(size, 0u);
    Write(0, 300);
    EXPECT_TRUE(BeginHistoryRecord(&slot, &size));
    EXPECT_NE(slot, nullptr);
    EXPECT_EQ(size, kStateSize);
    // Null words are refused.
    EXPECT_EQ(AppendHistoryFrame(nullptr), 1u);
}

// After 650 frames the head record starts at 600. One step back lands at 300, and its first read
// returns that record's state (1s). Later reads return a null state until the next record start.
TEST_F(History, StepBackReadsFromTheRecordStartAndCatchesUp) {
    Write(0, 650);
    uint32_t start = 0;
    // From the head (600..) one record back: 300, whose state holds 1s.
    ASSERT_EQ(StepHistoryBack(&start), 0u);
    EXPECT_EQ(start, 300u);
    uint32_t words[8];
    uint8_t* state = nullptr;
    ASSERT_EQ(ReadHistoryFrame(words, &state), 0u);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state[0], 1);
    EXPECT_EQ(words[0], 300u);
    EXPECT_EQ(words[7], 900u);
    ASSERT_EQ(ReadHistoryFrame(words, &state), 0u);
    EXPECT_EQ(state, nullptr);
    EXPECT_EQ(words[0], 301u);
    // Read on: through the head record to its end, then caught up.
    uint32_t frames = 2;
    while (ReadHistoryFrame(words, &state) == 0) {
        if (words[0] == 600u) {
            EXPECT_NE(state, nullptr);
        }
        ++frames;
    }
    // Frames 300 through 649 make 350 reads, counting the two made before the loop.
    EXPECT_EQ(frames, 350u);
    EXPECT_EQ(words[0], 649u);
    EXPECT_TRUE(IsHistoryAtHead());
    EXPECT_EQ(ReadHistoryFrame(words, &state), 1u) << "never past the newest frame";
}

// Forward from the head fails. Eleven steps back from 3,900 reach 600, the tail. A step back at
// the tail returns 0 but only rewinds to 600, so the next read is frame 600 with its state again.
TEST_F(History, StepsStopAtTheEnds) {
    Write(0, 4000);
    uint32_t start = 0;
    EXPECT_EQ(StepHistoryForward(&start), 1u) << "already the head";
    for (int i = 0; i < 11; ++i) ASSERT_EQ(StepHistoryBack(&start), 0u);
    EXPECT_EQ(start, 600u);
    EXPECT_TRUE(IsHistoryAtTail());
    // At the tail: stays there and restarts the record.
    uint32_t words[8];
    uint8_t* state = nullptr;
    ReadHistoryFrame(words, &state);
    ReadHistoryFrame(words, &state);
    EXPECT_EQ(StepHistoryBack(&start), 0u);
    EXPECT_EQ(start, 600u);
    ReadHistoryFrame(words, &state);
    EXPECT_EQ(words[0], 600u);
    EXPECT_NE(state, nullptr);
    EXPECT_EQ(StepHistoryForward(&start), 0u);
    EXPECT_EQ(start, 900u);
    // Both steps refuse a null out pointer.
    EXPECT_EQ(StepHistoryBack(nullptr), 1u);
    EXPECT_EQ(StepHistoryForward(nullptr), 1u);
}

// A read before any frame is appended returns 1 and nulls the state pointer. After
// FreeInputHistory, every call fails. Init refuses zero records and a null initial state.
TEST_F(History, EmptyOrFreedHistoryAnswersNothing) {
    uint32_t words[8];
    uint8_t* state = reinterpret_cast<uint8_t*>(1);
    EXPECT_EQ(ReadHistoryFrame(words, &state), 1u) << "nothing written yet";
    EXPECT_EQ(state, nullptr);
    FreeInputHistory();
    uint32_t start = 0;
    EXPECT_EQ(StepHistoryBack(&start), 1u);
    EXPECT_EQ(AppendHistoryFrame(words), 1u);
    EXPECT_FALSE(BeginHistoryRecord(nullptr, nullptr));
    const uint8_t initial[4] = {};
    EXPECT_EQ(InitInputHistory(0, initial, 4), 1u);
    EXPECT_EQ(InitInputHistory(3, nullptr, 4), 1u);
}

// --- Net-sync front ----------------------------------------------------------------

// An engine that records what the front hands it and answers by index.
struct Recording {
    // These static members keep the arguments of the last Start and count calls, so tests can
    // check what the front forwarded. Reset clears the counters, the ids, the keys and the start
    // result.
    static inline int starts = 0;
    static inline uint8_t localIndex = 0, hostIndex = 0;
    static inline int32_t participants = 0, players = 0;
    static inline std::vector<int32_t> ids;
    static inline std::vector<std::u16string> keys;
    static inline uint32_t startResult = 0;
    static inline int stops = 0;
    static inline int aborts = 0;
    static inline int pacerCalls = 0;

    // Start copies n ids and n keys, turning null keys into empty strings, and returns whatever
    // startResult is set to.
    static uint32_t Start(uint8_t local, uint8_t host, int32_t n, int32_t p, uint32_t, const int32_t* i,
                          const char16_t* const* k, const uint32_t*, const char*, uint32_t, const char16_t*,
                          int32_t) {
        ++starts;
        localIndex = local;
        hostIndex = host;
        participants = n;
        players = p;
        ids.assign(i, i + n);
        keys.clear();
        for (int x = 0; x < n; ++x) keys.push_back(k[x] ? k[x] : u"");
        return startResult;
    }
    // The comma operator stores 77 into the frame and then returns 0.
    static uint32_t Exchange(int32_t* frame, uint32_t, uint32_t) { return *frame = 77, 0; }
    // Word of index i: 0x100 + i.
    static uint32_t Inputs(uint32_t* byIndex, int32_t) {
        for (int x = 0; x < 8; ++x) byIndex[x] = 0x100u + uint32_t(x);
        return 0;
    }
    static void Predicted(uint32_t* byIndex, int32_t f) { Inputs(byIndex, f); }
    // Each participant drives the player of the index below it; index 0 drives player 0.
    static uint32_t Map(uint8_t* byIndex, int32_t) {
        for (int x = 0; x < participants; ++x) byIndex[x] = uint8_t(x == 0 ? 0 : x - 1);
        return 0;
    }
    static uint32_t SetLocal(uint32_t, int32_t) { return 0; }
    // Stop returns 5 so tests can see the front pass the engine's own result through.
    static uint32_t Stop() { return ++stops, 5; }
    // Status reports index 1 as local, round trips of 10 + i, and the same player map as Map.
    static void Status(NetSyncEngineStatus* s) {
        s->localIndex = 1;
        for (int x = 0; x < 8; ++x) s->rttByIndex[x] = uint16_t(10 + x);
        Map(s->playerByIndex, 0);
    }
    static int64_t Pacer(int32_t, uint32_t) { return ++pacerCalls, 1234; }
    static uint32_t Prepare(const uint8_t*, uint32_t) { return 0; }
    // Progress per index is 50 + i, and done is left at 0.
    static uint32_t StateExchange(uint32_t* progress, uint32_t* done) {
        for (int x = 0; x < participants; ++x) progress[x] = uint32_t(50 + x);
        *done = 0;
        return 0;
    }
    static uint32_t Finish(uint8_t*, uint32_t*) { return 0; }
    static uint32_t Delay() { return 3; }
    // The dropped participant is reported as the last index; the front turns it into a slot.
    static int32_t Dropped() { return participants - 1; }
    static void Abort() { ++aborts; }

    // The initializer is positional, so the functions must follow the member order of
    // NetSyncEngine. The final nullptr fills the last member.
    static const NetSyncEngine* Engine() {
        static const NetSyncEngine engine = {Start,  Exchange, Inputs, Map,     Predicted,     SetLocal,
                                             Stop,   Status,   Pacer,  Prepare, StateExchange, Finish,
                                             Delay,  Dropped,  Abort,  nullptr};
        return &engine;
    }
    static void Reset() {
        starts = stops = aborts = pacerCalls = 0;
        startResult = 0;
        ids.clear();
        keys.clear();
    }
};

class Front : public ::testing::Test {
protected:
    // All three modes get the recording engine, so whichever mode the front picks, the calls reach
    // it. TearDown stops the front and puts nullptr back for every mode.
    void SetUp() override {
        Recording::Reset();
        for (NetSyncMode mode : {NetSyncMode::PeerPair, NetSyncMode::Mesh, NetSyncMode::Local})
            ReplaceNetSyncEngine(mode, Recording::Engine());
    }
    void TearDown() override {
        NetSyncStop();
        for (NetSyncMode mode : {NetSyncMode::PeerPair, NetSyncMode::Mesh, NetSyncMode::Local})
            ReplaceNetSyncEngine(mode, nullptr);
    }

    // Starts with the ids given per slot (0 empty); keys "k<slot>".
    uint32_t Start(std::vector<int32_t> ids, int32_t playerSeats, int8_t local = 0, int8_t host = 0) {
        ids.resize(8, 0);
        std::memcpy(ids_, ids.data(), sizeof ids_);
        for (int s = 0; s < 8; ++s) keyTexts_[s] = u"k" + std::u16string(1, char16_t(u'0' + s));
        const char16_t* keys[8];
        for (int s = 0; s < 8; ++s) keys[s] = keyTexts_[s].c_str();
        uint32_t ports[8] = {513, 513, 513, 513, 513, 513, 513, 513};
        return NetSyncStart(local, host, 8, playerSeats, 42, ids_, keys, ports, "127.0.0.1", 7778, u"99", -1);
    }

    int32_t ids_[8];
    std::u16string keyTexts_[8];
};

// From the table: two participants in player seats pick PeerPair, a single player picks Local, and
// anything with an observer or more players picks Mesh. The span is the highest occupied player
// slot plus 1. For example, {-1, 11, -1, 12} with 4 seats has its last player in slot 3, giving a
// span of 4. Ids of -1 count as empty.
TEST_F(Front, SeatLayoutsChooseTheEngine) {
    struct Case {
        const char* name;
        std::vector<int32_t> ids;
        int32_t playerSeats;
        uint32_t result;
        NetSyncMode mode;
        int32_t participants, players, span;
    };
    const Case cases[] = {
        {"two players", {11, 12}, 2, 0, NetSyncMode::PeerPair, 2, 2, 2},
        {"player and observer", {11, 0, 0, 12}, 2, 0, NetSyncMode::Mesh, 2, 1, 1},
        {"one player", {0, 11}, 2, 0, NetSyncMode::Local, 1, 1, 2},
        {"three players", {11, 12, 13}, 4, 0, NetSyncMode::Mesh, 3, 3, 3},
        {"four players, four watchers", {1, 2, 3, 4, 5, 6, 7, 8}, 4, 0, NetSyncMode::Mesh, 8, 4, 4},
        {"empty seats are -1", {-1, 11, -1, 12}, 4, 0, NetSyncMode::PeerPair, 2, 2, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recording::Reset();
        EXPECT_EQ(Start(c.ids, c.playerSeats), c.result);
        EXPECT_EQ(g_netSyncMode.load(), c.mode);
        EXPECT_EQ(g_slotMap.participants, c.participants);
        EXPECT_EQ(g_slotMap.players, c.players);
        EXPECT_EQ(g_slotMap.playerSlotSpan, c.span);
        EXPECT_EQ(NetSyncPlayerSlotSpan(), c.span);
        EXPECT_EQ(Recording::starts, 1);
        EXPECT_EQ(Recording::participants, c.participants);
        EXPECT_EQ(Recording::players, c.players);
        // Indexes follow slot order and carry the slot's id and key.
        std::vector<int32_t> ids;
        std::vector<std::u16string> keys;
        for (int s = 0; s < 8; ++s)
            if (s < int(c.ids.size()) && c.ids[s] > 0) {
                ids.push_back(c.ids[s]);
                keys.push_back(keyTexts_[s]);
            }
        EXPECT_EQ(Recording::ids, ids);
        EXPECT_EQ(Recording::keys, keys);
        NetSyncStop();
        EXPECT_EQ(g_netSyncMode.load(), NetSyncMode::Idle);
        // Once stopped, the span reads as -1.
        EXPECT_EQ(NetSyncPlayerSlotSpan(), -1);
    }
}

// A reader thread counts any mode other than Idle or PeerPair that it sees during 200 start and
// stop rounds of a two-player layout.
TEST_F(Front, ModeIsReadSafelyWhileAnotherThreadStartsAndStops) {
    static_assert(std::is_same_v<decltype(g_netSyncMode), std::atomic<NetSyncMode>>,
                  "other threads read the mode while the connection worker writes it");
    std::atomic<bool> done{false};
    std::atomic<int> strange{0};
    std::thread reader([&] {
        while (!done) {
            const NetSyncMode mode = g_netSyncMode.load();
            if (mode != NetSyncMode::Idle && mode != NetSyncMode::PeerPair) ++strange;
        }
    });
    for (int round = 0; round < 200; ++round) {
        Start({11, 12}, 2);
        NetSyncStop();
    }
    done = true;
    reader.join();
    EXPECT_EQ(strange.load(), 0);
    EXPECT_EQ(g_netSyncMode.load(), NetSyncMode::Idle);
}

// A layout with no participant in a player seat returns 1 before any engine starts. The earlier
// mode stays, but the slot map is reset to -1 entries.
TEST_F(Front, NoPlayerSeatTakenRefusesAndKeepsTheMode) {
    ASSERT_EQ(Start({11, 12}, 2), 0u);
    ASSERT_EQ(g_netSyncMode.load(), NetSyncMode::PeerPair);
    const int startsBefore = Recording::starts;
    EXPECT_EQ(Start({0, 0, 11}, 2), 1u) << "one participant in an observer seat";
    EXPECT_EQ(Start({0, 0, 0, 0, 0, 0, 0, 0}, 2), 1u) << "an offline record: no ids";
    EXPECT_EQ(Recording::starts, startsBefore) << "no engine is started";
    EXPECT_EQ(g_netSyncMode.load(), NetSyncMode::PeerPair);
    EXPECT_EQ(g_slotMap.participants, -1) << "the map is cleared";
    EXPECT_EQ(g_slotMap.slotToIndex[0], -1);
}

// Slots 1 and 5 become indexes 0 and 1, so local slot 5 is passed to the engine as index 1 and
// host slot 1 as index 0. One participant sits beyond the 4 player seats, which makes this Mesh.
TEST_F(Front, IndexesBecomeSlots) {
    // Participants in slots 1 and 5 with 4 player seats: slot 5 watches.
    ASSERT_EQ(Start({0, 11, 0, 0, 0, 12}, 4, 5, 1), 0u);
    EXPECT_EQ(g_netSyncMode.load(), NetSyncMode::Mesh);
    const int32_t slotToIndex[8] = {-1, 0, -1, -1, -1, 1, -1, -1};
    EXPECT_EQ(std::vector<int32_t>(g_slotMap.slotToIndex, g_slotMap.slotToIndex + 8),
              std::vector<int32_t>(slotToIndex, slotToIndex + 8));
    EXPECT_EQ(Recording::localIndex, 1);
    EXPECT_EQ(Recording::hostIndex, 0);

    uint32_t words[8];
    std::memset(words, 0xFF, sizeof words);
    EXPECT_EQ(NetSyncGetInputs(words, 5), 0u);
    // Index 0's word 0x100 lands in slot 1. The observer slot 5 and the empty slots read 0.
    EXPECT_EQ(words[1], 0x100u);
    for (int s : {0, 2, 3, 4, 5, 6, 7}) EXPECT_EQ(words[s], 0u) << "slot " << s << ": observers never reach out";
    NetSyncGetPredictedInputs(words, 5);
    EXPECT_EQ(words[1], 0x100u);
    EXPECT_EQ(words[5], 0u);

    uint8_t map[8];
    EXPECT_EQ(NetSyncGetPlayerMap(map, 5), 0u);
    // Index 0 (slot 1) drives player 0 (slot 1); index 1 (slot 5) drives index 0 too.
    const uint8_t expectedMap[8] = {255, 1, 255, 255, 255, 1, 255, 255};
    EXPECT_EQ(std::vector<uint8_t>(map, map + 8), std::vector<uint8_t>(expectedMap, expectedMap + 8));

    NetSyncStatus status;
    NetSyncGetStatus(&status);
    EXPECT_EQ(status.localSlot, 5);
    // Round trips move from index to slot: index 0 (10) goes to slot 1 and index 1 (11) to slot 5.
    // Slots with no participant read 65535.
    EXPECT_EQ(status.rttBySlot[1], 10);
    EXPECT_EQ(status.rttBySlot[5], 11);
    for (int s : {0, 2, 3, 4, 6, 7}) EXPECT_EQ(status.rttBySlot[s], 65535) << s;

    uint32_t progress[8] = {};
    uint32_t done = 9;
    EXPECT_EQ(NetSyncStateExchange(progress, &done), 0u);
    EXPECT_EQ(progress[1], 50u);
    EXPECT_EQ(progress[5], 51u);
    EXPECT_EQ(progress[0], 0u);
    // The engine drops index 1, which the front reports as slot 5.
    EXPECT_EQ(NetSyncGetDroppedSlot(), 5);
    int32_t confirmed = 0;
    EXPECT_EQ(NetSyncExchange(&confirmed, 0, 0), 0u);
    EXPECT_EQ(confirmed, 77);
    EXPECT_EQ(NetSyncPacerCallback(12, 16666), 1234);
    NetSyncAbort();
    EXPECT_EQ(Recording::aborts, 1);
    EXPECT_EQ(NetSyncStop(), 5u) << "the engine's stop result";
}

// The engine's local index 1 is the second occupied slot, 3, and both indexes drive the player in
// slot 0.
TEST_F(Front, StatusOfTwoParticipantsInSlotsZeroAndThree) {
    ASSERT_EQ(Start({11, 0, 0, 12}, 4), 0u);
    NetSyncStatus status;
    NetSyncGetStatus(&status);
    EXPECT_EQ(status.localSlot, 3);
    EXPECT_EQ(status.rttBySlot[0], 10);
    EXPECT_EQ(status.rttBySlot[3], 11);
    for (int s : {1, 2, 4, 5, 6, 7}) EXPECT_EQ(status.rttBySlot[s], 65535) << s;
    EXPECT_EQ(status.playerSlotBySlot[0], 0);
    EXPECT_EQ(status.playerSlotBySlot[3], 0);
    EXPECT_EQ(status.playerSlotBySlot[1], 255);
}

// In Idle the front answers 0 without calling any engine.
TEST_F(Front, IdleNeverAsksAnEngineForTheClock) {
    EXPECT_EQ(g_netSyncMode.load(), NetSyncMode::Idle);
    EXPECT_EQ(NetSyncPacerCallback(12, 16666), 0);
    EXPECT_EQ(Recording::pacerCalls, 0);
}

// The built-in engines: the local backend behind the front, and the network engines,
// which cannot start without the network layer.
class BuiltInEngines : public ::testing::Test {
protected:
    // Stopping in TearDown returns the mode to Idle for later tests.
    void TearDown() override { NetSyncStop(); }
};

// The mode is chosen before the engine starts, and it stays set when the start fails. With no
// engine running, inputs fail and no slot is reported as dropped.
TEST_F(BuiltInEngines, NetworkEnginesRefuseToStart) {
    // The starts give up after their limits of the program's clock, which runs fast here.
    nptest::DrivenClock clock(100);
    int32_t ids[8] = {11, 12, 13, 0, 0, 0, 0, 0};
    const char16_t* keys[8] = {u"11", u"12", u"13"};
    uint32_t ports[8] = {513, 513, 513};
    EXPECT_EQ(NetSyncStart(0, 0, 2, 2, 1, ids, keys, ports, "127.0.0.1", 7778, u"5", -1), 1u);
    EXPECT_EQ(g_netSyncMode.load(), NetSyncMode::PeerPair);
    EXPECT_EQ(NetSyncStart(0, 0, 3, 4, 1, ids, keys, ports, "127.0.0.1", 7778, u"5", -1), 1u);
    EXPECT_EQ(g_netSyncMode.load(), NetSyncMode::Mesh);
    uint32_t words[8];
    EXPECT_EQ(NetSyncGetInputs(words, 0), 1u);
    EXPECT_EQ(NetSyncGetDroppedSlot(), -1);
}

// Only slot 1 is occupied, so Local mode runs the built-in backend behind the front. The word
// queued for frame 0 shows up at slot 1 at frame 3, the same delay as before.
TEST_F(BuiltInEngines, LocalModeThroughTheFront) {
    int32_t ids[8] = {0, 21, 0, 0, 0, 0, 0, 0};
    const char16_t* keys[8] = {};
    uint32_t ports[8] = {};
    ASSERT_EQ(NetSyncStart(1, 1, 2, 2, 1, ids, keys, ports, "", 7777, u"", -1), 0u);
    EXPECT_EQ(g_netSyncMode.load(), NetSyncMode::Local);
    EXPECT_EQ(NetSyncGetInputDelay(), 3u);
    EXPECT_EQ(NetSyncSetLocalInput(0x55, 0), 0u);
    uint32_t words[8];
    EXPECT_EQ(NetSyncGetInputs(words, 3), 0u);
    EXPECT_EQ(words[1], 0x55u);
    EXPECT_EQ(words[0], 0u);
    uint8_t map[8];
    NetSyncGetPlayerMap(map, 3);
    EXPECT_EQ(map[1], 1);
    EXPECT_EQ(map[0], 255);
    // The state exchange completes at once for the local slot.
    uint32_t progress[8] = {};
    uint32_t done = 0;
    EXPECT_EQ(NetSyncStateExchange(progress, &done), 0u);
    EXPECT_EQ(done, 1u);
    EXPECT_EQ(progress[1], 100u);
    EXPECT_EQ(progress[0], 0u);
    std::vector<uint8_t> state(32, 0x33), out(32, 0);
    NetSyncPrepareState(state.data(), 32);
    uint32_t size = 32;
    EXPECT_EQ(NetSyncFinishState(out.data(), &size), 0u);
    EXPECT_EQ(out, state);
    // The backend's dropped index 0 is reported as slot 1.
    EXPECT_EQ(NetSyncGetDroppedSlot(), 1);
    EXPECT_EQ(NetSyncPacerCallback(12, 16666), 0);
    NetSyncStop();
    EXPECT_EQ(g_netSyncMode.load(), NetSyncMode::Idle);
}

// --- Session start record and host controls ------------------------------------------

TEST(SessionRecord, SettingsEveryStarterShares) {
    // The 13 set bindings are 0x10 + i, and the rest are -1, which the record holds as 0xFFFFFFFF.
    // Each hotkey is a key and mask pair.
    ConfigData config{};
    for (int i = 0; i < kConfigBindings; ++i) config.joyconfig[i] = i < 13 ? 0x10 + i : -1;
    config.hotkeys[0] = {0x30, 0x30};
    config.hotkeys[1] = {-1, 0};
    config.useaudio = 0;
    config.audiovol = 1.0f;
    config.usevidsmooth = 0;
    config.usedirectopt = 1;
    config.forceportbase = 6000;
    SessionStartRecord record;
    // Clearing sets the slots and session key to -1, the rendezvous port to 7777 and the input
    // delay to 3.
    ClearSessionStartRecord(&record);
    EXPECT_EQ(record.localSlot, -1);
    EXPECT_EQ(record.sessionKey, -1);
    EXPECT_EQ(record.hostSlot, -1);
    EXPECT_EQ(record.rendezvousPort, 7777u);
    EXPECT_EQ(record.inputDelay, 3);
    // The config flags map as follows: useaudio 0 gives kSoundOff, usevidsmooth 0 gives
    // kVideoNoSmoothing, usedirectopt 1 gives kInputDiagonalAssist, and forceportbase becomes
    // localPort.
    FillSessionSettings(&record, config);
    EXPECT_EQ(record.keyBindings[0], 0x10u);
    EXPECT_EQ(record.keyBindings[13], 0xFFFFFFFFu);
    EXPECT_EQ(record.comboKeys[0], 0x30u);
    EXPECT_EQ(record.comboMasks[0], 0x30u);
    EXPECT_EQ(record.comboKeys[1], 0xFFFFFFFFu);
    EXPECT_EQ(record.soundFlags, kSoundOff);
    EXPECT_FLOAT_EQ(record.gameVolume, 1.0f);
    EXPECT_EQ(record.videoFlags, kVideoNoSmoothing);
    EXPECT_EQ(record.inputFlags, kInputDiagonalAssist);
    EXPECT_EQ(record.localPort, 6000);

    // Settings outside 0 to 1 are clamped: -3 gives 0 and 7 gives 1. Inside the range, 0.5 maps to
    // log10(5.5).
    const float volumes[][2] = {{0.0f, 0.0f}, {0.5f, float(std::log10(5.5))}, {-3.0f, 0.0f}, {7.0f, 1.0f}};
    for (auto& v : volumes) EXPECT_FLOAT_EQ(SessionVolumeFromSetting(v[0]), v[1]) << v[0];
    // -1 passes through unchanged. -2 draws a port, and all 20 draws must fall within 1 to 65534.
    EXPECT_EQ(LocalPortFromSetting(-1), -1);
    for (int i = 0; i < 20; ++i) {
        const int32_t port = LocalPortFromSetting(-2);
        EXPECT_GE(port, 1);
        EXPECT_LE(port, 65534);
    }
}

TEST(SessionRecord, HandOverMarksBindingsChanged) {
    SessionStartRecord record;
    ClearSessionStartRecord(&record);
    record.participantCount = 1;
    // The copy keeps kSessionNameUnits - 1 units and leaves room for the terminator.
    CopySessionText(record.participantNames[0], kSessionNameUnits,
                    u"a name much longer than the sixty characters the record keeps for one name...");
    EXPECT_EQ(std::u16string(record.participantNames[0]).size(), size_t(kSessionNameUnits - 1));
    EXPECT_EQ(record.bindingsChanged, 0);
    // Handing over the record copies it into g_sessionRecord and marks the bindings as changed.
    EXPECT_EQ(SetSessionStartRecord(&record), 0u);
    EXPECT_EQ(g_sessionRecord.bindingsChanged, 1);
    EXPECT_EQ(g_sessionRecord.participantCount, 1);
    // The flag is cleared first so the update can be seen to set it again.
    g_sessionRecord.bindingsChanged = 0;
    uint32_t keys[32] = {5};
    uint32_t combo[4] = {6};
    uint32_t masks[4] = {7};
    EXPECT_EQ(UpdateSessionKeyBindings(keys, combo, masks), 0u);
    EXPECT_EQ(g_sessionRecord.bindingsChanged, 1);
    EXPECT_EQ(g_sessionRecord.keyBindings[0], 5u);
    EXPECT_EQ(g_sessionRecord.comboMasks[0], 7u);
    // The save-replay flag sets and clears kPlaySaveReplay in playFlags.
    SetSaveReplayFlag(1);
    EXPECT_EQ(g_sessionRecord.playFlags, kPlaySaveReplay);
    SetSaveReplayFlag(0);
    EXPECT_EQ(g_sessionRecord.playFlags, 0);
}

// The speed is clamped to 0 through 8. A controlled player outside [0, g_corePlayerCount) is
// ignored, and the current value is kept.
TEST(HostControls, ClampsAndAnswers) {
    SetEmulationSpeed(12);
    EXPECT_EQ(g_emulationSpeed.load(), 8);
    SetEmulationSpeed(-1);
    EXPECT_EQ(g_emulationSpeed.load(), 0);
    // The speed is reset to 1, and the globals below are reset as well, so no later test inherits
    // them.
    SetEmulationSpeed(1);

    g_corePlayerCount = 2;
    g_controlledPlayer = 0;
    SetControlledPlayer(2);
    EXPECT_EQ(g_controlledPlayer.load(), 0);
    SetControlledPlayer(1);
    EXPECT_EQ(g_controlledPlayer.load(), 1);
    SetControlledPlayer(-1);
    EXPECT_EQ(g_controlledPlayer.load(), 1);
    g_controlledPlayer = 0;
    g_corePlayerCount = 0;

    int32_t answer = 7;
    // Command 5 is refused, and the answer is left untouched. Commands 3 and 2 are accepted, and
    // the last accepted command is the one stored.
    EXPECT_EQ(ReplayControl(5, &answer), 1u);
    EXPECT_EQ(answer, 7);
    EXPECT_EQ(ReplayControl(3, nullptr), 0u);
    EXPECT_EQ(ReplayControl(2, nullptr), 0u);
    EXPECT_EQ(g_replayCommand.load(), 2);
    g_replayCommand = 0;

    RequestSessionStop();
    EXPECT_EQ(g_sessionStop.load(), 1) << "the next session clears it at its start";
    g_sessionStop = 0;
}

}  // namespace
