// The lobby's friend pane drawn for real under Xvfb, signed on at the stand-in's local-run
// friends service: the friend tree with one contact read in the chat box and another whose
// message waits unread. The frame is kept as friends.png in the build's test-tmp folder.
#include <gtest/gtest.h>

#include <CEGUI/CEGUI.h>

#include <cstring>
#include <functional>

#include "net/AccountMessages.h"
#include "net/MessageLayer.h"
#include "net/ServerSlots.h"
#include "net/UdpTransport.h"
#include "base/Config.h"
#include "base/LaunchCommandLine.h"
#include "base/TextConv.h"
#include "base/TimerManager.h"
#include "shell/WindowPath.h"
#include "stubs/platform-server/LocalRunFriends.h"
#include "stubs/platform-server/PlatformServer.h"
#include "stubs/web-server/ProductSite.h"
#include "tests/support/OnScreen.h"
#include "tests/support/StandInNet.h"
#include "tests/support/SiteSettings.h"
#include "tests/support/StepClock.h"
#include "tests/support/XvfbGui.h"
#include "ui/entry/GameLoading.h"
#include "ui/lobby/ChannelDlg.h"
#include "ui/lobby/ImInternal.h"

namespace {

CEGUI::Rectf AreaOf(const char* path) { return testsupport::OuterArea(FindWindow(path)); }

void FireClick(const char* path) {
    CEGUI::Window* w = FindWindow(path);
    ASSERT_NE(w, nullptr) << path;
    CEGUI::WindowEventArgs args(w);
    w->fireEvent(CEGUI::Window::EventMouseClick, args, "");
}

std::string EntryText(CEGUI::Tree* tree, uint32_t id) {
    CEGUI::TreeItem* item = tree ? tree->findFirstItemWithID(id) : nullptr;
    return item ? std::string(item->getText().c_str()) : std::string();
}

TEST(FriendsOnScreen, LobbyFriendTreeWithAnUnreadContactAndTheChatBox) {
    testsupport::XvfbGui gui;
    ASSERT_TRUE(testsupport::ReadyToDraw(gui));
    const testsupport::Screenshot empty = gui.Frame();

    testsupport::OnScreenLobby stand;
    ASSERT_TRUE(stand.Start());
    const auto im = stub::RegisterLocalRunIm(stand.server);
    constexpr uint32_t kOther = 10102;
    im->AddAccount(kOther, u"阿明");
    im->MakeFriends(10001, kOther);
    im->SetPresence(kOther, 2, 3);
    ASSERT_TRUE(stand.LogIn());
    g_currentChannelId = 401;
    g_currentGame.displayName = u"拳皇97";
    std::memcpy(g_currentServer.name, u"甲服", 6);

    CreateChannelWindow();
    ASSERT_TRUE(IsChannelWindowOpen());
    FireClick("Channel/SwitchIMList");  // the friend pane signs on
    FireClick("Channel/MsgSelect/IM");  // the chat box in place of the lobby chat

    auto* tree = dynamic_cast<CEGUI::Tree*>(FindWindow("Channel/IMList/IMList/Contacts"));
    ASSERT_NE(tree, nullptr);
    // Timer passes and frames in real time, as the program's main loop makes them.
    const testsupport::StepClock loop([&](uint32_t) {
        TickTimers();
        gui.Frame();
    });
    auto runUntil = [&](const std::function<bool()>& done) { return loop.Until(done, 20); };
    const uint32_t greeter = stub::kLocalRunFriendId;
    // The module's schedule moves on to its status reports rather than waiting for them: the
    // first learns who is online, the next asks for their names.
    ASSERT_TRUE(runUntil([] { return ImState().active; }));
    ImState().tick = 4;
    ASSERT_TRUE(runUntil([&] { return EntryText(tree, greeter).find(u8"[空闲-]") != std::string::npos; }));
    ImState().tick = 64;
    ASSERT_TRUE(runUntil([&] {
        return ImState().latestLineIds.count(greeter) != 0 &&
               EntryText(tree, greeter).find(u8"小林(10100)[空闲-]") == 0 && EntryText(tree, kOther).find(u8"阿明") == 0;
    })) << "[" << EntryText(tree, greeter) << "] [" << EntryText(tree, kOther) << "]";
    // The lobby's first updates show its notice pane: the user goes back to the friends.
    FireClick("Channel/SwitchIMList");
    ASSERT_TRUE(FindWindow("Channel/IMList")->isEffectiveVisible());
    // The friends group opened and the greeting read, as the user does.
    if (CEGUI::TreeItem* friends = tree->findFirstItemWithID(static_cast<uint32_t>(-1)); !friends->getIsOpen())
        friends->toggleIsOpen();
    tree->handleUpdatedItemData();
    tree->clearAllSelections();
    tree->setItemSelectState(tree->findFirstItemWithID(greeter), true);
    FireClick("Channel/IMList/IMList/Contacts");
    ASSERT_EQ(ImState().chatTarget, int32_t(greeter));

    im->Deliver(10001, kOther, u"来一局？");
    ASSERT_TRUE(runUntil([&] { return ImState().latestLineIds.count(kOther) != 0; }));
    // The unread entry blinks: draw it on a tick where its text shows.
    ASSERT_TRUE(runUntil([&] {
        CEGUI::TreeItem* item = tree->findFirstItemWithID(kOther);
        return item && item->getTextColours().d_top_left.getAlpha() != 0;
    }));
    const testsupport::Screenshot shot = gui.Frame();
    EXPECT_TRUE(gui.SavePng(shot, TOLVEX_TEST_TMP "/friends.png"));
    EXPECT_NE(std::string(FindWindow("Channel/IMChatMsg/IMChatBox/Sta")->getText().c_str()).find(u8"正在与小林(10100)"),
              std::string::npos);
    const CEGUI::Rectf box = AreaOf("Channel/IMChatMsg/IMChatBox/ChatMsg");
    ASSERT_GT(box.getWidth(), 0);
    EXPECT_GT(shot.CountDifferent(empty, int(box.left()), int(box.top()), int(box.right()), int(box.bottom())),
              int(box.getWidth() * box.getHeight() / 4));
    // On the other ticks the unread entry's text is gone, and nothing else of the tree changes.
    const CEGUI::Rectf list = AreaOf("Channel/IMList/IMList/Contacts");
    ASSERT_GT(list.getWidth(), 0);
    EXPECT_GT(shot.CountDifferent(empty, int(list.left()), int(list.top()), int(list.right()), int(list.bottom())),
              int(list.getWidth() * list.getHeight() / 20));
    ASSERT_TRUE(runUntil([&] { return tree->findFirstItemWithID(kOther)->getTextColours().d_top_left.getAlpha() == 0; }));
    const testsupport::Screenshot blinked = gui.Frame();
    const int changed =
        blinked.CountDifferent(shot, int(list.left()), int(list.top()), int(list.right()), int(list.bottom()));
    EXPECT_GT(changed, 50);
    EXPECT_LT(changed, int(list.getWidth() * 20));  // one line of text

    g_launchMode = 1;  // no logout wait at the end
    CloseChannelWindow();
    NetCleanup();
    stand.Stop();
}

}  // namespace
