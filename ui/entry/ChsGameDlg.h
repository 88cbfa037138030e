// The game and server chooser (layout "ChsGame.layout", root "ChsGameDlg"), opened over the
// channel window: the game tree (series of the catalogue, the favourites and the custom
// games), the servers of the selected game from the platform's channel lists, the
// missing-archive panel, and OK, which leaves the channel entered before and loads the
// chosen game. In a match-service launch it is hidden and chooses by itself.
//
// Main thread only, except OnChannelListResult (network thread), which touches only the
// per-game list flags.
#pragma once
#include <cstdint>
#include <string>

#include "base/GameCatalogue.h"
#include "base/TimerManager.h"

namespace CEGUI {
class EventArgs;
}

constexpr char kChsGameRoot[] = "ChsGameDlg";
constexpr char kChsGameFrame[] = "ChsGameDlg/ChsGame";
constexpr char kChsGameTreePath[] = "ChsGameDlg/ChsGame/GameListNew";
constexpr char kChsGameListPath[] = "ChsGameDlg/ChsGame/GameList";
constexpr char kChsServerListPath[] = "ChsGameDlg/ChsGame/ServerList";
constexpr char kChsFileInfoPath[] = "ChsGameDlg/ChsGame/FileInfo";
constexpr char kChsFileInfoTextPath[] = "ChsGameDlg/ChsGame/FileInfo/FileInfo";
constexpr char kChsDownloadPath[] = "ChsGameDlg/ChsGame/FileInfo/Download";
constexpr char kChsFileListPath[] = "ChsGameDlg/ChsGame/FileList";
constexpr char kChsErrorPath[] = "ChsGameDlg/ChsGame/ErrorMsg";
constexpr char kChsProgressPath[] = "ChsGameDlg/ChsGame/LoadProg";
constexpr char kChsOkPath[] = "ChsGameDlg/ChsGame/OK";
constexpr char kChsExitPath[] = "ChsGameDlg/ChsGame/Exit";

// Channel-list bookkeeping per game id (catalogue and custom games).
constexpr uint32_t kGameIndexCount = 1023;  // an id without an index maps here
constexpr uint32_t kChannelListRetryMs = 5000;
constexpr uint32_t kChannelListRefreshMs = 300000;

void CreateChsGameWindow();
// Closes the chooser; without a channel entered the user goes back to the login window.
void CloseChsGameWindow();
// Closes it without going anywhere (its channel window is closing).
void DiscardChsGameWindow();
bool IsChsGameWindowOpen();
// 1 once the match-service selection has pressed OK (for the rest of the run).
uint8_t is_auto_selected();

// The index of a game id in the channel-list bookkeeping, kGameIndexCount when unknown.
uint32_t GameIndexMap(uint32_t gameId);
struct GameListState {
    uint32_t lastListTick;
    uint8_t listArrived;
    uint8_t listPending;
    uint8_t noChannels;
};
// A copy of a game's bookkeeping (all zero for an unknown id).
GameListState GameListStateOf(uint32_t gameId);

namespace ChsGameDlg {

void BuildGameLists(bool subscribe, const char16_t* preselectRomName);
void RebuildGameLists(const char16_t* romName);
// The row of the tree's selected game; null for none or a series.
const CatalogueRow* GetSelectedGame();
bool IsSeriesSelected(const char16_t* title);
// 0 when the server list is to be used, 1 otherwise.
int UpdateFilePanel(bool force);
// The description of a game whose archives are missing (UTF-8), fetched once per run.
std::string GetGameDescription(const char16_t* romName);
void RequestChannelList(uint32_t gameId);
void OnChannelListResult(uint32_t result, const uint8_t* context);
void UpdateChsGameState(TimerArg);
void AutoSelectTick(TimerArg);
bool SelectGameById(int32_t gameId);
bool SelectServerByChannel(uint32_t channelId);
int64_t PickLightestServer();
void PressOkOnce();

bool OnSeriesSelected(const CEGUI::EventArgs& args);
bool RefreshServerList(const CEGUI::EventArgs& args);
bool OnOk(const CEGUI::EventArgs& args);
bool OnExit(const CEGUI::EventArgs& args);
bool OnKeyDown(const CEGUI::EventArgs& args);
bool OnServerDoubleClick(const CEGUI::EventArgs& args);
bool OnFileDoubleClick(const CEGUI::EventArgs& args);

}  // namespace ChsGameDlg
