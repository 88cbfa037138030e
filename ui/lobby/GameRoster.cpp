// Least form of the game roster; see GameRoster.h.
#include "ui/lobby/GameRoster.h"

GameRoster g_gameRoster;

void ClearGameRoster() { g_gameRoster = GameRoster{}; }
