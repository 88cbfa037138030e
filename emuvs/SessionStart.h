// The session start record: everything one game session needs beyond the loaded game.
// The window that starts a game fills a record of its own, hands it over with
// SetSessionStartRecord, sets the play mode and switches the main loop to play mode; the
// game session runner then reads the host's copy, g_sessionRecord.
//
// The record is an in-memory hand-over inside the program: plain data, copied whole.
// Texts are NUL-terminated and cut to their field.
#pragma once
#include <cstdint>
#include <type_traits>

struct ConfigData;

constexpr int kSessionSlots = 8;
constexpr int kSessionKeyBindings = 32;
constexpr int kSessionComboKeys = 4;
constexpr int kSessionNameUnits = 60;
constexpr int kSessionHostBytes = 40;
constexpr int kSessionReplayNameUnits = 64;
constexpr int kSessionStreamIdBytes = 16;
constexpr uint32_t kDefaultRendezvousPort = 7777;
constexpr uint8_t kDefaultInputDelay = 3;
constexpr uint32_t kTakenSeatBasePort = 513;

// playFlags
constexpr uint8_t kPlayLocalReplay = 0x01;
constexpr uint8_t kPlaySaveReplay = 0x02;
constexpr uint8_t kPlayNetworkReplay = 0x04;
constexpr uint8_t kPlayExportWebm = 0x10;
constexpr uint8_t kPlayExportAvi = 0x20;
constexpr uint8_t kPlayExportFlv = 0x40;
constexpr uint8_t kPlayExport480 = 0x80;
// soundFlags, videoFlags, inputFlags
constexpr uint8_t kSoundOff = 0x01;
constexpr uint8_t kVideoNoSmoothing = 0x01;
constexpr uint8_t kInputDiagonalAssist = 0x01;
// stateFlags
constexpr uint8_t kStateLoad = 0x01;
constexpr uint8_t kStateSave = 0x02;

struct SessionStartRecord {
    uint32_t keyBindings[kSessionKeyBindings];  // key code of binding i; sets bit i of the word
    uint8_t bindingsChanged;                    // 1: the runner re-applies the three tables
    uint32_t comboKeys[kSessionComboKeys];
    uint32_t comboMasks[kSessionComboKeys];
    int32_t localSlot;         // own slot of a network match; the runner rewrites it
    int32_t sessionKey;        // room number of a match, -1 when not networked
    int32_t participantCount;  // seats of a match; 1 offline; 0 replays
    int32_t hostSlot;          // slot whose state starts a match, -1 when not networked
    char16_t participantNames[kSessionSlots][kSessionNameUnits];
    char16_t participantKeys[kSessionSlots][kSessionNameUnits];  // user ids as decimal text
    uint32_t basePorts[kSessionSlots];                           // 513 for a taken seat, else 0
    char16_t sessionIdText[kSessionNameUnits];
    char rendezvousHost[kSessionHostBytes];  // dotted IPv4 text
    uint32_t rendezvousPort;
    int32_t participantIds[kSessionSlots];  // -1 empty seat; 0 in offline and local records
    uint8_t playFlags;
    uint8_t streamId[kSessionStreamIdBytes];
    uint32_t watchPlayerCount;
    uint32_t streamServerIp;  // network byte order
    uint16_t streamServerPort;
    char16_t replayName[kSessionReplayNameUnits];  // replay file to play (a plain file name)
    uint8_t soundFlags;
    float gameVolume;  // log10(audiovol x 9 + 1)
    uint8_t videoFlags;
    uint8_t inputFlags;
    uint8_t stateFlags;
    uint32_t stateBufferSize;  // after the session: the size saved, or 0
    uint8_t* loadStateBuffer;
    uint8_t* saveStateBuffer;
    uint8_t inputDelay;
    int32_t localPort;  // -1 engine default
};
static_assert(std::is_trivially_copyable<SessionStartRecord>::value, "the record is copied whole");

// The host's copy, read by the runner and its threads and by the net-sync start.
extern SessionStartRecord g_sessionRecord;

// Copies the record into g_sessionRecord and marks its bindings changed; always 0.
uint32_t SetSessionStartRecord(const SessionStartRecord* record);

// The values every starter begins from: all zero and empty, no seat or host (-1), no
// room (-1), the default rendezvous port and input delay.
void ClearSessionStartRecord(SessionStartRecord* record);
// The parts every starter takes from the settings alike: key bindings and combination
// keys, sound, smoothing, diagonal assist and the local game port.
void FillSessionSettings(SessionStartRecord* record, const ConfigData& config);
// The local game port the `forceportbase` setting asks for: -1 stays the engine default,
// -2 picks a random port from 1 to 65534, any other value is used as it stands.
int32_t LocalPortFromSetting(int32_t forcePortBase);
// The game volume of the record for the `audiovol` setting (0 to 1): log10(v x 9 + 1).
float SessionVolumeFromSetting(float audioVolume);
// Copies a text into a record field of `units` characters, cut to fit.
void CopySessionText(char16_t* field, int units, const char16_t* text);
