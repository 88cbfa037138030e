// A filled lobby drawn for real under Xvfb: logged in to the stand-in platform server with a
// channel entered, its rooms, users and the notice shown. The frame is kept as lobby.png in
// the build's test-tmp folder.
#include <gtest/gtest.h>

#include <CEGUI/CEGUI.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "net/AccountMessages.h"
#include "net/MessageLayer.h"
#include "net/ServerSlots.h"
#include "net/UdpTransport.h"
#include "base/Config.h"
#include "base/LaunchCommandLine.h"
#include "base/TimerManager.h"
#include "shell/WindowPath.h"
#include "stubs/platform-server/AccountHandlers.h"
#include "stubs/platform-server/ChannelListScript.h"
#include "stubs/platform-server/PlatformServer.h"
#include "stubs/web-server/ProductSite.h"
#include "tests/support/OnScreen.h"
#include "tests/support/StandInNet.h"
#include "tests/support/SiteSettings.h"
#include "tests/support/StepClock.h"
#include "tests/support/XvfbGui.h"
#include "ui/entry/GameLoading.h"
#include "ui/lobby/ChannelDlg.h"

namespace {

CEGUI::Rectf AreaOf(const char* path) { return testsupport::OuterArea(FindWindow(path)); }

TEST(LobbyOnScreen, RoomsUsersAndTheNotice) {
    testsupport::XvfbGui gui;
    ASSERT_TRUE(testsupport::ReadyToDraw(gui));
    const testsupport::Screenshot empty = gui.Frame();

    testsupport::OnScreenLobby stand;
    ASSERT_TRUE(stand.Start());
    auto rooms = stub::RegisterRoomListScript(stand.server);
    std::vector<stub::ScriptedRoomRow> rows;
    for (uint32_t i = 0; i < 6; ++i) {
        stub::ScriptedRoomRow r;
        r.roomId = 4001 + i;
        r.name = u"房间" + std::u16string(1, char16_t(u'一' + i));
        r.flags = uint8_t(i % 3 == 0 ? 2 : 0);
        r.text = u"欢迎";
        r.players = 1;
        r.capacity = 2;
        rows.push_back(r);
    }
    rooms->SetRows(rows);
    ASSERT_TRUE(stand.LogIn());  // and the slots a channel entry opens
    g_currentChannelId = 401;
    g_currentGame.displayName = u"拳皇97";
    std::memcpy(g_currentServer.name, u"甲服", 6);

    CreateChannelWindow();
    ASSERT_TRUE(IsChannelWindowOpen());
    auto filled = [] {
        auto* list = static_cast<CEGUI::MultiColumnList*>(FindWindow("Channel/RoomList"));
        const std::string notice = FindWindow("Channel/NoticeInfo")->getText().c_str();
        auto* users = static_cast<CEGUI::Listbox*>(FindWindow("Channel/UserList"));
        return list->getRowCount() == 6 && users->getItemCount() > 0 && notice.find(u8"今晚") == 0;
    };
    // Timer passes and frames in real time, as the program's main loop makes them.
    ASSERT_TRUE(testsupport::StepClock([&](uint32_t) {
                    TickTimers();
                    gui.Frame();
                }).Until(filled));
    const testsupport::Screenshot shot = gui.Frame();
    EXPECT_TRUE(gui.SavePng(shot, TOLVEX_TEST_TMP "/lobby.png"));
    for (const char* path : {"Channel/RoomList", "Channel/NoticeInfo", "Channel/ChatMsg", "Channel/Exit"}) {
        const CEGUI::Rectf r = AreaOf(path);
        ASSERT_GT(r.getWidth(), 0) << path;
        EXPECT_GT(shot.CountDifferent(empty, int(r.left()), int(r.top()), int(r.right()), int(r.bottom())),
                  int(r.getWidth() * r.getHeight() / 4))
            << path;
    }
    // The user pane in place of the notice.
    CEGUI::Window* switchUsers = FindWindow("Channel/SwitchUserList");
    CEGUI::WindowEventArgs args(switchUsers);
    switchUsers->fireEvent(CEGUI::Window::EventMouseClick, args, "");
    const testsupport::Screenshot withUsers = gui.Frame();
    EXPECT_TRUE(gui.SavePng(withUsers, TOLVEX_TEST_TMP "/lobby-users.png"));
    const CEGUI::Rectf r = AreaOf("Channel/UserList");
    EXPECT_GT(withUsers.CountDifferent(shot, int(r.left()), int(r.top()), int(r.right()), int(r.bottom())), 100);

    g_launchMode = 1;  // no logout wait at the end
    CloseChannelWindow();
    NetCleanup();
    stand.Stop();
}

}  // namespace
