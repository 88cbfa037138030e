// Game loading and channel entry, the work that the chooser's OK starts: the ROM check,
// the channel's patch files (fetched when missing or changed), the emulator cores, and
// the channel entry with its verification code or captcha. Also the values that tell the
// lobby, room and game windows which game and server are in use.
//
// The worker runs on its own thread; every result reaches the chooser on the main thread
// through a one-shot timer (ChsGameDlg::InjectLoadResult). The progress bar is drawn by
// the main thread from g_loadProgress.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "base/GameCatalogue.h"
#include "net/ReplyRecords.h"
#include "base/TimerManager.h"

// ---- The game and channel in use.

// The channel the user is in; -1 none (also after every failed loading).
extern int32_t g_currentChannelId;
constexpr size_t kCurrentTextUnits = 64;
extern char16_t g_currentGameTitle[kCurrentTextUnits];   // cut to 63 characters
extern char16_t g_currentServerName[kCurrentTextUnits];  // with any "#" part
// g_currentRomName and g_currentCustomGameValue (a custom game's ROM check value as the
// cores reported it; 0 for catalogue games) are kept with the play-mode dispatch
// (ui/game/PlayModeDispatch.h), which the game side reads them from.
// The game and server of the channel entered (valid while g_currentChannelId is not -1).
extern CatalogueRow g_currentGame;
extern ChannelEntry g_currentServer;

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
// 1 when the last patch's check text marked it with "1": rooms created get flag bit 0.
extern std::atomic<uint8_t> g_patchRoomFlag;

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
// The loader of a replay launch: loads `g_launchGame` on a thread of its own.
uint32_t LaunchFileThread(const CatalogueRow& game);
