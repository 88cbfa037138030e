// kof97 detail statistics: the 5,320-byte detail block the kof97 reader adds each match into,
// its display layout for the replay windows and its packed form for upload. The reader also
// appends readable tables to "p1Hero.txt" and "p2Hero.txt" in the working directory.
#pragma once
#include <cstdint>
#include <vector>

#include "matchstate/MatchState.h"

constexpr int kKof97Characters = 37;  // 0-31 the game's, 32-35 special versions, 36 any other
constexpr uint32_t kKof97OtherCharacter = 36;

struct Kof97CharacterEntry {
    uint16_t picks, asFirst, asSecond, asLast, maxComboHits, reserved;
    uint32_t maxComboDamage, damageDealt, damageTaken, kills, deaths;
    uint32_t draws[2];  // by team mode
    uint32_t perfectKills;
    uint32_t killsByMode[2], deathsByMode[2];
    uint32_t reserved2;
    double averageComboHits, averageComboDamage;
    uint32_t energy[2];
    uint32_t guardDamage, guardBreaks, stunDamage, stuns;
    uint32_t seconds[2];
    uint32_t combos, reverseThree, oneVsThree, comebackKills;
};
static_assert(sizeof(Kof97CharacterEntry) == 128, "character entry is 128 bytes");

struct Kof97Detail {
    uint16_t maxComboHits, reserved0;
    uint32_t maxComboDamage, reserved1, damageDealt, damageTaken;
    uint16_t bestStreak, streak, oneVsThree, reserved2;
    uint32_t averageMatchFrames, matches, shortestMatchFrames, kills, deaths;
    Kof97CharacterEntry characters[kKof97Characters];
    uint32_t fightEntries[6][17];  // carried by PackKof97Stats; nothing here fills them
    uint32_t playerSummary[7];     // the last word: fight entries in use
    // Totals.
    uint32_t draws[2], perfectKills, killsByMode[2], deathsByMode[2];
    double averageComboHits, averageComboDamage;
    uint32_t energy[2], guardDamage, guardBreaks, stunDamage, stuns, seconds[2];
    uint32_t combos, reverseThree, comebackKills, drawnMatches;
    uint32_t reserved3[2];
};
static_assert(sizeof(Kof97Detail) == 5320, "Kof97Detail is 5,320 bytes");

// One team member's fight. result flags: 1 decided, 2 won, 4 won at full health, 8 drawn,
// 16 won after being near defeat.
struct Kof97Fight {
    uint32_t character, result, maxComboHits, maxComboDamage, damageDealt, damageTaken;
    uint32_t comboHits, combos, comboDamage, energy, guardDamage, guardBreaks, stunDamage, stuns;
    uint32_t seconds, comboRun;
    uint8_t nearDefeat, reserved[3];
};
static_assert(sizeof(Kof97Fight) == 68, "Kof97Fight is 17 words");

struct Kof97Team {
    uint32_t mode;        // 0 or 1
    uint32_t endFlags;    // 1 lost, 3 won, 9 drawn, 0 undecided
    uint32_t teamResult;  // 1 won without a loss, 2 won after being two down
    uint32_t characters[3];
    std::vector<Kof97Fight> fights;  // closed fights of the match
    uint8_t twoDown;
};

// The team of seat 0 or 1 (what the reader keeps between frames), for the tests.
const Kof97Team& Kof97TeamOf(int seat);

// The display layout: tables of columns and rows whose cells point into one shared display
// copy (a caller takes what it needs before the next SetKof97Stats).
struct StatsColumn {
    const char16_t* name;
    uint32_t kind;  // 2 a 16-bit number, 4 a 32-bit number, 6 a wide text
};
struct StatsRow {
    uint32_t conditionKind;  // 2: 16-bit condition value, 5: 32-bit
    const void* condition;   // a row whose condition value is 0 is not shown
    const void* const* cells;
};
struct StatsTable {
    uint32_t columnCount;
    const StatsColumn* columns;
    uint32_t rowCount;
    const StatsRow* rows;
};
struct StatsLayout {
    uint32_t tableCount;
    const StatsTable* tables;
};

// 1 for any name but "kof97". kof97: a null block and a size pointer: *size = 5,320, 0.
// A block with *size 5,320 and a layout pointer: copies it for display, *layout = the root, 0.
// Otherwise 1, nothing changed.
uint32_t SetKof97Stats(const char16_t* romName, const void* block, uint32_t* size, const StatsLayout** layout);
// Packs the participants' detail blocks for upload into `out` (null: only the size).
// Returns the packed size; 0 for any name but "kof97".
uint32_t PackKof97Stats(const char16_t* romName, const uint8_t* seatMap, int32_t participants,
                        const MatchStats* stats, uint8_t* out);
// The average and shortest match time texts of the display copy ("05:07").
const char16_t* Kof97AverageTimeText();
const char16_t* Kof97ShortestTimeText();
