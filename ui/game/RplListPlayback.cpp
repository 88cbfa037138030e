// The replay list window around a local playback: the session start record, the play
// position and score line during the playback, the detail statistics kept at its end and
// the statistics list after it.
#include <CEGUI/CEGUI.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "emuvs/CoreLoader.h"
#include "emuvs/HostControls.h"
#include "emuvs/SessionStart.h"
#include "matchstate/Kof97Stats.h"
#include "matchstate/MatchState.h"
#include "matchstate/StatsLayoutRead.h"
#include "base/Config.h"
#include "shell/LiveLoop.h"
#include "shell/WindowPath.h"
#include "ui/game/MyListItemTag.h"
#include "ui/game/PlayModeDispatch.h"
#include "ui/game/ReplayClock.h"
#include "ui/game/RplListInternal.h"

// Starts at -1 so the first game-state call raises it to 0, a multiple of kScoreEvery, and writes
// the score line at once.
int32_t g_rplListFrameTick = -1;
RplListDetailCopy g_rplListDetailCopy;

namespace {

// The score line is rewritten on every 12th game-state call and on the ending call.
constexpr int32_t kScoreEvery = 12;
constexpr size_t kStatsLineUnits = 1024;  // 1,023 characters and the terminator

void Show(const char* path, bool visible) {
    if (CEGUI::Window* w = RplListDlg::Find(path)) w->setVisible(visible);
}

// Row texts are built in a fixed wide buffer: what does not fit is cut.
class StatsLine {
public:
    void Clear() { length_ = 0; }
    void Append(const std::u16string& text) {
        for (char16_t c : text) {
            // Stops once 1,023 units are stored, leaving room for the terminator; the rest of the
            // text is dropped.
            if (length_ + 1 >= kStatsLineUnits) return;
            units_[length_++] = c;
        }
    }
    void Append(const char* ascii) {
        std::u16string wide;
        // Each byte is widened as it stands, with no UTF-8 decoding.
        for (; *ascii; ++ascii) wide.push_back(char16_t(uint8_t(*ascii)));
        Append(wide);
    }
    // "%s[spl='45.0']%5s" with the line so far and the cell.
    void Column(const std::u16string& cell) {
        Append("[spl='45.0']");
        // Short cells are right-aligned to five characters: "12" gets three leading spaces. Longer
        // cells are not cut.
        if (cell.size() < 5) Append(std::u16string(5 - cell.size(), u' '));
        Append(cell);
    }
    std::u16string Text() const { return std::u16string(units_, length_); }

private:
    char16_t units_[kStatsLineUnits] = {};
    size_t length_ = 0;
};

std::u16string Ascii(const char* text) {
    std::u16string wide;
    for (; *text; ++text) wide.push_back(char16_t(uint8_t(*text)));
    return wide;
}

// One cell by its column's value kind, five characters wide; false for a kind that adds
// nothing.
bool CellText(uint32_t kind, const void* cell, std::u16string* out) {
    StatsCell value;
    if (!ReadStatsCell(kind, cell, &value)) return false;
    if (value.isText) {
        // Text is cut or space-padded to exactly five units. Numbers are right-aligned in five
        // characters but not cut, so 123456 takes six.
        std::u16string s = value.text.substr(0, 5);
        s.resize(5, u' ');
        *out = s;
        return true;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%5lld", static_cast<long long>(value.number));
    *out = Ascii(text);
    return true;
}

void AddRow(CEGUI::Listbox* list, const std::u16string& text, uint32_t* itemId) {
    // Every row gets the next id, so ids run on across all players' blocks.
    list->addItem(new MyListItemTag(CeguiText(text), (*itemId)++));
}

// The rows of one player's block; false when the layout cannot be had.
bool AddPlayerRows(CEGUI::Listbox* list, int32_t player, const std::u16string& name, uint32_t* itemId) {
    uint32_t size = g_rplListDetailCopy.size;
    const StatsLayout* layout = nullptr;
    // Player n's block starts n blocks in: with a size of 200, player 1 starts at byte 200.
    // SetKof97Stats may change `size` but not the offset.
    const uint8_t* block = g_rplListDetailCopy.blocks + size_t(player) * g_rplListDetailCopy.size;
    if (SetKof97Stats(g_currentRomName, block, &size, &layout) != 0 || !layout) return false;
    StatsLine line;
    char head[32];
    // The backslash keeps CEGUI's markup parser from treating the bracket as a tag. Player index 0
    // shows as [PLAYER-1].
    std::snprintf(head, sizeof head, "\\[PLAYER-%d]", int(player + 1));
    line.Append(head);
    line.Append(name);
    AddRow(list, line.Text(), itemId);
    for (uint32_t t = 0; t < layout->tableCount; ++t) {
        const StatsTable& table = layout->tables[t];
        line.Clear();
        for (uint32_t c = 0; c < table.columnCount; ++c)
            line.Column(table.columns[c].name ? std::u16string(table.columns[c].name) : std::u16string());
        AddRow(list, line.Text(), itemId);
        bool anyRow = false;
        for (uint32_t r = 0; r < table.rowCount; ++r) {
            const StatsRow& row = table.rows[r];
            if (!StatsRowShown(row)) continue;
            line.Clear();
            for (uint32_t c = 0; c < table.columnCount; ++c) {
                std::u16string cell;
                // A cell whose kind adds nothing, or a row without cells, is left out of the line.
                if (row.cells && CellText(table.columns[c].kind, row.cells[c], &cell)) line.Column(cell);
            }
            AddRow(list, line.Text(), itemId);
            anyRow = true;
        }
        // A table with no shown rows gets a lone "-" row.
        if (!anyRow) AddRow(list, u"-", itemId);
    }
    // A blank row separates one player's block from the next.
    AddRow(list, u" ", itemId);
    return true;
}

}  // namespace

namespace RplListDlg {

void OnPlaybackStarted() {
    SessionStartRecord record;
    ClearSessionStartRecord(&record);
    FillSessionSettings(&record, g_config);
    record.participantCount = 0;
    record.playFlags = kPlayLocalReplay;
    // Only one export flag is set, in the order AVI, FLV, WEBM; the 480 flag is added on its own.
    if (g_rplListExportAvi)
        record.playFlags |= kPlayExportAvi;
    else if (g_rplListExportFlv)
        record.playFlags |= kPlayExportFlv;
    else if (g_rplListExportWebm)
        record.playFlags |= kPlayExportWebm;
    if (g_rplListUse480p) record.playFlags |= kPlayExport480;
    std::memcpy(record.replayName, g_replayName, sizeof record.replayName);
    // The last unit is forced to zero so the name ends even if the source filled the whole field.
    record.replayName[kSessionReplayNameUnits - 1] = 0;
    record.stateFlags = 0;
    record.inputDelay = kDefaultInputDelay;
    SetSessionStartRecord(&record);
    SetReplayPositionCallback(OnPlaybackPosition);
    SetGameStateCallback(OnGameState);
    // The request is now started. Clearing the flag lets this session's end run the
    // end-of-playback steps in OnPlaybackEnded.
    g_replayRestartPending = 0;
    try {
        Show("RplListDlg/RplList/Backward", true);
        if (CEGUI::Window* forward = Find("RplListDlg/RplList/Forward")) {
            forward->show();
            // Forward starts disabled and OnPlaybackPosition enables it once the replay reports it
            // is not at the head.
            forward->disable();
        }
        if (auto* list = dynamic_cast<CEGUI::Listbox*>(Find("RplListDlg/ShowGameExtStat"))) {
            list->hide();
            list->resetList();
        }
    } catch (const CEGUI::Exception&) {
    }
    // Statistics from an earlier playback are dropped so the ending of this one stores its own.
    FreeDetailCopy();
}

void OnPlaybackPosition(int32_t totalFrames, int32_t currentFrame) {
    int32_t h = 0, m = 0, s = 0;
    int32_t th = 0, tm = 0, ts = 0;
    FramesToClock(currentFrame, &h, &m, &s);
    FramesToClock(totalFrames, &th, &tm, &ts);
    int32_t percent = 100;
    if (totalFrames > 0) {
        // Negative positions count as 0 and the result is capped at 100. 450 of 1800 frames gives
        // 25, and with no total frames it shows 100.
        const double p = double(currentFrame > 0 ? currentFrame : 0) * 100.0 / double(totalFrames);
        percent = p >= 100.0 ? 100 : int32_t(p);
    }
    char text[32];
    try {
        std::snprintf(text, sizeof text, "%2d:%2d:%2d %3d%%", h, m, s, percent);
        SetTextIfChanged(Find("RplListDlg/RplList/ErrorMsg"), CeguiText(text));
        std::snprintf(text, sizeof text, "%2d:%2d:%2d 100%%", th, tm, ts);
        SetTextIfChanged(Find("RplListDlg/RplList/StatusMsg0"), CeguiText(text));
        int32_t atHead = 0;
        ReplayControl(ReplayAskAtHead, &atHead);
        if (CEGUI::Window* forward = Find("RplListDlg/RplList/Forward")) {
            const bool enabled = atHead == 0;
            // setEnabled is called only when the state differs from the wanted one.
            if (forward->isDisabled() == enabled) forward->setEnabled(enabled);
        }
    } catch (const CEGUI::Exception&) {
    }
}

void OnGameState(const GameStateRecord* state, const MatchSummary*, const MatchStats* stats,
                 const NetSyncStatus*, uint8_t ended) {
    ++g_rplListFrameTick;
    // The ending call always passes, so the final statistics are copied and the final score is
    // shown.
    if (g_rplListFrameTick % kScoreEvery != 0 && !ended) return;
    if (ended) CopyDetailBlocks(state, stats, GetCorePlayerCount());
    if (!state) return;
    char text[256];
    if (state->kind == kMatchVersus) {
        std::snprintf(text, sizeof text, "[1P]%3d : [2P]%3d", int(state->versus[0].wins),
                      int(state->versus[1].wins));
    } else if (state->kind == kMatchCoop) {
        int64_t best = 0;
        // Seat 1 with 0 is the default. Only a strictly greater gain takes the lead, so a tie
        // keeps the lower seat.
        int32_t leader = 1;
        const int32_t players = GetCorePlayerCount();
        for (int32_t i = 0; i < players && i < kCoopSeats; ++i)
            if (state->coop[i].bestGain > best) {
                best = state->coop[i].bestGain;
                leader = i + 1;
            }
        std::snprintf(text, sizeof text, "HI-[%dP] %" PRId64, int(leader), best);
    } else {
        // Other match kinds leave the score line as it was.
        return;
    }
    try {
        SetTextIfChanged(Find("RplListDlg/RplList/StatusMsg1"), CeguiText(text));
    } catch (const CEGUI::Exception&) {
    }
}

void FreeDetailCopy() {
    std::free(g_rplListDetailCopy.blocks);
    // Resetting count and size as well lets the next CopyDetailBlocks allocate afresh.
    g_rplListDetailCopy = RplListDetailCopy{};
}

void CopyDetailBlocks(const GameStateRecord* state, const MatchStats* stats, int32_t count) {
    if (!state || !stats || !state->hasDetail) return;
    uint32_t size = 0;
    // Called with a null block to learn the block size; a failure or size 0 keeps any earlier
    // copy.
    if (SetKof97Stats(g_currentRomName, nullptr, &size, nullptr) != 0 || size == 0) return;
    if (count <= 0 || count > kMatchParticipants) {
        FreeDetailCopy();
        return;
    }
    // The buffer is kept when the count and size still match, and replaced otherwise.
    if (!g_rplListDetailCopy.blocks || g_rplListDetailCopy.count != count || g_rplListDetailCopy.size != size) {
        FreeDetailCopy();
        g_rplListDetailCopy.blocks = static_cast<uint8_t*>(std::malloc(size_t(count) * size));
        if (!g_rplListDetailCopy.blocks) return;
        g_rplListDetailCopy.count = count;
        g_rplListDetailCopy.size = size;
    }
    for (int32_t i = 0; i < count; ++i) {
        uint32_t handle = 0;
        if (state->kind == kMatchVersus)
            handle = stats->versus[i].detail;
        else if (state->kind == kMatchCoop)
            handle = stats->coop[i].detail;
        const uint8_t* block = handle ? MatchDetailBlock(handle) : nullptr;
        // One missing player block, or a record detail smaller than the block size, discards the
        // whole copy, so no partial copy ever remains.
        if (!block || state->detailSize < size) {
            FreeDetailCopy();
            return;
        }
        std::memcpy(g_rplListDetailCopy.blocks + size_t(i) * size, block, size);
    }
}

void OnPlaybackEnded() {
    // With a new request pending, another playback follows, so the window is not reset to its idle
    // state.
    if (!g_replayRestartPending) {
        g_liveMain.loopMode = kLoopGui;
        try {
            const char* text = u8"录像播放结束";
            if (g_rplListExportAvi)
                text = u8"保存在.\\Replay\\AVI";
            else if (g_rplListExportFlv)
                text = u8"保存在.\\Replay\\FLV";
            else if (g_rplListExportWebm)
                text = u8"保存在.\\Replay\\WEBM";
            if (CEGUI::Window* error = Find("RplListDlg/RplList/ErrorMsg"))
                error->setText(g_lastSessionResult != 0 ? CeguiText(std::u16string(g_lastSessionError))
                                                        : CeguiText(text));
            Show("RplListDlg/RplList/Backward", false);
            Show("RplListDlg/RplList/Forward", false);
            for (const char* path : {"RplListDlg/RplList/Avi", "RplListDlg/RplList/Flv", "RplListDlg/RplList/Webm",
                                     "RplListDlg/RplList/Use480p"})
                if (CEGUI::Window* w = Find(path)) w->enable();
            // Two empty names, so each block head reads only [PLAYER-n].
            const std::u16string names[2];
            ShowPlayerStats(Find("RplListDlg/ShowGameExtStat"), names, 2);
        } catch (const CEGUI::Exception&) {
        }
    }
    g_replayRestartPending = 0;
    FreeDetailCopy();
}

void ShowPlayerStats(CEGUI::Window* window, const std::u16string* names, int32_t nameCount) {
    auto* list = dynamic_cast<CEGUI::Listbox*>(window);
    if (!list) return;
    list->resetList();
    // Without stored statistics, the list stays empty and hidden.
    if (!g_rplListDetailCopy.blocks) {
        list->hide();
        return;
    }
    uint32_t itemId = 0;
    for (int32_t i = 0; i < g_rplListDetailCopy.count; ++i) {
        const std::u16string name = names && i < nameCount ? names[i] : std::u16string();
        // One player whose layout cannot be had clears and hides the whole list.
        if (!AddPlayerRows(list, i, name, &itemId)) {
            list->resetList();
            list->hide();
            return;
        }
    }
    list->show();
}

}  // namespace RplListDlg
