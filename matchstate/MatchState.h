// Match state of a running game: per-title readers look into the emulated machine's memory
// once a frame and keep rounds, wins, losses or score gains per seat; the collector derives
// round events and per-participant statistics from them.
//
// The three records are fixed blocks, zeroed as a whole and copied and compared bytewise.
// Detail blocks are referred to by 32-bit handles (0 none) that MatchDetailBlock resolves
// while a reader is installed, so the records keep their sizes on 64-bit builds.
#pragma once
#include <atomic>
#include <cstdint>

// ROM name of the chosen game (NUL-terminated, at most 64 characters); empty until a game
// is chosen. Written on the main thread when the user enters a game's lobby and by the
// launch-file loader; it picks the readers of a title's statistics.
extern char16_t g_currentRomName[256];

struct VersusSeat {
    uint32_t wins;
    uint32_t losses;
    uint32_t draws;
    uint8_t inGame;
    uint8_t reserved[3];
    uint32_t idleFrames;
    uint32_t ownDetail;   // handle
    uint32_t heldDetail;  // handle of the block of the participant who holds (held) the seat
};
static_assert(sizeof(VersusSeat) == 28, "VersusSeat is 28 bytes");

// Gains are compared as signed 64-bit numbers: a score reset below the start gives a
// negative gain.
struct CoopSeat {
    int64_t bestGain;
    int64_t currentGain;
    uint64_t playFrames;
    uint8_t inPlay;
    uint8_t reserved[3];
    uint32_t reserved2;
    uint64_t startScore;
    uint32_t idleFrames;
    uint32_t ownDetail;
    uint32_t heldDetail;
    uint32_t reserved3;
};
static_assert(sizeof(CoopSeat) == 56, "CoopSeat is 56 bytes");

constexpr uint32_t kMatchVersus = 0;
constexpr uint32_t kMatchCoop = 1;
constexpr int kVersusSeats = 2;
constexpr int kCoopSeats = 4;
constexpr int kMatchParticipants = 8;

struct GameStateRecord {
    uint32_t kind;  // kMatchVersus or kMatchCoop
    uint32_t reserved0;
    union {
        VersusSeat versus[kVersusSeats];
        CoopSeat coop[kCoopSeats];
        uint8_t seatArea[224];
    };
    uint32_t roundState;  // versus: 0 waiting, 1 running, 2 ended by a quit
    uint8_t readerInstalled;
    uint8_t hasDetail;
    uint8_t reserved1[2];
    uint32_t detailSize;
    uint32_t reserved2;
};
static_assert(sizeof(GameStateRecord) == 248, "GameStateRecord is 248 bytes");

struct VersusSummary {
    int32_t roundsEnded;  // starts at -1
    int32_t lastWinner;   // 0 seat 0, 1 seat 1, 2 counts unchanged, -1 inconsistent
    uint8_t idleAlert[2];
    uint8_t reserved[70];
};
struct CoopSeatSummary {
    int32_t playsEnded;  // starts at -1
    uint32_t lastGain;
    uint32_t lastPlayFrames;
    uint32_t playFramesAtEnd;
    uint8_t idleAlert;
    uint8_t reserved[3];
};
struct MatchSummary {
    uint32_t kind;
    union {
        VersusSummary versus;
        CoopSeatSummary coop[kCoopSeats];
    };
};
static_assert(sizeof(MatchSummary) == 84, "MatchSummary is 84 bytes");

struct VersusParticipantStats {
    uint32_t idleFrames;
    uint32_t wins;
    uint32_t losses;
    uint32_t winsAgainst[kMatchParticipants];    // by opponent participant
    uint32_t lossesAgainst[kMatchParticipants];
    uint32_t detail;  // handle
};
struct CoopParticipantStats {
    uint32_t idleFrames;
    uint32_t reserved;
    int64_t bestGain;
    uint64_t totalPlayFrames;
    int64_t currentGain;
    uint64_t currentPlayFrames;
    uint32_t detail;
    uint32_t reserved2;
};
struct MatchStats {
    uint32_t kind;
    uint32_t reserved;
    union {
        VersusParticipantStats versus[kMatchParticipants];
        CoopParticipantStats coop[kMatchParticipants];
    };
};
static_assert(sizeof(VersusParticipantStats) == 80 && sizeof(CoopParticipantStats) == 48, "entry sizes");
static_assert(sizeof(MatchStats) == 648, "MatchStats is 648 bytes");

// Rounds of a reported match that ended without a single loser; match target reached.
// Written by the tournament reporting on the main thread; the session's input thread reads
// them and takes (clears) the two press requests.
extern std::atomic<uint32_t> g_drawRounds;
extern std::atomic<uint8_t> g_matchFinished;
// Automatic-press requests of a reported tournament match: Start, button 1.
extern std::atomic<uint8_t> g_playerLeft;
extern std::atomic<uint8_t> g_playerJoined;

// 0 success; 1 when the detail blocks could not be allocated (the records are cleared).
int32_t InstallMatchReader(const char16_t* romName, int32_t playerCount, int32_t eventsOff);
// Once per frame of the leading core with the block KorbootRunFrame handed back (null when
// it gave none; some readers write into it). seatMap[p] is participant p's seat (a value at
// or above the player count: none). *event, when given, receives 1 when the local
// participant lost a round, ended a play or idles while somebody waits for a seat.
int32_t CollectMatchState(void* memory, const uint8_t* seatMap, int32_t participants, int32_t localParticipant,
                          uint32_t* event);
int32_t RemoveMatchReader();
void GetMatchState(GameStateRecord* out);
void GetMatchSummary(MatchSummary* out);
void GetMatchStats(MatchStats* out);
// The player of versus seat `seat` left during a round: he loses it.
void RecordPlayerQuit(int32_t seat, const uint8_t* seatMap, int32_t participants);
// The first participant whose map entry is `seat`, or -1.
int32_t FindParticipantOfSeat(uint8_t seat, const uint8_t* seatMap, int32_t participants);
// False exactly for the versus titles; true for co-operative titles and unknown names.
bool IsCoopTitle(const char16_t* romName);

// The detail block of a handle while the reader that allocated it is installed, else null.
// Its size is the record's detailSize.
uint8_t* MatchDetailBlock(uint32_t handle);
