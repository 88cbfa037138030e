// The memory layouts the cores hand the compositor and that the layer rules write back into
// g_composedSprites, one per core family. The rules copy entries whole; these name the
// fields they read.
#pragma once
#include <cstdint>
#include <cstring>

// Little-endian 16-bit word w of an entry.
inline uint32_t LeWord(const uint8_t* entry, int w) {
    return uint32_t(entry[2 * w]) | uint32_t(entry[2 * w + 1]) << 8;
}

// One object of a CPS-style object list: four little-endian words.
struct CpsObject {
    static constexpr uint32_t kBytes = 8;
    // Word 0, bits 0 to 9.
    static uint32_t X(const uint8_t* e) { return LeWord(e, 0) & 0x3FF; }
    // Word 2 is bits 0 to 15; bits 13 and 14 of word 1 are bits 16 and 17.
    static uint32_t TileCode(const uint8_t* e) { return LeWord(e, 2) | ((LeWord(e, 1) & 0x6000) << 3); }
    // Word 3, bits 0 to 4.
    static int Palette(const uint8_t* e) { return int(LeWord(e, 3) & 0x1F); }
};

// One sprite of a PGM-style sprite list: five little-endian words; a height of 0 ends the list.
struct PgmSprite {
    static constexpr uint32_t kBytes = 10;
    // Word 2, bits 8 to 12.
    static int Palette(const uint8_t* e) { return int((LeWord(e, 2) >> 8) & 0x1F); }
    // Word 4, bits 0 to 8.
    static uint32_t Height(const uint8_t* e) { return LeWord(e, 4) & 0x1FF; }
};

// The video image of a Neo Geo-style core (16-bit words in the host's order), sprites 0 to
// 511: their tile maps, then one shrink, position and horizontal-position word each; the
// game's work RAM follows in the source only.
struct NeoVideoImage {
    static constexpr uint32_t kTileMapBytes = 128;  // 32 tile entries of two words
    static constexpr uint32_t kShrinkWords = 0x10000;
    static constexpr uint32_t kPositionWords = 0x10400;
    static constexpr uint32_t kXPositionWords = 0x10800;
    static constexpr uint32_t kControlBytes = 0xC00;  // the three word tables
    static constexpr uint32_t kWorkRam = 0x20000;

    static uint16_t HostWord(const uint8_t* p) {
        uint16_t w;
        std::memcpy(&w, p, 2);
        return w;
    }
    // Tile entry j of sprite s (a height above 32 reaches into the next sprite's map).
    static const uint8_t* TileEntry(const uint8_t* image, int sprite, int j) {
        return image + uint32_t(sprite) * kTileMapBytes + 4u * uint32_t(j);
    }
    // A tile entry: the tile number's low 16 bits, then the attribute word (bits 8 to 15 the
    // palette, bits 4 to 7 the tile number's bits 16 to 19).
    static uint32_t TileCode(const uint8_t* entry) {
        return (uint32_t(HostWord(entry)) + ((HostWord(entry + 2) >> 4) & 0xF) * 65536u) % 0x80000;
    }
    static int TilePalette(const uint8_t* entry) { return HostWord(entry + 2) >> 8; }

    // A position word: bits 7 to 15 the vertical position, bit 6 set when the sprite
    // continues the chain of the one before, bits 0 to 5 the height in tiles.
    static constexpr uint16_t kContinues = 0x40;
    static constexpr uint16_t kHeightBits = 0x3F;
    static int Y(uint16_t position) { return position >> 7; }
    static bool Continues(uint16_t position) { return (position & kContinues) != 0; }
    static int Height(uint16_t position) { return position & kHeightBits; }
    static uint16_t WithHeight(uint16_t position, int height) {
        return uint16_t((position & ~kHeightBits) | height);
    }
};

// A Neo Geo-style layer node's payload: one sprite's shrink, position (as classified) and
// horizontal-position words, then its tile map. Some titles put the sprite number in front.
struct NeoSpriteRecord {
    static constexpr uint32_t kShrink = 0;
    static constexpr uint32_t kPosition = 2;
    static constexpr uint32_t kXPosition = 4;
    static constexpr uint32_t kTileMap = 6;
    static constexpr uint32_t kBytes = kTileMap + NeoVideoImage::kTileMapBytes;  // 134
    static constexpr uint32_t kNumberBytes = 2;  // the sprite number, recorded, never read
};
static_assert(NeoSpriteRecord::kBytes == 134, "a Neo Geo sprite record is 134 bytes");
