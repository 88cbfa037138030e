// The kof97 reader on a scripted memory image: fights, detail blocks, statistics files, the
// display layout and the upload packing.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "matchstate/Kof97Stats.h"
#include "matchstate/MatchState.h"
#include "platform/CodePage.h"
#include "tests/matchstate/MemoryImage.h"

namespace fs = std::filesystem;

namespace {

// The statistics files are written in GBK, so the expected column names are converted to those
// bytes and compared byte for byte.
std::string Gbk(const std::u16string& text) {
    return platform::Utf16ToBytes(text.data(), text.size(), platform::kCodePageGbk);
}

const std::string kStars = "**********************************************************\n";
const std::string kDashes = "----------------------------------------------------------\n";
// Each table header is a star line, the tab-separated columns and a dash line, each ending in a
// newline.
std::string Header(const std::u16string& columns) { return kStars + Gbk(columns) + "\n" + kDashes; }
// Headers 0 to 4 head tables of 10, 14, 14, 12 and 13 columns, and every expected data line has
// its header's column count.
const std::string kHeader0 = Header(u"人物\t伤害\t连击\t连数\t连伤\t能量\t防伤\t防数\t晕伤\t晕数");
const std::string kHeader1 =
    Header(u"人物\t选用\t首发\t次发\t守底\t杀a\t杀e\t死a\t死e\t平a\t平e\t完胜\t总时a\t总时e");
const std::string kHeader2 =
    Header(u"人物\t连数m\t连伤m\t连数a\t连伤a\t能量a\t能量e\t防伤\t防数\t晕伤\t晕数\t1v3\t翻盘\t反三");
const std::string kHeader3 = Header(u"杀a\t杀e\t死a\t死e\t平a\t平e\t完胜\t总时a\t总时e\t连胜\t均时\t最短");
const std::string kHeader4 =
    Header(u"连数m\t连伤m\t连数a\t连伤a\t能量a\t能量e\t防伤\t防数\t晕伤\t晕数\t1v3\t翻盘\t反三");

// Reading in binary keeps the bytes exact. A missing file yields an empty string.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

GameStateRecord State() {
    GameStateRecord s;
    GetMatchState(&s);
    return s;
}
MatchStats Stats() {
    MatchStats s;
    GetMatchStats(&s);
    return s;
}
// Reads a detail handle's block as a Kof97Detail. Handles come from the record's ownDetail or from
// the stats' detail.
const Kof97Detail& Detail(uint32_t handle) { return *reinterpret_cast<const Kof97Detail*>(MatchDetailBlock(handle)); }

// A temporary working directory for the statistics files.
class Kof97 : public ::testing::Test {
protected:
    // Works in a per-process directory under TOLVEX_TEST_TMP, emptied first, because the files are
    // read back by bare names such as p1Hero.txt.
    void SetUp() override {
        old_ = fs::current_path();
        dir_ = fs::path(TOLVEX_TEST_TMP) / ("kof97-" + std::to_string(getpid()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::current_path(dir_);
        ASSERT_EQ(InstallMatchReader(u"kof97", 2, 0), 0);
        // Seat 0 in mode 0 with TERRY, IORI and the special KYO; seat 1 in mode 1 with
        // LEONA, YASH. and a special character the tables do not name.
        m_.RamB(0xA849, 0);
        // Seat 1's bytes sit 0x11 above seat 0's. Position k takes the raw byte its order entry
        // names: seat 1's order 2,0,1 picks 9, 21 and then 40, which the tests expect as 36, while
        // seat 0's raw 0 comes out as 32.
        for (uint32_t i = 0; i < 3; ++i) {
            m_.RamB(0xA84B + i, (uint32_t[]){3, 27, 0}[i]);
            m_.RamB(0xA851 + i, i);
            m_.RamB(0xA85C + i, (uint32_t[]){21, 40, 9}[i]);
            m_.RamB(0xA862 + i, (uint32_t[]){2, 0, 1}[i]);
        }
        // Together with the raw bytes 0 and 40, these give the expected 32 and 36. 0xA85A, which
        // is seat 0's mode address 0xA849 plus 0x11, gives seat 1 mode 1.
        m_.RamB(0xA857, 4);
        m_.RamB(0xA85A, 1);
        m_.RamB(0xA868, 2);
    }
    // The reader is removed first, and the old directory is restored before the test directory is
    // deleted.
    void TearDown() override {
        RemoveMatchReader();
        fs::current_path(old_);
        fs::remove_all(dir_);
    }

    // map_ gives participant i the seat map_[i]; here the mapping is the identity for two
    // participants.
    void Frame() { CollectMatchState(m_.data(), map_, 2, -1, nullptr); }

    // A match: seat 0's TERRY beats LEONA with one 3-hit combo of 23 and a gauge rise of 10;
    // seat 1 gains two stocks. It ends with `result`.
    void PlayMatch(uint32_t result) {
        // Resets what an earlier match left behind: the tile word, members lost, health back to
        // 103 and energy 0. The signature at 0x12186 then starts a round.
        m_.W(0x1466C, 0);
        m_.RamB(0xA84A, 0);
        m_.RamB(0xA85B, 0);
        m_.RamB(0x8239, 103);
        m_.RamB(0x8439, 103);
        m_.RamB(0x81E8, 0);
        m_.RamB(0x83E8, 0);
        m_.Sig(0x12186, 0x125C6);
        Frame();
        ASSERT_EQ(State().roundState, 1u);
        m_.W(0x12186, 0);
        m_.RamW(0xA83A, 0x5900);  // 59 seconds left
        Frame();                  // the first frame only reads
        // Three hits while seat 1's health falls from 103 to 80 make one 23-damage combo. Clearing
        // the hit byte on the next frame closes it.
        m_.RamB(0x84B0, 0x03);
        m_.RamB(0x8439, 80);
        Frame();
        m_.RamB(0x84B0, 0);
        Frame();
        // Energy rises by 10 for seat 0 and by 2 for seat 1.
        m_.RamB(0x81E8, 10);
        m_.RamB(0x83E8, 2);
        Frame();
        // Seat 1 loses a member and its health refills. That ends the fight with seat 0's
        // character never hit, which gives result 7.
        m_.RamB(0xA85B, 1);
        m_.RamB(0x8439, 103);
        Frame();
        // The result byte (in these tests 2 means seat 0 wins, 1 seat 1 wins, 3 a draw and 7 no
        // result) and the tile end the match.
        m_.B(0x32C74, result);
        m_.Tile(0x1466C, 0xDB00, 49799);
        Frame();
        ASSERT_EQ(State().roundState, 0u);
    }

    MemoryImage m_;
    uint8_t map_[2] = {0, 1};
    fs::path old_, dir_;
};

TEST_F(Kof97, AMatchFilesItsFightsAndTeams) {
    PlayMatch(2);
    const Kof97Team& winner = Kof97TeamOf(0);
    const Kof97Team& loser = Kof97TeamOf(1);
    EXPECT_EQ(winner.characters[0], 3u);
    EXPECT_EQ(winner.characters[1], 27u);
    EXPECT_EQ(winner.characters[2], 32u);
    EXPECT_EQ(loser.characters[0], 9u);
    EXPECT_EQ(loser.characters[1], 21u);
    EXPECT_EQ(loser.characters[2], 36u);
    EXPECT_EQ(winner.mode, 0u);
    EXPECT_EQ(loser.mode, 1u);
    EXPECT_EQ(winner.endFlags, 3u);
    EXPECT_EQ(loser.endFlags, 1u);
    EXPECT_EQ(winner.teamResult, 1u);
    ASSERT_EQ(winner.fights.size(), 1u);
    ASSERT_EQ(loser.fights.size(), 1u);
    const Kof97Fight& w = winner.fights[0];
    EXPECT_EQ(w.character, 3u);
    EXPECT_EQ(w.result, 7u);  // won at full health
    EXPECT_EQ(w.maxComboHits, 3u);
    EXPECT_EQ(w.maxComboDamage, 23u);
    EXPECT_EQ(w.damageDealt, 23u);
    EXPECT_EQ(w.comboHits, 3u);
    EXPECT_EQ(w.combos, 1u);
    EXPECT_EQ(w.comboDamage, 23u);
    EXPECT_EQ(w.energy, 10u);
    EXPECT_EQ(w.seconds, 1u);
    const Kof97Fight& l = loser.fights[0];
    EXPECT_EQ(l.character, 9u);
    EXPECT_EQ(l.result, 1u);
    EXPECT_EQ(l.damageTaken, 23u);
    EXPECT_EQ(l.energy, 2u);

    const GameStateRecord s = State();
    EXPECT_EQ(s.versus[0].wins, 1u);
    EXPECT_EQ(s.versus[1].losses, 1u);
    const Kof97Detail& d0 = Detail(s.versus[0].ownDetail);
    EXPECT_EQ(d0.matches, 1u);
    EXPECT_EQ(d0.kills, 1u);
    EXPECT_EQ(d0.killsByMode[0], 1u);
    EXPECT_EQ(d0.perfectKills, 1u);
    EXPECT_EQ(d0.streak, 1u);
    EXPECT_EQ(d0.bestStreak, 1u);
    EXPECT_EQ(d0.oneVsThree, 1u);
    EXPECT_EQ(d0.averageMatchFrames, 60u);
    EXPECT_EQ(d0.shortestMatchFrames, 60u);
    EXPECT_EQ(d0.maxComboHits, 3u);
    EXPECT_DOUBLE_EQ(d0.averageComboDamage, 23.0);
    // characters is indexed by character number: entry 3 is the first pick, 27 the second and 32
    // the last, matching the team order.
    const Kof97CharacterEntry& terry = d0.characters[3];
    EXPECT_EQ(terry.picks, 1u);
    EXPECT_EQ(terry.asFirst, 1u);
    EXPECT_EQ(terry.kills, 1u);
    EXPECT_EQ(terry.energy[0], 10u);
    EXPECT_EQ(terry.seconds[0], 1u);
    EXPECT_EQ(terry.oneVsThree, 1u);
    EXPECT_EQ(d0.characters[27].asSecond, 1u);
    EXPECT_EQ(d0.characters[32].asLast, 1u);
    const Kof97Detail& d1 = Detail(s.versus[1].ownDetail);
    EXPECT_EQ(d1.deaths, 1u);
    EXPECT_EQ(d1.deathsByMode[1], 1u);
    EXPECT_EQ(d1.characters[9].energy[1], 2u);
    EXPECT_EQ(d1.characters[36].asLast, 1u);
    EXPECT_EQ(d1.streak, 0u);
    // The participants holding the seats got the same match.
    const MatchStats stats = Stats();
    // The comparison covers the whole block byte for byte, so each participant's copy must equal
    // its seat's block in every field.
    EXPECT_EQ(std::memcmp(&Detail(stats.versus[0].detail), &d0, sizeof d0), 0);
    EXPECT_EQ(std::memcmp(&Detail(stats.versus[1].detail), &d1, sizeof d1), 0);
}

TEST_F(Kof97, StatisticsFilesByteForByte) {
    PlayMatch(2);
    // p1 starts with header 0 and three event lines, written after the damage, after the combo
    // closes and after the energy rise. The team, character, match and summary tables follow.
    const std::string p1 =
        kHeader0 + "3\t23\t0\t0\t0\t0\t0\t0\t0\t0\n" + "3\t23\t3\t1\t23\t0\t0\t0\t0\t0\n" +
        "3\t23\t3\t1\t23\t10\t0\t0\t0\t0\n" + kHeader1 + "3\t1\t1\t0\t0\t1\t0\t0\t0\t0\t0\t1\t1\t0\n" +
        "27\t1\t0\t1\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\n" + "32\t1\t0\t0\t1\t0\t0\t0\t0\t0\t0\t0\t0\t0\n" + kHeader2 +
        "3\t3\t23\t3.00\t23.00\t10\t0\t0\t0\t0\t0\t1\t0\t0\n" + "27\t0\t0\t0.00\t0.00\t0\t0\t0\t0\t0\t0\t0\t0\t0\n" +
        "32\t0\t0\t0.00\t0.00\t0\t0\t0\t0\t0\t0\t0\t0\t0\n" + kHeader3 + "1\t0\t0\t0\t0\t0\t1\t1\t0\t1\t60\t60\n" +
        kHeader4 + "3\t23\t3.00\t23.00\t10\t0\t0\t0\t0\t0\t1\t0\t0\n";
    // Header 0 went out last into seat 0's list, so seat 1's event lines come without it.
    const std::string p2 = std::string("9\t0\t0\t0\t0\t0\t0\t0\t0\t0\n") + "9\t0\t0\t0\t0\t0\t0\t0\t0\t0\n" +
                           "9\t0\t0\t0\t0\t2\t0\t0\t0\t0\n" + kHeader1 +
                           "9\t1\t1\t0\t0\t0\t0\t0\t1\t0\t0\t0\t0\t1\n" +
                           "21\t1\t0\t1\t0\t0\t0\t0\t0\t0\t0\t0\t0\t0\n" + kHeader2 +
                           "9\t0\t0\t0.00\t0.00\t0\t2\t0\t0\t0\t0\t0\t0\t0\n" +
                           "21\t0\t0\t0.00\t0.00\t0\t0\t0\t0\t0\t0\t0\t0\t0\n" + kHeader3 +
                           "0\t0\t0\t1\t0\t0\t0\t0\t1\t0\t60\t60\n" + kHeader4 +
                           "0\t0\t0.00\t0.00\t0\t2\t0\t0\t0\t0\t0\t0\t0\n";
    // Exact bytes, including the GBK headers and two-decimal averages such as 3.00.
    EXPECT_EQ(ReadFile("p1Hero.txt"), p1);
    EXPECT_EQ(ReadFile("p2Hero.txt"), p2);
}

TEST_F(Kof97, AFileThatCannotBeOpenedKeepsItsLines) {
    fs::create_directory("p1Hero.txt");  // opening it for appending fails, also for root
    PlayMatch(2);
    // Seat 1's file is written despite seat 0's failure.
    EXPECT_FALSE(ReadFile("p2Hero.txt").empty());
    fs::remove("p1Hero.txt");
    PlayMatch(2);
    // The first match's lines were kept and written out along with the second match's, so p1
    // starts with header 0 and holds both header-3 lines.
    const std::string p1 = ReadFile("p1Hero.txt");
    // Both matches' tables: header 3's line once with one match, once with two.
    EXPECT_NE(p1.find("1\t0\t0\t0\t0\t0\t1\t1\t0\t1\t60\t60\n"), std::string::npos);
    EXPECT_NE(p1.find("2\t0\t0\t0\t0\t0\t2\t2\t0\t2\t60\t60\n"), std::string::npos);
    EXPECT_EQ(p1.find(kHeader0), 0u);
}

TEST_F(Kof97, ResultBytesDecideStreaksDrawsAndFlags) {
    PlayMatch(2);  // seat 0 wins
    PlayMatch(1);  // seat 1 wins
    // After a win and then a loss, each seat has one win. Seat 0's streak is reset, but its best
    // stays at 1.
    GameStateRecord s = State();
    EXPECT_EQ(s.versus[0].wins, 1u);
    EXPECT_EQ(s.versus[1].wins, 1u);
    EXPECT_EQ(Detail(s.versus[0].ownDetail).streak, 0u);
    EXPECT_EQ(Detail(s.versus[0].ownDetail).bestStreak, 1u);
    EXPECT_EQ(Detail(s.versus[1].ownDetail).streak, 1u);
    EXPECT_EQ(Kof97TeamOf(1).endFlags, 3u);
    EXPECT_EQ(Kof97TeamOf(1).teamResult, 0u);  // won after losing a member, never two down
    PlayMatch(3);  // a draw
    s = State();
    EXPECT_EQ(s.versus[0].draws, 1u);
    EXPECT_EQ(s.versus[1].draws, 1u);
    // A draw gives both teams end flags 9 and resets both streaks.
    EXPECT_EQ(Kof97TeamOf(0).endFlags, 9u);
    EXPECT_EQ(Kof97TeamOf(1).endFlags, 9u);
    for (int seat = 0; seat < 2; ++seat) {
        const Kof97Detail& d = Detail(s.versus[seat].ownDetail);
        EXPECT_EQ(d.streak, 0u);
        EXPECT_EQ(d.drawnMatches, 1u);
    }
    PlayMatch(2);
    PlayMatch(7);  // no result: fights added, streaks untouched
    s = State();
    const Kof97Detail& d0 = Detail(s.versus[0].ownDetail);
    // Five matches in all. The no-result match still adds its fight, while seat 0's streak stays
    // at the 1 from the win before it and its wins stay at 2.
    EXPECT_EQ(d0.matches, 5u);
    EXPECT_EQ(d0.streak, 1u);
    EXPECT_EQ(d0.kills, 5u);  // TERRY wins his fight in every match
    // The no-result match leaves end flags 0.
    EXPECT_EQ(Kof97TeamOf(0).endFlags, 0u);
    EXPECT_EQ(s.versus[0].wins, 2u);
}

// Guard and stun damage, a win after being near defeat, a team two members down that wins,
// and a double knock-out.
TEST_F(Kof97, GuardStunComebackAndDoubleKnockOut) {
    // Writes both seats' health; 103 is full health in these scripts.
    auto health = [&](uint32_t s0, uint32_t s1) {
        m_.RamB(0x8239, s0);
        m_.RamB(0x8439, s1);
    };
    // Writes how many members each seat has lost.
    auto members = [&](uint32_t s0, uint32_t s1) {
        m_.RamB(0xA84A, s0);
        m_.RamB(0xA85B, s1);
    };
    m_.Sig(0x12186, 0x125C6);
    Frame();
    m_.W(0x12186, 0);
    health(103, 103);
    m_.RamW(0xA83A, 0x5900);
    m_.RamB(0x8447, 50);  // seat 1's guard, guarding
    m_.RamB(0x8479, 1);
    m_.RamB(0x843F, 30);  // seat 1's stun
    m_.RamB(0x8477, 1);
    Frame();
    m_.RamB(0x8447, 40);  // seat 0 wears the guard down by 10
    Frame();
    m_.RamB(0x8447, 103);  // and breaks it
    Frame();
    m_.RamB(0x843F, 20);  // stun damage 10
    Frame();
    m_.RamB(0x843F, 50);  // seat 1 dizzy
    m_.RamB(0x842D, 1);
    Frame();
    health(2, 103);  // seat 0 near defeat
    Frame();
    members(0, 1);  // yet knocks out LEONA
    Frame();
    members(0, 2);  // and YASHIRO: seat 1 two down
    Frame();
    members(1, 2);
    health(103, 103);
    Frame();
    members(2, 3);  // both at once, equal health
    Frame();
    m_.B(0x32C74, 1);
    m_.Tile(0x1466C, 0xDB00, 49799);
    Frame();

    const Kof97Team& t0 = Kof97TeamOf(0);
    const Kof97Team& t1 = Kof97TeamOf(1);
    ASSERT_EQ(t0.fights.size(), 4u);
    ASSERT_EQ(t1.fights.size(), 4u);
    // Seat 0's first character fights three times before the second takes over. Seat 1 runs
    // through all three characters, with its last fighting twice, and the double knock-out gives
    // both sides result 9.
    const uint32_t results0[4] = {19, 3, 1, 9}, results1[4] = {1, 1, 7, 9};
    const uint32_t characters0[4] = {3, 3, 3, 27}, characters1[4] = {9, 21, 36, 36};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(t0.fights[i].result, results0[i]) << i;
        EXPECT_EQ(t1.fights[i].result, results1[i]) << i;
        EXPECT_EQ(t0.fights[i].character, characters0[i]) << i;
        EXPECT_EQ(t1.fights[i].character, characters1[i]) << i;
    }
    const Kof97Fight& first = t0.fights[0];
    // The guard total equals its starting 50: 10 worn down plus the 40 left when it broke. Stun
    // likewise totals its starting 30.
    EXPECT_EQ(first.guardDamage, 50u);
    EXPECT_EQ(first.guardBreaks, 1u);
    EXPECT_EQ(first.stunDamage, 30u);
    EXPECT_EQ(first.stuns, 1u);
    // Health going from 103 to 2 is 101 damage, all of it dealt by seat 1's first character.
    EXPECT_EQ(first.damageTaken, 101u);
    EXPECT_EQ(t1.fights[0].damageDealt, 101u);
    EXPECT_EQ(t1.twoDown, 1);
    EXPECT_EQ(t1.teamResult, 2u);
    EXPECT_EQ(t1.endFlags, 3u);

    const GameStateRecord s = State();
    const Kof97Detail& d0 = Detail(s.versus[0].ownDetail);
    const Kof97Detail& d1 = Detail(s.versus[1].ownDetail);
    EXPECT_EQ(d0.kills, 2u);
    EXPECT_EQ(d0.deaths, 1u);
    // The win from 2 health counts as a comeback kill for seat 0 and for its character 3.
    EXPECT_EQ(d0.comebackKills, 1u);
    EXPECT_EQ(d0.characters[3].comebackKills, 1u);
    EXPECT_EQ(d0.draws[0], 1u);
    EXPECT_EQ(d0.characters[27].draws[0], 1u);
    EXPECT_EQ(d0.guardBreaks, 1u);
    EXPECT_EQ(d0.stunDamage, 30u);
    // Seat 1's win after going two down counts as a reverse three, credited to its first
    // character, 9.
    EXPECT_EQ(d1.reverseThree, 1u);
    EXPECT_EQ(d1.characters[9].reverseThree, 1u);
    EXPECT_EQ(d1.characters[36].draws[1], 1u);
    EXPECT_EQ(d1.characters[36].perfectKills, 1u);
    EXPECT_EQ(d1.streak, 1u);
}

// A mode byte of 7 is filed as mode 1, both in the team and in the per-mode counters.
TEST_F(Kof97, ModeByteOtherThanZeroOrOneCountsAsOne) {
    m_.RamB(0xA849, 7);
    PlayMatch(2);
    EXPECT_EQ(Kof97TeamOf(0).mode, 1u);
    const Kof97Detail& d0 = Detail(State().versus[0].ownDetail);
    EXPECT_EQ(d0.killsByMode[1], 1u);
    EXPECT_EQ(d0.characters[3].seconds[1], 1u);
}

TEST_F(Kof97, DisplayLayoutAndTimes) {
    uint32_t size = 0;
    const StatsLayout* layout = nullptr;
    // Other titles are refused. A null block with a size pointer only reports the block size,
    // 5320.
    EXPECT_EQ(SetKof97Stats(u"kof98", nullptr, &size, nullptr), 1u);
    EXPECT_EQ(SetKof97Stats(u"kof97", nullptr, &size, nullptr), 0u);
    EXPECT_EQ(size, 5320u);
    // Static and zero-initialised. The layout's cells are read through pointers after the call,
    // and cell 8 reads back block.kills.
    static Kof97Detail block{};
    // At 60 frames a second, 5 min 7 s and 30 frames shows as 05:07 with the leftover frames
    // dropped, and 12 min 45 s shows as 12:45.
    block.averageMatchFrames = 5 * 3600 + 7 * 60 + 30;
    block.shortestMatchFrames = 12 * 3600 + 45 * 60;
    block.kills = 9;
    block.characters[30].picks = 2;
    // A size one byte short fails and leaves layout null. A null layout pointer also fails.
    uint32_t wrong = 5319;
    EXPECT_EQ(SetKof97Stats(u"kof97", &block, &wrong, &layout), 1u);
    EXPECT_EQ(layout, nullptr);
    EXPECT_EQ(SetKof97Stats(u"kof97", &block, &size, nullptr), 1u);
    ASSERT_EQ(SetKof97Stats(u"kof97", &block, &size, &layout), 0u);
    ASSERT_NE(layout, nullptr);
    EXPECT_EQ(std::u16string(Kof97AverageTimeText()), u"05:07");
    EXPECT_EQ(std::u16string(Kof97ShortestTimeText()), u"12:45");
    ASSERT_EQ(layout->tableCount, 2u);
    const StatsTable& summary = layout->tables[0];
    ASSERT_EQ(summary.columnCount, 10u);
    EXPECT_EQ(std::u16string(summary.columns[6].name), u"AWT");
    EXPECT_EQ(summary.columns[6].kind, 6u);
    ASSERT_EQ(summary.rowCount, 1u);
    EXPECT_EQ(summary.rows[0].conditionKind, 5u);
    EXPECT_EQ(*static_cast<const uint32_t*>(summary.rows[0].condition), 1u);
    EXPECT_EQ(*static_cast<const uint32_t*>(summary.rows[0].cells[8]), 9u);  // "K O"
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(summary.rows[0].cells[6])), u"05:07");
    const StatsTable& characters = layout->tables[1];
    ASSERT_EQ(characters.columnCount, 12u);
    EXPECT_EQ(std::u16string(characters.columns[11].name), u"1V3");
    EXPECT_EQ(characters.columns[11].kind, 4u);
    // One row per character index, 0 to 35. Row 30's condition is its picks count, 2, and row 0's
    // is 0.
    ASSERT_EQ(characters.rowCount, 36u);
    EXPECT_EQ(characters.rows[30].conditionKind, 2u);
    EXPECT_EQ(*static_cast<const uint16_t*>(characters.rows[30].condition), 2u);
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(characters.rows[30].cells[0])), u"OROC.");
    EXPECT_EQ(std::u16string(static_cast<const char16_t*>(characters.rows[35].cells[0])), u"*CHR.");
    EXPECT_EQ(*static_cast<const uint16_t*>(characters.rows[0].condition), 0u);
}

TEST_F(Kof97, PackingSkipsSeatlessParticipants) {
    // Participant 0 holds seat 0 and participant 2 holds seat 1. Participant 1 gets 2, which no
    // seat of a two-seat title has.
    const uint8_t map[3] = {0, 2, 1};
    MatchStats stats = Stats();
    EXPECT_EQ(PackKof97Stats(u"kof98", map, 3, &stats, nullptr), 0u);
    // With no fight entries in use, the size is a 12-byte header plus 28 bytes for each
    // participant.
    EXPECT_EQ(PackKof97Stats(u"kof97", map, 3, &stats, nullptr), 12u + 3 * 28);
    // Participant 2 has two fight entries in use; participant 1 has a block but no seat.
    Kof97Detail& d2 = *reinterpret_cast<Kof97Detail*>(MatchDetailBlock(stats.versus[2].detail));
    d2.playerSummary[0] = 0x11;
    d2.playerSummary[6] = 2;
    d2.fightEntries[1][14] = 0xABCD;
    d2.fightEntries[1][15] = 0xEEEE;  // past the 60 packed bytes
    reinterpret_cast<Kof97Detail*>(MatchDetailBlock(stats.versus[1].detail))->playerSummary[0] = 0x22;
    const uint32_t size = PackKof97Stats(u"kof97", map, 3, &stats, nullptr);
    // Each of the two entries in use adds 60 bytes.
    ASSERT_EQ(size, 12u + 3 * 28 + 2 * 60);
    // Filled with 0x55 so that the zero check at offset 40 proves the packer wrote those bytes.
    std::vector<uint8_t> out(size, 0x55);
    ASSERT_EQ(PackKof97Stats(u"kof97", map, 3, &stats, out.data()), size);
    auto u32 = [&](size_t at) { return uint32_t(out[at]) | out[at + 1] << 8 | out[at + 2] << 16 | uint32_t(out[at + 3]) << 24; };
    // The header words are 1, then the 28-byte summary size, then the 60-byte entry size.
    EXPECT_EQ(u32(0), 1u);
    EXPECT_EQ(u32(4), 28u);
    EXPECT_EQ(u32(8), 60u);
    EXPECT_EQ(u32(40), 0u);  // participant 1: 28 zero bytes
    // Participant 2's data starts after the header and two 28-byte summaries. Its summary word 6
    // is at +24.
    const size_t p2 = 12 + 28 + 28;
    EXPECT_EQ(u32(p2), 0x11u);
    EXPECT_EQ(u32(p2 + 24), 2u);
    // Entry 1 starts 60 bytes after entry 0, and its word 14 lies 56 bytes in.
    EXPECT_EQ(u32(p2 + 28 + 60 + 56), 0xABCDu);
    // A count word past the six entries packs six.
    d2.playerSummary[6] = 1000;
    // 12 + 84 + 6 × 60 = 456 bytes.
    EXPECT_EQ(PackKof97Stats(u"kof97", map, 3, &stats, nullptr), 12u + 3 * 28 + 6 * 60);
}

}  // namespace
