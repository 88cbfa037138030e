/*
 * Loads one game. It opens the three core libraries, reads Init/<name>.int, initialises the
 * kormain probe and loads the game into it to learn the game's facts, and checks that the probe's
 * state size equals the file's size. It then starts the frame pacer and readies the two run-time
 * slots. A failure after the libraries are open goes through FailLoad, which undoes the steps in
 * reverse and sets the error text. UnloadEmulatorCores undoes a successful load, and g_loaded
 * records which of the two states holds.
 */
#include "emuvs/CoreLoader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "emuvs/CoreLibrary.h"
#include "emuvs/CorePacerLink.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"
#include "base/TextConv.h"

// LoaderTables points at these three in family order, the order in which OpenCoreLibraries fills
// its tables.
KorBootInf g_kormainInf, g_korleadInf, g_korfollInf;
CoreSlot g_coreSlots[2];

uint32_t g_coreSampleRate = 0;
uint32_t g_coreSamplesPerFrame = 0;
uint32_t g_coreWidth = 0, g_coreHeight = 0;
double g_coreFrameRate = 60.0;
int32_t g_corePlayerCount = 0;
uint32_t g_romCheckValue = 0;
uint32_t g_stateSize = 0;
char16_t g_coreRomName[kCoreNameUnits];
char16_t g_sessionGameName[kCoreNameUnits];
char16_t g_corePatchPath[kPatchPathUnits];
uint8_t* g_initialState = nullptr;
uint8_t* g_workState = nullptr;
std::unique_ptr<CLock> g_replayRingLock;

namespace {

CoreLibraries g_libraries;
uint8_t g_gameInfo[kGameInfoBytes];
bool g_loaded = false;
char16_t g_patchPathBuffer[kPatchPathUnits];

// Copies at most units - 1 units and always terminates; a null text gives an empty string.
void CopyName(char16_t* out, size_t units, const char16_t* text) {
    size_t n = 0;
    for (; text && text[n] && n + 1 < units; ++n) out[n] = text[n];
    out[n] = 0;
}

std::u16string Wide(const char16_t* text) {
    return text ? std::u16string(text, platform::U16Length(text)) : std::u16string();
}

// Since free(nullptr) does nothing, this also serves a load that failed before or between the two
// allocations.
void FreeStateBuffers() {
    std::free(g_initialState);
    std::free(g_workState);
    g_initialState = g_workState = nullptr;
    g_stateSize = 0;
}

KorBootInf* LoaderTables[3] = {&g_kormainInf, &g_korleadInf, &g_korfollInf};

// Undo of a failed load, in reverse order of the set-up.
uint32_t FailLoad(const char16_t* text, bool exitProbe, std::FILE* file) {
    // exitProbe is passed true only for failures after loadGame was called, so exit runs only on a
    // probe that has loaded the game.
    if (exitProbe && g_kormainInf.exit) g_kormainInf.exit();
    FreeStateBuffers();
    if (file) std::fclose(file);
    CloseCoreLibraries(&g_libraries);
    for (KorBootInf* inf : LoaderTables) *inf = KorBootInf{};
    g_coreRomName[0] = 0;
    SetCoreErrorText(text);
    return 1;
}

// Reads the initial-state file into both state buffers' first one; returns its size, or
// sets `error` to the failure text.
bool ReadInitialState(const char16_t* initName, std::FILE** file, long* size, const char16_t** error) {
    std::u16string name = Wide(initName);
    if (!platform::IsPlainFileName(name)) {
        *error = coretext::kInitFileOpen;
        return false;
    }
    std::string path = "Init/" + U16ToUtf8(name) + ".int";
    *file = std::fopen(path.c_str(), "rb");
    if (!*file) {
        *error = coretext::kInitFileOpen;
        return false;
    }
    // A negative ftell is a failure. A size above UINT32_MAX is refused because it is compared
    // later with a 32-bit state size.
    if (std::fseek(*file, 0, SEEK_END) != 0 || (*size = std::ftell(*file)) < 0 ||
        std::fseek(*file, 0, SEEK_SET) != 0 || *size > long(UINT32_MAX)) {
        *error = coretext::kInitFileOpen;
        return false;
    }
    // Room for one byte at least, so an empty file reaches the size check.
    g_initialState = static_cast<uint8_t*>(std::malloc(size_t(*size) + 1));
    g_workState = static_cast<uint8_t*>(std::malloc(size_t(*size) + 1));
    if (!g_initialState || !g_workState) {
        *error = coretext::kMallocFailed;
        return false;
    }
    // Only g_initialState is filled; g_workState is scratch of the same size and stays
    // uninitialised here.
    if (std::fread(g_initialState, 1, size_t(*size), *file) != size_t(*size)) {
        *error = coretext::kInitFileOpen;
        return false;
    }
    // The file is closed and its pointer cleared on success, so no later FailLoad call closes it a
    // second time.
    std::fclose(*file);
    *file = nullptr;
    return true;
}

}  // namespace

bool AreEmulatorCoresLoaded() { return g_loaded; }

uint32_t LoadEmulatorCores(const char16_t* romName, const char16_t* coreSuffix,
                           KorbootProgressFn progress, const char16_t* gameName, const char16_t* replayName) {
    // A second load without an unload would leak the first game's libraries and buffers.
    if (g_loaded) UnloadEmulatorCores();

    CopyName(g_coreRomName, kCoreNameUnits, romName);
    char16_t initName[kCoreNameUnits];
    // The state file is named after gameName when one is given, else romName. For example, with
    // romName u"abc" and no gameName or replayName, this reads Init/abc.int and replays are filed
    // under "abc".
    CopyName(initName, kCoreNameUnits, gameName ? gameName : romName);
    CopyName(g_sessionGameName, kCoreNameUnits, replayName ? replayName : initName);
    SetCoreErrorText(u"");
    std::memset(g_gameInfo, 0, sizeof g_gameInfo);
    for (KorBootInf* inf : LoaderTables) *inf = KorBootInf{};

    // OpenCoreLibraries has already set the text, closed what it opened and cleared the tables, so
    // only the ROM name is left to undo.
    if (OpenCoreLibraries(coreSuffix, &g_libraries, LoaderTables)) {
        g_coreRomName[0] = 0;
        return 1;
    }

    std::FILE* file = nullptr;
    long fileSize = 0;
    const char16_t* error = nullptr;
    // A failed fseek, allocation or read leaves the file open, and FailLoad closes it along with
    // both buffers.
    if (!ReadInitialState(initName, &file, &fileSize, &error)) return FailLoad(error, false, file);

    // The probe is not exited when init fails; it is only asked to exit after loadGame.
    if (g_kormainInf.init(g_coreRomName, &g_coreSampleRate, &g_coreSamplesPerFrame, &g_coreWidth,
                          &g_coreHeight, &g_coreFrameRate, 0, &g_corePlayerCount) != 0)
        return FailLoad(coretext::kInitFailed, false, nullptr);

    CopyName(g_corePatchPath, kPatchPathUnits, FindIpsPatchFile(gameName, g_coreRomName));
    if (g_kormainInf.loadGame(progress, g_gameInfo, kCoreInstanceProbe, g_corePatchPath) != 0)
        return FailLoad(coretext::kLoadGameFailed, true, nullptr);
    // Bytes 4 to 7 taken as a little-endian word: bytes 0x78, 0x56, 0x34, 0x12 give 0x12345678.
    g_romCheckValue = uint32_t(g_gameInfo[4]) | uint32_t(g_gameInfo[5]) << 8 |
                      uint32_t(g_gameInfo[6]) << 16 | uint32_t(g_gameInfo[7]) << 24;

    uint32_t stateSize = 0;
    // Called with no buffer; only the size written into stateSize is used.
    g_kormainInf.saveState(nullptr, &stateSize);
    // The initial-state file must be exactly one core state: a 1000-byte file against a 1024-byte
    // state fails here with kInitFileWrong.
    if (stateSize != uint32_t(fileSize)) return FailLoad(coretext::kInitFileWrong, true, nullptr);
    g_stateSize = stateSize;

    if (StartCorePacer(g_coreFrameRate) != 0) return FailLoad(coretext::kTimingFailed, true, nullptr);

    // Each slot gets a fresh lock and a zeroed frame counter; audioBuffer is left for the game
    // session to set.
    for (int slot = 0; slot < 2; ++slot) {
        g_coreSlots[slot].lock = std::make_unique<CLock>();
        g_coreSlots[slot].frameCounter = 0;
    }
    g_coreSlots[CoreSlotKorlead].inf = &g_korleadInf;
    g_coreSlots[CoreSlotKorfoll].inf = &g_korfollInf;
    g_replayRingLock = std::make_unique<CLock>();
    // Set last, so any failure above leaves the cores marked as unloaded.
    g_loaded = true;
    return 0;
}

uint32_t UnloadEmulatorCores() {
    // Can also run when nothing is loaded, as LoadEmulatorCores calls it before a new load: the
    // tables are then cleared, so exit is skipped.
    g_romCheckValue = 0;
    if (g_kormainInf.exit) g_kormainInf.exit();
    CloseCoreLibraries(&g_libraries);
    FreeStateBuffers();
    std::memset(g_gameInfo, 0, sizeof g_gameInfo);
    for (KorBootInf* inf : LoaderTables) *inf = KorBootInf{};
    g_coreRomName[0] = 0;
    // The pacer is started only by a successful load, so it is stopped only when one happened.
    if (g_loaded) StopCorePacer();
    for (CoreSlot& slot : g_coreSlots) {
        slot.lock.reset();
        slot.frameCounter = 0;
        slot.inf = nullptr;
    }
    g_replayRingLock.reset();
    ForgetSessionWindowCallbacks();
    g_loaded = false;
    return 0;
}

const char16_t* FindIpsPatchFile(const char16_t* customName, const char16_t* romName) {
    g_patchPathBuffer[0] = 0;
    std::u16string name;
    // A custom name wins over the ROM name. For example, romName u"kof" alone gives "<program
    // folder>/ROMs/kof(defaultIPS).dat".
    if (customName) name = Wide(customName) + u".dat";
    else if (romName) name = Wide(romName) + u"(defaultIPS).dat";
    else return g_patchPathBuffer;
    // The name comes from a game list: it must stay a plain name inside ROMs.
    if (!platform::IsPlainFileName(name)) return g_patchPathBuffer;
    std::u16string path = Utf8ToU16(platform::ProgramFolder().string()) + u"/ROMs/" + name;
    // A path cut to fit would name another file: leave it empty instead.
    if (path.size() < kPatchPathUnits) CopyName(g_patchPathBuffer, kPatchPathUnits, path.c_str());
    // Returns the empty buffer when neither name is given, the name is not plain or the path does
    // not fit.
    return g_patchPathBuffer;
}

uint32_t GetStateSize() { return g_stateSize; }
int32_t GetCorePlayerCount() { return g_corePlayerCount; }
uint32_t GetRomCheckValue() { return g_romCheckValue; }
