/*
 * Builds the session start record and hands it to the runner. A starter clears a record to its
 * defaults, fills the settings-derived fields and cuts texts into their fields.
 * SetSessionStartRecord then copies the record into g_sessionRecord, which the runner reads.
 */
#include "emuvs/SessionStart.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/Clock.h"
#include "base/Config.h"

SessionStartRecord g_sessionRecord;

uint32_t SetSessionStartRecord(const SessionStartRecord* record) {
    // A null record leaves the host's copy as it was but still marks its bindings changed.
    if (record) g_sessionRecord = *record;
    g_sessionRecord.bindingsChanged = 1;
    return 0;
}

void ClearSessionStartRecord(SessionStartRecord* record) {
    std::memset(record, 0, sizeof *record);
    record->localSlot = -1;
    record->sessionKey = -1;
    record->hostSlot = -1;
    record->rendezvousPort = kDefaultRendezvousPort;
    record->inputDelay = kDefaultInputDelay;
    record->localPort = -1;
}

int32_t LocalPortFromSetting(int32_t forcePortBase) {
    // Only -2 draws a port; -1 and every other value pass straight through. rand() % 65534 + 1
    // gives 1 to 65534.
    if (forcePortBase != -2) return forcePortBase;
    std::srand(platform::TickCount());
    return std::rand() % 65534 + 1;
}

float SessionVolumeFromSetting(float audioVolume) {
    // A hand-edited settings file may hold anything; the log needs 0 to 1.
    if (!(audioVolume > 0.0f)) audioVolume = 0.0f;
    if (audioVolume > 1.0f) audioVolume = 1.0f;
    // Worked values: 0 gives log10(1) = 0, 0.5 gives log10(5.5) ≈ 0.74, and 1 gives log10(10) = 1.
    return float(std::log10(double(audioVolume) * 9.0 + 1.0));
}

void FillSessionSettings(SessionStartRecord* record, const ConfigData& config) {
    static_assert(kConfigBindings == kSessionKeyBindings && kConfigHotkeys == kSessionComboKeys,
                  "the settings hold one key per binding and per combination key");
    for (int i = 0; i < kSessionKeyBindings; ++i) record->keyBindings[i] = uint32_t(config.joyconfig[i]);
    for (int i = 0; i < kSessionComboKeys; ++i) {
        record->comboKeys[i] = uint32_t(config.hotkeys[i].button);
        record->comboMasks[i] = uint32_t(config.hotkeys[i].val);
    }
    record->soundFlags = config.useaudio == 0 ? kSoundOff : 0;
    record->gameVolume = SessionVolumeFromSetting(config.audiovol);
    record->videoFlags = config.usevidsmooth == 0 ? kVideoNoSmoothing : 0;
    record->inputFlags = config.usedirectopt == 1 ? kInputDiagonalAssist : 0;
    record->localPort = LocalPortFromSetting(config.forceportbase);
}

void CopySessionText(char16_t* field, int units, const char16_t* text) {
    int n = 0;
    // Stops at the text's NUL, a null text, or units - 1 characters, so the terminator always
    // fits. With units 4, "abcdef" becomes "abc".
    for (; text && text[n] && n + 1 < units; ++n) field[n] = text[n];
    field[n] = 0;
}
