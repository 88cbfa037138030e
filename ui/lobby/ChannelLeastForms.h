// Least forms of what the lobby calls of windows and services not built yet: the friend
// list, the link-button row, web tickets, the activity and download windows, the
// entering-game popup, and the room-entry and replay-list handlers of the lobby's event
// table. Each does the least a caller can rely on and is replaced when its module comes.
#pragma once
#include <cstdint>
#include <string>

#include "shell/TimerManager.h"

namespace CEGUI {
class EventArgs;
class Window;
}

// ---- Friend list and instant messages.
using ImTabCallback = void (*)(uint32_t);
void CreateImWindows(const char* listParent, const char* controlParent, const char* chatParent,
                     ImTabCallback onSelect);
void DestroyImWindows();
void ImSignOn();
void ImSignOff();
bool IsImSignedOn();
// Own presence for the friends server; game -1 with state 254: no game, state unchanged.
void UpdateImPresence(int32_t gameId, int32_t state);
void ShowImList(bool show);
void SetImChatActive(bool active);
// 0 when the line was taken; the least form takes none.
uint32_t SendImMessage(const char16_t* text);

// ---- Web links.
// The row of configured link buttons under a window.
class LinkButtonPanel {
public:
    void Build(CEGUI::Window* parent, const char* namePrefix);
    void Destroy();
    bool Built() const { return built_; }

private:
    bool built_ = false;
};
// Ticket result handlers named by the lobby's web buttons.
enum WebTicketOpen : int { OnSsoTicketIe = 0, OnPortalTicketIe = 1, OnSsoTicketBrowser = 2 };
// Asks for a login ticket; its result opens the page and enables the button again. The
// least form has no ticket service: the button is enabled again at once.
void RequestWebTicket(uint32_t appId, WebTicketOpen open, const std::string& secondText, uint8_t secondTextFlag,
                      const std::string& targetUrl, const char* buttonPath, const char* endpoint, int32_t mode);
void RequestQzClientTicket();
bool IsOnlineConfigLoaded();
// The configured lottery and live-streaming addresses (UTF-8), empty when not configured.
std::string OnlineConfigLotteryUrl();
std::string OnlineConfigLiveStreamUrl();
void CreateActivityWindow();
void CreatePlatformDlWindow();
void CreateBrixDlWindow();

// ---- Entering-game popup of a match-service launch.
void CreateEnteringGamePopup();

// ---- Room entry from the lobby.
// Launch mode 0: enter the team room by itself once the lobby runs.
void ScheduleAutoRoomEntry();

// The personal settings dialog is its own module; until it links in, the button does
// nothing. (Weak: resolves to the dialog's definition once that is part of the program.)
void CreatePsnSetupWindow() __attribute__((weak));

namespace Channel {
bool OnJoinRoomClick(const CEGUI::EventArgs& args);
bool OnCreateRoomClick(const CEGUI::EventArgs& args);
bool OnFastJoinClick(const CEGUI::EventArgs& args);
bool OnEnptRoomClick(const CEGUI::EventArgs& args);
bool OnRoomListDoubleClick(const CEGUI::EventArgs& args);
bool OnReplayListClick(const CEGUI::EventArgs& args);
bool OnReplayListDoubleClick(const CEGUI::EventArgs& args);
bool OnReplayListMouseMove(const CEGUI::EventArgs& args);
bool OnWatchMatchClick(const CEGUI::EventArgs& args);
bool OnFindRplClick(const CEGUI::EventArgs& args);
}  // namespace Channel

// The network replay window's save-replay check box; the lobby's creation clears it.
extern uint8_t g_netRplSaveReplay;
