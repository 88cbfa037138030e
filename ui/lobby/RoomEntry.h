// Room entry from the lobby: joining a listed room (double click), a room by number with its
// password box, creating a room, the fast-join button's quick-match row, and the automatic
// entry of a match-service launch (player 0 creates the team room and reports it to the API
// server, player 1 joins the room the API server named). A successful entry tears the lobby
// down (the channel stays entered) and opens the room window.
//
// Main thread only. The join and create requests wait for their answer (at most the network
// layer's time-out); the team-room report blocks for the API call's time.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/TimerManager.h"

namespace CEGUI {
class EventArgs;
}

constexpr size_t kRoomEntryTextUnits = 16;

// 1 while a join started by a double click on the room list takes its selected row.
extern uint8_t g_joinFromList;
// 1 while the room-number box drives the join: a wrong password then asks for one.
extern uint8_t g_joinByNumber;
// Answers of the room-number box (hexadecimal) and the password box (decimal, -1 none);
// the watch lookup by number shares the first.
extern char16_t g_roomNumberText[kRoomEntryTextUnits];
extern char16_t g_roomPasswordText[kRoomEntryTextUnits];
// 1 once the match-service launch pressed its create or join button, while that entry has
// not failed.
extern uint8_t g_autoEntryDone;

namespace Channel {
bool OnJoinRoomClick(const CEGUI::EventArgs& args);
bool OnRoomListDoubleClick(const CEGUI::EventArgs& args);
bool OnCreateRoomClick(const CEGUI::EventArgs& args);
// Reports the event as not handled.
bool OnFastJoinClick(const CEGUI::EventArgs& args);
bool OnEnptRoomClick(const CEGUI::EventArgs& args);
// Close callback of the room-number box (context -1) and the password box (context: the room
// id); result 1 OK, 2 Exit. Also called with (1, room id) for a room without a password.
void OnJoinRoomBoxClosed(uint32_t result, uintptr_t context);
}  // namespace Channel

// Whether the chooser's automatic selection has happened (is_auto_selected; tests put their own).
extern uint8_t (*g_autoSelectedQuery)();

// The match-service join of the team room.
void JoinTeamRoom(uint32_t roomId, uint32_t roomPassword);
// The chooser's load result in a match-service launch: enter the team room once the chooser's
// automatic selection has happened.
void ScheduleAutoRoomEntry();
// 1000 ms task: presses "Channel/CreateRoom" (player 0) or "Channel/JoinRoom" (player 1) once.
void AutoCreateOrJoinRoom(TimerArg);
// 500 ms task after the team room was created: reports it until accepted, then opens the room.
void ReportTeamRoomTick(TimerArg);
// State 20, then the team room's JSON through CreateTeamInfoSync; true when accepted.
bool ReportTeamRoom();
// The team room's JSON as JsonCpp's compact writer writes it ({"channel_svr_id":..,
// "room_id":..,"room_pwd":..}); it carries the room password: never log it.
std::string TeamRoomJson(int32_t roomId, int32_t roomPassword, int32_t channelServerId);

// Texts of the boxes read as numbers: hexadecimal for a room number, decimal for a password.
// An unreadable text (no digits) leaves `fallback`.
uint32_t ReadHexNumber(const char16_t* text, uint32_t fallback);
uint32_t ReadDecimalNumber(const char16_t* text, uint32_t fallback);
