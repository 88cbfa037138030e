// The room window's own state and steps, shared by its files (RoomDlg.cpp, RoomSeats.cpp,
// RoomControls.cpp), its tests and benchmarks; other modules use RoomDlg.h.
#pragma once
#include <cstdint>
#include <string>

#include "net/ReplyRecords.h"  // UserInfo
#include "base/TimerManager.h"
#include "ui/RedrawThrottle.h"
#include "ui/lobby/RoomDlg.h"

namespace CEGUI {
class EventArgs;
class Window;
}  // namespace CEGUI

// ---- Window and periodic update.
extern uint8_t g_roomActive;
extern uint8_t g_roomFirstUpdate;
extern uint32_t g_roomUpdateTick;
extern uint32_t g_roomFreshBits;  // bit 0 chat poll answered, bit 1 fresh seat list
extern int32_t g_roomFailCountdown;
extern int32_t g_lastChallengerId;
extern int32_t g_lastOccupiedCount;
extern int32_t g_lastOwnerId;
extern UserInfo g_seatUserInfo[8];  // userId 0xFFFFFFFF: not valid; read under LockNet
extern uint32_t g_requestedUserIds[8];

constexpr uint32_t kRoomUpdateMs = 500;
constexpr int32_t kRoomFailCountdown = 15;

void UpdateRoomState(TimerArg);
void RequestRoomRefresh(uint32_t bits);
void RequestSeatUserInfo(int32_t seat);
void FillRoomUserList();
void FillSeatCombo(CEGUI::Window* combo);
void AnnounceRoomOwner(uint8_t wasOwner, uint8_t isOwner, int32_t ownSeat);
// The seat list's line of a seat: "  [n][ rtms][tag]name(id)", '!' owner, '*' ready.
std::u16string RoomSeatLine(int seat);

// ---- Round-trip times to the seats.
struct SeatPingSlot {
    uint32_t userId;  // 0xFFFFFFFF: free
    int32_t roundTrip;
};
constexpr int kSeatPingSlots = 16;
extern SeatPingSlot g_seatPingSlots[kSeatPingSlots];
extern void (*g_seatPingHook)(uint32_t userId, int32_t ms);

void PingRoomSeats();
void PingSeatHost(uint32_t address, uint16_t port, uint32_t userId);
void SetSeatPing(uint32_t userId, int32_t ms);
void ClearSeatPingSlot(int32_t index);
void ClearSeatPingSlots();
int32_t AllocSeatPingSlot(uint32_t userId);
void GetSeatPingSlot(int32_t index, uint32_t* userId, int32_t* ms);

// ---- Seat management.
extern int32_t g_seatChangeTicks;
extern int32_t g_seatChangeSelect;

constexpr uint32_t kSeatStatusNoSelection = 4096;

void InitSeatPanel();
void UpdateSeatButtons(uint8_t wasOwner, uint8_t isOwner);
int32_t GetSelectedSeat();
void BeginSeatChange();
void EndSeatChange();
void StartSeatChangeResultTimer(uint32_t result = 0, const uint8_t* context = nullptr);
const char* SeatChangeResultText(uint32_t status);  // UTF-8

// ---- Controls and the waiting game.
extern CEGUI::Window* g_controlRadios[8];
// The shared redraw-rate throttle of the room, and its fields by the room's names.
extern RedrawThrottle g_roomThrottle;
extern uint8_t& g_roomInUse;
extern uint32_t& g_roomInUseSince;
extern int32_t& g_roomMoveCount;
extern uint32_t& g_roomLastMoveTick;
extern int32_t g_readyTimeoutTicks;

constexpr int32_t kReadyTimeoutSeconds = 180;

void StartRoomOfflineGame();
void InstallRoomRedrawHook();
uint8_t RoomRedrawHook();
void SetupServiceRoom();
// The game volume for a slider position 0..1: log10(9 v + 1).
float RoomVolumeCurve(float v);

namespace Room {
void UpdateCB(uint32_t result, const uint8_t* context);
void InjectPollResult(TimerArg result);
void InjectReportResult(TimerArg result);
void InjectUpdateCBResult(TimerArg result);
void OnSeatUserInfo(uint32_t result, const uint8_t* context, UserInfo info);
void OnPingDone(uint32_t result, const uint8_t* context);
void SeatChangeResultTick(TimerArg status);
void ServiceReadyTimeout(TimerArg);

bool OnSeatComboAccepted(const CEGUI::EventArgs& args);
bool OnUserListSelection(const CEGUI::EventArgs& args);
bool OnUserListDoubleClick(const CEGUI::EventArgs& args);
bool OnMoveUp(const CEGUI::EventArgs& args);
bool OnMoveDown(const CEGUI::EventArgs& args);
bool OnAddSeat(const CEGUI::EventArgs& args);
bool OnDeleteSeat(const CEGUI::EventArgs& args);
bool OnOpenSeat(const CEGUI::EventArgs& args);
bool OnCloseSeat(const CEGUI::EventArgs& args);
bool OnReady(const CEGUI::EventArgs& args);
bool OnExit(const CEGUI::EventArgs& args);
bool OnSetupGame(const CEGUI::EventArgs& args);
bool OnSaveReplayChanged(const CEGUI::EventArgs& args);
bool OnResetRelayChanged(const CEGUI::EventArgs& args);
bool OnVolumeChanged(const CEGUI::EventArgs& args);
bool OnPauseChanged(const CEGUI::EventArgs& args);
bool OnControlSelect(const CEGUI::EventArgs& args);
bool OnKeyDown(const CEGUI::EventArgs& args);
bool OnMouseMove(const CEGUI::EventArgs& args);
}  // namespace Room
