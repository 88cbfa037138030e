// Least form of the automatic match window until it is built: opening it goes back to
// the lobby, as if the user had left the match at once.
#pragma once
#include <cstdint>

// The value the join request sends: the entry id of the room list's quick-match row that
// the lobby opened the window for.
extern uint32_t g_autoMatchJoinValue;

void CreateAutoMatchWindow();
