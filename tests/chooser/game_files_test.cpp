// Favor.dat and CustomGame.csv: reading, the favourites they make, byte-exact rewrites.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/GameCatalogue.h"
#include "ui/entry/CustomGameList.h"
#include "ui/entry/PlayCounts.h"

namespace fs = std::filesystem;

namespace {

// Each test runs in a fresh directory of its own as the working directory, with the catalogue and
// play counts as they were before it, so files and favourites never carry over between tests.
class GameFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Loading rewrites catalogue rows in place, so the whole table is copied out here and
        // copied back in TearDown.
        std::memcpy(saved_, g_gameCatalogue, sizeof saved_);
        old_ = fs::current_path();
        // The process id keeps parallel runs apart, and removing the directory first clears
        // anything left by an earlier run.
        dir_ = fs::path(TOLVEX_TEST_TMP) / ("chooser-files-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // Files are written and read by bare name, so the working directory decides which files
        // the loaders see.
        fs::current_path(dir_);
        // A short Favor.dat only overlays the counts in memory, so counts from the previous test
        // would otherwise leak into this one.
        g_playCounts = {};
    }
    void TearDown() override {
        FreeCustomGames();
        fs::current_path(old_);
        fs::remove_all(dir_);
        std::memcpy(g_gameCatalogue, saved_, sizeof saved_);
    }
    // Binary mode keeps CR, CRLF and byte-order-mark bytes exactly as given.
    static void Put(const char* name, const std::string& bytes) {
        std::ofstream(name, std::ios::binary) << bytes;
    }
    // Returns the raw bytes; a missing file gives an empty string.
    static std::string Get(const char* name) {
        std::ifstream f(name, std::ios::binary);
        std::ostringstream s;
        s << f.rdbuf();
        return s.str();
    }
    // Builds a Favor.dat image: the version as a little-endian 32-bit word at offset 0, then the
    // count for game id at offset 4 + 4 * id, with every other byte zero. For example, id 20 with
    // count 9 puts byte 9 at offset 84.
    static std::string FavorFile(uint32_t version, std::vector<std::pair<int, uint32_t>> counts,
                                 size_t size = kPlayCountsFileSize) {
        std::string b(size, '\0');
        auto put = [&](size_t at, uint32_t v) {
            // Bytes past size are dropped, so a size of 8 keeps only the version and game 0's
            // count.
            for (int i = 0; i < 4 && at + i < size; ++i) b[at + i] = char(v >> (8 * i));
        };
        put(0, version);
        for (auto [id, n] : counts) put(4 + 4 * size_t(id), n);
        return b;
    }
    static std::set<int> Favourites(int rows) {
        std::set<int> ids;
        for (int i = 1; i <= rows; ++i) ids.insert(g_gameCatalogue[i].gameId);
        return ids;
    }
    // The rows of the custom series in the catalogue, by display name.
    static std::vector<std::u16string> CustomSeries() {
        std::vector<std::u16string> names;
        size_t i = 0;
        // Finds the header row whose rom name is the custom games title; every row after it, up to
        // the end marker, belongs to the series.
        while (g_gameCatalogue[i].gameId != kCatalogueEnd &&
               !(g_gameCatalogue[i].gameId == kCatalogueHeader &&
                 std::u16string(g_gameCatalogue[i].romName) == kCustomGamesTitle))
            ++i;
        EXPECT_NE(g_gameCatalogue[i].gameId, kCatalogueEnd) << "no custom series";
        for (++i; g_gameCatalogue[i].gameId != kCatalogueEnd; ++i)
            names.push_back(g_gameCatalogue[i].displayName);
        return names;
    }
    // There is no bound check here: callers stop at the end-marker row that follows the last game.
    static const CatalogueRow& Custom(size_t i) { return CustomGameRows()[i]; }

    CatalogueRow saved_[kCatalogueRows];
    fs::path old_, dir_;
};

TEST_F(GameFilesTest, FavorFileVariants) {
    struct Case {
        const char* what;
        bool present;
        std::string bytes;
        std::vector<int> favourites;  // rows 1..5 in order
    };
    // Only a file of the default size with version 1 is read. In the 196-byte case the counts 9,
    // 7, 7, 3, 2 give 20 first, then 2 before 4 because equal counts go to the lower id, then 40
    // and 46. Where the remaining counts are all 0, ids fill in from 0 upward.
    const std::vector<Case> cases = {
        {"missing", false, "", {0, 1, 3, 6, 9}},
        {"196 bytes", true, FavorFile(1, {{20, 9}, {4, 7}, {2, 7}, {40, 3}, {46, 2}}),
         {20, 2, 4, 40, 46}},
        {"197 bytes", true, FavorFile(1, {{20, 9}}, 197), {0, 1, 3, 6, 9}},
        {"version 2", true, FavorFile(2, {{20, 9}}), {0, 1, 3, 6, 9}},
        // Slot 47 names no game: it never becomes a favourite, however large.
        {"count 47", true, FavorFile(1, {{47, 99}, {5, 4}}), {5, 0, 1, 2, 3}},
        // A count above 2^31 still counts as large.
        {"huge count", true, FavorFile(1, {{30, 0x90000000u}}), {30, 0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removed in every round, so the missing case never sees a file left by an earlier round.
        fs::remove("Favor.dat");
        if (c.present) Put("Favor.dat", c.bytes);
        LoadPlayCounts();
        for (int k = 0; k < 5; ++k) {
            EXPECT_EQ(g_gameCatalogue[1 + k].gameId, c.favourites[size_t(k)]) << k;
            EXPECT_NE(g_gameCatalogue[1 + k].displayName, nullptr);
        }
    }
}

TEST_F(GameFilesTest, ShortFavorFileOverlaysTheRecordInMemory) {
    // This sets counts 5 down to 1 on games 10 to 14. The 8-byte file then changes only game 0's
    // count, to 50, so game 0 leads and game 10 comes second.
    Put("Favor.dat", FavorFile(1, {{10, 5}, {11, 4}, {12, 3}, {13, 2}, {14, 1}}));
    LoadPlayCounts();
    // Eight bytes: the version and game 0's count; the other counts stay as they were.
    Put("Favor.dat", FavorFile(1, {{0, 50}}, 8));
    LoadPlayCounts();
    EXPECT_EQ(g_playCounts.counts[0], 50u);
    EXPECT_EQ(g_playCounts.counts[10], 5u);
    EXPECT_EQ(g_gameCatalogue[1].gameId, 0);
    EXPECT_EQ(g_gameCatalogue[2].gameId, 10);
    // An empty file overlays nothing (and copies from no buffer: the sanitizer build checks).
    Put("Favor.dat", "");
    LoadPlayCounts();
    EXPECT_EQ(g_playCounts.counts[0], 50u);
    EXPECT_EQ(g_playCounts.counts[10], 5u);
    EXPECT_EQ(g_gameCatalogue[1].gameId, 0);
}

// Starting from the defaults, ids 48, -1 and kCustomCatalogueId change nothing in the saved file.
// Id 47 is stored with a count of 1, even though it never becomes a favourite.
TEST_F(GameFilesTest, CountsAreSavedByteExact) {
    LoadPlayCounts();  // defaults
    CountGamePlay(12);
    CountGamePlay(47);
    CountGamePlay(48);
    CountGamePlay(-1);
    CountGamePlay(kCustomCatalogueId);
    ASSERT_TRUE(SavePlayCounts());
    EXPECT_EQ(Get("Favor.dat"),
              FavorFile(1, {{0, 1}, {1, 1}, {3, 1}, {6, 1}, {9, 1}, {12, 2}, {47, 1}}));
    EXPECT_EQ(GetGameCount(), 47);
}

// The first index holding the maximum wins: of 1, 7, 3, 7, -1 that is index 1, not 3. One element
// gives 0, and none gives -1.
TEST_F(GameFilesTest, LargestCountTakesTheLowestIndexAmongEquals) {
    const int64_t counts[] = {1, 7, 3, 7, -1};
    EXPECT_EQ(FindLargestCount(counts, 5), 1);
    EXPECT_EQ(FindLargestCount(counts, 1), 0);
    EXPECT_EQ(FindLargestCount(counts, 0), -1);
}

// With both loaders run, only rows 1 to 4 hold favourites, in no checked order, and row 5 holds
// kCatalogueFavouriteSlot. With no CustomGame.csv the state is -1 and the size is 0.
TEST_F(GameFilesTest, NoFilesGiveTheDefaultFavouritesAndAnEmptyCustomSeries) {
    LoadPlayCounts();
    LoadCustomGames();
    EXPECT_EQ(Favourites(4), (std::set<int>{0, 1, 3, 6}));
    EXPECT_EQ(g_gameCatalogue[5].gameId, kCatalogueFavouriteSlot);
    EXPECT_TRUE(CustomSeries().empty());
    EXPECT_EQ(CustomGameState(), -1);
    EXPECT_EQ(CustomGameFileSize(), 0u);
    // Building the lists again replaces the series instead of adding a second one.
    LoadPlayCounts();
    LoadCustomGames();
    int headers = 0;
    // A second load that appended a series instead of replacing it would make this count 2.
    for (size_t i = 0; g_gameCatalogue[i].gameId != kCatalogueEnd; ++i)
        headers += g_gameCatalogue[i].gameId == kCatalogueHeader &&
                   std::u16string(g_gameCatalogue[i].romName) == kCustomGamesTitle;
    EXPECT_EQ(headers, 1);
}

// The fields are rom, display name, core suffix, test state, hex check value and play count.
// Missing or unreadable fields read as 0 or empty (zz and - both read as 0), and 0x1f is read with
// its prefix. Fields past the sixth are ignored, a line with one field gives no game, and an empty
// rom is kept.
TEST_F(GameFilesTest, FieldsAreReadWithTheirDefaults) {
    Put("CustomGame.csv",
        "a,Alpha\n"
        "b,Beta,3,1,ABCDEF,12,extra,fields\n"
        "c,Gamma,,5,zz,-\n"
        "d,Delta,,-1,0x1f,7\n"
        "lonely\n"
        ",Empty rom\n");
    LoadPlayCounts();
    LoadCustomGames();
    struct Want {
        const char16_t* rom;
        const char16_t* display;
        const char16_t* suffix;
        int32_t test;
        uint32_t check, plays;
    };
    const Want want[] = {
        {u"a", u"Alpha", u"", 0, 0, 0},          {u"b", u"Beta", u"3", 1, 0xabcdef, 12},
        {u"c", u"Gamma", u"", 0, 0, 0},          {u"d", u"Delta", u"", -1, 0x1f, 7},
        {u"", u"Empty rom", u"", 0, 0, 0},
    };
    for (size_t i = 0; i < std::size(want); ++i) {
        SCOPED_TRACE(i);
        const CatalogueRow& r = Custom(i);
        ASSERT_EQ(r.gameId, kCustomCatalogueId);
        EXPECT_EQ(std::u16string(r.romName), want[i].rom);
        EXPECT_EQ(std::u16string(r.displayName), want[i].display);
        EXPECT_EQ(std::u16string(r.coreSuffix), want[i].suffix);
        const CustomGameRecord* rec = CustomRecordOf(r);
        ASSERT_NE(rec, nullptr);
        EXPECT_EQ(rec->testState, want[i].test);
        EXPECT_EQ(rec->checkValue, want[i].check);
        EXPECT_EQ(rec->playCount, want[i].plays);
    }
    EXPECT_EQ(Custom(5).gameId, kCatalogueEnd);
    EXPECT_EQ(CustomSeries().size(), 5u);
}

// A rom that matches a catalogue game takes that game's id and display name and has no custom
// record. A 40-character rom is cut to 31 characters.
TEST_F(GameFilesTest, RomNamesAreKeptTo31CharactersAndCatalogueNamesShowTheCatalogueGame) {
    const std::string forty(40, 'r');
    Put("CustomGame.csv", "kof97,My KOF,,1,0,99\n" + forty + ",Long,,1,0,0\n");
    LoadPlayCounts();
    LoadCustomGames();
    EXPECT_EQ(Custom(0).gameId, 0);
    EXPECT_EQ(std::u16string(Custom(0).displayName), u"拳皇97");
    EXPECT_EQ(CustomRecordOf(Custom(0)), nullptr);
    EXPECT_EQ(std::u16string(Custom(1).romName), std::u16string(31, u'r'));
    EXPECT_EQ(CustomSeries(), (std::vector<std::u16string>{u"拳皇97", u"Long"}));
    // The catalogue line is never rewritten, whatever happens to the others.
    CustomRecordOf(Custom(1))->changed = 1;
    SaveCustomGames();
    EXPECT_EQ(Get("CustomGame.csv"),
              "kof97,My KOF,,1,0,99\n" + std::string(31, 'r') + ",Long,,1,0,0\n");
}

// Outside the changed line every byte survives the rewrite: the byte-order mark, comment and blank
// lines, CRLF and CR CR LF endings, and a last line with no break.
TEST_F(GameFilesTest, RewriteKeepsEveryByteButTheChangedLine) {
    const std::string head = "\xEF\xBB\xBF# custom games\r\n\r\n";
    Put("CustomGame.csv", head +
                              "one,第一,,0,0,0\r\n"
                              "#keep me\r\n"
                              "two,Second,2,0,0,3\r\r\n"
                              "three,Third,,1,ff,1");
    LoadPlayCounts();
    LoadCustomGames();
    ASSERT_EQ(CustomGameState(), 1);
    CustomGameRecord* two = CustomRecordOf(Custom(1));
    two->testState = 1;
    // The check value is saved as lowercase hex, and the play count goes from 3 to 4. The changed
    // flag is what marks the line for rewriting.
    two->checkValue = 0xDEADBEEF;
    two->playCount += 1;
    two->changed = 1;
    SaveCustomGames();
    EXPECT_EQ(Get("CustomGame.csv"), head +
                                         "one,第一,,0,0,0\r\n"
                                         "#keep me\r\n"
                                         "two,Second,2,1,deadbeef,4\r\r\n"
                                         "three,Third,,1,ff,1");
    // Nothing changed: the file is not written at all.
    fs::permissions("CustomGame.csv", fs::perms::owner_read);
    LoadCustomGames();
    SaveCustomGames();
    // The file is made writable again before TearDown removes the directory.
    fs::permissions("CustomGame.csv", fs::perms::owner_all);
}

// New games go just before the first custom-game line, after any byte-order mark, comments or
// catalogue-game lines; with no such line they go at the end. A last line without a break gets one
// first. The added line holds test state 1, zeros and a trailing comma.
TEST_F(GameFilesTest, AddedGamesGoBeforeTheFirstGameLine) {
    struct Case {
        const char* what;
        std::string before, after;
    };
    const std::vector<Case> cases = {
        {"before the first game", "\xEF\xBB\xBF#c\nold,Old,,1,0,0\n",
         "\xEF\xBB\xBF#c\nnew,New game,2,1,0,0,\nold,Old,,1,0,0\n"},
        {"end of a file with comments only", "#c\r\n", "#c\r\nnew,New game,2,1,0,0,\n"},
        {"never joins a last line without break", "#c", "#c\nnew,New game,2,1,0,0,\n"},
        {"after a catalogue line", "kof98,x\nold,Old\n",
         "kof98,x\nnew,New game,2,1,0,0,\nold,Old\n"},
        {"bom only", "\xEF\xBB\xBF", "\xEF\xBB\xBFnew,New game,2,1,0,0,\n"},
        {"no file", "", "new,New game,2,1,0,0,\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove("CustomGame.csv");
        // An empty before string means no file at all, not an empty file.
        if (!c.before.empty()) Put("CustomGame.csv", c.before);
        LoadPlayCounts();
        LoadCustomGames();
        ASSERT_TRUE(AddCustomGame(u"new", u"2", u"New game"));
        EXPECT_EQ(std::u16string(Custom(0).romName), u"new");
        SaveCustomGames();
        EXPECT_EQ(Get("CustomGame.csv"), c.after);
        // Read back, the new game is a tested custom game of the custom series.
        LoadPlayCounts();
        LoadCustomGames();
        bool found = false;
        for (size_t i = 0; Custom(i).gameId != kCatalogueEnd; ++i) {
            if (std::u16string(Custom(i).romName) != u"new") continue;
            found = true;
            EXPECT_EQ(std::u16string(Custom(i).coreSuffix), u"2");
            EXPECT_EQ(CustomRecordOf(Custom(i))->testState, 1);
        }
        EXPECT_TRUE(found);
        // Freed in each case, because TearDown frees only after the last case.
        FreeCustomGames();
    }
}

// A comma in the rom or suffix is refused, and so is an empty rom. In the display name each comma
// and line break becomes a space, which gives the two spaces in King  of Fighters. Read back, the
// suffix is still 2, so no field shifted.
TEST_F(GameFilesTest, CommasNeverAddAField) {
    LoadPlayCounts();
    LoadCustomGames();
    EXPECT_FALSE(AddCustomGame(u"a,b", u"", u"Name"));
    EXPECT_FALSE(AddCustomGame(u"ab", u"2,", u"Name"));
    EXPECT_FALSE(AddCustomGame(u"", u"", u"Name"));
    ASSERT_TRUE(AddCustomGame(u"ab", u"2", u"King, of\nFighters"));
    SaveCustomGames();
    EXPECT_EQ(Get("CustomGame.csv"), "ab,King  of Fighters,2,1,0,0,\n");
    LoadPlayCounts();
    LoadCustomGames();
    EXPECT_EQ(std::u16string(Custom(0).coreSuffix), u"2");
}

// The text long,Long,,1,0,5, is 17 characters, so with 3000 x characters after it the line's
// newline sits at offset 3017, which is the lineEnd read. The rewrite keeps the six fields and
// drops the rest of the line.
TEST_F(GameFilesTest, LongLinesAreReadCutAndRewrittenWhole) {
    const std::string tail(3000, 'x');
    Put("CustomGame.csv", "long,Long,,1,0,5," + tail + "\nnext,Next\n");
    LoadPlayCounts();
    LoadCustomGames();
    const CustomGameRecord* rec = CustomRecordOf(Custom(0));
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(rec->playCount, 5u);
    EXPECT_EQ(rec->lineEnd, int32_t(17 + tail.size()));
    CustomRecordOf(Custom(0))->changed = 1;
    SaveCustomGames();
    EXPECT_EQ(Get("CustomGame.csv"), "long,Long,,1,0,5\nnext,Next\n");
}

TEST_F(GameFilesTest, FavouritesTakeTheMostPlayedCustomGames) {
    // The catalogue counts are 30 for game 10 and 20 for games 11 and 12, and the custom counts
    // are 25 and 20. Rows 3 and 4 are therefore two of the three games at 20.
    Put("Favor.dat", FavorFile(1, {{10, 30}, {11, 20}, {12, 20}, {13, 10}, {14, 5}}));
    Put("CustomGame.csv", "hot,Hot,,1,0,25\ncold,Cold,,1,0,1\ntie,Tie,,1,0,20\n");
    LoadPlayCounts();
    LoadCustomGames();
    // 30, 25, then two of the three games with 20 (in no set order).
    EXPECT_EQ(g_gameCatalogue[1].gameId, 10);
    EXPECT_EQ(std::u16string(g_gameCatalogue[2].displayName), u"Hot");
    ASSERT_NE(CustomRecordOf(g_gameCatalogue[2]), nullptr);
    std::set<std::u16string> third = {g_gameCatalogue[3].romName, g_gameCatalogue[4].romName};
    EXPECT_EQ(third.size(), 2u);
    for (const std::u16string& n : third)
        EXPECT_TRUE(n == u"tie" || n == u"lastbld2" || n == u"dino") << n.size();
    EXPECT_EQ(g_gameCatalogue[5].gameId, kCatalogueFavouriteSlot);
}

// Only 1023 custom rows fit. The catalogue's last row holds the end marker, and adding one more
// game is refused.
TEST_F(GameFilesTest, AFullTableRefusesMoreGames) {
    std::string csv;
    for (int i = 0; i < 1100; ++i) csv += "g" + std::to_string(i) + ",G\n";
    Put("CustomGame.csv", csv);
    LoadPlayCounts();
    LoadCustomGames();
    EXPECT_EQ(Custom(1022).gameId, kCustomCatalogueId);
    EXPECT_EQ(Custom(1023).gameId, kCatalogueEnd);
    EXPECT_FALSE(AddCustomGame(u"more", u"", u"More"));
    // The catalogue stops at its own last row.
    size_t end = 0;
    while (g_gameCatalogue[end].gameId != kCatalogueEnd) ++end;
    EXPECT_EQ(end, kCatalogueRows - 1);
}

// Random damage to the file, reading, adding and saving: no read or write out of bounds.
TEST_F(GameFilesTest, MutatedFilesAreReadSafely) {
    const std::string base =
        "\xEF\xBB\xBF# c\r\nkof97,K\r\nabc,Abc,2,1,ff,3\nde,\xE4\xB8\x80,,-1,1,2\r\r\nz,Z\n";
    // A fixed seed gives the same 300 damaged files on every run, so any failure can be repeated.
    std::mt19937 rng(1234);
    for (int round = 0; round < 300; ++round) {
        std::string s = base;
        // Each round makes one to eight edits: overwrite a byte from pool, insert a random byte,
        // erase up to four bytes, or insert up to 2099 commas.
        int edits = 1 + int(rng() % 8);
        for (int e = 0; e < edits; ++e) {
            size_t at = s.empty() ? 0 : rng() % s.size();
            static const char pool[] = ",\r\n#\xEF\xBB\xBF\x80\xFF" "0-x";
            switch (rng() % 4) {
                case 0: if (!s.empty()) s[at] = pool[rng() % (sizeof pool - 1)]; break;
                case 1: s.insert(at, 1, char(rng())); break;
                case 2: if (!s.empty()) s.erase(at, 1 + rng() % 4); break;
                default: s.insert(at, std::string(rng() % 2100, ',')); break;
            }
        }
        Put("CustomGame.csv", s);
        LoadPlayCounts();
        LoadCustomGames();
        for (size_t i = 0; Custom(i).gameId != kCatalogueEnd; ++i)
            if (CustomGameRecord* r = CustomRecordOf(Custom(i))) r->changed = rng() % 2;
        AddCustomGame(u"added", u"", u"Added");
        // There are no expectations here, so a failure shows as a crash or a sanitizer report. The
        // second load and save read a file the code wrote itself.
        SaveCustomGames();
        LoadCustomGames();
        SaveCustomGames();
    }
}

}  // namespace
