// The replay list window around real playbacks: an offline stand-in kof97 session with its
// match scenario writes the replay, the window lists and plays it through the session
// runner as the main loop would, with the GUI on the Null renderer.
#include <cmath>
#include <cstdio>
#include <fstream>

#include "../emuvs-session/SessionFixture.h"
#include "base/Config.h"
#include "base/LaunchCommandLine.h"
#include "app/TvxLiveMain.h"
#include "tests/support/NullGui.h"
#include "tests/support/PendingWindow.h"
#include "ui/game/PlayModeDispatch.h"
#include "ui/game/RplListInternal.h"

namespace sessiontest {
namespace {

constexpr int32_t kRecordedFrames = 900;

std::string Text(const char* path) {
    CEGUI::Window* w = RplListDlg::Find(path);
    return w ? std::string(w->getText().c_str()) : std::string("<no window>");
}

std::vector<std::string> Rows(const char* path) {
    std::vector<std::string> out;
    auto* list = dynamic_cast<CEGUI::Listbox*>(RplListDlg::Find(path));
    for (size_t i = 0; list && i < list->getItemCount(); ++i)
        out.push_back(list->getListboxItemFromIndex(i)->getText().c_str());
    return out;
}

class Playback : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        gui_.Reset();
        savedConfig_ = g_config;
        g_config.useaudio = 1;
        g_config.audiovol = 0.5f;
        g_config.forceportbase = -1;
        g_launchMode = kLaunchOrdinary;
        g_liveMain.loopMode = kLoopGui;

        ASSERT_NO_FATAL_FAILURE(RecordScenarioMatch("kof97", "rplplayback", kRecordedFrames));
        const std::u16string rom = u"kof97";
        std::copy(rom.begin(), rom.end() + 1, g_currentRomName);
        fs::copy_file(ReplayPath("kof97", "LastReplay.evp"), ReplayPath("kof97", "match.evp"));

        OpenPendingWindow("Channel", "lobby", "");
        // What the lobby holds covers the main window, as in the real one: the stand-in's frame
        // and title lie outside.
        testsupport::CoverDisplayWithInside(FindWindow("Channel"));
        CreateRplListWindow();
        ASSERT_TRUE(IsRplListWindowOpen());
    }
    void TearDown() override {
        CloseRplListWindow();
        ClosePendingWindow("Channel");
        gui_.Reset();
        g_config = savedConfig_;
        g_currentRomName[0] = 0;
        g_liveMain.loopMode = kLoopGui;
        SessionTest::TearDown();
    }

public:
    void Select(const std::string& name) {
        auto* list = dynamic_cast<CEGUI::Listbox*>(RplListDlg::Find("RplListDlg/RplList/ReplayList"));
        ASSERT_NE(list, nullptr);
        list->clearAllSelections();
        CEGUI::ListboxItem* item = list->findItemWithText(testsupport::Utf8(name), nullptr);
        ASSERT_NE(item, nullptr) << name;
        list->setItemSelectState(item, true);
    }
    void Press(const char* path) { gui_.Click(RplListDlg::Find(path)); }

protected:

    // The main loop's play passes through the play-mode dispatch until it returns to GUI
    // mode; the sessions run.
    int RunPlayPasses() {
        int sessions = 0;
        while (g_liveMain.loopMode == kLoopPlay && sessions < 5) {
            EXPECT_EQ(g_playMode, LocalReplay);
            OnGameStarted();
            RunLoopSession();
            OnGameEnded();
            ++sessions;
        }
        return sessions;
    }

    testsupport::NullGui& gui_ = testsupport::NullGui::Get();
    ConfigData savedConfig_;
};

TEST_F(Playback, PlaysToTheEndAndListsTheStatistics) {
    Select("match.evp");
    Press("RplListDlg/RplList/OK");
    EXPECT_EQ(RunPlayPasses(), 1);
    EXPECT_EQ(g_liveMain.loopMode, kLoopGui);
    EXPECT_EQ(Text("RplListDlg/RplList/ErrorMsg"), u8"录像播放结束");
    EXPECT_EQ(Text("RplListDlg/RplList/StatusMsg0"), " 0: 0:15 100%");
    EXPECT_EQ(Text("RplListDlg/RplList/StatusMsg1").rfind("[1P]", 0), 0u);
    EXPECT_FALSE(RplListDlg::Find("RplListDlg/RplList/Forward")->isVisible());
    const std::vector<std::string> rows = Rows("RplListDlg/ShowGameExtStat");
    ASSERT_FALSE(rows.empty());
    EXPECT_TRUE(RplListDlg::Find("RplListDlg/ShowGameExtStat")->isVisible());
    EXPECT_EQ(rows.front(), "\\[PLAYER-1]");
    EXPECT_NE(std::find(rows.begin(), rows.end(), "\\[PLAYER-2]"), rows.end());
    EXPECT_EQ(rows.back(), " ");
}

// OK pressed during the playback: the running session ends and the next starts at once,
// without the end texts between them.
TEST_F(Playback, OkWhilePlayingRestartsWithoutEndTexts) {
    fs::copy_file(ReplayPath("kof97", "match.evp"), ReplayPath("kof97", "again.evp"));
    Press("RplListDlg/RplList/Refresh");
    Select("match.evp");
    Press("RplListDlg/RplList/OK");
    static std::vector<std::string>* seen;
    std::vector<std::string> texts;
    seen = &texts;
    // A timer pass of a drawn frame presses OK again, on the other file.
    static Playback* self;
    self = this;
    AddTimer(
        [](TimerArg) {
            self->Select("again.evp");
            self->Press("RplListDlg/RplList/OK");
            seen->push_back(Text("RplListDlg/RplList/ErrorMsg"));
        },
        0, 0, 1, 0);
    EXPECT_EQ(RunPlayPasses(), 2);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(std::u16string(g_sessionRecord.replayName), u"again.evp");
    EXPECT_EQ(Text("RplListDlg/RplList/ErrorMsg"), u8"录像播放结束");
}

TEST_F(Playback, AFailingSessionShowsItsErrorEvenWithAvi) {
    Select("match.evp");
    Press("RplListDlg/RplList/Avi");
    Press("RplListDlg/RplList/OK");
    fs::remove(ReplayPath("kof97", "match.evp"));
    EXPECT_EQ(RunPlayPasses(), 1);
    EXPECT_NE(g_lastSessionResult, 0);
    EXPECT_EQ(Text("RplListDlg/RplList/ErrorMsg"), U16ToUtf8(g_lastSessionError));
    EXPECT_NE(Text("RplListDlg/RplList/ErrorMsg"), u8"保存在.\\Replay\\AVI");
    EXPECT_FALSE(RplListDlg::Find("RplListDlg/RplList/Avi")->isDisabled());
}

// F1 and F2 from a timer pass between drawn frames, as the user's keys arrive.
struct PauseScript {
    static inline testsupport::NullGui* gui = nullptr;
    static inline int calls = 0;
    static inline int pausedFrames = 0;
    static inline float pausedVolume = -1.0f;
    static inline float resumedVolume = -1.0f;
    static void Tick(TimerArg) {
        gui->Clock().Advance(16);  // a frame's time passes on the test clock
        if (++calls == 1) {
            gui->KeyPress(CEGUI::Key::F1);
            pausedVolume = GetGameVolume();
            return;
        }
        if (g_emulationSpeed.load() == 0 && ++pausedFrames == 30) {
            gui->KeyPress(CEGUI::Key::F2);
            resumedVolume = GetGameVolume();
        }
    }
};

TEST_F(Playback, F1PausesAndMutesTheRunningReplayF2ResumesIt) {
    Select("match.evp");
    Press("RplListDlg/RplList/OK");
    PauseScript::gui = &gui_;
    PauseScript::calls = PauseScript::pausedFrames = 0;
    AddTimer(PauseScript::Tick, 0, 0, 0, 0);
    EXPECT_EQ(RunPlayPasses(), 1);
    RemoveTimer(PauseScript::Tick, 0);
    EXPECT_EQ(PauseScript::pausedFrames, 30);
    EXPECT_EQ(PauseScript::pausedVolume, 0.0f);
    EXPECT_FLOAT_EQ(PauseScript::resumedVolume, float(std::log10(0.5 * 9 + 1)));
    EXPECT_EQ(Text("RplListDlg/RplList/ErrorMsg"), u8"录像播放结束");
    EXPECT_EQ(Text("RplListDlg/RplList/StatusMsg0"), " 0: 0:15 100%");
}


// A replay launch: the window plays the command-line file at once, whatever the Replay
// folder holds, and keeps its list and OK out of use afterwards.
TEST_F(Playback, LaunchMode1PlaysTheCommandLineFile) {
    CloseRplListWindow();
    const fs::path launchFile = folder_->Dir() / "launched.evp";
    fs::rename(ReplayPath("kof97", "match.evp"), launchFile);
    const std::string path = launchFile.string();
    std::snprintf(g_launchFile, sizeof g_launchFile, "%s", path.c_str());
    g_launchMode = kLaunchReplay;
    CreateRplListWindow();
    EXPECT_EQ(g_liveMain.loopMode, kLoopPlay);
    EXPECT_EQ(RunPlayPasses(), 1);
    EXPECT_EQ(g_lastSessionResult, 0) << U16ToUtf8(g_lastSessionError);
    EXPECT_EQ(Text("RplListDlg/RplList/ErrorMsg"), u8"录像播放结束");
    EXPECT_EQ(Text("RplListDlg/RplList/StatusMsg0"), " 0: 0:15 100%");
    EXPECT_TRUE(RplListDlg::Find("RplListDlg/RplList/OK")->isDisabled());
    CloseRplListWindow();
    g_launchMode = kLaunchOrdinary;
    g_launchFile[0] = 0;
}

// Backward during the playback steps back a rewind block: the position goes back and
// Forward, disabled at the newest block, becomes usable.
struct SeekScript {
    static inline testsupport::NullGui* gui = nullptr;
    static inline int calls = 0;
    static inline bool forwardAtHead = false;
    static inline std::string before, after;
    static inline bool forwardAfter = false;
    static void Tick(TimerArg) {
        gui->Clock().Advance(16);
        ++calls;
        if (calls == 700) {
            forwardAtHead = RplListDlg::Find("RplListDlg/RplList/Forward")->isDisabled();
            before = Text("RplListDlg/RplList/ErrorMsg");
            gui->Click(RplListDlg::Find("RplListDlg/RplList/Backward"));
        } else if (calls == 702) {
            after = Text("RplListDlg/RplList/ErrorMsg");
            forwardAfter = !RplListDlg::Find("RplListDlg/RplList/Forward")->isDisabled();
        }
    }
};

TEST_F(Playback, BackwardStepsBackAndEnablesForward) {
    Select("match.evp");
    Press("RplListDlg/RplList/OK");
    SeekScript::gui = &gui_;
    SeekScript::calls = 0;
    AddTimer(SeekScript::Tick, 0, 0, 0, 0);
    EXPECT_EQ(RunPlayPasses(), 1);
    RemoveTimer(SeekScript::Tick, 0);
    EXPECT_TRUE(SeekScript::forwardAtHead);
    EXPECT_EQ(SeekScript::before, " 0: 0:11  77%");
    EXPECT_LT(SeekScript::after, SeekScript::before);
    EXPECT_TRUE(SeekScript::forwardAfter);
    EXPECT_EQ(Text("RplListDlg/RplList/ErrorMsg"), u8"录像播放结束");
}

}  // namespace
}  // namespace sessiontest
