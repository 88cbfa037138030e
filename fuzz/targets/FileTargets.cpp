// Harnesses of the files the entry windows read from the program's folder: Favor.dat (play
// counts) and CustomGame.csv (custom games), written by other programs or by hand.
#include <string>

#include "base/GameCatalogue.h"
#include "fuzz/Fuzz.h"
#include "ui/entry/CustomGameList.h"
#include "ui/entry/PlayCounts.h"

namespace fuzz {
namespace {

void RunFavor(const uint8_t* data, size_t size) {
    InScratchFolder here;
    WriteFile("Favor.dat", data, size);
    LoadPlayCounts();
    CountGamePlay(int(g_playCounts.counts[0] % 64));
}

std::vector<Bytes> FavorSeeds() {
    Bytes b;
    Put32(b, 1);
    for (int i = 0; i < kPlayCountSlots; ++i) Put32(b, uint32_t(i * 37 % 11));
    Bytes shortFile(b.begin(), b.begin() + 10);
    return {b, shortFile};
}

// The file is read, its rows listed and one play counted; the first byte also adds a game,
// so that the rewrite splices changed and new lines into the file's own bytes.
void RunCustomGame(const uint8_t* data, size_t size) {
    InScratchFolder here;
    Reader r(data, size);
    const uint8_t how = r.U8();
    const Bytes file = r.Rest();
    WriteFile("CustomGame.csv", file.data(), file.size());
    LoadCustomGames();
    size_t rows = 0;
    for (const CatalogueRow* row = CustomGameRows(); row && row->gameId != kCatalogueEnd && rows < 2000; ++row, ++rows) {
        if (CustomGameRecord* rec = CustomRecordOf(*row)) {
            if (rows % 2 == 0) {
                ++rec->playCount;
                rec->changed = 1;
            }
        }
    }
    if (how & 1) AddCustomGame(u"newrom", u"", u"A new, game\nwith a break");
    if (how & 2) SortFavourites();
    if (how & 4)
        SaveCustomGames();
    else
        FreeCustomGames();
}

std::vector<Bytes> CustomGameSeeds() {
    auto seed = [](uint8_t how, const char* text) {
        Bytes b{how};
        const Bytes t = Text(text);
        b.insert(b.end(), t.begin(), t.end());
        return b;
    };
    return {seed(5, "# custom games\nsfiii,Street Game III,_sf,1,1a2b3c4d,7\nmslug,Metal,,0,0,0\n"),
            seed(4, "\xEF\xBB\xBF" "kof,King,,-1,ff,3\r\nbroken line\r\n,,,\r\nlast,Last,,1,1,1"),
            seed(1, "")};
}

}  // namespace

TOLVEX_FUZZ_TARGET("favor", RunFavor, FavorSeeds)
TOLVEX_FUZZ_TARGET("customgame", RunCustomGame, CustomGameSeeds)

}  // namespace fuzz
