// The network replay window's own state and steps, shared by its files (NetRplDlg.cpp,
// NetRplChat.cpp, NetRplPlayback.cpp) and its tests; other modules use NetRplDlg.h.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "net/ReplyRecords.h"  // WatchEntry, UserInfo
#include "ui/RedrawThrottle.h"
#include "ui/game/NetRplDlg.h"

namespace CEGUI {
class EventArgs;
class Window;
}  // namespace CEGUI

struct GameStateRecord;
struct MatchSummary;
struct MatchStats;
struct NetSyncStatus;
struct SessionStartRecord;

constexpr int kNetRplSpeedSlots = 9;
extern CEGUI::Window* g_netRplSpeedButtons[kNetRplSpeedSlots];
extern const int32_t g_netRplSpeedTable[kNetRplSpeedSlots];
extern uint8_t g_netRplGameOnly;
extern std::string g_netRplAdvertImageset;

// Redraw throttle.
extern RedrawThrottle g_netRplThrottle;

// Playback.
extern UserInfo g_netRplPlayers[kWatchPlayers];
extern uint8_t g_netRplSeatSnapshot[kWatchPlayers];
extern int32_t g_netRplVersusLayout;
extern int32_t g_netRplAvatar1Id;
extern int32_t g_netRplAvatar2Id;
extern int32_t g_netRplFrameTick;
extern int32_t g_netRplFirstPlayer;
extern int32_t g_netRplSecondPlayer;
// One detail block per participant, kept at the end of a playback for the statistics list.
struct NetRplDetailCopy {
    std::vector<uint8_t> blocks;
    uint32_t count = 0;
    uint32_t size = 0;
};
extern NetRplDetailCopy g_netRplDetailCopy;

// The entry's fields under the names the window uses.
inline uint32_t NetRplPlayerCount(const WatchEntry& e) { return e.playerCount > 8 ? 8 : e.playerCount; }
inline uint32_t NetRplStreamServerIp(const WatchEntry& e) { return e.watchValue1; }
inline uint16_t NetRplStreamServerPort(const WatchEntry& e) { return e.watchValue2; }
inline uint32_t NetRplRoomNumber(const WatchEntry& e) { return e.watchId; }
// Player i's name as UTF-16, read within its 20 characters.
std::u16string NetRplPlayerName(const WatchEntry& e, uint32_t i);

// The redraw-rate hook while the window is open: 1 fast, 0 slow.
uint8_t NetRplRedrawHook();
// A window of this one by its path under the lobby window ("NetRplDlg/NetRpl/Exit"), or null.
CEGUI::Window* NetRplWindow(const char* path);


// The advert image name of the online configuration as a plain file name in UTF-8; empty
// when it is empty or names anything but one file (separators, "..").
std::string NetRplAdvertFileName(const std::u16string& name);

namespace NetRplDlg {
void StartWatch();
bool OnKeyDown(const CEGUI::EventArgs& args);
bool OnMouseMove(const CEGUI::EventArgs& args);
bool OnExit(const CEGUI::EventArgs& args);
bool OnSpeedButton(const CEGUI::EventArgs& args);
bool OnVolumeChanged(const CEGUI::EventArgs& args);
bool OnSaveReplayToggled(const CEGUI::EventArgs& args);
void ToggleGameOnlyView();
void InitRedrawThrottle();
bool WantsFastRedraw();

// Playback side.
void BuildStartRecord(SessionStartRecord* record);
void UpdatePlayerInfo(uintptr_t);
void OnPlayerInfo(uint32_t result, const uint8_t* context, UserInfo info);
void OnLoadProgress(int32_t percent, uint32_t done, uint32_t error);
void OnPlaybackPosition(int32_t current, int32_t total, uint8_t ended, uint32_t error, uint8_t buffering);
void OnGameState(const GameStateRecord* state, const MatchSummary* summary, const MatchStats* stats,
                 const NetSyncStatus* slots, uint8_t stopping);
// The participants' detail blocks while the session stops (titles with detail statistics).
void CopyDetailBlocks(const GameStateRecord* state, const MatchStats* stats, uint32_t count);
void FreeDetailCopy();
// The statistics rows of the detail copy into the list, headed by the players' names;
// hidden without a copy or when the formatter refuses a block.
void ShowPlayerStats(CEGUI::Window* list, const std::vector<std::u16string>& names);
// "[" escaped as "\[", so that a text shows as written in a tag-parsed row.
std::string EscapeMarkup(const std::string& utf8);

// Chat pane.
void InitChatPane();
void CloseChatPane();
void UpdateNetRplState(uintptr_t);
void UpdateCB(uint32_t result, const uint8_t* context);
void InjectChatResult(uintptr_t result);
void InjectUpdateCBResult(uintptr_t result);
void ShowChatPageNumber(int32_t page, int32_t count);
bool OnSendChat(const CEGUI::EventArgs& args);
bool OnChatInputKey(const CEGUI::EventArgs& args);
bool OnChatPrevPage(const CEGUI::EventArgs& args);
bool OnChatNextPage(const CEGUI::EventArgs& args);
bool OnLobbyChatTab(const CEGUI::EventArgs& args);
bool OnImChatTab(const CEGUI::EventArgs& args);
void SetImTabBlink(uint8_t on);
}  // namespace NetRplDlg

// Chat pane state: calls of the periodic update, fresh bits (bit 0: a chat poll was
// answered), the page shown (-1 the newest), where Send goes (0 none, 1 lobby, 2 friends)
// and the friends tab's caption.
extern int32_t g_netRplTick;
extern std::atomic<uint32_t> g_netRplFresh;
extern int32_t g_netRplChatPage;
extern int32_t g_netRplChatTarget;
extern char g_netRplImCaption[32];
