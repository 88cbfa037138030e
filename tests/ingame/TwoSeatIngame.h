// The in-game window of a two-player versus match, opened over two seated players (甲方玩家
// in seat 0, the program's own, and 乙方玩家), for the window's tests on a real display.
#pragma once
#include <cstring>
#include <string>

#include "emuvs/CoreLoader.h"
#include "net/MessageLayer.h"
#include "ui/game/IngameInternal.h"
#include "ui/lobby/GameRoster.h"

inline void OpenTwoSeatIngameWindow() {
    ClearGameRoster();
    g_gameRoster.seatCount = 2;
    for (int i = 0; i < 2; ++i) {
        g_gameRoster.seatFlags[i] = kSeatOpen;
        g_gameRoster.seatUserIds[i] = 10001 + uint32_t(i);
        const std::u16string name = i == 0 ? u"甲方玩家" : u"乙方玩家";
        std::memcpy(g_gameRoster.seatNames[i], name.c_str(), (name.size() + 1) * 2);
    }
    g_ownSeat = 0;
    g_corePlayerCount = 2;
    CreateIngameWindow();
}
