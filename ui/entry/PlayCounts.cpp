#include "ui/entry/PlayCounts.h"

#include <cstring>
#include <vector>

#include "base/GameCatalogue.h"
#include "platform/Files.h"

PlayCounts g_playCounts;

namespace {

constexpr char kFileName[] = "Favor.dat";
constexpr int kFavouriteRows = 5;

uint32_t GetU32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void PutU32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

void Encode(const PlayCounts& c, uint8_t* out) {
    PutU32(out, c.version);
    for (int i = 0; i < kPlayCountSlots; ++i) PutU32(out + 4 + 4 * i, c.counts[i]);
}
void Decode(const uint8_t* in, PlayCounts* c) {
    c->version = GetU32(in);
    for (int i = 0; i < kPlayCountSlots; ++i) c->counts[i] = GetU32(in + 4 + 4 * i);
}

void SetDefaults() {
    g_playCounts = {};
    g_playCounts.version = 1;
    for (int id : {0, 1, 3, 6, 9, 12}) g_playCounts.counts[id] = 1;
}

}  // namespace

int FindLargestCount(const int64_t* counts, int n) {
    int best = n > 0 ? 0 : -1;
    for (int i = 1; i < n; ++i)
        if (counts[i] > counts[best]) best = i;
    return best;
}

void LoadPlayCounts() {
    std::vector<uint8_t> bytes;
    // A file shorter than the record overwrites only its first bytes of the one in memory.
    if (platform::ReadWholeFile(kFileName, &bytes, kPlayCountsFileSize)) {
        uint8_t image[kPlayCountsFileSize];
        Encode(g_playCounts, image);
        if (!bytes.empty()) std::memcpy(image, bytes.data(), bytes.size());  // empty: data() may be null
        Decode(image, &g_playCounts);
        if (g_playCounts.version != 1) SetDefaults();
    } else {
        SetDefaults();
    }

    // Counts are widened so that the taken mark -1 is below every u32 count. Slot 47 names
    // no game, so it never becomes a favourite.
    int64_t counts[kPlayCountSlots];
    for (int i = 0; i < kPlayCountSlots; ++i)
        counts[i] = i < kGameCount ? int64_t(g_playCounts.counts[i]) : -1;
    for (int k = 0; k < kFavouriteRows; ++k) {
        int id = FindLargestCount(counts, kPlayCountSlots);
        counts[id] = -1;
        g_gameCatalogue[1 + k] = GameRow(id);
    }
}

bool SavePlayCounts() {
    uint8_t image[kPlayCountsFileSize];
    Encode(g_playCounts, image);
    return platform::WriteFileReplacing(kFileName, image, sizeof image);
}

void CountGamePlay(int gameId) {
    if (gameId >= 0 && gameId < kPlayCountSlots) ++g_playCounts.counts[gameId];
}

int GetGameCount() { return kGameCount; }
