// The in-game window drawn for real under Xvfb during a versus match: the chat page, the
// panels with their texts, the round-trip time and the buttons. The frame is kept as
// ingame.png in the build's test-tmp folder.
#include <gtest/gtest.h>

#include <CEGUI/CEGUI.h>

#include <cstring>

#include "emuvs/CoreLoader.h"
#include "net/MessageLayer.h"
#include "base/TimerManager.h"
#include "shell/WindowPath.h"
#include "tests/ingame/TwoSeatIngame.h"
#include "tests/support/OnScreen.h"
#include "tests/support/XvfbGui.h"
#include "ui/game/IngameInternal.h"
#include "ui/lobby/GameRoster.h"

namespace {

TEST(IngameOnScreen, PanelsChatAndButtonsAreDrawn) {
    testsupport::XvfbGui gui;
    ASSERT_TRUE(testsupport::ReadyToDraw(gui));
    const testsupport::Screenshot empty = gui.Frame();

    OpenTwoSeatIngameWindow();
    ASSERT_TRUE(IsIngameWindowOpen());

    GameStateRecord state{};
    MatchSummary summary{};
    MatchStats stats{};
    NetSyncStatus slot{};
    for (int i = 0; i < 8; ++i) {
        slot.rttBySlot[i] = 0xFFFF;
        slot.playerSlotBySlot[i] = 0xFF;
    }
    slot.playerSlotBySlot[0] = 0;
    slot.playerSlotBySlot[1] = 1;
    slot.rttBySlot[1] = 38;
    state.roundState = 1;
    stats.versus[0].wins = stats.versus[1].losses = 2;
    for (int i = 0; i < 10; ++i) Ingame::OnGameState(&state, &summary, &stats, &slot, 0);
    FindWindow("Ingame/ChatMsg")->setText(CeguiText(u"乙方玩家: 再来一局\n甲方玩家: 好"));

    const testsupport::Screenshot shot = gui.Frame();
    EXPECT_TRUE(gui.SavePng(shot, TOLVEX_TEST_TMP "/ingame.png"));
    for (const char* path : {"Ingame/ChatMsg", "Ingame/Result1", "Ingame/MyGameState", "Ingame/Ping", "Ingame/Exit",
                             "Ingame/GameState"}) {
        const CEGUI::Rectf r = FindWindow(path)->getUnclippedOuterRect().get();
        ASSERT_GT(r.getWidth(), 0) << path;
        EXPECT_GT(shot.CountDifferent(empty, int(r.left()), int(r.top()), int(r.right()), int(r.bottom())), 20)
            << path;
    }
    ClearGameRoster();
    g_ownSeat = -1;
    FreeTimers();
}

}  // namespace
