// The result window; see ResultDlg.h.
#include "ui/game/ResultDlg.h"
#include "ui/game/ResultInternal.h"

#include <CEGUI/CEGUI.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include "matchstate/MatchState.h"
#include "net/MessageLayer.h"
#include "net/RoomMessages.h"
#include "shell/WindowLoad.h"
#include "shell/WindowPath.h"
#include "ui/game/PlayModeDispatch.h"
#include "ui/lobby/GameRoster.h"
#include "ui/lobby/RoomDlg.h"
#include "ui/lobby/UserInfoCache.h"

// Filled by FillMatchStatistics; CreateResultWindow checks its valid flag, and SendStatistics
// sends it again on every tick.
MatchStatistics g_matchStatistics;
// Negative means no upload is running, so UploadTick does nothing; CreateResultWindow starts it at
// kResultTicks and each close sets it back to -1.
int32_t g_uploadCountdown = -1;

namespace {

constexpr int32_t kUploadTimeoutMs = 10000;
constexpr uint32_t kNoUser = 0xFFFFFFFFu;
// At 60 frames a second, 60 * 60 frames make a minute: 7,300 frames give 2 minutes, because the
// division truncates.
constexpr uint64_t kFramesPerMinute = 3600;

// The own record before the match may arrive on the network thread: it is handed over
// whole under this lock, and the main thread shows it at its next tick.
std::mutex g_ownInfoLock;
UserInfo NoUser() {
    UserInfo info{};
    info.userId = kNoUser;
    return info;
}
// Until the first record arrives the panel shows its placeholder.
UserInfo g_ownInfoBefore = NoUser();
// Set by each completion of the own record, success or failure; cleared by each take, so the
// before panel is redrawn once per arrival.
bool g_ownInfoArrived = false;
// Only the main thread writes this, in UploadTick, so it is read without the lock.
UserInfo g_ownInfoAfter = NoUser();

// Returns a copy and clears the arrival flag; `arrived` reports whether a record came since the
// last take.
UserInfo TakeOwnInfoBefore(bool* arrived = nullptr) {
    std::lock_guard<std::mutex> lock(g_ownInfoLock);
    if (arrived) *arrived = g_ownInfoArrived;
    g_ownInfoArrived = false;
    return g_ownInfoBefore;
}

// Clamped to 0..8 so the loops over the matrices stay in bounds, even when the stored count is
// negative or larger.
int32_t PlayerCount() { return std::clamp<int32_t>(g_matchStatistics.playerCount, 0, kResultPlayers); }

// Called on every tick. The unclamped count goes to the network layer. A form other than the two
// shown sends nothing.
void SendStatistics() {
    const MatchStatistics& m = g_matchStatistics;
    const int32_t n = PlayerCount();
    if (m.form == MatchStatsLists) {
        NetUploadMatchStats(MatchStatsLists, m.playerCount, nullptr, m.bestGains, m.playMinutes, 0, nullptr, nullptr,
                            0, kUploadTimeoutMs);
    } else if (m.form == MatchStatsMatrix) {
        // Pairs go row-major with wins before losses: for n = 2 the order is w00 l00 w01 l01 w10
        // l10 w11 l11, which is 2*n*n values.
        std::vector<uint32_t> pairs;
        pairs.reserve(size_t(2 * n * n));
        for (int32_t i = 0; i < n; ++i)
            for (int32_t j = 0; j < n; ++j) {
                pairs.push_back(m.winsMatrix[i][j]);
                pairs.push_back(m.lossesMatrix[i][j]);
            }
        // A count outside 0 to 8 is refused by the network layer, as any other bad request.
        NetUploadMatchStats(MatchStatsMatrix, m.playerCount, pairs.data(), nullptr, nullptr, 0, nullptr, nullptr, 0,
                            kUploadTimeoutMs);
    }
}

void ShowPanel(const char* parent, const UserInfo& info) { ShowUserInfoPanel(FindWindow(parent), &info); }

void LogFailure(const CEGUI::String& what) {
    if (CEGUI::Logger* log = CEGUI::Logger::getSingletonPtr()) log->logEvent(what, CEGUI::Standard);
}

// The order is decrement, send, then close at zero. Starting from 20, the twentieth tick sends
// once more and closes, which is 10 s at 500 ms.
void UploadTick() {
    if (g_uploadCountdown < 0) return;
    --g_uploadCountdown;
    SendStatistics();
    if (g_uploadCountdown == 0) {
        CloseResultWindow();
        return;
    }
    bool arrived = false;
    const UserInfo before = TakeOwnInfoBefore(&arrived);
    if (arrived) ShowPanel("Result/AvatarBefore", before);

    LockNet();
    const MatchStatsResult reply = g_matchStatsReply;
    UnlockNet();

    // Indexed by the countdown modulo 4, so the spinner turns one step per tick.
    static const char* const kSpinner[4] = {"-", "\\", "|", "/"};
    const char* format = u8"战绩统计中... %s";
    // Status 2 is an accepted upload and 3 a refused one; any other value, including the 1 set at
    // opening, keeps the waiting text.
    if (reply.status == 2) format = u8"战绩统计更新成功 正在退出... %s";
    else if (reply.status == 3) format = u8"战绩统计无效 正在退出... %s";
    char text[128];
    std::snprintf(text, sizeof text, format, kSpinner[g_uploadCountdown % 4]);
    CEGUI::Window* msg = RootWindow()->getChild("Result/Msg");  // throws when the layout lacks it
    SetTextIfChanged(msg, CEGUI::String(reinterpret_cast<const CEGUI::utf8*>(text)));

    // The after record is the before record with the server's level, record and balances. It is
    // rebuilt, and every seat requested again, on each tick that still reads status 2.
    if (reply.status == 2) {
        UserInfo after = before;
        after.level = reply.level;
        after.record = reply.record;
        after.balances = reply.balances;
        g_ownInfoAfter = after;
        ShowPanel("Result/AvatarAfter", after);
        // The cache learns every seat's new record.
        const int seats = std::clamp<int>(g_gameRoster.seatCount, 0, kRosterSeats);
        for (int i = 0; i < seats; ++i)
            if (int32_t(g_gameRoster.seatUserIds[i]) > 0) RequestUserInfo(g_gameRoster.seatUserIds[i], nullptr, nullptr);
    } else if (reply.status == 3) {
        g_ownInfoAfter = before;
        ShowPanel("Result/AvatarAfter", before);
    }
}

}  // namespace

// Not valid clears all four arrays. Otherwise form 0 fills only the n-by-n corner of the matrices,
// and any other form fills the first n list entries; everything else keeps its old values.
void FillMatchStatistics(uint8_t valid, int16_t form, int32_t playerCount, const MatchStats& stats) {
    MatchStatistics& m = g_matchStatistics;
    m.valid = valid;
    m.playerCount = playerCount;
    m.form = form;
    if (!valid) {
        std::fill(&m.winsMatrix[0][0], &m.winsMatrix[0][0] + kResultPlayers * kResultPlayers, 0u);
        std::fill(&m.lossesMatrix[0][0], &m.lossesMatrix[0][0] + kResultPlayers * kResultPlayers, 0u);
        std::fill(m.bestGains, m.bestGains + kResultPlayers, 0u);
        std::fill(m.playMinutes, m.playMinutes + kResultPlayers, 0u);
        return;
    }
    const int32_t n = std::clamp<int32_t>(playerCount, 0, kResultPlayers);
    for (int32_t i = 0; i < n; ++i) {
        if (form == 0) {
            for (int32_t j = 0; j < n; ++j) {
                m.winsMatrix[i][j] = stats.versus[i].winsAgainst[j];
                m.lossesMatrix[i][j] = stats.versus[i].lossesAgainst[j];
            }
        } else {
            m.bestGains[i] = uint64_t(stats.coop[i].bestGain);
            m.playMinutes[i] = uint32_t(stats.coop[i].totalPlayFrames / kFramesPerMinute);
        }
    }
}

void CreateResultWindow() {
    // Sent on both paths, including when the window is skipped.
    NetCancelReady(1, nullptr, nullptr, 0, kDefaultTimeout);
    int seated = 0;
    const int seats = std::clamp<int>(g_gameRoster.seatCount, 0, kRosterSeats);
    for (int i = 0; i < seats; ++i)
        if ((g_gameRoster.seatFlags[i] & kSeatOpen) && int32_t(g_gameRoster.seatUserIds[i]) > 0) ++seated;
    // Counts open seats holding a positive user id: with only one such seat, the room window opens
    // directly.
    if (g_matchStatistics.valid != 1 || g_currentCustomGameValue != 0 || seated <= 1) {
        CreateRoomWindow();
        return;
    }
    try {
        // False means the window is already open, so the timer and countdown are not started a
        // second time.
        if (!LoadLayoutUnder(RootWindow(), "result.layout")) return;  // open already
    } catch (const CEGUI::Exception& e) {
        LogFailure(e.getMessage() + " CreateResultWindow() in result");
        CreateRoomWindow();
        return;
    }
    // A cache hit may complete here at once, so the take on the next line can already show the
    // record; otherwise it shows the placeholder.
    GetUserInfo(uint32_t(g_ownUserId.load()), &Result::OnOwnUserInfo, nullptr);
    ShowPanel("Result/AvatarBefore", TakeOwnInfoBefore());
    g_uploadCountdown = kResultTicks;
    LockNet();
    // Reset under the network lock, so the status of an earlier match's reply is not shown for
    // this one.
    g_matchStatsReply.status = 1;
    UnlockNet();
    AddTimer(&UploadMatchStatistics, 0, kResultTickMs, 0, 0);
}

// After any exception the countdown stops and the window is closed, which removes the timer and
// opens the room. If closing also fails, or the window is gone, the timer is removed directly so
// it does not fail on every tick.
void UploadMatchStatistics(TimerArg) {
    try {
        UploadTick();
        return;
    } catch (const CEGUI::Exception& e) {
        LogFailure(e.getMessage() + " UploadMatchStatistics() in result");
    } catch (...) {
        LogFailure("unknown Error UploadMatchStatistics() in result");
    }
    // No control closes this window: after a failure the user goes on to the room.
    g_uploadCountdown = -1;
    if (IsResultWindowOpen()) {
        try {
            CloseResultWindow();
            return;
        } catch (...) {
            LogFailure("unknown Error CloseResultWindow() in result");
        }
    }
    RemoveTimer(&UploadMatchStatistics, 0);
}

void CloseResultWindow() {
    CEGUI::Window* root = RootWindow();
    // Only a window that is present is destroyed; the steps after this run in every case, so a
    // call with no window still opens the room.
    if (root && root->isChild("Result")) {
        CEGUI::Window* window = root->getChild("Result");
        window->activate();
        root->removeChild(window);
        CEGUI::WindowManager::getSingleton().destroyWindow(window);
    }
    g_uploadCountdown = -1;
    RemoveTimer(&UploadMatchStatistics, 0);
    CreateRoomWindow();
}

bool IsResultWindowOpen() {
    CEGUI::Window* root = RootWindow();
    return root && root->isChild("Result");
}

// Copied under the lock because the network thread may be replacing it.
UserInfo ResultOwnInfoBefore() {
    std::lock_guard<std::mutex> lock(g_ownInfoLock);
    return g_ownInfoBefore;
}

UserInfo ResultOwnInfoAfter() { return g_ownInfoAfter; }

namespace Result {
// Records of other users are ignored. A failure keeps the old fields but marks the user id as
// none, and either outcome sets the arrival flag so the panel is redrawn.
void OnOwnUserInfo(uint32_t result, const uint8_t*, UserInfo record) {
    if (record.userId != uint32_t(g_ownUserId.load())) return;
    std::lock_guard<std::mutex> lock(g_ownInfoLock);
    if (result == 0) g_ownInfoBefore = record;
    else g_ownInfoBefore.userId = kNoUser;
    g_ownInfoArrived = true;
}
}  // namespace Result
