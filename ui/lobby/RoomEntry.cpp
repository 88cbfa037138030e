// Room entry from the lobby; see ChannelInternal.h.
#include "ui/lobby/ChannelInternal.h"

#include <CEGUI/CEGUI.h>
#include <json/writer.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "emuvs/OfflineGame.h"
#include "matchstate/ScorewireCalls.h"
#include "matchstate/TournamentReport.h"
#include "net/LobbyMessages.h"
#include "net/ResultCode.h"
#include "base/LaunchCommandLine.h"
#include "shell/MsgBox.h"
#include "base/TextConv.h"
#include "ui/entry/AutoMatchDlg.h"
#include "ui/entry/ChsGameDlg.h"
#include "ui/entry/GameLoading.h"
#include "ui/lobby/ChannelWidgets.h"
#include "ui/lobby/GameRoster.h"
#include "ui/lobby/RoomDlg.h"

uint8_t g_joinFromList = 0;
uint8_t g_joinByNumber = 0;
char16_t g_roomNumberText[kRoomEntryTextUnits] = {};
char16_t g_roomPasswordText[kRoomEntryTextUnits] = {};
uint8_t g_autoEntryDone = 0;
uint8_t (*g_autoSelectedQuery)() = &is_auto_selected;

namespace {

using lobby::Find;

// Context given to the room-number box; OnJoinRoomBoxClosed replaces it with the typed number, so
// a number box answered with no digits tries room id 0xFFFFFFFF.
constexpr uint32_t kNoContext = 0xFFFFFFFFu;
constexpr uint32_t kAnswerBox = kMsgBoxOk | kMsgBoxExit | kMsgBoxAnswer;
// Counted in UTF-16 code units (name.size() of a std::u16string), so a 10-unit name is refused; an
// empty name is replaced by the default before this check.
constexpr size_t kRoomNameMaxChars = 9;

// Widens each byte to one UTF-16 unit and stops one short of the buffer, so at most 15 units plus
// the terminating zero fit; "-1" becomes u"-1".
void SetWide(char16_t (&out)[kRoomEntryTextUnits], const char* ascii) {
    size_t i = 0;
    for (; ascii[i] && i + 1 < kRoomEntryTextUnits; ++i) out[i] = char16_t(ascii[i]);
    out[i] = 0;
}

void ShowError(const char16_t* text) { lobby::SetText("Channel/ErrorMsg", U16ToUtf8(text ? text : u"")); }

// Holds the network lock only for the read; kind 1 is what room creation and room entry both treat
// as a competitive channel.
uint8_t ChannelKind() {
    LockNet();
    const uint8_t kind = g_channelInfo.kind;
    UnlockNet();
    return kind;
}

void ShowPasswordBox(uint32_t roomId) {
    // Emptied so the box opens blank; the room id travels as the box context back to
    // OnJoinRoomBoxClosed.
    g_roomPasswordText[0] = 0;
    ShowMsgBox(Find(kChannelWindow), u"请输入密码", u"点击这里输入", g_roomPasswordText, int32_t(kRoomEntryTextUnits),
               kAnswerBox, -1, -1, Channel::OnJoinRoomBoxClosed, uintptr_t(roomId));
}

// The lobby goes (the channel stays entered); the caller opens the room window.
void LeaveLobbyForRoom(uint8_t isOwner) {
    // Set on every entry path (join, create, team join), so the room window sees the kind of the
    // channel just left.
    g_enterCompetitiveRoom = ChannelKind() == 1 ? 1 : 0;
    DestroyChannelWindow();
    g_gameRoster.isRoomOwner = isOwner;
}

void Debug(const char* line) {
    // Any value of the variable enables the output; unset, nothing is written.
    if (std::getenv("TOLVEX_DEBUG")) std::fputs(line, stderr);
}

template <typename Parse>
uint32_t ReadNumber(const char16_t* text, uint32_t fallback, Parse parse) {
    if (!text) return fallback;
    const std::string narrow = U16ToUtf8(text);
    const char* start = narrow.c_str();
    char* end = nullptr;
    const uint32_t value = parse(start, &end);
    // Nothing consumed means fallback: u"" or u"x" give `fallback`, while u"1a" read as hex gives
    // 26; decimal u"-1" comes back as 0xFFFFFFFF after the cast.
    return end == start ? fallback : value;
}

}  // namespace

uint32_t ReadHexNumber(const char16_t* text, uint32_t fallback) {
    return ReadNumber(text, fallback, [](const char* s, char** end) { return uint32_t(std::strtoul(s, end, 16)); });
}

uint32_t ReadDecimalNumber(const char16_t* text, uint32_t fallback) {
    return ReadNumber(text, fallback, [](const char* s, char** end) { return uint32_t(std::strtol(s, end, 10)); });
}

std::string TeamRoomJson(int32_t roomId, int32_t roomPassword, int32_t channelServerId) {
    Json::Value room(Json::objectValue);
    room["room_id"] = roomId;
    room["room_pwd"] = roomPassword;
    room["channel_svr_id"] = channelServerId;
    Json::StreamWriterBuilder compact;
    // An empty indentation makes the writer put the whole object on one line.
    compact["indentation"] = "";
    return Json::writeString(compact, room);
}

namespace Channel {

bool OnRoomListDoubleClick(const CEGUI::EventArgs& args) {
    // In a match-service launch the list is ignored; entry runs through AutoCreateOrJoinRoom.
    if (g_launchMode == kLaunchMatchService) return true;
    // Read by OnJoinRoomClick, which the fired click runs, so that only this path takes the
    // selected row.
    g_joinFromList = 1;
    lobby::FireClick("Channel/JoinRoom", args);
    return true;
}

bool OnJoinRoomClick(const CEGUI::EventArgs&) {
    CEGUI::ListboxItem* item = nullptr;
    if (g_joinFromList)
        if (auto* list = dynamic_cast<CEGUI::MultiColumnList*>(Find("Channel/RoomList")))
            item = list->getFirstSelectedItem();
    // Cleared at once, so a later plain button press opens the room-number box instead of reusing
    // a selection.
    g_joinFromList = 0;
    // List updates stay stopped while a box or request is pending; the Exit and error paths
    // restart them.
    StopUpdate();

    if (g_launchMode == kLaunchMatchService && g_launchPlayerIndex == 1) {
        JoinTeamRoom(uint32_t(g_teamMatchInfo.roomId), uint32_t(g_teamMatchInfo.roomPassword));
        return true;
    }

    // A row's user data is its index into g_shownRooms; no selection gives the largest uintptr_t,
    // which fails the bound and falls through to the room-number box.
    const uintptr_t i = item ? reinterpret_cast<uintptr_t>(item->getUserData()) : uintptr_t(-1);
    const RoomEntry* row = i < kRoomListRows ? &g_shownRooms[i] : nullptr;
    const uint8_t kind = row ? row->kind : uint8_t(RoomEntryEmpty);
    if (kind == RoomEntryRoom) {
        g_joinByNumber = 0;
        // Rooms with the option flag ask for a password; others join at once with password text
        // "-1", as if the password box had been confirmed.
        if (row->room.roomFlags & RoomFlagOption) {
            ShowPasswordBox(row->room.roomId);
        } else {
            SetWide(g_roomPasswordText, "-1");
            OnJoinRoomBoxClosed(kMsgBoxResultOk, row->room.roomId);
        }
    } else if (kind == RoomEntryMatch) {
        // A matching under way keeps the row it joined.
        if (!IsAutoMatchWindowOpen()) SetAutoMatchJoinValue(row->entry.entryId);
        CreateAutoMatchWindow();
        // Updates resume only when no auto-match window is open after the call.
        if (!IsAutoMatchWindowOpen()) RestartUpdate();
    } else {
        // The password is preset to "-1", so the first attempt goes without one; a bad-password
        // reply then asks for it for the same room.
        g_joinByNumber = 1;
        SetWide(g_roomPasswordText, "-1");
        g_roomNumberText[0] = 0;
        ShowMsgBox(Find(kChannelWindow), u"加入房间", u"点此输入房间号", g_roomNumberText,
                   int32_t(kRoomEntryTextUnits), kAnswerBox, -1, -1, OnJoinRoomBoxClosed, uintptr_t(kNoContext));
    }
    return true;
}

void OnJoinRoomBoxClosed(uint32_t result, uintptr_t context) {
    if (result == kMsgBoxResultExit) {
        RestartUpdate();
        return;
    }
    const uint32_t password = ReadDecimalNumber(g_roomPasswordText, kNoRoomPassword);
    uint32_t roomId = uint32_t(context);
    // A typed hexadecimal number replaces the context; no digits keep the context.
    if (g_joinByNumber) roomId = ReadHexNumber(g_roomNumberText, roomId);

    if (NetJoinRoom(roomId, password, 1, nullptr, nullptr, 0, kDefaultTimeout) == 0) {
        LeaveLobbyForRoom(0);
        CreateRoomWindow(0);
        return;
    }
    const uint32_t code = GetResultCode();
    // Only for a join by number, and the flag is cleared, so a wrong answer in the password box
    // shows the error instead of asking again.
    if (code == ResBadRoomPassword && g_joinByNumber) {
        g_joinByNumber = 0;
        ShowPasswordBox(roomId);
    } else if (code == ResRoomUnavailable) {
        StopUpdate();
        char number[kRoomEntryTextUnits];
        // The unavailable room is handed to the watch lookup by number: room 0x1f2 is written as
        // "1f2" into the shared number text, and the lookup runs as if its box had been confirmed.
        std::snprintf(number, sizeof number, "%x", roomId);
        SetWide(g_roomNumberText, number);
        OnWatchNumberBoxClosed(kMsgBoxResultOk, uintptr_t(kNoContext));
    } else {
        ShowError(GetResultText());
        RestartUpdate();
    }
}

bool OnCreateRoomClick(const CEGUI::EventArgs&) {
    CEGUI::Window* nameBox = Find("Channel/RoomName");
    std::u16string name = nameBox ? WideText(nameBox->getText()) : std::u16string();
    if (name.empty()) {
        name = u"双击进入房间";
        if (nameBox) nameBox->setText(CeguiText(name));
    }
    if (name.size() > kRoomNameMaxChars) {
        ShowError(u"房间名过长或过短");
        return true;
    }
    uint32_t flags = 0;
    // A competitive channel marks the room competitive and sets the flag the room window reads.
    if (ChannelKind() == 1) {
        g_enterCompetitiveRoom = 1;
        flags |= RoomFlagCompetitive;
    } else {
        g_enterCompetitiveRoom = 0;
    }
    if (g_createPrivateRoom || g_patchRoomFlag) flags |= RoomFlagOption;

    if (NetCreateRoom(name.c_str(), flags, g_createPlayerCount, 1, nullptr, nullptr, 0, kDefaultTimeout) != 0) {
        ShowError(GetResultText());
        if (nameBox) nameBox->setText("");
        // Clearing the flag lets the still-running 1000 ms task press Create again on its next
        // tick.
        if (g_launchMode == kLaunchMatchService) g_autoEntryDone = 0;
        return true;
    }
    LeaveLobbyForRoom(1);
    // Player 0 stops the auto task, copies the room id and password from the network state and
    // opens the room window only once ReportTeamRoomTick's report is accepted.
    if (g_launchMode == kLaunchMatchService && g_launchPlayerIndex == 0) {
        g_autoEntryDone = 1;
        RemoveTimer(AutoCreateOrJoinRoom, 0);
        g_teamMatchInfo.roomId = g_roomId.load();
        g_teamMatchInfo.roomPassword = g_roomPassword.load();
        AddTimer(ReportTeamRoomTick, 0, 500, 0, 0);
    } else {
        CreateRoomWindow(1);
    }
    return true;
}

bool OnFastJoinClick(const CEGUI::EventArgs& args) {
    auto* list = dynamic_cast<CEGUI::MultiColumnList*>(Find("Channel/RoomList"));
    // Always reports not handled; it selects the row whose stored index equals g_quickMatchRow and
    // sends the list a double click, which leads to the join through OnRoomListDoubleClick.
    if (!list || !list->isVisible() || list->getColumnCount() == 0) return false;
    for (CEGUI::uint r = 0; r < list->getRowCount(); ++r) {
        CEGUI::ListboxItem* item = list->getItemAtGridReference(CEGUI::MCLGridRef(r, 0));
        if (!item || int64_t(reinterpret_cast<uintptr_t>(item->getUserData())) != int64_t(g_quickMatchRow)) continue;
        list->clearAllSelections();
        list->setItemSelectState(item, true);
        CEGUI::EventArgs& copy = const_cast<CEGUI::EventArgs&>(args);
        list->fireEvent(CEGUI::Window::EventMouseDoubleClick, copy, "");
        break;
    }
    return false;
}

bool OnEnptRoomClick(const CEGUI::EventArgs& args) {
    const auto& w = static_cast<const CEGUI::WindowEventArgs&>(args);
    // Stores the check box state that OnCreateRoomClick reads for the option flag.
    if (auto* box = dynamic_cast<CEGUI::ToggleButton*>(w.window)) g_createPrivateRoom = box->isSelected() ? 1 : 0;
    return true;
}

}  // namespace Channel

void JoinTeamRoom(uint32_t roomId, uint32_t roomPassword) {
    // On failure the error is shown, the state reported, and the auto task removed, so no retry
    // follows; the box's OK runs Channel::PressExit.
    if (NetJoinRoom(roomId, roomPassword, 1, nullptr, nullptr, 0, kDefaultTimeout) != 0) {
        const std::u16string reason = GetResultText();
        ShowError(reason.c_str());
        g_lobbyFailCountdown = kLobbyFailCountdownRestarted;
        g_autoEntryDone = 0;
        ReportGameState(GameStateJoinFailed);
        ShowMsgBox(lobby::Find(kChannelWindow), u"Channel Join Room", reason.c_str(), nullptr, 0, kMsgBoxOk, -1, -1,
                   Channel::PressExit);
        RemoveTimer(AutoCreateOrJoinRoom, 0);
        return;
    }
    LeaveLobbyForRoom(0);
    g_autoEntryDone = 1;
    RemoveTimer(AutoCreateOrJoinRoom, 0);
    ReportGameState(GameStateRoomJoined);
    CreateRoomWindow(0);
}

void ScheduleAutoRoomEntry() {
    // Arms the room's automatic ready and clears the entry flag so the 1000 ms task presses once.
    g_autoEntryDone = 0;
    g_autoReadyPending = 1;
    AddTimer(AutoCreateOrJoinRoom, 0, 1000, 0, 0);
}

void AutoCreateOrJoinRoom(TimerArg) {
    // Until the chooser's selection has happened the task keeps firing without acting.
    if (!g_autoSelectedQuery()) {
        Debug("is_auto_selected false\r\n");
        return;
    }
    if (g_autoEntryDone) return;
    // Set before pressing, so later ticks do nothing unless a failed entry clears it again.
    g_autoEntryDone = 1;
    if (g_launchPlayerIndex == 0)
        lobby::FireClick("Channel/CreateRoom");
    else if (g_launchPlayerIndex == 1)
        lobby::FireClick("Channel/JoinRoom");
}

void ReportTeamRoomTick(TimerArg) {
    // Retries every 500 ms until the team room is reported, then stops and opens the room window
    // as owner.
    if (g_teamMatchInfo.joined || !ReportTeamRoom()) return;
    RemoveTimer(ReportTeamRoomTick, 0);
    CreateRoomWindow(1);
}

bool ReportTeamRoom() {
    const std::string json =
        TeamRoomJson(g_teamMatchInfo.roomId, g_teamMatchInfo.roomPassword, g_teamMatchInfo.channelServerId);
    // Any nonzero launch index reports as player 1.
    const int player = g_launchPlayerIndex != 0 ? 1 : 0;
    // Reported on every attempt, before the API call and whatever it returns.
    ReportGameState(GameStateRoomCreated);
    // A nonzero API result leaves `joined` at 0, so the next tick tries again.
    if (ApiCreateTeamInfo(g_launchSessionId, player, json.c_str()) != 0) return false;
    g_teamMatchInfo.joined = 1;
    return true;
}
