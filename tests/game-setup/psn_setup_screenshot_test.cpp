// The personal settings dialog drawn for real under Xvfb over the lobby, after a refresh that
// chose a default avatar. The frame is kept as psn_setup.png in the build's test-tmp folder.
#include <gtest/gtest.h>

#include <CEGUI/CEGUI.h>

#include <cstring>

#include "net/ReplyRecords.h"
#include "base/TimerManager.h"
#include "shell/WindowPath.h"
#include "tests/support/OnScreen.h"
#include "tests/support/XvfbGui.h"
#include "ui/game/PsnSetupInternal.h"
#include "web/AvatarSystem.h"

namespace {

CEGUI::Window* W(const char* name) {
    return FindWindow((std::string("Channel/PsnSetupDlg/PsnSetupDlg/") + name).c_str());
}

TEST(PsnSetupOnScreen, DialogAfterARefresh) {
    testsupport::XvfbGui gui;
    ASSERT_TRUE(testsupport::ReadyToDraw(gui));
    AvatarSystem::Init();
    RemoveTimer(AvatarRefreshTick, 0);
    const testsupport::Screenshot empty = gui.Frame();

    CEGUI::Window* channel = CEGUI::WindowManager::getSingleton().createWindow("DefaultWindow", "Channel");
    channel->setArea(CEGUI::URect({0, 0}, {0, 0}, {1, 0}, {1, 0}));
    RootWindow()->addChild(channel);
    CreatePsnSetupWindow();  // no network here: the refresh's outcome is set below
    ASSERT_TRUE(IsPsnSetupWindowOpen());
    {
        std::lock_guard<std::mutex> lock(g_psnLock);
        std::memset(&g_psnUserInfo, 0, sizeof g_psnUserInfo);
        std::memcpy(g_psnUserInfo.name, u"tester", 12);
        std::memcpy(g_psnUserInfo.note, u"me@example.org", 28);
        g_psnUserInfo.level.level = 20;
        g_psnAvatarId = 1;
        g_psnAvatarStyle = AvatarStyle{0, 4, 2, 6};
    }
    g_psnUserInfoFailed = 0;
    g_psnAvatarListFailed = 0;
    g_psnHasCustomAvatar = 1;
    RefreshResult(0);
    W("OldPwd")->setText("secret");
    const testsupport::Screenshot shot = gui.Frame();
    EXPECT_TRUE(gui.SavePng(shot, TOLVEX_TEST_TMP "/psn_setup.png"));

    for (const char* name : {"Ava", "Char", "Bg", "Frm", "SaveInfo", "Email", "OldPwd"}) {
        const CEGUI::Rectf r = W(name)->getUnclippedOuterRect().get();
        ASSERT_GT(r.getWidth(), 0) << name;
        EXPECT_GT(shot.CountDifferent(empty, int(r.left()), int(r.top()), int(r.right()), int(r.bottom())),
                  int(r.getWidth() * r.getHeight() / 4))
            << name;
    }
    ClosePsnSetupWindow();
}

}  // namespace
