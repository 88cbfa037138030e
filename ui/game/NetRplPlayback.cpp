// The playback side of the network replay window: the session start record, the runtime's
// callbacks (loading, position, game state), the players' records and the end of a watch.
// See NetRplDlg.h.
#include <CEGUI/CEGUI.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "emuvs/CoreLoader.h"
#include "emuvs/HostControls.h"
#include "emuvs/netplay/NetSync.h"
#include "emuvs/SessionStart.h"
#include "matchstate/Kof97Stats.h"
#include "matchstate/MatchState.h"
#include "ui/game/PlayModeDispatch.h"
#include "net/MessageLayer.h"
#include "platform/Clock.h"
#include "base/Config.h"
#include "base/TextConv.h"
#include "base/TimerManager.h"
#include "shell/LiveLoop.h"
#include "shell/WindowPath.h"
#include "ui/game/NetRplInternal.h"
#include "ui/game/MyListItemTag.h"
#include "ui/game/ReplayClock.h"
#include "ui/lobby/UserInfoCache.h"
#include "web/AvatarSystem.h"

// Runs the playback side of a watch. OnPlaybackStarted builds the session start record and
// registers OnLoadProgress, OnPlaybackPosition and OnGameState with the runtime. Player records
// are requested by a timer. Their answers, which arrive on the network thread, are stored under
// g_arrivedLock and moved into g_netRplPlayers on the main thread by a one-shot timer. OnGameState
// updates the versus or co-op panels and, when the session stops, copies each participant's detail
// block. OnPlaybackEnded turns that copy into the statistics list, then zeroes the watched entry
// and frees the copy. Every window update is wrapped in a catch, so a failing window never
// interrupts the session.
UserInfo g_netRplPlayers[kWatchPlayers];
// 0xFF marks a seat as unknown. The snapshot is reset to it at each start and end, so the first
// game state always counts as a change of seats.
uint8_t g_netRplSeatSnapshot[kWatchPlayers] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
int32_t g_netRplVersusLayout = -1;
int32_t g_netRplAvatar1Id = -1;
int32_t g_netRplAvatar2Id = -1;
// Starts at -1, so the first OnGameState call raises it to 0 and passes the every-12th-call test.
int32_t g_netRplFrameTick = -1;
int32_t g_netRplFirstPlayer = -1;
int32_t g_netRplSecondPlayer = -1;
NetRplDetailCopy g_netRplDetailCopy;

namespace {

constexpr uint32_t kUnknownUser = 0xFFFFFFFFu;
constexpr uint32_t kPlayerInfoContextKind = 4;

// What the position texts last showed: a step that would show the same (a paused watch
// calls on every step) looks up no window.
struct ShownPosition {
    // False only before the first position of a playback, so the first call never compares equal
    // to a real position.
    bool valid = false;
    int32_t current = 0, total = 0;
    uint8_t ended = 0, buffering = 0;
    uint32_t error = 0, watchers = 0;
    int32_t atHead = 0;
    bool operator==(const ShownPosition& o) const {
        return valid == o.valid && current == o.current && total == o.total && ended == o.ended &&
               buffering == o.buffering && error == o.error && watchers == o.watchers && atHead == o.atHead;
    }
};
ShownPosition g_shownPosition;

// Records answered on the network thread wait here until a one-shot task copies them
// into g_netRplPlayers on the main thread.
std::mutex g_arrivedLock;
UserInfo g_arrived[kWatchPlayers];
// Marks which entries of g_arrived hold a record not yet taken. Both arrays are guarded by
// g_arrivedLock.
bool g_arrivedValid[kWatchPlayers];

CEGUI::String Text(const std::string& utf8) { return CeguiText(utf8.c_str()); }

std::string Name(uint32_t i) { return U16ToUtf8(NetRplPlayerName(g_netRplEntry, i)); }

void Show(const char* path, bool on) {
    if (CEGUI::Window* w = NetRplWindow(path)) w->setVisible(on);
}

void TakeArrivedRecords(uintptr_t) {
    std::lock_guard<std::mutex> lock(g_arrivedLock);
    for (size_t i = 0; i < kWatchPlayers; ++i)
        if (g_arrivedValid[i]) {
            // Only entries flagged as arrived are copied, and each flag is cleared, so a record is
            // taken once.
            g_netRplPlayers[i] = g_arrived[i];
            g_arrivedValid[i] = false;
        }
}

void DrawAvatar(const char* path, int32_t player, int32_t* shownId) {
    if (player < 0 || player >= int32_t(kWatchPlayers)) return;
    const UserInfo& info = g_netRplPlayers[player];
    // Unknown users are skipped, and so is a user whose avatar is already shown. Each avatar is
    // therefore built once per user until OnPlaybackStarted resets the shown id to -1.
    if (info.userId == kUnknownUser || int32_t(info.userId) == *shownId) return;
    CEGUI::Window* w = NetRplWindow(path);
    if (!w) return;
    CreateAvatarWindow(w, info.avatar.styleKind, int16_t(info.avatar.style3), info.avatar.style1, info.avatar.style2,
                       int32_t(info.level.level));
    *shownId = int32_t(info.userId);
}

bool SeatsChanged(const uint8_t* seats, uint32_t players) {
    // Compares only the first players bytes, while callers copy the whole snapshot.
    return std::memcmp(seats, g_netRplSeatSnapshot, players) != 0;
}

void UpdateVersusPanels(const MatchStats* stats, const uint8_t* seats, uint32_t players) {
    if (SeatsChanged(seats, players)) {
        for (uint32_t i = 0; i < players; ++i) {
            // The player in seat 0 becomes 1P and the player in seat 1 becomes 2P. A player who
            // keeps no seat keeps the earlier value.
            if (seats[i] == 0) g_netRplFirstPlayer = int32_t(i);
            if (seats[i] == 1) g_netRplSecondPlayer = int32_t(i);
        }
        if (g_netRplFirstPlayer >= 0)
            SetTextIfChanged(NetRplWindow("NetRplDlg/NetRpl/Name1"), Text(Name(uint32_t(g_netRplFirstPlayer)) + "[1P]"));
        if (g_netRplSecondPlayer >= 0)
            SetTextIfChanged(NetRplWindow("NetRplDlg/NetRpl/Name2"), Text(Name(uint32_t(g_netRplSecondPlayer)) + "[2P]"));
        std::memcpy(g_netRplSeatSnapshot, seats, kWatchPlayers);
    }
    DrawAvatar("NetRplDlg/NetRpl/Avatar1", g_netRplFirstPlayer, &g_netRplAvatar1Id);
    DrawAvatar("NetRplDlg/NetRpl/Avatar2", g_netRplSecondPlayer, &g_netRplAvatar2Id);
    // The record is read only when both players are known and fall within the match's participant
    // range.
    if (g_netRplFirstPlayer >= 0 && g_netRplSecondPlayer >= 0 && g_netRplFirstPlayer < kMatchParticipants &&
        g_netRplSecondPlayer < kMatchParticipants) {
        const VersusParticipantStats& s = stats->versus[g_netRplFirstPlayer];
        char text[64];
        // Shows 1P's wins and losses against 2P, for example "1P 3:1 2P" after three wins and one
        // loss.
        std::snprintf(text, sizeof text, "1P %u:%u 2P", s.winsAgainst[g_netRplSecondPlayer],
                      s.lossesAgainst[g_netRplSecondPlayer]);
        SetTextIfChanged(NetRplWindow("NetRplDlg/NetRpl/Result"), Text(text));
    }
}

void UpdateCoopPanels(const MatchStats* stats, const uint8_t* seats, uint32_t players) {
    if (SeatsChanged(seats, players)) std::memcpy(g_netRplSeatSnapshot, seats, kWatchPlayers);
    int64_t best = 0;
    // The leader is the player with the highest positive best gain. If no one has a gain above 0,
    // the earlier leader stays, or player 0 on the first call.
    for (uint32_t i = 0; i < players; ++i)
        if (stats->coop[i].bestGain > best) {
            best = stats->coop[i].bestGain;
            g_netRplFirstPlayer = int32_t(i);
        }
    if (g_netRplFirstPlayer < 0) g_netRplFirstPlayer = 0;
    const int32_t seatsOfCore = GetCorePlayerCount();
    auto label = [&](uint32_t i) -> std::string {
        if (NetRplPlayerName(g_netRplEntry, i).empty()) return "-XXXX-[X]";
        // Seat 0 reads "[1P]". A seat beyond the core's player count reads "[-P]", and an empty
        // name reads "-XXXX-[X]".
        if (seats[i] < 8 && int32_t(seats[i]) < seatsOfCore) return "[" + std::to_string(seats[i] + 1) + "P]";
        return "[-P]";
    };
    uint32_t line = 1;
    // The other players fill Info rows Name1 onwards in order, and the remaining rows up to
    // players are cleared. With three players and leader 1, Name1 shows player 0, Name2 shows
    // player 2, and Name3 is emptied.
    for (uint32_t i = 0; i < players; ++i) {
        if (int32_t(i) == g_netRplFirstPlayer) continue;
        const std::string path = "NetRplDlg/NetRpl/Info/Name" + std::to_string(line++);
        SetTextIfChanged(NetRplWindow(path.c_str()), Text(Name(i) + label(i)));
    }
    for (; line <= players; ++line) {
        const std::string path = "NetRplDlg/NetRpl/Info/Name" + std::to_string(line);
        SetTextIfChanged(NetRplWindow(path.c_str()), "");
    }
    const uint32_t leader = uint32_t(g_netRplFirstPlayer);
    if (leader >= players) return;
    SetTextIfChanged(NetRplWindow("NetRplDlg/NetRpl/Name1"), Text(Name(leader) + label(leader)));
    char score[48];
    std::snprintf(score, sizeof score, "%" PRId64, stats->coop[leader].bestGain);
    SetTextIfChanged(NetRplWindow("NetRplDlg/NetRpl/Result"), Text(std::string(u8"最高分：") + score));
    DrawAvatar("NetRplDlg/NetRpl/Avatar1", g_netRplFirstPlayer, &g_netRplAvatar1Id);
}

std::string Utf8Of(const char16_t* text, size_t most) {
    size_t n = 0;
    while (n < most && text[n]) ++n;
    return U16ToUtf8(std::u16string(text, n));
}

// The value of a cell or condition of the given kind: 0/1 one byte, 2/3 16 bits, 4/5 32.
bool NonZero(uint32_t kind, const void* value) {
    // A row without a condition counts as zero, so ShowPlayerStats skips it. Any kind outside 0 to
    // 5 also counts as zero.
    if (!value) return false;
    switch (kind) {
    case 0:
    case 1:
        return *static_cast<const uint8_t*>(value) != 0;
    case 2:
    case 3:
        return *static_cast<const uint16_t*>(value) != 0;
    case 4:
    case 5:
        return *static_cast<const uint32_t*>(value) != 0;
    default:
        return false;
    }
}

std::string Cell(uint32_t kind, const void* value) {
    char text[64] = "";
    switch (kind) {
    // Numbers are right-aligned to five places. Even kinds are read unsigned and odd kinds signed,
    // in 8, 16 or 32 bits.
    case 0: std::snprintf(text, sizeof text, "%5u", unsigned(*static_cast<const uint8_t*>(value))); break;
    case 1: std::snprintf(text, sizeof text, "%5d", int(*static_cast<const int8_t*>(value))); break;
    case 2: std::snprintf(text, sizeof text, "%5u", unsigned(*static_cast<const uint16_t*>(value))); break;
    case 3: std::snprintf(text, sizeof text, "%5d", int(*static_cast<const int16_t*>(value))); break;
    case 4: std::snprintf(text, sizeof text, "%5u", unsigned(*static_cast<const uint32_t*>(value))); break;
    case 5: std::snprintf(text, sizeof text, "%5d", int(*static_cast<const int32_t*>(value))); break;
    case 6: {
        std::u16string wide = value ? std::u16string(static_cast<const char16_t*>(value)) : std::u16string();
        // Kind 6 is a UTF-16 string cut or left-padded to exactly five units, then escaped. For
        // example "AB" becomes three spaces followed by "AB".
        if (wide.size() > 5) wide.resize(5);
        if (wide.size() < 5) wide.insert(0, 5 - wide.size(), u' ');
        return "[spl='45.0']" + NetRplDlg::EscapeMarkup(U16ToUtf8(wide));
    }
    default: break;
    }
    // Any other kind gives an empty cell after the tag.
    return std::string("[spl='45.0']") + text;
}

}  // namespace

namespace NetRplDlg {

std::string EscapeMarkup(const std::string& utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (char c : utf8) {
        // For example "a[b" becomes "a\[b", so the row parser does not read the bracket as a tag.
        if (c == '[') out += '\\';
        out += c;
    }
    return out;
}

void FreeDetailCopy() {
    g_netRplDetailCopy.blocks.clear();
    // shrink_to_fit releases the memory as well as the contents.
    g_netRplDetailCopy.blocks.shrink_to_fit();
    g_netRplDetailCopy.count = 0;
    g_netRplDetailCopy.size = 0;
}

void CopyDetailBlocks(const GameStateRecord* state, const MatchStats* stats, uint32_t count) {
    if (!state || !stats || !state->hasDetail) return;
    uint32_t size = 0;
    // Calling with a null block asks only for the block size. A failure or a size of 0 leaves the
    // copy as it is.
    if (SetKof97Stats(g_currentRomName, nullptr, &size, nullptr) != 0 || size == 0) return;
    if (count > kWatchPlayers) count = kWatchPlayers;
    // The buffer is reallocated only when the count or size changes. For two players with 256-byte
    // blocks it is 512 bytes, and player 1's block starts at offset 256.
    if (g_netRplDetailCopy.count != count || g_netRplDetailCopy.size != size) {
        FreeDetailCopy();
        try {
            g_netRplDetailCopy.blocks.assign(size_t(count) * size, 0);
        } catch (const std::bad_alloc&) {
            FreeDetailCopy();
            return;
        }
        g_netRplDetailCopy.count = count;
        g_netRplDetailCopy.size = size;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t handle = 0;
        if (stats->kind == kMatchVersus)
            handle = stats->versus[i].detail;
        else if (stats->kind == kMatchCoop)
            handle = stats->coop[i].detail;
        // Any match kind other than versus or co-op, or any block that cannot be found, frees the
        // whole copy, so a partial copy is never kept.
        const uint8_t* block = (stats->kind == kMatchVersus || stats->kind == kMatchCoop) ? MatchDetailBlock(handle) : nullptr;
        if (!block) {
            FreeDetailCopy();
            return;
        }
        std::memcpy(g_netRplDetailCopy.blocks.data() + size_t(i) * size, block, size);
    }
}

void ShowPlayerStats(CEGUI::Window* window, const std::vector<std::u16string>& names) {
    auto* list = dynamic_cast<CEGUI::Listbox*>(window);
    if (!list) return;
    list->resetList();
    if (g_netRplDetailCopy.blocks.empty()) {
        list->hide();
        return;
    }
    uint32_t row = 0;
    auto add = [&](const std::string& text) { list->addItem(new MyListItemTag(CeguiText(text.c_str()), row++)); };
    for (uint32_t i = 0; i < g_netRplDetailCopy.count; ++i) {
        uint32_t size = g_netRplDetailCopy.size;
        const StatsLayout* layout = nullptr;
        // Each block is parsed again into its layout. If any block fails, the whole list is
        // cleared and hidden instead of being shown in part.
        if (SetKof97Stats(g_currentRomName, g_netRplDetailCopy.blocks.data() + size_t(i) * size, &size, &layout) != 0 ||
            !layout) {
            list->resetList();
            list->hide();
            return;
        }
        const std::string name = i < names.size() ? U16ToUtf8(names[i]) : std::string();
        // The leading bracket is escaped so the heading shows literally, for example "[PLAYER-1]"
        // followed by the escaped name.
        add("\\[PLAYER-" + std::to_string(i + 1) + "]" + EscapeMarkup(name));
        for (uint32_t t = 0; t < layout->tableCount; ++t) {
            const StatsTable& table = layout->tables[t];
            std::string header;
            for (uint32_t c = 0; c < table.columnCount; ++c) {
                char cell[64];
                std::snprintf(cell, sizeof cell, "%5s", Utf8Of(table.columns[c].name, 32).c_str());
                header += "[spl='45.0']" + EscapeMarkup(cell);
            }
            add(header);
            bool shown = false;
            for (uint32_t r = 0; r < table.rowCount; ++r) {
                const StatsRow& data = table.rows[r];
                // Rows whose condition reads zero are left out. A table with no rows left gets a
                // single "-" row.
                if (!NonZero(data.conditionKind, data.condition)) continue;
                std::string text;
                for (uint32_t c = 0; c < table.columnCount; ++c) text += Cell(table.columns[c].kind, data.cells[c]);
                add(text);
                shown = true;
            }
            if (!shown) add("-");
        }
        // A blank row separates one player's tables from the next.
        add(" ");
    }
    list->show();
}

void BuildStartRecord(SessionStartRecord* r) {
    ClearSessionStartRecord(r);
    FillSessionSettings(r, g_config);
    const WatchEntry& e = g_netRplEntry;
    const uint32_t players = NetRplPlayerCount(e);
    // The local, session and host slots are all set to -1.
    r->localSlot = r->sessionKey = r->hostSlot = -1;
    r->participantCount = 0;
    r->rendezvousPort = kDefaultRendezvousPort;
    for (uint32_t i = 0; i < kSessionSlots; ++i) {
        r->basePorts[i] = 0;
        r->participantIds[i] = 0;
        // Slots past the player count keep 0 for their ID and base port. A listed player with an
        // empty name gets ID -1.
        if (i >= players) continue;
        const std::u16string name = NetRplPlayerName(e, i);
        CopySessionText(r->participantNames[i], kSessionNameUnits, name.c_str());
        r->participantIds[i] = name.empty() ? -1 : int32_t(e.playerValues[i]);
    }
    // The save-replay flag is added only when the check box was on.
    r->playFlags = kPlayNetworkReplay | (g_netRplSaveReplay ? kPlaySaveReplay : 0);
    std::memcpy(r->streamId, e.streamId, sizeof r->streamId);
    r->watchPlayerCount = players;
    r->streamServerIp = NetRplStreamServerIp(e);
    r->streamServerPort = NetRplStreamServerPort(e);
    r->replayName[0] = 0;
    r->gameVolume = SessionVolumeFromSetting(g_config.audiovol);
    r->stateFlags = 0;
    r->stateBufferSize = 0;
    r->loadStateBuffer = r->saveStateBuffer = nullptr;
    r->inputDelay = kDefaultInputDelay;
}

void OnPlaybackStarted() {
    SessionStartRecord record;
    BuildStartRecord(&record);
    SetSessionStartRecord(&record);
    SetReplayProgressCallbacks(&OnLoadProgress, &OnPlaybackPosition);
    SetGameStateCallback(&OnGameState);
    // The seat snapshot is reset before OnGameState can run, so the first state redraws the names.
    std::memset(g_netRplSeatSnapshot, 0xFF, sizeof g_netRplSeatSnapshot);
    try {
        if (auto* list = dynamic_cast<CEGUI::Listbox*>(NetRplWindow("NetRplDlg/ShowGameExtStat"))) {
            list->hide();
            list->resetList();
        }
        if (CEGUI::Window* room = NetRplWindow("NetRplDlg/NetRpl/RoomID")) {
            char text[48];
            // The room number is shown in hexadecimal; for example 255 appears as "ff".
            std::snprintf(text, sizeof text, u8"[房间号%x]", NetRplRoomNumber(g_netRplEntry));
            room->setText(Text(text));
        }
    } catch (...) {  // window work only: the session goes on
    }
    FreeDetailCopy();
    g_shownPosition = ShownPosition{};
    g_netRplVersusLayout = g_netRplAvatar1Id = g_netRplAvatar2Id = -1;
    {
        std::lock_guard<std::mutex> lock(g_arrivedLock);
        // Flags are cleared under the lock, so records not yet taken from an earlier watch are not
        // copied into this one.
        for (bool& valid : g_arrivedValid) valid = false;
    }
    // Marks every listed player as unknown. UpdatePlayerInfo then runs from a timer until every
    // record has arrived.
    for (uint32_t i = 0; i < NetRplPlayerCount(g_netRplEntry); ++i) g_netRplPlayers[i].userId = kUnknownUser;
    AddTimer(&UpdatePlayerInfo, 0, 500, 0, 0);
}

void UpdatePlayerInfo(uintptr_t) {
    bool unknown = false;
    for (uint32_t i = 0; i < NetRplPlayerCount(g_netRplEntry); ++i) {
        if (g_netRplPlayers[i].userId != kUnknownUser) continue;
        unknown = true;
        uint8_t context[8];
        const uint32_t words[2] = {kPlayerInfoContextKind, i};
        // Packs two 32-bit words low byte first: the kind 4, then the index. For i = 2 the bytes
        // are 04 00 00 00 02 00 00 00.
        for (int k = 0; k < 8; ++k) context[k] = uint8_t(words[k / 4] >> (8 * (k % 4)));
        GetUserInfo(g_netRplEntry.playerValues[i], &OnPlayerInfo, context);
    }
    // Each run asks again for every player who is still unknown. The timer is removed once none is
    // left, or at the first run when there are no players.
    if (!unknown) RemoveTimer(&UpdatePlayerInfo, 0);
}

void OnPlayerInfo(uint32_t result, const uint8_t* context, UserInfo info) {
    if (!context) return;
    // The index is the second word of the context built in UpdatePlayerInfo.
    const uint32_t index = uint32_t(context[4]) | uint32_t(context[5]) << 8 | uint32_t(context[6]) << 16 |
                           uint32_t(context[7]) << 24;
    if (index >= kWatchPlayers || result != 0) return;  // a failed record stays unknown
    {
        std::lock_guard<std::mutex> lock(g_arrivedLock);
        g_arrived[index] = info;
        g_arrivedValid[index] = true;
    }
    // The record is stored under the lock on the calling thread. A one-shot timer then has
    // TakeArrivedRecords move it on the main thread.
    AddTimer(&TakeArrivedRecords, 0, 1, 1, 0);
}

void OnLoadProgress(int32_t percent, uint32_t done, uint32_t error) {
    try {
        char text[64];
        std::snprintf(text, sizeof text, u8"载入中... %3d %%", percent);
        SetTextIfChanged(NetRplWindow("NetRplDlg/NetRpl/StatusOb"), Text(text));
        if (error) SetTextIfChanged(NetRplWindow("NetRplDlg/NetRpl/ErrorMsg"), Text(u8"网络操作错误"));
        // Once loading is done, the step buttons hidden at creation are shown.
        if (done) {
            Show("NetRplDlg/NetRpl/Forward", true);
            Show("NetRplDlg/NetRpl/Backward", true);
        }
    } catch (...) {  // window work only: the session goes on
    }
}

void OnPlaybackPosition(int32_t current, int32_t total, uint8_t ended, uint32_t error, uint8_t buffering) {
    try {
        // The current position is clamped to the total.
        if (current > total) current = total;
        LockNet();
        // The watcher count is read under LockNet.
        const uint32_t watchers = g_streamStatus.watcherCount;
        UnlockNet();
        int32_t atHead = 0;
        ReplayControl(ReplayAskAtHead, &atHead);
        const ShownPosition shown{true, current, total, ended, buffering, error, watchers, atHead};
        // An unchanged position skips all window work. An error always redraws, so that its
        // message is set again.
        if (shown == g_shownPosition && !error) return;  // an error is shown over any other text
        g_shownPosition = shown;
        int32_t h, m, s;
        char text[96];
        FramesToClock(current, &h, &m, &s);
        std::snprintf(text, sizeof text, u8"当前时间 %2d:%2d:%2d", h, m, s);
        SetTextIfChanged(NetRplWindow("NetRplDlg/NetRpl/TimeOb"), Text(text));
        FramesToClock(total, &h, &m, &s);
        std::snprintf(text, sizeof text, u8"录像时间 %2d:%2d:%2d", h, m, s);
        SetTextIfChanged(NetRplWindow("NetRplDlg/NetRpl/TimeRpl"), Text(text));
        std::snprintf(text, sizeof text, u8"%s[%d人观看]", ended ? u8"已结束" : u8"进行中", int(watchers));
        SetTextIfChanged(NetRplWindow("NetRplDlg/NetRpl/StatusRpl"), Text(text));
        SetTextIfChanged(NetRplWindow("NetRplDlg/NetRpl/StatusOb"), Text(buffering ? u8"缓冲中" : u8"播放中"));
        if (error) SetTextIfChanged(NetRplWindow("NetRplDlg/NetRpl/ErrorMsg"), Text(u8"网络操作错误"));
        if (CEGUI::Window* forward = NetRplWindow("NetRplDlg/NetRpl/Forward")) {
            // Forward is disabled while the replay is at its head, and changed only when its state
            // differs.
            if (forward->isDisabled() != (atHead != 0)) forward->setEnabled(atHead == 0);
        }
    } catch (...) {  // window work only: the session goes on
    }
}

void OnGameState(const GameStateRecord* state, const MatchSummary*, const MatchStats* stats,
                 const NetSyncStatus* slots, uint8_t stopping) {
    ++g_netRplFrameTick;
    // Panels are updated on every 12th call, and on every call while the session stops.
    if (g_netRplFrameTick % 12 != 0 && !stopping) return;
    if (!state || !stats) return;
    const uint32_t players = NetRplPlayerCount(g_netRplEntry);
    // The detail blocks are copied while stats are still valid, for OnPlaybackEnded to show.
    if (stopping) CopyDetailBlocks(state, stats, players);
    uint8_t seats[kWatchPlayers];
    std::memset(seats, 0xFF, sizeof seats);
    // Without sync status every seat stays 0xFF.
    if (slots) std::memcpy(seats, slots->playerSlotBySlot, sizeof seats);
    try {
        // The layout is chosen once per playback, from the first state that gets this far. Versus
        // shows the second name and avatar; any other kind shows the Info rows.
        if (g_netRplVersusLayout == -1) {
            g_netRplVersusLayout = state->kind == kMatchVersus ? 1 : 0;
            Show("NetRplDlg/NetRpl/Name2", g_netRplVersusLayout == 1);
            Show("NetRplDlg/NetRpl/Avatar2", g_netRplVersusLayout == 1);
            Show("NetRplDlg/NetRpl/Info", g_netRplVersusLayout == 0);
        }
        if (state->kind == kMatchVersus)
            UpdateVersusPanels(stats, seats, players);
        else if (state->kind == kMatchCoop)
            UpdateCoopPanels(stats, seats, players);
    } catch (...) {  // window work only: the session goes on
    }
}

void OnPlaybackEnded() {
    RemoveTimer(&UpdatePlayerInfo, 0);
    std::memset(g_netRplSeatSnapshot, 0xFF, sizeof g_netRplSeatSnapshot);
    // The live loop returns to the GUI mode whether the session ended well or not.
    g_liveMain.loopMode = kLoopGui;
    try {
        SetTextIfChanged(NetRplWindow("NetRplDlg/NetRpl/StatusOb"), "");
        const CEGUI::String end =
            g_lastSessionResult != 0 ? CeguiText(std::u16string(g_lastSessionError)) : Text(u8"录像播放结束");
        SetTextIfChanged(NetRplWindow("NetRplDlg/NetRpl/ErrorMsg"), end);
        Show("NetRplDlg/NetRpl/Backward", false);
        Show("NetRplDlg/NetRpl/Forward", false);
        std::vector<std::u16string> names;
        for (uint32_t i = 0; i < NetRplPlayerCount(g_netRplEntry); ++i) names.push_back(NetRplPlayerName(g_netRplEntry, i));
        // The statistics list is built from the detail copy and the entry's names, so this must
        // run before the entry is zeroed and the copy freed below.
        ShowPlayerStats(NetRplWindow("NetRplDlg/ShowGameExtStat"), names);
    } catch (...) {  // window work only: the session goes on
    }
    // Zeroing the entry leaves no players listed, so later counts over it give 0.
    std::memset(&g_netRplEntry, 0, sizeof g_netRplEntry);
    FreeDetailCopy();
}

}  // namespace NetRplDlg
