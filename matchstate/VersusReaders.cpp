// The versus titles' readers: one round machine, and per title its start test, its end test
// with the winner, and its in-game test, all on fixed offsets of the core memory block.
#include "matchstate/MatchReaders.h"

using namespace matchmem;

namespace {

// The winner value for a round without a winner. Count ignores it, so such a round changes no
// tally, yet ReadVersus still returns roundState to 0.
constexpr int kNobody = -1;

// The counter rule: seat 0 won when only its counter grew past the saved one, seat 1 likewise.
int CounterWinner(uint32_t c0, uint32_t s0, uint32_t c1, uint32_t s1) {
    // Seat 0 wins when its counter grew and seat 1's did not. With saved 3 and 5 and current 4 and
    // 5, the result is 0. If both counters grew, or neither did, there is no winner.
    if (c0 > s0 && c1 <= s1) return 0;
    if (c0 <= s0 && c1 > s1) return 1;
    return kNobody;
}

// The seat with the larger value wins: 7 against 3 gives 0, and equal values give kNobody.
int Higher(uint32_t seat0, uint32_t seat1) { return seat0 > seat1 ? 0 : seat1 > seat0 ? 1 : kNobody; }

// How a title shows that a seat takes part in the game.
enum class InGameKind { Bits, Bytes, Spf2t };
// For Bits only a is read, since Bits() sets b to 0. Spf2t reads its own fixed addresses and
// ignores both a and b.
struct InGameTest {
    InGameKind kind;
    uint32_t a, b;  // Bits: the byte (bit 0 seat 0, bit 1 seat 1); Bytes: seat 0's and seat 1's byte
};
constexpr InGameTest kNeoGeoInGame = {InGameKind::Bytes, 0x33DB7, 0x33DB6};

// One rule set per title. ReadVersus calls start only while roundState is 0 and end only while it
// is 1, so a round can never start and end on the same call.
struct VersusRules {
    bool (*start)(const uint8_t* m);
    bool (*end)(const uint8_t* m, int* winner);
    InGameTest inGame;
    void (*reset)();     // at installation, where the title resets its private state
    void (*after)(const uint8_t* m);  // at the end of every call
};

// Private state of the titles.
struct {
    // Set by the first condition of a TwoStep start. Each title's end and reset clear it, and
    // sfiii3n also clears it on start.
    bool sfiii3nArmed, ssf2tArmed, sfa3Armed, sfa2Armed, killbldArmed;
    // DoubledrStart forces any value other than 0 or 1 back to 0 before using it.
    int doubledrArmed;
    // Start writes these and end compares against them. They are zeroed at installation by
    // ResetCounters or Sfiii3nReset, depending on the title.
    uint32_t s0, s1;  // counters saved at round start (one title runs at a time)
} g_v;
// StrhoopAfter rewrites this on every call. StrhoopStart needs it to be 512 while the current word
// is 345, so the start fires on the call where the value changes.
uint32_t g_strhoopPrevious = 0;          // survives the installer
// The mode is chosen by Ssideki3Start and picks which end test applies. PreviousK is the dword
// Ssideki3After saved on the previous call, and both start paths need it to be 0.
uint32_t g_ssideki3Mode = 0, g_ssideki3PreviousK = 0;

// Null until InstallVersus runs. ReadVersus does nothing while it is null.
const VersusRules* g_rules = nullptr;

// Example for Bits: a byte of 2 sets seat 0 out of the game and seat 1 in. For Bytes, a seat
// counts as in only when its byte is exactly 1.
void SetInGame(const uint8_t* m, const InGameTest& t) {
    VersusSeat* seats = g_matchState.versus;
    switch (t.kind) {
    case InGameKind::Bits:
        seats[0].inGame = B(m, t.a) & 1;
        seats[1].inGame = (B(m, t.a) >> 1) & 1;
        break;
    case InGameKind::Bytes:
        seats[0].inGame = B(m, t.a) == 1;
        seats[1].inGame = B(m, t.b) == 1;
        break;
    case InGameKind::Spf2t: {
        uint32_t v = B(m, 0x380A9);
        if (B(m, 0x3808C) < 4) v |= B(m, 0x3808C);
        // When the combined gate value is 0, the seats keep whatever inGame values they had
        // before.
        if (v == 0) break;
        seats[0].inGame = B(m, 0x3839F) == 0;
        seats[1].inGame = B(m, 0x3879F) == 0;
        break;
    }
    }
}

// Only 0 or 1 count. A winner of 1 adds a win to seat 1 and a loss to seat 0.
void Count(int winner) {
    if (winner != 0 && winner != 1) return;
    ++g_matchState.versus[winner].wins;
    ++g_matchState.versus[1 - winner].losses;
}

// Runs one step of the round machine on each call. State 0 waits for the title's start test, state
// 1 waits for its end test, and any other value is forced back to 0. It always returns 0. A null
// block or missing rules skip everything, including the after hook.
int32_t ReadVersus(uint8_t* m) {
    if (!m || !g_rules) return 0;
    GameStateRecord& s = g_matchState;
    if (s.roundState == 0) {
        if (g_rules->start(m)) s.roundState = 1;
    } else if (s.roundState == 1) {
        int winner = kNobody;
        if (g_rules->end(m, &winner)) {
            s.roundState = 0;
            Count(winner);
        }
    } else {
        s.roundState = 0;
    }
    // In-game flags are refreshed on every call, whatever the round state.
    SetInGame(m, g_rules->inGame);
    // Runs last, so whatever it saves reflects this call and acts as the previous value on the
    // next call.
    if (g_rules->after) g_rules->after(m);
    return 0;
}

// Two-step starts: the first condition arms, the second (only while armed) starts.
bool TwoStep(bool* armed, bool first, bool second, bool clearOnStart) {
    // Arming and starting cannot happen on the same call. If first holds on call n, the flag is
    // armed and false is returned; a later call where second holds returns true. With clearOnStart
    // false, the flag stays armed until the title's end or reset clears it.
    if (!*armed) {
        if (first) *armed = true;
        return false;
    }
    if (!second) return false;
    if (clearOnStart) *armed = false;
    return true;
}

// Result bytes of the kof family: 1 seat 1 wins, 2 seat 0 wins.
int KofResult(uint32_t r) { return r == 1 ? 1 : r == 2 ? 0 : kNobody; }

// kof98
bool Kof98Start(const uint8_t* m) { return Sig(m, 0x12186, 0x125C6); }
bool Kof98End(const uint8_t* m, int* w) {
    // The round ends when either tile matches its value. The winner comes from the result byte: 1
    // means seat 1, 2 means seat 0, and anything else means no winner.
    if (Tile(m, 0x145F4, 0xBD00) != 58294 && Tile(m, 0x14402, 0x4080) != 36304) return false;
    *w = KofResult(B(m, 0x32C34));
    return true;
}

// sf2ce
bool Sf2ceStart(const uint8_t* m) {
    // All four conditions must hold on the same call.
    return D(m, 0x10070) == 0x00900050 && W(m, 0x10074) == 32725 && B(m, 0x3864D) == 1 && B(m, 0x3894D) == 1;
}
bool Sf2ceEnd(const uint8_t* m, int* w) {
    // Either of two screen layouts qualifies. The two values are read signed; with a = 2 and b =
    // 1, seat 0 wins, and equal values give no winner.
    const bool screen = (D(m, 0x10070) == 0x00900050 && W(m, 0x10074) == 32725) ||
                        (D(m, 0x18070) == 0x00A000E0 && W(m, 0x18074) == 32725);
    const int a = SB(m, 0x3864F), b = SB(m, 0x3894F);
    if (!screen || !(a > 0 || b >= 1)) return false;
    *w = a > b ? 0 : a < b ? 1 : kNobody;
    return true;
}

// spf2t
bool Spf2tStart(const uint8_t* m) {
    return W(m, 0xB58) == 1339 && W(m, 0xB60) == 1365 && B(m, 0x3839F) == 0 && B(m, 0x3879F) == 0 &&
           B(m, 0x38106) == 0 && B(m, 0x3810B) == 0x3B;
}
bool Spf2tEnd(const uint8_t* m, int* w) {
    // The mapping is the reverse of KofResult: result byte 1 gives seat 0 and 2 gives seat 1.
    if (B(m, 0x3810C) != 3) return false;
    const uint32_t r = B(m, 0x3810D);
    *w = r == 1 ? 0 : r == 2 ? 1 : kNobody;
    return true;
}

// samsho4
bool Samsho4Start(const uint8_t* m) {
    return Pair(m, 0x123CE, 0x1260E, 0x3B8, 0x3B8) && B(m, 0x2C0CA) == 3 && SB(m, 0x2C463) == 0 &&
           SB(m, 0x2C663) == 0;
}
bool Samsho4End(const uint8_t* m, int* w) {
    const int a = SB(m, 0x2C463), b = SB(m, 0x2C663);
    // The round ends when either value reaches 2, except when both are exactly 2. For example, a =
    // 2 and b = 1 gives seat 0.
    if (!((a >= 2 || b >= 2) && !(a == 2 && b == 2))) return false;
    *w = a > b ? 0 : a < b ? 1 : kNobody;
    return true;
}

// sfiii3n
bool Sfiii3nStart(const uint8_t* m) {
    // Arms on 0x63 and starts on 0x62, with the ready byte set both times. At start it saves both
    // counters for the end's comparison.
    const bool ready = B(m, 0x11BB6) == 1;
    if (!TwoStep(&g_v.sfiii3nArmed, B(m, 0x11B74) == 0x63 && ready, B(m, 0x11B74) == 0x62 && ready, true))
        return false;
    g_v.s0 = W(m, 0x174D6);
    g_v.s1 = W(m, 0x174D4);
    return true;
}
bool Sfiii3nEnd(const uint8_t* m, int* w) {
    const uint32_t c0 = W(m, 0x174D6), c1 = W(m, 0x174D4);
    // The round ends when a counter moved or the ready byte dropped to 0. If it ended only because
    // the byte dropped, with the counters unchanged, there is no winner.
    if (c0 == g_v.s0 && c1 == g_v.s1 && B(m, 0x11BB6) != 0) return false;
    *w = CounterWinner(c0, g_v.s0, c1, g_v.s1);
    g_v.sfiii3nArmed = false;
    return true;
}
// InstallVersus calls this so that a new installation never inherits an armed flag or old
// counters.
void Sfiii3nReset() {
    g_v.sfiii3nArmed = false;
    g_v.s0 = g_v.s1 = 0;
}

// samsho2
bool InBand(uint32_t v) { return v >= 864 && v <= 875; }
// Both band words must lie outside 864..875 (inclusive) at the start.
bool Samsho2Start(const uint8_t* m) {
    return Pair(m, 0x12048, 0x1204A, 0x4A4, 0x4A5) && Pair(m, 0x12988, 0x1298A, 0x4A6, 0x4A7) &&
           B(m, 0x24AEC) == 3 && !InBand(W12(m, 0x1208E)) && !InBand(W12(m, 0x128CE));
}
bool Samsho2End(const uint8_t* m, int* w) {
    // The round ends when either word enters the band or the byte at 0x24AEC stops being 3. If
    // both words are in the band, x wins, so seat 0 gets the round.
    const bool x = InBand(W12(m, 0x1218E)), y = InBand(W12(m, 0x127CE));
    if (!x && !y && B(m, 0x24AEC) == 3) return false;
    *w = x ? 0 : y ? 1 : kNobody;
    return true;
}

// kof2002
bool Kof2002Start(const uint8_t* m) { return Sig(m, 0x121C6, 0x125C6); }
bool Kof2002End(const uint8_t* m, int* w) {
    // Any one of the three tile values ends the round.
    if (Tile(m, 0x14402, 0x4080) != 22214 && Tile(m, 0x1442A, 0x4A80) != 0x7E977 &&
        Tile(m, 0x1462E, 0xCB80) != 22404)
        return false;
    *w = KofResult(B(m, 0x322A8));
    return true;
}

// lastbld2
bool Lastbld2Start(const uint8_t* m) {
    const uint32_t p = W12(m, 0x121C4), q = W12(m, 0x12584);
    const bool second = (W12(m, 0x12392) != 0xD39 && Pair(m, 0x12404, 0x127C4, 0x320, 0x320)) ||
                        (p == 0x343 && q == 0x342) || (p == 0x342 && q == 0x343);
    return Pair(m, 0x1208A, 0x1294A, 0xE62, 0xE6B) && second && Pair(m, 0x1208C, 0x1290C, 0x300, 0x300);
}
bool Lastbld2End(const uint8_t* m, int* w) {
    const uint32_t x = W12(m, 0x1210C), y = W12(m, 0x1288C);
    // Only x at 0xE7C means seat 0 and only y means seat 1. Both or neither fall through to the
    // three pair tests, which end the round without a winner; failing those, the round continues.
    if (x == 0xE7C && y != 0xE7C) *w = 0;
    else if (x != 0xE7C && y == 0xE7C) *w = 1;
    else if (Pair(m, 0x12610, 0x12650, 0x3B2, 0x3A5) && Pair(m, 0x12690, 0x126D0, 0x3B3, 0x3B5) &&
             Pair(m, 0x12710, 0x12750, 0x3AC, 0x3B4))
        *w = kNobody;
    else return false;
    return true;
}

// ssf2t
uint32_t Ssf2tN(const uint8_t* m) { return B(m, 0x387DD) * 256 + B(m, 0x38BDD); }
bool Ssf2tStart(const uint8_t* m) {
    const bool n = Ssf2tN(m) == 257;
    return TwoStep(&g_v.ssf2tArmed, B(m, 0x38DCF) == 153 && n, B(m, 0x38DCF) == 152 && n, false);
}
bool Ssf2tEnd(const uint8_t* m, int* w) {
    const uint32_t n = Ssf2tN(m);
    // 256 gives seat 0, 1 gives seat 1, and 0 ends the round with no winner. Start required 257,
    // so the end waits for one of the bytes to drop.
    if (n != 0 && n != 1 && n != 256) return false;
    *w = n == 256 ? 0 : n == 1 ? 1 : kNobody;
    g_v.ssf2tArmed = false;
    return true;
}
void Ssf2tReset() { g_v.ssf2tArmed = false; }

// sfa3 and sfa2: the same tests on their own addresses.
struct SfaAddresses {
    // n1 and n0 are combined as n1 * 256 + n0. A result byte of 2 marks that seat's win.
    uint32_t n1, n0, result0, result1;
};
constexpr SfaAddresses kSfa3 = {0x38924, 0x38524, 0x38527, 0x38927};
constexpr SfaAddresses kSfa2 = {0x388A4, 0x384A4, 0x384A7, 0x388A7};
bool SfaStart(const uint8_t* m, const SfaAddresses& a, bool* armed) {
    // True only when both n bytes are 0.
    const bool n = B(m, a.n1) * 256 + B(m, a.n0) == 0;
    return TwoStep(armed, B(m, 0x38108) == 0x63 && n, B(m, 0x38108) == 0x62 && n, false);
}
bool SfaEnd(const uint8_t* m, const SfaAddresses& a, bool* armed, int* w) {
    const bool r0 = B(m, a.result0) == 2, r1 = B(m, a.result1) == 2;
    // The round ends when either result byte is 2 or both n bytes are 1 (257). If both result
    // bytes are 2, seat 0 wins.
    if (!r0 && !r1 && B(m, a.n1) * 256 + B(m, a.n0) != 257) return false;
    *w = r0 ? 0 : r1 ? 1 : kNobody;
    *armed = false;
    return true;
}
bool Sfa3Start(const uint8_t* m) { return SfaStart(m, kSfa3, &g_v.sfa3Armed); }
bool Sfa3End(const uint8_t* m, int* w) { return SfaEnd(m, kSfa3, &g_v.sfa3Armed, w); }
void Sfa3Reset() { g_v.sfa3Armed = false; }
bool Sfa2Start(const uint8_t* m) { return SfaStart(m, kSfa2, &g_v.sfa2Armed); }
bool Sfa2End(const uint8_t* m, int* w) { return SfaEnd(m, kSfa2, &g_v.sfa2Armed, w); }
void Sfa2Reset() { g_v.sfa2Armed = false; }

// doubledr
bool DoubledrStart(const uint8_t* m) {
    if (g_v.doubledrArmed != 0 && g_v.doubledrArmed != 1) g_v.doubledrArmed = 0;
    const uint32_t t = W12(m, 0x12384), u = W12(m, 0x127C4);
    // Both words must lie in 1760..1769, inclusive.
    const bool fit = t >= 1760 && t <= 1769 && u >= 1760 && u <= 1769;
    if (!g_v.doubledrArmed) {
        if (B(m, 0x26243) == 153 && fit) g_v.doubledrArmed = 1;
        return false;
    }
    // Unlike TwoStep with clearOnStart false, this title disarms on start rather than on end.
    if (!(B(m, 0x26243) == 152 && fit)) return false;
    g_v.doubledrArmed = 0;
    return true;
}
bool DoubledrEnd(const uint8_t* m, int* w) {
    const bool r0 = B(m, 0x26295) == 2;
    if (!r0 && B(m, 0x26294) != 2) return false;
    *w = B(m, 0x24451) != B(m, 0x24551) ? (r0 ? 0 : 1) : kNobody;
    return true;
}
void DoubledrReset() { g_v.doubledrArmed = 0; }

// Shared reset for the titles that only use the saved counters.
void ResetCounters() { g_v.s0 = g_v.s1 = 0; }

// pbobblen
bool PbobblenStart(const uint8_t* m) {
    // This can hold on many calls in a row, but only the first matters because roundState then
    // moves to 1 and start is no longer called.
    if (!(Pair(m, 0x120C4, 0x12704, 0x331, 0x332) && W12(m, 0x12770) != 0xD31)) return false;
    g_v.s0 = B(m, 0x26274);
    g_v.s1 = B(m, 0x26276);
    return true;
}
bool PbobblenEnd(const uint8_t* m, int* w) {
    const uint32_t c0 = B(m, 0x26274), c1 = B(m, 0x26276);
    // The round ends only when a counter changed and the start pair is gone.
    if ((c0 == g_v.s0 && c1 == g_v.s1) || Pair(m, 0x120C4, 0x12704, 0x331, 0x332)) return false;
    *w = CounterWinner(c0, g_v.s0, c1, g_v.s1);
    return true;
}

// rbffspec and rbff2: a signature, a start gate and counters; rbff2 has a tile band.
struct RbfAddresses {
    // zeroWord must be 0 and oneByte must be 1 for a start. counter0 and counter1 are the seats'
    // counters.
    uint32_t zeroWord, oneByte, counter0, counter1;
};
constexpr RbfAddresses kRbffspec = {0x2AA80, 0x2AA36, 0x2AA90, 0x2AA92};
constexpr RbfAddresses kRbff2 = {0x2BC0C, 0x2BBB8, 0x2BC1A, 0x2BC1C};
bool RbfSig(const uint8_t* m) { return Pair(m, 0x120C6, 0x128C6, 0x7DF, 0x7CB); }
bool RbfStart(const uint8_t* m, const RbfAddresses& a) {
    if (!(RbfSig(m) && W(m, a.zeroWord) == 0 && B(m, a.oneByte) == 1)) return false;
    g_v.s0 = W(m, a.counter0);
    g_v.s1 = W(m, a.counter1);
    return true;
}
bool RbfEnd(const uint8_t* m, const RbfAddresses& a, bool tileEnd, int* w) {
    const uint32_t c0 = W(m, a.counter0), c1 = W(m, a.counter1);
    // A tile end ends the round with no winner. Otherwise a counter must have changed and the
    // signature must be gone, and CounterWinner decides.
    if (!tileEnd && !((c0 != g_v.s0 || c1 != g_v.s1) && !RbfSig(m))) return false;
    *w = tileEnd ? kNobody : CounterWinner(c0, g_v.s0, c1, g_v.s1);
    return true;
}
bool RbffspecStart(const uint8_t* m) { return RbfStart(m, kRbffspec); }
bool RbffspecEnd(const uint8_t* m, int* w) { return RbfEnd(m, kRbffspec, Tile(m, 0x14402, 0x4080) == 0x1040B, w); }
bool InRbff2Band(uint32_t t) { return t >= 225201 && t <= 225553; }
bool Rbff2Start(const uint8_t* m) { return RbfStart(m, kRbff2); }
bool Rbff2End(const uint8_t* m, int* w) {
    // Either tile inside 225201..225553 (inclusive) ends the round.
    const bool k = InRbff2Band(Tile(m, 0x14402, 0x4080)) || InRbff2Band(Tile(m, 0x14580, 0xA004));
    return RbfEnd(m, kRbff2, k, w);
}

// garou
bool GarouSig(const uint8_t* m) { return Pair(m, 0x12444, 0x12584, 0x522, 0x523); }
bool GarouStart(const uint8_t* m) {
    if (!(GarouSig(m) && W(m, 0x2B474) == 0 && B(m, 0x2B43C) == 1)) return false;
    g_v.s0 = W(m, 0x2B482);
    g_v.s1 = W(m, 0x2B484);
    return true;
}
bool GarouEnd(const uint8_t* m, int* w) {
    uint32_t p = 0, q = 0;
    // If both sprites show, the second one's tiles replace the first's. If neither shows, p and q
    // stay 0 and the tile end cannot match.
    if (ShowsSprite(m, 0x14402)) {
        p = Tile(m, 0x14402, 0x4080);
        q = Tile(m, 0x14402, 0x40C0);
    }
    if (ShowsSprite(m, 0x1457E)) {
        p = Tile(m, 0x1457E, 0x9F80);
        q = Tile(m, 0x1457E, 0x9FC0);
    }
    const bool z = p == 0x79198 && q == 0x67F50;
    const uint32_t c0 = W(m, 0x2B482), c1 = W(m, 0x2B484);
    if (!z && !((c0 != g_v.s0 || c1 != g_v.s1) && !GarouSig(m))) return false;
    *w = z ? kNobody : CounterWinner(c0, g_v.s0, c1, g_v.s1);
    return true;
}

// kof2000
bool Kof2000Start(const uint8_t* m) { return Sig(m, 0x12186, 0x12606); }
bool Kof2000End(const uint8_t* m, int* w) {
    const uint32_t r = B(m, 0x32BE0);
    // A result byte of 3 ends the round on its own, as a draw under KofResult. A byte of 1 or 2
    // also needs the tile value.
    if (!((Tile(m, 0x146A8, 0xEA00) == 35612 && r >= 1 && r <= 3) || r == 3)) return false;
    *w = KofResult(r);
    return true;
}

// kof99
bool Kof99Start(const uint8_t* m) { return Sig(m, 0x12186, 0x125C6) && B(m, 0x32B80) == 0; }
bool Kof99End(const uint8_t* m, int* w) {
    const uint32_t r = B(m, 0x32B80);
    // The start required this byte to be 0. The end waits for it to become 1 to 3 and for the
    // signature to disappear.
    if (!(r >= 1 && r <= 3 && !Sig(m, 0x12186, 0x125C6))) return false;
    *w = KofResult(r);
    return true;
}

// kof95
bool Kof95Start(const uint8_t* m) {
    if (!Sig(m, 0x12186, 0x12606)) return false;
    g_v.s0 = W(m, 0x31E62);
    g_v.s1 = W(m, 0x31E64);
    return true;
}
bool Kof95End(const uint8_t* m, int* w) {
    uint32_t p = 0;
    // The second sprite's tile overrides the first's when both show.
    if (ShowsSprite(m, 0x14572)) p = Tile(m, 0x14572, 0x4080);
    if (ShowsSprite(m, 0x14632)) p = Tile(m, 0x14632, 0x9F80);
    const uint32_t c0 = W(m, 0x31E62), c1 = W(m, 0x31E64);
    const bool tileEnd = p == 0x30E26;
    // The tile end gives no winner. Otherwise any counter change ends the round and CounterWinner
    // decides.
    if (!tileEnd && c0 == g_v.s0 && c1 == g_v.s1) return false;
    *w = tileEnd ? kNobody : CounterWinner(c0, g_v.s0, c1, g_v.s1);
    return true;
}

// kabukikl: W12 pairs (x, x + 2).
struct KPair {
    uint32_t p, q;
    bool operator==(const KPair& o) const { return p == o.p && q == o.q; }
};
// Reads the word at x and the one at x + 2 as a pair.
KPair Pr(const uint8_t* m, uint32_t x) { return {W12(m, x), W12(m, x + 2)}; }
constexpr KPair kKA = {0x4A0, 0x5A0}, kKF = {0x420, 0x420}, kKK = {0x493, 0x593}, kKG = {0xF07, 0xF17};
// Read as: ((P1 = A or W12(0x120C4) = 0x350) and P2 = A, or P1 = A and W12(0x12684) = 0x350),
// and both F pairs.
bool KabukiklStart(const uint8_t* m) {
    const bool p1 = Pr(m, 0x120C4) == kKA, p2 = Pr(m, 0x12684) == kKA;
    const bool players = ((p1 || W12(m, 0x120C4) == 0x350) && p2) || (p1 && W12(m, 0x12684) == 0x350);
    return players && Pr(m, 0x1240A) == kKF && Pr(m, 0x1258A) == kKF;
}
bool KabukiklEnd(const uint8_t* m, int* w) {
    const KPair e = Pr(m, 0x12084), f = Pr(m, 0x126C4), g = Pr(m, 0x1238A), h = Pr(m, 0x1260A);
    // The round ends when either player pair equals K, or the two side pairs are G and F in either
    // order.
    if (!(e == kKK || f == kKK || (g == kKG && h == kKF) || (g == kKF && h == kKG))) return false;
    // If e and f are both K, neither winner branch matches, so the round ends with no winner.
    if ((e == kKF && f == kKK) || (g == kKG && h == kKF)) *w = 0;
    else if ((e == kKK && f == kKF) || (g == kKF && h == kKG)) *w = 1;
    else *w = kNobody;
    return true;
}

// sdodgeb
bool SdodgebStart(const uint8_t* m) {
    return (Pair(m, 0x12106, 0x12146, 0xB60, 0xB61) || Pair(m, 0x12606, 0x12646, 0xB60, 0xB61)) &&
           B(m, 0x2A5AA) == 0x60;
}
bool SdodgebEnd(const uint8_t* m, int* w) {
    // Seat 0's pair is tested first, so it wins if both match.
    if (Pair(m, 0x12150, 0x12152, 0x36E, 0x37E)) *w = 0;
    else if (Pair(m, 0x12850, 0x12852, 0x36E, 0x37E)) *w = 1;
    else return false;
    return true;
}

// strhoop
uint32_t BcdBytes(const uint8_t* m, uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    // Each byte holds two decimal digits, high nibble first, and the bytes are joined in argument
    // order. For example, bytes 0x12, 0x34, 0x00 and 0x05 give 12340005.
    uint32_t v = 0;
    for (uint32_t x : {a, b, c, d}) v = v * 100 + (B(m, x) >> 4) * 10 + (B(m, x) & 0xF);
    return v;
}
bool StrhoopStart(const uint8_t* m) {
    return Pair(m, 0x124C4, 0x124C6, 0x674, 0x675) && Pair(m, 0x12504, 0x12506, 0x676, 0x677) &&
           W(m, 0x24A3E) == 257 && g_strhoopPrevious == 512 && W(m, 0x25A52) == 345;
}
bool StrhoopEnd(const uint8_t* m, int* w) {
    const uint32_t a = B(m, 0x24A3E), b = B(m, 0x24A3F);
    auto ends = [](uint32_t v) { return v == 0 || v == 2 || v == 4; };
    // The round ends when either byte is 0, 2 or 4.
    if (!ends(a) && !ends(b)) return false;
    *w = Higher(BcdBytes(m, 0x25A09, 0x25A08, 0x25A0B, 0x25A0A), BcdBytes(m, 0x25A0D, 0x25A0C, 0x25A0F, 0x25A0E));
    return true;
}
void StrhoopAfter(const uint8_t* m) { g_strhoopPrevious = W(m, 0x25A52); }

// ssideki3
bool Ssideki3FirstPairs(const uint8_t* m) {
    return Pair(m, 0x12446, 0x12448, 0xA97, 0xA9B) && Pair(m, 0x12486, 0x12488, 0xA98, 0xA9C);
}
bool Ssideki3Start(const uint8_t* m) {
    const uint32_t k = D(m, 0x2917A);
    // The mode-1 start is tried first. Both starts need the previous dword to be 0, so each fires
    // only on a change from it.
    if (Ssideki3FirstPairs(m) && W(m, 0x291F2) == 257 && g_ssideki3PreviousK == 0 && k == 0x02270000) {
        g_ssideki3Mode = 1;
        return true;
    }
    if (Pair(m, 0x12418, 0x1241A, 0x651, 0x653) && Pair(m, 0x125D8, 0x125DA, 0x64A, 0x64C) &&
        W(m, 0x291F2) == 257 && g_ssideki3PreviousK == 0) {
        g_ssideki3Mode = 0;
        return true;
    }
    return false;
}
bool Ssideki3End(const uint8_t* m, int* w) {
    if (g_ssideki3Mode == 1) {
        // Mode 1 ends only when both start pairs are gone and the dword is back to 0.
        if (Pair(m, 0x12446, 0x12448, 0xA97, 0xA9B) || Pair(m, 0x12486, 0x12488, 0xA98, 0xA9C) ||
            D(m, 0x2917A) != 0)
            return false;
        *w = Higher(B(m, 0x291EB), B(m, 0x291EF));
        return true;
    }
    const uint32_t v = W(m, 0x291F2);
    // The start needed 257 here; the round ends on 256, 1 or 0. Seat 0's value is read from
    // 0x291F3.
    if (v != 256 && v != 1 && v != 0) return false;
    *w = Higher(B(m, 0x291F3), B(m, 0x291F2));
    return true;
}
void Ssideki3After(const uint8_t* m) { g_ssideki3PreviousK = D(m, 0x2917A); }

// killbld: the sum in unsigned 32-bit arithmetic.
bool KillbldM(const uint8_t* m) {
    // All terms are unsigned, so the sum is taken modulo 2^32.
    const uint32_t sum = W(m, 0x34114) + B(m, 0x3417C) * 65536u + B(m, 0x3417D) * 16777216u;
    return sum == 0xC037C037u;
}
bool KillbldStart(const uint8_t* m) {
    const bool k = KillbldM(m);
    return TwoStep(&g_v.killbldArmed, B(m, 0xB3EE) == 0x63 && k, B(m, 0xB3EE) == 0x62 && k, false);
}
bool KillbldEnd(const uint8_t* m, int* w) {
    const uint32_t a = B(m, 0x11E06), b = B(m, 0x11FC4);
    // The round ends when either byte is 2. The higher byte wins and equal bytes give no winner.
    if (a != 2 && b != 2) return false;
    *w = Higher(a, b);
    g_v.killbldArmed = false;
    return true;
}
void KillbldReset() { g_v.killbldArmed = false; }

// Builds a Bits test, leaving b at 0 because it is unused.
constexpr InGameTest Bits(uint32_t a) { return {InGameKind::Bits, a, 0}; }

// reset is null for titles without private state. Only strhoop and ssideki3 have an after hook.
const VersusRules kKof98 = {Kof98Start, Kof98End, Bits(0x2E7F3), nullptr, nullptr};
const VersusRules kSf2ce = {Sf2ceStart, Sf2ceEnd, Bits(0x382E1), nullptr, nullptr};
const VersusRules kSpf2t = {Spf2tStart, Spf2tEnd, {InGameKind::Spf2t, 0, 0}, nullptr, nullptr};
const VersusRules kSamsho4 = {Samsho4Start, Samsho4End, kNeoGeoInGame, nullptr, nullptr};
const VersusRules kSfiii3n = {Sfiii3nStart, Sfiii3nEnd, {InGameKind::Bytes, 0x15EE1, 0x15EE0}, Sfiii3nReset, nullptr};
const VersusRules kSamsho2 = {Samsho2Start, Samsho2End, kNeoGeoInGame, nullptr, nullptr};
const VersusRules kKof2002 = {Kof2002Start, Kof2002End, Bits(0x2E7A2), nullptr, nullptr};
const VersusRules kLastbld2 = {Lastbld2Start, Lastbld2End, kNeoGeoInGame, nullptr, nullptr};
const VersusRules kSsf2t = {Ssf2tStart, Ssf2tEnd, Bits(0x382F1), Ssf2tReset, nullptr};
const VersusRules kSfa3Rules = {Sfa3Start, Sfa3End, Bits(0x380A9), Sfa3Reset, nullptr};
const VersusRules kSfa2Rules = {Sfa2Start, Sfa2End, Bits(0x380A9), Sfa2Reset, nullptr};
const VersusRules kDoubledr = {DoubledrStart, DoubledrEnd, kNeoGeoInGame, DoubledrReset, nullptr};
const VersusRules kPbobblen = {PbobblenStart, PbobblenEnd, kNeoGeoInGame, ResetCounters, nullptr};
const VersusRules kRbffspecRules = {RbffspecStart, RbffspecEnd, kNeoGeoInGame, ResetCounters, nullptr};
const VersusRules kRbff2Rules = {Rbff2Start, Rbff2End, kNeoGeoInGame, ResetCounters, nullptr};
const VersusRules kGarou = {GarouStart, GarouEnd, Bits(0x24026), ResetCounters, nullptr};
const VersusRules kKof2000 = {Kof2000Start, Kof2000End, Bits(0x2E7B6), nullptr, nullptr};
const VersusRules kKof99 = {Kof99Start, Kof99End, Bits(0x2E7B6), nullptr, nullptr};
const VersusRules kKof95 = {Kof95Start, Kof95End, Bits(0x2E7EE), ResetCounters, nullptr};
const VersusRules kKabukikl = {KabukiklStart, KabukiklEnd, Bits(0x290AF), nullptr, nullptr};
const VersusRules kSdodgeb = {SdodgebStart, SdodgebEnd, kNeoGeoInGame, nullptr, nullptr};
const VersusRules kStrhoop = {StrhoopStart, StrhoopEnd, kNeoGeoInGame, nullptr, StrhoopAfter};
const VersusRules kSsideki3 = {Ssideki3Start, Ssideki3End, kNeoGeoInGame, nullptr, Ssideki3After};
const VersusRules kKillbld = {KillbldStart, KillbldEnd, {InGameKind::Bytes, 0x11E10, 0x11FCE}, KillbldReset, nullptr};

// Clears the tallies and round state, runs the title's reset, and only then publishes g_rules and
// g_matchReader, so the reader never sees the previous title's rules. The strhoop and ssideki3
// previous values are not cleared here.
void InstallVersus(const VersusRules& rules) {
    GameStateRecord& s = g_matchState;
    s.readerInstalled = 1;
    s.kind = kMatchVersus;
    s.roundState = 0;
    for (VersusSeat& seat : s.versus) {
        seat.wins = seat.losses = 0;
        seat.inGame = 0;
    }
    if (rules.reset) rules.reset();
    g_rules = &rules;
    g_matchReader = ReadVersus;
}

// Gives each rule table its own argument-free installer function, which the title table stores.
template <const VersusRules& R>
void Install() {
    InstallVersus(R);
}

}  // namespace

const MatchTitle kVersusTitles[24] = {
    {u"kof98", Install<kKof98>},       {u"sf2ce", Install<kSf2ce>},       {u"spf2t", Install<kSpf2t>},
    {u"samsho4", Install<kSamsho4>},   {u"sfiii3n", Install<kSfiii3n>},   {u"samsho2", Install<kSamsho2>},
    {u"kof2002", Install<kKof2002>},   {u"lastbld2", Install<kLastbld2>}, {u"ssf2t", Install<kSsf2t>},
    {u"sfa3", Install<kSfa3Rules>},    {u"sfa2", Install<kSfa2Rules>},    {u"doubledr", Install<kDoubledr>},
    {u"pbobblen", Install<kPbobblen>}, {u"rbffspec", Install<kRbffspecRules>}, {u"rbff2", Install<kRbff2Rules>},
    {u"garou", Install<kGarou>},       {u"kof2000", Install<kKof2000>},   {u"kof99", Install<kKof99>},
    {u"kof95", Install<kKof95>},       {u"kabukikl", Install<kKabukikl>}, {u"sdodgeb", Install<kSdodgeb>},
    {u"strhoop", Install<kStrhoop>},   {u"ssideki3", Install<kSsideki3>}, {u"killbld", Install<kKillbld>},
};
