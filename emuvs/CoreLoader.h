// The host side of the emulator cores: loading the three core libraries of a game, the
// game's facts, the initial state, and the two run-time core instances (CoreSlot).
//
// Libraries are "lib<family><suffix>.so" in the working directory (the program's folder),
// families kormain (the probe, initialised with the game loaded while the game is loaded),
// korlead (run-time instance 0) and korfoll (run-time instance 1). Loading and unloading
// run while no game session runs; nothing here takes a lock.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "emuvs/CoreInterface.h"
#include "base/TaskQueue.h"

constexpr int CoreSlotKorlead = 0;
constexpr int CoreSlotKorfoll = 1;

// One run-time core instance.
struct CoreSlot {
    // Frames run in the current game session; read by the other match thread without a lock.
    std::atomic<int32_t> frameCounter{0};
    std::unique_ptr<CLock> lock;   // held by whoever steps, saves or restores the instance
    KorBootInf* inf = nullptr;     // g_korleadInf or g_korfollInf
    uint8_t* audioBuffer = nullptr;// samples-per-frame x 4 bytes, owned by the game session
};

constexpr size_t kCoreNameUnits = 100;
constexpr size_t kCoreErrorUnits = 512;
constexpr size_t kPatchPathUnits = 260;

extern KorBootInf g_kormainInf, g_korleadInf, g_korfollInf;
extern CoreSlot g_coreSlots[2];

// Facts of the loaded game, from the probe instance.
extern uint32_t g_coreSampleRate;
extern uint32_t g_coreSamplesPerFrame;  // 4 bytes per sample
extern uint32_t g_coreWidth, g_coreHeight;
extern double g_coreFrameRate;          // 60.0 before the first load
extern int32_t g_corePlayerCount;
extern uint32_t g_romCheckValue;        // word 1 of the probe's game-information block
extern uint32_t g_stateSize;            // bytes of one core state; 0 while unloaded
extern char16_t g_coreRomName[kCoreNameUnits];
// Name under which replays are filed (Replay/<name>/) and their headers name the game.
extern char16_t g_sessionGameName[kCoreNameUnits];
// Patch path the probe was given; the game session gives the same to its instances.
extern char16_t g_corePatchPath[kPatchPathUnits];
// The initial-state file's contents and a scratch state, g_stateSize bytes each.
extern uint8_t* g_initialState;
extern uint8_t* g_workState;
extern std::unique_ptr<CLock> g_replayRingLock;

// Loads the game's cores and initial state and starts the frame pacer. `coreSuffix` null
// means ""; `gameName` is a custom game's name or a server's patch name, else null: it
// names the initial-state file (Init/<name>.int) and the patch file. Replays are filed
// under `replayName`, or without one under the game name, else the ROM name: a server's
// patch is no game of its own, and its matches belong with the game's other replays.
// 0 success, 1 failure with the core error text set and nothing left loaded.
uint32_t LoadEmulatorCores(const char16_t* romName, const char16_t* coreSuffix,
                           KorbootProgressFn progress, const char16_t* gameName,
                           const char16_t* replayName = nullptr);
// Back to the unloaded state; always 0.
uint32_t UnloadEmulatorCores();
// True between a successful load and the unload.
bool AreEmulatorCoresLoaded();

// Path of the game's patch file: "<program folder>/ROMs/<custom>.dat", else
// "<program folder>/ROMs/<rom>(defaultIPS).dat", else "". The file need not exist.
// One static buffer, overwritten by every call: one caller at a time.
const char16_t* FindIpsPatchFile(const char16_t* customName, const char16_t* romName);

// Text of the last failure of the loader, the game session or the synchronisation test
// (a copy: the worker threads write it while the main thread shows it).
std::u16string GetCoreErrorText();
uint32_t GetStateSize();
int32_t GetCorePlayerCount();
uint32_t GetRomCheckValue();
