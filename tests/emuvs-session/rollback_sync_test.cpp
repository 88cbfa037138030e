// Rollback against wrong predictions, in the manner of a rollback library's sync test. The
// network match's steps (korlead's rollback and frame, korfoll's confirmed frames) run one
// tick at a time on the stand-in cores, over the program's two-player engine behind the
// net-sync front; a second engine in this process plays the peer, through the lossy,
// delaying shim. The peer's words reach the program only after korlead has run their
// frames on predictions that are wrong (at chosen frames, or at every frame), and korfoll
// trails korlead by the rollback depth. After every rollback korlead must hold the state
// that a machine fed the same words without any prediction holds at that frame.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <vector>

#include "../emuvs-core/CoreTestFolder.h"
#include "emuvs/CoreLoader.h"
#include "emuvs/NetMatch.h"
#include "emuvs/netplay/NetSync.h"
#include "emuvs/netplay/PeerPairSync.h"
#include "emuvs/SessionRunner.h"
#include "emuvs/SessionStart.h"
#include "base/TextConv.h"
#include "tests/emuvs-netplay/NetplayTestSupport.h"
#include "tests/support/StandInCore.h"
#include "tests/support/UdpShim.h"

namespace {

using netplay::PeerPairSync;

constexpr uint32_t kKey = 0x5EED;
const std::string kRom = "rollsync";

// A hash of a whole machine state, eight bytes at a time.
uint64_t StateHash(const std::vector<uint8_t>& s) {
    uint64_t h = 1469598103934665603ull;
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t w;
        std::memcpy(&w, &s[i], 8);
        h = (h ^ w) * 1099511628211ull;
        h ^= h >> 29;
    }
    for (; i < s.size(); ++i) h = (h ^ s[i]) * 1099511628211ull;
    return h;
}

// The program's own words: a busy player.
uint32_t LocalWord(int32_t frame) {
    const uint32_t phase = uint32_t(frame) / 5;
    return ((phase * 2654435761u) >> 18) & 0x3F5u;
}

// The peer's words in the chosen-frames match: held, changing only at these frames.
const std::set<int32_t> kChosen = {9, 10, 23, 40, 41, 42, 77, 78, 101, 130, 131, 170};
uint32_t ChosenWord(int32_t frame) {
    uint32_t changes = 0;
    for (int32_t c : kChosen) changes += c <= frame;
    // Each held word differs from the one before; some press up and down together.
    static const uint32_t kWords[] = {0x000, 0x013, 0x108, 0x003, 0x0F0, 0x20C, 0x00F,
                                      0x041, 0x102, 0x030, 0x00C, 0x3F3, 0x010};
    return kWords[changes % (sizeof kWords / sizeof kWords[0])];
}

// A machine fed the true words of both players, without prediction: the reference.
class Reference {
public:
    explicit Reference(const std::vector<uint8_t>& initial) {
        lib_ = dlopen((coretest::kBinDir / "libkormain.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib_) return;
        run_ = reinterpret_cast<KorbootRunFrameFn>(dlsym(lib_, "KorbootRunFrame"));
        load_ = reinterpret_cast<KorbootLoadStateFn>(dlsym(lib_, "KorbootLoadState"));
        save_ = reinterpret_cast<KorbootSaveStateFn>(dlsym(lib_, "KorbootSaveState"));
        state_ = initial;
        uint32_t size = uint32_t(state_.size());
        ok_ = load_(state_.data(), &size) == 0;
        hashes_.push_back(StateHash(state_));
    }
    ~Reference() {
        if (lib_) dlclose(lib_);
    }
    bool ok() const { return ok_; }
    // Runs the next frame on these words.
    void Step(uint32_t local, uint32_t peer) {
        uint32_t words[kReplayRingWords] = {local, peer};
        std::vector<uint8_t> audio(64 * 1024);
        ok_ = ok_ && run_(words, nullptr, audio.data(), nullptr) == 0;
        uint32_t size = uint32_t(state_.size());
        ok_ = ok_ && save_(state_.data(), &size) == 0;
        hashes_.push_back(StateHash(state_));
    }
    // The hash after `frames` frames.
    uint64_t At(int32_t frames) const { return hashes_.at(size_t(frames)); }
    int32_t Frames() const { return int32_t(hashes_.size()) - 1; }

private:
    void* lib_ = nullptr;
    KorbootRunFrameFn run_ = nullptr;
    KorbootLoadStateFn load_ = nullptr;
    KorbootSaveStateFn save_ = nullptr;
    std::vector<uint8_t> state_;
    std::vector<uint64_t> hashes_;
    bool ok_ = false;
};

class RollbackSync : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = std::make_unique<coretest::ProgramFolder>("rollsync");
        folder_->LinkStandardCores();
        initial_ = testsupport::MakeInitialState(kRom);
        ASSERT_FALSE(initial_.empty());
        folder_->WriteFile("Init/" + kRom + ".int", initial_);
        ASSERT_EQ(LoadEmulatorCores(Utf8ToU16(kRom).c_str(), nullptr, nullptr, nullptr), 0u);
        // The run-time instances as the session runner starts them, without a picture.
        for (int slot : {CoreSlotKorlead, CoreSlotKorfoll}) {
            KorBootInf& inf = *g_coreSlots[slot].inf;
            uint32_t rate, samples, width, height;
            double fps;
            int32_t players;
            ASSERT_EQ(inf.init(g_coreRomName, &rate, &samples, &width, &height, &fps, 0, &players), 0);
            started_[slot] = true;
            ASSERT_EQ(inf.setVideo(int32_t(width) * 2, 2, nullptr, nullptr, slot, 2), 0);
            uint8_t info[kGameInfoBytes] = {};
            ASSERT_EQ(inf.loadGame(nullptr, info, kCoreInstanceRuntime, g_corePatchPath), 0);
            audio_[slot].assign(size_t(g_coreSamplesPerFrame) * kCoreAudioSampleBytes + 1, 0);
            g_coreSlots[slot].audioBuffer = audio_[slot].data();
        }
        soundRing_.assign(size_t(g_coreSamplesPerFrame) * kCoreAudioSampleBytes * kSoundRingFrames + 1, 0);
        g_soundRing = soundRing_.data();
        rollbackBuffer_.assign(g_stateSize, 0);
        ClearSessionStartRecord(&g_sessionRecord);
        g_sessionRecord.participantCount = 2;
        g_sessionRecord.localSlot = 0;
        g_sessionRecord.hostSlot = 0;
    }
    void TearDown() override {
        NetSyncStop();
        g_soundRing = nullptr;
        for (int slot : {CoreSlotKorlead, CoreSlotKorfoll}) {
            if (started_[slot]) g_coreSlots[slot].inf->exit();
            g_coreSlots[slot].audioBuffer = nullptr;
        }
        UnloadEmulatorCores();
        folder_.reset();
    }

    uint64_t LeadHash() {
        std::vector<uint8_t> s(g_stateSize);
        uint32_t size = g_stateSize;
        std::lock_guard<CLock> hold(*g_coreSlots[CoreSlotKorlead].lock);
        EXPECT_EQ(g_coreSlots[CoreSlotKorlead].inf->saveState(s.data(), &size), 0);
        return StateHash(s);
    }

    struct Outcome {
        int32_t checkedFrames = 0;     // ticks whose rollback was checked against the reference
        int32_t deepestRollback = 0;
        std::vector<int32_t> mispredicted;  // frames korlead first ran on a wrong peer word
    };

    // One match of `frames` ticks at rollback depth `depth`; the peer's words are the chosen
    // ones, or at every frame the opposite of what the program predicted.
    Outcome Play(int32_t depth, bool everyFrame, int32_t frames) {
        Outcome out;
        nptest::DrivenClock clock(25);
        // The program's engine behind the front, the peer's engine here.
        PeerPairSync& a = netplay::ProgramPeerPair();
        PeerPairSync peer;
        netplay::PeerLink& toPeer = a.Link(1);
        netplay::PeerLink& toProgram = peer.Link(0);
        netplay::PeerLink* const links[2] = {&toPeer, &toProgram};
        uint16_t ports[2] = {};
        EXPECT_TRUE(nptest::OpenOnSystemPorts(links, ports));
        testsupport::UdpShim shim(uint32_t(depth) * 7 + (everyFrame ? 1 : 0));
        int ends[2];
        EXPECT_TRUE(testsupport::StartPeerPair(shim, ports, testsupport::LossyLink(75), ends));  // 150 ms round trip
        toPeer.SetPeerAddress(shim.PublicAddress(ends[1]));
        toProgram.SetPeerAddress(shim.PublicAddress(ends[0]));
        netplay::StopPeerReceiver(toPeer);
        netplay::StopPeerReceiver(toProgram);
        EXPECT_EQ(a.StartOnLinks(0, 0, 2, kKey), 0u);
        EXPECT_EQ(peer.StartOnLinks(1, 0, 2, kKey), 0u);
        const int32_t ids[kNetSyncSlots] = {1001, 1002};
        const char16_t* keys[kNetSyncSlots] = {u"1001", u"1002"};
        const uint32_t basePorts[kNetSyncSlots] = {ports[0], ports[1]};
        EXPECT_EQ(NetSyncStart(0, 0, 2, 2, kKey, ids, keys, basePorts, "127.0.0.1", 0, u"1", -1), 0u);
        EXPECT_EQ(g_netSyncMode.load(), NetSyncMode::PeerPair);

        for (int slot : {CoreSlotKorlead, CoreSlotKorfoll}) {
            uint32_t size = g_stateSize;
            EXPECT_EQ(g_coreSlots[slot].inf->loadState(initial_.data(), &size), 0);
            g_coreSlots[slot].frameCounter = 0;
        }
        BeginMatchFrames();
        FrameThreadParams params;
        params.stateBuffer = rollbackBuffer_.data();
        params.stateSize = g_stateSize;
        int32_t lastRollback = -1;

        Reference reference(initial_);
        EXPECT_TRUE(reference.ok());
        std::vector<uint32_t> peerWords;        // the peer's true word of each frame, once it is sent
        std::vector<uint32_t> firstRun;         // the peer word korlead first ran each frame on
        int32_t confirmed = -1;
        // The peer sends its words up to `last`; the program's engine gets them through
        // the shim.
        auto deliver = [&](int32_t last) {
            for (int32_t g = int32_t(peerWords.size()); g <= last; ++g) {
                uint32_t w = 0;
                if (g >= 3) w = everyFrame ? a.GuessWord(1, g) ^ 0x20u : ChosenWord(g);
                peerWords.push_back(w);
                if (g >= 3) {
                    EXPECT_EQ(peer.SetLocalInput(w, g - 3), 0u);
                }
                reference.Step(g >= 3 ? LocalWord(g - 3) : 0u, w);
            }
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (a.Newest(1) < last) {
                int32_t ignored;
                peer.Exchange(&ignored);
                NetSyncExchange(&confirmed, 0, 0);
                if (std::chrono::steady_clock::now() > deadline) return false;
            }
            NetSyncExchange(&confirmed, 0, 0);
            return true;
        };

        for (int32_t lead = 0; lead <= frames; ++lead) {
            SCOPED_TRACE(testing::Message() << "korlead at frame " << lead);
            // Korlead builds up its lead on predictions alone, without rolling back; from then
            // on the peer's words of every frame before korlead's arrive before it rolls back.
            const bool steady = lead >= depth;
            if (steady && !deliver(lead - 1)) {
                ADD_FAILURE() << "the peer's words did not arrive";
                break;
            }
            const int32_t follow = std::max(0, lead - depth);
            if (steady) {
                EXPECT_GE(confirmed, follow - 1);
            }
            TakeConfirmedFrames(std::min(confirmed, follow - 1));
            EXPECT_EQ(g_coreSlots[CoreSlotKorfoll].frameCounter.load(), follow);
            if (lead == frames) {
                // The match ends: korlead rolls back over everything still provisional.
                RollBackLead(&params, &lastRollback, 0);
                EXPECT_EQ(lead - lastRollback, depth);
                EXPECT_EQ(LeadHash(), reference.At(lead)) << "korlead ends where the match without prediction ends";
                break;
            }
            EXPECT_EQ(NetSyncSetLocalInput(LocalWord(lead), lead), 0u);
            if (steady) {
                RollBackLead(&params, &lastRollback, 0);
                EXPECT_EQ(lead - lastRollback, depth);
                out.deepestRollback = std::max(out.deepestRollback, lead - lastRollback);
                const uint64_t want = reference.At(lead);
                const uint64_t got = LeadHash();
                EXPECT_EQ(got, want) << "after rolling back " << depth << " frames";
                ++out.checkedFrames;
                if (got != want) break;
            }
            uint32_t words[kReplayRingWords] = {};
            RunLeadFrame(0, words);
            firstRun.push_back(words[1]);
            EXPECT_EQ(words[0], lead >= 3 ? LocalWord(lead - 3) : 0u);
        }
        for (int32_t g = 3; g < int32_t(std::min(firstRun.size(), peerWords.size())); ++g)
            if (firstRun[size_t(g)] != peerWords[size_t(g)]) out.mispredicted.push_back(g);
        const testsupport::ShimCounters counters = shim.Counters();
        EXPECT_GT(counters.lost, 0u);
        EXPECT_GT(counters.duplicated, 0u);
        EXPECT_GT(counters.reordered, 0u);
        NetSyncStop();
        peer.Stop();
        return out;
    }

    std::unique_ptr<coretest::ProgramFolder> folder_;
    std::vector<uint8_t> initial_;
    bool started_[2] = {false, false};
    std::vector<uint8_t> audio_[2];
    std::vector<uint8_t> soundRing_;
    std::vector<uint8_t> rollbackBuffer_;
};

// The deepest rollback the match makes: beyond it the stall rule stops the match.
constexpr int32_t kDeepestRollback = kStallFrames - 1;

TEST_F(RollbackSync, WrongPredictionsAtChosenFramesAreRolledBackAtEveryDepth) {
    for (int32_t depth : {1, 8, kDeepestRollback}) {
        SCOPED_TRACE(testing::Message() << "depth " << depth);
        const int32_t frames = std::max(depth + 30, 180);  // past the last chosen frame
        const Outcome o = Play(depth, false, frames);
        EXPECT_EQ(o.checkedFrames, frames - depth);
        EXPECT_EQ(o.deepestRollback, depth);
        // Korlead ran each chosen frame on a wrong word first (and, while the peer's words
        // were late, the frames after it).
        for (int32_t c : kChosen)
            EXPECT_TRUE(std::count(o.mispredicted.begin(), o.mispredicted.end(), c)) << "frame " << c;
    }
}

TEST_F(RollbackSync, APredictionWrongAtEveryFrameIsRolledBackAtEveryDepth) {
    for (int32_t depth : {1, 8, kDeepestRollback}) {
        SCOPED_TRACE(testing::Message() << "depth " << depth);
        const int32_t frames = depth + 60;
        const Outcome o = Play(depth, true, frames);
        EXPECT_EQ(o.checkedFrames, frames - depth);
        EXPECT_EQ(o.deepestRollback, depth);
        EXPECT_EQ(o.mispredicted.size(), size_t(frames - 3)) << "every frame from 3 on";
    }
}

}  // namespace
