// The replay list window's own state and steps, shared by its files (RplListDlg.cpp,
// RplListChat.cpp, RplListPlayback.cpp) and its tests; other modules use RplListDlg.h.
#pragma once
#include <cstdint>
#include <string>

#include "base/TimerManager.h"
#include "ui/RedrawThrottle.h"
#include "ui/game/RplListDlg.h"

namespace CEGUI {
class EventArgs;
class Window;
}
struct GameStateRecord;
struct MatchSummary;
struct MatchStats;
struct NetSyncStatus;

constexpr char kRplListRoot[] = "RplListDlg";
constexpr int kRplListNameUnits = 64;
constexpr int kRplListSpeedSlots = 9;
constexpr int32_t kRplListPollEvery = 10;  // update calls between lobby chat polls
constexpr uint32_t kRplListUpdateMs = 500;

// --- Window state (Part of the window, main thread) ---------------------------------
extern char16_t g_replayName[kRplListNameUnits];  // file to play, without folder
extern uint8_t g_replayRestartPending;             // a play request not yet started
extern uint8_t g_rplListExportAvi;
extern uint8_t g_rplListExportFlv;
extern uint8_t g_rplListExportWebm;
extern uint8_t g_rplListUse480p;
extern uint8_t g_rplListGameOnly;
extern CEGUI::Window* g_rplListSpeedButtons[kRplListSpeedSlots];
extern int32_t g_rplListSpeedTable[kRplListSpeedSlots];  // 0, 1, 2, 4, 8, 8, 8, 8, 8
extern RedrawThrottle g_rplListThrottle;

// --- Playback state --------------------------------------------------------------
extern int32_t g_rplListFrameTick;  // game-state calls, never reset
struct RplListDetailCopy {
    uint8_t* blocks = nullptr;  // count x size bytes, participant order
    int32_t count = 0;
    uint32_t size = 0;
};
extern RplListDetailCopy g_rplListDetailCopy;

// --- Chat pane state ---------------------------------------------------------------
extern int32_t g_rplListTick;
extern uint32_t g_rplListFresh;       // bit 0: a lobby chat poll answered with success
extern int32_t g_rplListChatPage;     // -1: the newest page
extern int32_t g_rplListChatTarget;   // 0 none, 1 lobby chat, 2 friend message
extern char g_rplListImCaption[32];

// The pane's periodic update (500 ms, channel 0).
void UpdateRplListState(TimerArg);

namespace RplListDlg {

bool WantsFastRedraw();
void InitRedrawThrottle();

bool OnKeyDown(const CEGUI::EventArgs& args);
bool OnMouseMove(const CEGUI::EventArgs& args);
bool OnExit(const CEGUI::EventArgs& args);
bool OnRefresh(const CEGUI::EventArgs& args);
bool OnPlay(const CEGUI::EventArgs& args);
bool OnListDoubleClick(const CEGUI::EventArgs& args);
bool OnVolumeChanged(const CEGUI::EventArgs& args);
bool OnExportAvi(const CEGUI::EventArgs& args);
bool OnExportFlv(const CEGUI::EventArgs& args);
bool OnExportWebm(const CEGUI::EventArgs& args);
bool OnExportNone(const CEGUI::EventArgs& args);
bool OnUse480p(const CEGUI::EventArgs& args);
bool OnSpeedButton(const CEGUI::EventArgs& args);
// The play request itself (launch mode 1: the command-line file).
void StartLaunchFilePlayback();

void OnPlaybackPosition(int32_t totalFrames, int32_t currentFrame);
void OnGameState(const GameStateRecord* state, const MatchSummary* summary, const MatchStats* stats,
                 const NetSyncStatus* slots, uint8_t ended);
void CopyDetailBlocks(const GameStateRecord* state, const MatchStats* stats, int32_t count);
void FreeDetailCopy();
// Fills `list` from the detail copy, one block of rows per player; names[i] (empty past
// nameCount) follows "[PLAYER-i+1]". Hidden without a copy or on a failure.
void ShowPlayerStats(CEGUI::Window* list, const std::u16string* names, int32_t nameCount);

// Chat pane.
void InitChatPane();
void CloseChatPane();
void UpdateCB(uint32_t result, const uint8_t* context);
// `result`: 0 success, else the failure's result code << 1 | 1.
void InjectChatResult(TimerArg result);
void InjectUpdateCBResult(TimerArg result);
void ShowChatPageNumber(int32_t page, int32_t count);
void ShowChatPageButtons(uint8_t shown);
void SetImTabBlink(uint8_t on);
bool OnSendChat(const CEGUI::EventArgs& args);
bool OnChatInputKey(const CEGUI::EventArgs& args);
bool OnChatPrevPage(const CEGUI::EventArgs& args);
bool OnChatNextPage(const CEGUI::EventArgs& args);
bool OnLobbyChatTab(const CEGUI::EventArgs& args);
bool OnImChatTab(const CEGUI::EventArgs& args);

// The window at `path` ("RplListDlg/RplList/OK") while the window is open, else null.
CEGUI::Window* Find(const char* path);

}  // namespace RplListDlg
