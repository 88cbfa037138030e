// Reading a statistics display layout by its kinds, shared by every consumer of a layout
// (the replay list's statistics view, the match result document).
#pragma once
#include <cstdint>
#include <string>

#include "matchstate/Kof97Stats.h"

// A row is shown when its condition value (8 bits for kinds 0 and 1, 16 for 2 and 3, 32 for
// 4 and 5) is not 0; a row of any other kind never is.
bool StatsRowShown(const StatsRow& row);

// A cell by its column's value kind: 0 u8, 1 i8, 2 u16, 3 i16, 4 u32, 5 i32 as a number
// (with its sign), 6 a wide text (zero-ended). False for any other kind, or no cell.
struct StatsCell {
    bool isText = false;
    int64_t number = 0;
    std::u16string text;
};
bool ReadStatsCell(uint32_t kind, const void* cell, StatsCell* out);
