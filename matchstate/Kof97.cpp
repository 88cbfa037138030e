// The kof97 reader: a versus reader that also follows each team member's fight, adds the
// match into the detail blocks, and appends readable tables to the statistics files.
#include <algorithm>
#include <cstdio>
#include <string>

#include "matchstate/Kof97Stats.h"
#include "matchstate/MatchReaders.h"
#include "platform/CodePage.h"

using namespace matchmem;

namespace {

// Starting health, guard and stun value for a fight. ReadSnapshot turns a health byte above it
// into 0. A seat still at this health when the opponent's member count moves gets result flag 4.
constexpr uint32_t kFullHealth = 103;
// Offset of work RAM inside the memory image. RamByte and RamWord add it to every game address.
constexpr uint32_t kWorkRam = 0x24000;

// Work RAM as the game sees it: its words are stored with their bytes swapped.
uint32_t RamByte(const uint8_t* m, uint32_t a) { return B(m, kWorkRam + (a ^ 1)); }
// Takes no xor, unlike RamByte. A word is read whole at its even address, so only single bytes
// need the swapped offset.
uint32_t RamWord(const uint8_t* m, uint32_t a) { return W(m, kWorkRam + a); }
// Packed decimal to a number: 0x42 gives 4*10+2 = 42. Nibbles above 9 are not rejected, so 0x1A
// gives 20.
uint32_t Bcd2(uint32_t b) { return (b >> 4) * 10 + (b & 0xF); }

// Indexes one seat's row of a snapshot. kSnapshotWords is the row length, 14.
enum SnapshotWord {
    kHealth, kComboHits, kMember, kSide, kGauge, kStocks, kGaugeFull, kGaugeWord,
    kGuard, kGuardOn, kStun, kStunOn, kDizzy, kTimer, kSnapshotWords
};
// One frame's readings for both seats. RunMatch keeps a copy of the previous frame and compares it
// with the new one.
struct Kof97Snapshot {
    uint32_t seat[2][kSnapshotWords];
};

// Work RAM offsets for one seat. The eleven in the first row are read every frame. mode, table,
// order and mask are read only once, in StartMatch.
struct SeatAddresses {
    uint32_t health, comboHits, member, gauge, gaugeFull, gaugeWord, guard, guardOn, stun, stunOn, dizzy;
    uint32_t mode, table, order, mask;
};
// Indexed by seat, 0 or 1.
constexpr SeatAddresses kSeat[2] = {
    {0x8239, 0x84B0, 0xA84A, 0x81E8, 0x82E3, 0x81EA, 0x8247, 0x8279, 0x823F, 0x8277, 0x822D, 0xA849, 0xA84B,
     0xA851, 0xA857},
    {0x8439, 0x82B0, 0xA85B, 0x83E8, 0x84E3, 0x83EA, 0x8447, 0x8479, 0x843F, 0x8477, 0x842D, 0xA85A, 0xA85C,
     0xA862, 0xA868},
};

// The latest frame read. StartMatch seeds it with starting values so that the first comparison
// sees no spurious change.
Kof97Snapshot g_snapshot;
// Per-seat team state for the current match. StartMatch clears it, EndMatch sets the result
// fields, and AddMatch reads it.
Kof97Team g_teams[2];
// The fight each seat is in now. CloseFights pushes both seats' entries together and then resets
// them, so the two fights vectors grow in step.
Kof97Fight g_open[2];

// Statistics text: a list of lines per seat, and which header went out last (-1 none).
// Both live for the whole program run, so lines a file could not take wait for the next match.
std::vector<std::string> g_lines[2];
// Holds one value for both seats. Once seat 0 has received a header, the same header for seat 1 is
// skipped until a different header has gone out.
int g_lastHeader = -1;

// The five table headers, selected by index. 0 comes before per-event lines, 1 and 2 before
// per-character tables, 3 and 4 before the block totals.
const char16_t* const kHeaders[5] = {
    u"**********************************************************\n人物\t伤害\t连击\t连数\t连伤\t能量\t防伤\t防数\t晕伤\t晕数\n"
    u"----------------------------------------------------------\n",
    u"**********************************************************\n人物\t选用\t首发\t次发\t守底\t杀a\t杀e\t死a\t死e\t平a\t平e\t完胜\t总时a\t总时e\n"
    u"----------------------------------------------------------\n",
    u"**********************************************************\n人物\t连数m\t连伤m\t连数a\t连伤a\t能量a\t能量e\t防伤\t防数\t晕伤\t晕数\t1v3\t翻盘\t反三\n"
    u"----------------------------------------------------------\n",
    u"**********************************************************\n杀a\t杀e\t死a\t死e\t平a\t平e\t完胜\t总时a\t总时e\t连胜\t均时\t最短\n"
    u"----------------------------------------------------------\n",
    u"**********************************************************\n连数m\t连伤m\t连数a\t连伤a\t能量a\t能量e\t防伤\t防数\t晕伤\t晕数\t1v3\t翻盘\t反三\n"
    u"----------------------------------------------------------\n",
};

// Converts the header to GBK bytes and queues it. Text queued by AddLine goes in unconverted.
void WriteHeader(int seat, int header) {
    if (g_lastHeader == header) return;
    const std::u16string text(kHeaders[header]);
    g_lines[seat].push_back(platform::Utf16ToBytes(text.data(), text.size(), platform::kCodePageGbk));
    g_lastHeader = header;
}

// Formats into a 512-byte buffer, and snprintf cuts longer output short. The caller must pass
// arguments that match the format, since nothing here checks them.
template <typename... Args>
void AddLine(int seat, const char* format, Args... args) {
    char line[512];
    std::snprintf(line, sizeof line, format, args...);
    g_lines[seat].push_back(line);
}

// Maps a raw table byte to an id from 0 to 36. Plain values below 32 are kept. Special values 0,
// 21, 22 and 23 become 32 to 35. Anything else, for example a plain 40, becomes 36.
uint32_t CharacterId(uint32_t raw, bool special) {
    if (!special) return raw < 32 ? raw : kKof97OtherCharacter;
    switch (raw) {
    case 0: return 32;
    case 21: return 33;
    case 22: return 34;
    case 23: return 35;
    default: return kKof97OtherCharacter;
    }
}

// Builds the new frame from RAM and the previous frame. The member and side words depend on
// `previous`, so the caller must pass the last snapshot, not a zeroed one.
void ReadSnapshot(const uint8_t* m, uint32_t (&out)[2][kSnapshotWords], const uint32_t (&previous)[2][kSnapshotWords]) {
    for (int s = 0; s < 2; ++s) {
        const SeatAddresses& a = kSeat[s];
        uint32_t* w = out[s];
        const bool mode1 = g_teams[s].mode == 1;
        const uint32_t health = RamByte(m, a.health);
        w[kHealth] = health > kFullHealth ? 0 : health;
        w[kComboHits] = Bcd2(RamByte(m, a.comboHits));
        // The member count is capped at 4 and never drops within a match. Example: previous 1 and
        // a raw 0 still give 1.
        w[kMember] = std::max(previous[s][kMember], std::min<uint32_t>(RamByte(m, a.member), 4));
        // Side is never read from RAM; it carries the seat number set by StartMatch.
        w[kSide] = previous[s][kSide];
        // A mode 1 seat reads its gauge byte as a stock count plus the gauge word. A mode 0 seat
        // reads the gauge and gaugeFull bytes. The fields unused by a mode stay 0.
        w[kGauge] = mode1 ? 0 : RamByte(m, a.gauge);
        w[kStocks] = mode1 ? RamByte(m, a.gauge) : 0;
        w[kGaugeFull] = mode1 ? 0 : RamByte(m, a.gaugeFull);
        w[kGaugeWord] = mode1 ? RamWord(m, a.gaugeWord) : 0;
        w[kGuard] = RamByte(m, a.guard);
        w[kGuardOn] = RamByte(m, a.guardOn);
        w[kStun] = RamByte(m, a.stun);
        w[kStunOn] = RamByte(m, a.stunOn);
        w[kDizzy] = RamByte(m, a.dizzy);
        // Both seats get the same clock word.
        w[kTimer] = RamWord(m, 0xA83A);
    }
}

// Seeds the snapshot, clears team and fight state, and reads each team's mode and its three
// characters. It must run before RunMatch, because detection compares against this snapshot.
void StartMatch(const uint8_t* m) {
    for (int s = 0; s < 2; ++s) {
        uint32_t* w = g_snapshot.seat[s];
        w[kHealth] = kFullHealth;
        w[kComboHits] = w[kMember] = 0;
        w[kGauge] = w[kStocks] = 80;
        w[kGuard] = 67;
        w[kGuardOn] = 0;
        w[kStun] = 67;
        // A timer of 0 makes RunMatch skip detection on the first frame after the start, since the
        // previous timer must be nonzero.
        w[kStunOn] = w[kDizzy] = w[kTimer] = 0;
        w[kSide] = uint32_t(s);

        Kof97Team& team = g_teams[s];
        team.endFlags = team.teamResult = 0;
        team.fights.clear();
        team.twoDown = 0;
        g_open[s] = Kof97Fight{};
        const SeatAddresses& a = kSeat[s];
        // A mode byte other than 0 or 1 counts as 1: it indexes two-element counters.
        team.mode = RamByte(m, a.mode) == 0 ? 0 : 1;
        // Bit k of the mask chooses the special mapping for table entry k.
        const uint32_t mask = RamByte(m, a.mask);
        for (uint32_t i = 0; i < 3; ++i) {
            const uint32_t k = RamByte(m, a.order + i);
            // Each order byte picks a table entry. Example: order byte 2 with mask 0b100 gives
            // CharacterId(table[2], true). An order byte of 3 or more gives character 0.
            team.characters[i] = k < 3 ? CharacterId(RamByte(m, a.table + k), (mask >> k) & 1) : 0;
        }
    }
}

// Member counts can reach 4, so anything above 2 maps to the third character.
uint32_t CharacterAt(int seat, uint32_t member) { return g_teams[seat].characters[std::min<uint32_t>(member, 2)]; }

// Counts health lost per seat and tracks combos. It returns true when any health was lost or a
// combo ended this frame.
bool DetectDamage(const uint32_t (&was)[2][kSnapshotWords], const uint32_t (&now)[2][kSnapshotWords]) {
    bool event = false;
    uint32_t loss[2];
    for (int s = 0; s < 2; ++s) {
        const uint32_t a = was[s][kHealth], b = now[s][kHealth];
        // A loss needs a drop between two in-range values. A refill for a new member, or a garbage
        // byte of 104 or more, adds nothing.
        loss[s] = b < a && a < 104 && b < 104 ? a - b : 0;
    }
    for (int s = 0; s < 2; ++s) {
        const int o = 1 - s;
        Kof97Fight& f = g_open[s];
        f.maxComboHits = std::max(f.maxComboHits, now[s][kComboHits]);
        // While this seat's hit counter is nonzero and not falling, the opponent's loss joins the
        // seat's running combo damage.
        if (now[s][kComboHits] >= was[s][kComboHits] && now[s][kComboHits] != 0) {
            f.comboRun += loss[o];
        } else {
            // When the counter falls or is zero, a run with damage closes as one combo. Example:
            // hits 3 then 0 with run 40 adds 40 damage, 3 hits and 1 combo.
            if (was[s][kComboHits] > 0 && f.comboRun != 0) {
                f.comboDamage += f.comboRun;
                f.comboHits += was[s][kComboHits];
                f.combos += 1;
                event = true;
            }
            f.comboRun = 0;
        }
        // Uses the open run, so a combo's peak damage is kept even before the combo closes.
        f.maxComboDamage = std::max(f.maxComboDamage, f.comboRun);
        f.damageTaken += loss[s];
        f.damageDealt += loss[o];
    }
    return event || loss[0] || loss[1];
}

// Adds gauge gains, guard and stun damage. The guard and stun amounts are credited to the
// opponent's open fight. It returns true when an energy gain, or any stun or guard change other
// than a guard break, was seen.
bool DetectPower(const uint32_t (&was)[2][kSnapshotWords], const uint32_t (&now)[2][kSnapshotWords]) {
    bool event = false;
    for (int s = 0; s < 2; ++s) {
        const int o = 1 - s;
        const uint32_t* a = was[s];
        const uint32_t* b = now[s];
        Kof97Fight& f = g_open[s];
        Kof97Fight& other = g_open[o];
        if (g_teams[s].mode == 0) {
            // In mode 0 the gauge wraps when gaugeFull rises. Example: gauge 120 to 8 gives
            // 128-120+8 = 16 gained.
            if (b[kGaugeFull] > a[kGaugeFull] && b[kGauge] < a[kGauge]) {
                f.energy += 128 - a[kGauge] + b[kGauge];
                event = true;
            } else if (b[kGauge] > a[kGauge]) {
                f.energy += b[kGauge] - a[kGauge];
                event = true;
            }
        } else if (b[kStocks] > a[kStocks]) {
            f.energy += b[kStocks] - a[kStocks];
            event = true;
        }
        // A guard or stun refill while the opponent has 0 health is not counted as a break or a
        // stun.
        const bool opponentStanding = now[o][kHealth] != 0;
        if (b[kGuard] > a[kGuard] && opponentStanding &&
            (b[kGuardOn] != 0 || (b[kGuard] == kFullHealth && a[kGuardOn] >= 2))) {
            other.guardDamage += a[kGuard];
            other.guardBreaks += 1;
        } else if (b[kGuard] < a[kGuard] && a[kGuard] < 104 && b[kGuardOn] != 0) {
            other.guardDamage += a[kGuard] - b[kGuard];
            event = true;
        }
        // A stun is a stun value that rose with the dizzy byte at 1, or that refilled to full
        // after dizzy was 1. The attacker gets the stun value that was left.
        if (b[kStun] > a[kStun] && opponentStanding && (b[kDizzy] == 1 || (b[kStun] == kFullHealth && a[kDizzy] == 1))) {
            other.stunDamage += a[kStun];
            other.stuns += 1;
            event = true;
        } else if (b[kStun] < a[kStun] && a[kStun] < 104 && b[kStunOn] != 0) {
            other.stunDamage += a[kStun] - b[kStun];
            event = true;
        }
    }
    return event;
}

// Closes the open fights when either seat's member count moves. It decides the result flags, the
// character and the seconds before both seats' fights are stored.
void CloseFights(const uint32_t (&was)[2][kSnapshotWords], const uint32_t (&now)[2][kSnapshotWords]) {
    bool closed = false;
    for (int s = 0; s < 2; ++s) {
        const int o = 1 - s;
        const bool mine = now[s][kMember] != was[s][kMember];
        const bool theirs = now[o][kMember] != was[o][kMember];
        if (!mine && !theirs) continue;
        Kof97Fight& f = g_open[s];
        // Both members changing at equal health is a draw, 9, meaning decided plus drawn. If both
        // changed at unequal health, the second branch below overwrites 1 with 3.
        if (mine && theirs && now[s][kHealth] == now[o][kHealth]) {
            f.result = 9;
        } else {
            if (mine) {
                f.result = 1;
                // Set when this seat reaches its third member while the opponent is still on its
                // first. EndMatch reads it for teamResult 2.
                if (now[s][kMember] == 2 && now[o][kMember] == 0) g_teams[s].twoDown = 1;
            }
            if (theirs) {
                f.result = 3;
                // 3 is decided plus won. Full health adds 4, and a near defeat earlier in the
                // fight adds 16. Example: 3+4+16 gives 23.
                if (now[s][kHealth] == kFullHealth) f.result += 4;
                if (f.nearDefeat) f.result += 16;
            }
        }
        // Uses the previous member, the one who just fought.
        f.character = CharacterAt(s, was[s][kMember]);
        // The clock counts down from 60 in packed decimal; other digits give no length.
        const uint32_t left = Bcd2(now[0][kTimer] >> 8);
        // Example: timer 0x2300 leaves 23, so 37 seconds.
        f.seconds = left <= 60 ? 60 - left : 0;
        closed = true;
    }
    if (!closed) return;
    // Stores both seats, even if only one side's count changed, so every stored fight has a
    // partner at the same index.
    for (int s = 0; s < 2; ++s) {
        g_teams[s].fights.push_back(g_open[s]);
        g_open[s] = Kof97Fight{};
    }
}

// Marks, at most once per fight, the seat left on 1 or 2 health while the opponent has 60 to 103.
// Seat 1 is checked first. Any member change clears both marks.
void UpdateNearDefeat(const uint32_t (&was)[2][kSnapshotWords], const uint32_t (&now)[2][kSnapshotWords]) {
    if (now[0][kMember] != was[0][kMember] || now[1][kMember] != was[1][kMember]) {
        g_open[0].nearDefeat = g_open[1].nearDefeat = 0;
        return;
    }
    // Once a mark is set, it stays until the next member change, so CloseFights can read it when
    // that fight ends.
    if (g_open[0].nearDefeat || g_open[1].nearDefeat) return;
    for (int s : {1, 0}) {
        const uint32_t mine = now[s][kHealth], theirs = now[1 - s][kHealth];
        if ((mine == 1 || mine == 2) && theirs >= 60 && theirs <= kFullHealth) {
            g_open[s].nearDefeat = 1;
            return;
        }
    }
}

// Queues one line per seat with the open fight's running totals, so successive lines repeat the
// totals accumulated so far.
void AddEventLines() {
    for (int s = 0; s < 2; ++s) WriteHeader(s, 0);
    for (int s = 0; s < 2; ++s) {
        const Kof97Fight& f = g_open[s];
        AddLine(s, "%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\n", int(f.character), int(f.damageDealt), int(f.comboHits),
                int(f.combos), int(f.comboDamage), int(f.energy), int(f.guardDamage), int(f.guardBreaks),
                int(f.stunDamage), int(f.stuns));
    }
}

// The larger of the two values, capped to 16 bits. Example: field 10 and value 70000 give 65535.
uint16_t Max16(uint16_t field, uint32_t value) { return uint16_t(std::min<uint32_t>(std::max<uint32_t>(field, value), 0xFFFF)); }

// The running combo averages of an entry or of the block, then its combo count.
void AddCombos(double& averageHits, double& averageDamage, uint32_t& combos, const Kof97Fight& f) {
    // Returning early on no combos keeps the division below from dividing by zero.
    if (!f.combos) return;
    const double total = double(combos) + double(f.combos);
    // Weighted running average. Example: 2 combos averaging 30 plus a fight with 1 combo of 60
    // give (2*30+60)/3 = 40.
    averageDamage = (double(combos) * averageDamage + double(f.comboDamage)) / total;
    averageHits = (double(combos) * averageHits + double(f.comboHits)) / total;
    combos += f.combos;
}

// Adds the team's stored fights, its picks and the match result into a detail block, split by team
// mode where the block has per-mode counters. A null block is ignored.
void AddMatch(Kof97Detail* d, int seat) {
    if (!d) return;
    const Kof97Team& team = g_teams[seat];
    const uint32_t m = team.mode;
    uint32_t seconds = 0;
    for (const Kof97Fight& f : team.fights) {
        Kof97CharacterEntry& e = d->characters[std::min(f.character, kKof97OtherCharacter)];
        // Decodes the fight result. Flag 1 must be set for any outcome, 2 is a win, and 8 without
        // 2 is a draw. Any other decided result is a loss. Result 0 counts toward no outcome.
        const bool decided = f.result & 1, won = decided && (f.result & 2), drawn = decided && !won && (f.result & 8);
        const bool lost = decided && !won && !drawn;
        e.maxComboDamage = std::max(e.maxComboDamage, f.maxComboDamage);
        e.maxComboHits = Max16(e.maxComboHits, f.maxComboHits);
        e.damageDealt += f.damageDealt;
        e.damageTaken += f.damageTaken;
        d->maxComboDamage = std::max(d->maxComboDamage, f.maxComboDamage);
        d->maxComboHits = Max16(d->maxComboHits, f.maxComboHits);
        d->damageDealt += f.damageDealt;
        d->damageTaken += f.damageTaken;
        if (won) {
            ++e.kills, ++e.killsByMode[m], ++d->kills, ++d->killsByMode[m];
            if (f.result & 4) ++e.perfectKills, ++d->perfectKills;
            if (f.result & 16) ++e.comebackKills, ++d->comebackKills;
        } else if (lost) {
            ++e.deaths, ++e.deathsByMode[m], ++d->deaths, ++d->deathsByMode[m];
        } else if (drawn) {
            ++e.draws[m], ++d->draws[m];
        }
        AddCombos(e.averageComboHits, e.averageComboDamage, e.combos, f);
        AddCombos(d->averageComboHits, d->averageComboDamage, d->combos, f);
        e.energy[m] += f.energy, d->energy[m] += f.energy;
        e.guardDamage += f.guardDamage, d->guardDamage += f.guardDamage;
        e.guardBreaks += f.guardBreaks, d->guardBreaks += f.guardBreaks;
        e.stunDamage += f.stunDamage, d->stunDamage += f.stunDamage;
        e.stuns += f.stuns, d->stuns += f.stuns;
        e.seconds[m] += f.seconds, d->seconds[m] += f.seconds;
        seconds += f.seconds;
    }
    // Each of the three chosen characters counts a pick and a slot, whether or not they fought.
    for (int i = 0; i < 3; ++i) {
        Kof97CharacterEntry& e = d->characters[std::min(team.characters[i], kKof97OtherCharacter)];
        ++e.picks;
        ++(i == 0 ? e.asFirst : i == 1 ? e.asSecond : e.asLast);
    }
    // endFlags stays 0 for a match with no result, which leaves the streak unchanged.
    if (team.endFlags & 1) {
        if (team.endFlags & 2) {
            ++d->streak;
            d->bestStreak = std::max(d->bestStreak, d->streak);
        } else {
            d->streak = 0;
        }
        if (team.endFlags & 8) ++d->drawnMatches;
    }
    // Sums the seconds of all fights and converts them to frames. Example: fights of 30, 40 and 20
    // seconds give 5400 frames.
    const uint32_t frames = 60 * seconds;
    // A stored 0 means no match yet, so the first match always sets the shortest time.
    if (frames < d->shortestMatchFrames || d->shortestMatchFrames == 0) d->shortestMatchFrames = frames;
    // The product is taken in 64 bits. Example: an average of 5400 over 3 matches plus a new 3600
    // gives (16200+3600)/4 = 4950.
    d->averageMatchFrames =
        uint32_t((uint64_t(d->averageMatchFrames) * d->matches + frames) / (uint64_t(d->matches) + 1));
    ++d->matches;
    // A win without losses or a reverse is also credited to the team's first character.
    Kof97CharacterEntry& first = d->characters[std::min(team.characters[0], kKof97OtherCharacter)];
    if (team.teamResult == 1) ++d->oneVsThree, ++first.oneVsThree;
    else if (team.teamResult == 2) ++d->reverseThree, ++first.reverseThree;
}

// Queues headers 1 to 4 with the per-character tables and the block totals. Only ids 0 to 35 with
// picks are listed, so id 36 is never written.
void AddTables(int seat, const Kof97Detail* d) {
    if (!d) return;
    WriteHeader(seat, 1);
    for (int id = 0; id < 36; ++id) {
        const Kof97CharacterEntry& e = d->characters[id];
        if (!e.picks) continue;
        AddLine(seat, "%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\n", id, int(e.picks), int(e.asFirst),
                int(e.asSecond), int(e.asLast), int(e.killsByMode[0]), int(e.killsByMode[1]), int(e.deathsByMode[0]),
                int(e.deathsByMode[1]), int(e.draws[0]), int(e.draws[1]), int(e.perfectKills), int(e.seconds[0]),
                int(e.seconds[1]));
    }
    WriteHeader(seat, 2);
    for (int id = 0; id < 36; ++id) {
        const Kof97CharacterEntry& e = d->characters[id];
        if (!e.picks) continue;
        AddLine(seat, "%d\t%d\t%d\t%.2lf\t%.2lf\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\n", id, int(e.maxComboHits),
                int(e.maxComboDamage), e.averageComboHits, e.averageComboDamage, int(e.energy[0]), int(e.energy[1]),
                int(e.guardDamage), int(e.guardBreaks), int(e.stunDamage), int(e.stuns), int(e.oneVsThree),
                int(e.comebackKills), int(e.reverseThree));
    }
    WriteHeader(seat, 3);
    AddLine(seat, "%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\n", int(d->killsByMode[0]), int(d->killsByMode[1]),
            int(d->deathsByMode[0]), int(d->deathsByMode[1]), int(d->draws[0]), int(d->draws[1]), int(d->perfectKills),
            int(d->seconds[0]), int(d->seconds[1]), int(d->bestStreak), int(d->averageMatchFrames),
            int(d->shortestMatchFrames));
    WriteHeader(seat, 4);
    AddLine(seat, "%d\t%d\t%.2lf\t%.2lf\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\t%d\n", int(d->maxComboHits),
            int(d->maxComboDamage), d->averageComboHits, d->averageComboDamage, int(d->energy[0]), int(d->energy[1]),
            int(d->guardDamage), int(d->guardBreaks), int(d->stunDamage), int(d->stuns), int(d->oneVsThree),
            int(d->comebackKills), int(d->reverseThree));
}

// Appends a seat's lines to its file; a file that cannot be opened keeps them for next time.
void FlushLines(int seat) {
    // Append in binary mode, so the GBK header bytes go out unchanged. The names are relative to
    // the working directory.
    std::FILE* f = std::fopen(seat == 0 ? "p1Hero.txt" : "p2Hero.txt", "ab");
    if (!f) return;
    for (const std::string& line : g_lines[seat]) std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
    // Cleared only after writing, so a failed open keeps the lines queued.
    g_lines[seat].clear();
}

Kof97Detail* DetailOf(uint32_t handle) { return reinterpret_cast<Kof97Detail*>(MatchDetailBlock(handle)); }

// Counts the result in the versus record, sets team flags, and feeds the detail blocks and text
// files. roundState 0 makes ReadKof97 wait for the next start.
void EndMatch(const uint8_t* m) {
    GameStateRecord& s = g_matchState;
    s.roundState = 0;
    const uint32_t r = B(m, 0x32C74);
    int winner = -1;
    // A byte of 1 makes seat 1 the winner, 2 makes seat 0 the winner, and 3 is a draw. Any other
    // value changes no counter or flag.
    if (r == 1) winner = 1;
    else if (r == 2) winner = 0;
    if (winner >= 0) {
        ++s.versus[winner].wins;
        ++s.versus[1 - winner].losses;
        g_teams[winner].endFlags = 3;
        g_teams[1 - winner].endFlags = 1;
        Kof97Team& team = g_teams[winner];
        // The winner still on its first member won without a loss, giving teamResult 1. Otherwise
        // a twoDown team gives 2.
        if (g_snapshot.seat[winner][kMember] == 0) team.teamResult = 1;
        else if (team.twoDown) team.teamResult = 2;
    } else if (r == 3) {
        ++s.versus[0].draws;
        ++s.versus[1].draws;
        g_teams[0].endFlags = g_teams[1].endFlags = 9;
    }
    // The own blocks are updated before their tables are written, so the tables include this
    // match. The held blocks are updated afterwards and produce no text.
    for (int seat = 0; seat < 2; ++seat) AddMatch(DetailOf(s.versus[seat].ownDetail), seat);
    for (int seat = 0; seat < 2; ++seat) AddTables(seat, DetailOf(s.versus[seat].ownDetail));
    for (int seat = 0; seat < 2; ++seat) FlushLines(seat);
    for (int seat = 0; seat < 2; ++seat) AddMatch(DetailOf(s.versus[seat].heldDetail), seat);
}

// Compares the previous frame with the new one and runs detection only while the clock is valid.
// It checks the end condition on every frame.
void RunMatch(const uint8_t* m) {
    const Kof97Snapshot was = g_snapshot;
    ReadSnapshot(m, g_snapshot.seat, was.seat);
    const uint32_t(&now)[2][kSnapshotWords] = g_snapshot.seat;
    if (was.seat[0][kTimer] != 0 && now[0][kTimer] < 24624) {
        const bool damage = DetectDamage(was.seat, now);
        const bool power = DetectPower(was.seat, now);
        if (damage || power) {
            // Names the fighting members before the lines are queued, so each event line shows who
            // fought.
            for (int s = 0; s < 2; ++s) g_open[s].character = CharacterAt(s, was.seat[s][kMember]);
            AddEventLines();
        }
        // CloseFights runs before UpdateNearDefeat so that it reads the near-defeat mark before a
        // member change clears it.
        CloseFights(was.seat, now);
        UpdateNearDefeat(was.seat, now);
    }
    if (Tile(m, 0x1466C, 0xDB00) == 49799 || (W(m, 0x4080) == 0x960A && W(m, 0x4084) == 0x960B)) EndMatch(m);
}

// A small state machine: 0 waits for the start signature, 1 runs the match, and any other value
// falls back to 0. It returns 0; a null image changes nothing.
int32_t ReadKof97(uint8_t* m) {
    if (!m) return 0;
    GameStateRecord& s = g_matchState;
    if (s.roundState == 0) {
        if (Sig(m, 0x12186, 0x125C6)) {
            s.roundState = 1;
            StartMatch(m);
        }
    } else if (s.roundState == 1) {
        RunMatch(m);
    } else {
        s.roundState = 0;
    }
    // The two low bits of one byte give each seat's in-game flag.
    s.versus[0].inGame = B(m, 0x2E7F3) & 1;
    s.versus[1].inGame = (B(m, 0x2E7F3) >> 1) & 1;
    return 0;
}

// The display copy and its layout.
Kof97Detail g_display;
// Filled by FormatTime in SetKof97Stats, at most 15 characters plus a terminator.
char16_t g_averageText[16], g_shortestText[16];

// Display names by character id 0 to 35, used as the first cell of each character row.
const char16_t* const kNames[36] = {
    u"KYO",   u"BENI.", u"DAIM.", u"TERRY", u"ANDY",  u"JOE",   u"RYO",   u"ROBE.", u"YURI",
    u"LEONA", u"RALF",  u"CLARK", u"ATHE.", u"SIE",   u"CHIN",  u"CHIZ.", u"MAI",   u"KING",
    u"KIM",   u"CHANG", u"CHOI",  u"YASH.", u"SHER.", u"CHRIS", u"YAMA.", u"MARY",  u"BILLY",
    u"IORI",  u"*IORI", u"*LEO.", u"OROC.", u"SHIN.", u"*KYO",  u"*YAS.", u"*SHE.", u"*CHR.",
};

// Kinds follow StatsColumn: 2 for a 16-bit number, 4 for a 32-bit number, 6 for a wide text. The
// order matches kSummaryCells.
const StatsColumn kSummaryColumns[10] = {{u"MCH", 2}, {u"MCD", 4}, {u"ATK", 4}, {u"DMG", 4}, {u"MCW", 2},
                                          {u"1V3", 2}, {u"AWT", 6}, {u"MWT", 6}, {u"K O", 4}, {u"KOd", 4}};
const StatsColumn kCharacterColumns[12] = {{u"NAME", 6}, {u"RNS", 2}, {u"RN1", 2}, {u"RN2", 2},
                                            {u"RN3", 2},  {u"MCH", 2}, {u"MCD", 4}, {u"ATK", 4},
                                            {u"DMG", 4},  {u"K O", 4}, {u"KOd", 4}, {u"1V3", 4}};
// A nonzero condition value, so the summary row is always shown.
const uint32_t kShown = 1;
// Cells point into g_display and the time buffers, so they show whatever SetKof97Stats copied in
// last.
const void* const kSummaryCells[10] = {&g_display.maxComboHits, &g_display.maxComboDamage, &g_display.damageDealt,
                                       &g_display.damageTaken,  &g_display.bestStreak,     &g_display.oneVsThree,
                                       g_averageText,           g_shortestText,            &g_display.kills,
                                       &g_display.deaths};
const StatsRow kSummaryRows[1] = {{5, &kShown, kSummaryCells}};

// Builds, at static initialization, the cell pointers for all 36 character rows. A row is shown
// only when its 16-bit picks value is nonzero.
struct CharacterRows {
    const void* cells[36][12];
    StatsRow rows[36];
    CharacterRows() {
        for (int id = 0; id < 36; ++id) {
            const Kof97CharacterEntry& e = g_display.characters[id];
            const void* row[12] = {kNames[id],      &e.picks,          &e.asFirst,     &e.asSecond,
                                   &e.asLast,       &e.maxComboHits,   &e.maxComboDamage, &e.damageDealt,
                                   &e.damageTaken,  &e.kills,          &e.deaths,      &e.oneVsThree};
            // Copies the pointers into the member array so they outlive the constructor's local
            // array.
            std::copy(row, row + 12, cells[id]);
            rows[id] = {2, &e.picks, cells[id]};
        }
    }
};
const CharacterRows kCharacterRows;
const StatsTable kTables[2] = {{10, kSummaryColumns, 1, kSummaryRows}, {12, kCharacterColumns, 36, kCharacterRows.rows}};
const StatsLayout kLayout = {2, kTables};

// "%2d:%2d" of minutes and seconds, blanks of the first and fourth character as zeros.
void FormatTime(uint32_t frames, char16_t* out) {
    char text[16];
    std::snprintf(text, sizeof text, "%2d:%2d", int(frames / 3600 % 60), int(frames / 60 % 60));
    if (text[0] == ' ') text[0] = '0';
    if (text[3] == ' ') text[3] = '0';
    size_t i = 0;
    // Widens each ASCII byte, stopping at 15 characters.
    for (; text[i] && i + 1 < 16; ++i) out[i] = char16_t(text[i]);
    out[i] = 0;
}

// A null name is not kof97.
bool IsKof97(const char16_t* romName) { return romName && std::u16string_view(romName) == u"kof97"; }

// Little-endian. Example: 0x01020304 is written as 04 03 02 01.
void PutU32(uint8_t* out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[i] = uint8_t(v >> (8 * i));
}

}  // namespace

// Resets the versus record and reader state, declares the detail block size, and installs
// ReadKof97 as the frame reader.
void InstallKof97Reader() {
    GameStateRecord& s = g_matchState;
    s.readerInstalled = 1;
    s.kind = kMatchVersus;
    s.roundState = 0;
    for (VersusSeat& seat : s.versus) {
        seat.wins = seat.losses = seat.draws = 0;
        seat.inGame = 0;
    }
    s.hasDetail = 1;
    s.detailSize = sizeof(Kof97Detail);
    g_snapshot = Kof97Snapshot{};
    for (int seat = 0; seat < 2; ++seat) {
        g_open[seat] = Kof97Fight{};
        g_teams[seat].fights.clear();
        g_teams[seat].fights.reserve(16);
    }
    g_matchReader = ReadKof97;
}

// Any seat other than 1 gives seat 0.
const Kof97Team& Kof97TeamOf(int seat) { return g_teams[seat == 1 ? 1 : 0]; }

// Has two modes. With a null block it only reports the block size. With a block it copies the
// block into g_display and formats the two time texts, so every cell in kLayout shows this block.
uint32_t SetKof97Stats(const char16_t* romName, const void* block, uint32_t* size, const StatsLayout** layout) {
    if (!IsKof97(romName)) return 1;
    if (!block) {
        if (!size) return 1;
        *size = sizeof(Kof97Detail);
        return 0;
    }
    if (!size || *size != sizeof(Kof97Detail) || !layout) return 1;
    std::memcpy(&g_display, block, sizeof g_display);
    FormatTime(g_display.averageMatchFrames, g_averageText);
    FormatTime(g_display.shortestMatchFrames, g_shortestText);
    *layout = &kLayout;
    return 0;
}

const char16_t* Kof97AverageTimeText() { return g_averageText; }
const char16_t* Kof97ShortestTimeText() { return g_shortestText; }

// Packs a 12-byte header of 1, 28 and 60. Each participant then adds 28 summary bytes plus 60 per
// fight. Example: one participant with 2 fights and one without a block give 12+148+28 = 188.
uint32_t PackKof97Stats(const char16_t* romName, const uint8_t* seatMap, int32_t participants, const MatchStats* stats,
                        uint8_t* out) {
    if (!IsKof97(romName) || !stats) return 0;
    constexpr uint32_t kSummaryBytes = 28, kFightBytes = 60;
    uint32_t size = 12;
    if (out) {
        PutU32(out, 1);
        PutU32(out + 4, kSummaryBytes);
        PutU32(out + 8, kFightBytes);
    }
    // A negative count gives 0 participants, so the result is only the 12-byte header.
    const int count = std::clamp(participants, 0, kMatchParticipants);
    for (int p = 0; p < count; ++p) {
        const Kof97Detail* d = nullptr;
        // A participant is packed only when its seat map entry is 0 or 1. Others get 28 zero
        // bytes.
        if (seatMap && seatMap[p] <= 1)
            d = reinterpret_cast<const Kof97Detail*>(MatchDetailBlock(stats->versus[p].detail));
        if (!d) {
            if (out) std::memset(out + size, 0, kSummaryBytes);
            size += kSummaryBytes;
            continue;
        }
        // The count word comes from the block; never more entries than it has.
        const uint32_t fights = std::min<uint32_t>(d->playerSummary[6], 6);
        if (out) {
            for (int i = 0; i < 6; ++i) PutU32(out + size + 4 * i, d->playerSummary[i]);
            PutU32(out + size + 24, fights);
            for (uint32_t f = 0; f < fights; ++f)
                for (int i = 0; i < 15; ++i)
                    PutU32(out + size + kSummaryBytes + kFightBytes * f + 4 * i, d->fightEntries[f][i]);
        }
        size += kSummaryBytes + kFightBytes * fights;
    }
    return size;
}
