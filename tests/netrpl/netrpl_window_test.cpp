// The network replay window on the Null renderer, under a stand-in lobby frame "Channel":
// opening starts the watch, speed keys and buttons, volume, Return and Tab, the redraw
// throttle on a stepped clock, closing, the advert, the session start record, the
// runtime's callbacks as the runner makes them, the end of a watch and the chat pane.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include "emuvs/CoreLoader.h"
#include "emuvs/GameVideo.h"
#include "emuvs/HostControls.h"
#include "emuvs/netplay/NetSync.h"
#include "emuvs/SessionRunner.h"
#include "emuvs/SessionStart.h"
#include "emuvs/SoundOutput.h"
#include "matchstate/Kof97Stats.h"
#include "matchstate/MatchState.h"
#include "net/ChatStore.h"
#include "net/MessageLayer.h"
#include "net/ResultCode.h"
#include "base/Config.h"
#include "base/TimerManager.h"
#include "app/TvxLiveMain.h"
#include "tests/support/NullGui.h"
#include "tests/support/WaitLimit.h"
#include "ui/GameOnlyToggle.h"
#include "ui/game/NetRplInternal.h"
#include "ui/game/PlayModeDispatch.h"
#include "ui/lobby/ChannelDlg.h"
#include "ui/lobby/ImInternal.h"
#include "web/LinkButtonPanel.h"
#include "web/AvatarSystem.h"
#include "web/OnlineConfigManager.h"

namespace {

using testsupport::NullGui;
using testsupport::Utf8;

// Returns the window's text as UTF-8 bytes. A missing window yields a marker naming the path, so a
// failed comparison shows which window was absent instead of dereferencing null.
std::string Text(const char* path) {
    CEGUI::Window* w = NetRplWindow(path);
    return w ? std::string(w->getText().c_str()) : std::string("(no window ") + path + ")";
}

// A window that does not exist counts as hidden, so checks on missing windows fail cleanly rather
// than crash.
bool Visible(const char* path) {
    CEGUI::Window* w = NetRplWindow(path);
    return w && w->isVisible();
}

// The tests treat g_netRplSpeedButtons as five slots, 0 to 4. A slot that is not a RadioButton
// reads as unselected.
bool Selected(int slot) {
    auto* radio = dynamic_cast<CEGUI::RadioButton*>(g_netRplSpeedButtons[slot]);
    return radio && radio->isSelected();
}

// The whole name buffer is zeroed first, so a shorter name leaves no tail of an earlier one. The
// copy stops at the terminator or after 20 code units, whichever comes first.
void SetName(WatchEntry& e, int i, const char16_t* name) {
    std::memset(e.playerNames[i], 0, sizeof e.playerNames[i]);
    for (int k = 0; name[k] && k < 20; ++k) e.playerNames[i][k] = name[k];
}

// The main window's placement as the tests see it.
struct Placement {
    // Counts calls to the show callback, so a test can prove that a view switch did not move the
    // window.
    int shows = 0;
    // What the query callback reports as x, y, width and height, in that order.
    int32_t rect[4] = {0, 0, 0, 0};
    // The x, y, width and height of the most recent show call.
    int32_t shownAt[4] = {0, 0, 0, 0};
    // The last flag passed to the resizable callback.
    uint8_t resizable = 0;
};
// Reset in SetUp, so counts and rectangles never carry from one test to the next.
Placement g_placement;
// Three callbacks, in order: query the window rectangle, set resizable, show at a rectangle. Each
// one returns 0 and only reads or writes g_placement. SetUp installs them and TearDown removes
// them.
const GameOnlyWindowServices kFakeServices = {
    [](int32_t* x, int32_t* y, int32_t* w, int32_t* h) -> uint32_t {
        // Each out-pointer is checked on its own, so a caller may ask for only some of the
        // coordinates.
        if (x) *x = g_placement.rect[0];
        if (y) *y = g_placement.rect[1];
        if (w) *w = g_placement.rect[2];
        if (h) *h = g_placement.rect[3];
        return 0;
    },
    [](uint8_t on) -> uint32_t {
        g_placement.resizable = on;
        return 0;
    },
    [](int32_t x, int32_t y, int32_t w, int32_t h) -> uint32_t {
        ++g_placement.shows;
        g_placement.shownAt[0] = x, g_placement.shownAt[1] = y, g_placement.shownAt[2] = w, g_placement.shownAt[3] = h;
        return 0;
    },
};

// Every test starts with a "Channel" window under the root and the recording window services
// installed. Audio is on at half volume, the view is windowed, the GUI loop is active, and the
// watch entry has two named players with values 10001 and 10002.
class NetRplWindowTest : public testsupport::NullGuiTest {
protected:
    void SetUp() override {
        NullGuiTest::SetUp();
        // Timers come up before the window is created, and TearDown frees them after the window is
        // gone.
        InitTimers();
        channel = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "Channel");
        gui.Root()->addChild(channel);
        g_placement = Placement{};
        SetGameOnlyWindowServices(&kFakeServices);
        g_config.useaudio = 1;
        g_config.audiovol = 0.5f;
        g_config.fullscreen = 0;
        g_config.disablewinscale = 0;
        g_netRplSaveReplay = 0;
        g_lastSessionResult = 0;
        g_lastSessionError[0] = 0;
        g_liveMain.loopMode = kLoopGui;
        // Zeroing the entry means the fields not set below, such as watchId and streamId, start at
        // 0 in every test.
        std::memset(&g_netRplEntry, 0, sizeof g_netRplEntry);
        g_netRplEntry.playerCount = 2;
        SetName(g_netRplEntry, 0, u"甲");
        SetName(g_netRplEntry, 1, u"Bob");
        g_netRplEntry.playerValues[0] = 10001;
        g_netRplEntry.playerValues[1] = 10002;
    }
    void TearDown() override {
        // Several tests close the window themselves, so it is closed here only if it still exists.
        if (NetRplWindow("NetRplDlg")) CloseNetRplWindow();
        SetGameOnlyWindowServices(nullptr);
        // Clears the callbacks that the window or a test registered, so none of them fires during
        // the next test.
        SetGameStateCallback(nullptr);
        SetReplayProgressCallbacks(nullptr, nullptr);
        FreeTimers();
        g_liveMain.loopMode = kLoopGui;
        NullGuiTest::TearDown();
    }
    void Open() { CreateNetRplWindow(); }
    // Turns the scroll position into a fraction of its range, where the range is the document size
    // minus the page size. For example, a position of 0.5 in a range of 1 reads 0.5. A missing bar
    // reads -1.
    float VolumeBar() {
        auto* bar = dynamic_cast<CEGUI::Scrollbar*>(NetRplWindow("NetRplDlg/NetRpl/SetVol"));
        return bar ? bar->getScrollPosition() / (bar->getDocumentSize() - bar->getPageSize()) : -1.0f;
    }
    CEGUI::Window* channel = nullptr;
};

TEST_F(NetRplWindowTest, OpeningStartsTheWatchAtSpeedOneWithTheSettingsVolume) {
    // Runs once with audio on and once with it off. Speed 5 is set beforehand to prove that
    // opening resets it to 1, and that only slot 1 of the five buttons is selected.
    for (uint8_t useaudio : {1, 0}) {
        SCOPED_TRACE(int(useaudio));
        g_config.useaudio = useaudio;
        g_emulationSpeed = 5;
        Open();
        EXPECT_EQ(g_liveMain.loopMode, kLoopPlay);
        EXPECT_EQ(g_playMode, NetworkReplay);
        EXPECT_EQ(g_emulationSpeed.load(), 1);
        for (int slot = 0; slot < 5; ++slot) EXPECT_EQ(Selected(slot), slot == 1) << slot;
        // With audio off the bar shows 0 even though the setting stays 0.5.
        EXPECT_NEAR(VolumeBar(), useaudio ? 0.5f : 0.0f, 0.001f);
        // Both seek buttons stay hidden until load progress reports the stream ready (see
        // LoadingAndPositionTexts).
        EXPECT_FALSE(Visible("NetRplDlg/NetRpl/Backward"));
        EXPECT_FALSE(Visible("NetRplDlg/NetRpl/Forward"));
        EXPECT_EQ(IsGameOnlyView(), 0);
        // Closed inside the loop, so each pass opens a fresh window.
        CloseNetRplWindow();
    }
}

TEST_F(NetRplWindowTest, FunctionKeysActAsTheSpeedButtonsAndPauseMutes) {
    // The Release guard frees the sound output even when a check ends the test early.
    InitSoundOutput(44100, 735, nullptr);  // the volume lives in the sound output
    struct Release {
        ~Release() { ReleaseSoundOutput(); }
    } release;
    Open();
    // The expected game volume for the setting 0.5. The curve log10(v*9+1) maps 0 to 0 and 1 to 1,
    // and here gives log10(5.5), about 0.740.
    const float restored = std::log10(0.5f * 9.0f + 1.0f);
    // F1 to F5 select slots 0 to 4 with speed levels 0, 1, 2, 4 and 8. Level 0 mutes, and any
    // other level brings back the volume from the setting. F1 appears twice, so the restore is
    // checked both into F3 and into F5.
    const struct {
        CEGUI::Key::Scan key;
        int slot, level;
        float volume;
    } cases[] = {{CEGUI::Key::F1, 0, 0, 0.0f},      {CEGUI::Key::F3, 2, 2, restored},
                 {CEGUI::Key::F1, 0, 0, 0.0f},      {CEGUI::Key::F5, 4, 8, restored},
                 {CEGUI::Key::F4, 3, 4, restored}, {CEGUI::Key::F2, 1, 1, restored}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.slot);
        // The dialog is activated before each key, so the key press goes to it.
        NetRplWindow("NetRplDlg")->activate();
        gui.KeyPress(c.key);
        EXPECT_EQ(g_emulationSpeed.load(), c.level);
        EXPECT_NEAR(GetGameVolume(), c.volume, 0.001f);
        for (int slot = 0; slot < 5; ++slot) EXPECT_EQ(Selected(slot), slot == c.slot) << slot;
    }
    // A click does what the key does.
    gui.Click(g_netRplSpeedButtons[0]);
    EXPECT_EQ(g_emulationSpeed.load(), 0);
    EXPECT_EQ(GetGameVolume(), 0.0f);
    // Selecting slot 3 by click also deselects the paused slot 0 and restores the volume.
    gui.Click(g_netRplSpeedButtons[3]);
    EXPECT_EQ(g_emulationSpeed.load(), 4);
    EXPECT_NEAR(GetGameVolume(), restored, 0.001f);
    EXPECT_FALSE(Selected(0));

    // The volume bar sets the game volume and the setting.
    auto* bar = dynamic_cast<CEGUI::Scrollbar*>(NetRplWindow("NetRplDlg/NetRpl/SetVol"));
    // A quarter of the range sets the setting to 0.25. The game volume follows the same curve:
    // log10(0.25*9+1) = log10(3.25), about 0.512.
    bar->setScrollPosition((bar->getDocumentSize() - bar->getPageSize()) * 0.25f);
    EXPECT_NEAR(g_config.audiovol, 0.25f, 0.001f);
    EXPECT_NEAR(GetGameVolume(), std::log10(0.25f * 9.0f + 1.0f), 0.001f);
}

TEST_F(NetRplWindowTest, SaveReplayBoxKeepsItsStateAndSetsTheSessionFlag) {
    // The box reflects g_netRplSaveReplay as it was when the window opened.
    g_netRplSaveReplay = 1;
    Open();
    auto* box = dynamic_cast<CEGUI::ToggleButton*>(NetRplWindow("NetRplDlg/NetRpl/SaveRpl"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isSelected());
    // The flags are set by the test, so each click can be seen to change only the save bit and
    // keep kPlayNetworkReplay.
    g_sessionRecord.playFlags = kPlayNetworkReplay | kPlaySaveReplay;
    gui.Click(box);
    EXPECT_EQ(g_netRplSaveReplay, 0);
    EXPECT_EQ(g_sessionRecord.playFlags, kPlayNetworkReplay);
    gui.Click(box);
    EXPECT_EQ(g_netRplSaveReplay, 1);
    EXPECT_EQ(g_sessionRecord.playFlags, kPlayNetworkReplay | kPlaySaveReplay);
}

TEST_F(NetRplWindowTest, ReturnAndTabFollowTheGameOnlyViewAndTheLoop) {
    Open();
    // Lobby position, game rectangle, main window size and the rectangle that the query callback
    // reports are all given distinct values. This lets each saved or shown coordinate be traced to
    // its source.
    g_config.winx = 5, g_config.winy = 6;
    g_config.x = 100, g_config.y = 110, g_config.w = 640, g_config.h = 480;
    g_mainWindowWidth = 1024, g_mainWindowHeight = 700;
    g_placement.rect[0] = 30, g_placement.rect[1] = 40, g_placement.rect[2] = 800, g_placement.rect[3] = 600;
    CEGUI::Window* root = NetRplWindow("NetRplDlg");
    CEGUI::Window* input = NetRplWindow("NetRplDlg/MsgToSend");
    ASSERT_TRUE(root && input);

    root->activate();
    // Entering the game-only view takes the lobby position (30, 40) from the window. It then makes
    // the window resizable and shows it at the game rectangle from the config: 100, 110, 640 by
    // 480.
    gui.KeyPress(CEGUI::Key::Tab);
    EXPECT_EQ(g_netRplGameOnly, 1);
    EXPECT_EQ(IsGameOnlyView(), 1);
    EXPECT_EQ(g_config.winx, 30);  // the lobby position taken from the window
    EXPECT_EQ(g_config.winy, 40);
    EXPECT_EQ(g_placement.resizable, 1);
    EXPECT_EQ(std::vector<int32_t>(g_placement.shownAt, g_placement.shownAt + 4),
              (std::vector<int32_t>{100, 110, 640, 480}));

    gui.KeyPress(CEGUI::Key::Return);  // game-only view during a watch: nothing
    EXPECT_FALSE(input->isActive());

    root->activate();
    // Leaving the view saves the window's current rectangle as the game one, so width 800 replaces
    // 640. The window is then shown at the saved lobby position with the main window size, 1024 by
    // 700, and is no longer resizable.
    gui.KeyPress(CEGUI::Key::Tab);
    EXPECT_EQ(g_netRplGameOnly, 0);
    EXPECT_EQ(g_config.w, 800);  // the game rectangle taken from the window
    EXPECT_EQ(g_placement.resizable, 0);
    EXPECT_EQ(std::vector<int32_t>(g_placement.shownAt, g_placement.shownAt + 4),
              (std::vector<int32_t>{30, 40, 1024, 700}));
    // Back in the lobby view, Return moves focus to the chat input.
    gui.KeyPress(CEGUI::Key::Return);
    EXPECT_TRUE(input->isActive());

    // Full screen: the view switches, the window stays where it is.
    g_config.fullscreen = 1;
    // The show count is taken first, so the check after Tab proves that no show call was made in
    // full screen.
    const int shows = g_placement.shows;
    root->activate();
    gui.KeyPress(CEGUI::Key::Tab);
    EXPECT_EQ(g_netRplGameOnly, 1);
    EXPECT_EQ(g_placement.shows, shows);

    // After the end of the watch Tab does nothing.
    NetRplDlg::OnPlaybackEnded();
    root->activate();
    gui.KeyPress(CEGUI::Key::Tab);
    // The flag stays at 1 even though Tab was pressed after the end of the watch.
    EXPECT_EQ(g_netRplGameOnly, 1);
}

TEST_F(NetRplWindowTest, OnlyThreeMovesAwayFromTheSavedPositionWakeTheFastRedraw) {
    // The pointer is placed before opening, so the position the window records is (200, 200).
    gui.MoveMouse(200, 200);
    Open();
    // Right after opening, redraws run at the fast rate.
    EXPECT_TRUE(NetRplDlg::WantsFastRedraw());
    gui.Step(10001);
    EXPECT_FALSE(NetRplDlg::WantsFastRedraw());  // idle for 10 s

    // Jitter of a pixel or two, three moves in a row: still slow.
    for (float d : {1.0f, 2.0f, 1.0f}) {
        gui.Step(100);
        // The moves end 1 px from the start, and three small moves are not enough to count.
        gui.MoveMouse(200 + d, 200);
    }
    EXPECT_FALSE(NetRplDlg::WantsFastRedraw());

    // After a pause, three moves ending 6 px away from the saved position wake it.
    gui.Step(3001);
    for (float d : {2.0f, 4.0f, 6.0f}) {
        gui.Step(100);
        gui.MoveMouse(200, 200 + d);
    }
    EXPECT_TRUE(NetRplDlg::WantsFastRedraw());

    // Typing in the chat input keeps the fast rate.
    gui.Step(10001);
    NetRplWindow("NetRplDlg/MsgToSend")->activate();
    EXPECT_TRUE(NetRplDlg::WantsFastRedraw());
}

TEST_F(NetRplWindowTest, ClosingDuringAWatchReturnsToTheLobby) {
    Open();
    // Opening defines the window's own image set, and the check after closing shows it is removed
    // again.
    ASSERT_TRUE(CEGUI::ImageManager::getSingleton().isDefined("NetRpl/Frame"));
    ASSERT_EQ(g_liveMain.loopMode, kLoopPlay);
    NetRplWindow("NetRplDlg")->activate();
    // Escape closes the window and hands the loop back to the GUI.
    gui.KeyPress(CEGUI::Key::Escape);
    EXPECT_EQ(NetRplWindow("NetRplDlg"), nullptr);
    EXPECT_EQ(g_liveMain.loopMode, kLoopGui);
    EXPECT_FALSE(CEGUI::ImageManager::getSingleton().isDefined("NetRpl/Frame")) << "the image set goes";
    // The dispatch's end handler after the window is gone: no window work, the entry cleared.
    NetRplDlg::OnPlaybackEnded();
    // Even without a window, the end handler still empties the watch entry.
    EXPECT_EQ(g_netRplEntry.playerCount, 0u);
}

TEST_F(NetRplWindowTest, AdvertKeepsTheLayoutImagesWithoutAPlainExistingFile) {
    // Three advert names that are not a plain file found on disk: one missing, one reaching up a
    // folder, one in a subfolder. In each case the button gets no image and no advert imageset is
    // recorded, but it still carries the advert link.
    for (const char16_t* name : {u"missing-advert.png", u"../imagesets/NetRpl.png", u"sub/NetRpl.png"}) {
        {
            // The online config is shared, so it is written under its lock.
            std::lock_guard<std::recursive_mutex> guard(g_onlineConfigLock);
            OnlineConfigManager::GetConfig()->watchAdvTextureFile = name;
            OnlineConfigManager::GetConfig()->watchAdv.targetUrl = u"http://127.0.0.1:8080/adv";
        }
        Open();
        CEGUI::Window* adv = NetRplWindow("NetRplDlg/RplListDlg/Adv");
        ASSERT_NE(adv, nullptr);
        EXPECT_EQ(std::string(adv->getProperty("NormalImage").c_str()), "");
        EXPECT_TRUE(g_netRplAdvertImageset.empty());
        // The user data holds the link source and index packed by LinkButtonData.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(adv->getUserData()), LinkButtonData(LinkSource::WatchAdvert, 0));
        CloseNetRplWindow();
    }
    const struct {
        const char16_t* name;
        const char* file;
    } names[] = {{u"adv.png", "adv.png"}, {u"广告.png", "广告.png"}, {u"", ""},          {u"a/b.png", ""},
                 {u"a\\b.png", ""},       {u"..", ""},              {u"x..png", ""},    {u".", ""}};
    // Plain names, non-ASCII ones included, pass unchanged. An empty name, any name with '/' or
    // '\\', "." and "..", and any name containing ".." (such as "x..png") all give an empty file
    // name.
    for (const auto& n : names) EXPECT_EQ(NetRplAdvertFileName(n.name), n.file);
}

// The advert's picture, a single image file, brings a texture of its own: each opening shows
// the picture and links the button, however often the window was closed before.
TEST_F(NetRplWindowTest, EveryOpeningShowsTheAdvertAndLinksIt) {
    namespace fs = std::filesystem;
    // The folder name includes the process id, so concurrent runs do not share it.
    const fs::path folder = fs::path(TOLVEX_TEST_TMP) / ("netrpl-advert-" + std::to_string(getpid()));
    // Clears a folder left by an earlier run. Such a folder is kept when a check failed (see the
    // cleanup below).
    fs::remove_all(folder);
    fs::create_directories(folder / "guidata/imagesets");
    const fs::path shipped = fs::path(TOLVEX_BIN_DIR) / "guidata/imagesets";
    // The shipped image set and its picture are copied, plus one more copy of the picture under
    // the advert's file name.
    for (const char* file : {"NetRpl.imageset", "NetRpl.png"}) fs::copy_file(shipped / file, folder / "guidata/imagesets" / file);
    fs::copy_file(shipped / "NetRpl.png", folder / "guidata/imagesets/TvxAdv.png");
    const fs::path previous = fs::current_path();
    // The working directory and the imagesets resource group both point at the copy for the test.
    // The Restore guard puts both back.
    fs::current_path(folder);
    auto* resources = static_cast<CEGUI::DefaultResourceProvider*>(CEGUI::System::getSingleton().getResourceProvider());
    const CEGUI::String shippedGroup = resources->getResourceGroupDirectory("imagesets");
    resources->setResourceGroupDirectory("imagesets", (folder / "guidata/imagesets/").string().c_str());
    const int32_t session = g_sessionId.load();
    g_sessionId = -1;  // a portal link while logged out only cools its button down
    // At scope exit, even after a failed ASSERT, the guard closes the window and clears the advert
    // config. It also restores the session id, the resource directory and the working directory,
    // then removes the folder unless a check failed.
    struct Restore {
        std::function<void()> undo;
        ~Restore() { undo(); }
    } restore{[&] {
        if (NetRplWindow("NetRplDlg")) CloseNetRplWindow();
        {
            std::lock_guard<std::recursive_mutex> guard(g_onlineConfigLock);
            OnlineConfigManager::GetConfig()->watchAdvTextureFile.clear();
            OnlineConfigManager::GetConfig()->watchAdv = OnlineConfigEntry();
        }
        g_sessionId = session;
        resources->setResourceGroupDirectory("imagesets", shippedGroup);
        fs::current_path(previous);
        if (!HasFailure()) fs::remove_all(folder);
    }};
    {
        std::lock_guard<std::recursive_mutex> guard(g_onlineConfigLock);
        OnlineConfigManager::GetConfig()->watchAdvTextureFile = u"TvxAdv.png";
        OnlineConfigManager::GetConfig()->watchAdv.targetUrl = u"http://127.0.0.1:8080/adv";
        OnlineConfigManager::GetConfig()->watchAdv.cmd = 1;
    }
    // The log is cleared, so the scan at the end sees only lines from these three openings.
    gui.ClearLog();
    // Three rounds show that closing leaves nothing behind that would stop the next opening from
    // loading the advert again.
    for (int opening = 1; opening <= 3; ++opening) {
        SCOPED_TRACE(opening);
        Open();
        CEGUI::Window* adv = NetRplWindow("NetRplDlg/RplListDlg/Adv");
        ASSERT_NE(adv, nullptr);
        // The advert's imageset is named after its file.
        EXPECT_EQ(g_netRplAdvertImageset, "TvxAdv.png");
        // All four button states use the advert picture.
        for (const char* state : {"NormalImage", "HoverImage", "PushedImage", "DisabledImage"})
            EXPECT_EQ(std::string(adv->getProperty(state).c_str()), "TvxAdv.png") << state;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(adv->getUserData()), LinkButtonData(LinkSource::WatchAdvert, 0));
        gui.Click(adv);
        EXPECT_TRUE(adv->isDisabled()) << "the click reached the link";
        CloseNetRplWindow();
        // Closing removes both the image definition and the renderer texture under the advert's
        // name.
        EXPECT_FALSE(CEGUI::ImageManager::getSingleton().isDefined("TvxAdv.png"));
        EXPECT_FALSE(CEGUI::System::getSingleton().getRenderer()->isTextureDefined("TvxAdv.png"))
            << "nothing of the closed window stays";
    }
    // No logged line mentions an exception, across all three openings and closings.
    for (const std::string& line : gui.LogLines()) EXPECT_EQ(line.find("Exception"), std::string::npos) << line;
}

TEST_F(NetRplWindowTest, StartRecordOfAWatch) {
    WatchEntry& e = g_netRplEntry;
    // Three players. The third has an empty name and value 777, and the 16 stream id bytes run
    // from 0xA0 to 0xAF.
    e.playerCount = 3;
    SetName(e, 2, u"");
    e.playerValues[2] = 777;
    for (int i = 0; i < 16; ++i) e.streamId[i] = uint8_t(0xA0 + i);
    e.watchValue1 = 0x0100007F;
    e.watchValue2 = 4100;
    // Audio is off while the volume setting is 1.0, so the record can be seen to carry both
    // separately.
    g_config.audiovol = 1.0f;
    g_config.useaudio = 0;
    for (uint8_t save : {0, 1}) {
        g_netRplSaveReplay = save;
        SessionStartRecord r;
        // Fills the record with 0x5A first, so any field the builder does not write fails its
        // check.
        std::memset(&r, 0x5A, sizeof r);
        NetRplDlg::BuildStartRecord(&r);
        // Saving changes only the flag value, from 4 to 6. Every other field is expected to be the
        // same in both passes.
        EXPECT_EQ(r.playFlags, save ? 6 : 4);
        EXPECT_EQ(r.localSlot, -1);
        EXPECT_EQ(r.sessionKey, -1);
        EXPECT_EQ(r.hostSlot, -1);
        EXPECT_EQ(r.participantCount, 0);
        // The first two players' values become participant ids. The third, nameless one gets -1
        // rather than 777, and the remaining slots are 0.
        EXPECT_EQ(std::vector<int32_t>(r.participantIds, r.participantIds + 8),
                  (std::vector<int32_t>{10001, 10002, -1, 0, 0, 0, 0, 0}));
        EXPECT_EQ(std::u16string(r.participantNames[0]), u"甲");
        EXPECT_EQ(std::u16string(r.participantNames[2]), u"");
        EXPECT_EQ(std::u16string(r.participantNames[3]), u"");
        EXPECT_EQ(r.basePorts[0], 0u);
        EXPECT_EQ(r.rendezvousPort, 7777u);
        EXPECT_EQ(r.rendezvousHost[0], 0);
        EXPECT_EQ(std::memcmp(r.streamId, e.streamId, 16), 0);
        EXPECT_EQ(r.watchPlayerCount, 3u);
        EXPECT_EQ(r.streamServerIp, 0x0100007Fu);
        EXPECT_EQ(r.streamServerPort, 4100);
        EXPECT_EQ(r.replayName[0], 0);
        // Sound is marked off because useaudio is 0, yet gameVolume still carries the setting 1.0.
        EXPECT_EQ(r.soundFlags & kSoundOff, kSoundOff);
        EXPECT_NEAR(r.gameVolume, 1.0f, 0.0001f);
        EXPECT_EQ(r.stateFlags, 0);
        EXPECT_EQ(r.loadStateBuffer, nullptr);
        EXPECT_EQ(r.inputDelay, 3);
    }
    // A count above 8 counts as 8.
    e.playerCount = 200;
    // No fill this time; only the clamped count is checked.
    SessionStartRecord r;
    NetRplDlg::BuildStartRecord(&r);
    EXPECT_EQ(r.watchPlayerCount, 8u);
}

TEST_F(NetRplWindowTest, LoadingAndPositionTexts) {
    // The room id text shows the watch id in lowercase hexadecimal.
    g_netRplEntry.watchId = 0x4a2f;
    Open();
    NetRplDlg::OnPlaybackStarted();
    EXPECT_EQ(Text("NetRplDlg/NetRpl/RoomID"), u8"[房间号4a2f]");
    // Starting playback installs OnLoadProgress as the watch load callback.
    EXPECT_EQ(GetWatchLoadCallback(), &NetRplDlg::OnLoadProgress);

    // The percentage is padded to three characters, so 7 appears as "  7" and the error line stays
    // empty.
    NetRplDlg::OnLoadProgress(7, 0, 0);
    EXPECT_EQ(Text("NetRplDlg/NetRpl/StatusOb"), u8"载入中...   7 %");
    EXPECT_EQ(Text("NetRplDlg/NetRpl/ErrorMsg"), "");
    EXPECT_FALSE(Visible("NetRplDlg/NetRpl/Forward"));
    // A second argument of 1 reveals both seek buttons.
    NetRplDlg::OnLoadProgress(100, 1, 0);
    EXPECT_TRUE(Visible("NetRplDlg/NetRpl/Forward"));
    EXPECT_TRUE(Visible("NetRplDlg/NetRpl/Backward"));
    // A nonzero third argument writes the network error text to the error line.
    NetRplDlg::OnLoadProgress(100, 1, 3);
    EXPECT_EQ(Text("NetRplDlg/NetRpl/ErrorMsg"), u8"网络操作错误");

    // The watcher count is shared with the network side, so it is written under the net lock.
    LockNet();
    g_streamStatus.watcherCount = 12;
    UnlockNet();
    // 1:01:05 played, a frame past the total shows the total.
    const int32_t total = (3600 + 60 + 5) * 60 + 59;
    // A position 500 frames past the total is clamped, so both times read the total. The status
    // includes the watcher count of 12.
    NetRplDlg::OnPlaybackPosition(total + 500, total, 0, 0, 0);
    EXPECT_EQ(Text("NetRplDlg/NetRpl/TimeOb"), u8"当前时间  1: 1: 5");
    EXPECT_EQ(Text("NetRplDlg/NetRpl/TimeRpl"), u8"录像时间  1: 1: 5");
    EXPECT_EQ(Text("NetRplDlg/NetRpl/StatusRpl"), u8"进行中[12人观看]");
    EXPECT_EQ(Text("NetRplDlg/NetRpl/StatusOb"), u8"播放中");
    // 600 frames read as 0: 0:10. A last argument of 1 switches the status to buffering.
    NetRplDlg::OnPlaybackPosition(600, total, 0, 0, 1);
    EXPECT_EQ(Text("NetRplDlg/NetRpl/TimeOb"), u8"当前时间  0: 0:10");
    EXPECT_EQ(Text("NetRplDlg/NetRpl/StatusOb"), u8"缓冲中");
    // A third argument of 1 switches the stream status to ended, still with the watcher count.
    NetRplDlg::OnPlaybackPosition(700, total, 1, 0, 0);
    EXPECT_EQ(Text("NetRplDlg/NetRpl/StatusRpl"), u8"已结束[12人观看]");

    // The end of a watch writes the end text and clears the status. It also hides the seek
    // buttons, returns the loop to the GUI and empties the entry.
    NetRplDlg::OnPlaybackEnded();
    EXPECT_EQ(Text("NetRplDlg/NetRpl/ErrorMsg"), u8"录像播放结束");
    EXPECT_EQ(Text("NetRplDlg/NetRpl/StatusOb"), "");
    EXPECT_FALSE(Visible("NetRplDlg/NetRpl/Forward"));
    EXPECT_EQ(g_liveMain.loopMode, kLoopGui);
    EXPECT_EQ(g_netRplEntry.playerCount, 0u);

    // A failed session shows its own error.
    g_lastSessionResult = 1;
    const std::u16string error = u"连接失败";
    // The copy includes the terminator.
    std::memcpy(g_lastSessionError, error.c_str(), (error.size() + 1) * sizeof(char16_t));
    NetRplDlg::OnPlaybackEnded();
    EXPECT_EQ(Text("NetRplDlg/NetRpl/ErrorMsg"), u8"连接失败");
}

// Calls the game-state callback until it updates the panels (every 12th call).
void PanelFrame(const GameStateRecord& state, const MatchStats& stats, const uint8_t (&seats)[8]) {
    // The seat table is copied into playerSlotBySlot. Entry i is the seat held by participant i,
    // and 0xFF means no seat.
    NetSyncStatus slots{};
    std::memcpy(slots.playerSlotBySlot, seats, 8);
    const auto frame = [&] { NetRplDlg::OnGameState(&state, nullptr, &stats, &slots, 0); };
    // One unconditional call first, so a tick count left on a multiple of 12 by an earlier update
    // does not satisfy the wait by itself.
    frame();
    EXPECT_TRUE(testsupport::StepsUntil(frame, [] { return g_netRplFrameTick % 12 == 0; }, 12))
        << "no panel update within 12 calls; the frame count stands at " << g_netRplFrameTick;
}

TEST_F(NetRplWindowTest, VersusPanelsFollowTheSeatsAndKeepAnEarlierSecondPlayer) {
    // A third participant, "Cat", whose record against participant 0 is 3 wins to 1 loss.
    g_netRplEntry.playerCount = 3;
    SetName(g_netRplEntry, 2, u"Cat");
    Open();
    NetRplDlg::OnPlaybackStarted();
    GameStateRecord state{};
    state.kind = kMatchVersus;
    MatchStats stats{};
    stats.kind = kMatchVersus;
    stats.versus[2].winsAgainst[0] = 3;
    stats.versus[2].lossesAgainst[0] = 1;
    stats.versus[1].winsAgainst[0] = 9;

    // Cat (participant 2) holds seat 0 and 甲 (participant 0) holds seat 1. The result reads Cat's
    // record against 甲, 3:1, and the versus view hides the Info panel.
    PanelFrame(state, stats, {1, 0xFF, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(Text("NetRplDlg/NetRpl/Name1"), "Cat[1P]");
    EXPECT_EQ(Text("NetRplDlg/NetRpl/Name2"), u8"甲[2P]");
    EXPECT_EQ(Text("NetRplDlg/NetRpl/Result"), "1P 3:1 2P");
    EXPECT_TRUE(Visible("NetRplDlg/NetRpl/Name2"));
    EXPECT_FALSE(Visible("NetRplDlg/NetRpl/Info"));

    // Nobody holds seat 1 now: the earlier second player stays.
    PanelFrame(state, stats, {0xFF, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(Text("NetRplDlg/NetRpl/Name1"), "Bob[1P]");
    EXPECT_EQ(Text("NetRplDlg/NetRpl/Name2"), u8"甲[2P]");
    EXPECT_EQ(Text("NetRplDlg/NetRpl/Result"), "1P 9:0 2P");
}

// The character picture the avatar widget under a panel shows; empty without a widget.
std::string AvatarPicture(const char* panel) {
    CEGUI::Window* w = NetRplWindow(panel);
    // The child is checked before getChild, which in CEGUI throws for an unknown name.
    if (!w || !w->isChild("Avatar/Background/Frame/Character")) return "";
    return w->getChild("Avatar/Background/Frame/Character")->getProperty("Image").c_str();
}

TEST_F(NetRplWindowTest, VersusPanelsShowTheAvatarsOfTheSeatedPlayers) {
    // The refresh timer is removed, so only the test's steps drive avatar updates. The Exit guard
    // shuts the system down even after a failed check.
    AvatarSystem::Init();
    RemoveTimer(AvatarRefreshTick, 0);
    struct Exit {
        ~Exit() { AvatarSystem::Exit(); }
    } exit;
    Open();
    NetRplDlg::OnPlaybackStarted();
    GameStateRecord state{};
    state.kind = kMatchVersus;
    MatchStats stats{};
    stats.kind = kMatchVersus;

    // No records yet: no pictures.
    PanelFrame(state, stats, {0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(AvatarPicture("NetRplDlg/NetRpl/Avatar1"), "");
    EXPECT_EQ(AvatarPicture("NetRplDlg/NetRpl/Avatar2"), "");

    const struct {
        uint32_t userId;
        AvatarStyle look;  // kind, background, frame, character
        uint32_t level;
    } players[2] = {{10001, AvatarStyle{0, 3, 5, 2}, 51}, {10002, AvatarStyle{1, 15, 6, 20}, 40}};
    for (uint8_t i = 0; i < 2; ++i) {
        UserInfo info{};
        info.userId = players[i].userId;
        info.avatar = players[i].look;
        info.level.level = players[i].level;
        // Byte 4 of the context carries the participant index i.
        const uint8_t context[8] = {4, 0, 0, 0, i, 0, 0, 0};
        // A first argument of 0 is the success case; PlayerRecordsReachTheMainThreadWhole shows
        // that 1 is ignored.
        NetRplDlg::OnPlayerInfo(0, context, info);
    }
    // The step lets the timer pass hand the records over to the main thread before the panels are
    // updated.
    gui.Step(2);
    PanelFrame(state, stats, {0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(AvatarPicture("NetRplDlg/NetRpl/Avatar1"), "Avatar/avad3_3.png");
    EXPECT_EQ(AvatarPicture("NetRplDlg/NetRpl/Avatar2"), "AvatarAdd/avac2_1.png");

    // The players change seats: the pictures follow them.
    PanelFrame(state, stats, {1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_EQ(Text("NetRplDlg/NetRpl/Name1"), "Bob[1P]");
    EXPECT_EQ(AvatarPicture("NetRplDlg/NetRpl/Avatar1"), "AvatarAdd/avac2_1.png");
    EXPECT_EQ(AvatarPicture("NetRplDlg/NetRpl/Avatar2"), "Avatar/avad3_3.png");
}

TEST_F(NetRplWindowTest, CooperativePanelsShowTheLeaderAndTheOthers) {
    // Participant 2 has an empty name. The core has two players, and there is no fixed first
    // player.
    g_netRplEntry.playerCount = 3;
    SetName(g_netRplEntry, 2, u"");
    g_corePlayerCount = 2;
    g_netRplFirstPlayer = -1;
    Open();
    NetRplDlg::OnPlaybackStarted();
    GameStateRecord state{};
    state.kind = kMatchCoop;
    MatchStats stats{};
    stats.kind = kMatchCoop;
    // 甲 sits at seat 1, Bob at seat 0, and the nameless participant at seat 5.
    const uint8_t seats[8] = {1, 0, 5, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

    // Nobody scored yet: participant 0 leads.
    PanelFrame(state, stats, seats);
    EXPECT_TRUE(Visible("NetRplDlg/NetRpl/Info"));
    EXPECT_FALSE(Visible("NetRplDlg/NetRpl/Name2"));
    EXPECT_EQ(Text("NetRplDlg/NetRpl/Name1"), u8"甲[2P]");
    EXPECT_EQ(Text("NetRplDlg/NetRpl/Result"), u8"最高分：0");
    EXPECT_EQ(Text("NetRplDlg/NetRpl/Info/Name1"), "Bob[1P]");
    // The nameless participant at seat 5 shows the placeholder text.
    EXPECT_EQ(Text("NetRplDlg/NetRpl/Info/Name2"), "-XXXX-[X]");
    EXPECT_EQ(Text("NetRplDlg/NetRpl/Info/Name3"), "");

    // 0x123456789 is 4886718345, beyond 32 bits, and is shown whole. Bob now has the best gain and
    // leads, so 甲 moves into Info.
    stats.coop[1].bestGain = 0x123456789LL;
    stats.coop[2].bestGain = 5;
    PanelFrame(state, stats, seats);
    EXPECT_EQ(Text("NetRplDlg/NetRpl/Name1"), "Bob[1P]");
    EXPECT_EQ(Text("NetRplDlg/NetRpl/Result"), u8"最高分：4886718345");
    EXPECT_EQ(Text("NetRplDlg/NetRpl/Info/Name1"), u8"甲[2P]");

    // A seat beyond the core's players has no number.
    const uint8_t outside[8] = {1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // With a one-player core, 甲's seat 1 lies outside it and shows "-" for its number.
    g_corePlayerCount = 1;
    PanelFrame(state, stats, outside);
    EXPECT_EQ(Text("NetRplDlg/NetRpl/Info/Name1"), u8"甲[-P]");
    // Reset by hand because the fixture does not restore this global.
    g_corePlayerCount = 0;
}

TEST_F(NetRplWindowTest, PlayerRecordsReachTheMainThreadWhole) {
    Open();
    NetRplDlg::OnPlaybackStarted();
    // After playback starts, each player record holds userId 0xFFFFFFFF until a record arrives.
    EXPECT_EQ(g_netRplPlayers[1].userId, 0xFFFFFFFFu);
    UserInfo info{};
    info.userId = 10002;
    info.level.level = 7;
    const uint8_t context[8] = {4, 0, 0, 0, 1, 0, 0, 0};
    NetRplDlg::OnPlayerInfo(1, context, info);  // failed: stays unknown
    gui.Step(2);
    EXPECT_EQ(g_netRplPlayers[1].userId, 0xFFFFFFFFu);
    NetRplDlg::OnPlayerInfo(0, context, info);
    EXPECT_EQ(g_netRplPlayers[1].userId, 0xFFFFFFFFu);  // handed over by the next timer pass
    gui.Step(2);
    EXPECT_EQ(g_netRplPlayers[1].userId, 10002u);
    EXPECT_EQ(g_netRplPlayers[1].level.level, 7u);
}

TEST_F(NetRplWindowTest, ChatPageNumberAndTheLengthOfALine) {
    Open();
    // Pages are shown 1-based in three-character fields, so page 3 of 5 reads "  4/  5".
    NetRplDlg::ShowChatPageNumber(3, 5);
    EXPECT_EQ(Text("NetRplDlg/MsgPageNo"), "  4/  5");
    // -1 selects the last page.
    NetRplDlg::ShowChatPageNumber(-1, 5);
    EXPECT_EQ(Text("NetRplDlg/MsgPageNo"), "  5/  5");

    CEGUI::Window* input = NetRplWindow("NetRplDlg/MsgToSend");
    CEGUI::Window* send = NetRplWindow("NetRplDlg/Send");
    ASSERT_TRUE(input && send);
    // Lines of 0 and 100 characters are both refused with the length error. The text is left in
    // the input.
    for (size_t length : {size_t(0), size_t(100)}) {
        SCOPED_TRACE(length);
        NetRplWindow("NetRplDlg/NetRpl/ErrorMsg")->setText("");
        input->setText(std::string(length, 'x'));
        // The click event is fired on the button directly.
        CEGUI::WindowEventArgs e(send);
        send->fireEvent(CEGUI::PushButton::EventClicked, e);
        EXPECT_EQ(Text("NetRplDlg/NetRpl/ErrorMsg"), u8"发送消息长度错误");
        EXPECT_EQ(input->getText().size(), length);  // kept for the user to shorten
    }
    NetRplWindow("NetRplDlg/NetRpl/ErrorMsg")->setText("");
    // 99 characters are accepted, and the input is emptied.
    input->setText(std::string(99, 'x'));
    CEGUI::WindowEventArgs e(send);
    send->fireEvent(CEGUI::PushButton::EventClicked, e);
    EXPECT_NE(Text("NetRplDlg/NetRpl/ErrorMsg"), u8"发送消息长度错误");
    EXPECT_EQ(input->getText(), "");  // taken for the lobby
}

TEST_F(NetRplWindowTest, TheLobbyTabReturnsToTheNewestPageAndTheFriendTabBlinksBlank) {
    ResetChatStores();
    LockNet();
    // Forty system lines fill the lobby store, which pages to three pages.
    for (int i = 0; i < 40; ++i) AddSystemChatLine((u"line " + std::u16string(1, char16_t(u'A' + i))).c_str(), &g_lobbyChatStore);
    UnlockNet();
    Open();
    EXPECT_EQ(Text("NetRplDlg/MsgPageNo"), "  3/  3") << "the lobby tab shows the newest page at once";
    CEGUI::Window* back = NetRplWindow("NetRplDlg/MsgPrePage");
    CEGUI::WindowEventArgs e(back);
    back->fireEvent(CEGUI::PushButton::EventClicked, e);
    // Going back one page from the newest sets the 0-based page to 1.
    ASSERT_EQ(g_netRplChatPage, 1);
    auto select = [](const char* tab) { dynamic_cast<CEGUI::RadioButton*>(NetRplWindow(tab))->setSelected(true); };
    select("NetRplDlg/MsgSelect/IM");
    select("NetRplDlg/MsgSelect/Chl");
    // Switching to the friend tab and back resets the page to -1, the newest. The pane then shows
    // the last line again.
    EXPECT_EQ(g_netRplChatPage, -1);
    EXPECT_EQ(Text("NetRplDlg/MsgPageNo"), "  3/  3");
    EXPECT_NE(Text("NetRplDlg/ChatMsg").find("line " + std::string(1, char('A' + 39))), std::string::npos);

    const std::string caption = Text("NetRplDlg/MsgSelect/IM");
    ASSERT_FALSE(caption.empty());
    // A blink state of 1 blanks the tab caption, and 0 restores the original caption.
    NetRplDlg::SetImTabBlink(1);
    EXPECT_EQ(Text("NetRplDlg/MsgSelect/IM"), "");
    NetRplDlg::SetImTabBlink(0);
    EXPECT_EQ(Text("NetRplDlg/MsgSelect/IM"), caption);
    CloseNetRplWindow();
    // Empties the stores, so later tests start without these lines.
    ClearChatStores();
}

// Window work that throws, of whatever kind, is logged under the routine's name (the chat
// pane) or skipped (the runtime's callbacks); the session and the window go on.
TEST_F(NetRplWindowTest, AnyExceptionOfTheWindowWorkIsCaught) {
    Open();
    CEGUI::Window* error = NetRplWindow("NetRplDlg/NetRpl/ErrorMsg");
    // The captureless subscriber lambdas can only read this mode if it is a static.
    static int thrown;
    // kQuiet lets text changes through, kOther throws a standard exception and kCegui throws a
    // CEGUI one.
    enum { kQuiet, kOther, kCegui };
    thrown = kQuiet;
    error->subscribeEvent(CEGUI::Window::EventTextChanged, CEGUI::Event::Subscriber([](const CEGUI::EventArgs&) -> bool {
                              if (thrown == kCegui) CEGUI_THROW(CEGUI::InvalidRequestException("error line gone"));
                              if (thrown == kOther) throw std::runtime_error("not CEGUI");
                              return false;
                          }));
    gui.ClearLog();
    SetResultCode(0x100);  // the line shows the text of a time-out
    thrown = kOther;
    // A non-CEGUI exception is logged as "unknown Error" followed by the routine's name.
    EXPECT_NO_THROW(NetRplDlg::InjectUpdateCBResult(1));
    EXPECT_TRUE(gui.LogContains("unknown Error InjectUpdateCBResult() in netrpl"));
    thrown = kQuiet;
    // The line is reset while quiet, so the next call writes a different text and the subscriber
    // runs again.
    error->setText("old");
    thrown = kCegui;
    EXPECT_NO_THROW(NetRplDlg::InjectUpdateCBResult(1));
    // A CEGUI exception is logged with its own message before the routine's name.
    EXPECT_TRUE(gui.LogContains("error line gone InjectUpdateCBResult() in netrpl"));
    thrown = kQuiet;
    error->setText("old");
    thrown = kOther;
    g_netRplTick = 9;  // the next update empties the error line
    EXPECT_NO_THROW(NetRplDlg::UpdateNetRplState(0));
    EXPECT_TRUE(gui.LogContains("unknown Error UpdateNetRplState() in netrpl"));

    // From here on the time line always throws. OnPlaybackPosition has to absorb this with no
    // exception escaping.
    NetRplWindow("NetRplDlg/NetRpl/TimeOb")
        ->subscribeEvent(CEGUI::Window::EventTextChanged,
                         CEGUI::Event::Subscriber([](const CEGUI::EventArgs&) -> bool { throw std::runtime_error("x"); }));
    EXPECT_NO_THROW(NetRplDlg::OnPlaybackPosition(10, 100, 0, 0, 0));
    // The error line is made quiet again before closing.
    thrown = kQuiet;
    CloseNetRplWindow();
}

// While the window is open the friend panes live in its friends tab, in the simple view;
// closing it gives them back to the lobby.
TEST_F(NetRplWindowTest, HostsTheFriendPanesWhileOpen) {
    // The three lobby containers are created under "Channel", so SetupChannelImPanel has somewhere
    // to build the friend panes.
    for (const char* name : {"IMList", "IMCtrl", "IMChatMsg"})
        channel->addChild(CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", name));
    SetupChannelImPanel();
    ASSERT_NE(FindWindow("Channel/IMList/IMList"), nullptr);

    Open();
    // Opening moves the panes into the window's IMChat area, so the lobby path no longer resolves.
    EXPECT_EQ(FindWindow("Channel/IMList/IMList"), nullptr);
    for (const char* pane : {"NetRplDlg/IMChat/IMList/IMList", "NetRplDlg/IMChat/IMCtrl/IMCtrl",
                             "NetRplDlg/IMChat/IMChatBox/IMChatBox"})
        EXPECT_NE(NetRplWindow(pane), nullptr) << pane;
    EXPECT_TRUE(ImState().simpleView);

    auto select = [](const char* tab) {
        auto* radio = dynamic_cast<CEGUI::RadioButton*>(NetRplWindow(tab));
        ASSERT_NE(radio, nullptr);
        radio->setSelected(true);
    };
    select("NetRplDlg/MsgSelect/IM");
    // The friend tab shows the list and activates the friend chat.
    EXPECT_TRUE(ImState().listShown && ImState().chatActive);
    // The line goes to the friend panes, which refuse it while signed off: it stays.
    CEGUI::Window* input = NetRplWindow("NetRplDlg/MsgToSend");
    CEGUI::Window* send = NetRplWindow("NetRplDlg/Send");
    ASSERT_TRUE(input && send);
    input->setText("to a friend");
    CEGUI::WindowEventArgs e(send);
    send->fireEvent(CEGUI::PushButton::EventClicked, e);
    EXPECT_EQ(input->getText(), "to a friend");
    // The refusal appears on the friend chat box's own error line.
    EXPECT_EQ(Text("NetRplDlg/IMChat/IMChatBox/IMChatBox/ErrorMsg"), u8"好友系统未登录...");
    select("NetRplDlg/MsgSelect/Chl");
    // Returning to the lobby tab hides the list and deactivates the friend chat.
    EXPECT_FALSE(ImState().listShown || ImState().chatActive);

    CloseNetRplWindow();
    // Closing hands the panes back to the lobby and leaves the simple view. DestroyImWindows then
    // removes them.
    EXPECT_NE(FindWindow("Channel/IMList/IMList"), nullptr);
    EXPECT_FALSE(ImState().simpleView);
    DestroyImWindows();
}

TEST_F(NetRplWindowTest, Kof97StatisticsOnlyWithEveryBlockAndNamesAsWritten) {
    // The second name contains square brackets and must appear in the list exactly as written.
    SetName(g_netRplEntry, 1, u"[spl='99']x");
    const std::u16string rom = u"kof97";
    // The rom name is copied with its terminator and cleared by the Remove guard, which also
    // uninstalls the reader.
    std::memcpy(g_currentRomName, rom.c_str(), (rom.size() + 1) * sizeof(char16_t));
    ASSERT_EQ(InstallMatchReader(u"kof97", 2, 1), 0);
    struct Remove {
        ~Remove() {
            RemoveMatchReader();
            g_currentRomName[0] = 0;
        }
    } remove;
    GameStateRecord state{};
    // The state and stats are read once from the installed reader and reused in both passes.
    GetMatchState(&state);
    MatchStats stats{};
    GetMatchStats(&stats);
    ASSERT_TRUE(state.hasDetail);
    auto* list = dynamic_cast<CEGUI::Listbox*>(NetRplWindow("NetRplDlg/ShowGameExtStat"));

    for (bool everyBlock : {true, false}) {
        SCOPED_TRACE(everyBlock);
        // The end of a watch empties the entry, so a copy is kept and put back at the end of each
        // pass.
        const WatchEntry entry = g_netRplEntry;
        Open();
        list = dynamic_cast<CEGUI::Listbox*>(NetRplWindow("NetRplDlg/ShowGameExtStat"));
        ASSERT_NE(list, nullptr);
        NetRplDlg::OnPlaybackStarted();
        MatchStats ending = stats;
        // Clearing the second versus block's detail makes one block missing. The list must then
        // stay hidden and empty.
        if (!everyBlock) ending.versus[1].detail = 0;
        NetRplDlg::OnGameState(&state, nullptr, &ending, nullptr, 1);
        NetRplDlg::OnPlaybackEnded();
        EXPECT_EQ(list->isVisible(), everyBlock);
        if (everyBlock) {
            ASSERT_GT(list->getItemCount(), 2u);
            // Each line starts with an escaped "[PLAYER-n]" tag. A backslash before each "[" keeps
            // the tag, and the bracket in a name, from being read as markup.
            EXPECT_EQ(std::string(list->getListboxItemFromIndex(0)->getText().c_str()), u8"\\[PLAYER-1]甲");
            bool second = false;
            for (size_t i = 0; i < list->getItemCount(); ++i)
                second |= std::string(list->getListboxItemFromIndex(i)->getText().c_str()) ==
                          "\\[PLAYER-2]\\[spl='99']x";
            EXPECT_TRUE(second);
        } else {
            EXPECT_EQ(list->getItemCount(), 0u);
        }
        // In both passes the detail copy is emptied once the watch ends.
        EXPECT_TRUE(g_netRplDetailCopy.blocks.empty());
        CloseNetRplWindow();
        g_netRplEntry = entry;
    }
}

}  // namespace
