// Least form of the match-state readers until they are built: no title has a reader, the
// records stay zero and no match event is derived.
#pragma once
#include <cstdint>

// The three records as the windows' game-state callback receives them; their fields come
// with the readers.
struct GameStateRecord { uint8_t bytes[248]; };
struct MatchSummary { uint8_t bytes[84]; };
struct MatchStats { uint8_t bytes[648]; };

extern uint8_t g_matchFinished;
extern uint8_t g_playerLeft;
extern uint8_t g_playerJoined;

// 0 success; nonzero failure (the reader is removed again).
int32_t InstallMatchReader(const char16_t* romName, int32_t playerCount, int32_t eventsOff);
// The reader's result; *event (when given) receives the match event code, 0 for none.
int32_t CollectMatchState(const void* memory, const uint8_t* seatMap, int32_t participants,
                          int32_t localParticipant, uint32_t* event);
void RemoveMatchReader();
void GetMatchState(GameStateRecord* out);
void GetMatchSummary(MatchSummary* out);
void GetMatchStats(MatchStats* out);
void RecordPlayerQuit(int32_t slot, const uint8_t* seatMap, int32_t participants);
bool IsCoopTitle(const char16_t* romName);
