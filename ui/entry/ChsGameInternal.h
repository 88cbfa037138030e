// The game chooser's own state and steps, shared by its files (ChsGameDlg.cpp,
// GameLoading.cpp, CustomGameTests.cpp) and its tests; other modules use ChsGameDlg.h and
// GameLoading.h.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "net/ReplyRecords.h"
#include "base/GameCatalogue.h"
#include "base/TimerManager.h"
#include "ui/entry/ChsGameDlg.h"
#include "ui/entry/GameLoading.h"

// ======== The window.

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

// ======== The loading.

// ---- The game and channel in use (the rest is in GameLoading.h).

constexpr size_t kCurrentTextUnits = 64;
extern char16_t g_currentGameTitle[kCurrentTextUnits];   // cut to 63 characters
extern char16_t g_currentServerName[kCurrentTextUnits];  // with any "#" part

// ---- Loading state.

// 1 while the cores of the chosen game are loaded by the chooser's loading.
extern std::atomic<uint8_t> g_coresLoaded;
// 0 to 1; worker threads write it, the chooser's animations show it.
extern std::atomic<double> g_loadProgress;
// -1 while no loading runs, else the loading animation's counter.
extern std::atomic<int32_t> g_loadAnimTick;
constexpr size_t kMissingRomUnits = 256;
extern char16_t g_missingRomName[kMissingRomUnits];
// The code sent with the next channel entry is the login's g_verifyCode (LoginDlg.h):
// the server's own or the typed captcha.
constexpr size_t kVerifyAnswerUnits = 11;
extern char16_t g_verifyAnswer[kVerifyAnswerUnits];
// 0 while the patch files are checked or fetched, 1 ready, 2 failed.
extern std::atomic<int32_t> g_patchState;

struct FileCheck {
    char path[260];
    uint32_t expected;  // CRC-32 (Crc32 of base/Checksums.h)
};

// Results of the loading worker.
enum LoadResult : uint32_t {
    LoadEntered = 0,
    LoadCoreFailed = 1,     // also: patch files not ready
    LoadEnterFailed = 2,
    LoadRomMissing = 3,
    LoadVerifyFailed = 4,
    LoadCaptchaAsked = 5,
};

// The checksum the neo-geo BIOS archive must have.
constexpr uint32_t kNeogeoBiosCrc = 0xFFCA476Du;
// How long one channel entry may take, and how many entries the verification may take.
constexpr int32_t kEnterChannelTimeoutMs = 10000;
constexpr int kEnterChannelAttempts = 3;

struct DownloadItem;
struct DownloadResult;

namespace ChsGameDlg {

// The worker's thread function; `game` and `server` are copies taken when OK was pressed.
uint32_t LoadingWorker(const CatalogueRow& game, const ChannelEntry& server);
// Starts LoadingWorker on a thread of its own.
void StartLoadingWorker(const CatalogueRow& game, const ChannelEntry& server);
// The cores' progress callback: adds the fraction (nothing in launch mode 1).
int OnLoadProgress(double fraction);
// The 100 ms animation of the error line and the progress bar while loading.
void AuthInject(TimerArg);
void InjectLoadResult(TimerArg result);
void OnCaptchaAnswer(uint32_t button, uintptr_t);

// The patch check of `patchName`; ends by setting g_patchState (possibly later, from the
// download's completion).
void CheckPatchFiles(const std::u16string& patchName);
// Adds the file to the lists when the check text is unreachable or names another CRC.
void CheckRemoteFile(const std::string& checkUrl, const std::string& fileUrl,
                     const std::string& localPath, std::vector<DownloadItem>& downloads);
void CheckNeogeoBios(std::vector<DownloadItem>& downloads);
void OnPatchDownloadDone(DownloadResult* result);

// The patch name of a server's name: the text after its first "#" up to the next one;
// empty when there is none.
std::u16string PatchNameOf(const char16_t* serverName, size_t units);
// The base address of a download-list key, fetched through the loading's downloader;
// false when unreachable or empty.
bool FetchUrlBase(const char* key, std::string& base, size_t size);
// Bytes as they go into a download address: letters, digits and "-_.~" kept, every other
// byte as %XX.
std::string PercentEncode(const std::string& bytes);

}  // namespace ChsGameDlg

// The chooser's downloader of the loading, the patch files and the archive downloads.
class CDlDlg;
CDlDlg& LoadingDownloader();

// The verification list of the last patch check (tests).
std::vector<FileCheck> PatchVerificationList();

// ======== Custom games and missing archives (CustomGameTests.cpp).

// The chooser's work for games the catalogue does not know, and for missing archives: the
// core scan of an unknown archive (every "libkormain?.so" in the working folder until one
// runs it; the user then names the game), the core test of an untested custom game before
// its first load, and the download of a catalogue game's missing archives.
//
// Scan and test run on threads of their own and report on the main thread through one-shot
// timers; the animations and the progress bar are drawn by the main thread.

extern std::atomic<int32_t> g_testAnimTick;  // -1 while no test or scan runs
extern std::atomic<int32_t> g_scanTotal;
extern std::atomic<int32_t> g_scanCurrent;   // from 1

constexpr size_t kScanRomUnits = 32;
constexpr size_t kScanTitleUnits = 64;
constexpr size_t kMaxCoreLibraries = 64;
constexpr size_t kScanErrorUnits = 512;

struct CoreScanRecord {
    uint32_t result;                  // 0 a core runs the game, 1 failure
    char16_t romName[kScanRomUnits];  // the archive's name without ".zip"
    char16_t title[kScanTitleUnits];  // the display name the user types
    char16_t coreSuffix[2];           // "" for the plain library
    char16_t errorText[kScanErrorUnits];  // the last core error (a copy) or a fixed text
};
// The shown scan's record (the name box writes its title): the main thread's alone; a scan
// thread hands its result over by value.
extern CoreScanRecord g_coreScanRecord;

struct CoreLibrary {
    std::u16string suffix;  // one character, or "" for "libkormain.so"
};
// The "libkormain?.so" files of the working folder in the order the file system lists
// them (at most 64; folders skipped).
std::vector<CoreLibrary> ListCoreLibraries();

// The archives in "ROMs" that neither the catalogue nor the custom games name, by their
// whole file names ("<name>.zip"), sorted: the file list's items under "自定义游戏".
std::vector<std::u16string> ListUnknownRomFiles();
// The selected archive of the visible file list, without ".zip"; empty for none.
std::u16string GetSelectedRomFile();

namespace ChsGameDlg {

uint32_t TestGameThread(const CatalogueRow& game);
void StartTestGameThread(const CatalogueRow& game);
void InjectTestResult(TimerArg outcome);
void OnRetryTestAnswer(uint32_t button, uintptr_t record);

uint32_t ScanCoresThread(const std::u16string& archive);
void StartScanCoresThread(const std::u16string& archive);
void InjectScanResult(TimerArg record);
void OnGameNameAnswer(uint32_t button, uintptr_t record);

void TestGameInject(TimerArg);
void ScanGameInject(TimerArg);
int OnTestProgress(double total);

bool OnDownloadClicked(const class CEGUI::EventArgs& args);
void OnDownloadAnswer(uint32_t button, uintptr_t row);
void OnRomDownloadDone(DownloadResult* result);

}  // namespace ChsGameDlg
