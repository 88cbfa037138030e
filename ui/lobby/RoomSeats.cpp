// The room's seat panel: move, add, delete, open and close seats; see RoomDlg.h.
#include <CEGUI/CEGUI.h>

#include <algorithm>

#include "net/MessageLayer.h"
#include "net/ReplyRecords.h"
#include "net/RoomMessages.h"
#include "shell/WindowPath.h"
#include "ui/lobby/GameRoster.h"
#include "ui/lobby/RoomInternal.h"

// Countdown of the result line's ticks. BeginSeatChangeResult sets it to 10 and each
// SeatChangeResultTick lowers it. It ends at -1 once the panel is back, or at 0 when the room
// closed meanwhile.
int32_t g_seatChangeTicks = 0;
// Row that EndSeatChange selects again after a result, taken from the result's value. A value of
// -1, or any index at or past the list's item count, selects nothing.
int32_t g_seatChangeSelect = -1;

namespace {

// Only the owner buttons are listed here: the move buttons are never enabled or disabled by
// EnableOwnerButtons.
const char* const kOwnerButtons[4] = {"Room/PosChange/Add", "Room/PosChange/Del", "Room/PosChange/Open",
                                      "Room/PosChange/Close"};

void EnableOwnerButtons(bool on) {
    for (const char* path : kOwnerButtons)
        if (CEGUI::Window* w = FindWindow(path)) w->setEnabled(on);
}

void SetEnabled(const char* path, bool on) {
    if (CEGUI::Window* w = FindWindow(path)) w->setEnabled(on);
}

void SetStatusText(const char* text) {
    if (CEGUI::Window* w = FindWindow("Room/PosChangeSta")) SetTextIfChanged(w, CeguiText(text));
}

// Reads the room stamp under the network lock and hides the panel before sending, so the list
// stays disabled until the result has been shown. The completion, StartSeatChangeResultTimer,
// starts the result display.
void Request(uint32_t action, int32_t seat) {
    LockNet();
    const uint32_t stamp = g_roomStamp;
    UnlockNet();
    BeginSeatChange();
    NetChangeSeat(uint32_t(seat), action, stamp, 0, &StartSeatChangeResultTimer, nullptr, 0, kDefaultTimeout);
}

// Open and close need a row: without one the server is not asked.
void RequestOnRow(uint32_t action) {
    // Without a row, the same result display runs with a local status, so the prompt text shows
    // where the panel was.
    const int32_t seat = GetSelectedSeat();
    if (seat >= 0) {
        Request(action, seat);
        return;
    }
    BeginSeatChange();
    LockNet();
    // The value 0xFFFFFFFF becomes -1 in g_seatChangeSelect, so EndSeatChange reselects no row
    // afterwards.
    g_seatChange = {kSeatStatusNoSelection, 0xFFFFFFFFu};
    UnlockNet();
    StartSeatChangeResultTimer();
}

void FireClick(const char* path) {
    if (CEGUI::Window* w = FindWindow(path)) {
        CEGUI::WindowEventArgs args(w);
        w->fireEvent(CEGUI::PushButton::EventClicked, args, CEGUI::PushButton::EventNamespace);
    }
}

}  // namespace

// Subscribes each panel button to its handler. The owner buttons start off and come back on only
// if the roster says this player owns the room. The result line starts hidden.
void InitSeatPanel() {
    using CEGUI::PushButton;
    const struct {
        const char* path;
        bool (*handler)(const CEGUI::EventArgs&);
    } buttons[6] = {{"Room/PosChange/MoveUp", &Room::OnMoveUp}, {"Room/PosChange/MoveDown", &Room::OnMoveDown},
                    {"Room/PosChange/Add", &Room::OnAddSeat},   {"Room/PosChange/Del", &Room::OnDeleteSeat},
                    {"Room/PosChange/Open", &Room::OnOpenSeat}, {"Room/PosChange/Close", &Room::OnCloseSeat}};
    for (const auto& b : buttons)
        if (CEGUI::Window* w = FindWindow(b.path))
            w->subscribeEvent(PushButton::EventClicked, CEGUI::Event::Subscriber(b.handler));
    EnableOwnerButtons(false);
    // Passing 0 as the old state makes UpdateSeatButtons act exactly when the player is owner.
    // With isRoomOwner 1, 0 and 1 differ and the buttons are enabled; with 0, both are equal and
    // they stay off.
    UpdateSeatButtons(0, g_gameRoster.isRoomOwner);
    if (CEGUI::Window* w = FindWindow("Room/PosChangeSta")) w->setVisible(false);
    if (CEGUI::Window* w = FindWindow("Room/PosChange")) w->setVisible(true);
}

void UpdateSeatButtons(uint8_t wasOwner, uint8_t isOwner) {
    // Compares truth values only. For example, 1 and 2 both count as owner and change nothing;
    // only a switch between zero and non-zero touches the buttons.
    if (!wasOwner == !isOwner) return;
    EnableOwnerButtons(isOwner != 0);
}

// The selected item's ID is taken as the seat number, not its row position. Returns -1 when the
// list is missing or nothing is selected.
int32_t GetSelectedSeat() {
    auto* list = dynamic_cast<CEGUI::Listbox*>(FindWindow("Room/UserList"));
    CEGUI::ListboxItem* item = list ? list->getFirstSelectedItem() : nullptr;
    return item ? int32_t(item->getID()) : -1;
}

// Pairs with EndSeatChange: between the two calls the user list and the name field are disabled.
void BeginSeatChange() {
    if (CEGUI::Window* w = FindWindow("Room/PosChange")) w->setVisible(false);
    // The result line stands where the panel was while it holds the result.
    if (CEGUI::Window* w = FindWindow("Room/PosChangeSta")) w->setVisible(true);
    SetEnabled("Room/UserList", false);
    SetEnabled("Room/PlayersWindow/UserName2", false);
}

void EndSeatChange() {
    // Once the room is no longer active, its windows are left alone.
    if (!g_roomActive) return;
    if (CEGUI::Window* w = FindWindow("Room/PosChangeSta")) {
        w->setVisible(false);
        w->setText("");
    }
    if (CEGUI::Window* w = FindWindow("Room/PosChange")) w->setVisible(true);
    if (auto* list = dynamic_cast<CEGUI::Listbox*>(FindWindow("Room/UserList"))) {
        list->clearAllSelections();
        list->setEnabled(true);
        // The row index carried by the result is checked against the list size before it is
        // selected again.
        if (g_seatChangeSelect >= 0 && size_t(g_seatChangeSelect) < list->getItemCount())
            list->setItemSelectState(size_t(g_seatChangeSelect), true);
    }
    SetEnabled("Room/PlayersWindow/UserName2", true);
    RequestRoomRefresh(2);
}

namespace {
// On the main thread: the display's counters belong to it, so the network thread's
// completion only hands the answer over.
void BeginSeatChangeResult(TimerArg) {
    LockNet();
    const SeatChangeResult result = g_seatChange;
    UnlockNet();
    // With the count at 10, the first tick shows the text and nine more only count down. The
    // eleventh tick, at 0, restores the panel.
    g_seatChangeTicks = 10;
    g_seatChangeSelect = int32_t(result.value);
    AddTimer(&Room::SeatChangeResultTick, TimerArg(result.status), 100, 0, 0);
}
}  // namespace

// Given to NetChangeSeat as its completion. It only schedules BeginSeatChangeResult on a timer, so
// the answer is read and shown by the timer's callback rather than here.
void StartSeatChangeResultTimer(uint32_t, const uint8_t*) { AddTimer(&BeginSeatChangeResult, 0, 1, 1, 0); }

// Maps a status to its display text. kSeatStatusNoSelection comes from RequestOnRow, not the
// server, and any status not listed gets the default text.
const char* SeatChangeResultText(uint32_t status) {
    switch (status) {
        case 0: return u8"变更成功";
        case 1: return u8"无效对象";
        case 2: return u8"游戏即将开始";
        case 3: return u8"没有权限";
        case 4: return u8"不允许踢人";
        case 5: return u8"超过人数限制";
        case 6: return u8"人数过少";
        case 7: return u8"未找到空位";
        case 255: return u8"操作超时";
        case kSeatStatusNoSelection: return u8"请先选择一个位置";
        default: return u8"未知错误";
    }
}

namespace Room {

void SeatChangeResultTick(TimerArg status) {
    // A room closed meanwhile stops the timer without touching any window.
    if (!g_roomActive) {
        RemoveTimer(&SeatChangeResultTick, 0);
        g_seatChangeTicks = 0;
        return;
    }
    // The text is set once, on the first tick, while the count is still at 10.
    if (g_seatChangeTicks == 10) SetStatusText(SeatChangeResultText(uint32_t(status)));
    if (g_seatChangeTicks > 0) {
        --g_seatChangeTicks;
        return;
    }
    SetStatusText("");
    RemoveTimer(&SeatChangeResultTick, 0);
    EndSeatChange();
    --g_seatChangeTicks;
}

bool OnMoveUp(const CEGUI::EventArgs&) {
    // Move up sends action 3 with the selected seat; move down sends action 4.
    Request(3, GetSelectedSeat());
    return true;
}

bool OnMoveDown(const CEGUI::EventArgs&) {
    Request(4, GetSelectedSeat());
    return true;
}

bool OnAddSeat(const CEGUI::EventArgs&) {
    const int32_t seat = GetSelectedSeat();
    // With no row selected, the new seat goes at seatCount, after the last seat.
    Request(5, seat >= 0 ? seat : g_gameRoster.seatCount);
    return true;
}

bool OnDeleteSeat(const CEGUI::EventArgs&) {
    int32_t seat = GetSelectedSeat();
    if (seat < 0) {
        // From the last seat down: an open seat without a player, or a closed one.
        for (int i = std::min<int>(g_gameRoster.seatCount, kRosterSeats) - 1; i >= 0; --i) {
            const bool open = (g_gameRoster.seatFlags[i] & kSeatOpen) != 0;
            if (!open || g_gameRoster.seatNames[i][0] == 0) {
                seat = i;
                break;
            }
        }
    }
    Request(6, seat);
    return true;
}

bool OnOpenSeat(const CEGUI::EventArgs&) {
    RequestOnRow(1);
    return true;
}

bool OnCloseSeat(const CEGUI::EventArgs&) {
    RequestOnRow(2);
    return true;
}

bool OnUserListDoubleClick(const CEGUI::EventArgs&) {
    const int32_t seat = GetSelectedSeat();
    CEGUI::Window* open = FindWindow("Room/PosChange/Open");
    // The Open button's enabled state serves as the owner check. Only rows inside the roster
    // arrays are toggled.
    if (seat < 0 || seat >= kRosterSeats || !open || open->isDisabled()) return true;
    // Clicks the matching button, so a double click runs the same request path as the Open or
    // Close button.
    FireClick((g_gameRoster.seatFlags[seat] & kSeatOpen) ? "Room/PosChange/Close" : "Room/PosChange/Open");
    return true;
}

}  // namespace Room
