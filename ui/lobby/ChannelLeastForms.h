// Least forms of what the lobby calls of windows and services not built yet: the
// entering-game popup, and the room-entry and replay-list handlers of the
// lobby's event table. Each does the least a caller can rely on and is replaced when its
// module comes.
#pragma once
#include <cstdint>

#include "shell/TimerManager.h"

namespace CEGUI {
class EventArgs;
class Window;
}

// ---- Friend list and instant messages: ui/lobby/ImSystem.h.
#include "ui/lobby/ImSystem.h"

// ---- Entering-game popup of a match-service launch: raises its flag.
void CreateEnteringGamePopup();

// ---- Room entry from the lobby.
// Launch mode 0: enter the team room by itself once the lobby runs.
void ScheduleAutoRoomEntry();

namespace Channel {
bool OnJoinRoomClick(const CEGUI::EventArgs& args);
bool OnCreateRoomClick(const CEGUI::EventArgs& args);
bool OnFastJoinClick(const CEGUI::EventArgs& args);
bool OnEnptRoomClick(const CEGUI::EventArgs& args);
bool OnRoomListDoubleClick(const CEGUI::EventArgs& args);
bool OnReplayListClick(const CEGUI::EventArgs& args);
bool OnReplayListDoubleClick(const CEGUI::EventArgs& args);
bool OnReplayListMouseMove(const CEGUI::EventArgs& args);
bool OnWatchMatchClick(const CEGUI::EventArgs& args);
bool OnFindRplClick(const CEGUI::EventArgs& args);
}  // namespace Channel
