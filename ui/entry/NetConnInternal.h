// The match-connection window's own state and steps, shared by its file and its tests; other
// modules use NetConnDlg.h.
#pragma once
#include <cstdint>

#include "net/ReplyRecords.h"  // UserInfo
#include "base/TimerManager.h"
#include "ui/entry/NetConnDlg.h"

namespace CEGUI {
class EventArgs;
class Window;
}  // namespace CEGUI

struct SessionStartRecord;

// -1 while no connection runs, else the animation counter (starts at 100).
extern int32_t g_connectTick;
// Tick count when the connection started; 0 once it ended.
extern uint32_t g_connectStart;
// Seconds left before the room returns after a failure.
extern int32_t g_leaveCountdown;
// The seats shown in the first and second player panel.
extern int32_t g_leftSeat;
extern int32_t g_rightSeat;

// What the worker runs and what aborts it: StartSessionNetSync and AbortSessionConnect,
// replaceable by tests.
extern uint32_t (*g_netConnStartSync)();
extern void (*g_netConnAbort)();

// The record as the window fills it from g_gameRoster, the session values, the lobby
// server's endpoint and the settings; also creates the save-state buffer when there is none.
void FillNetConnRecord(SessionStartRecord* record);
// The local game port for a `forceportbase` setting: -1 stays -1, -2 draws a port from 1024
// to 65534 (ports below 1024 cannot be bound by an ordinary program here), any other value
// as it stands.
int32_t NetConnLocalPort(int32_t forcePortBase);

namespace NetConn {
// The user whose panel was last requested; userId 0xFFFFFFFF (-1) when the lookup failed.
UserInfo CachedUser();
uint32_t RequestedUserId();

void ConnectThread();
void ConnectInject(TimerArg);
void InjectConnectResult(TimerArg result);
void LeaveInject(TimerArg);
void ShowSeat(CEGUI::Window* header, CEGUI::Window* avatar, int32_t seat);
void OnUserInfo(uint32_t result, const uint8_t* context, UserInfo info);
bool PrevPlayer(const CEGUI::EventArgs& args);
bool NextPlayer(const CEGUI::EventArgs& args);
bool OnKeyDown(const CEGUI::EventArgs& args);
// Waits for a worker that has posted its result (tests; the result task also does it).
void JoinConnectThread();
}  // namespace NetConn
