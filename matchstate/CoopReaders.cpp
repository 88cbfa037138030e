// The co-operative titles' readers: per seat a score, a start test and an end test; one play
// machine keeps the seat's gain, best gain and frames in play.
#include "matchstate/MatchReaders.h"

using namespace matchmem;

namespace {

// L(a): the high word first.
uint32_t L(const uint8_t* m, uint32_t a) { return W(m, a) << 16 | W(m, a + 2); }
// Eight packed decimal digits.
uint32_t Bcd8(const uint8_t* m, uint32_t a) {
    // L gives the eight digits as nibbles; the loop takes the lowest nibble as units and shifts
    // four bits per digit, so 0x00012345 reads as 5 + 40 + 300 + 2000 + 10000 = 12345.
    uint32_t v = L(m, a), value = 0, weight = 1;
    for (int digit = 0; digit < 8; ++digit, v >>= 4, weight *= 10) value += (v & 0xF) * weight;
    return value;
}

// The memory a title reads: the block itself, or for the pointer-table titles the areas its
// first and third entries point at.
struct View {
    // The block passed to ReadCoop; every non-pointer-table title reads only through this.
    const uint8_t* m;
    // Area(m, 0) for pointer-table titles, else null; ContraScore, BtlcityScore and the Tmnt3
    // tests index it directly.
    const uint8_t* ram;
    // Area(m, 2) for pointer-table titles, else null; only the Btlcity and Tmnt3 start tests read
    // it.
    const uint8_t* r2;
};

// One title's rules: how many seats ReadCoop walks, how each seat's score, start and end are read,
// and the optional hooks. startHook gets the writable block rather than a View.
struct CoopRules {
    int seats;
    uint32_t (*score)(const View& v, int s);
    bool (*start)(const View& v, int s);
    bool (*end)(const View& v, int s);
    void (*inPlayHook)(const View& v, int s);  // each frame in play, before the end test
    void (*startHook)(uint8_t* m, int s);
    // When set, ReadCoop resolves View::ram and View::r2 each frame before any seat is read.
    bool pointerTable;
};

// Set by InstallCoop; while null, ReadCoop returns at once and no seat changes.
const CoopRules* g_rules = nullptr;
// Twelve entries: [s] score, [4 + s] status, [8 + s] life. Null for every title installed through
// Install, so only the Kov tests may read it.
const uint32_t* g_kovAddresses = nullptr;  // the seven-title layout: score, status, life by seat
// Low four bits count the returns left; bit 4 (16) marks a seat whose health has fallen below 1.
int32_t g_captcommLives[kCoopSeats];

// Runs once per frame for the installed title and always returns 0. The score is read for every
// seat, in play or not, so a start can record it as the baseline.
int32_t ReadCoop(uint8_t* m) {
    if (!m || !g_rules) return 0;
    View v = {m, nullptr, nullptr};
    // If either area is null, the whole frame is skipped and no seat's state changes.
    if (g_rules->pointerTable) {
        v.ram = Area(m, 0);
        v.r2 = Area(m, 2);
        if (!v.ram || !v.r2) return 0;  // a null entry reads as a null block
    }
    for (int s = 0; s < g_rules->seats; ++s) {
        CoopSeat& seat = g_matchState.coop[s];
        const uint64_t score = g_rules->score(v, s);
        if (seat.inPlay) {
            // Gain is relative to the score at start; a score below the start gives a negative
            // gain, which never raises bestGain.
            seat.currentGain = int64_t(score - seat.startScore);
            if (seat.currentGain > seat.bestGain) seat.bestGain = seat.currentGain;
            ++seat.playFrames;
            // The hook runs after the frame is counted and before the end test, so a change it
            // makes, such as the Captcomm lives reaching 0, ends the play on that same frame.
            if (g_rules->inPlayHook) g_rules->inPlayHook(v, s);
            if (g_rules->end(v, s)) {
                // Only the current gain is cleared; bestGain and playFrames keep the totals across
                // plays. A seat that ends is not tested for a start until the next frame.
                seat.currentGain = 0;
                seat.inPlay = 0;
            }
        } else if (g_rules->start(v, s)) {
            seat.startScore = score;
            seat.currentGain = 0;
            seat.inPlay = 1;
            if (g_rules->startHook) g_rules->startHook(m, s);
        }
    }
    return 0;
}

// The score lies at Base plus Step per seat; for kWof seat 2 that is 0x37F8C + 8 = 0x37F94.
template <uint32_t Base, uint32_t Step>
uint32_t Bcd8Score(const View& v, int s) { return Bcd8(v.m, Base + Step * uint32_t(s)); }

// wof
bool WofStart(const View& v, int s) { return B(v.m, 0x37CB1 + 0x80 * s) == 2; }
bool WofEnd(const View& v, int s) {
    const uint32_t b = B(v.m, 0x37CB1 + 0x80 * s);
    return b == 6 || b == 10 || b == 8;
}

// s1945p, mslugx, mslug3: the Neo Geo in-game bytes as status.
uint32_t NeoStatus(const View& v, int s) { return B(v.m, s == 0 ? 0x33DB7 : 0x33DB6); }
// The three Neo Geo titles share these tests; seat 0 reads 0x33DB7 and seat 1 reads 0x33DB6.
bool NeoStart(const View& v, int s) { return NeoStatus(v, s) == 1; }
bool NeoEnd(const View& v, int s) {
    const uint32_t b = NeoStatus(v, s);
    return b == 2 || b == 3 || b == 0;
}
// A plain 32-bit value, not packed decimal.
uint32_t S1945pScore(const View& v, int s) { return L(v.m, s == 0 ? 0x240E0 : 0x2413C); }

// ddsom
bool DdsomStart(const View& v, int s) { return B(v.m, 0x38313 + 0x50 * s) == 4 && B(v.m, 0x38031) == 1; }
// Ending uses only the seat's own status byte; the shared byte at 0x38031 matters only for the
// start.
bool DdsomEnd(const View& v, int s) {
    const uint32_t b = B(v.m, 0x38313 + 0x50 * s);
    return b == 8 || b == 10 || b == 0;
}

// dino
bool DinoStart(const View& v, int s) { return B(v.m, 0x3B317 + 0x180 * s) == 6; }
bool DinoEnd(const View& v, int s) {
    const uint32_t b = B(v.m, 0x3B317 + 0x180 * s);
    return b == 8 || b == 12 || b == 10 || b == 0;
}

// captcomm: the lives counter ends a play after the player came back twice.
int32_t CaptcommHealth(const View& v, int s) { return SW(v.m, 0x3A9D0 + 0x100 * s); }
bool CaptcommStart(const View& v, int s) {
    return B(v.m, 0x3AA7E + 0x100 * s) == 4 && B(v.m, 0x3A8BB) == 1 && CaptcommHealth(v, s) > 0;
}
bool CaptcommEnd(const View& v, int s) {
    const uint32_t b = B(v.m, 0x3AA7E + 0x100 * s);
    return b == 6 || b == 0 || b == 8 || b == 10 || b == 12 || b == 2 || g_captcommLives[s] == 0;
}
// Trace: a start sets lives to 2. Health below 1 gives 18, health back gives (18 & 0xF) - 1 = 1,
// below again gives 17, back again gives 0, and CaptcommEnd then holds. While the flag is set and
// health stays below 1, nothing changes.
void CaptcommInPlay(const View& v, int s) {
    int32_t& lives = g_captcommLives[s];
    const int32_t h = CaptcommHealth(v, s);
    if (!(lives & 16) && h < 1) lives += 16;
    else if ((lives & 16) && h > 0) lives = (lives & 0xF) - 1;
}
// Runs after the seat enters play, so each play starts with two returns.
void CaptcommStarted(uint8_t*, int s) { g_captcommLives[s] = 2; }

// knights
int32_t KnightsHealth(const View& v, int s) { return SW(v.m, 0x3ABA4 + 0x120 * s); }
bool KnightsStart(const View& v, int s) {
    return B(v.m, 0x3AC9B + 0x120 * s) == 4 && B(v.m, 0x3A4AB) == 1 && KnightsHealth(v, s) > 0;
}
// Unlike Captcomm, a single drop of health to 0 or below ends the play.
bool KnightsEnd(const View& v, int s) {
    const uint32_t b = B(v.m, 0x3AC9B + 0x120 * s);
    return b == 6 || b == 8 || b == 10 || b == 0 || KnightsHealth(v, s) <= 0;
}

// punisher: a play start also writes 0xFF into the game's byte 0x35B41.
bool PunisherStart(const View& v, int s) { return (B(v.m, 0x35B3C) >> s) & 1; }
bool PunisherEnd(const View& v, int s) {
    return s == 0 ? B(v.m, 0x3AC9B) == 6 || B(v.m, 0x35BA5) == 255 : B(v.m, 0x3ADBB) == 6 || B(v.m, 0x35BA4) == 255;
}
// This is the only hook that writes the block. It writes the same byte whichever seat starts.
void PunisherStarted(uint8_t* m, int) { m[0x35B41] = 0xFF; }

// grdians
uint32_t GrdiansScore(const View& v, int s) { return L(v.m, 0x1622 + 0x80 * s); }
// The score is a raw 32-bit value, and the start also needs the shared byte at 0x131E to be 1.
bool GrdiansStart(const View& v, int s) { return B(v.m, 0x162C + 0x80 * s) == 7 && B(v.m, 0x131E) == 1; }
bool GrdiansEnd(const View& v, int s) {
    const uint32_t b = B(v.m, 0x162C + 0x80 * s);
    return b == 5 || b == 6 || b == 2 || b == 0;
}

// The seven titles of one layout: per seat the score, status and life addresses.
constexpr uint32_t kKovplus[12] = {0x11A74, 0x11D36, 0x11FF8, 0x122BA, 0x11A6B, 0x11D2D,
                                   0x11FEF, 0x122B1, 0x11A6E, 0x11D30, 0x11FF2, 0x122B4};
// For example, kKov seat 1 reads its score at 0x169A0, status at 0x16997 and life at 0x1699A.
constexpr uint32_t kKov[12] = {0x166DE, 0x169A0, 0x16C62, 0x16F24, 0x166D5, 0x16997,
                               0x16C59, 0x16F1B, 0x166D8, 0x1699A, 0x16C5C, 0x16F1E};
constexpr uint32_t kKovsh[12] = {0x11B08, 0x11DE6, 0x120C4, 0x123A2, 0x11AFF, 0x11DDD,
                                 0x120BB, 0x12399, 0x11B02, 0x11DE0, 0x120BE, 0x1239C};
constexpr uint32_t kKov2[12] = {0x186CA, 0x18AD0, 0x18ED6, 0x192DC, 0x186C1, 0x18AC7,
                                0x18ECD, 0x192D3, 0x186C4, 0x18ACA, 0x18ED0, 0x192D6};
constexpr uint32_t kKov2p[12] = {0x13DDE, 0x141E4, 0x145EA, 0x149F0, 0x13DD5, 0x141DB,
                                 0x145E1, 0x149E7, 0x13DD8, 0x141DE, 0x145E4, 0x149EA};
constexpr uint32_t kOrlegend[12] = {0x1C4AE, 0x1C6FA, 0x1C946, 0x1CB92, 0x1C499, 0x1C6E5,
                                    0x1C931, 0x1CB7D, 0x1C4A3, 0x1C6EF, 0x1C93B, 0x1CB87};
constexpr uint32_t kOlds100a[12] = {0x1793A, 0x17BC0, 0x17E46, 0x180CC, 0x17925, 0x17BAB,
                                    0x17E31, 0x180B7, 0x1792F, 0x17BB5, 0x17E3B, 0x180C1};
uint32_t KovScore(const View& v, int s) { return L(v.m, g_kovAddresses[s]); }
// Seat status 2 together with the shared byte at 0x3800 equal to 1.
bool KovStart(const View& v, int s) { return B(v.m, g_kovAddresses[4 + s]) == 2 && B(v.m, 0x3800) == 1; }
bool KovEnd(const View& v, int s) {
    const uint32_t b = B(v.m, g_kovAddresses[4 + s]);
    return b == 3 || b == 6 || b == 0 || B(v.m, g_kovAddresses[8 + s]) == 0;
}

// hook
int32_t HookHealth(const View& v, int s) { return SB(v.m, 0x19339 + 0x80 * s); }
// Eight bytes, each holding one digit in its low nibble, least significant first; the bytes 5, 4,
// 3, 0… give 345.
uint32_t HookScore(const View& v, int s) {
    uint32_t value = 0, weight = 1;
    for (uint32_t i = 0; i < 8; ++i, weight *= 10) value += (B(v.m, 0x19340 + 0x80 * s + i) & 0xF) * weight;
    return value;
}
// Health, read as a signed byte, must be 1 to 50 and equal to the byte after it, with the shared
// byte at 0x110C5 clear.
bool HookStart(const View& v, int s) {
    const int32_t h = HookHealth(v, s);
    return h >= 1 && h <= 50 && h == SB(v.m, 0x1933A + 0x80 * s) && B(v.m, 0x110C5) == 0;
}
bool HookEnd(const View& v, int s) { return HookHealth(v, s) <= 0; }

// nbbatman
uint32_t Bcd2(uint32_t b) { return (b >> 4) * 10 + (b & 0xF); }
// Three packed-decimal bytes with a + 2 the most significant; 0x01, 0x23, 0x45 from a + 2 down
// give 12345.
uint32_t NbbatmanScore(const View& v, int s) {
    const uint32_t a = 0x135B4 + 8 * uint32_t(s);
    return Bcd2(B(v.m, a + 2)) * 10000 + Bcd2(B(v.m, a + 1)) * 100 + Bcd2(B(v.m, a));
}
bool NbbatmanStart(const View& v, int s) { return B(v.m, 0x15222 + 0xC0 * s) == 2; }
// The byte is read signed, so 0 or any value from 0x80 up ends the play.
bool NbbatmanEnd(const View& v, int s) { return SB(v.m, 0x15222 + 0xC0 * s) <= 0; }

// contra, btlcity, tmnt3: the areas of a pointer-table block.
uint32_t ContraScore(const View& v, int s) {
    // A little-endian 16-bit count times 100; the bytes 0x34, 0x12 give 4660 × 100 = 466000.
    const uint32_t x = 0x7E2 + 2 * uint32_t(s);
    return 100 * (uint32_t(v.ram[x]) | uint32_t(v.ram[x + 1]) << 8);
}
bool ContraStart(const View& v, int s) { return v.ram[0x90 + s] == 1 && v.ram[0x38 + s] == 0 && v.ram[0x18] == 5; }
bool ContraEnd(const View& v, int s) { return v.ram[0x38 + s] == 1; }

uint32_t BtlcityScore(const View& v, int s) {
    const uint32_t first = s == 0 ? 0x16 : 0x1E;
    uint32_t value = 0;
    // Six bytes, one digit each, most significant first; 0, 0, 1, 2, 0, 0 give 1200.
    for (uint32_t i = 0; i < 6; ++i) value = value * 10 + v.ram[first + i];
    return value;
}
bool BtlcityStart(const View& v, int s) {
    return v.ram[0x51 + s] != 0 && v.ram[0x68] == 0x80 && v.ram[0x46] == 0 && v.r2[0x25D + 0x60 * s] == 20;
}
bool BtlcityEnd(const View& v, int s) { return v.ram[0x51 + s] == 0 || v.ram[0x68] == 0; }

uint32_t Tmnt3Score(const View& v, int s) {
    // Two packed-decimal bytes, 0x6C + 2s the higher; 0x01, 0x50 give (100 + 50) × 100 = 15000.
    return 100 * (Bcd2(v.ram[0x6C + 2 * s]) * 100 + Bcd2(v.ram[0x6D + 2 * s]));
}
bool Tmnt3Start(const View& v, int s) {
    const uint32_t k = v.ram[0x6A + s];
    return v.ram[0x27] == 0 && (k == 0 || ((k & 0xF) != 0 && k != 0x9F)) && v.ram[0x68 + s] < 4 &&
           v.r2[0x767 + 14 * s] == 0xA1 && v.r2[0x768 + 14 * s] == 0xB0;
}
bool Tmnt3End(const View& v, int s) {
    const uint32_t k = v.ram[0x6A + s];
    // k equal to 0 does not end a play, since the last clause needs a nonzero high nibble; 0x20
    // does end it.
    return v.ram[0x27] != 0 || k == 0x9F || ((k & 0xF0) != 0 && (k & 0xF) == 0);
}

// Fields in order: seats, score, start, end, inPlayHook, startHook, pointerTable.
const CoopRules kWof = {3, Bcd8Score<0x37F8C, 4>, WofStart, WofEnd, nullptr, nullptr, false};
const CoopRules kS1945p = {2, S1945pScore, NeoStart, NeoEnd, nullptr, nullptr, false};
const CoopRules kMslugx = {2, Bcd8Score<0x3046A, 8>, NeoStart, NeoEnd, nullptr, nullptr, false};
const CoopRules kMslug3 = {2, Bcd8Score<0x32D18, 8>, NeoStart, NeoEnd, nullptr, nullptr, false};
const CoopRules kDdsom = {4, Bcd8Score<0x386EE, 0x200>, DdsomStart, DdsomEnd, nullptr, nullptr, false};
const CoopRules kDino = {3, Bcd8Score<0x3B374, 0x180>, DinoStart, DinoEnd, nullptr, nullptr, false};
const CoopRules kCaptcomm = {4, Bcd8Score<0x3AA74, 0x100>, CaptcommStart, CaptcommEnd, CaptcommInPlay, CaptcommStarted,
                             false};
const CoopRules kKnights = {3, Bcd8Score<0x3AC8C, 0x120>, KnightsStart, KnightsEnd, nullptr, nullptr, false};
const CoopRules kPunisher = {2, Bcd8Score<0x35BAA, 4>, PunisherStart, PunisherEnd, nullptr, PunisherStarted, false};
const CoopRules kGrdians = {2, GrdiansScore, GrdiansStart, GrdiansEnd, nullptr, nullptr, false};
// Shared by all seven titles of the Kov layout; only the address array that InstallKov passes
// differs.
const CoopRules kKovFamily = {4, KovScore, KovStart, KovEnd, nullptr, nullptr, false};
const CoopRules kHook = {4, HookScore, HookStart, HookEnd, nullptr, nullptr, false};
const CoopRules kNbbatman = {4, NbbatmanScore, NbbatmanStart, NbbatmanEnd, nullptr, nullptr, false};
// The last three tables are the only ones that set pointerTable.
const CoopRules kContra = {2, ContraScore, ContraStart, ContraEnd, nullptr, nullptr, true};
const CoopRules kBtlcity = {2, BtlcityScore, BtlcityStart, BtlcityEnd, nullptr, nullptr, true};
const CoopRules kTmnt3 = {2, Tmnt3Score, Tmnt3Start, Tmnt3End, nullptr, nullptr, true};

// Seats up to rules.seats are cleared, and the Captcomm lives are cleared whatever the title.
// g_rules is set before ReadCoop is installed, so the reader never runs with an older table.
void InstallCoop(const CoopRules& rules, const uint32_t* kovAddresses) {
    GameStateRecord& s = g_matchState;
    s.readerInstalled = 1;
    s.kind = kMatchCoop;
    s.roundState = 0;
    for (int i = 0; i < rules.seats; ++i) {
        CoopSeat& seat = s.coop[i];
        seat.startScore = 0;
        seat.currentGain = seat.bestGain = 0;
        seat.playFrames = 0;
        seat.inPlay = 0;
    }
    for (int32_t& lives : g_captcommLives) lives = 0;
    g_kovAddresses = kovAddresses;
    g_rules = &rules;
    g_matchReader = ReadCoop;
}

// Binds a rules table at compile time, so each title entry is a plain function taking no
// arguments.
template <const CoopRules& R>
void Install() {
    InstallCoop(R, nullptr);
}
template <const uint32_t (&A)[12]>
void InstallKov() {
    InstallCoop(kKovFamily, A);
}

}  // namespace

// Each of the 22 entries pairs a title name with the installer that readies ReadCoop and the rules
// for that title.
const MatchTitle kCoopTitles[22] = {
    {u"s1945p", Install<kS1945p>},      {u"wof", Install<kWof>},           {u"ddsom", Install<kDdsom>},
    {u"dino", Install<kDino>},          {u"captcomm", Install<kCaptcomm>}, {u"knights", Install<kKnights>},
    {u"punisher", Install<kPunisher>},  {u"kovplus", InstallKov<kKovplus>}, {u"kov", InstallKov<kKov>},
    {u"mslugx", Install<kMslugx>},      {u"grdians", Install<kGrdians>},   {u"mslug3", Install<kMslug3>},
    {u"kovsh", InstallKov<kKovsh>},     {u"kov2", InstallKov<kKov2>},      {u"kov2p", InstallKov<kKov2p>},
    {u"orlegend", InstallKov<kOrlegend>},  {u"hook", Install<kHook>},         {u"nbbatman", Install<kNbbatman>},
    {u"olds100a", InstallKov<kOlds100a>}, {u"contra", Install<kContra>},   {u"btlcity", Install<kBtlcity>},
    {u"tmnt3", Install<kTmnt3>},
};
