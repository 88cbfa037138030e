// Match state end to end: an offline stand-in kof98 session whose scenario plays two rounds;
// the game-state callback sees them, and the session's replay gives the same records.
#include <fstream>

#include "../emuvs-session/SessionFixture.h"
#include "matchstate/MatchState.h"

namespace sessiontest {
namespace {

constexpr int32_t kFrames = 600;

// The records the callback saw, frame by frame.
struct Seen {
    static inline std::vector<GameStateRecord> states;
    static inline std::vector<MatchSummary> summaries;
    static void Callback(const GameStateRecord* state, const MatchSummary* summary, const MatchStats*,
                         const NetSyncStatus*, uint8_t) {
        states.push_back(*state);
        summaries.push_back(*summary);
        if (int32_t(states.size()) == kFrames) RequestSessionStop();
    }
};

class MatchSession : public SessionTest {
protected:
    // The game with its scenario, from a fresh program folder.
    void LoadWithScenario() {
        folder_ = std::make_unique<coretest::ProgramFolder>("matchsession");
        folder_->LinkStandardCores();
        fs::create_directories("ROMs");
        fs::copy_file(fs::path(TOLVEX_SOURCE_DIR) / "stubs/cores/scenarios/kof98.scn", "ROMs/kof98.scn");
        std::vector<uint8_t> state = MakeInitialState("kof98");
        ASSERT_FALSE(state.empty());
        folder_->WriteFile("Init/kof98.int", state);
        ASSERT_EQ(LoadEmulatorCores(u"kof98", nullptr, nullptr, nullptr), 0u) << ErrorText();
    }
    void Run(const SessionStartRecord& record) {
        SessionStartRecord copy = record;
        SetSessionStartRecord(&copy);
        Seen::states.clear();
        Seen::summaries.clear();
        SetGameStateCallback(Seen::Callback);
        ASSERT_EQ(RunGameSession(), 0) << ErrorText();
    }
};

TEST_F(MatchSession, CallbackSeesTheRoundsAndTheReplayRepeatsThem) {
    LoadWithScenario();
    keyboard_.script = BusyPlayer;
    Run(OfflineRecord());
    ASSERT_EQ(Seen::states.size(), size_t(kFrames));
    const GameStateRecord& last = Seen::states.back();
    EXPECT_EQ(last.readerInstalled, 1);
    EXPECT_EQ(last.kind, kMatchVersus);
    EXPECT_EQ(last.versus[0].wins, 1u);
    EXPECT_EQ(last.versus[1].wins, 1u);
    EXPECT_EQ(Seen::summaries.back().versus.roundsEnded, 1);
    // Where each round ended, as the callback saw it.
    std::vector<size_t> ends;
    for (size_t f = 1; f < Seen::summaries.size(); ++f)
        if (Seen::summaries[f].versus.roundsEnded != Seen::summaries[f - 1].versus.roundsEnded) ends.push_back(f);
    EXPECT_EQ(ends, (std::vector<size_t>{240, 480}));
    const std::vector<GameStateRecord> played = Seen::states;

    fs::copy_file(ReplayPath("kof98", "LastReplay.evp"), ReplayPath("kof98", "rounds.evp"));
    Run(ReplayRecord(u"rounds.evp"));
    ASSERT_GE(Seen::states.size(), size_t(kFrames));
    for (size_t f = 0; f < size_t(kFrames); ++f)
        ASSERT_EQ(std::memcmp(&Seen::states[f], &played[f], sizeof played[f]), 0) << "frame " << f;
}

}  // namespace
}  // namespace sessiontest
