/*
 * Holds the fixed per-game tables, indexed by game id 0..46, and builds the chooser's catalogue
 * from them during static initialization. CatalogueBuilder writes a favourites header with five
 * empty slots, then each series header followed by the GameRow of each of its ids, then an end
 * row. CheckGameRomsIn looks a ROM name up in g_romTable, or makes a one-zip row for a name it
 * does not find. It then tests whether each listed zip exists in the folder and reports through
 * optional out-pointers; CheckGameRoms points it at the ROMs folder under the program folder. The
 * missing flags and the made-up row live in per-thread scratch, so pointers into them last only
 * until the next check on that thread.
 */
#include "base/GameCatalogue.h"

#include <initializer_list>
#include <string>
#include <system_error>

#include "platform/CodePage.h"
#include "platform/Paths.h"

// Indexed by game id. g_gameDisplayNames, g_gameCoreSuffixes and g_romTable follow this same
// order, so a game's id must be its position in all four.
const char16_t* const g_gameRomNames[kGameCount] = {
    u"kof97",    u"kof98",    u"s1945p",   u"sf2ce",    u"spf2t",    u"samsho4",  u"wof",
    u"ddsom",    u"sfiii3n",  u"samsho2",  u"kof2002",  u"lastbld2", u"dino",     u"captcomm",
    u"knights",  u"punisher", u"ssf2t",    u"sfa3",     u"sfa2",     u"doubledr", u"kovplus",
    u"pbobblen", u"kov",      u"mslugx",   u"grdians",  u"rbffspec", u"rbff2",    u"garou",
    u"kof2000",  u"kof99",    u"mslug3",   u"kof95",    u"kovsh",    u"kov2",     u"kov2p",
    u"orlegend", u"kabukikl", u"sdodgeb",  u"strhoop",  u"ssideki3", u"hook",     u"nbbatman",
    u"olds100a", u"killbld",  u"contra",   u"btlcity",  u"tmnt3",
};

const char16_t* const g_gameDisplayNames[kGameCount] = {
    u"拳皇97",          u"拳皇98",        u"彩京1945",      u"街头霸王2",     u"超级街霸方块2",
    u"侍魂4",           u"三国志2",       u"龙与地下城2",   u"街头霸王3.3",   u"侍魂2",
    u"拳皇2002",        u"月华剑士2",     u"恐龙新世纪",    u"名将",          u"圆桌骑士",
    u"惩罚者",          u"超级街头霸王2T", u"少年街霸3",    u"少年街霸2",     u"双截龙格斗",
    u"三国战纪Plus",    u"泡泡龙",        u"三国战纪117",   u"合金弹头X",     u"电精2",
    u"饿狼传说RBSP",    u"饿狼传说RB2",   u"狼之烙印",      u"拳皇2000",      u"拳皇99",
    u"合金弹头3",       u"拳皇95",        u"三国战纪风云再起", u"三国战纪2",  u"三国战纪2群雄争霸",
    u"西游释厄传",      u"天外魔境真传",  u"热血斗球传说",  u"街头篮球",      u"得点王3",
    u"铁钩船长",        u"棒球忍者",      u"西游释厄传Super", u"傲剑狂刀",    u"魂斗罗(FC)",
    u"坦克大战(FC)",    u"忍者神龟3(FC)",
};

// The console titles run in the second core family.
const char16_t* const g_gameCoreSuffixes[kGameCount] = {
    u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"",
    u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"",
    u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"", u"2", u"2", u"2",
};

// NEO and PGM name shared archives that several games need beside their own zip. They are
// undefined again right after the table.
#define NEO u"neogeo.zip"
#define PGM u"pgm.zip"
// Each row lists its own zip first, then any parent or shared archive. The entries of zipNames
// left unlisted are null, which ends the list CheckGameRomsIn walks. For example, kovplus needs
// kovplus.zip, kov.zip and pgm.zip, so its check tests three zips.
const RomRequirement g_romTable[kGameCount] = {
    {u"kof97", {u"kof97.zip", NEO}},
    {u"kof98", {u"kof98.zip", NEO}},
    {u"s1945p", {u"s1945p.zip", NEO}},
    {u"sf2ce", {u"sf2ce.zip"}},
    {u"spf2t", {u"spf2t.zip"}},
    {u"samsho4", {u"samsho4.zip", NEO}},
    {u"wof", {u"wof.zip"}},
    {u"ddsom", {u"ddsom.zip"}},
    {u"sfiii3n", {u"sfiii3n.zip"}},
    {u"samsho2", {u"samsho2.zip", NEO}},
    {u"kof2002", {u"kof2002.zip", NEO}},
    {u"lastbld2", {u"lastbld2.zip", NEO}},
    {u"dino", {u"dino.zip"}},
    {u"captcomm", {u"captcomm.zip"}},
    {u"knights", {u"knights.zip"}},
    {u"punisher", {u"punisher.zip"}},
    {u"ssf2t", {u"ssf2t.zip", u"ssf2.zip"}},
    {u"sfa3", {u"sfa3.zip"}},
    {u"sfa2", {u"sfa2.zip"}},
    {u"doubledr", {u"doubledr.zip", NEO}},
    {u"kovplus", {u"kovplus.zip", u"kov.zip", PGM}},
    {u"pbobblen", {u"pbobblen.zip", NEO}},
    {u"kov", {u"kov.zip", PGM}},
    {u"mslugx", {u"mslugx.zip", NEO}},
    {u"grdians", {u"grdians.zip"}},
    {u"rbffspec", {u"rbffspec.zip", NEO}},
    {u"rbff2", {u"rbff2.zip", NEO}},
    {u"garou", {u"garou.zip", NEO}},
    {u"kof2000", {u"kof2000.zip", NEO}},
    {u"kof99", {u"kof99.zip", NEO}},
    {u"mslug3", {u"mslug3.zip", NEO}},
    {u"kof95", {u"kof95.zip", NEO}},
    {u"kovsh", {u"kovsh.zip", u"kov.zip", PGM}},
    {u"kov2", {u"kov2.zip", PGM}},
    {u"kov2p", {u"kov2p.zip", u"kov2.zip", PGM}},
    {u"orlegend", {u"orlegend.zip", PGM}},
    {u"kabukikl", {u"kabukikl.zip", NEO}},
    {u"sdodgeb", {u"sdodgeb.zip", NEO}},
    {u"strhoop", {u"strhoop.zip", NEO}},
    {u"ssideki3", {u"ssideki3.zip", NEO}},
    {u"hook", {u"hook.zip"}},
    {u"nbbatman", {u"nbbatman.zip"}},
    {u"olds100a", {u"olds100a.zip", u"olds.zip", PGM}},
    {u"killbld", {u"killbld.zip", PGM}},
    {u"contra", {u"contra.zip"}},
    {u"btlcity", {u"btlcity.zip"}},
    {u"tmnt3", {u"tmnt3.zip"}},
};
#undef NEO
#undef PGM

const char16_t kCustomGamesTitle[] = u"自定义游戏";

namespace {

// A chooser group: its title and the game ids listed under it, in display order.
struct Series {
    const char16_t* title;
    std::initializer_list<int> games;
};

// Together the nine groups list each of the 47 ids exactly once, so every game has one row outside
// the favourites.
const Series kSeries[] = {
    {u"拳皇系列", {31, 0, 1, 29, 28, 10}},
    {u"街霸系列", {3, 8, 16, 17, 18}},
    {u"侍魂系列", {5, 9}},
    {u"饿狼传说系列", {25, 26, 27}},
    {u"其他格斗游戏", {11, 19, 36, 43}},
    {u"益智游戏", {4, 21}},
    {u"过关游戏", {6, 7, 12, 13, 14, 15, 20, 22, 24, 32, 33, 34, 35, 40, 41, 42, 46}},
    {u"射击游戏", {2, 23, 30, 44, 45}},
    {u"体育游戏", {37, 38, 39}},
};

constexpr int kFavouriteSlots = 5;

struct CatalogueBuilder {
    // Writes 1 favourites header + 5 slots + 9 series headers + 47 games + 1 end = 63 rows, far
    // below kCatalogueRows. The remaining rows keep their static zero-initialization.
    CatalogueBuilder() {
        size_t n = 0;
        g_gameCatalogue[n++] = {kCatalogueHeader, u"我的最爱", nullptr, u"我的最爱", 0};
        for (int i = 0; i < kFavouriteSlots; ++i)
            g_gameCatalogue[n++] = {kCatalogueFavouriteSlot, nullptr, nullptr, nullptr, 0};
        for (const Series& s : kSeries) {
            // Header rows carry the title in both romName and displayName and have no core suffix.
            g_gameCatalogue[n++] = {kCatalogueHeader, s.title, nullptr, s.title, 0};
            for (int id : s.games) g_gameCatalogue[n++] = GameRow(id);
        }
        g_gameCatalogue[n++] = {kCatalogueEnd, nullptr, nullptr, nullptr, 0};
    }
};

// A name outside the table needs only its own zip.
constexpr size_t kOwnZipUnits = 312;

// Working storage for one check: a missing flag for each zip slot, plus the name and row made up
// for a game not in g_romTable.
struct CheckScratch {
    uint32_t missing[kMaxGameZips];
    char16_t ownZip[kOwnZipUnits];
    RomRequirement ownRow;
};
// Per thread, so the chooser and the launch-file loader never overwrite each other's.
thread_local CheckScratch t_scratch;

// Copies at most outUnits - 1 units and terminates. A null or zero-sized output is left alone,
// which is how optional text outputs are skipped.
void CopyCut(char16_t* out, size_t outUnits, const std::u16string& text) {
    if (!out || outUnits == 0) return;
    size_t n = text.size() < outUnits - 1 ? text.size() : outUnits - 1;
    text.copy(out, n);
    out[n] = 0;
}

// Reads the path's native bytes as UTF-8 and widens them; PathOf does the reverse for zip names.
std::u16string PathText(const std::filesystem::path& p) {
    const std::string& s = p.native();
    return platform::BytesToUtf16(s.data(), s.size(), platform::kCodePageUtf8);
}

std::filesystem::path PathOf(const std::u16string& text) {
    return std::filesystem::path(platform::Utf16ToBytes(text.data(), text.size(),
                                                        platform::kCodePageUtf8));
}

}  // namespace

CatalogueRow g_gameCatalogue[kCatalogueRows];
// Header and end rows with no names yet, and a lone slot row kept apart from the catalogue.
CatalogueRow g_customGameHeader[2] = {
    {kCatalogueHeader, nullptr, nullptr, nullptr, 0},
    {kCatalogueEnd, nullptr, nullptr, nullptr, 0},
};
CatalogueRow g_customGameSlot = {kCatalogueFavouriteSlot, nullptr, nullptr, nullptr, 0};

// Its constructor fills g_gameCatalogue during dynamic initialization. It is defined after the
// catalogue and the series table in this file, so those are initialized before it runs.
static CatalogueBuilder g_catalogueBuilder;

CatalogueRow GameRow(int gameId) {
    // An out-of-range id gives a value-initialized row whose name pointers are null.
    if (gameId < 0 || gameId >= kGameCount) return {};
    return {gameId, g_gameRomNames[gameId], g_gameCoreSuffixes[gameId],
            g_gameDisplayNames[gameId], 0};
}

uint8_t CheckGameRomsIn(const std::filesystem::path& romFolder, const char16_t* game,
                        char16_t* firstMissing, size_t firstMissingSize,
                        const char16_t* const** zips, const uint32_t** missing,
                        uint32_t* zipCount, char16_t* folder, size_t folderSize) {
    // Flags left from the previous check on this thread are cleared first, because only missing
    // zips set theirs. A null game is searched as an empty name.
    CheckScratch& s = t_scratch;
    for (uint32_t& flag : s.missing) flag = 0;
    const std::u16string name = game ? std::u16string(game) : std::u16string();

    const RomRequirement* row = nullptr;
    // Exact, case-sensitive match on the ROM name; the first hit wins.
    for (const RomRequirement& r : g_romTable) {
        if (name == r.romName) {
            row = &r;
            break;
        }
    }
    // An unknown name such as u"foo" gets a row whose only zip is "foo.zip", cut to kOwnZipUnits -
    // 1 units. The row and its name point into this thread's scratch.
    if (!row) {
        CopyCut(s.ownZip, kOwnZipUnits, name + u".zip");
        s.ownRow = {s.ownZip, {s.ownZip, nullptr}};
        row = &s.ownRow;
    }

    uint8_t result = 1;
    uint32_t count = 0;
    // Stops at the null that ends the row, or after kMaxGameZips entries, so count is the number
    // of zips tested. The error_code form of exists() does not throw; when the status query fails
    // it returns false, and the zip counts as missing.
    for (; count < kMaxGameZips && row->zipNames[count]; ++count) {
        std::error_code ec;
        if (std::filesystem::exists(romFolder / PathOf(row->zipNames[count]), ec)) continue;
        s.missing[count] = 1;
        // Only the first missing zip is copied, and firstMissing stays untouched when every zip is
        // present. For example, kovplus with only kov.zip absent gives flags 0,1,0, count 3,
        // firstMissing "kov.zip" and result 0.
        if (result) CopyCut(firstMissing, firstMissingSize, row->zipNames[count]);
        result = 0;
    }

    // For an unknown name the zip list points into thread scratch, valid until the next check on
    // this thread.
    if (zips) *zips = row->zipNames;
    if (missing) *missing = s.missing;
    if (zipCount) *zipCount = count;
    std::u16string folderText = PathText(romFolder);
    // Keeps exactly one trailing slash: "a/ROMs" becomes "a/ROMs/", and an empty folder becomes
    // "/".
    if (folderText.empty() || folderText.back() != u'/') folderText += u'/';
    CopyCut(folder, folderSize, folderText);
    return result;
}

uint8_t CheckGameRoms(const char16_t* game, char16_t* firstMissing, size_t firstMissingSize,
                      const char16_t* const** zips, const uint32_t** missing,
                      uint32_t* zipCount, char16_t* folder, size_t folderSize) {
    const std::filesystem::path programFolder = platform::ProgramFolder();
    // Without a program folder the flags are cleared and 0 is returned, but no output is written,
    // so callers keep whatever their buffers held before.
    if (programFolder.empty()) {
        for (uint32_t& flag : t_scratch.missing) flag = 0;
        return 0;
    }
    return CheckGameRomsIn(programFolder / "ROMs", game, firstMissing, firstMissingSize,
                           zips, missing, zipCount, folder, folderSize);
}
