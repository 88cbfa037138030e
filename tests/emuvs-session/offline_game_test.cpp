// The room's offline game: its start record, and the save-state buffer kept, dropped or
// handed to the match that follows, with a stand-in roster and match-connection window.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "emuvs/CoreLoader.h"
#include "emuvs/OfflineGame.h"
#include "emuvs/SessionStart.h"
#include "app/TvxLiveMain.h"
#include "ui/game/PlayModeDispatch.h"
#include "ui/lobby/GameRoster.h"

namespace {

// Each test drives the offline game through a roster whose flags are fields of this fixture, so
// each test can set or read them directly.
class OfflineGameTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Frees any buffer a previous test left, so that StartOfflineGame always allocates a fresh
        // one; with g_stateSize at 64 that buffer is 64 bytes, as the first test checks.
        FreeSaveStateBuffer();
        g_stateSize = 64;
        g_lastSessionResult = 0;
        // OpenWindow goes into the roster as a plain function with no object, so it reaches the
        // fixture through this pointer.
        self = this;
        roster = {&keep, &pending, &discard, &OpenWindow};
        SetOfflineGameRoster(&roster);
    }
    void TearDown() override {
        FreeSaveStateBuffer();
        // Unhooks the roster before the fixture whose fields it points at is destroyed.
        SetOfflineGameRoster(nullptr);
        g_stateSize = 0;
        self = nullptr;
    }
    // The runner saves the game's final state into the record's buffer.
    void PlayAndEnd(int32_t result, uint8_t fill) {
        g_liveMain.loopMode = 1;
        // Fills all 64 bytes, so a later check of any single byte shows whether the state was
        // kept.
        if (g_sessionRecord.saveStateBuffer) std::fill_n(g_sessionRecord.saveStateBuffer, 64, fill);
        g_lastSessionResult = result;
        EndOfflineGame();
        // EndOfflineGame must put the loop back into GUI mode from the game mode set above.
        EXPECT_EQ(g_liveMain.loopMode, kLoopGui);
    }
    static void OpenWindow() {
        ++self->windows;
        // The window starts the match: the kept state must already be marked.
        self->keptWhenOpened = self->keep == 1 && GetSaveStateBuffer() != nullptr;
    }

    static OfflineGameTest* self;
    uint8_t keep = 0, pending = 0, discard = 0;
    OfflineGameRoster roster{};
    int windows = 0;
    bool keptWhenOpened = false;
};
OfflineGameTest* OfflineGameTest::self = nullptr;

// The first game keeps its state (keep becomes 1) without opening a window. The second game loads
// from and saves to that same buffer, so byte 63 still holds 0x5A.
TEST_F(OfflineGameTest, TheSecondGameAfterANormalEndGoesOnFromTheFirstOnesState) {
    StartOfflineGame();
    EXPECT_EQ(g_sessionRecord.participantCount, 1);
    EXPECT_EQ(g_sessionRecord.sessionKey, -1);
    EXPECT_EQ(g_sessionRecord.hostSlot, -1);
    EXPECT_EQ(g_sessionRecord.stateFlags, kStateSave) << "the first starts from the initial-state file";
    EXPECT_EQ(g_sessionRecord.stateBufferSize, 64u);
    ASSERT_NE(g_sessionRecord.saveStateBuffer, nullptr);
    EXPECT_EQ(g_sessionRecord.saveStateBuffer, GetSaveStateBuffer());
    EXPECT_EQ(std::vector<uint8_t>(GetSaveStateBuffer(), GetSaveStateBuffer() + 64), std::vector<uint8_t>(64, 0));
    PlayAndEnd(0, 0x5A);
    EXPECT_EQ(keep, 1);
    ASSERT_NE(GetSaveStateBuffer(), nullptr);
    EXPECT_EQ(windows, 0);

    StartOfflineGame();
    EXPECT_EQ(g_sessionRecord.stateFlags, kStateLoad | kStateSave);
    EXPECT_EQ(g_sessionRecord.loadStateBuffer, GetSaveStateBuffer());
    EXPECT_EQ(g_sessionRecord.saveStateBuffer, GetSaveStateBuffer());
    EXPECT_EQ(GetSaveStateBuffer()[63], 0x5A);
}

// With keep at 0, result 1 frees the buffer. Once a result of 0 has set keep to 1, a later failure
// leaves both the flag and the buffer in place.
TEST_F(OfflineGameTest, AFailedGameWithoutAKeptStateFreesTheBufferAndAKeptOneSurvives) {
    StartOfflineGame();
    PlayAndEnd(1, 0x11);
    EXPECT_EQ(keep, 0);
    EXPECT_EQ(GetSaveStateBuffer(), nullptr);
    StartOfflineGame();
    EXPECT_EQ(g_sessionRecord.stateFlags, kStateSave);
    ASSERT_NE(GetSaveStateBuffer(), nullptr);
    EXPECT_EQ(GetSaveStateBuffer()[0], 0) << "a fresh, zeroed buffer";

    PlayAndEnd(0, 0x22);
    StartOfflineGame();
    PlayAndEnd(1, 0x22);  // failed, but the earlier state is still marked as kept
    EXPECT_EQ(keep, 1);
    EXPECT_NE(GetSaveStateBuffer(), nullptr);
}

// With pending set, the end opens the connection window exactly once, and the window sees the
// state already marked as kept.
TEST_F(OfflineGameTest, AMatchThatStartedMeanwhileOpensTheConnectionWindowWithTheStateKept) {
    StartOfflineGame();
    pending = 1;  // the room window sets it and stops the game session
    PlayAndEnd(0, 0x33);
    EXPECT_EQ(windows, 1);
    EXPECT_TRUE(keptWhenOpened) << "a co-operative match can start from the kept state";
    EXPECT_EQ(GetSaveStateBuffer()[10], 0x33);
}

// The discard flag wins over a normal end and is reset to 0 once it has been acted on.
TEST_F(OfflineGameTest, LeavingTheRoomDuringTheGameDropsTheState) {
    StartOfflineGame();
    discard = 1;
    PlayAndEnd(0, 0x44);
    EXPECT_EQ(GetSaveStateBuffer(), nullptr);
    EXPECT_EQ(keep, 0);
    EXPECT_EQ(discard, 0);
    EXPECT_EQ(windows, 0);
}

TEST_F(OfflineGameTest, ThePlayModeDispatchRunsItAroundAGameOfPlayMode2WithTheRoomsRoster) {
    ClearGameRoster();
    g_playMode = OfflineGame;
    OnGameStarted();
    EXPECT_EQ(g_sessionRecord.participantCount, 1);
    EXPECT_EQ(g_sessionRecord.stateFlags, kStateSave);
    ASSERT_NE(GetSaveStateBuffer(), nullptr);
    OnGameEnded();
    EXPECT_EQ(g_gameRoster.keepSaveState, 1);
    g_gameRoster.discardSaveState = 1;
    OnGameStarted();
    OnGameEnded();
    EXPECT_EQ(GetSaveStateBuffer(), nullptr);
    EXPECT_EQ(g_gameRoster.keepSaveState, 0);
    // Leaves the play mode at NetworkMatch and the roster cleared, so later tests see neither the
    // offline mode nor its flags.
    g_playMode = NetworkMatch;
    ClearGameRoster();
}

}  // namespace
