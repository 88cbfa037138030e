// The main object on a real device under Xvfb: start-up order, GUI frames with timer
// passes, a play-mode pass whose session fails at once, shutdown order, and no thread
// left afterwards.
#include <CEGUI/CEGUI.h>
#include <gtest/gtest.h>
#include <irrlicht.h>

#include <cstdlib>
#include <string>

#include "tests/support/ProgramFolder.h"
#include "StepRecorder.h"
#include "emuvs/CoreLoader.h"
#include "base/LaunchCommandLine.h"
#include "base/TextConv.h"
#include "base/TimerManager.h"
#include "app/TvxLiveMain.h"
#include "app/WindowTreeDump.h"
#include "ui/game/PlayModeDispatch.h"

namespace {

using testapp::Names;

// Like a window: after some GUI frames it starts a game, some frames later it quits.
int g_ticks = 0;
void Script(TimerArg) {
    if (++g_ticks == 5) {
        g_playMode = OfflineGame;
        g_liveMain.loopMode = kLoopPlay;
    }
    if (g_ticks == 10) g_liveMain.quitFlag = 1;
}
void Quit(TimerArg) { g_liveMain.quitFlag = 1; }

class GuiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        testsupport::ClearProgramSwitches();
        setenv("TOLVEX_NO_MSGBOX", "1", 1);
        std::filesystem::current_path(testsupport::MakeProgramFolder("gui", false));
    }
    void SetUp() override {
        threadsBefore_ = testsupport::ThreadCount();
        g_liveMain.quitFlag = 0;
        g_liveMain.loopMode = kLoopGui;
        recorder_.Force("ChooseLoginServer", 0);
    }
    testapp::StepRecorder recorder_;
    size_t threadsBefore_ = 0;
};

TEST_F(GuiTest, RunsFramesAndAPlayPassThenShutsDownInOrder) {
    g_launchMode = kLaunchOrdinary;
    ASSERT_EQ(g_liveMain.Init(), 0) << U16ToUtf8(g_liveMain.errorText);
    EXPECT_EQ(recorder_.steps(),
              testapp::Join({testapp::kServicesUp,
                             {"CreateDeviceAndGui", "SetGameVideoContext", "SetScale2x",
                              "OnlineConfigManager::StartLoad", "CreateLoginWindow",
                              "AnnouncementThread", "InitUserInfoCache", "AvatarSystem::Init",
                              "CheckCompanionPrograms"}}));
    ASSERT_NE(g_liveMain.GetDevice(), nullptr);

    CEGUI::GUIContext& gui = CEGUI::System::getSingleton().getDefaultGUIContext();
    ASSERT_NE(gui.getRootWindow(), nullptr);
    EXPECT_EQ(gui.getRootWindow()->getName(), "background_wnd");
    EXPECT_EQ(gui.getDefaultFont()->getName(), "chinese");
    EXPECT_TRUE(gui.getRootWindow()->isChild("LoginDlg"));

    // Timers run once per GUI frame; a window switches to play mode, then quits.
    g_ticks = 0;
    AddTimer(&Script, 0, 0, 0, 0);
    recorder_.Clear();
    g_liveMain.Run();
    EXPECT_EQ(recorder_.steps(), (Names{"InstallWindowHooks", "RemoveWindowHooks"}));
    EXPECT_EQ(g_ticks, 10);
    EXPECT_EQ(g_liveMain.loopMode, kLoopGui);
    EXPECT_NE(g_lastSessionResult, 0);
    EXPECT_EQ(std::u16string(g_lastSessionError), std::u16string(GetCoreErrorText()));

    recorder_.Clear();
    EXPECT_EQ(g_liveMain.Shutdown(), 0);
    EXPECT_EQ(recorder_.steps(), testapp::kShutdown);
    EXPECT_FALSE(gui.getRootWindow()->isChild("LoginDlg"));
    g_liveMain.DestroyDeviceAndGui();
    EXPECT_EQ(g_liveMain.GetDevice(), nullptr);
    EXPECT_EQ(CEGUI::System::getSingletonPtr(), nullptr);
    EXPECT_EQ(testsupport::ThreadCount(), threadsBefore_);
}

// A replay launch opens the channel window, the loader and the replay list instead.
TEST_F(GuiTest, ReplayLaunchOpensTheChannelAndReplayList) {
    g_launchMode = kLaunchReplay;
    ASSERT_EQ(g_liveMain.Init(), 0);
    const Names& s = recorder_.steps();
    const Names tail(s.end() - 7, s.end());
    EXPECT_EQ(tail, (Names{"OnlineConfigManager::StartLoad", "CreateChannelWindow",
                           "StartLaunchFileThread", "CreateRplListWindow", "AnnouncementThread",
                           "InitUserInfoCache", "AvatarSystem::Init"}));
    CEGUI::Window* root = CEGUI::System::getSingleton().getDefaultGUIContext().getRootWindow();
    EXPECT_TRUE(root->isChild("Channel"));
    EXPECT_TRUE(root->isChild("Channel/RplListDlg"));
    AddTimer(&Quit, 0, 0, 1, 0);
    g_liveMain.Run();
    g_liveMain.Shutdown();
    g_liveMain.DestroyDeviceAndGui();
    EXPECT_EQ(testsupport::ThreadCount(), threadsBefore_);
    g_launchMode = kLaunchOrdinary;
}

// The window's close box ends the loop, as the exit buttons do.
TEST_F(GuiTest, AClosedWindowEndsTheLoop) {
    ASSERT_EQ(g_liveMain.Init(), 0);
    g_liveMain.GetDevice()->closeDevice();
    g_liveMain.Run();
    EXPECT_EQ(g_liveMain.quitFlag, 1);
    g_liveMain.Shutdown();
    g_liveMain.DestroyDeviceAndGui();
    EXPECT_EQ(testsupport::ThreadCount(), threadsBefore_);
}

// The window tree a test reads shows a password box as it draws it: its mask, never the
// password.
TEST_F(GuiTest, TheWindowTreeShowsAPasswordAsItsMask) {
    ASSERT_EQ(g_liveMain.Init(), 0);
    CEGUI::Window* root = CEGUI::System::getSingleton().getDefaultGUIContext().getRootWindow();
    ASSERT_NE(root, nullptr);
    CEGUI::Window* box = nullptr;
    for (const char* path : {"LoginDlg/LoginDlg/PassWord", "LoginDlg/PassWord"})
        if (!box && root->isChild(path)) box = root->getChild(path);
    ASSERT_NE(box, nullptr);
    box->setText("tiger7");
    const std::string tree = DescribeWindowTree(root);
    EXPECT_EQ(tree.find("tiger7"), std::string::npos);
    const CEGUI::String mask(6, static_cast<CEGUI::Editbox*>(box)->getMaskCodePoint());
    EXPECT_NE(tree.find(std::string("\t") + mask.c_str()), std::string::npos) << tree;
    box->setText("");
    g_liveMain.Shutdown();
    g_liveMain.DestroyDeviceAndGui();
}

}  // namespace
