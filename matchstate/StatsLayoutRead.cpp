/*
 * Reads a statistics layout's condition and cell values through untyped pointers, using the width
 * and sign each kind gives. StatsRowShown decides whether a row is visible, and ReadStatsCell
 * turns one cell into a number or a text.
 */
#include "matchstate/StatsLayoutRead.h"

#include <cstring>

namespace {

// memcpy reads the value at any alignment.
template <typename T>
T Read(const void* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

}  // namespace

bool StatsRowShown(const StatsRow& row) {
    if (!row.condition) return false;
    switch (row.conditionKind) {
    case 0:
    case 1: return Read<uint8_t>(row.condition) != 0;
    case 2:
    case 3: return Read<uint16_t>(row.condition) != 0;
    case 4:
    case 5: return Read<uint32_t>(row.condition) != 0;
    default: return false;
    }
}

bool ReadStatsCell(uint32_t kind, const void* cell, StatsCell* out) {
    if (!cell) return false;
    *out = StatsCell();
    switch (kind) {
    case 0: out->number = Read<uint8_t>(cell); break;
    case 1: out->number = Read<int8_t>(cell); break;
    case 2: out->number = Read<uint16_t>(cell); break;
    case 3: out->number = Read<int16_t>(cell); break;
    case 4: out->number = Read<uint32_t>(cell); break;
    case 5: out->number = Read<int32_t>(cell); break;
    case 6:
        out->isText = true;
        // Copies the text up to its terminating zero.
        out->text = static_cast<const char16_t*>(cell);
        break;
    default: return false;
    }
    return true;
}
