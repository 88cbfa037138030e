// Play counts of the catalogue games, kept in "Favor.dat" in the working folder; the most
// played games fill the favourites series at the top of the chooser's game tree.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr int kPlayCountSlots = 48;
constexpr size_t kPlayCountsFileSize = 4 + 4 * kPlayCountSlots;  // 196

struct PlayCounts {
    uint32_t version;
    uint32_t counts[kPlayCountSlots];  // by game id
};
extern PlayCounts g_playCounts;

// Reads "Favor.dat" (defaults when it is missing, too big or of another version) and writes
// favourites rows 1..5 of the catalogue with the five most played games.
void LoadPlayCounts();
// Writes the 196-byte "Favor.dat"; false when it cannot be written.
bool SavePlayCounts();
// One more play of a game id 0..47; other ids are ignored.
void CountGamePlay(int gameId);
// The number of catalogue games.
int GetGameCount();
// Index of the largest count, the lowest among equals; -1 when n is 0.
int FindLargestCount(const int64_t* counts, int n);
