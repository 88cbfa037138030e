// The result window's own state and steps, shared by its file and its tests; other modules
// use ResultDlg.h.
#pragma once
#include <cstdint>

#include "net/ReplyRecords.h"  // UserInfo
#include "base/TimerManager.h"
#include "ui/game/ResultDlg.h"

constexpr int kResultPlayers = 8;
constexpr int32_t kResultTicks = 20;
constexpr int32_t kResultTickMs = 500;

// The statistics of the finished match, written by the in-game window when it closes.
struct MatchStatistics {
    uint8_t valid;        // a match-state reader collected them
    int32_t playerCount;  // the room's seats when the match started, at most 8
    int16_t form;         // 0 versus (matrices), 1 co-operative (lists)
    uint32_t winsMatrix[kResultPlayers][kResultPlayers];    // [i][j]: rounds i won against j
    uint32_t lossesMatrix[kResultPlayers][kResultPlayers];  // [i][j]: rounds i lost against j
    uint64_t bestGains[kResultPlayers];
    uint32_t playMinutes[kResultPlayers];  // frames in play / 3,600
};
extern MatchStatistics g_matchStatistics;

// Ticks left of the upload timer; negative stops its work.
extern int32_t g_uploadCountdown;

// The repeating 500 ms timer of the window (channel 0).
void UploadMatchStatistics(TimerArg);

// The own record before the match (user id 0xFFFFFFFF when fetching it failed) and the
// record shown as after the match; copies.
UserInfo ResultOwnInfoBefore();
UserInfo ResultOwnInfoAfter();

namespace Result {
// Completion of the own user's record (a cache hit on the main thread, else the network
// thread): the record is handed over whole, under the window's lock.
void OnOwnUserInfo(uint32_t result, const uint8_t* context, UserInfo record);
}  // namespace Result
