// What the per-title readers share with the collector: the records, the memory notation of
// the readers and the title tables. Inside the match-state module and its tests only.
#pragma once
#include <cstdint>
#include <cstring>
#include <mutex>

#include "matchstate/MatchState.h"

using MatchReader = int32_t (*)(uint8_t* memory);

extern GameStateRecord g_matchState;
extern MatchSummary g_matchSummary;
extern MatchStats g_matchStats;
extern MatchReader g_matchReader;
extern int32_t g_matchPlayerCount;
extern int32_t g_matchEventsOff;
// Held by the collector, RecordPlayerQuit and the accessors; lives as long as the program,
// so a late accessor call after a session never meets a deleted lock.
extern std::recursive_mutex g_matchLock;

// A title: its ROM name and installer.
struct MatchTitle {
    const char16_t* name;
    void (*install)();
};
// The versus titles other than kof97, and the co-operative titles.
extern const MatchTitle kVersusTitles[24];
extern const MatchTitle kCoopTitles[22];
void InstallKof97Reader();

// Test hook: the allocation of the n-th detail block (0-based) of the next installations
// fails; -1 (the default) lets all succeed.
void SetDetailAllocFailure(int32_t failingBlock);

namespace matchmem {

inline uint32_t B(const uint8_t* m, uint32_t x) { return m[x]; }
inline int32_t SB(const uint8_t* m, uint32_t x) { return int8_t(m[x]); }
inline uint32_t W(const uint8_t* m, uint32_t x) { return uint32_t(m[x]) | uint32_t(m[x + 1]) << 8; }
inline int32_t SW(const uint8_t* m, uint32_t x) { return int16_t(uint16_t(W(m, x))); }
inline uint32_t W12(const uint8_t* m, uint32_t x) { return W(m, x) & 0xFFF; }
inline uint32_t D(const uint8_t* m, uint32_t x) { return W(m, x) | W(m, x + 2) << 16; }
inline bool Pair(const uint8_t* m, uint32_t a, uint32_t b, uint32_t p, uint32_t q) {
    return W12(m, a) == p && W12(m, b) == q;
}
// The tile a Neo Geo sprite shows; 0 when its size word shows no sprite.
inline bool ShowsSprite(const uint8_t* m, uint32_t s) { return !(W(m, s) & 0x40) && (W(m, s) & 0x3F) != 0; }
inline uint32_t Tile(const uint8_t* m, uint32_t s, uint32_t t) {
    if (!ShowsSprite(m, s)) return 0;
    return (W(m, t) + ((W(m, t + 2) & 0xF0) << 12)) & 0x7FFFF;
}
// The round-start signature of several Neo Geo fighting titles.
inline bool Sig(const uint8_t* m, uint32_t a, uint32_t b) {
    const uint32_t p = W12(m, a), q = W12(m, b);
    return (p == 0x343 && q == 0x343) || (p == 0x343 && q == 0x342) || (p == 0x342 && q == 0x343);
}
// The bytes of a pointer-table block: entry i, null when absent.
inline uint8_t* Area(const uint8_t* m, int i) {
    uint8_t* p = nullptr;
    std::memcpy(&p, m + sizeof p * size_t(i), sizeof p);
    return p;
}

}  // namespace matchmem
