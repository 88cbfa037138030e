// The network replay window drawn for real under Xvfb during a versus watch: the room
// number, the times and states of the watch, both players' names with their avatars (one
// built in, one a picture a refresh downloaded from the stand-in site), the score and the
// chat. The frame is kept as netrpl_watching.png in the build's test-tmp folder.
#include <gtest/gtest.h>

#include <CEGUI/CEGUI.h>
#include <curl/curl.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "emuvs/netplay/NetSync.h"
#include "matchstate/MatchState.h"
#include "net/MessageLayer.h"
#include "base/Config.h"
#include "base/TimerManager.h"
#include "app/TvxLiveMain.h"
#include "shell/WindowPath.h"
#include "stubs/web-server/AvatarBase.h"
#include "stubs/web-server/ProductSite.h"
#include "tests/support/AvatarSite.h"
#include "tests/support/OnScreen.h"
#include "tests/support/XvfbGui.h"
#include "ui/game/NetRplInternal.h"
#include "web/AvatarSystem.h"

namespace {

namespace fs = std::filesystem;

// Reads the whole file as raw bytes; a missing or unreadable file gives an empty string, which the
// caller then rejects.
std::string FileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Screen rectangle of the replay dialog's window at this path, used to bound the pixel checks
// below.
CEGUI::Rectf AreaOf(const char* path) { return testsupport::OuterArea(NetRplWindow(path)); }

// Zeroes the player's name field before copying, so the UTF-16 name ends with a zero as long as it
// is shorter than the field.
void SetName(WatchEntry& e, int i, const std::u16string& name) {
    std::memset(e.playerNames[i], 0, sizeof e.playerNames[i]);
    std::copy(name.begin(), name.end(), e.playerNames[i]);
}

TEST(NetRplOnScreen, VersusWatchWithBothPlayersAvatars) {
    testsupport::XvfbGui gui;
    ASSERT_TRUE(testsupport::ReadyToDraw(gui));

    // The stand-in site's picture, downloaded by a refresh.
    webstub::WebServer site;
    ASSERT_TRUE(site.Start());
    const std::string hero = FileText(fs::path(TOLVEX_SOURCE_DIR) / "stubs/web-server/site/avatar/faces/hero.png");
    ASSERT_FALSE(hero.empty());
    const fs::path folder =
        testsupport::DownloadAvatars(site, "netrpl-shot", {webstub::Picture(53, "faces\\hero.png", hero)});
    ASSERT_TRUE(fs::exists(folder / "hero.png"));

    // Frame taken before any replay window exists; every later pixel check compares against it.
    const testsupport::Screenshot empty = gui.Frame();
    CEGUI::Window* channel = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "Channel");
    channel->setArea(CEGUI::URect({0, 0}, {0, 0}, {1, 0}, {1, 0}));
    RootWindow()->addChild(channel);
    // Zeroed first, so every entry field not set below reads as zero.
    std::memset(&g_netRplEntry, 0, sizeof g_netRplEntry);
    g_netRplEntry.playerCount = 2;
    SetName(g_netRplEntry, 0, u"阿强");
    SetName(g_netRplEntry, 1, u"小明");
    g_netRplEntry.playerValues[0] = 10010;
    g_netRplEntry.playerValues[1] = 10011;
    g_netRplEntry.watchId = 0x3a7;
    g_config.disablewinscale = 1;
    CreateNetRplWindow();
    ASSERT_NE(NetRplWindow("NetRplDlg"), nullptr);

    // The watch at 0:32 of a live game of 1:05 with three watchers, the records known.
    NetRplDlg::OnPlaybackStarted();
    // Removed right after playback starts so the timed player-info update does not run during the
    // test and the records written by hand below stay as they are.
    RemoveTimer(&NetRplDlg::UpdatePlayerInfo, 0);
    // Load progress of 100 percent, done, with no error.
    NetRplDlg::OnLoadProgress(100, 1, 0);
    // The watcher count is written between LockNet and UnlockNet.
    LockNet();
    g_streamStatus.watcherCount = 3;
    UnlockNet();
    // Frame 1950 of 3900, not ended, no error, not buffering: at 60 frames a second that is 32.5 s
    // of 65 s, shown as 0:32 of 1:05.
    NetRplDlg::OnPlaybackPosition(1950, 3900, 0, 0, 0);
    const AvatarStyle looks[2] = {AvatarStyle{0, 4, 2, 7}, AvatarStyle{1, 0, 0, 53}};
    for (int i = 0; i < 2; ++i) {
        std::memset(&g_netRplPlayers[i], 0, sizeof g_netRplPlayers[i]);
        g_netRplPlayers[i].userId = g_netRplEntry.playerValues[i];
        g_netRplPlayers[i].avatar = looks[i];
        g_netRplPlayers[i].level.level = 20;
    }
    GameStateRecord state{};
    state.kind = kMatchVersus;
    MatchStats stats{};
    stats.kind = kMatchVersus;
    // Player 0 has two wins and one loss against player 1; this record is the score the Result
    // window shows.
    stats.versus[0].winsAgainst[1] = 2;
    stats.versus[0].lossesAgainst[1] = 1;
    NetSyncStatus slots{};
    // Every slot is filled with 0xFF bytes, then only slots 0 and 1 are mapped to players 0 and 1.
    std::memset(slots.playerSlotBySlot, 0xFF, sizeof slots.playerSlotBySlot);
    slots.playerSlotBySlot[0] = 0;
    slots.playerSlotBySlot[1] = 1;
    // A downloaded picture loads from the image-set folder the refresh wrote.
    auto* resources = static_cast<CEGUI::DefaultResourceProvider*>(CEGUI::System::getSingleton().getResourceProvider());
    const CEGUI::String shipped = resources->getResourceGroupDirectory("imagesets");
    // The image-set directory points at the downloaded folder only while the game-state calls load
    // the picture, then goes back to the shipped one.
    resources->setResourceGroupDirectory("imagesets", (folder.string() + "/").c_str());
    for (int i = 0; i < 12; ++i) NetRplDlg::OnGameState(&state, nullptr, &stats, &slots, 0);
    resources->setResourceGroupDirectory("imagesets", shipped);
    NetRplWindow("NetRplDlg/ChatMsg")->setText(CeguiText(u"阿强: 好球\n小明: 再来"));
    const char* heroPath = "NetRplDlg/NetRpl/Avatar2/Avatar/Background/Frame/Character";
    ASSERT_NE(NetRplWindow(heroPath), nullptr);
    // The second avatar's Character image is named after the downloaded picture.
    EXPECT_EQ(std::string(NetRplWindow(heroPath)->getProperty("Image").c_str()), "faces\\hero.png");

    const testsupport::Screenshot shot = gui.Frame();
    EXPECT_TRUE(gui.SavePng(shot, TOLVEX_TEST_TMP "/netrpl_watching.png"));
    for (const char* path : {"NetRplDlg/NetRpl/RoomID", "NetRplDlg/NetRpl/TimeOb", "NetRplDlg/NetRpl/TimeRpl",
                             "NetRplDlg/NetRpl/StatusRpl", "NetRplDlg/NetRpl/StatusOb", "NetRplDlg/NetRpl/Name1",
                             "NetRplDlg/NetRpl/Name2", "NetRplDlg/NetRpl/Result", "NetRplDlg/ChatMsg",
                             "NetRplDlg/NetRpl/Avatar1/Avatar/Background/Frame/Character", heroPath}) {
        const CEGUI::Rectf r = AreaOf(path);
        ASSERT_GT(r.getWidth(), 0) << path;
        // Each listed window must change more than 10 pixels of its area compared with the empty
        // frame, so it really drew something.
        EXPECT_GT(shot.CountDifferent(empty, int(r.left()), int(r.top()), int(r.right()), int(r.bottom())), 10)
            << path;
    }
    // The two avatars are different pictures.
    const CEGUI::Rectf a = AreaOf("NetRplDlg/NetRpl/Avatar1/Avatar/Background/Frame/Character");
    const CEGUI::Rectf b = AreaOf(heroPath);
    // Every fourth pixel of the two avatar areas is sampled, over the size they share; more than
    // 20 differing samples means the two pictures are different.
    int differ = 0;
    for (int y = 0; y < int(a.getHeight()) && y < int(b.getHeight()); y += 4)
        for (int x = 0; x < int(a.getWidth()) && x < int(b.getWidth()); x += 4)
            differ += shot.Pixel(int(a.left()) + x, int(a.top()) + y) != shot.Pixel(int(b.left()) + x, int(b.top()) + y);
    EXPECT_GT(differ, 20);

    // The test's global state is undone: window, loop mode, channel window, site, avatar folder
    // and system, curl and timers.
    CloseNetRplWindow();
    g_liveMain.loopMode = kLoopGui;
    RootWindow()->removeChild(channel);
    CEGUI::WindowManager::getSingleton().destroyWindow(channel);
    site.Stop();
    SetAvatarImageFolder("");
    AvatarSystem::Exit();
    fs::remove_all(folder);
    curl_global_cleanup();
    FreeTimers();
}

}  // namespace
