// The versus titles' readers on a memory image: the expected values are the titles' own
// memory tests, poked into the image.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "matchstate/MatchState.h"
#include "tests/matchstate/MemoryImage.h"

namespace {

using Poke = std::function<void(MemoryImage&)>;

// One versus title: the pokes that start a round, one frame each, and the pokes that end it for a
// given winner.
struct VersusCase {
    const char16_t* rom;
    std::vector<Poke> startFrames;  // the round starts on the last of them
    // Pokes the end of the round with winner 0, 1, or -1 (nobody).
    std::function<void(MemoryImage&, int)> end;
    // False when the title's end cannot be poked with no winner; the main test then skips winner
    // -1.
    bool hasNoWinnerEnd;
};

// The kof titles' result byte: 2 when seat 0 wins, 1 when seat 1 wins, 0 for nobody. kof2000 and
// kof99 poke 3 for nobody instead.
int KofByte(int w) { return w == 0 ? 2 : w == 1 ? 1 : 0; }

// Built once on first call and shared by the tests that follow; the main test asserts there are 24
// entries.
const std::vector<VersusCase>& Cases() {
    static const std::vector<VersusCase> cases = {
        {u"kof98", {[](MemoryImage& m) { m.Sig(0x12186, 0x125C6); }},
         [](MemoryImage& m, int w) {
             // The tile is poked together with the result byte, so this end depends on both.
             m.Tile(0x145F4, 0xBD00, 58294);
             m.B(0x32C34, KofByte(w));
         },
         true},
        {u"sf2ce",
         {[](MemoryImage& m) {
             m.D(0x10070, 0x00900050);
             m.W(0x10074, 32725);
             m.B(0x3864D, 1);
             m.B(0x3894D, 1);
         }},
         [](MemoryImage& m, int w) {
             // seat 0's byte gives the result: 2 when seat 0 wins, 0 when seat 1 wins, 1 for
             // nobody. seat 1's byte is set to 1 in every case.
             m.B(0x3864F, w == 0 ? 2 : w == 1 ? 0 : 1);
             m.B(0x3894F, 1);
         },
         true},
        {u"spf2t",
         {[](MemoryImage& m) {
             m.W(0xB58, 1339);
             m.W(0xB60, 1365);
             m.B(0x3810B, 0x3B);
         }},
         [](MemoryImage& m, int w) {
             m.B(0x3810C, 3);
             m.B(0x3810D, w == 0 ? 1 : w == 1 ? 2 : 0);
         },
         true},
        {u"samsho4",
         {[](MemoryImage& m) {
             m.Pair(0x123CE, 0x1260E, 0x3B8, 0x3B8);
             m.B(0x2C0CA, 3);
         }},
         [](MemoryImage& m, int w) {
             m.B(0x2C463, w == 0 ? 2 : w == 1 ? 0 : 3);
             m.B(0x2C663, w == 0 ? 1 : w == 1 ? 2 : 3);
         },
         true},
        {u"sfiii3n",
         {[](MemoryImage& m) {
              // The first step writes 0x63 and the second lowers the same byte to 0x62. The round
              // starts on that step down, not on either value alone.
              m.B(0x11B74, 0x63);
              m.B(0x11BB6, 1);
              m.W(0x174D6, 5);
              m.W(0x174D4, 5);
          },
          [](MemoryImage& m) { m.B(0x11B74, 0x62); }},
         [](MemoryImage& m, int w) {
             // A win raises that seat's word from 5 to 6. With no winner, the word stays and the
             // 0x11BB6 flag is cleared instead.
             if (w == 0) m.W(0x174D6, 6);
             if (w == 1) m.W(0x174D4, 6);
             if (w == -1) m.B(0x11BB6, 0);
         },
         true},
        {u"samsho2",
         {[](MemoryImage& m) {
             m.Pair(0x12048, 0x1204A, 0x4A4, 0x4A5);
             m.Pair(0x12988, 0x1298A, 0x4A6, 0x4A7);
             m.B(0x24AEC, 3);
         }},
         [](MemoryImage& m, int w) {
             if (w == 0) m.W(0x1218E, 870);
             if (w == 1) m.W(0x127CE, 864);
             // With no winner neither word moves; the round ends by clearing the byte set to 3 at
             // the start.
             if (w == -1) m.B(0x24AEC, 0);
         },
         true},
        {u"kof2002", {[](MemoryImage& m) { m.Pair(0x121C6, 0x125C6, 0x342, 0x343); }},
         [](MemoryImage& m, int w) {
             m.Tile(0x1442A, 0x4A80, 0x7E977);
             m.B(0x322A8, KofByte(w));
         },
         true},
        {u"lastbld2",
         {[](MemoryImage& m) {
             m.Pair(0x1208A, 0x1294A, 0xE62, 0xE6B);
             m.Pair(0x121C4, 0x12584, 0x343, 0x342);
             m.Pair(0x1208C, 0x1290C, 0x300, 0x300);
         }},
         [](MemoryImage& m, int w) {
             if (w == 0) m.W(0x1210C, 0xE7C);
             if (w == 1) m.W(0x1288C, 0xE7C);
             // A draw pokes three pairs of words, each pair different from what the winner cases
             // poke.
             if (w == -1) {
                 m.Pair(0x12610, 0x12650, 0x3B2, 0x3A5);
                 m.Pair(0x12690, 0x126D0, 0x3B3, 0x3B5);
                 m.Pair(0x12710, 0x12750, 0x3AC, 0x3B4);
             }
         },
         true},
        {u"ssf2t",
         {[](MemoryImage& m) {
              m.B(0x38DCF, 153);
              m.B(0x387DD, 1);
              m.B(0x38BDD, 1);
          },
          [](MemoryImage& m) { m.B(0x38DCF, 152); }},
         [](MemoryImage& m, int w) {
             // With no winner, both bytes set at the start are cleared.
             m.B(0x387DD, w == 0 ? 1 : 0);
             m.B(0x38BDD, w == 1 ? 1 : 0);
         },
         true},
        {u"sfa3", {[](MemoryImage& m) { m.B(0x38108, 0x63); }, [](MemoryImage& m) { m.B(0x38108, 0x62); }},
         [](MemoryImage& m, int w) {
             if (w == 0) m.B(0x38527, 2);
             if (w == 1) m.B(0x38927, 2);
             // A draw sets both seats' bytes to 1; a win sets only the winner's byte, to 2.
             if (w == -1) m.B(0x38924, 1), m.B(0x38524, 1);
         },
         true},
        {u"sfa2", {[](MemoryImage& m) { m.B(0x38108, 0x63); }, [](MemoryImage& m) { m.B(0x38108, 0x62); }},
         [](MemoryImage& m, int w) {
             if (w == 0) m.B(0x384A7, 2);
             if (w == 1) m.B(0x388A7, 2);
             if (w == -1) m.B(0x388A4, 1), m.B(0x384A4, 1);
         },
         true},
        {u"doubledr",
         {[](MemoryImage& m) {
              m.W(0x12384, 1760);
              m.W(0x127C4, 1769);
              m.B(0x26243, 153);
          },
          [](MemoryImage& m) { m.B(0x26243, 152); }},
         [](MemoryImage& m, int w) {
             // 0x24451 is 1 for a win and 0 for nobody. The byte of 2 goes to 0x26295 for both
             // winner 0 and nobody.
             m.B(0x24451, w == -1 ? 0 : 1);
             m.B(w == 1 ? 0x26294 : 0x26295, 2);
         },
         true},
        {u"pbobblen",
         {[](MemoryImage& m) {
             m.Pair(0x120C4, 0x12704, 0x331, 0x332);
             m.B(0x26274, 3);
             m.B(0x26276, 3);
         }},
         [](MemoryImage& m, int w) {
             // The end always clears the start's word. A seat's byte goes from 3 to 4 unless the
             // other seat won, so with nobody both move.
             m.W(0x120C4, 0);
             if (w != 1) m.B(0x26274, 4);
             if (w != 0) m.B(0x26276, 4);
         },
         true},
        {u"rbffspec",
         {[](MemoryImage& m) {
             m.Pair(0x120C6, 0x128C6, 0x7DF, 0x7CB);
             m.B(0x2AA36, 1);
             m.W(0x2AA90, 2);
             m.W(0x2AA92, 2);
         }},
         [](MemoryImage& m, int w) {
             // With no winner, the else branch still raises seat 0's counter, yet the test expects
             // no win. The tile on the next line must therefore decide the end ahead of the
             // counters.
             if (w == 1) m.W(0x2AA92, 3);
             else m.W(0x2AA90, 3);
             if (w == -1) m.Tile(0x14402, 0x4080, 0x1040B);  // the tile ends it with nobody
             else m.W(0x120C6, 0);
         },
         true},
        {u"rbff2",
         {[](MemoryImage& m) {
             m.Pair(0x120C6, 0x128C6, 0x7DF, 0x7CB);
             m.B(0x2BBB8, 1);
             m.W(0x2BC1A, 2);
             m.W(0x2BC1C, 2);
         }},
         [](MemoryImage& m, int w) {
             if (w == 1) m.W(0x2BC1C, 3);
             else m.W(0x2BC1A, 3);
             // With no winner the tile is poked instead of clearing the start word, and the tile
             // lies inside the band that the edge test checks.
             if (w == -1) m.Tile(0x14580, 0xA004, 225553);
             else m.W(0x120C6, 0);
         },
         true},
        {u"garou",
         {[](MemoryImage& m) {
             m.Pair(0x12444, 0x12584, 0x522, 0x523);
             m.B(0x2B43C, 1);
             m.W(0x2B482, 7);
             m.W(0x2B484, 7);
         }},
         [](MemoryImage& m, int w) {
             if (w == 0) m.W(0x2B482, 8);
             if (w == 1) m.W(0x2B484, 8);
             // The start word is cleared in every case, and only the two tiles mark a round with
             // no winner.
             m.W(0x12444, 0);
             if (w == -1) {
                 m.Tile(0x1457E, 0x9F80, 0x79198);
                 m.Tile(0x1457E, 0x9FC0, 0x67F50);
             }
         },
         true},
        {u"kof2000", {[](MemoryImage& m) { m.Sig(0x12186, 0x12606); }},
         [](MemoryImage& m, int w) {
             m.Tile(0x146A8, 0xEA00, 35612);
             m.B(0x32BE0, w == -1 ? 3 : KofByte(w));
         },
         true},
        {u"kof99", {[](MemoryImage& m) { m.Sig(0x12186, 0x125C6); }},
         [](MemoryImage& m, int w) {
             m.W(0x12186, 0);
             m.B(0x32B80, w == -1 ? 3 : KofByte(w));
         },
         true},
        {u"kof95",
         {[](MemoryImage& m) {
             m.Sig(0x12186, 0x12606);
             m.W(0x31E62, 4);
             m.W(0x31E64, 4);
         }},
         [](MemoryImage& m, int w) {
             if (w == 0) m.W(0x31E62, 5);
             if (w == 1) m.W(0x31E64, 5);
             if (w == -1) m.Tile(0x14632, 0x9F80, 0x30E26);
         },
         true},
        {u"kabukikl",
         {[](MemoryImage& m) {
             m.Pair(0x120C4, 0x120C6, 0x4A0, 0x5A0);
             m.Pair(0x12684, 0x12686, 0x4A0, 0x5A0);
             m.Pair(0x1240A, 0x1240C, 0x420, 0x420);
             m.Pair(0x1258A, 0x1258C, 0x420, 0x420);
         }},
         [](MemoryImage& m, int w) {
             // The winner's pair takes the same values the start poked; the other seat's pair
             // takes k. With no winner, both pairs take k.
             const uint32_t k[2] = {0x493, 0x593}, f[2] = {0x420, 0x420};
             const uint32_t* e = w == 0 ? f : k;
             const uint32_t* g = w == 1 ? f : k;
             m.Pair(0x12084, 0x12086, e[0], e[1]);
             m.Pair(0x126C4, 0x126C6, g[0], g[1]);
         },
         true},
        {u"sdodgeb",
         {[](MemoryImage& m) {
             m.Pair(0x12606, 0x12646, 0xB60, 0xB61);
             m.B(0x2A5AA, 0x60);
         }},
         [](MemoryImage& m, int w) { m.Pair(w == 0 ? 0x12150 : 0x12850, w == 0 ? 0x12152 : 0x12852, 0x36E, 0x37E); },
         false},
        {u"strhoop",
         {[](MemoryImage& m) {
              m.Pair(0x124C4, 0x124C6, 0x674, 0x675);
              m.Pair(0x12504, 0x12506, 0x676, 0x677);
              m.W(0x24A3E, 257);
              m.W(0x25A52, 512);
          },
          [](MemoryImage& m) { m.W(0x25A52, 345); }},
         [](MemoryImage& m, int w) {
             m.B(0x24A3E, 2);
             // seat 1's byte is below, above or equal to seat 0's 0x12 for winner 0, winner 1 and
             // nobody.
             m.B(0x25A09, 0x12);  // seat 0: 12 000 000
             m.B(0x25A0D, w == 0 ? 0x11 : w == 1 ? 0x13 : 0x12);
         },
         true},
        {u"ssideki3",
         {[](MemoryImage& m) { m.D(0x2917A, 0); },
          [](MemoryImage& m) {
              m.Pair(0x12418, 0x1241A, 0x651, 0x653);
              m.Pair(0x125D8, 0x125DA, 0x64A, 0x64C);
              m.W(0x291F2, 257);
          }},
         [](MemoryImage& m, int w) { m.W(0x291F2, w == 0 ? 256 : w == 1 ? 1 : 0); },
         true},
        {u"killbld",
         {[](MemoryImage& m) {
              m.W(0x34114, 0xC037);
              m.B(0x3417C, 0x37);
              m.B(0x3417D, 0xC0);
              m.B(0xB3EE, 0x63);
          },
          [](MemoryImage& m) { m.B(0xB3EE, 0x62); }},
         [](MemoryImage& m, int w) {
             // 0x11E06 holds 1 only when seat 1 wins and 0x11FC4 holds 1 only when seat 0 wins;
             // with no winner both hold 2.
             m.B(0x11E06, w == 1 ? 1 : 2);
             m.B(0x11FC4, w == 0 ? 1 : 2);
         },
         true},
    };
    return cases;
}

// Narrows each UTF-16 unit to a char, which gives the plain name for these ASCII ROM names.
std::string Name(const char16_t* rom) { return std::string(rom, rom + std::char_traits<char16_t>::length(rom)); }

GameStateRecord State() {
    GameStateRecord s;
    GetMatchState(&s);
    return s;
}

// One collector pass over the image with no seat map and no players.
void Frame(MemoryImage& m) { CollectMatchState(m.data(), nullptr, 0, -1, nullptr); }

class VersusReaders : public ::testing::Test {
protected:
    void TearDown() override { RemoveMatchReader(); }
};

// Every title and winner gets a fresh reader and a fresh image. The round must stay at 0 on a
// blank image and until the last start frame, stay at 1 on an unchanged frame, and return to 0 at
// the end. The end counts exactly one win and one loss, or none for winner -1.
TEST_F(VersusReaders, EveryTitleStartsAndCountsEachWinner) {
    ASSERT_EQ(Cases().size(), 24u);
    for (const VersusCase& c : Cases()) {
        for (int winner : {0, 1, -1}) {
            if (winner == -1 && !c.hasNoWinnerEnd) continue;
            SCOPED_TRACE(Name(c.rom) + " winner " + std::to_string(winner));
            // Two players is the seat count used for every versus title here.
            ASSERT_EQ(InstallMatchReader(c.rom, 2, 0), 0);
            EXPECT_FALSE(IsCoopTitle(c.rom));
            EXPECT_EQ(State().kind, kMatchVersus);
            MemoryImage m;
            Frame(m);
            ASSERT_EQ(State().roundState, 0u);
            for (size_t i = 0; i < c.startFrames.size(); ++i) {
                c.startFrames[i](m);
                Frame(m);
                ASSERT_EQ(State().roundState, i + 1 == c.startFrames.size() ? 1u : 0u) << "start frame " << i;
            }
            Frame(m);  // nothing changed: the round runs on
            ASSERT_EQ(State().roundState, 1u);
            c.end(m, winner);
            Frame(m);
            const GameStateRecord s = State();
            EXPECT_EQ(s.roundState, 0u);
            EXPECT_EQ(s.versus[0].wins, winner == 0 ? 1u : 0u);
            EXPECT_EQ(s.versus[1].losses, winner == 0 ? 1u : 0u);
            EXPECT_EQ(s.versus[1].wins, winner == 1 ? 1u : 0u);
            EXPECT_EQ(s.versus[0].losses, winner == 1 ? 1u : 0u);
            RemoveMatchReader();
        }
    }
}

// The second step of a two-step start alone never starts a round.
TEST_F(VersusReaders, TwoStepStartsNeedTheirFirstStep) {
    // Only titles with a two-step start are run here, and strhoop and ssideki3 are excluded.
    for (const VersusCase& c : Cases()) {
        if (c.startFrames.size() != 2 || Name(c.rom) == "strhoop" || Name(c.rom) == "ssideki3") continue;
        SCOPED_TRACE(Name(c.rom));
        ASSERT_EQ(InstallMatchReader(c.rom, 2, 0), 0);
        MemoryImage m;
        c.startFrames[0](m);
        c.startFrames[1](m);  // the second condition holds from the first frame on
        // Three frames with both steps' pokes already in place; the reader never sees the first
        // step on its own.
        for (int i = 0; i < 3; ++i) Frame(m);
        EXPECT_EQ(State().roundState, 0u);
        RemoveMatchReader();
    }
}

// One poke and the inGame flags it should give for each seat.
struct InGameCase {
    const char16_t* rom;
    uint32_t address;
    uint32_t value;
    uint8_t seat0, seat1;
};

TEST_F(VersusReaders, InGameTests) {
    // For kof98, value 1 marks seat 0, 2 marks seat 1 and 3 marks both. lastbld2's value of 2
    // gives neither seat.
    const InGameCase cases[] = {
        {u"kof98", 0x2E7F3, 1, 1, 0},    {u"kof98", 0x2E7F3, 2, 0, 1},    {u"kof98", 0x2E7F3, 3, 1, 1},
        {u"sf2ce", 0x382E1, 2, 0, 1},    {u"kof2002", 0x2E7A2, 1, 1, 0},  {u"ssf2t", 0x382F1, 3, 1, 1},
        {u"sfa3", 0x380A9, 1, 1, 0},     {u"sfa2", 0x380A9, 2, 0, 1},     {u"garou", 0x24026, 2, 0, 1},
        {u"kof2000", 0x2E7B6, 1, 1, 0},  {u"kof99", 0x2E7B6, 2, 0, 1},    {u"kof95", 0x2E7EE, 1, 1, 0},
        {u"kabukikl", 0x290AF, 2, 0, 1}, {u"samsho4", 0x33DB7, 1, 1, 0},  {u"samsho2", 0x33DB6, 1, 0, 1},
        {u"lastbld2", 0x33DB7, 2, 0, 0}, {u"sfiii3n", 0x15EE1, 1, 1, 0},  {u"sfiii3n", 0x15EE0, 1, 0, 1},
        {u"killbld", 0x11E10, 1, 1, 0},  {u"killbld", 0x11FCE, 1, 0, 1},  {u"sdodgeb", 0x33DB6, 1, 0, 1},
    };
    for (const InGameCase& c : cases) {
        SCOPED_TRACE(Name(c.rom) + " value " + std::to_string(c.value));
        ASSERT_EQ(InstallMatchReader(c.rom, 2, 0), 0);
        MemoryImage m;
        m.B(c.address, c.value);
        Frame(m);
        EXPECT_EQ(State().versus[0].inGame, c.seat0);
        EXPECT_EQ(State().versus[1].inGame, c.seat1);
        RemoveMatchReader();
    }
}

TEST_F(VersusReaders, Spf2tKeepsInGameWhileItsTestValueIsZero) {
    ASSERT_EQ(InstallMatchReader(u"spf2t", 2, 0), 0);
    MemoryImage m;
    m.B(0x380A9, 1);
    m.B(0x3879F, 1);  // seat 1 out
    Frame(m);
    EXPECT_EQ(State().versus[0].inGame, 1);
    EXPECT_EQ(State().versus[1].inGame, 0);
    // With the test byte at zero and the seat bytes changed, the next frame must still show the
    // old flags.
    m.B(0x380A9, 0);
    m.B(0x3808C, 4);  // 4 and above are not ORed in: t stays 0
    m.B(0x3839F, 1);
    m.B(0x3879F, 0);
    Frame(m);
    EXPECT_EQ(State().versus[0].inGame, 1);
    EXPECT_EQ(State().versus[1].inGame, 0);
    // At 3 the seat bytes are read again: 0x3839F set and 0x3879F cleared give seat 0 out and seat
    // 1 in.
    m.B(0x3808C, 3);
    Frame(m);
    EXPECT_EQ(State().versus[0].inGame, 0);
    EXPECT_EQ(State().versus[1].inGame, 1);
}

TEST_F(VersusReaders, NullBlockChangesNothing) {
    ASSERT_EQ(InstallMatchReader(u"kof98", 2, 0), 0);
    MemoryImage m;
    m.B(0x2E7F3, 3);
    Frame(m);
    const GameStateRecord before = State();
    // A null block must leave the flags from the previous frame and the round state exactly as
    // they were.
    CollectMatchState(nullptr, nullptr, 0, -1, nullptr);
    const GameStateRecord after = State();
    EXPECT_EQ(after.versus[0].inGame, 1);
    EXPECT_EQ(after.versus[1].inGame, 1);
    EXPECT_EQ(after.roundState, before.roundState);
}

// rbff2's tile band ends at 225553 inclusive, for both of its tiles.
TEST_F(VersusReaders, Rbff2TileBandEdges) {
    // 225553 ends the round at both tile positions, and so does 225201 at the first. 225554 and
    // 225200 do not, so the band covers at least 225201 to 225553.
    struct Case {
        uint32_t s, t, tile;
        bool ends;
    } cases[] = {{0x14402, 0x4080, 225553, true},  {0x14580, 0xA004, 225553, true}, {0x14402, 0x4080, 225201, true},
                 {0x14402, 0x4080, 225554, false}, {0x14580, 0xA004, 225200, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tile);
        ASSERT_EQ(InstallMatchReader(u"rbff2", 2, 0), 0);
        MemoryImage m;
        m.Pair(0x120C6, 0x128C6, 0x7DF, 0x7CB);
        m.B(0x2BBB8, 1);
        Frame(m);
        ASSERT_EQ(State().roundState, 1u);
        m.W(0x2BC1A, 1);  // a counter moved, but the signature is still there
        m.Tile(c.s, c.t, c.tile);
        Frame(m);
        EXPECT_EQ(State().roundState, c.ends ? 0u : 1u);
        // A tile end is a round with no winner, so no win is counted even though a counter moved.
        EXPECT_EQ(State().versus[0].wins, 0u);
        RemoveMatchReader();
    }
}

TEST_F(VersusReaders, QuitEndsTheRoundForTheReader) {
    ASSERT_EQ(InstallMatchReader(u"kof98", 2, 0), 0);
    MemoryImage m;
    m.Sig(0x12186, 0x125C6);
    Frame(m);
    ASSERT_EQ(State().roundState, 1u);
    // A quit changes the round state to 2 at once, with no frame in between.
    RecordPlayerQuit(0, nullptr, 0);
    EXPECT_EQ(State().roundState, 2u);
    Frame(m);  // the reader takes 2 to 0, then waits for a new start
    EXPECT_EQ(State().roundState, 0u);
    // The kof98 start signature is still in the image, so this frame counts as a new start.
    Frame(m);
    EXPECT_EQ(State().roundState, 1u);
}

}  // namespace
