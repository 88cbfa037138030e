/*
 * Builds the start record for a game played alone and, once that session ends, decides what
 * happens to the save-state buffer that carries a game's state into the next start.
 * StartOfflineGame asks the runner to load the buffer when the keep flag is set and always to save
 * into it. EndOfflineGame turns a successful save into a kept state, frees the buffer when nothing
 * is kept or the discard flag is set, and then opens the match window. The flags are reached
 * through g_roster, whose pointers are the module's own unless a complete roster was registered.
 */
#include "emuvs/OfflineGame.h"

#include <cstdlib>
#include <new>

#include "emuvs/CoreLoader.h"
#include "emuvs/SessionStart.h"
#include "base/Config.h"
#include "shell/LiveLoop.h"

uint8_t* g_saveStateBuffer = nullptr;

namespace {

uint8_t g_ownFlags[3] = {};
const OfflineGameRoster kOwnRoster = {&g_ownFlags[0], &g_ownFlags[1], &g_ownFlags[2], nullptr};
OfflineGameRoster g_roster = kOwnRoster;

}  // namespace

void SetOfflineGameRoster(const OfflineGameRoster* roster) {
    // Only a roster whose three flag pointers are all set is taken, so the flag dereferences below
    // never meet null; the window callback alone may be null.
    g_roster = roster && roster->keepSaveState && roster->matchPending && roster->discardSaveState ? *roster
                                                                                                    : kOwnRoster;
}

uint32_t AllocSaveStateBuffer() {
    // The old buffer is freed first, so a failed allocation leaves null rather than a stale
    // buffer; the trailing () zero-fills the new one.
    FreeSaveStateBuffer();
    const uint32_t size = GetStateSize();
    g_saveStateBuffer = new (std::nothrow) uint8_t[size]();
    return g_saveStateBuffer ? 0 : 1;
}

void FreeSaveStateBuffer() {
    delete[] g_saveStateBuffer;
    g_saveStateBuffer = nullptr;
}

uint8_t* GetSaveStateBuffer() { return g_saveStateBuffer; }

void StartOfflineGame() {
    SessionStartRecord record;
    ClearSessionStartRecord(&record);
    FillSessionSettings(&record, g_config);
    record.participantCount = 1;
    record.stateBufferSize = GetStateSize();
    // The load uses the buffer as it stands from the last session; the allocation below happens
    // only when there is none yet.
    if (*g_roster.keepSaveState && g_saveStateBuffer) {
        record.stateFlags |= kStateLoad;
        record.loadStateBuffer = g_saveStateBuffer;
    }
    if (!g_saveStateBuffer) AllocSaveStateBuffer();
    // Without a buffer the runner saves nothing and reports a size of 0.
    record.stateFlags |= kStateSave;
    record.saveStateBuffer = g_saveStateBuffer;
    SetSessionStartRecord(&record);
}

void EndOfflineGame() {
    g_liveMain.loopMode = kLoopGui;
    // The runner saved the final state into the buffer.
    if (g_lastSessionResult == 0 && g_saveStateBuffer) *g_roster.keepSaveState = 1;
    if (!*g_roster.keepSaveState) FreeSaveStateBuffer();
    // Discard wins over keep: the buffer is freed and both flags are cleared, even when the
    // session result had just set keep.
    if (*g_roster.discardSaveState) {
        FreeSaveStateBuffer();
        *g_roster.discardSaveState = 0;
        *g_roster.keepSaveState = 0;
    }
    if (*g_roster.matchPending && g_roster.createNetConnWindow) g_roster.createNetConnWindow();
}
