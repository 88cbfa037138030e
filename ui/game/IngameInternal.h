// The in-game window's own state and steps, shared by its file and its tests; other modules
// use IngameDlg.h.
#pragma once
#include <cstdint>
#include <string>

#include "emuvs/netplay/NetSync.h"
#include "matchstate/MatchState.h"
#include "net/ReplyRecords.h"
#include "base/TimerManager.h"
#include "ui/RedrawThrottle.h"
#include "ui/game/IngameDlg.h"

namespace CEGUI {
class EventArgs;
}

constexpr int kIngameSeats = 8;

struct IngameState {
    // Window and update.
    int32_t updateTick;
    uint32_t freshBits;    // 1 room chat answered, 2 game-state answer waiting
    uint32_t pendingBits;  // 2 game-state request outstanding
    int32_t chatPage;      // -1 newest
    int32_t chatTarget;    // 1 room chat, 2 instant messages
    char imLabel[32];      // UTF-8
    uint8_t gameOnlyView;
    RedrawThrottle throttle{kInGameThrottleRule};
    UserInfo seatInfo[kIngameSeats];  // under the seat-info lock; userId 0xFFFFFFFF unknown
    uint32_t seatInfoId[kIngameSeats];
    int32_t exitCountdown;

    // Game state.
    GameStateRecord stateCopy;
    MatchSummary summaryCopy;
    MatchStats statsCopy;
    NetSyncStatus slotCopy;
    uint8_t seatMapSnapshot[kIngameSeats];
    uint8_t firstStateCall;
    int32_t panel1Participant, panel2Participant, ownPanelParticipant;
    uint32_t pingSamples[kIngameSeats];
    int32_t stateCallCount;
    int32_t kof97RoundsSeen;
    uint32_t gameDataSerial;
    int32_t resultHolder1, resultHolder2;

    // Stake room.
    int8_t serverState, serverFlag, serverEndFlag;
    uint32_t serverRoundCounter, roundCounterAtEnd;
    int32_t roundSettled;
    int32_t roundOutcome;
    int32_t reportAttempts;
    uint32_t roundEndTick;
    int16_t serverValueCount;
    int32_t serverValues[kGameStateValues];
    int32_t roundTotals[kGameStateValues];
};

extern IngameState g_ingame;

// The 500 ms update and the 1 s exit countdown (timer channel 0).
void UpdateIngameState(TimerArg);
void IngameExitCountdown(TimerArg);

namespace Ingame {

constexpr uint32_t kRoomPollKind = 1;
constexpr uint32_t kGameStateKind = 2;
constexpr uint32_t kPingReportSamples = 360;
constexpr uint32_t kStakeExitLockMs = 7000;
constexpr uint32_t kGameDataTimeoutMs = 10000;

// Runtime callbacks.
void OnGameState(const GameStateRecord* state, const MatchSummary* summary, const MatchStats* stats,
                 const NetSyncStatus* slot, uint8_t stopping);
void OnConnectProgress(const uint32_t* progress, uint32_t done, int32_t local, int32_t host);
uint8_t RedrawRateHook();
void BlinkImLabel(uint8_t on);

// Request completions (network thread) and their main-thread tasks.
void UpdateCB(uint32_t result, const uint8_t* context);
void InjectRoomPollResult(TimerArg result);
void InjectGameStateResult(TimerArg result);
void InjectUpdateCBResult(TimerArg result);
void OnSeatUserInfo(uint32_t result, const uint8_t* context, UserInfo record);
// A copy of a seat's record taken under its lock.
UserInfo SeatInfo(int seat);

// Panels and the stake round.
void RefreshPanels();
void ShowPlayerPanel(int32_t participant, const char* avatar, const char* header, const char* result);
void ShowOwnPanel(int32_t participant, const char* window);
void ShowStakeTotals();
void SettleStakeRound(const GameStateRecord& previous, const GameStateRecord& current);
void ReportPings();

// The outcome of a versus round that ended between the two records: 0 seat 1 lost, 1 seat 0
// lost, 2 nobody, 254 records that disagree; -1 when no round ended there.
int32_t StakeRoundOutcome(const GameStateRecord& previous, const GameStateRecord& current);
// The round-trip text of "Ingame/Ping" for a match kind and the core's player count.
std::string RoundTripText(uint32_t kind, const NetSyncStatus& slot, int32_t playerCount, int32_t seatCount);
// The progress shown while the participants synchronise.
int32_t ConnectProgressValue(const uint32_t* progress, int32_t local, int32_t host, int32_t seatCount);

// Event handlers.
bool OnExit(const CEGUI::EventArgs& args);
bool OnSend(const CEGUI::EventArgs& args);
bool OnKeyDown(const CEGUI::EventArgs& args);
bool OnInputKeyDown(const CEGUI::EventArgs& args);
bool OnInputClick(const CEGUI::EventArgs& args);
bool OnMouseMove(const CEGUI::EventArgs& args);
bool OnVolumeChanged(const CEGUI::EventArgs& args);
bool OnBlackListClick(const CEGUI::EventArgs& args);
bool OnSetupGame(const CEGUI::EventArgs& args);
bool OnOlderPage(const CEGUI::EventArgs& args);
bool OnNewerPage(const CEGUI::EventArgs& args);
bool OnRoomSelected(const CEGUI::EventArgs& args);
bool OnImSelected(const CEGUI::EventArgs& args);
bool OnStepPlayer(const CEGUI::EventArgs& args);
void ToggleGameOnly();

}  // namespace Ingame
