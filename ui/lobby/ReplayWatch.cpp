// The lobby's replay pane; see ChannelInternal.h.
#include "ui/lobby/ChannelInternal.h"

#include <CEGUI/CEGUI.h>

#include "net/MessageLayer.h"
#include "net/ResultCode.h"
#include "net/StreamMessages.h"
#include "platform/Clock.h"
#include "base/LaunchCommandLine.h"
#include "shell/MsgBox.h"
#include "base/TextConv.h"
#include "ui/game/NetRplDlg.h"
#include "ui/lobby/ChannelWidgets.h"
#include "ui/lobby/UserInfoCache.h"

uint8_t g_replayHoverClick = 0;
uint32_t g_replayHoverTick = 0;

namespace {

using lobby::Find;

// Passed as the number box's context, and so used by ReadHexNumber as the id when the text cannot
// be read.
constexpr uint32_t kNoContext = 0xFFFFFFFFu;
constexpr char kNoReplayChosen[] = u8"选定录像";

CEGUI::MultiColumnList* ReplayList() { return dynamic_cast<CEGUI::MultiColumnList*>(Find("Channel/ReplayList")); }

// The shown row an item stands for, or -1.
int32_t RowOf(const CEGUI::ListboxItem* item) {
    if (!item) return -1;
    // Each item's user data holds its row index. An index at or past g_shownWatchCount gives -1:
    // with 3 shown entries, data 5 gives -1 instead of reading past the shown entries.
    const uintptr_t i = reinterpret_cast<uintptr_t>(item->getUserData());
    return i < uintptr_t(g_shownWatchCount) ? int32_t(i) : -1;
}

std::string TitleOf(const WatchEntry& entry) {
    size_t n = 0;
    while (n < sizeof entry.title / sizeof entry.title[0] && entry.title[n]) ++n;
    return U16ToUtf8(std::u16string(entry.title, n));
}

void ShowReplayName(int32_t row) {
    // Row -1 shows the placeholder caption instead of a title.
    lobby::SetText("Channel/ReplayName", row < 0 ? std::string(kNoReplayChosen) : TitleOf(g_shownWatchEntries[row]));
}

// The list's item under a point in list coordinates (CEGUI keeps that lookup protected).
struct ListLookup : CEGUI::MultiColumnList {
    using CEGUI::MultiColumnList::getItemAtPoint;
};
CEGUI::ListboxItem* ItemAtPoint(const CEGUI::MultiColumnList& list, const CEGUI::Vector2f& at) {
    // The pointer has the base's member type, so it can be applied to any MultiColumnList, not
    // just a ListLookup.
    CEGUI::ListboxItem* (CEGUI::MultiColumnList::*lookup)(const CEGUI::Vector2f&) const = &ListLookup::getItemAtPoint;
    return (list.*lookup)(at);
}

void SetMultiClicks(bool on) {
    if (CEGUI::Window* list = Find("Channel/ReplayList")) list->setWantsMultiClickEvents(on);
}

void OpenWatchWindow(const WatchEntry& entry) {
    LockNet();
    // Stored in the shared record under the network lock before the replay window opens over the
    // lobby.
    g_chosenWatchEntry = entry;
    UnlockNet();
    Channel::OpenOverLobby(CreateNetRplWindow, IsNetRplWindowOpen);
}

void ShowWatchNumberBox() {
    // The lobby update stops while the modal box is up; the close callback restarts it on exit and
    // on a failed lookup.
    Channel::StopUpdate();
    g_roomNumberText[0] = 0;
    ShowMsgBox(Find(kChannelWindow), u"选定录像", u"点此输入房间号", g_roomNumberText, int32_t(kRoomEntryTextUnits),
               kMsgBoxOk | kMsgBoxExit | kMsgBoxAnswer, -1, -1, Channel::OnWatchNumberBoxClosed,
               uintptr_t(kNoContext));
}

}  // namespace

namespace Channel {

bool OnReplayListClick(const CEGUI::EventArgs& args) {
    CEGUI::MultiColumnList* list = ReplayList();
    if (!list) return true;
    // Multi-click events are turned on for the user's own clicks.
    if (!g_replayHoverClick) list->setWantsMultiClickEvents(true);
    const int32_t row = RowOf(list->getFirstSelectedItem());
    ShowReplayName(row);
    if (row < 0 || g_replayHoverClick) return true;

    // Both avatar panels are cleared before the two picked players are shown.
    ShowUserInfoPanel(Find("Channel/Avatar1"), nullptr);
    ShowUserInfoPanel(Find("Channel/Avatar2"), nullptr);
    const WatchEntry& entry = g_shownWatchEntries[row];
    const uint32_t first = entry.playerValues[0], second = entry.playerValues[1];
    ShowPickedUsers(first, second, args);
    return true;
}

bool OnReplayListDoubleClick(const CEGUI::EventArgs& args) {
    // Ignored when launched by the match service; otherwise a double click acts as a click on the
    // watch button.
    if (g_launchMode == kLaunchMatchService) return true;
    CEGUI::MultiColumnList* list = ReplayList();
    const int32_t row = list ? RowOf(list->getFirstSelectedItem()) : -1;
    ShowReplayName(row);
    if (row < 0) return true;
    if (!g_replayHoverClick) SetMultiClicks(true);
    lobby::FireClick("Channel/WatchMatch", args);
    return true;
}

bool OnReplayListMouseMove(const CEGUI::EventArgs&) {
    const uint32_t now = platform::TickCount();
    // Moves less than kReplayHoverIntervalMs after the last handled one are dropped; the tick is
    // saved only once the list exists.
    if (platform::TicksSince(now, g_replayHoverTick) <= kReplayHoverIntervalMs) return true;
    CEGUI::MultiColumnList* list = ReplayList();
    if (!list) return true;
    g_replayHoverTick = now;

    // The row under the pointer is looked up, not clicked: CEGUI counts an injected press
    // into the user's next one, and the user's double click would arrive as a triple click.
    CEGUI::GUIContext& context = list->getGUIContext();
    const CEGUI::Vector2f at =
        CEGUI::CoordConverter::screenToWindow(*list, context.getMouseCursor().getPosition());
    if (CEGUI::ListboxItem* hovered = ItemAtPoint(*list, at)) {
        const CEGUI::uint r = list->getItemRowIndex(hovered);
        // Column 1's item holds the players text, so its tooltip becomes the list's tooltip.
        if (list->getColumnCount() > 1)
            if (CEGUI::ListboxItem* players = list->getItemAtGridReference(CEGUI::MCLGridRef(r, 1))) {
                list->setTooltipText(players->getTooltipText());
                if (CEGUI::Tooltip* tip = list->getTooltip()) {
                    // The first hover attaches the tooltip to the list; later hovers only
                    // reposition it.
                    if (tip->getTargetWindow() != list)
                        tip->setTargetWindow(list);
                    else
                        tip->positionSelf();
                }
            }
    }
    ShowReplayName(RowOf(list->getFirstSelectedItem()));
    return true;
}

bool OnWatchMatchClick(const CEGUI::EventArgs&) {
    CEGUI::MultiColumnList* list = ReplayList();
    const int32_t row = list ? RowOf(list->getFirstSelectedItem()) : -1;
    // With no row chosen, the game is asked for by room number instead.
    if (row < 0)
        ShowWatchNumberBox();
    else
        OpenWatchWindow(g_shownWatchEntries[row]);
    return true;
}

bool OnFindRplClick(const CEGUI::EventArgs&) {
    ShowWatchNumberBox();
    return true;
}

void OnWatchNumberBoxClosed(uint32_t result, uintptr_t context) {
    if (result == kMsgBoxResultExit) {
        RestartLobbyUpdate(result, context);
        return;
    }
    // The typed room number is read as hex; on failure the context value is used as the id. The
    // lookup waits for its answer.
    const uint32_t id = ReadHexNumber(g_roomNumberText, uint32_t(context));
    if (NetGetWatchEntry(id, 1, nullptr, nullptr, 0, kDefaultTimeout) == 0) {
        LockNet();
        const WatchEntry found = g_watchEntry;
        UnlockNet();
        OpenWatchWindow(found);
        return;
    }
    // A failed lookup shows the network result text, and closing that box restarts the lobby
    // update.
    ShowMsgBox(Find(kChannelWindow), u"错误", GetResultText(), nullptr, 0, kMsgBoxOk, -1, -1, RestartLobbyUpdate);
}

void RestartLobbyUpdate(uint32_t, uintptr_t) { RestartUpdate(); }

}  // namespace Channel
