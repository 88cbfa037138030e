// The replay list window on the Null renderer, without a network: the file list, play
// requests, export, speed and keys, the playback handlers, launch mode 1 and the
// statistics list.
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "emuvs/SessionStart.h"
#include "matchstate/Kof97Stats.h"
#include "matchstate/MatchState.h"
#include "tests/rpllist/RplListTest.h"
#include "tests/support/WaitLimit.h"

namespace {

using namespace rpltest;
using testsupport::Utf8;

// The fixture starts with no Replay folder; opening the window creates it, lists nothing and
// leaves the error text empty.
TEST_F(RplListTest, AMissingFolderIsCreatedAndListedEmpty) {
    ASSERT_FALSE(fs::exists(ReplayFolder()));
    CreateRplListWindow();
    ASSERT_TRUE(IsRplListWindowOpen());
    EXPECT_TRUE(fs::is_directory(ReplayFolder()));
    EXPECT_TRUE(ListTexts().empty());
    EXPECT_EQ(Text("RplListDlg/RplList/ErrorMsg"), "");
}

TEST_F(RplListTest, FilesOfAnyExtensionAreListedFoldersAreNot) {
    // Every regular file is listed whatever its extension, a non-ASCII name included, while a
    // directory named like a replay is skipped.
    for (const char* name : {"a.evp", "b.txt", "noext", u8"中文录像.evp"}) AddFile(name);
    fs::create_directories(ReplayFolder() / "sub.evp");
    CreateRplListWindow();
    std::vector<std::string> names = ListTexts();
    // Names are sorted before the comparison because the row order follows what the directory
    // listing returns.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.evp", "b.txt", "noext", u8"中文录像.evp"}));
    // Ids count the listed files in the order they came.
    CEGUI::Listbox* list = List();
    // Row ids run 0 to n-1 in listing order, so an id can be used as an index into the rows.
    for (size_t i = 0; i < list->getItemCount(); ++i) EXPECT_EQ(list->getListboxItemFromIndex(i)->getID(), i);

    // Refresh lists again from scratch.
    AddFile("c.evp");
    // Refresh builds the list again from the folder, so the added c.evp gives five rows and no
    // duplicates.
    gui.Click(RplListDlg::Find("RplListDlg/RplList/Refresh"));
    EXPECT_EQ(ListTexts().size(), 5u);
}

TEST_F(RplListTest, AnUnreadableFolderShowsTheListError) {
    // Root is not stopped by mode 0, so the folder would stay readable and the error could not
    // appear.
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
    AddFile("a.evp");
    ASSERT_EQ(chmod(ReplayFolder().c_str(), 0), 0);
    CreateRplListWindow();
    // Permissions come back right after the listing so the fixture can remove the folder; the list
    // was already read while it was unreadable.
    chmod(ReplayFolder().c_str(), 0755);
    EXPECT_TRUE(ListTexts().empty());
    EXPECT_EQ(Text("RplListDlg/RplList/ErrorMsg"), u8"获取录像列表失败");
}

TEST_F(RplListTest, PlayNeedsASelectionAndANameBelow64Characters) {
    // 59 + 4 gives a 63-character name, which is accepted; 60 + 4 gives 64, which is rejected.
    const std::string name63 = std::string(59, 'n') + ".evp";
    const std::string name64 = std::string(60, 'n') + ".evp";
    AddFile(name63);
    AddFile(name64);
    CreateRplListWindow();

    // OK with no selected row shows the no-selection text and leaves the loop in GUI mode.
    gui.Click(RplListDlg::Find("RplListDlg/RplList/OK"));
    EXPECT_EQ(Text("RplListDlg/RplList/ErrorMsg"), u8"未选定录像文件");
    EXPECT_EQ(g_liveMain.loopMode, kLoopGui);

    Play(name64);
    EXPECT_EQ(Text("RplListDlg/RplList/ErrorMsg"), u8"文件名过长");
    EXPECT_EQ(g_liveMain.loopMode, kLoopGui);
    // A rejected name sets neither play mode nor a pending restart.
    EXPECT_EQ(g_replayRestartPending, 0);

    Play(name63);
    EXPECT_EQ(Text("RplListDlg/RplList/ErrorMsg"), "");
    // An accepted request clears the error text, switches to play in LocalReplay mode, marks a
    // restart pending, widens the ASCII name into g_replayName and resets the speed to 1 with Spd1
    // selected.
    EXPECT_EQ(g_liveMain.loopMode, kLoopPlay);
    EXPECT_EQ(g_playMode, LocalReplay);
    EXPECT_EQ(g_replayRestartPending, 1);
    EXPECT_EQ(std::u16string(g_replayName), std::u16string(name63.begin(), name63.end()));
    EXPECT_TRUE(Selected("RplListDlg/RplList/Spd1"));
    EXPECT_EQ(g_emulationSpeed.load(), 1);
}

TEST_F(RplListTest, ADoubleClickOnTheListPlaysTheSelectedFile) {
    AddFile("double.evp");
    CreateRplListWindow();
    CEGUI::Listbox* list = List();
    list->setItemSelectState(size_t(0), true);
    CEGUI::MouseEventArgs args(list);
    args.button = CEGUI::LeftButton;
    // The double-click event is fired straight at the listbox with the left button; it acts like
    // OK on the selected first row.
    list->fireEvent(CEGUI::Window::EventMouseDoubleClick, args);
    EXPECT_EQ(g_liveMain.loopMode, kLoopPlay);
    EXPECT_EQ(std::u16string(g_replayName), u"double.evp");
}

TEST_F(RplListTest, TheStartRecordCarriesTheSettingsAndTheChoice) {
    // Each binding and hotkey gets its own value, so a slot copied to the wrong place in the
    // record shows up in the comparison.
    for (int i = 0; i < kConfigBindings; ++i) g_config.joyconfig[i] = 0x10 + i;
    for (int i = 0; i < kConfigHotkeys; ++i) {
        g_config.hotkeys[i].button = 0x40 + i;
        g_config.hotkeys[i].val = 0x10 << i;
    }
    g_config.useaudio = 0;
    g_config.audiovol = 1.0f;
    g_config.usevidsmooth = 0;
    g_config.usedirectopt = 1;
    g_config.forceportbase = 7000;
    AddFile("golden.evp");
    CreateRplListWindow();
    gui.Click(RplListDlg::Find("RplListDlg/RplList/Flv"));
    gui.Click(RplListDlg::Find("RplListDlg/RplList/Use480p"));
    Play("golden.evp");
    RplListDlg::OnPlaybackStarted();

    SessionStartRecord golden;
    // The golden record is zeroed, so the arrays a local replay leaves unset (names, ids, ports)
    // must also be zero in the real record.
    std::memset(&golden, 0, sizeof golden);
    for (int i = 0; i < kSessionKeyBindings; ++i) golden.keyBindings[i] = 0x10 + i;
    for (int i = 0; i < kSessionComboKeys; ++i) {
        golden.comboKeys[i] = 0x40 + i;
        golden.comboMasks[i] = 0x10u << i;
    }
    const SessionStartRecord& r = g_sessionRecord;
    EXPECT_EQ(0, std::memcmp(r.keyBindings, golden.keyBindings, sizeof golden.keyBindings));
    EXPECT_EQ(0, std::memcmp(r.comboKeys, golden.comboKeys, sizeof golden.comboKeys));
    EXPECT_EQ(0, std::memcmp(r.comboMasks, golden.comboMasks, sizeof golden.comboMasks));
    // A local replay takes part in no network session: slots and key are -1 and there are no
    // participants, while localPort still comes from forceportbase.
    EXPECT_EQ(r.localSlot, -1);
    EXPECT_EQ(r.sessionKey, -1);
    EXPECT_EQ(r.participantCount, 0);
    EXPECT_EQ(r.hostSlot, -1);
    EXPECT_EQ(0, std::memcmp(r.participantNames, golden.participantNames, sizeof golden.participantNames));
    EXPECT_EQ(0, std::memcmp(r.participantIds, golden.participantIds, sizeof golden.participantIds));
    EXPECT_EQ(0, std::memcmp(r.basePorts, golden.basePorts, sizeof golden.basePorts));
    EXPECT_EQ(r.rendezvousHost[0], 0);
    EXPECT_EQ(r.rendezvousPort, 7777u);
    // With Flv and Use480p clicked the play flags are 0x01|0x40|0x80; Avi alone gives 0x01|0x20
    // further down.
    EXPECT_EQ(r.playFlags, 0x01 | 0x40 | 0x80);
    EXPECT_EQ(std::u16string(r.replayName), u"golden.evp");
    EXPECT_EQ(r.soundFlags, 1);
    EXPECT_EQ(r.gameVolume, 0.0f);  // without sound the slider, and so the setting, is 0
    EXPECT_EQ(r.videoFlags, 1);
    EXPECT_EQ(r.inputFlags, 1);
    EXPECT_EQ(r.stateFlags, 0);
    EXPECT_EQ(r.inputDelay, 3);
    EXPECT_EQ(r.localPort, 7000);

    // The start consumes the pending restart, shows Backward and a disabled Forward at the newest
    // block, hides the statistics and installs both callbacks.
    EXPECT_EQ(g_replayRestartPending, 0);
    EXPECT_TRUE(RplListDlg::Find("RplListDlg/RplList/Backward")->isVisible());
    CEGUI::Window* forward = RplListDlg::Find("RplListDlg/RplList/Forward");
    EXPECT_TRUE(forward->isVisible());
    EXPECT_TRUE(forward->isDisabled());
    EXPECT_FALSE(RplListDlg::Find("RplListDlg/ShowGameExtStat")->isVisible());
    EXPECT_EQ(GetGameStateCallback(), &RplListDlg::OnGameState);
    EXPECT_EQ(GetReplayPositionCallback(), &RplListDlg::OnPlaybackPosition);
}

TEST_F(RplListTest, WithoutSoundTheSliderAndTheVolumeSettingAreZero) {
    g_config.useaudio = 0;
    g_config.audiovol = 0.8f;
    CreateRplListWindow();
    auto* bar = dynamic_cast<CEGUI::Scrollbar*>(RplListDlg::Find("RplListDlg/RplList/SetVol"));
    ASSERT_NE(bar, nullptr);
    EXPECT_GT(bar->getDocumentSize(), bar->getPageSize());
    EXPECT_EQ(bar->getScrollPosition(), 0.0f);
    // With sound off, opening the window sets the slider to 0 and writes 0 back into audiovol,
    // overwriting the 0.8.
    EXPECT_EQ(g_config.audiovol, 0.0f);

    g_config.useaudio = 1;
    // The volume follows the slider linearly over document size minus page size, so a quarter of
    // that range gives 0.25 once sound is on.
    bar->setScrollPosition((bar->getDocumentSize() - bar->getPageSize()) / 4);
    EXPECT_FLOAT_EQ(g_config.audiovol, 0.25f);
}

TEST_F(RplListTest, ExportWhilePlayingRestartsRecordingAndNoneStops) {
    AddFile("a.evp");
    CreateRplListWindow();
    Play("a.evp");
    RplListDlg::OnPlaybackStarted();
    g_sessionStop = 0;

    // Choosing Avi during playback sets the export flag, asks for a new playback and stops the
    // running session through g_sessionStop.
    gui.Click(RplListDlg::Find("RplListDlg/RplList/Avi"));
    EXPECT_EQ(g_rplListExportAvi, 1);
    EXPECT_EQ(g_replayRestartPending, 1);  // a new playback follows the stopped one
    EXPECT_EQ(g_sessionStop.load(), 1);
    // While a recording runs the format buttons are disabled; None stays usable so the export can
    // be stopped.
    for (const char* p : {"RplListDlg/RplList/Avi", "RplListDlg/RplList/Flv", "RplListDlg/RplList/Webm",
                          "RplListDlg/RplList/Use480p"})
        EXPECT_TRUE(RplListDlg::Find(p)->isDisabled()) << p;
    EXPECT_FALSE(RplListDlg::Find("RplListDlg/RplList/None")->isDisabled());
    RplListDlg::OnPlaybackStarted();
    EXPECT_EQ(g_sessionRecord.playFlags, 0x01 | 0x20);

    g_sessionStop = 0;
    // None stops the session without a restart and clears the Avi choice and its flag.
    gui.Click(RplListDlg::Find("RplListDlg/RplList/None"));
    EXPECT_EQ(g_sessionStop.load(), 1);
    EXPECT_EQ(g_replayRestartPending, 0);  // stopped, not started again
    EXPECT_TRUE(Selected("RplListDlg/RplList/None"));
    EXPECT_FALSE(Selected("RplListDlg/RplList/Avi"));
    EXPECT_EQ(g_rplListExportAvi, 0);
}

TEST_F(RplListTest, TheEndTextsFollowTheExportAndTheSessionResult) {
    struct Case {
        uint8_t avi, flv, webm;
        int32_t result;
        const char* shown;
    };
    // No export with success shows the plain end text; each format shows its output folder; a
    // nonzero result shows the session error, even with Avi set.
    const Case cases[] = {
        {0, 0, 0, 0, u8"录像播放结束"},
        {1, 0, 0, 0, u8"保存在.\\Replay\\AVI"},
        {0, 1, 0, 0, u8"保存在.\\Replay\\FLV"},
        {0, 0, 1, 0, u8"保存在.\\Replay\\WEBM"},
        {1, 0, 0, 1, u8"回放文件错误"},
    };
    AddFile("a.evp");
    CreateRplListWindow();
    // Every case plays and ends on the same window, so each end must also reset the loop mode, the
    // seek buttons, Avi and the statistics list.
    for (const Case& c : cases) {
        Play("a.evp");
        RplListDlg::OnPlaybackStarted();
        g_rplListExportAvi = c.avi;
        g_rplListExportFlv = c.flv;
        g_rplListExportWebm = c.webm;
        g_lastSessionResult = c.result;
        const std::u16string error = u"回放文件错误";
        // The error text is copied with its terminating zero, which the end text is read up to.
        std::copy(error.begin(), error.end() + 1, g_lastSessionError);
        RplListDlg::OnPlaybackEnded();
        EXPECT_EQ(Text("RplListDlg/RplList/ErrorMsg"), c.shown);
        EXPECT_EQ(g_liveMain.loopMode, kLoopGui);
        EXPECT_FALSE(RplListDlg::Find("RplListDlg/RplList/Backward")->isVisible());
        EXPECT_FALSE(RplListDlg::Find("RplListDlg/RplList/Forward")->isVisible());
        EXPECT_FALSE(RplListDlg::Find("RplListDlg/RplList/Avi")->isDisabled());
        EXPECT_FALSE(RplListDlg::Find("RplListDlg/ShowGameExtStat")->isVisible());
    }
}

TEST_F(RplListTest, PlayWhilePlayingRestartsWithoutEndTexts) {
    AddFile("a.evp");
    AddFile("b.evp");
    CreateRplListWindow();
    Play("a.evp");
    RplListDlg::OnPlaybackStarted();
    RplListDlg::OnPlaybackPosition(600, 300);
    const std::string during = Text("RplListDlg/RplList/ErrorMsg");
    // A play request during playback marks a restart, so the end of the stopped session keeps play
    // mode, writes no end text and consumes the pending flag.
    Play("b.evp");
    EXPECT_EQ(g_replayRestartPending, 1);
    RplListDlg::OnPlaybackEnded();  // the stopped session ends
    EXPECT_EQ(g_liveMain.loopMode, kLoopPlay);
    EXPECT_EQ(Text("RplListDlg/RplList/ErrorMsg"), "");  // cleared by the play request only
    EXPECT_NE(during, "");
    EXPECT_EQ(g_replayRestartPending, 0);
    RplListDlg::OnPlaybackStarted();
    // The next start takes its name from the second request, b.evp.
    EXPECT_EQ(std::u16string(g_sessionRecord.replayName), u"b.evp");
}

TEST_F(RplListTest, PositionTextsShowClockAndPercent) {
    CreateRplListWindow();
    struct Case {
        int32_t total, current;
        const char* position;
    };
    // At 60 frames a second 1950 frames are 32.5 s, shown as 0:32 and 50%; 5000 frames past a 3900
    // total show 1:23 with the percent capped at 100; a zero total shows 100%.
    const Case cases[] = {
        {3900, 0, " 0: 0: 0   0%"},
        {3900, 1950, " 0: 0:32  50%"},
        {3900, 3900, " 0: 1: 5 100%"},
        {3900, 5000, " 0: 1:23 100%"},
        {0, 0, " 0: 0: 0 100%"},
    };
    for (const Case& c : cases) {
        RplListDlg::OnPlaybackPosition(c.total, c.current);
        EXPECT_EQ(Text("RplListDlg/RplList/ErrorMsg"), c.position);
    }
    // StatusMsg0 shows the total length at 100% whatever the current frame is; 3900 frames give
    // 1:05.
    RplListDlg::OnPlaybackPosition(3900, 10);
    EXPECT_EQ(Text("RplListDlg/RplList/StatusMsg0"), " 0: 1: 5 100%");
    // 435719 frames are 7261 s, that is 2 h 1 min 1 s.
    RplListDlg::OnPlaybackPosition(60 * 60 * 60 * 2 + 60 * 61 + 59, 10);
    EXPECT_EQ(Text("RplListDlg/RplList/StatusMsg0"), " 2: 1: 1 100%");
}

// The volume is the sound output's, which exists only in a session: the playback test
// checks it.
TEST_F(RplListTest, F1PausesF2ResumesF5RunsFastest) {
    AddFile("a.evp");
    g_config.audiovol = 0.5f;
    CreateRplListWindow();
    Play("a.evp");
    // F1 selects Spd0 and sets the speed to 0, and F2 goes back to Spd1 and 1.
    gui.KeyPress(CEGUI::Key::F1);
    EXPECT_TRUE(Selected("RplListDlg/RplList/Spd0"));
    EXPECT_FALSE(Selected("RplListDlg/RplList/Spd1"));
    EXPECT_EQ(g_emulationSpeed.load(), 0);
    gui.KeyPress(CEGUI::Key::F2);
    EXPECT_TRUE(Selected("RplListDlg/RplList/Spd1"));
    EXPECT_FALSE(Selected("RplListDlg/RplList/Spd0"));
    EXPECT_EQ(g_emulationSpeed.load(), 1);
    // F5 sets the speed to 8, the fastest setting.
    gui.KeyPress(CEGUI::Key::F5);
    EXPECT_EQ(g_emulationSpeed.load(), 8);
}

TEST_F(RplListTest, TabTogglesTheGameOnlyViewOnlyWhilePlaying) {
    AddFile("a.evp");
    CreateRplListWindow();
    // Outside play Tab changes neither the flag nor the view.
    gui.KeyPress(CEGUI::Key::Tab);
    EXPECT_EQ(g_rplListGameOnly, 0);
    EXPECT_EQ(IsGameOnlyView(), 0);
    Play("a.evp");
    // While playing each Tab flips the flag and the game-only view together.
    gui.KeyPress(CEGUI::Key::Tab);
    EXPECT_EQ(g_rplListGameOnly, 1);
    EXPECT_EQ(IsGameOnlyView(), 1);
    gui.KeyPress(CEGUI::Key::Tab);
    EXPECT_EQ(g_rplListGameOnly, 0);
    EXPECT_EQ(IsGameOnlyView(), 0);
}

TEST_F(RplListTest, EscapeClosesAndGivesTheLobbyBack) {
    CreateRplListWindow();
    // Escape closes the window, keeps GUI mode, does not leave the lobby and releases the window's
    // frame image.
    gui.KeyPress(CEGUI::Key::Escape);
    EXPECT_FALSE(IsRplListWindowOpen());
    EXPECT_EQ(g_liveMain.loopMode, kLoopGui);
    EXPECT_EQ(g_lobbyExits, 0);
    EXPECT_FALSE(CEGUI::ImageManager::getSingleton().isDefined("RplList/Frame"));
}

TEST_F(RplListTest, LaunchMode1PlaysAtOnceWithoutChatAndClosingLeavesTheLobby) {
    g_launchMode = kLaunchReplay;
    AddFile("a.evp");
    CreateRplListWindow();
    // In replay launch mode the list stays empty although a.evp exists, and play starts when the
    // window is created.
    EXPECT_TRUE(ListTexts().empty());
    EXPECT_EQ(g_liveMain.loopMode, kLoopPlay);
    EXPECT_EQ(g_playMode, LocalReplay);
    // g_replayName stays empty, so the start record carries no name.
    EXPECT_EQ(g_replayName[0], 0);
    EXPECT_EQ(g_rplListChatTarget, 0);
    // Refresh, OK and the chat send stay out of use, and OK stays disabled after the end too.
    EXPECT_TRUE(RplListDlg::Find("RplListDlg/RplList/Refresh")->isDisabled());
    EXPECT_TRUE(RplListDlg::Find("RplListDlg/RplList/OK")->isDisabled());
    EXPECT_FALSE(RplListDlg::Find("RplListDlg/Send")->isVisible());
    RplListDlg::OnPlaybackStarted();
    EXPECT_EQ(g_sessionRecord.replayName[0], 0);
    RplListDlg::OnPlaybackEnded();
    EXPECT_TRUE(RplListDlg::Find("RplListDlg/RplList/OK")->isDisabled());
    // Exit in this mode closes the window and leaves the lobby, counted in g_lobbyExits.
    gui.Click(RplListDlg::Find("RplListDlg/RplList/Exit"));
    EXPECT_FALSE(IsRplListWindowOpen());
    EXPECT_EQ(g_lobbyExits, 1);
}

TEST_F(RplListTest, TheScoreLineFollowsTheTitleKind) {
    CreateRplListWindow();
    const int32_t players = g_corePlayerCount;
    g_corePlayerCount = 4;
    struct Case {
        uint32_t kind;
        int64_t gains[4];
        const char* line;
    };
    // The cases show the coop line naming the highest bestGain, starting from 1P at 0, with only a
    // strictly larger gain replacing it: a 500 tie keeps 2P, an all-negative row keeps 1P 0, and
    // 5000000000 is shown in full.
    const Case cases[] = {
        {kMatchCoop, {0, 0, 0, 0}, "HI-[1P] 0"},
        {kMatchCoop, {10, 500, 500, 3}, "HI-[2P] 500"},
        {kMatchCoop, {-5, -1, 0, 0}, "HI-[1P] 0"},
        {kMatchCoop, {1, 2, 3, 5000000000LL}, "HI-[4P] 5000000000"},
    };
    for (const Case& c : cases) {
        GameStateRecord state{};
        state.kind = c.kind;
        for (int i = 0; i < 4; ++i) state.coop[i].bestGain = c.gains[i];
        MatchStats stats{};
        RplListDlg::OnGameState(&state, nullptr, &stats, nullptr, 1);
        EXPECT_EQ(Text("RplListDlg/RplList/StatusMsg1"), c.line);
    }
    GameStateRecord versus{};
    versus.kind = kMatchVersus;
    versus.versus[0].wins = 3;
    versus.versus[1].wins = 12;
    MatchStats stats{};
    RplListDlg::OnGameState(&versus, nullptr, &stats, nullptr, 1);
    // The versus line pads each win count to two characters.
    EXPECT_EQ(Text("RplListDlg/RplList/StatusMsg1"), "[1P]  3 : [2P] 12");

    // Between the 12th calls nothing is written.
    versus.versus[0].wins = 4;
    // With the last argument 0 the texts are written only on certain frame ticks; the loop steps
    // until the counter reaches a point where the next call should fall between writes.
    EXPECT_TRUE(testsupport::StepsUntil([&] { RplListDlg::OnGameState(&versus, nullptr, &stats, nullptr, 0); },
                                        [] { return (g_rplListFrameTick + 1) % 12 == 1; }, 12))
        << "the frame count did not come round within 12 calls: " << g_rplListFrameTick;
    const std::string before = Text("RplListDlg/RplList/StatusMsg1");
    RplListDlg::OnGameState(&versus, nullptr, &stats, nullptr, 0);
    // That next call must leave the old text although player 1's wins changed to 4.
    EXPECT_EQ(Text("RplListDlg/RplList/StatusMsg1"), before);
    g_corePlayerCount = players;
}

// kof97 detail blocks from the real reader's allocation; player 1 picked two characters,
// player 2 none.
class RplListStats : public RplListTest {
protected:
    // Each stats test runs with kof97 as the ROM, two players and the real kof97 reader; TearDown
    // removes the reader and restores the player count.
    void SetUp() override {
        RplListTest::SetUp();
        const std::u16string rom = u"kof97";
        std::copy(rom.begin(), rom.end() + 1, g_currentRomName);
        players_ = g_corePlayerCount;
        g_corePlayerCount = 2;
        ASSERT_EQ(InstallMatchReader(u"kof97", 2, 1), 0);
    }
    void TearDown() override {
        RemoveMatchReader();
        g_corePlayerCount = players_;
        RplListTest::TearDown();
    }
    // The reader's records with its detail blocks filled as a match would.
    void EndPlayback() {
        // The records come from the installed reader, so the detail blocks have the layout and
        // size it allocated.
        GameStateRecord state;
        MatchStats stats;
        GetMatchState(&state);
        GetMatchStats(&stats);
        ASSERT_TRUE(state.hasDetail);
        auto* p1 = reinterpret_cast<Kof97Detail*>(MatchDetailBlock(stats.versus[0].detail));
        ASSERT_NE(p1, nullptr);
        p1->matches = 1;
        p1->characters[3].picks = 2;
        // Player 1 gets one match and picks of characters 3 and 7; player 2's block is left empty.
        p1->characters[7].picks = 1;
        RplListDlg::OnGameState(&state, nullptr, &stats, nullptr, 1);
        RplListDlg::OnPlaybackEnded();
    }
    int32_t players_ = 0;
};

TEST_F(RplListStats, Kof97ListsBothPlayersAfterTheEnd) {
    CreateRplListWindow();
    RplListDlg::OnPlaybackStarted();
    EndPlayback();
    // After the list is built the detail copy is freed, so nothing carries over to the next
    // playback.
    EXPECT_EQ(g_rplListDetailCopy.blocks, nullptr);  // dropped after showing
    CEGUI::Window* list = RplListDlg::Find("RplListDlg/ShowGameExtStat");
    EXPECT_TRUE(list->isVisible());
    const std::vector<std::string> rows = ListTexts("RplListDlg/ShowGameExtStat");
    ASSERT_GE(rows.size(), 12u);
    const auto second = std::find(rows.begin(), rows.end(), "\\[PLAYER-2]");
    ASSERT_NE(second, rows.end());
    const std::vector<std::string> one(rows.begin(), second), two(second, rows.end());
    // Player 1: the item, the summary header and row, the character header, a row per
    // picked character, a blank.
    ASSERT_EQ(one.size(), 7u);
    EXPECT_EQ(one[0], "\\[PLAYER-1]");
    // Rows 1 to 5 all begin with the same markup prefix as summary and character rows.
    for (size_t i : {1u, 2u, 3u, 4u, 5u}) EXPECT_EQ(one[i].rfind("[spl='45.0']", 0), 0u) << one[i];
    EXPECT_EQ(one[6], " ");
    // Player 2 picked nobody: "-" under the character header.
    ASSERT_EQ(two.size(), 6u);
    EXPECT_EQ(two[4], "-");
    EXPECT_EQ(two[5], " ");
    // Both players share the summary and character header texts.
    EXPECT_EQ(two[1], one[1]);
    EXPECT_EQ(two[3], one[3]);
    // Item ids count every row of the list.
    auto* box = dynamic_cast<CEGUI::Listbox*>(list);
    // The last id equals its index, so the ids run over both players' rows without a gap.
    EXPECT_EQ(box->getListboxItemFromIndex(rows.size() - 1)->getID(), rows.size() - 1);
}

TEST_F(RplListStats, AnotherTitleOrARestartShowsNoList) {
    CreateRplListWindow();
    const std::u16string rom = u"sf2";
    std::copy(rom.begin(), rom.end() + 1, g_currentRomName);
    RplListDlg::OnPlaybackStarted();
    EndPlayback();
    // With a ROM other than kof97 no statistics list appears and the plain end text is shown.
    EXPECT_FALSE(RplListDlg::Find("RplListDlg/ShowGameExtStat")->isVisible());
    EXPECT_EQ(Text("RplListDlg/RplList/ErrorMsg"), u8"录像播放结束");

    const std::u16string kof = u"kof97";
    std::copy(kof.begin(), kof.end() + 1, g_currentRomName);
    AddFile("a.evp");
    gui.Click(RplListDlg::Find("RplListDlg/RplList/Refresh"));
    Play("a.evp");
    RplListDlg::OnPlaybackStarted();
    // A second play request before the end marks a restart, so the end belongs to a stopped
    // session: no list is shown and the detail copy is still dropped.
    Play("a.evp");
    EndPlayback();
    EXPECT_FALSE(RplListDlg::Find("RplListDlg/ShowGameExtStat")->isVisible());
    EXPECT_EQ(g_rplListDetailCopy.blocks, nullptr);
}

}  // namespace

namespace {

using namespace rpltest;

// The redraw-rate answer of the window: fast outside a local replay and while the chat
// input has the focus; during a replay fast only for 10 s after the user moved the mouse.
TEST_F(RplListTest, RedrawRateFollowsTheUserDuringAReplay) {
    AddFile("a.evp");
    CreateRplListWindow();
    // Outside play mode 1 the window always wants fast redraws.
    EXPECT_TRUE(RplListDlg::WantsFastRedraw());  // not in play mode 1
    Play("a.evp");
    // Focus is moved to the replay list so that the chat input does not hold it.
    RplListDlg::Find("RplListDlg/RplList/ReplayList")->activate();
    EXPECT_TRUE(RplListDlg::WantsFastRedraw());  // awake since the window opened
    // 10001 ms after the window opened, with no mouse movement, redraws slow down.
    gui.Clock().Advance(10001);
    EXPECT_FALSE(RplListDlg::WantsFastRedraw());

    // Two quick moves over the picture carry the cursor far enough: awake again.
    gui.Clock().Advance(5000);
    for (float x : {100.0f, 140.0f, 180.0f}) {
        // Three moves 40 px apart, 100 ms each, are enough movement to wake fast redraws again for
        // another 10 s.
        gui.MoveMouse(x, 200.0f);
        gui.Clock().Advance(100);
    }
    EXPECT_TRUE(RplListDlg::WantsFastRedraw());
    gui.Clock().Advance(10001);
    EXPECT_FALSE(RplListDlg::WantsFastRedraw());

    // Focus in the chat input asks for fast redraws even during the replay.
    RplListDlg::Find("RplListDlg/MsgToSend")->activate();
    EXPECT_TRUE(RplListDlg::WantsFastRedraw());
}

}  // namespace
