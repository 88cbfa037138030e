// Least form of the match-state readers; see MatchState.h.
#include "matchstate/MatchState.h"

uint8_t g_matchFinished = 0;
uint8_t g_playerLeft = 0;
uint8_t g_playerJoined = 0;

int32_t InstallMatchReader(const char16_t*, int32_t, int32_t) { return 0; }

int32_t CollectMatchState(const void*, const uint8_t*, int32_t, int32_t, uint32_t* event) {
    if (event) *event = 0;
    return 0;
}

void RemoveMatchReader() {}
void GetMatchState(GameStateRecord* out) { if (out) *out = GameStateRecord{}; }
void GetMatchSummary(MatchSummary* out) { if (out) *out = MatchSummary{}; }
void GetMatchStats(MatchStats* out) { if (out) *out = MatchStats{}; }
void RecordPlayerQuit(int32_t, const uint8_t*, int32_t) {}
bool IsCoopTitle(const char16_t*) { return false; }
