// The chooser's work for games the catalogue does not know, and for missing archives: the
// core scan of an unknown archive (every "libkormain?.so" in the working folder until one
// runs it; the user then names the game), the core test of an untested custom game before
// its first load, and the download of a catalogue game's missing archives.
//
// Scan and test run on threads of their own and report on the main thread through one-shot
// timers; the animations and the progress bar are drawn by the main thread.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "base/GameCatalogue.h"
#include "base/TimerManager.h"

struct CustomGameRecord;
struct DownloadResult;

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
