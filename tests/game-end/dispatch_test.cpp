// The play-mode dispatch with recording handlers in every row and a recording main window:
// which handlers run for each mode, the running flag, the session's result and error text,
// the game-only view's rectangle and the lobby placement after the game.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emuvs/HostControls.h"
#include "emuvs/SessionRunner.h"
#include "net/ChatStore.h"
#include "net/MessageLayer.h"
#include "base/Config.h"
#include "app/TvxLiveMain.h"
#include "ui/game/PlayModeDispatch.h"

namespace {

// Every recorder below appends here in call order, and each test compares the whole list, so an
// extra, missing or reordered call fails it.
std::vector<std::string> g_calls;
// Holds the g_gameRunning value seen by the last start or end handler while it ran, so a test can
// tell the flag inside a handler from its value afterwards.
uint8_t g_runningSeen = 0;
// The end handler copies g_lastSessionError here, showing which text was still there when that
// handler ran.
std::u16string g_errorSeen;
// What the GameOnly service reports; 1 makes the end of a game ask Rect for the game-only view's
// rectangle.
uint8_t g_gameOnly = 0;
// Rect's return value; anything but 0 makes it fail without writing its outputs.
uint32_t g_rectResult = 0;

// One template instance per row, so the log names the row whose start handler ran.
template <int Mode>
void Start() {
    g_calls.push_back("start " + std::to_string(Mode));
    g_runningSeen = g_gameRunning;
}
template <int Mode>
void End() {
    g_calls.push_back("end " + std::to_string(Mode));
    g_runningSeen = g_gameRunning;
    g_errorSeen = g_lastSessionError;
    // Setting the loop back to the GUI here means rows built from this recorder always end in the
    // GUI; only the built-in-rows test checks the dispatch without it.
    g_liveMain.loopMode = kLoopGui;
}

uint8_t GameOnly() { return g_gameOnly; }
// On success it writes 10, 20, 1280 and 960, the values the game-only tests expect in g_config.x,
// y, w and h.
uint32_t Rect(int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
    g_calls.push_back("rect");
    if (g_rectResult != 0) return g_rectResult;
    *x = 10, *y = 20, *w = 1280, *h = 960;
    return 0;
}
uint32_t Resizable(uint8_t on) {
    g_calls.push_back("resizable " + std::to_string(on));
    return 0;
}
// Logs the placement as "show x y w h" so it can be compared with the expected call lists.
uint32_t Show(int32_t x, int32_t y, int32_t w, int32_t h) {
    g_calls.push_back("show " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
                      std::to_string(h));
    return 0;
}
void Login() { g_calls.push_back("login"); }

class Dispatch : public ::testing::Test {
protected:
    void SetUp() override {
        const PlayModeRow rows[kPlayModeCount] = {
            {&Start<0>, &End<0>}, {&Start<1>, &End<1>}, {&Start<2>, &End<2>}, {&Start<3>, &End<3>}};
        for (int mode = 0; mode < kPlayModeCount; ++mode) ReplacePlayModeRow(mode, &rows[mode]);
        // Static, so the table whose address SetGameEndServices receives outlives SetUp.
        static const GameEndServices services = {&GameOnly, &Rect, &Resizable, &Show, &Login};
        SetGameEndServices(&services);
        g_calls.clear();
        g_gameOnly = 0;
        g_rectResult = 0;
        // The whole config is saved so TearDown can restore every field changed here or in a test.
        saved_ = g_config;
        g_config.fullscreen = 0;
        g_config.disablewinscale = 0;
        // With the 800 by 600 main window below, these make the expected placement call "show 112
        // 84 800 600".
        g_config.winx = 112, g_config.winy = 84;
        // Marker values 1, 2, 3 and 4: a test sees them replaced only when the game rectangle is
        // kept.
        g_config.x = 1, g_config.y = 2, g_config.w = 3, g_config.h = 4;
        g_mainWindowWidth = 800, g_mainWindowHeight = 600;
    }
    void TearDown() override {
        // Replaces every row and the services with nullptr, so no later test reaches this
        // fixture's recorders.
        for (int mode = 0; mode < kPlayModeCount; ++mode) ReplacePlayModeRow(mode, nullptr);
        SetGameEndServices(nullptr);
        g_config = saved_;
        g_playMode = NetworkMatch;
        g_liveMain.loopMode = kLoopGui;
    }
    // One pass of the main loop in play mode, with the session's outcome.
    void Pass(int32_t mode, int32_t result = 0, const char16_t* error = u"") {
        g_playMode = mode;
        g_liveMain.loopMode = kLoopPlay;
        OnGameStarted();
        // The result and error are written after OnGameStarted because a start clears them (see
        // the failed-session test), so the end handler sees what is set here.
        g_lastSessionResult = result;
        // copy writes at most kSessionErrorUnits - 1 units and adds no terminator, so the next
        // line adds one.
        std::u16string(error).copy(g_lastSessionError, kSessionErrorUnits - 1);
        g_lastSessionError[std::char_traits<char16_t>::length(error)] = 0;
        OnGameEnded();
    }
    ConfigData saved_;
};

// For each mode the start handler sees g_gameRunning at 1, and the end handler still sees 1; the
// flag drops to 0 only after the end. With no game-only view the window is then made non-resizable
// and placed, with no rect call.
TEST_F(Dispatch, EachModeRunsItsOwnHandlersAndTheLoopReturnsToTheGui) {
    for (int mode = 0; mode < kPlayModeCount; ++mode) {
        SCOPED_TRACE(mode);
        g_calls.clear();
        g_playMode = mode;
        OnGameStarted();
        EXPECT_EQ(g_runningSeen, 1);
        EXPECT_EQ(g_gameRunning, 1);
        OnGameEnded();
        EXPECT_EQ(g_runningSeen, 1) << "still running inside the end handler";
        EXPECT_EQ(g_gameRunning, 0);
        EXPECT_EQ(g_liveMain.loopMode, kLoopGui);
        const std::vector<std::string> expected = {"start " + std::to_string(mode), "end " + std::to_string(mode),
                                                   "resizable 0", "show 112 84 800 600"};
        EXPECT_EQ(g_calls, expected);
    }
}

// Modes 4 and -1 have no row. The start turns the loop back to the GUI at once and sets
// g_sessionStop, yet g_gameRunning is still raised. The end then calls Login instead of a handler,
// before the usual placement.
TEST_F(Dispatch, UnknownModesStopTheSessionAndEndAtTheLogin) {
    for (int32_t mode : {4, -1}) {
        SCOPED_TRACE(mode);
        g_calls.clear();
        g_playMode = mode;
        g_liveMain.loopMode = kLoopPlay;
        g_sessionStop = 0;
        OnGameStarted();
        EXPECT_EQ(g_liveMain.loopMode, kLoopGui);
        EXPECT_NE(g_sessionStop, 0) << "the session is asked to stop";
        // Cleared so the stop request does not carry into the next mode or test.
        g_sessionStop = 0;
        EXPECT_EQ(g_gameRunning, 1);
        OnGameEnded();
        EXPECT_EQ(g_gameRunning, 0);
        const std::vector<std::string> expected = {"login", "resizable 0", "show 112 84 800 600"};
        EXPECT_EQ(g_calls, expected);
    }
}

// A match (or the room's waiting game) whose replay could not be written ends with the
// runner's text as a system line of the room's chat; replays played back say nothing there.
TEST_F(Dispatch, AReplayNotWrittenIsToldInTheRoomsChat) {
    // The one line expected on the page: the system-line prefix, the runner's replay-save text and
    // a line feed.
    const std::u16string line = std::u16string(u"[SYS] \" ") + sessiontext::kReplaySave + u"\n";
    struct Case {
        int32_t mode;
        const char16_t* note;
        bool told;
    } cases[] = {
        {NetworkMatch, sessiontext::kReplaySave, true},
        {OfflineGame, sessiontext::kReplaySave, true},
        {NetworkMatch, u"", false},
        {LocalReplay, sessiontext::kReplaySave, false},
        {NetworkReplay, sessiontext::kReplaySave, false},
    };
    // Each case starts from empty chat stores, so the page read back holds only what this pass's
    // end added.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        LockNet();
        ResetChatStores();
        UnlockNet();
        g_playMode = c.mode;
        g_liveMain.loopMode = kLoopPlay;
        OnGameStarted();
        EXPECT_EQ(g_lastSessionNote[0], 0) << "a start clears the last note";
        // The note is set between start and end, as the session runner would set it, since the
        // start clears it.
        std::u16string(c.note).copy(g_lastSessionNote, kSessionErrorUnits - 1);
        g_lastSessionNote[std::char_traits<char16_t>::length(c.note)] = 0;
        OnGameEnded();
        LockNet();
        // Reads page -1 into g_roomChatPage; the copy is taken while the net lock is still held.
        ReadRoomChatPage(-1);
        const std::u16string page = g_roomChatPage;
        UnlockNet();
        EXPECT_EQ(page, c.told ? line : u"");
    }
    LockNet();
    ClearChatStores();
    UnlockNet();
}

// Result 7 and its text stay after the end so they can still be read after the game. Only the next
// start resets them to 0 and the empty string, which the following end handler then sees.
TEST_F(Dispatch, FailedSessionKeepsItsTextForTheEndHandlerUntilTheNextStart) {
    Pass(LocalReplay, 7, u"回放文件打开失败");
    EXPECT_EQ(g_errorSeen, u"回放文件打开失败");
    EXPECT_EQ(g_lastSessionResult, 7);
    g_playMode = LocalReplay;
    OnGameStarted();
    EXPECT_EQ(g_lastSessionResult, 0);
    EXPECT_EQ(g_lastSessionError[0], 0);
    OnGameEnded();
    EXPECT_EQ(g_errorSeen, u"");
}

// Each case resets the marker rectangle. It becomes Rect's 10, 20, 1280, 960 only when the view
// was game-only and Rect returned 0, so a failed Rect keeps 1, 2, 3, 4.
TEST_F(Dispatch, GameRectangleIsKeptOnlyAfterAGameOnlyView) {
    struct Case {
        const char* what;
        uint8_t gameOnly;
        uint32_t rectResult;
        ConfigRect expected;
    } cases[] = {
        {"windowed game", 0, 0, {1, 2, 3, 4}},
        {"game-only view", 1, 0, {10, 20, 1280, 960}},
        {"game-only view, no rectangle", 1, 1, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_config.x = 1, g_config.y = 2, g_config.w = 3, g_config.h = 4;
        g_gameOnly = c.gameOnly;
        g_rectResult = c.rectResult;
        Pass(OfflineGame);
        EXPECT_EQ(g_config.x, c.expected.x);
        EXPECT_EQ(g_config.y, c.expected.y);
        EXPECT_EQ(g_config.w, c.expected.w);
        EXPECT_EQ(g_config.h, c.expected.h);
    }
}

// With scaling disabled, full screen, or both, the end makes neither the resizable call nor the
// show call. rect still runs because the view is game-only, and NetworkReplay's row is the one
// logged as 3.
TEST_F(Dispatch, PlacementIsLeftAloneWithoutWindowScalingOrInFullScreen) {
    struct Case {
        uint8_t disablewinscale, fullscreen;
    } cases[] = {{1, 0}, {0, 1}, {1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.disablewinscale) << int(c.fullscreen));
        g_config.disablewinscale = c.disablewinscale;
        g_config.fullscreen = c.fullscreen;
        g_gameOnly = 1;
        g_calls.clear();
        Pass(NetworkReplay);
        // The end handler still runs first and the game rectangle is still kept.
        const std::vector<std::string> expected = {"start 3", "end 3", "rect"};
        EXPECT_EQ(g_calls, expected);
        // 1280 is Rect's width, so the rectangle was kept.
        EXPECT_EQ(g_config.w, 1280);
    }
}

TEST_F(Dispatch, BuiltInRowsOfWindowsNotYetBuiltReturnTheLoopToTheGui) {
    // OfflineGame is not in this list. For the others the recording row is swapped for nullptr,
    // and the loop must still go back to the GUI without End setting it.
    for (int32_t mode : {NetworkMatch, LocalReplay, NetworkReplay}) {
        SCOPED_TRACE(mode);
        ReplacePlayModeRow(mode, nullptr);
        g_playMode = mode;
        g_liveMain.loopMode = kLoopPlay;
        OnGameStarted();
        OnGameEnded();
        EXPECT_EQ(g_liveMain.loopMode, kLoopGui);
    }
}

}  // namespace
