// Least form of the game roster; see GameRoster.h.
#include "ui/lobby/GameRoster.h"

GameRoster g_gameRoster;

void ClearGameRoster() {
    g_gameRoster = GameRoster{};
    for (int32_t& ping : g_gameRoster.seatPing) ping = -1;
}
