// Reads the frame marks the stand-in cores put on their sprites out of a picture in a
// family's form, split into player 1's sprites and the others.
#pragma once
#include <cstdint>
#include <cstring>
#include <vector>

namespace composedmarks {

enum class Family { Neo, Cps, Pgm };

struct Seen {
    std::vector<uint32_t> own, rest;
};

inline uint32_t Le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

// ownKey: player 1's first tile code (Neo Geo) or palette (CPS, PGM).
inline Seen Read(Family family, const uint8_t* s, uint32_t ownKey) {
    Seen seen;
    if (family == Family::Neo) {
        // Positions 1..381; player 1's head and chained sprite hold ownKey and ownKey + 1.
        for (int n = 1; n <= 381; ++n) {
            if ((Le16(s + 0x10400 + 2 * n) & 0x3F) == 0) continue;
            uint32_t code = Le16(s + 128 * n) + ((Le16(s + 128 * n + 2) >> 4) & 0xF) * 65536;
            bool own = code == ownKey || code == ownKey + 1;
            (own ? seen.own : seen.rest).push_back(Le16(s + 0x10000 + 2 * n));
        }
    } else if (family == Family::Cps) {
        uint32_t count;
        std::memcpy(&count, s, 4);
        for (uint32_t i = 0; i < count && i < 1024; ++i) {
            const uint8_t* e = s + 4 + 8 * i;
            (Le16(e + 6) == ownKey ? seen.own : seen.rest).push_back(Le16(e + 4));
        }
    } else {
        int n = 0;
        for (const uint8_t* e = s; n < 256 && (Le16(e + 8) & 0x1FF) != 0; e += 10, ++n)
            ((Le16(e + 4) >> 8) == ownKey ? seen.own : seen.rest).push_back(Le16(e));
    }
    return seen;
}

}  // namespace composedmarks
