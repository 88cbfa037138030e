// The game set-up dialog drawn for real under Xvfb over the lobby, every option shown. The
// frame is kept as game_setup.png in the build's test-tmp folder.
#include <gtest/gtest.h>

#include <CEGUI/CEGUI.h>

#include "base/Config.h"
#include "base/TimerManager.h"
#include "shell/WindowPath.h"
#include "tests/support/OnScreen.h"
#include "tests/support/XvfbGui.h"
#include "ui/game/ConfigInternal.h"

namespace {

using testsupport::DifferentInside;

CEGUI::Rectf AreaOf(const char* path) { return testsupport::OuterArea(FindSetupWindow(path)); }

TEST(GameSetupOnScreen, DialogWithOptionsAndKeyNames) {
    testsupport::XvfbGui gui;
    ASSERT_TRUE(testsupport::ReadyToDraw(gui));
    const testsupport::Screenshot empty = gui.Frame();

    CEGUI::Window* channel = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "Channel");
    channel->setArea(CEGUI::URect({0, 0}, {0, 0}, {1, 0}, {1, 0}));
    RootWindow()->addChild(channel);
    g_config.inputlag = 2;
    g_config.forceportbase = 12345;
    g_config.joyconfig[0] = 0xC8;  // "key_up"
    g_config.hotkeys[0].button = 0x1E;
    g_config.hotkeys[0].val = 0x30;
    CreateGameSetupWindow("Channel");
    ASSERT_TRUE(IsGameSetupWindowOpen());
    const testsupport::Screenshot shot = gui.Frame();
    EXPECT_TRUE(gui.SavePng(shot, TOLVEX_TEST_TMP "/game_setup.png"));

    // The frame, a key button with its name, the port number and Save are drawn.
    for (const char* path : {"GameSetup/GameSetup", "GameSetup/GameSetup/U", "GameSetup/GameSetup/PortSetting/PortNo",
                             "GameSetup/GameSetup/Save", "GameSetup/GameSetup/InputLag"}) {
        const CEGUI::Rectf r = AreaOf(path);
        ASSERT_GT(r.getWidth(), 0) << path;
        EXPECT_GT(DifferentInside(shot, empty, r), int(r.getWidth() * r.getHeight() / 4)) << path;
    }
    // The key name draws glyphs: the same button without text looks different.
    FindSetupWindow("GameSetup/GameSetup/U")->setText("");
    const testsupport::Screenshot blank = gui.Frame();
    EXPECT_GT(DifferentInside(shot, blank, AreaOf("GameSetup/GameSetup/U")), 10);
    CloseGameSetupWindow();
}

}  // namespace
