// The replay list window drawn for real under Xvfb over the lobby: the controls of a
// running playback, then the statistics list of a kof97 playback after its end. The
// frames are kept as rpllist_playing.png and rpllist_stats.png in the build's test-tmp
// folder.
#include <gtest/gtest.h>

#include <CEGUI/CEGUI.h>

#include <filesystem>

#include "emuvs/CoreLoader.h"
#include "matchstate/Kof97Stats.h"
#include "matchstate/MatchState.h"
#include "base/TimerManager.h"
#include "shell/WindowPath.h"
#include "tests/support/OnScreen.h"
#include "tests/support/XvfbGui.h"
#include "ui/game/PlayModeDispatch.h"
#include "ui/game/RplListInternal.h"

namespace {

using testsupport::DifferentInside;

namespace fs = std::filesystem;

// Outer area of the named window as placed on screen, used as the region where two frames are
// compared.
CEGUI::Rectf AreaOf(const char* path) { return testsupport::OuterArea(RplListDlg::Find(path)); }

TEST(RplListOnScreen, PlaybackControlsThenStatistics) {
    // Each step needs a real Xvfb display; the test stops at once if nothing can be drawn.
    testsupport::XvfbGui gui;
    ASSERT_TRUE(testsupport::ReadyToDraw(gui));
    const fs::path folder = fs::path(TOLVEX_TEST_TMP) / "rpllist-shot";
    fs::create_directories(folder / "Replay" / "kof97");
    const fs::path previous = fs::current_path();
    // The test runs inside its own temporary folder, so the relative path "Replay/kof97/final.evp"
    // lands in it and gives the list one empty file to show.
    fs::current_path(folder);
    std::fclose(std::fopen("Replay/kof97/final.evp", "wb"));
    const std::u16string rom = u"kof97";
    std::copy(rom.begin(), rom.end() + 1, g_sessionGameName);
    std::copy(rom.begin(), rom.end() + 1, g_currentRomName);
    // This frame, taken before any window exists, is the baseline that every control must visibly
    // change.
    const testsupport::Screenshot empty = gui.Frame();

    // A full-size "Channel" window under the root acts as the lobby that the replay window opens
    // over.
    CEGUI::Window* channel = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "Channel");
    channel->setArea(CEGUI::URect({0, 0}, {0, 0}, {1, 0}, {1, 0}));
    RootWindow()->addChild(channel);
    CreateRplListWindow();
    ASSERT_TRUE(IsRplListWindowOpen());

    // A playback at 0:32 of 1:05.
    RplListDlg::OnPlaybackStarted();
    // At 60 frames a second, 3900 frames are 1:05 and 1950 frames are 0:32, which puts the
    // position texts at half.
    RplListDlg::OnPlaybackPosition(3900, 1950);
    const testsupport::Screenshot playing = gui.Frame();
    EXPECT_TRUE(gui.SavePng(playing, TOLVEX_TEST_TMP "/rpllist_playing.png"));
    for (const char* path : {"RplListDlg/RplList/ReplayList", "RplListDlg/RplList/Backward",
                             "RplListDlg/RplList/ErrorMsg", "RplListDlg/RplList/SetVol", "RplListDlg/ChatMsg"}) {
        const CEGUI::Rectf r = AreaOf(path);
        ASSERT_GT(r.getWidth(), 0) << path;
        // Each listed control must have a positive width and change more than 10 pixels against
        // the empty frame, so a control that is hidden or drawn nowhere fails.
        EXPECT_GT(DifferentInside(playing, empty, r), 10) << path;
    }

    // The end of a kof97 playback with detail statistics.
    const int32_t players = g_corePlayerCount;
    // The player count is raised to 2 only while the kof97 reader is installed, and it is restored
    // afterwards so later tests see the old value.
    g_corePlayerCount = 2;
    ASSERT_EQ(InstallMatchReader(u"kof97", 2, 1), 0);
    GameStateRecord state;
    MatchStats stats;
    GetMatchState(&state);
    GetMatchStats(&stats);
    // Player 1's detail block from the reader's own allocation gets one match and two picks of
    // character 3, so the list has a character row to draw.
    auto* p1 = reinterpret_cast<Kof97Detail*>(MatchDetailBlock(stats.versus[0].detail));
    ASSERT_NE(p1, nullptr);
    p1->matches = 1;
    p1->characters[3].picks = 2;
    // The last argument 1 makes this state call write its texts, and the end that follows then
    // builds the statistics list from the copied details.
    RplListDlg::OnGameState(&state, nullptr, &stats, nullptr, 1);
    RplListDlg::OnPlaybackEnded();
    RemoveMatchReader();
    g_corePlayerCount = players;
    ASSERT_TRUE(RplListDlg::Find("RplListDlg/ShowGameExtStat")->isVisible());
    const testsupport::Screenshot shot = gui.Frame();
    EXPECT_TRUE(gui.SavePng(shot, TOLVEX_TEST_TMP "/rpllist_stats.png"));
    const CEGUI::Rectf list = AreaOf("RplListDlg/ShowGameExtStat");
    // At least a twentieth of the list's pixels must differ from the playing frame; for a 400 by
    // 300 list that is more than 6000 pixels.
    EXPECT_GT(DifferentInside(shot, playing, list), int(list.getWidth() * list.getHeight() / 20));

    CloseRplListWindow();
    // The working directory is restored before the folder is removed, and the timers are freed so
    // no callback outlives the window.
    fs::current_path(previous);
    fs::remove_all(folder);
    FreeTimers();
}

}  // namespace
