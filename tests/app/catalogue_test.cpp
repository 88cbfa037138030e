// The game catalogue and the ROM check over a ROMs folder of the test's own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "base/GameCatalogue.h"
#include "platform/Paths.h"

namespace fs = std::filesystem;

namespace {

// Tests the ROM check and the game catalogue tables. Each RomCheckTest case gets a fresh ROMs
// folder, named by the process id, and fills it with placeholder zip files through Put. Check then
// calls CheckGameRomsIn and keeps its outputs in the fixture's fields: the first missing zip name,
// the zip list, the per-zip missing flags, the zip count and the folder text. The catalogue tests
// check that the series rows, favourite slots and per-game tables agree row by row.
class RomCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps runs that go on at once out of each other's folder, and remove_all
        // clears leftovers from a run that died.
        folder_ = fs::path(TOLVEX_TEST_TMP) / ("roms-" + std::to_string(getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    void Put(const char* name) { std::ofstream(folder_ / name) << "zip"; }
    uint8_t Check(const char16_t* game) {
        return CheckGameRomsIn(folder_, game, firstMissing_, 64, &zips_, &missing_, &count_,
                               folderText_, 1024);
    }

    fs::path folder_;
    // A marker value, so a test can see when a check leaves this buffer unwritten.
    char16_t firstMissing_[64] = u"untouched";
    char16_t folderText_[1024] = {};
    const char16_t* const* zips_ = nullptr;
    const uint32_t* missing_ = nullptr;
    // A marker value, so a test can see that the check wrote the count.
    uint32_t count_ = 99;
};

TEST_F(RomCheckTest, KovplusWithoutKov) {
    Put("kovplus.zip");
    Put("pgm.zip");
    EXPECT_EQ(Check(u"kovplus"), 0);
    EXPECT_EQ(std::u16string(firstMissing_), u"kov.zip");
    ASSERT_EQ(count_, 3u);
    // The flags follow the zip order below: kovplus.zip present gives 0, kov.zip absent gives 1,
    // pgm.zip present gives 0.
    EXPECT_EQ(missing_[0], 0u);
    EXPECT_EQ(missing_[1], 1u);
    EXPECT_EQ(missing_[2], 0u);
    EXPECT_EQ(std::u16string(zips_[0]), u"kovplus.zip");
    EXPECT_EQ(std::u16string(zips_[1]), u"kov.zip");
    EXPECT_EQ(std::u16string(zips_[2]), u"pgm.zip");
    // The zip list ends with a null pointer after its count entries.
    EXPECT_EQ(zips_[3], nullptr);
}

TEST_F(RomCheckTest, FirstMissingIsTheFirstInTableOrder) {
    Put("pgm.zip");
    EXPECT_EQ(Check(u"kovplus"), 0);
    EXPECT_EQ(std::u16string(firstMissing_), u"kovplus.zip");
    // Only pgm.zip is present, so two of the three flags are set.
    EXPECT_EQ(missing_[0] + missing_[1] + missing_[2], 2u);
}

TEST_F(RomCheckTest, AllPresentLeavesFirstMissingUntouched) {
    Put("kof97.zip");
    Put("neogeo.zip");
    // The check returns 1 only when every zip is found.
    EXPECT_EQ(Check(u"kof97"), 1);
    EXPECT_EQ(std::u16string(firstMissing_), u"untouched");
    EXPECT_EQ(count_, 2u);
    EXPECT_EQ(missing_[0] + missing_[1], 0u);
    std::u16string expected;
    // Each byte of the path is widened into a char16_t, which matches only for an ASCII path.
    for (char c : folder_.string()) expected += char16_t(c);
    // The folder text ends with a slash.
    EXPECT_EQ(std::u16string(folderText_), expected + u"/");
}

TEST_F(RomCheckTest, NamesOutsideTheTableNeedTheirOwnZip) {
    // An empty folder, with a name the table does not list, gives a one-zip list of the name plus
    // ".zip".
    EXPECT_EQ(Check(u"xyz"), 0);
    EXPECT_EQ(std::u16string(firstMissing_), u"xyz.zip");
    EXPECT_EQ(count_, 1u);
    EXPECT_EQ(missing_[0], 1u);

    // Case matters: KOF97 is not kof97, so neogeo.zip is not asked for.
    Put("KOF97.zip");
    EXPECT_EQ(Check(u"KOF97"), 1);
    EXPECT_EQ(count_, 1u);
    EXPECT_EQ(std::u16string(zips_[0]), u"KOF97.zip");

    // A name longer than the row's field is cut, never written past it.
    const std::u16string longName(400, u'n');
    EXPECT_EQ(Check(longName.c_str()), 0);
    // 400 characters in, and the zip name that comes out is 311 characters long.
    EXPECT_EQ(std::u16string(zips_[0]).size(), 311u);
    EXPECT_EQ(Check(nullptr), 0);
    // With no game name, the single zip is just ".zip".
    EXPECT_EQ(std::u16string(zips_[0]), u".zip");
}

TEST_F(RomCheckTest, OutputsAreOptionalAndCut) {
    // Every output may be null or have zero room, and the result is still given.
    EXPECT_EQ(CheckGameRomsIn(folder_, u"sf2ce", nullptr, 0, nullptr, nullptr, nullptr,
                              nullptr, 0),
              0);
    char16_t small[4] = u"abc";
    CheckGameRomsIn(folder_, u"kovplus", small, 4, nullptr, nullptr, nullptr, nullptr, 0);
    // With room for 4 characters, "kov.zip" is cut to 3 characters and a terminator.
    EXPECT_EQ(std::u16string(small), u"kov");
}

// The chooser and the launch-file loader check on different threads.
TEST_F(RomCheckTest, MissingFlagsAreKeptPerThread) {
    Put("kov.zip");
    EXPECT_EQ(Check(u"kovplus"), 0);
    // This pointer must still show this thread's flags after another thread runs its own check.
    const uint32_t* mine = missing_;
    std::thread([this] {
        const uint32_t* theirs = nullptr;
        CheckGameRomsIn(folder_, u"sf2ce", nullptr, 0, nullptr, &theirs, nullptr, nullptr, 0);
        EXPECT_EQ(theirs[0], 1u);
    }).join();
    EXPECT_EQ(mine[0], 1u);
    EXPECT_EQ(mine[1], 0u);
    EXPECT_EQ(mine[2], 1u);
}

TEST(RomCheck, LooksBesideTheProgram) {
    char16_t folder[1024] = {};
    CheckGameRoms(u"kof97", nullptr, 0, nullptr, nullptr, nullptr, folder, 1024);
    std::u16string expected;
    for (char c : (platform::ProgramFolder() / "ROMs").string()) expected += char16_t(c);
    // With no folder given, the check looks in a ROMs folder beside the program.
    EXPECT_EQ(std::u16string(folder), expected + u"/");
}

TEST(Catalogue, SeriesAndSlots) {
    EXPECT_EQ(g_gameCatalogue[0].gameId, kCatalogueHeader);
    EXPECT_EQ(std::u16string(g_gameCatalogue[0].displayName), u"我的最爱");
    // Row 0 is the favourites header, and rows 1 to 5 are favourite slots.
    for (int i = 1; i <= 5; ++i) EXPECT_EQ(g_gameCatalogue[i].gameId, kCatalogueFavouriteSlot);

    std::set<int> seen;
    int headers = 0;
    // The series rows start at row 6 and run up to the end marker.
    size_t row = 6;
    for (; g_gameCatalogue[row].gameId != kCatalogueEnd; ++row) {
        const CatalogueRow& r = g_gameCatalogue[row];
        if (r.gameId == kCatalogueHeader) {
            ++headers;
            // A header row repeats its display name in romName.
            EXPECT_EQ(std::u16string(r.romName), std::u16string(r.displayName));
            continue;
        }
        ASSERT_GE(r.gameId, 0);
        ASSERT_LT(r.gameId, kGameCount);
        EXPECT_TRUE(seen.insert(r.gameId).second) << "game listed twice: " << r.gameId;
        EXPECT_EQ(r.romName, g_gameRomNames[r.gameId]);
        EXPECT_EQ(r.coreSuffix, g_gameCoreSuffixes[r.gameId]);
        EXPECT_EQ(r.displayName, g_gameDisplayNames[r.gameId]);
    }
    EXPECT_EQ(headers, 9);
    EXPECT_EQ(seen.size(), size_t(kGameCount));
    EXPECT_EQ(std::u16string(g_gameCatalogue[6].displayName), u"拳皇系列");
    EXPECT_EQ(g_gameCatalogue[7].gameId, 31);
    // The row after the end marker is all zero.
    EXPECT_EQ(g_gameCatalogue[row + 1].gameId, 0);
    EXPECT_EQ(g_gameCatalogue[row + 1].romName, nullptr);
}

TEST(Catalogue, TablesAgree) {
    for (int id = 0; id < kGameCount; ++id) {
        SCOPED_TRACE(id);
        EXPECT_EQ(std::u16string(g_romTable[id].romName), g_gameRomNames[id]);
        EXPECT_EQ(std::u16string(g_romTable[id].zipNames[0]),
                  std::u16string(g_gameRomNames[id]) + u".zip");
    }
    EXPECT_EQ(std::u16string(g_gameCoreSuffixes[44]), u"2");
    EXPECT_EQ(std::u16string(g_gameDisplayNames[46]), u"忍者神龟3(FC)");
    EXPECT_EQ(std::u16string(g_romTable[16].zipNames[1]), u"ssf2.zip");
    // Ids out of range, such as 47 and -1, give a row with no ROM name.
    EXPECT_EQ(GameRow(47).romName, nullptr);
    EXPECT_EQ(GameRow(-1).romName, nullptr);
}

}  // namespace
