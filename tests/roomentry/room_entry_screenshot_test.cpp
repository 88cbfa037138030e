// The entering-game popup over the hidden lobby of a match-service launch, and the password
// box of a room, drawn for real under Xvfb. The frames are kept as entering-game.png and
// room-password.png in the build's test-tmp folder.
#include <gtest/gtest.h>

#include <CEGUI/CEGUI.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "tests/support/WaitLimit.h"
#include "net/AccountMessages.h"
#include "net/MessageLayer.h"
#include "net/ServerSlots.h"
#include "base/Config.h"
#include "base/LaunchCommandLine.h"
#include "shell/MsgBox.h"
#include "base/TimerManager.h"
#include "shell/WindowPath.h"
#include "stubs/platform-server/AccountHandlers.h"
#include "stubs/platform-server/PlatformServer.h"
#include "stubs/web-server/ProductSite.h"
#include "tests/support/OnScreen.h"
#include "tests/support/StandInNet.h"
#include "tests/support/SiteSettings.h"
#include "tests/support/XvfbGui.h"
#include "ui/entry/GameLoading.h"
#include "ui/lobby/ChannelInternal.h"
#include "ui/lobby/EnteringGame.h"

namespace {

using testsupport::DifferentInside;

CEGUI::Rectf AreaOf(const char* path) { return testsupport::OuterArea(FindWindow(path)); }

// Each pass fires due timers before drawing, so the next frame shows what their callbacks changed.
// The 20 ms sleep lets real time pass. It returns false once the deadline has gone, so the
// caller's ASSERT reports a stall instead of hanging.
template <typename Done>
bool RunFrames(testsupport::XvfbGui& gui, Done done) {
    const auto until = std::chrono::steady_clock::now() + testsupport::kWaitLimit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        TickTimers();
        gui.Frame();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(RoomEntryOnScreen, ThePopupOverTheHiddenLobbyAndThePasswordBox) {
    testsupport::XvfbGui gui;
    ASSERT_TRUE(testsupport::ReadyToDraw(gui));
    // Captured before any lobby window exists; the popup is judged against this frame.
    const testsupport::Screenshot empty = gui.Frame();

    testsupport::OnScreenLobby stand;
    ASSERT_TRUE(stand.Start());
    ASSERT_TRUE(stand.LogIn());
    g_currentChannelId = 401;
    g_currentGame.displayName = u"拳皇97";
    // Copies 6 bytes: two UTF-16 units plus the terminating zero unit, 2 bytes each.
    std::memcpy(g_currentServer.name, u"甲服", 6);

    // A match-service launch: the lobby stays hidden under the popup.
    g_launchMode = kLaunchMatchService;
    CreateChannelWindow();
    ASSERT_TRUE(IsEnteringGamePopupOpen());
    // A spin count of 2 means at least two timer ticks have updated the popup's text, so the
    // captured frame shows it settled.
    ASSERT_TRUE(RunFrames(gui, [] { return g_enteringGameSpin >= 2; }));
    const testsupport::Screenshot popup = gui.Frame();
    EXPECT_TRUE(gui.SavePng(popup, TOLVEX_TEST_TMP "/entering-game.png"));
    const CEGUI::Rectf frame = AreaOf("TPLoginDlg/TPLoginDlg");
    ASSERT_GT(frame.getWidth(), 0);
    // More than half of the popup's rectangle must differ from the empty screen; a 400 by 200
    // frame, for example, needs over 40000 changed pixels.
    EXPECT_GT(DifferentInside(popup, empty, frame), int(frame.getWidth() * frame.getHeight() / 2))
        << "the popup is drawn";
    // The strip from the screen's left edge to one pixel short of the popup; any lobby drawn there
    // would differ from the empty frame.
    const CEGUI::Rectf left(0, 0, frame.left() - 1, float(popup.height));
    EXPECT_EQ(DifferentInside(popup, empty, left), 0) << "nothing of the lobby shows beside it";
    CloseEnteringGamePopup();
    // The popup's update timer is removed so it is no longer scheduled when the ordinary lobby is
    // created.
    RemoveTimer(TPLoginDlg::UpdateEnteringGame, 0);
    DestroyChannelWindow();

    // An ordinary lobby; a double click on the room with a password asks for it.
    g_launchMode = kLaunchOrdinary;
    g_roomListMode = 2;
    CreateChannelWindow();
    auto* list = static_cast<CEGUI::MultiColumnList*>(FindWindow("Channel/RoomList"));
    ASSERT_TRUE(RunFrames(gui, [&] { return list->getRowCount() >= 3; }));
    const testsupport::Screenshot lobby = gui.Frame();
    // Selects each row whose user data indexes a shown entry of room kind with bit 0 of its flags
    // set. Indexes at or past kRoomListRows are passed over.
    for (CEGUI::uint r = 0; r < list->getRowCount(); ++r) {
        const uintptr_t i = reinterpret_cast<uintptr_t>(
            list->getItemAtGridReference(CEGUI::MCLGridRef(r, 0))->getUserData());
        if (i < kRoomListRows && g_shownRooms[i].kind == RoomEntryRoom && (g_shownRooms[i].room.roomFlags & 1))
            list->setItemSelectState(CEGUI::MCLGridRef(r, 0), true);
    }
    ASSERT_NE(list->getFirstSelectedItem(), nullptr);
    CEGUI::MouseEventArgs args(list);
    list->fireEvent(CEGUI::Window::EventMouseDoubleClick, args, "");
    ASSERT_TRUE(IsMsgBoxOpen());
    const testsupport::Screenshot box = gui.Frame();
    EXPECT_TRUE(gui.SavePng(box, TOLVEX_TEST_TMP "/room-password.png"));
    const CEGUI::Rectf boxArea = AreaOf("TLMsgBox");
    ASSERT_GT(boxArea.getWidth(), 0);
    // Compared with the settled lobby, not the empty screen, so only pixels the box changed count;
    // a quarter of its area must differ.
    EXPECT_GT(DifferentInside(box, lobby, boxArea), int(boxArea.getWidth() * boxArea.getHeight() / 4))
        << "the box is drawn";
    CloseMsgBox(kMsgBoxResultExit);

    g_launchMode = kLaunchReplay;  // no logout wait at the end
    CloseChannelWindow();
    // Ordinary mode is restored straight after the close, before the network is cleaned up.
    g_launchMode = kLaunchOrdinary;
    NetCleanup();
    stand.Stop();
}

}  // namespace
