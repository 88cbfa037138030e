// The channel window's life: creation with its event table, closing, destroying, the
// state reset, the user-information slots and the lobby's own buttons. See ChannelDlg.h.
#include "ui/lobby/ChannelDlg.h"
#include "ui/lobby/ChannelInternal.h"

#include <CEGUI/CEGUI.h>

#include <cstring>

#include "emuvs/CoreLoader.h"
#include "emuvs/OfflineGame.h"
#include "net/AccountMessages.h"
#include "net/PeerMessages.h"
#include "base/LaunchCommandLine.h"
#include "shell/WindowLoad.h"
#include "shell/LiveLoop.h"
#include "shell/WindowPath.h"
#include "ui/SpinnerLayout.h"
#include "ui/entry/AutoMatchDlg.h"
#include "ui/entry/ChsGameDlg.h"
#include "ui/entry/GameLoading.h"
#include "ui/entry/LoginDlg.h"
#include "ui/game/ConfigDlg.h"
#include "ui/game/NetRplDlg.h"
#include "ui/game/PsnSetupDlg.h"
#include "ui/game/RplListDlg.h"
#include "ui/lobby/ChannelWidgets.h"
#include "ui/lobby/GameRoster.h"
#include "web/ActivityDlg.h"
#include "web/CompanionPrograms.h"
#include "web/OnlineConfigManager.h"

// Set back to kLobbyFailCountdownRestarted whenever the update timer is stopped or restarted here.
// ResetChannelState sets it to kLobbyFailCountdown.
int32_t g_lobbyFailCountdown = kLobbyFailCountdown;
// Keeps the link panel built at most once per window. Close and Destroy tear it down and clear
// this flag.
uint32_t g_channelLinkPanelBuilt = 0;
// Guards the three UserInfo slots below, which network answers fill.
CLock g_channelInfoLock;
// A userId of 0xFFFFFFFF marks a slot as holding no record, as MarkAbsent writes it.
UserInfo g_ownUserRecord = {0xFFFFFFFFu, {}, {}, {}, {}, {}, {}, {}};
UserInfo g_pickedUserInfo1 = {0xFFFFFFFFu, {}, {}, {}, {}, {}, {}, {}};
UserInfo g_pickedUserInfo2 = {0xFFFFFFFFu, {}, {}, {}, {}, {}, {}, {}};
// The user each picked slot expects. Answers for any other user are dropped.
uint32_t g_pickedUserId1 = 0xFFFFFFFFu;
uint32_t g_pickedUserId2 = 0xFFFFFFFFu;
// Set to 1 only in a match-service launch, together with selecting "Channel/EnptRoom".
uint8_t g_createPrivateRoom = 0;

namespace {

using Handler = bool (*)(const CEGUI::EventArgs&);
using lobby::Find;

// Widgets missing from the layout are skipped without error.
void Subscribe(const char* path, const CEGUI::String& event, Handler handler) {
    if (CEGUI::Window* w = Find(path)) w->subscribeEvent(event, CEGUI::Event::Subscriber(handler));
}

void ResetListPages() {
    g_roomPage = g_roomLastPage = g_roomTotal = 0;
    g_userPage = g_userLastPage = g_userTotal = 0;
    g_replayPage = g_replayLastPage = g_replayTotal = 0;
}

void MarkAbsent(UserInfo& slot) { slot.userId = 0xFFFFFFFFu; }

// Removes "Channel" and its image set.
void RemoveWindow() {
    // Calling this twice is harmless: both the window and the image set are checked before they
    // are removed.
    CEGUI::Window* root = RootWindow();
    if (root && root->isChild(kChannelWindow)) {
        CEGUI::Window* channel = root->getChild(kChannelWindow);
        channel->activate();
        root->removeChild(channel);
        CEGUI::WindowManager::getSingleton().destroyWindow(channel);
    }
    // "Channel/Back" is the same image whose presence decides, in CreateChannelWindow, whether the
    // image set gets loaded.
    if (CEGUI::System::getSingletonPtr() && CEGUI::ImageManager::getSingleton().isDefined("Channel/Back"))
        CEGUI::ImageManager::getSingleton().destroyImageCollection("Channel");
}

void StoreUserInfo(UserInfo& slot, uint32_t result, const UserInfo& info) {
    // A nonzero result marks the slot absent instead of keeping stale data.
    std::lock_guard<CLock> lock(g_channelInfoLock);
    if (result == 0)
        slot = info;
    else
        MarkAbsent(slot);
}

}  // namespace

bool IsChannelWindowOpen() {
    CEGUI::Window* root = RootWindow();
    return root && root->isChild(kChannelWindow);
}

void CreateChannelWindow() {
    CEGUI::Window* root = RootWindow();
    // A second call while the window exists does nothing, so subscriptions are never doubled.
    if (!root || root->isChild(kChannelWindow)) return;
    SetLobbyDialogClosedHook(ResetChannelState);
    CEGUI::Window* channel = nullptr;
    // A CEGUI exception while loading is logged, and the function returns without a window, before
    // any state changes.
    try {
        CEGUI::ImageManager& images = CEGUI::ImageManager::getSingleton();
        if (!images.isDefined("Channel/Back")) images.loadImageset("Channel.imageset");
        channel = LoadLayoutUnder(root, "Channel.layout", &LoadLayoutWithSpinners);
    } catch (const CEGUI::Exception& e) {
        CEGUI::Logger::getSingleton().logEvent(e.getMessage() + " CreateChannelWindow() in channel");
        return;
    }
    if (!channel) return;
    // Return pressed anywhere in the channel window focuses the chat input through OnChatKey.
    channel->subscribeEvent(CEGUI::Window::EventKeyDown, CEGUI::Event::Subscriber(Channel::OnChatKey));
    channel->activate();
    for (const char* list : {"Channel/RoomList", "Channel/ReplayList"})
        if (auto* columns = dynamic_cast<CEGUI::MultiColumnList*>(Find(list))) columns->setUserColumnDraggingEnabled(false);

    // The link panel is built only once the online configuration has loaded, and never twice.
    if (OnlineConfigManager::Instance().loaded.load() && !g_channelLinkPanelBuilt) {
        g_channelLinkPanel.Create(channel, kChannelWindow);
        g_channelLinkPanelBuilt = 1;
    }

    // No channel is joined: the update timer is stopped, and outside replay mode the IM sign-on
    // runs and the game choice window opens. Otherwise ResetChannelState restarts the timer.
    if (g_currentChannelId == -1) {
        g_lobbyFailCountdown = kLobbyFailCountdownRestarted;
        RemoveTimer(UpdateChannelState, 0);
        if (g_launchMode != kLaunchReplay) {
            UpdateImPresence(-1, 254);
            ImSignOn();
            CreateChsGameWindow();
        }
    } else {
        ClearPingTable();
        ResetChannelState();
    }
    {
        // The picked and own records are marked absent, so nothing left from a previous session is
        // shown.
        std::lock_guard<CLock> lock(g_channelInfoLock);
        MarkAbsent(g_pickedUserInfo1);
        MarkAbsent(g_pickedUserInfo2);
        MarkAbsent(g_ownUserRecord);
    }

    using W = CEGUI::Window;
    Subscribe("Channel/ChangeGame", W::EventMouseClick, Channel::OnChangeGame);
    Subscribe("Channel/Exit", W::EventMouseClick, Channel::OnExit);
    Subscribe("Channel/Send", W::EventMouseClick, Channel::OnSendChat);
    Subscribe("Channel/JoinRoom", W::EventMouseClick, Channel::OnJoinRoomClick);
    Subscribe("Channel/CreateRoom", W::EventMouseClick, Channel::OnCreateRoomClick);
    Subscribe("Channel/FastJoin", W::EventMouseClick, Channel::OnFastJoinClick);
    Subscribe("Channel/SetupGame", W::EventMouseClick, Channel::OnSetupGame);
    Subscribe("Channel/SetupPerson", W::EventMouseClick, Channel::OnSetupPerson);
    Subscribe("Channel/WatchRpl", W::EventMouseClick, Channel::OnWatchRpl);
    Subscribe("Channel/QZDownLoad", W::EventMouseClick, Channel::OnQzDownload);
    Subscribe("Channel/LiveStreaming", W::EventMouseClick, Channel::OnLiveStreaming);
    Subscribe("Channel/BBS", W::EventMouseClick, Channel::OnBbs);
    Subscribe("Channel/Activity", W::EventMouseClick, Channel::OnActivity);
    Subscribe("Channel/WWQZ", W::EventMouseClick, Channel::OnPortal);
    Subscribe("Channel/Lottery", W::EventMouseClick, Channel::OnLottery);
    Subscribe("Channel/BrixDownLoad", W::EventMouseClick, Channel::OnBrixDownload);
    Subscribe("Channel/RoomPageUp", W::EventMouseClick, Channel::OnRoomPageUp);
    Subscribe("Channel/RoomPageDown", W::EventMouseClick, Channel::OnRoomPageDown);
    Subscribe("Channel/UserPageUp", W::EventMouseClick, Channel::OnUserPageUp);
    Subscribe("Channel/UserPageDown", W::EventMouseClick, Channel::OnUserPageDown);
    Subscribe("Channel/ReplayPageUp", W::EventMouseClick, Channel::OnReplayPageUp);
    Subscribe("Channel/ReplayPageDown", W::EventMouseClick, Channel::OnReplayPageDown);
    Subscribe("Channel/WatchMatch", W::EventMouseClick, Channel::OnWatchMatchClick);
    Subscribe("Channel/Exchange", W::EventMouseClick, Channel::OnExchange);
    Subscribe("Channel/FindRpl", W::EventMouseClick, Channel::OnFindRplClick);
    Subscribe("Channel/MsgToSend", W::EventKeyDown, Channel::OnMsgToSendKey);
    Subscribe("Channel/RoomName", W::EventKeyDown, Channel::OnRoomNameKey);
    Subscribe("Channel/RoomList", W::EventMouseClick, Channel::OnRoomListClick);
    Subscribe("Channel/RoomList", W::EventMouseDoubleClick, Channel::OnRoomListDoubleClick);
    Subscribe("Channel/ReplayList", W::EventMouseDoubleClick, Channel::OnReplayListDoubleClick);
    Subscribe("Channel/ReplayList", W::EventMouseClick, Channel::OnReplayListClick);
    Subscribe("Channel/ReplayList", W::EventMouseMove, Channel::OnReplayListMouseMove);
    Subscribe("Channel/MsgPrePage", W::EventMouseClick, Channel::OnChatPrevPage);
    Subscribe("Channel/MsgNxtPage", W::EventMouseClick, Channel::OnChatNextPage);

    // The room list's own state first, then the list switches.
    lobby::SetText("Channel/RoomPageInfo", " ? / ? ");
    lobby::SetText("Channel/UserPageInfo", "?/?");
    ResetListPages();
    Channel::ShowPane("Channel/RoomRelated", true);
    Channel::ShowPane("Channel/ReplayRelated", false);
    g_lobbyChatPageShown = -1;
    Channel::SetChatPagingVisible(false);

    Subscribe("Channel/SwitchRoomRec", W::EventMouseClick, Channel::OnSwitchRoomRec);
    // The switch is selected first and then clicked, so its handler builds the room list as a real
    // click would.
    lobby::Select("Channel/SwitchRoomRec", true);
    lobby::FireClick("Channel/SwitchRoomRec");
    Subscribe("Channel/SwitchRoomWaiting", W::EventMouseClick, Channel::OnSwitchRoomWaiting);
    lobby::Select("Channel/SwitchRoomWaiting", false);
    Subscribe("Channel/SwitchRoom", W::EventMouseClick, Channel::OnSwitchRoom);
    lobby::Select("Channel/SwitchRoom", false);
    Subscribe("Channel/SwitchReplay", W::EventMouseClick, Channel::OnSwitchReplay);
    Subscribe("Channel/SwitchUserList", W::EventMouseClick, Channel::OnUserListPane);
    Subscribe("Channel/SwitchIMList", W::EventMouseClick, Channel::OnImListPane);
    // The notice switch is optional in the layout. It is wired and opened only when present.
    if (Find("Channel/SwitchOfficialNotice")) {
        Subscribe("Channel/SwitchOfficialNotice", W::EventMouseClick, Channel::OnNoticePane);
        lobby::Select("Channel/SwitchOfficialNotice", true);
        lobby::FireClick("Channel/SwitchOfficialNotice");
    }
    Subscribe("Channel/SwitchUserInfo", W::EventMouseClick, Channel::OnUserInfoPane);
    Subscribe("Channel/MsgSelect/Chl", W::EventMouseClick, Channel::OnChannelChatTab);
    Channel::ShowChatTab(0);  // what the channel tab's click shows, with or without the tab
    Subscribe("Channel/MsgSelect/IM", W::EventMouseClick, Channel::OnImChatTab);
    Subscribe("Channel/MsgSelect/Bcast", W::EventMouseClick, Channel::OnBroadcastTab);
    Subscribe("Channel/EnptRoom", W::EventMouseClick, Channel::OnEnptRoomClick);
    g_netRplSaveReplay = 0;

    lobby::Select("Channel/EnptRoom", false);
    g_createPrivateRoom = 0;
    // A match-service launch opens a private room, disables the lobby's buttons and hides the
    // window. The entering-game popup is created at the end.
    if (g_launchMode == kLaunchMatchService) {
        lobby::Select("Channel/EnptRoom", true);
        g_createPrivateRoom = 1;
        Channel::DisableButtons();
        channel->hide();
    } else if (g_launchMode == kLaunchReplay) {
        lobby::Select("Channel/EnptRoom", false);
        Channel::DisableButtons();
    }

    // Replay launches skip the chat key handler, the IM panel and the room size spinner.
    if (g_launchMode != kLaunchReplay) {
        Subscribe("Channel/ChatMsg", W::EventKeyDown, Channel::OnChatKey);
        SetupChannelImPanel();
        if (auto* spinner = dynamic_cast<CEGUI::Spinner*>(Find("Channel/RoomUsrCnt"))) {
            if (CEGUI::Window* edit = spinner->getChild(CEGUI::Spinner::EditboxName)) {
                // The spinner's editbox is read-only and disabled, so it cannot be typed into, and
                // its value change goes to OnRoomUsrCntChanged.
                if (auto* box = dynamic_cast<CEGUI::Editbox*>(edit)) box->setReadOnly(true);
                edit->setEnabled(false);
            }
            spinner->subscribeEvent(CEGUI::Spinner::EventValueChanged,
                                    CEGUI::Event::Subscriber(Channel::OnRoomUsrCntChanged));
        }
        SetupRoomUserCountSpinner();
    }
    if (g_launchMode == kLaunchMatchService) CreateEnteringGamePopup();
}

// The leave and logout requests are queued, not waited for: their results are not used,
// the queue keeps them ahead of a later login, and waiting would freeze the window for up
// to the time-out when the server is gone.
void CloseChannelWindow() {
    DiscardChsGameWindow();
    if (g_channelLinkPanelBuilt) {
        g_channelLinkPanel.Destroy();
        g_channelLinkPanelBuilt = 0;
    }
    if (g_launchMode != kLaunchReplay) DestroyImWindows();
    // Read before RemoveWindow, since afterwards the window is always gone.
    const bool wasOpen = IsChannelWindowOpen();
    RemoveWindow();
    // Only a joined channel is left: the timer stops, the id goes back to -1 and the emulator
    // cores are unloaded before the leave request.
    if (g_currentChannelId != -1) {
        g_lobbyFailCountdown = kLobbyFailCountdownRestarted;
        RemoveTimer(UpdateChannelState, 0);
        g_currentChannelId = -1;
        UnloadEmulatorCores();
        NetLeaveChannel(0, nullptr, nullptr, 0, kDefaultTimeout);
    }
    ResetListPages();
    // Closing when no lobby was open (a second close) logs out nothing twice.
    if (wasOpen && g_launchMode != kLaunchReplay) {
        ImSignOff();
        NetLogout(0, nullptr, nullptr, 0, kDefaultTimeout);
    }
}

void DestroyChannelWindow() {
    // Unlike CloseChannelWindow, this sends no leave or logout and keeps g_currentChannelId. It
    // also frees the save-state buffer and clears keepSaveState.
    DestroyImWindows();
    if (g_channelLinkPanelBuilt) {
        g_channelLinkPanel.Destroy();
        g_channelLinkPanelBuilt = 0;
    }
    RemoveWindow();
    g_lobbyFailCountdown = kLobbyFailCountdownRestarted;
    ResetListPages();
    FreeSaveStateBuffer();
    g_gameRoster.keepSaveState = 0;
    RemoveTimer(UpdateChannelState, 0);
}

void ResetChannelState() {
    // Puts every counter and request bit back to a first-update state, then starts the update
    // timer with period 500.
    g_lobbyFailCountdown = kLobbyFailCountdown;
    g_lobbyFirstUpdate = 1;
    g_lobbyTick = 0;
    ResetListPages();
    g_lobbyAnsweredBits = 0;
    g_lobbyPendingBits = 0;
    {
        std::lock_guard<CLock> lock(g_channelInfoLock);
        // The own record is marked absent under the info lock.
        MarkAbsent(g_ownUserRecord);
    }
    AddTimer(UpdateChannelState, 0, 500, 0, 0);
}

namespace Channel {

void StopUpdate() {
    g_lobbyFailCountdown = kLobbyFailCountdownRestarted;
    RemoveTimer(UpdateChannelState, 0);
}

void RestartUpdate() {
    g_lobbyFailCountdown = kLobbyFailCountdownRestarted;
    AddTimer(UpdateChannelState, 0, 500, 0, 0);
}

bool WindowOverLobbyOpen() {
    // True as soon as any one of the listed windows is open.
    static bool (*const kOpen[])() = {IsChsGameWindowOpen,  IsAutoMatchWindowOpen,  IsGameSetupWindowOpen,
                                      IsPsnSetupWindowOpen, IsRplListWindowOpen,    IsNetRplWindowOpen,
                                      IsActivityWindowOpen, IsPlatformDlWindowOpen, IsBrixDlWindowOpen};
    for (bool (*open)() : kOpen)
        if (open()) return true;
    return false;
}

void OpenOverLobby(void (*create)(), bool (*isOpen)(), StopCountdown countdown) {
    // The lobby update timer is off while the other window is created. If that window opened, the
    // timer stays off.
    if (countdown == StopCountdown::Restarted)
        StopUpdate();
    else
        RemoveTimer(UpdateChannelState, 0);
    create();
    // When creation failed to open the window, the timer is restarted, so the lobby keeps
    // updating.
    if (isOpen()) return;
    if (countdown == StopCountdown::Restarted)
        RestartUpdate();
    else
        AddTimer(UpdateChannelState, 0, 500, 0, 0);
}

bool OnChangeGame(const CEGUI::EventArgs&) {
    OpenOverLobby(CreateChsGameWindow, IsChsGameWindowOpen);
    return true;
}

bool OnExit(const CEGUI::EventArgs&) {
    CloseChannelWindow();
    // Match-service and replay launches record that the user went back to login.
    if (g_launchMode == kLaunchMatchService || g_launchMode == kLaunchReplay) g_returnedToLogin = 1;
    CreateLoginWindow();
    return true;
}

bool OnRoomNameKey(const CEGUI::EventArgs& args) {
    const auto& key = static_cast<const CEGUI::KeyEventArgs&>(args);
    if (key.scancode != CEGUI::Key::Return) return false;
    if (CEGUI::Window* create = Find("Channel/CreateRoom")) {
        // fireEvent takes non-const arguments, so the key event is copied before it is passed on
        // as the create button's click.
        CEGUI::KeyEventArgs copy = key;
        create->fireEvent(CEGUI::Window::EventMouseClick, copy, "");
    }
    return true;
}

// Has the message box callback's signature, so a box can trigger the exit button's click when it
// closes.
void PressExit(uint32_t, uintptr_t) { lobby::FireClick("Channel/Exit"); }

void DisableButtons() {
    // Used by the match-service and replay launches to leave the lobby's actions unusable.
    static const char* const kButtons[] = {
        "Channel/ChangeGame", "Channel/BrixDownLoad", "Channel/QZDownLoad", "Channel/BBS", "Channel/Lottery",
        "Channel/LiveStreaming", "Channel/Activity", "Channel/WWQZ", "Channel/CreateRoom", "Channel/JoinRoom",
        "Channel/FastJoin", "Channel/SetupGame", "Channel/SetupPerson", "Channel/WatchRpl", "Channel/Send",
        "Channel/RoomPageUp", "Channel/RoomPageDown", "Channel/SwitchRoomRec", "Channel/SwitchRoomWaiting",
        "Channel/SwitchReplay", "Channel/SwitchRoom", "Channel/SwitchUserList"};
    for (const char* path : kButtons)
        if (CEGUI::Window* w = Find(path)) w->disable();
}

// A failed answer marks the own record absent.
void OnOwnUserInfo(uint32_t result, const uint8_t*, UserInfo info) { StoreUserInfo(g_ownUserRecord, result, info); }

// A late answer for an earlier selection is dropped, success or failure alike. The user
// asked for comes from the request's context: a failed answer carries no record of its own.
void OnPickedUserInfo1(uint32_t result, const uint8_t* context, UserInfo info) {
    // The lock covers both the id check and the store, so the slot and its expected id are seen
    // together.
    std::lock_guard<CLock> lock(g_channelInfoLock);
    if (lobby::RequestedUser(context, info) == g_pickedUserId1) StoreUserInfo(g_pickedUserInfo1, result, info);
}

void OnPickedUserInfo2(uint32_t result, const uint8_t* context, UserInfo info) {
    std::lock_guard<CLock> lock(g_channelInfoLock);
    if (lobby::RequestedUser(context, info) == g_pickedUserId2) StoreUserInfo(g_pickedUserInfo2, result, info);
}

}  // namespace Channel
