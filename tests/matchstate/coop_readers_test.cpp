// The co-operative titles' readers on a memory image (and, for the titles that read through
// a pointer table, on two separate areas).
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "matchstate/MatchState.h"
#include "tests/matchstate/MemoryImage.h"

namespace {

// The block, and the two areas a pointer-table block points at (entries 0 and 2).
struct Images {
    // Each test and each loop pass builds a fresh Images, so no byte written for one title or seat
    // carries into the next. ram and r2 are 0x1000-byte areas that the reader reaches only through
    // the pointers PointAtAreas stores in main.
    MemoryImage main, ram{0x1000}, r2{0x1000};
    void PointAtAreas(bool ramPresent = true) {
        // Entry 0 points at ram, entry 2 at r2, and entry 1 stays null. Passing false nulls entry
        // 0 as well, which NullBlocksAndNullTableEntriesChangeNothing uses to hide the ram area.
        uint8_t* table[3] = {ramPresent ? ram.data() : nullptr, nullptr, r2.data()};
        // The pointers are copied as raw bytes over the start of main, so the pointer-table cases
        // write only to ram and r2 and never to main.
        std::memcpy(main.data(), table, sizeof table);
    }
};

using SeatPoke = std::function<void(Images&, int)>;
// One title's script: its seat count, how to write a seat's score, how to make a play start and
// end on that seat, and whether the reader goes through the pointer table.
struct CoopCase {
    const char16_t* rom;
    int seats;
    // Takes the score as a plain decimal and encodes it the title's way: eight-digit BCD, a raw
    // long, ASCII digits, packed BCD bytes or hundreds.
    std::function<void(Images&, int, uint32_t)> score;
    // The main test calls these in a fixed order for each seat: score, start, score, end.
    SeatPoke start, end;
    bool pointerTable;
};

// Shorthand that keeps the BCD score writers on one line; the digit encoding is MemoryImage's
// Bcd8.
void Bcd8At(Images& i, uint32_t a, uint32_t v) { i.main.Bcd8(a, v); }

// The seven titles of one layout, as the title table lists them: score, status and life.
struct KovLayout {
    const char16_t* rom;
    // Per-seat addresses in main for seats 0 to 3. The loop in Cases turns each row into a
    // four-seat case.
    uint32_t score[4], status[4], life[4];
};
// Seven rows that, added to the fifteen literal cases, give the 22 cases that
// EveryTitlePlaysThroughAGain asserts.
const KovLayout kKovLayouts[] = {
    {u"kovplus", {0x11A74, 0x11D36, 0x11FF8, 0x122BA}, {0x11A6B, 0x11D2D, 0x11FEF, 0x122B1},
     {0x11A6E, 0x11D30, 0x11FF2, 0x122B4}},
    {u"kov", {0x166DE, 0x169A0, 0x16C62, 0x16F24}, {0x166D5, 0x16997, 0x16C59, 0x16F1B},
     {0x166D8, 0x1699A, 0x16C5C, 0x16F1E}},
    {u"kovsh", {0x11B08, 0x11DE6, 0x120C4, 0x123A2}, {0x11AFF, 0x11DDD, 0x120BB, 0x12399},
     {0x11B02, 0x11DE0, 0x120BE, 0x1239C}},
    {u"kov2", {0x186CA, 0x18AD0, 0x18ED6, 0x192DC}, {0x186C1, 0x18AC7, 0x18ECD, 0x192D3},
     {0x186C4, 0x18ACA, 0x18ED0, 0x192D6}},
    {u"kov2p", {0x13DDE, 0x141E4, 0x145EA, 0x149F0}, {0x13DD5, 0x141DB, 0x145E1, 0x149E7},
     {0x13DD8, 0x141DE, 0x145E4, 0x149EA}},
    {u"orlegend", {0x1C4AE, 0x1C6FA, 0x1C946, 0x1CB92}, {0x1C499, 0x1C6E5, 0x1C931, 0x1CB7D},
     {0x1C4A3, 0x1C6EF, 0x1C93B, 0x1CB87}},
    {u"olds100a", {0x1793A, 0x17BC0, 0x17E46, 0x180CC}, {0x17925, 0x17BAB, 0x17E31, 0x180B7},
     {0x1792F, 0x17BB5, 0x17E3B, 0x180C1}},
};

// Packs a decimal into BCD, one digit per nibble with the last digit lowest. For example, 1200
// gives 0x1200 and 35 gives 0x35, while 0 returns 0 at once.
uint32_t Packed(uint32_t decimal) {
    uint32_t packed = 0;
    for (int digit = 0; decimal; ++digit, decimal /= 10) packed |= (decimal % 10) << (4 * digit);
    return packed;
}

std::vector<CoopCase> Cases() {
    std::vector<CoopCase> cases = {
        {u"wof", 3, [](Images& i, int s, uint32_t v) { Bcd8At(i, 0x37F8C + 4 * s, v); },
         [](Images& i, int s) { i.main.B(0x37CB1 + 0x80 * s, 2); },
         [](Images& i, int s) { i.main.B(0x37CB1 + 0x80 * s, 10); }, false},
        {u"s1945p", 2, [](Images& i, int s, uint32_t v) { i.main.L(s ? 0x2413C : 0x240E0, v); },
         [](Images& i, int s) { i.main.B(s ? 0x33DB6 : 0x33DB7, 1); },
         [](Images& i, int s) { i.main.B(s ? 0x33DB6 : 0x33DB7, 3); }, false},
        {u"mslugx", 2, [](Images& i, int s, uint32_t v) { Bcd8At(i, 0x3046A + 8 * s, v); },
         [](Images& i, int s) { i.main.B(s ? 0x33DB6 : 0x33DB7, 1); },
         [](Images& i, int s) { i.main.B(s ? 0x33DB6 : 0x33DB7, 0); }, false},
        {u"mslug3", 2, [](Images& i, int s, uint32_t v) { Bcd8At(i, 0x32D18 + 8 * s, v); },
         [](Images& i, int s) { i.main.B(s ? 0x33DB6 : 0x33DB7, 1); },
         [](Images& i, int s) { i.main.B(s ? 0x33DB6 : 0x33DB7, 2); }, false},
        {u"ddsom", 4, [](Images& i, int s, uint32_t v) { Bcd8At(i, 0x386EE + 0x200 * s, v); },
         [](Images& i, int s) {
             // ddsom's start also sets a byte shared by every seat. The end resets only the seat's
             // own byte and leaves the shared one set.
             i.main.B(0x38313 + 0x50 * s, 4);
             i.main.B(0x38031, 1);
         },
         [](Images& i, int s) { i.main.B(0x38313 + 0x50 * s, 8); }, false},
        {u"dino", 3, [](Images& i, int s, uint32_t v) { Bcd8At(i, 0x3B374 + 0x180 * s, v); },
         [](Images& i, int s) { i.main.B(0x3B317 + 0x180 * s, 6); },
         [](Images& i, int s) { i.main.B(0x3B317 + 0x180 * s, 12); }, false},
        {u"captcomm", 4, [](Images& i, int s, uint32_t v) { Bcd8At(i, 0x3AA74 + 0x100 * s, v); },
         [](Images& i, int s) {
             i.main.B(0x3AA7E + 0x100 * s, 4);
             i.main.B(0x3A8BB, 1);
             // This 16-bit word is the health that CaptcommEndsAfterComingBackTwice drives down
             // and back up.
             i.main.W(0x3A9D0 + 0x100 * s, 40);
         },
         [](Images& i, int s) { i.main.B(0x3AA7E + 0x100 * s, 6); }, false},
        {u"knights", 3, [](Images& i, int s, uint32_t v) { Bcd8At(i, 0x3AC8C + 0x120 * s, v); },
         [](Images& i, int s) {
             i.main.B(0x3AC9B + 0x120 * s, 4);
             i.main.B(0x3A4AB, 1);
             // knights' end leaves this status byte at 4 and instead writes 0xFFFF to the word set
             // to 30 here.
             i.main.W(0x3ABA4 + 0x120 * s, 30);
         },
         [](Images& i, int s) { i.main.W(0x3ABA4 + 0x120 * s, 0xFFFF); }, false},
        {u"punisher", 2, [](Images& i, int s, uint32_t v) { Bcd8At(i, 0x35BAA + 4 * s, v); },
         [](Images& i, int s) { i.main.B(0x35B3C, 1u << s); },
         [](Images& i, int s) {
             // The start sets bit s of one shared byte (1 for seat 0, 2 for seat 1). The end
             // clears that byte and also writes a different per-seat byte for each seat.
             i.main.B(0x35B3C, 0);
             if (s == 0) i.main.B(0x3AC9B, 6);
             else i.main.B(0x35BA4, 255);
         },
         false},
        {u"grdians", 2, [](Images& i, int s, uint32_t v) { i.main.L(0x1622 + 0x80 * s, v); },
         [](Images& i, int s) {
             // The start sets both the seat's byte and a shared byte; the end changes only the
             // seat's byte, to 5.
             i.main.B(0x162C + 0x80 * s, 7);
             i.main.B(0x131E, 1);
         },
         [](Images& i, int s) { i.main.B(0x162C + 0x80 * s, 5); }, false},
        {u"hook", 4,
         [](Images& i, int s, uint32_t v) {
             // Eight ASCII digits with the lowest address holding the last digit: 1200 writes
             // '0','0','2','1' and then four '0's.
             for (uint32_t d = 0; d < 8; ++d, v /= 10) i.main.B(0x19340 + 0x80 * s + d, 0x30 | (v % 10));
         },
         [](Images& i, int s) {
             // Health and its copy are both 50. HookHealthBounds shows that a start needs the two
             // to match and to lie from 1 to 50.
             i.main.B(0x19339 + 0x80 * s, 50);
             i.main.B(0x1933A + 0x80 * s, 50);
         },
         [](Images& i, int s) { i.main.B(0x19339 + 0x80 * s, 0); }, false},
        {u"nbbatman", 4,
         [](Images& i, int s, uint32_t v) {
             // Three bytes of packed BCD, low byte first: 3500 packs to 0x3500 and is written as
             // 0x00, 0x35, 0x00.
             const uint32_t a = 0x135B4 + 8 * s, p = Packed(v);
             i.main.B(a, p & 0xFF);
             i.main.B(a + 1, (p >> 8) & 0xFF);
             i.main.B(a + 2, (p >> 16) & 0xFF);
         },
         [](Images& i, int s) { i.main.B(0x15222 + 0xC0 * s, 2); },
         [](Images& i, int s) { i.main.B(0x15222 + 0xC0 * s, 0x80); }, false},
        {u"contra", 2, [](Images& i, int s, uint32_t v) { i.ram.W(0x7E2 + 2 * s, v / 100); },
         [](Images& i, int s) {
             // contra keeps the score in hundreds (1200 is written as 12), yet the test still
             // expects a gain of 2300. These writes reach the reader only through table entry 0.
             i.ram.B(0x90 + s, 1);
             i.ram.B(0x18, 5);
         },
         [](Images& i, int s) { i.ram.B(0x38 + s, 1); }, true},
        {u"btlcity", 2,
         [](Images& i, int s, uint32_t v) {
             // Six one-digit bytes, most significant first. Seat 0 uses 0x16 to 0x1B and seat 1
             // uses 0x1E to 0x23; 1200 writes 0,0,1,2,0,0.
             for (int d = 5; d >= 0; --d, v /= 10) i.ram.B((s ? 0x1E : 0x16) + d, v % 10);
         },
         [](Images& i, int s) {
             i.ram.B(0x51 + s, 3);
             i.ram.B(0x68, 0x80);
             // This is the case's only write through table entry 2, so btlcity's start exercises
             // both table entries.
             i.r2.B(0x25D + 0x60 * s, 20);
         },
         [](Images& i, int s) { i.ram.B(0x51 + s, 0); }, true},
        {u"tmnt3", 2,
         [](Images& i, int s, uint32_t v) {
             // Hundreds in packed BCD, high byte first: 3500 becomes 35, packs to 0x35, and is
             // written as 0x00 then 0x35.
             const uint32_t p = Packed(v / 100);
             i.ram.B(0x6C + 2 * s, p >> 8);
             i.ram.B(0x6D + 2 * s, p & 0xFF);
         },
         [](Images& i, int s) {
             i.ram.B(0x6A + s, 0x13);
             i.ram.B(0x68 + s, 3);
             // As with btlcity, the start spans both areas: two bytes in ram, and two in r2 at a
             // 14-byte stride per seat.
             i.r2.B(0x767 + 14 * s, 0xA1);
             i.r2.B(0x768 + 14 * s, 0xB0);
         },
         [](Images& i, int s) { i.ram.B(0x6A + s, 0x9F); }, true},
    };
    // Each lambda captures its row by value, so it stays usable after this loop ends and after
    // Cases returns.
    for (const KovLayout& k : kKovLayouts)
        cases.push_back({k.rom, 4, [k](Images& i, int s, uint32_t v) { i.main.L(k.score[s], v); },
                         [k](Images& i, int s) {
                             // Status 2, the shared byte at 0x3800 and a life count of 3 together
                             // make the start. The end drops only the life count, to 0.
                             i.main.B(k.status[s], 2);
                             i.main.B(0x3800, 1);
                             i.main.B(k.life[s], 3);
                         },
                         [k](Images& i, int s) { i.main.B(k.life[s], 0); }, false});
    return cases;
}

// Narrows each UTF-16 unit to a char. That is enough for the plain ASCII title names, which are
// used only in trace labels.
std::string Name(const char16_t* rom) { return std::string(rom, rom + std::char_traits<char16_t>::length(rom)); }

GameStateRecord State() {
    GameStateRecord s;
    GetMatchState(&s);
    return s;
}

// Feeds one frame with only the main block. Pointer-table titles reach ram and r2 through the
// pointers stored at its start.
void Frame(Images& i) { CollectMatchState(i.main.data(), nullptr, 0, -1, nullptr); }

class CoopReaders : public ::testing::Test {
protected:
    // Removing the reader here as well means an ASSERT that aborts mid-loop does not leave a
    // reader installed for the next test.
    void TearDown() override { RemoveMatchReader(); }
};

TEST_F(CoopReaders, EveryTitlePlaysThroughAGain) {
    const std::vector<CoopCase> cases = Cases();
    ASSERT_EQ(cases.size(), 22u);
    for (const CoopCase& c : cases) {
        // Checks the first and the last seat, which for two-seat titles is both seats.
        for (int seat : {0, c.seats - 1}) {
            SCOPED_TRACE(Name(c.rom) + " seat " + std::to_string(seat));
            // A fresh install per seat resets all counters, which the other-seats check at the end
            // of the pass relies on.
            ASSERT_EQ(InstallMatchReader(c.rom, 4, 0), 0);
            EXPECT_TRUE(IsCoopTitle(c.rom));
            Images i;
            if (c.pointerTable) i.PointAtAreas();
            // The score is set before the start so the start frame records 1200. This first frame
            // has no start written, so it must find no play.
            c.score(i, seat, 1200);
            Frame(i);
            EXPECT_EQ(State().coop[seat].inPlay, 0);
            c.start(i, seat);
            Frame(i);
            GameStateRecord s = State();
            ASSERT_EQ(s.coop[seat].inPlay, 1);
            EXPECT_EQ(s.coop[seat].startScore, 1200u);
            EXPECT_EQ(s.coop[seat].playFrames, 0u);  // the start frame counts no frame
            c.score(i, seat, 3500);
            Frame(i);
            s = State();
            // 3500 - 1200 = 2300, for both the current and the best gain.
            EXPECT_EQ(s.coop[seat].currentGain, 2300);
            EXPECT_EQ(s.coop[seat].bestGain, 2300);
            EXPECT_EQ(s.coop[seat].playFrames, 1u);
            c.end(i, seat);
            Frame(i);
            s = State();
            EXPECT_EQ(s.coop[seat].inPlay, 0);
            // Ending drops the current gain to 0 but keeps the best.
            EXPECT_EQ(s.coop[seat].currentGain, 0);
            EXPECT_EQ(s.coop[seat].bestGain, 2300);
            EXPECT_EQ(s.coop[seat].playFrames, 2u);  // the end frame still counts
            // Only the seat that played may accumulate frames.
            for (int other = 0; other < kCoopSeats; ++other) {
                if (other == seat) continue;
                EXPECT_EQ(s.coop[other].playFrames, 0u) << other;
            }
            RemoveMatchReader();
        }
    }
}

// Seat 1's start (bit value 2) must also make the reader write 0xFF into the image at 0x35B41,
// which reads 0 while idle.
TEST_F(CoopReaders, PunisherMarksTheGameOnAPlayStart) {
    ASSERT_EQ(InstallMatchReader(u"punisher", 2, 0), 0);
    Images i;
    Frame(i);
    EXPECT_EQ(i.main.Get(0x35B41), 0u);
    i.main.B(0x35B3C, 2);
    Frame(i);
    EXPECT_EQ(State().coop[1].inPlay, 1);
    EXPECT_EQ(i.main.Get(0x35B41), 0xFFu);
}

// A status of 0 after 2 is not an end, so the play stays on. Of the three frames, the start frame
// counts none, which gives 2.
TEST_F(CoopReaders, WofStatusZeroKeepsThePlay) {
    ASSERT_EQ(InstallMatchReader(u"wof", 3, 0), 0);
    Images i;
    i.main.B(0x37CB1, 2);
    Frame(i);
    i.main.B(0x37CB1, 0);
    Frame(i);
    Frame(i);
    EXPECT_EQ(State().coop[0].inPlay, 1);
    EXPECT_EQ(State().coop[0].playFrames, 2u);
}

TEST_F(CoopReaders, HookHealthBounds) {
    // Each case writes seat 1's health and its copy. Only matching values from 1 to 50 start a
    // play; 51, 0, a mismatched copy and -3 (passed through uint32_t) do not.
    struct Case {
        int health, copy;
        bool starts;
    } cases[] = {{50, 50, true}, {1, 1, true}, {51, 51, false}, {0, 0, false}, {20, 21, false}, {-3, -3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.health);
        ASSERT_EQ(InstallMatchReader(u"hook", 4, 0), 0);
        Images i;
        i.main.B(0x19339 + 0x80, uint32_t(c.health));
        i.main.B(0x1933A + 0x80, uint32_t(c.copy));
        Frame(i);
        EXPECT_EQ(State().coop[1].inPlay, c.starts ? 1 : 0);
        RemoveMatchReader();
    }
    // From a play at health 30, a health of 0 or -1 ends it.
    for (int end : {0, -1}) {
        ASSERT_EQ(InstallMatchReader(u"hook", 4, 0), 0);
        Images i;
        i.main.B(0x19339, 30);
        i.main.B(0x1933A, 30);
        Frame(i);
        i.main.B(0x19339, uint32_t(end));
        Frame(i);
        EXPECT_EQ(State().coop[0].inPlay, 0) << end;
        RemoveMatchReader();
    }
}

// The play survives going down, coming back once and going down again. Only the second return ends
// it.
TEST_F(CoopReaders, CaptcommEndsAfterComingBackTwice) {
    ASSERT_EQ(InstallMatchReader(u"captcomm", 4, 0), 0);
    Images i;
    i.main.B(0x3AA7E, 4);
    i.main.B(0x3A8BB, 1);
    i.main.W(0x3A9D0, 40);
    Frame(i);
    ASSERT_EQ(State().coop[0].inPlay, 1);
    const int health[] = {0, 40, 0};  // down, back once, down again
    for (int h : health) {
        i.main.W(0x3A9D0, uint32_t(h));
        Frame(i);
        EXPECT_EQ(State().coop[0].inPlay, 1);
    }
    i.main.W(0x3A9D0, 25);  // back a second time: no lives left
    Frame(i);
    EXPECT_EQ(State().coop[0].inPlay, 0);
    EXPECT_EQ(i.main.Get(0x3AA7E), 4u);  // while the status still shows play
}

TEST_F(CoopReaders, ScoreBelowTheStartGivesANegativeGainThatNeverBecomesBest) {
    ASSERT_EQ(InstallMatchReader(u"wof", 3, 0), 0);
    Images i;
    i.main.Bcd8(0x37F8C, 500);
    i.main.B(0x37CB1, 2);
    Frame(i);
    // Dropping the score from 500 to 0 gives a gain of -500. The best stays at its initial 0, so a
    // negative gain never replaces it.
    i.main.Bcd8(0x37F8C, 0);
    Frame(i);
    EXPECT_EQ(State().coop[0].currentGain, -500);
    EXPECT_EQ(State().coop[0].bestGain, 0);
}

// The ram bytes for a contra start are written first but hidden by a null table entry 0. A null
// main block is fed next, and only the third frame, with ram reachable again, sees the start.
TEST_F(CoopReaders, NullBlocksAndNullTableEntriesChangeNothing) {
    ASSERT_EQ(InstallMatchReader(u"contra", 2, 0), 0);
    Images i;
    i.ram.B(0x90, 1);
    i.ram.B(0x18, 5);
    i.PointAtAreas(false);
    Frame(i);
    EXPECT_EQ(State().coop[0].inPlay, 0);
    // A null main block must be ignored without touching the state.
    CollectMatchState(nullptr, nullptr, 0, -1, nullptr);
    EXPECT_EQ(State().coop[0].inPlay, 0);
    i.PointAtAreas(true);
    Frame(i);
    EXPECT_EQ(State().coop[0].inPlay, 1);
}

}  // namespace
