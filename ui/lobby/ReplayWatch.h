// The lobby's replay pane: a click shows the row's title and its first two players' records,
// hovering shows the row's players as the list's tooltip without changing the selection, a
// double click or "Channel/WatchMatch" opens the game in the network replay window, and a
// game can be looked up by room number (also when a room to be joined is full or missing).
//
// Main thread only; the lookup by number waits for its answer.
#pragma once
#include <cstdint>

namespace CEGUI {
class EventArgs;
}

// 1 while the mouse-move handler's own click runs.
extern uint8_t g_replayHoverClick;
// Tick (ms) of the last handled mouse move over the list.
extern uint32_t g_replayHoverTick;

// Mouse moves over the list closer together than this are ignored.
constexpr uint32_t kReplayHoverIntervalMs = 50;

namespace Channel {
bool OnReplayListClick(const CEGUI::EventArgs& args);
bool OnReplayListDoubleClick(const CEGUI::EventArgs& args);
bool OnReplayListMouseMove(const CEGUI::EventArgs& args);
bool OnWatchMatchClick(const CEGUI::EventArgs& args);
bool OnFindRplClick(const CEGUI::EventArgs& args);
// Close callback of the room-number box "选定录像"; the context is the id used when the text
// cannot be read. Also called with (1, -1) once the room number is in g_roomNumberText.
void OnWatchNumberBoxClosed(uint32_t result, uintptr_t context);
// Restarts the lobby update (countdown 5); a message-box close callback.
void RestartLobbyUpdate(uint32_t result, uintptr_t context);
}  // namespace Channel
