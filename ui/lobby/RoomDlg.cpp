// The room window's frame, periodic update, seats and round-trip times; see RoomDlg.h.
#include "ui/lobby/RoomDlg.h"
#include "ui/lobby/RoomInternal.h"

#include <CEGUI/CEGUI.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "emuvs/CoreLoader.h"
#include "emuvs/GameVideo.h"
#include "emuvs/HostControls.h"
#include "emuvs/OfflineGame.h"
#include "matchstate/MatchState.h"
#include "net/ChatStore.h"
#include "net/Fields.h"
#include "net/LobbyMessages.h"
#include "net/MessageLayer.h"
#include "net/PingMessage.h"
#include "net/ResultCode.h"
#include "net/RoomMessages.h"
#include "base/Config.h"
#include "base/LaunchCommandLine.h"
#include "shell/WindowLoad.h"
#include "shell/ListItems.h"
#include "shell/LiveLoop.h"
#include "shell/WindowPath.h"
#include "ui/entry/NetConnDlg.h"
#include "ui/game/ConfigDlg.h"
#include "ui/game/PlayModeDispatch.h"
#include "ui/lobby/ChannelDlg.h"
#include "ui/lobby/GameRoster.h"
#include "ui/lobby/ImSystem.h"
#include "ui/lobby/RoomChatLink.h"
#include "ui/lobby/RoomSound.h"
#include "ui/lobby/UserInfoCache.h"
#include "web/AvatarSystem.h"

// Gates the update timer and the result handlers. It is set by StartRoom and cleared by
// TearDownWindow and CloseRoomWindow.
uint8_t g_roomActive = 0;
// Set when the room opens, so the first timer tick runs only FirstRun.
uint8_t g_roomFirstUpdate = 0;
// Counts update ticks from 0. SendPolls and the clearing of the error text key on its multiples of
// 10.
uint32_t g_roomUpdateTick = 0;
// Bit 1 means a fresh chat poll arrived and bit 2 fresh seats. Results and RequestRoomRefresh set
// the bits, and UpdateTick clears them once handled.
uint32_t g_roomFreshBits = 0;
// Decremented by local timeouts in the GUI loop and reset on any success; when it reaches 0 the
// room closes.
int32_t g_roomFailCountdown = kRoomFailCountdown;
// These three are "not seen yet" markers (-2, -1, -1) that FirstRun restores. They let the arrival
// sound and the owner notice react only to changes.
int32_t g_lastChallengerId = -2;
int32_t g_lastOccupiedCount = -1;
int32_t g_lastOwnerId = -1;
// Written by OnSeatUserInfo and read by CopySeatInfo, each under the network lock.
UserInfo g_seatUserInfo[8];
// The user id each seat's latest info request expects; a reply for any other id is dropped.
uint32_t g_requestedUserIds[8];
SeatPingSlot g_seatPingSlots[kSeatPingSlots];
// Receives each finished round-trip time; by default it writes the time into the roster.
void (*g_seatPingHook)(uint32_t userId, int32_t ms) = &SetSeatPing;
uint8_t g_enterCompetitiveRoom = 0;
// Called by StartMatch when no game is still running.
void (*g_openNetConnWindow)() = &CreateNetConnWindow;

namespace {

// Marks an empty seat, a free ping slot and invalid user info.
constexpr uint32_t kNoUser = 0xFFFFFFFFu;
// The one result code that counts down g_roomFailCountdown instead of being tested for closing.
constexpr uint32_t kLocalTimeout = 0x100;

// Ping result handles of the slots, so that a late reply never writes into a reused slot.
PingResultHandle g_pingHandles[kSeatPingSlots];

// Clamped so the loops over seats never index past the roster arrays, even if the count is bad.
int SeatCount() { return std::clamp<int>(g_gameRoster.seatCount, 0, kRosterSeats); }
bool SeatHasName(int seat) { return g_gameRoster.seatNames[seat][0] != 0; }
bool SeatIsReady(int seat) { return (g_gameRoster.seatFlags[seat] & kSeatReady) != 0; }
bool SeatIsOpen(int seat) { return (g_gameRoster.seatFlags[seat] & kSeatOpen) != 0; }
std::u16string SeatName(int seat) { return std::u16string(g_gameRoster.seatNames[seat]); }

UserInfo InvalidInfo() {
    UserInfo info{};
    info.userId = kNoUser;
    return info;
}

UserInfo CopySeatInfo(int seat) {
    LockNet();
    // Copied under the lock because the network callbacks write these records.
    const UserInfo info = g_seatUserInfo[seat];
    UnlockNet();
    return info;
}

// Widens byte by byte, so it gives the right text only for ASCII input.
std::u16string U16(const char* ascii) { return std::u16string(ascii, ascii + std::strlen(ascii)); }

// Panel 1 is seat 0 and any other value means panel 2. The avatar gets kind 0xFF, the same value
// an emptied seat uses, unless the info is known and valid.
void ShowPanel(int panel, const UserInfo& info, bool known) {
    CEGUI::Window* ava = FindWindow(panel == 1 ? "Room/PlayersWindow/Player1/Ava" : "Room/PlayersWindow/Player2/Ava");
    const AvatarStyle& a = info.avatar;
    const uint8_t kind = (known && info.userId != kNoUser) ? a.styleKind : 0xFF;
    if (ava) CreateAvatarWindow(ava, kind, int16_t(a.style3), a.style1, a.style2, int32_t(info.level.level));
    if (CEGUI::Window* p = FindWindow(panel == 1 ? "Room/Avatar1" : "Room/Avatar2")) ShowUserInfoPanel(p, &info);
}

// The combo lists seats 1 and up, so seat s sits at index s - 1; for example, seat 3 is item 2.
// Seat 0 or below, or an index past the list, gives null.
CEGUI::ListboxItem* ComboItemOfSeat(CEGUI::Combobox* combo, int seat) {
    if (!combo || seat < 1) return nullptr;
    const size_t index = size_t(seat - 1);
    return index < combo->getItemCount() ? combo->getListboxItemFromIndex(index) : nullptr;
}

// " [X] -XXXX-", " [?]", " [n]name" or " [-]name", '*' first when ready.
std::u16string PanelText(int seat) {
    // Closed seats and empty or unnamed seats get fixed texts. A seat number is shown only for
    // seats the game core has a player for. When ready, '*' replaces the leading space; for
    // example, a ready seat 1 named abc gives "*[2]abc".
    if (!SeatIsOpen(seat)) return u" [X] -XXXX-";
    if (g_gameRoster.seatUserIds[seat] == kNoUser || !SeatHasName(seat)) return u" [?]";
    std::u16string text = seat < GetCorePlayerCount() ? U16((" [" + std::to_string(seat + 1) + "]").c_str()) : u" [-]";
    text += SeatName(seat);
    if (SeatIsReady(seat)) text[0] = u'*';
    return text;
}

void SetWindowText(const char* path, const CEGUI::String& text) {
    if (CEGUI::Window* w = FindWindow(path)) SetTextIfChanged(w, text);
}

void ShowReadyLine(const char* path, int seat) {
    SetWindowText(path, CeguiText(seat >= 0 && SeatIsReady(seat) ? u8"准备就绪" : ""));
}

// The window, its image set and the module's timer go; the caller opens what follows.
void TearDownWindow() {
    // The radios are destroyed with the window, so their pointers are cleared so that no handler
    // touches them.
    DestroyImWindows();
    for (CEGUI::Window*& radio : g_controlRadios) radio = nullptr;  // they go with the window
    g_roomFailCountdown = 5;
    g_roomActive = 0;
    // The update timer is removed so no tick runs against a destroyed window.
    RemoveTimer(&UpdateRoomState, 0);
    if (CEGUI::Window* root = RootWindow(); root && root->isChild("Room")) {
        CEGUI::Window* room = root->getChild("Room");
        room->activate();
        root->removeChild(room);
        CEGUI::WindowManager::getSingleton().destroyWindow(room);
    }
    // The image set is destroyed only if it is still defined, so repeated teardowns are harmless.
    if (CEGUI::ImageManager::getSingleton().isDefined("InRoom/Frame")) CEGUI::ImageManager::getSingleton().destroyImageCollection("InRoom");
}

void LogFailure(const CEGUI::String& what) {
    if (CEGUI::Logger* log = CEGUI::Logger::getSingletonPtr()) log->logEvent(what, CEGUI::Standard);
}

void StartRoom(uint8_t isOwner, bool ownerGiven);

}  // namespace

// ---- Opening and closing.

void CreateRoomWindow() { StartRoom(0, false); }
// Only this overload sets the owner flag; the other keeps whatever isRoomOwner holds.
void CreateRoomWindow(uint8_t isOwner) { StartRoom(isOwner, true); }

bool IsRoomWindowOpen() {
    CEGUI::Window* root = RootWindow();
    return root && root->isChild("Room");
}

namespace {

void Subscribe(const char* path, const CEGUI::String& event, bool (*handler)(const CEGUI::EventArgs&)) {
    // A missing window is skipped, so a layout without that control just gets no handler.
    if (CEGUI::Window* w = FindWindow(path)) w->subscribeEvent(event, CEGUI::Event::Subscriber(handler));
}

void SetSliderFromSettings() {
    auto* slider = dynamic_cast<CEGUI::Scrollbar*>(FindWindow("Room/SetVol"));
    if (!slider) return;
    const float range = slider->getDocumentSize() - slider->getPageSize();
    // The same mapping as in StartRoomOfflineGame: the saved fraction times the scrollable range,
    // or 0 with audio off.
    slider->setScrollPosition(g_config.useaudio ? range * std::clamp(g_config.audiovol, 0.0f, 1.0f) : 0.0f);
}

void ShowRoomNumbers() {
    std::string text;
    char part[160];
    // The room number is shown in hex.
    std::snprintf(part, sizeof part, u8"房间号为： %x  ", uint32_t(g_roomId.load()));
    text += part;
    // A password of -1 means none, and then no password part is added.
    if (g_roomPassword.load() != -1) {
        std::snprintf(part, sizeof part, u8"房间密码为： %4d  ", int(g_roomPassword.load()));
        text += part;
    }
    if (g_gameRoster.competitiveRoom) {
        LockNet();
        const ChannelInfo channel = g_channelInfo;
        UnlockNet();
        // A competitive room also shows the channel's stake, written twice, and its tax
        // percentage, copied under the lock.
        std::snprintf(part, sizeof part, u8" 竞技房间 每局（%u：%u）铜板 税率%d%%", channel.stakePerRound,
                      channel.stakePerRound, int(channel.taxPercent));
        text += part;
    }
    if (CEGUI::Window* w = FindWindow("Room/RoomPwdSta")) {
        w->setText(CeguiText(text.c_str()));
        w->setVisible(!text.empty());
    }
}

// Puts placeholder items in place: the combo gets seats 1..n-1 with user data kNoUser, and the
// list gets seats 0..n-1. The later fills then only rewrite texts and ids.
void FillEmptyLists() {
    const int seats = SeatCount();
    if (auto* combo = dynamic_cast<CEGUI::Combobox*>(FindWindow("Room/PlayersWindow/UserName2"))) {
        combo->resetList();
        for (int s = 1; s < seats; ++s) {
            // Each item's ID is its seat number, which OnSeatComboAccepted reads back.
            auto* item = new MyListItem(" ", uint32_t(s));
            item->setUserData(reinterpret_cast<void*>(uintptr_t(kNoUser)));
            combo->addItem(item);
        }
        combo->setShowHorzScrollbar(false);
    }
    if (auto* list = dynamic_cast<CEGUI::Listbox*>(FindWindow("Room/UserList"))) {
        list->resetList();
        for (int s = 0; s < seats; ++s) list->addItem(new MyListItem(" ", uint32_t(s)));
    }
}

// Opens the room in order: drop any old window, load the art and layout, reset the seats, start
// the timer, subscribe handlers, set view and controls, fill lists, then set up the redraw hook
// and seat panel. A load failure is logged and nothing else changes.
void StartRoom(uint8_t isOwner, bool ownerGiven) {
    if (IsRoomWindowOpen()) TearDownWindow();
    CEGUI::Window* room = nullptr;
    try {
        if (!CEGUI::ImageManager::getSingleton().isDefined("InRoom/Frame"))
            CEGUI::ImageManager::getSingleton().loadImageset("InRoom.imageset");
        room = LoadLayoutUnder(RootWindow(), "Room.layout");
    } catch (const CEGUI::Exception& e) {
        LogFailure(e.getMessage() + " CreateRoomWindow() in room");
        return;
    }
    if (!room) return;
    // A fresh seat picture: nobody, every seat open, nothing measured.
    for (int i = 0; i < kRosterSeats; ++i) {
        g_gameRoster.seatNames[i][0] = 0;
        g_gameRoster.seatUserIds[i] = kNoUser;
        g_gameRoster.seatFlags[i] = kSeatOpen;
        g_gameRoster.seatTag[i][0] = g_gameRoster.seatTag[i][1] = 0;
        g_gameRoster.seatAddress[i] = 0;
        g_gameRoster.seatPort[i] = 0;
        g_gameRoster.seatPing[i] = -1;
        g_gameRoster.serverPing[i] = -1;
    }
    // Without an owner argument, the owner flag from before is kept.
    if (ownerGiven) g_gameRoster.isRoomOwner = isOwner;
    // The flag belongs to the match start that set it: a new room window starts without it,
    // so a later single-player game does not reopen the connection window.
    g_gameRoster.matchPending = 0;
    ClearSeatPingSlots();
    LockNet();
    // Clamped under the lock because the network side writes g_roomSeatCount.
    g_gameRoster.seatCount = std::clamp<int8_t>(g_roomSeatCount, 0, kRosterSeats);
    UnlockNet();

    room->subscribeEvent(CEGUI::Window::EventKeyDown, CEGUI::Event::Subscriber(&Room::OnKeyDown));
    room->activate();

    // The timer is removed before it is added, so only one entry exists; the ready count is zeroed
    // so a stale all-ready cannot start a match on the first ticks.
    RemoveTimer(&UpdateRoomState, 0);
    LockNet();
    g_readySeats = 0;
    UnlockNet();
    g_roomFailCountdown = kRoomFailCountdown;
    g_roomActive = 1;
    g_roomFirstUpdate = 1;
    g_roomUpdateTick = 0;
    g_roomFreshBits = 0;
    AddTimer(&UpdateRoomState, 0, kRoomUpdateMs, 0, 0);
    UpdateImPresence(-2, 1);

    using CEGUI::PushButton;
    using CEGUI::Window;
    Subscribe("Room/Exit", PushButton::EventClicked, &Room::OnExit);
    Subscribe("Room/Ready", PushButton::EventClicked, &Room::OnReady);
    Subscribe("Room/SetupGame", PushButton::EventClicked, &Room::OnSetupGame);
    Subscribe("Room/SaveRpl", CEGUI::ToggleButton::EventSelectStateChanged, &Room::OnSaveReplayChanged);
    Subscribe("Room/ResetNetRlay", CEGUI::ToggleButton::EventSelectStateChanged, &Room::OnResetRelayChanged);
    Subscribe("Room/SetVol", CEGUI::Scrollbar::EventScrollPositionChanged, &Room::OnVolumeChanged);
    Subscribe("Room/PauseGame", CEGUI::ToggleButton::EventSelectStateChanged, &Room::OnPauseChanged);
    static const char* const kRadios[4] = {"Room/1PCtrlSelect/1P", "Room/1PCtrlSelect/2P", "Room/1PCtrlSelect/3P",
                                           "Room/1PCtrlSelect/4P"};
    // Only four radios exist in the layout, so slots 4 to 7 stay null and every loop skips them.
    for (int i = 0; i < 8; ++i) g_controlRadios[i] = i < 4 ? FindWindow(kRadios[i]) : nullptr;
    for (int i = 0; i < 4; ++i) Subscribe(kRadios[i], Window::EventMouseClick, &Room::OnControlSelect);
    // Keys typed in the chat area reach the same handler as keys on the room.
    Subscribe("Room/ChatMsg", Window::EventKeyDown, &Room::OnKeyDown);
    Subscribe("Room/PlayersWindow/UserName2", CEGUI::Combobox::EventListSelectionAccepted, &Room::OnSeatComboAccepted);
    Subscribe("Room/UserList", CEGUI::Listbox::EventSelectionChanged, &Room::OnUserListSelection);
    Subscribe("Room/UserList", Window::EventMouseDoubleClick, &Room::OnUserListDoubleClick);

    g_gameRoster.saveReplay = 0;
    if (auto* box = dynamic_cast<CEGUI::ToggleButton*>(FindWindow("Room/SaveRpl"))) box->setSelected(false);
    g_gameRoster.resetRelay = 0;
    const bool coop = IsCoopTitle(g_currentRomName);
    // Co-op titles with a custom game value start with the relay reset on; the checkbox is visible
    // only for co-op titles.
    if (coop && g_currentCustomGameValue != 0) g_gameRoster.resetRelay = 1;
    if (auto* box = dynamic_cast<CEGUI::ToggleButton*>(FindWindow("Room/ResetNetRlay"))) {
        box->setVisible(coop);
        box->setSelected(g_gameRoster.resetRelay != 0);
    }

    SubscribeRoomChatEvents(room);

    SetRoomGameOnlyView(0);
    // A default viewport is set first and then replaced by the layout's GameRect, using only its
    // absolute offsets.
    SetGameViewport(102, 103, 415, 263, 1);
    if (CEGUI::Window* rect = FindWindow("Room/GameRect")) {
        const CEGUI::UVector2& pos = rect->getPosition();
        const CEGUI::USize& size = rect->getSize();
        SetGameViewport(int32_t(pos.d_x.d_offset), int32_t(pos.d_y.d_offset), int32_t(size.d_width.d_offset),
                        int32_t(size.d_height.d_offset), 1);
    }

    SetSliderFromSettings();
    for (const char* path : {"Room/SetVol", "Room/VolSta", "Room/PauseGame", "Room/1PCtrlSelect", "Room/UpperSta"})
        if (Window* w = FindWindow(path)) w->setVisible(false);
    if (auto* pause = dynamic_cast<CEGUI::ToggleButton*>(FindWindow("Room/PauseGame"))) pause->setSelected(false);
    const int players = GetCorePlayerCount();
    for (int i = 0; i < 4; ++i)
        if (auto* radio = dynamic_cast<CEGUI::RadioButton*>(g_controlRadios[i])) {
            radio->setSelected(false);
            // Only radios for players the core has are enabled; F5 to F8 skip disabled ones.
            radio->setEnabled(i < players);
        }

    g_gameRoster.competitiveRoom = g_enterCompetitiveRoom;
    ShowRoomNumbers();
    FillEmptyLists();

    InstallRoomRedrawHook();
    InitSeatPanel();
    // Done last because it fires Ready or Exit clicks, which need the handlers subscribed and the
    // timer running.
    if (g_launchMode == kLaunchMatchService) SetupServiceRoom();
}

}  // namespace

// Closes the room: it leaves the room on the server, stops the session and returns the loop to the
// GUI. The save-state buffer is freed now, or marked for discarding if the game is still running.
void CloseRoomWindow() {
    CloseGameSetupWindow();
    g_roomFailCountdown = 5;
    g_roomActive = 0;
    RemoveTimer(&UpdateRoomState, 0);
    NetLeaveRoom(1, nullptr, nullptr, 0, kDefaultTimeout);
    RequestSessionStop();
    g_liveMain.loopMode = kLoopGui;
    g_gameRoster.matchPending = 0;
    g_gameRoster.keepSaveState = 0;
    g_gameRoster.discardSaveState = 0;
    if (g_gameRunning) g_gameRoster.discardSaveState = 1;
    else FreeSaveStateBuffer();
    TearDownWindow();
}

// ORs in the fresh bits and restarts the timer, so the next tick follows a full kRoomUpdateMs
// later. It does nothing once the room is inactive.
void RequestRoomRefresh(uint32_t bits) {
    if (!g_roomActive) return;
    g_roomFreshBits |= bits;
    RemoveTimer(&UpdateRoomState, 0);
    AddTimer(&UpdateRoomState, 0, kRoomUpdateMs, 0, 0);
}

// ---- Results of the room's requests.

namespace Room {

void UpdateCB(uint32_t result, const uint8_t* context) {
    // The context holds a size word and then a kind: 1 for a chat poll and 2 for a ping report. A
    // missing or short context gives a kind that selects the plain handler.
    const uint32_t kind = context && GetU32(context) >= 4 ? GetU32(context + 4) : 0xFFFFFFFFu;
    if (result != 0) result = GetResultCode();
    TimerCallback task = kind == 1 ? &InjectPollResult : kind == 2 ? &InjectReportResult : &InjectUpdateCBResult;
    // The result is handed to the main thread as a one-shot timer task instead of being handled
    // inside the callback.
    AddTimer(task, TimerArg(result), 1, 1, 0);
}

void InjectPollResult(TimerArg result) {
    // Only a successful poll marks fresh chat; any result then goes through the common handling.
    if (result == 0) g_roomFreshBits |= 1;
    InjectUpdateCBResult(result);
}

void InjectReportResult(TimerArg result) {
    if (result == 0) g_roomFreshBits |= 2;
    InjectUpdateCBResult(result);
}

void InjectUpdateCBResult(TimerArg arg) {
    const uint32_t result = uint32_t(arg);
    try {
        if (!g_roomActive) return;
        if (result != 0) {
            // Only local timeouts in the GUI loop count down; a timeout while a game plays leaves
            // the count as is.
            if (g_liveMain.loopMode == kLoopGui && result == kLocalTimeout) --g_roomFailCountdown;
            // The text of the code this request ended with, not whatever another request left.
            const char16_t* text = LookupResultText(result);
            if (!text) text = SetResultCode(result);
            SetWindowText("Room/ErrorMsg", CeguiText(std::u16string(text ? text : u"")));
        } else {
            // Any success resets the countdown, so only consecutive timeouts close the room.
            g_roomFailCountdown = kRoomFailCountdown;
        }
        if (g_roomFailCountdown != 0) {
            // With the countdown still running, success and timeouts end here. Other codes close
            // the room only when they match 0x3000 or 0x3008 once bits 8 to 11 are masked out; for
            // example, 0x3508 becomes 0x3008 and closes it.
            if (result == 0 || result == kLocalTimeout) return;
            const uint32_t masked = result & 0xF0FFu;
            if (masked != 0x3000u && masked != 0x3008u) return;
        }
        CloseRoomWindow();
        CreateChannelWindow();
        SetWindowText("Channel/ErrorMsg", CeguiText(u8"主机已退出房间"));
    } catch (const CEGUI::Exception& e) {
        LogFailure("InjectUpdateCBResult() in room " + e.getMessage());
    } catch (...) {
        LogFailure("unknown Error InjectUpdateCBResult() in room");
    }
}

}  // namespace Room

// ---- User records of the seats.

void RequestSeatUserInfo(int32_t seat) {
    // The expected id is recorded under the lock before the request, so OnSeatUserInfo can drop
    // replies to earlier requests. The seat number travels in the context.
    if (seat < 0 || seat >= kRosterSeats) return;
    const uint32_t userId = g_gameRoster.seatUserIds[seat];
    LockNet();
    g_requestedUserIds[seat] = userId;
    UnlockNet();
    const uint32_t seatWord = uint32_t(seat);
    const std::vector<uint8_t> context = MakeContextBlob(&seatWord, 4);
    GetUserInfo(userId, &Room::OnSeatUserInfo, context.data());
}

namespace Room {
void OnSeatUserInfo(uint32_t result, const uint8_t* context, UserInfo info) {
    // A short context or a seat of 8 or more is ignored.
    if (!context || GetU32(context) < 4) return;
    const uint32_t seat = GetU32(context + 4);
    if (seat >= 8) return;
    LockNet();
    // A reply for a user other than the latest one requested is dropped; a failed reply marks the
    // seat's info invalid.
    if (info.userId == g_requestedUserIds[seat]) {
        if (result == 0) g_seatUserInfo[seat] = info;
        else g_seatUserInfo[seat].userId = kNoUser;
    }
    UnlockNet();
}
}  // namespace Room

// ---- Round-trip times.

void ClearSeatPingSlot(int32_t index) {
    if (index < 0 || index >= kSeatPingSlots) return;
    // Releasing the handle detaches the slot's round-trip word, so a late reply cannot write into
    // a reused slot.
    if (g_pingHandles[index]) ReleasePingResult(g_pingHandles[index]);
    g_pingHandles[index] = 0;
    g_seatPingSlots[index] = {kNoUser, -1};
}

void ClearSeatPingSlots() {
    for (int i = 0; i < kSeatPingSlots; ++i) ClearSeatPingSlot(i);
}

// Takes the first free slot, or returns -1 when all are busy; PingSeatHost then skips that user.
int32_t AllocSeatPingSlot(uint32_t userId) {
    for (int i = 0; i < kSeatPingSlots; ++i)
        if (g_seatPingSlots[i].userId == kNoUser) {
            g_seatPingSlots[i] = {userId, -1};
            return i;
        }
    return -1;
}

void GetSeatPingSlot(int32_t index, uint32_t* userId, int32_t* ms) {
    const bool in = index >= 0 && index < kSeatPingSlots;
    if (userId) *userId = in ? g_seatPingSlots[index].userId : kNoUser;
    if (ms) *ms = in ? g_seatPingSlots[index].roundTrip : -1;
}

// Only the first seat with that id gets the time; an unseated id changes nothing.
void SetSeatPing(uint32_t userId, int32_t ms) {
    for (int i = 0; i < SeatCount(); ++i)
        if (g_gameRoster.seatUserIds[i] == userId) {
            g_gameRoster.seatPing[i] = ms;
            return;
        }
}

namespace {
std::mutex g_pingLock;  // the round-trip words are written by the network thread
// Reads the slot under the same lock the network side writes with, passes the result to the hook,
// then frees the slot.
void PingSlotDone(TimerArg index) {
    int32_t ms = -1;
    uint32_t user = kNoUser;
    {
        std::lock_guard<std::mutex> lock(g_pingLock);
        GetSeatPingSlot(int32_t(index), &user, &ms);
    }
    if (user != kNoUser && g_seatPingHook) g_seatPingHook(user, ms);
    ClearSeatPingSlot(int32_t(index));
}
// One task per completed ping: the timer manager keeps one entry per callback, so the
// slots queue here and the task drains them.
std::mutex g_donePingsLock;
std::vector<int32_t> g_donePings;
void DrainPings(TimerArg) {
    std::vector<int32_t> done;
    {
        std::lock_guard<std::mutex> lock(g_donePingsLock);
        // Swapped under the lock so the slots are handled without holding it, while OnPingDone
        // keeps adding more.
        done.swap(g_donePings);
    }
    for (int32_t index : done) PingSlotDone(TimerArg(index));
}
}  // namespace

void PingSeatHost(uint32_t address, uint16_t port, uint32_t userId) {
    const int32_t slot = AllocSeatPingSlot(userId);
    if (slot < 0) return;
    // The slot's round-trip word is registered with its lock, and the context carries the handle
    // and the slot. If the send fails, the slot is freed at once.
    g_pingHandles[slot] = RegisterPingResult(&g_seatPingSlots[slot].roundTrip, &g_pingLock);
    const uint32_t ctx[2] = {g_pingHandles[slot], uint32_t(slot)};
    const std::vector<uint8_t> context = MakeContextBlob(ctx, sizeof ctx);
    if (NetPing(address, port, 0, &Room::OnPingDone, context.data(), 0, kDefaultTimeout) != 0) ClearSeatPingSlot(slot);
}

namespace Room {
void OnPingDone(uint32_t, const uint8_t* context) {
    // The slot is the third word, after the size and the handle. It is queued and a drain task is
    // scheduled; the drain empties the whole queue at once.
    if (!context || GetU32(context) < 8) return;
    const int32_t slot = int32_t(GetU32(context + 8));
    if (slot < 0 || slot >= kSeatPingSlots) return;
    {
        std::lock_guard<std::mutex> lock(g_donePingsLock);
        g_donePings.push_back(slot);
    }
    AddTimer(&DrainPings, 0, 1, 1, 0);
}
}  // namespace Room

void PingRoomSeats() {
    const uint32_t own = uint32_t(g_ownUserId.load());
    for (int i = 0; i < SeatCount(); ++i) {
        const uint32_t user = g_gameRoster.seatUserIds[i];
        // Closed, unnamed and empty seats are skipped; kNoUser reads as -1 when signed, so it
        // fails the check against 1. The own seat gets 0 ms without a ping.
        if (!SeatIsOpen(i) || int32_t(user) < 1 || !SeatHasName(i)) continue;
        if (user == own) {
            g_gameRoster.seatPing[i] = 0;
            g_gameRoster.serverPing[i] = 0;
        } else {
            PingSeatHost(g_gameRoster.seatAddress[i], g_gameRoster.seatPort[i], user);
        }
    }
}

// ---- Seat list, combo and owner.

std::u16string RoomSeatLine(int seat) {
    // Builds "  [n][ppp ms][tag]name(id)"; the direct ping is used when it lies within 0..999,
    // else the server ping, else "?". Position 1 becomes '*' when ready and position 0 becomes '!'
    // for the owner. For example, a ready seat 2 with 45 ms, tag AB, name abc and id 77 gives "
    // *[3][ 45ms][AB]abc(77)".
    if (!SeatIsOpen(seat)) return u"  [X] -XXXX-";
    const uint32_t user = g_gameRoster.seatUserIds[seat];
    if (user == kNoUser || !SeatHasName(seat)) return u"  [?]";
    std::string trip;
    char buf[16];
    if (user == uint32_t(g_ownUserId.load())) {
        trip = "  -";
    } else if (g_gameRoster.seatPing[seat] >= 0 && g_gameRoster.seatPing[seat] <= 999) {
        std::snprintf(buf, sizeof buf, "%3d", int(g_gameRoster.seatPing[seat]));
        trip = buf;
    } else if (g_gameRoster.serverPing[seat] >= 0 && g_gameRoster.serverPing[seat] <= 999) {
        std::snprintf(buf, sizeof buf, "%3d", int(g_gameRoster.serverPing[seat]));
        trip = buf;
    } else {
        trip = "  ?";
    }
    std::string head = seat < GetCorePlayerCount() ? "  [" + std::to_string(seat + 1) + "]" : std::string("  [-]");
    std::u16string line = U16((head + "[" + trip + "ms][").c_str());
    for (char16_t c : g_gameRoster.seatTag[seat])
        if (c) line += c;
    line += u"]";
    line += SeatName(seat);
    line += U16(("(" + std::to_string(int32_t(user)) + ")").c_str());
    if (SeatIsReady(seat)) line[1] = u'*';
    if (g_gameRoster.seatFlags[seat] & kSeatOwner) line[0] = u'!';
    return line;
}

// Trims or pads the list to the seat count, then rewrites each line and stores the seat's user id,
// or kNoUser when nobody is seated.
void FillRoomUserList() {
    auto* list = dynamic_cast<CEGUI::Listbox*>(FindWindow("Room/UserList"));
    if (!list) return;
    const size_t seats = size_t(SeatCount());
    while (list->getItemCount() > seats) list->removeItem(list->getListboxItemFromIndex(list->getItemCount() - 1));
    while (list->getItemCount() < seats) list->addItem(new MyListItem(" ", uint32_t(list->getItemCount())));
    for (size_t s = 0; s < seats; ++s) {
        CEGUI::ListboxItem* item = list->getListboxItemFromIndex(s);
        SetTextIfChanged(item, CeguiText(RoomSeatLine(int(s))));
        const bool someone = SeatIsOpen(int(s)) && g_gameRoster.seatUserIds[s] != kNoUser && SeatHasName(int(s));
        item->setUserData(reinterpret_cast<void*>(uintptr_t(someone ? g_gameRoster.seatUserIds[s] : kNoUser)));
    }
    list->setVisible(false);
    list->setVisible(true);
}

// Keeps seats 1..n-1 in the combo. When an item's stored id differs from its seat's current user,
// the new user's info is requested and the id stored, so each newcomer is requested once.
void FillSeatCombo(CEGUI::Window* window) {
    auto* combo = dynamic_cast<CEGUI::Combobox*>(window);
    if (!combo) return;
    const size_t items = size_t(std::max(SeatCount() - 1, 0));
    while (combo->getItemCount() > items) combo->removeItem(combo->getListboxItemFromIndex(combo->getItemCount() - 1));
    while (combo->getItemCount() < items) {
        auto* item = new MyListItem(" ", uint32_t(combo->getItemCount() + 1));
        item->setUserData(reinterpret_cast<void*>(uintptr_t(kNoUser)));
        combo->addItem(item);
    }
    for (int s = 1; s <= int(items); ++s) {
        CEGUI::ListboxItem* item = combo->getListboxItemFromIndex(size_t(s - 1));
        const uint32_t user = g_gameRoster.seatUserIds[s];
        if (uint32_t(reinterpret_cast<uintptr_t>(item->getUserData())) != user) {
            RequestSeatUserInfo(s);
            item->setUserData(reinterpret_cast<void*>(uintptr_t(user)));
        }
        SetTextIfChanged(item, CeguiText(PanelText(s)));
    }
}

// Updates the seat buttons and adds chat notices. The first owner seen is only recorded; a later
// owner change to someone else adds a line. Being promoted adds a line and, in the GUI loop with
// the own seat ready, starts the single-player game. Any added line brings the room tab forward.
void AnnounceRoomOwner(uint8_t wasOwner, uint8_t isOwner, int32_t ownSeat) {
    UpdateSeatButtons(wasOwner, isOwner);
    bool added = false;
    int owner = -1;
    for (int i = 0; i < SeatCount(); ++i)
        if (g_gameRoster.seatFlags[i] & kSeatOwner) {
            owner = i;
            break;
        }
    if (owner >= 0) {
        const int32_t ownerId = int32_t(g_gameRoster.seatUserIds[owner]);
        if (g_lastOwnerId == -1) g_lastOwnerId = ownerId;
        if (ownerId != g_lastOwnerId) {
            g_lastOwnerId = ownerId;
            if (ownerId != g_ownUserId.load()) {
                std::u16string line = SeatName(owner) + U16(("(" + std::to_string(ownerId) + ")").c_str()) + u"已经成为房主";
                LockNet();
                AddRoomSystemLine(line.c_str());
                UnlockNet();
                added = true;
            }
        }
    }
    std::u16string second;
    if (!wasOwner && isOwner) {
        second = u"你已经成为房主";
        const bool ready = ownSeat >= 0 && ownSeat < kRosterSeats && SeatIsReady(ownSeat);
        if (g_liveMain.loopMode == kLoopGui && ready) {
            second += u" 单人游戏开启";
            StartRoomOfflineGame();
        }
    }
    if (!second.empty()) {
        LockNet();
        AddRoomSystemLine(second.c_str());
        UnlockNet();
        added = true;
    }
    if (added) ShowRoomChatTab();
}

namespace Room {

bool OnSeatComboAccepted(const CEGUI::EventArgs&) {
    auto* combo = dynamic_cast<CEGUI::Combobox*>(FindWindow("Room/PlayersWindow/UserName2"));
    CEGUI::ListboxItem* item = combo ? combo->getSelectedItem() : nullptr;
    if (!item) return true;
    // The item ID is the seat number set when the item was made.
    const int seat = int(item->getID());
    if (seat < 0 || seat >= kRosterSeats) return true;
    if (SeatHasName(seat)) {
        RequestSeatUserInfo(seat);
        const UserInfo info = CopySeatInfo(seat);
        // The panel is filled only when the cached info belongs to the user the item shows;
        // otherwise it waits for a later update.
        if (info.userId == uint32_t(reinterpret_cast<uintptr_t>(item->getUserData()))) ShowPanel(2, info, true);
        ShowReadyLine("Room/PlayersWindow/Ready2", seat);
    } else {
        if (CEGUI::Window* ava = FindWindow("Room/PlayersWindow/Player2/Ava")) CreateAvatarWindow(ava, 0xFF, 0, 0, 0, 0);
        if (CEGUI::Window* p = FindWindow("Room/Avatar2")) ShowUserInfoPanel(p, nullptr);
        ShowReadyLine("Room/PlayersWindow/Ready2", -1);
    }
    if (auto* list = dynamic_cast<CEGUI::Listbox*>(FindWindow("Room/UserList"))) {
        list->clearAllSelections();
        // The list's selection follows the combo, so both show the same seat.
        if (size_t(seat) < list->getItemCount()) list->setItemSelectState(size_t(seat), true);
    }
    return true;
}

bool OnUserListSelection(const CEGUI::EventArgs&) {
    const int32_t seat = GetSelectedSeat();
    // Only named seats within the roster are requested.
    if (seat >= 0 && seat < kRosterSeats && SeatHasName(seat)) RequestSeatUserInfo(seat);
    return true;
}

}  // namespace Room

// ---- The periodic update.

namespace {

void SendPolls() {
    // Runs on every tenth tick. The shown chat is polled every 10 ticks and the other one every
    // 20; for example, mode 1 polls the room at 10 and 20 and the lobby only at 20. Mode 3 polls
    // both every 20.
    if (g_roomUpdateTick % 10 != 0) return;
    const uint32_t mode = RoomChatMode();
    const uint32_t r = mode == 1 ? 10 : 20, l = mode == 2 ? 10 : 20;
    const uint32_t poll[1] = {1};
    const std::vector<uint8_t> pollContext = MakeContextBlob(poll, 4);
    if (g_roomUpdateTick % r == 0) NetSyncRoomChat(0, &Room::UpdateCB, pollContext.data(), 0, kDefaultTimeout);
    if (g_roomUpdateTick % l == 0) NetSyncLobbyChat(0, &Room::UpdateCB, pollContext.data(), 0, kDefaultTimeout);
    uint32_t users[kMaxPingReportRows], trips[kMaxPingReportRows];
    std::fill(users, users + kMaxPingReportRows, kNoUser);
    std::fill(trips, trips + kMaxPingReportRows, kNoUser);
    int32_t n = 0;
    // At most kMaxPingReportRows seats are reported. A time of -1 becomes 0xFFFFFFFF in the
    // report.
    for (int i = 0; i < SeatCount() && n < int32_t(kMaxPingReportRows); ++i)
        if (SeatIsOpen(i) && int32_t(g_gameRoster.seatUserIds[i]) > 0 && SeatHasName(i)) {
            users[n] = g_gameRoster.seatUserIds[i];
            trips[n] = uint32_t(g_gameRoster.seatPing[i]);
            ++n;
        }
    const uint32_t report[1] = {2};
    const std::vector<uint8_t> reportContext = MakeContextBlob(report, 4);
    NetReportPings(n, users, trips, 0, &Room::UpdateCB, reportContext.data(), 0, kDefaultTimeout);
}

// Clears the trackers and cached infos and puts the own id into the own seat. The copy taken right
// after the request holds only what has arrived so far, and invalid info leaves the name empty.
// Seat 0 fills panel 1; any other own seat fills panel 2 and selects its combo item.
void FirstRun() {
    g_roomFirstUpdate = 0;
    g_lastOccupiedCount = -1;
    g_lastChallengerId = -2;
    g_lastOwnerId = -1;
    SetWindowText("Room/ErrorMsg", CeguiText(u8"正在更新房间状态..."));
    LockNet();
    for (int i = 0; i < 8; ++i) {
        g_requestedUserIds[i] = 0;
        g_seatUserInfo[i] = InvalidInfo();
    }
    UnlockNet();
    const int32_t own = g_ownSeat.load();
    // An own seat outside the seat count leaves the panels as they were.
    if (own < 0 || own >= SeatCount()) return;
    g_gameRoster.seatUserIds[own] = uint32_t(g_ownUserId.load());
    RequestSeatUserInfo(own);
    const UserInfo info = CopySeatInfo(own);
    std::u16string name(info.userId != kNoUser ? info.name : u"");
    if (own == 0) {
        ShowPanel(1, info, true);
        SetWindowText("Room/PlayersWindow/UserName1", CeguiText(u" [1]" + name));
        return;
    }
    ShowPanel(2, info, true);
    auto* combo = dynamic_cast<CEGUI::Combobox*>(FindWindow("Room/PlayersWindow/UserName2"));
    CEGUI::ListboxItem* item = ComboItemOfSeat(combo, own);
    if (!item) return;
    const std::u16string head =
        own < GetCorePlayerCount() ? U16((" [" + std::to_string(own + 1) + "]").c_str()) : std::u16string(u" [-]");
    item->setText(CeguiText(head + name));
    item->setUserData(reinterpret_cast<void*>(uintptr_t(info.userId)));
    combo->setText(item->getText());
    combo->clearAllSelections();
    combo->setItemSelectState(item, true);
}

void ShowSeatPanels(int32_t ownSeat) {
    // Panel 2: the combo's seat, else the own seat, else seat 1.
    auto* combo = dynamic_cast<CEGUI::Combobox*>(FindWindow("Room/PlayersWindow/UserName2"));
    CEGUI::ListboxItem* selected = combo ? combo->getSelectedItem() : nullptr;
    // Panel 2 shows the combo's selected seat, else the own seat; 0, negative or out-of-range
    // values fall back to seat 1.
    int second = selected ? int(selected->getID()) : ownSeat;
    if (second <= 0 || second >= kRosterSeats) second = 1;
    FillSeatCombo(combo);
    const int seats[2] = {0, second};
    for (int p = 0; p < 2; ++p) {
        const int seat = seats[p];
        UserInfo info = InvalidInfo();
        const bool named = seat < SeatCount() && SeatHasName(seat);
        if (named) {
            RequestSeatUserInfo(seat);
            info = CopySeatInfo(seat);
        }
        // An unnamed seat shows its panel with the invalid info, so the avatar and details are
        // cleared.
        ShowPanel(p + 1, info, named);
    }
    SetWindowText("Room/PlayersWindow/UserName1", CeguiText(PanelText(0)));
    if (CEGUI::ListboxItem* item = ComboItemOfSeat(combo, second)) {
        combo->setText(item->getText());
        combo->clearAllSelections();
        combo->setItemSelectState(item, true);
    }
    ShowReadyLine("Room/PlayersWindow/Ready1", 0);
    ShowReadyLine("Room/PlayersWindow/Ready2", second < SeatCount() ? second : -1);
}

void ArrivalSound(int32_t ownSeat, int32_t occupied, int32_t open) {
    if (SeatCount() == 2) {
        // With two seats the other seat is the own seat with bit 0 flipped; own 0 gives 1, and own
        // -1 gives 0. The owner hears the sound when that seat's id turns positive after being 0
        // or less.
        const int other = (ownSeat ^ 1) & 1;
        const int32_t otherId = int32_t(g_gameRoster.seatUserIds[other]);
        if (g_gameRoster.isRoomOwner && otherId > 0 && g_lastChallengerId <= 0 && g_config.useaudio)
            PlayArrivalSound();
        g_lastChallengerId = otherId;
        return;
    }
    // In larger rooms the sound plays when occupancy rises to fill every open seat.
    if (occupied > g_lastOccupiedCount && occupied == open && g_config.useaudio) PlayArrivalSound();
    g_lastOccupiedCount = occupied;
}

// Unlike CloseRoomWindow, this does not leave the server room. While a game is still running, it
// marks the match pending instead of opening the connection window.
void StartMatch() {
    UpdateImPresence(-2, 2);
    TearDownWindow();
    g_liveMain.loopMode = kLoopGui;
    RequestSessionStop();
    if (g_gameRunning) {
        g_gameRoster.matchPending = 1;
        return;
    }
    if (g_openNetConnWindow) g_openNetConnWindow();
}

void UpdateTick() {
    // Polls go out before the tick advances, so tick 0 polls both chats and sends a report.
    SendPolls();
    ++g_roomUpdateTick;
    if (g_roomFirstUpdate) {
        FirstRun();
        return;
    }
    // The error text is cleared once fresh results exist after 10 ticks, and on every tenth tick.
    if ((g_roomFreshBits != 0 && g_roomUpdateTick >= 10) || g_roomUpdateTick % 10 == 0)
        SetWindowText("Room/ErrorMsg", "");

    uint8_t wasOwner = g_gameRoster.isRoomOwner, isOwner = wasOwner;
    int32_t ready = 0, open = 0, occupied = 0, ownSeat = -1;
    LockNet();
    // Seat counts are copied only when fresh seats arrived; otherwise they stay 0 and the seat
    // steps below are skipped.
    if (g_roomFreshBits & 2) {
        CopyRoomSeatsToRoster();
        isOwner = g_gameRoster.isRoomOwner;
        ready = g_readySeats;
        open = g_openSeats;
        occupied = g_occupiedSeats;
        ownSeat = g_ownSeat.load();
    }
    UnlockNet();

    // The chat taken under the lock as the seats are; shown after the tabs blink.
    FreshRoomChat chat;
    const bool chatFresh = (g_roomFreshBits & 1) != 0;
    // The chat is taken before the tabs blink and shown after, so a tab about to be shown does not
    // blink on old unread state.
    if (chatFresh) chat = TakeFreshRoomChat();
    BlinkUnreadRoomTabs(g_roomUpdateTick);
    if (chatFresh) {
        g_roomFreshBits &= ~1u;
        ShowFreshRoomChat(chat);
    }
    if (!(g_roomFreshBits & 2)) return;
    g_roomFreshBits &= ~2u;
    AnnounceRoomOwner(wasOwner, isOwner, ownSeat);
    PingRoomSeats();
    FillRoomUserList();
    ShowSeatPanels(ownSeat);
    ArrivalSound(ownSeat, occupied, open);
    // The match starts when every open seat is ready, with at least one.
    if (ready > 0 && ready == open) StartMatch();
}

}  // namespace

void UpdateRoomState(TimerArg) {
    // The timer removes itself once the room is inactive.
    if (!g_roomActive) {
        RemoveTimer(&UpdateRoomState, 0);
        return;
    }
    // Exceptions are logged and not passed on, so one failed tick leaves the timer running.
    try {
        UpdateTick();
    } catch (const CEGUI::Exception& e) {
        LogFailure("UpdateRoomState() in room " + e.getMessage());
    } catch (...) {
        LogFailure("unknown Error UpdateRoomState() in room");
    }
}
