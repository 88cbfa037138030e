// The stand-in core's sprite sources (see ToySprites.h): its own encoding of each family's
// form, not the client's.
#include "stubs/cores/ToySprites.h"

#include <cstring>
#include <initializer_list>

#include "stubs/cores/ToyMachine.h"

namespace toycore {
namespace {

// These are offsets inside the Neo source, which starts at kVideoRam. kShrinkWords 0x14000,
// kPositionWords 0x14400, kXPositionWords 0x14800 and kWorkRam 0x24000, each minus 0x4000, give
// 0x10000, 0x10400, 0x10800 and 0x20000, and 0x30000 bytes reach through the 64 KB work RAM.
constexpr uint32_t kNeoImageBytes = 0x30000;
constexpr uint32_t kNeoPosition = 0x10400, kNeoX = 0x10800, kNeoShrink = 0x10000;
constexpr uint32_t kNeoWork = 0x20000;
// The largest selector, 0xBFFC, lands at 0x3BFFC, inside this block; kCpsMax caps both the objects
// built and those read back.
constexpr uint32_t kCpsBlockBytes = 0x40000;
constexpr uint32_t kCpsMax = 1024;
constexpr uint32_t kPgmBlockBytes = 0x20000;
constexpr int kPlayerSprites = 16;  // sprites 1..16: two per player, at most eight players

// Reads a word in host order, and memcpy allows an unaligned pointer; PutLe16 and Le16 instead fix
// the byte order to little-endian, the image's order.
uint16_t Host16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
void PutHost16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
void PutLe16(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
uint32_t Le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

// ForEachSprite reads back only entries and count; the two reserved words stay zero.
struct CpsList {
    uint32_t reserved0, reserved1;
    uint8_t* entries;
    int32_t count;
};
// ForEachSprite knows this source by its address, g_cpsSource, and reads any other CPS pointer as
// a count-prefixed picture.
struct CpsSource {
    const uint8_t* block;
    const CpsList* list;
};

// Each family has one buffer, overwritten by every build of that family, so a returned source
// holds only the latest frame.
alignas(16) uint8_t g_neoImage[kNeoImageBytes];
alignas(16) uint8_t g_cpsBlock[kCpsBlockBytes];
alignas(16) uint8_t g_cpsObjects[kCpsMax * 8];
CpsList g_cpsList;
CpsSource g_cpsSource;
alignas(16) uint8_t g_pgmBlock[kPgmBlockBytes];

bool Is(const char* rom, const char* name) { return std::strcmp(rom, name) == 0; }

// A drawn sprite of the image: position, height in tiles, palette; chains share the head's.
struct Drawn {
    int x, y, tiles;
    uint32_t palette;
};

// Visits a Neo-form source's sprites in order. A position word without bit 6 is a head setting y
// (bits 7-15) and height (bits 0-5); with bit 6 the sprite keeps that y and height and sits 16
// pixels right of the sprite before it, e.g. head at x 40, chains at 56 and 72. Sprites of current
// height 0 are skipped; the palette is tile map word 1's high byte.
template <typename F>
void WalkImage(const uint8_t* sprites, F each) {
    int headY = 0, headH = 0, headX = 0;
    for (int s = 0; s < kMaxSprites; ++s) {
        uint32_t pos = Le16(sprites + kNeoPosition + 2 * s);
        int x = int(Le16(sprites + kNeoX + 2 * s) >> 7);
        if (pos & 0x40) {
            x = headX + 16;
        } else {
            headY = int(pos >> 7);
            headH = int(pos & 0x3F);
        }
        headX = x;
        if (headH == 0) continue;
        each(s, Drawn{x, headY, headH, Le16(sprites + 128 * s + 2) >> 8});
    }
}

// Player of a sprite of the machine's image (head 1 + 2p, chained 2 + 2p), or -1.
int PlayerOf(int sprite) { return sprite >= 1 && sprite <= kPlayerSprites ? (sprite - 1) / 2 : -1; }

// Edits a copy, leaving the match readers' image unchanged. Bytes 0x8170 and 0x8370 become 0 and
// 1, the listed work bytes 0xFF, and every shrink word the frame's low 16 bits. Sprites 1-4 get
// their player's first tile code plus s & 1, split into word 0 and bits 4-7 of word 1 beside the
// kept palette byte: kof97 sprite 3 is 0x271BB, word 0 0x71BB, bits 4-7 equal to 2.
void BuildNeo(const char* rom, const uint8_t* image, uint32_t frame) {
    std::memcpy(g_neoImage, image, kNeoImageBytes);
    bool kof98 = Is(rom, "kof98");
    // Character p's first tile code: kof98's and kof97's tables.
    static const uint32_t kTiles98[2] = {0x11000, 0x1479C}, kTiles97[2] = {0x10000, 0x271BA};
    const uint32_t* tiles = kof98 ? kTiles98 : kTiles97;
    uint8_t* work = g_neoImage + kNeoWork;
    work[0x8170] = 0;
    work[0x8370] = 1;
    for (uint32_t team : {0xA84Au, 0xA84Bu, 0xA84Cu, 0xA84Du, 0xA84Eu, 0xA84Fu, 0xA851u, 0xA85Cu, 0xA85Du,
                          0xA85Eu, 0xA85Fu, 0xA860u, 0xA861u})
        work[team] = 0xFF;
    for (int s = 0; s < kMaxSprites; ++s) {
        PutHost16(g_neoImage + kNeoShrink + 2 * s, uint16_t(frame));
        int p = PlayerOf(s);
        if (p < 0 || p > 1) continue;
        uint8_t* entry = g_neoImage + 128 * s;
        uint32_t code = tiles[p] + uint32_t(s & 1);
        PutHost16(entry, uint16_t(code & 0xFFFF));
        PutHost16(entry + 2, uint16_t((Host16(entry + 2) & 0xFF00) | ((code >> 16) & 0xF) << 4));
    }
    // The image is little-endian; the source's words are in host order (the same on the
    // machines this runs on).
}

// A title has up to four selectors, and a zero selector is not written.
struct TitlePalettes {
    const char* rom;
    uint32_t selector[4];
    uint8_t value[4];
    uint32_t palette[4];
};
// Selector bytes and the palettes the titles' tables give them.
const TitlePalettes kCpsTitles[] = {
    {"sf2ce", {0x864E, 0x894E, 0, 0}, {0, 1, 0, 0}, {1, 2, 0, 0}},  // rows 0 and 1, column 0
    {"wof", {0xBE3C, 0xBF1C, 0xBFFC, 0}, {0, 1, 2, 0}, {1, 2, 3, 0}},
    {"ddsom", {0x85E0, 0x87E0, 0x89E0, 0x8BE0}, {0, 1, 2, 3}, {0, 1, 2, 3}},
};

// Titles not in kCpsTitles use the first entry, and the block is cleared each frame before its
// selectors go in. Players 0-3 take the title's palette, and other sprites take 20 plus the image
// palette's low three bits. Word 1 packs y with the height: y 200 and 2 tiles give 200 | 2 << 10 =
// 0x8C8.
void BuildCps(const char* rom, const uint8_t* image, uint32_t frame) {
    const TitlePalettes* title = &kCpsTitles[0];
    for (const TitlePalettes& t : kCpsTitles)
        if (Is(rom, t.rom)) title = &t;
    std::memset(g_cpsBlock, 0, sizeof g_cpsBlock);
    for (int p = 0; p < 4; ++p)
        if (title->selector[p]) g_cpsBlock[0x30000 + title->selector[p]] = title->value[p];
    int n = 0;
    WalkImage(image, [&](int s, const Drawn& d) {
        if (n >= int(kCpsMax)) return;
        int p = PlayerOf(s);
        uint32_t palette = p >= 0 && p < 4 ? title->palette[p] : 20 + (d.palette & 7);
        uint8_t* e = g_cpsObjects + 8 * n++;
        PutLe16(e, uint32_t(d.x) & 0x3FF);
        PutLe16(e + 2, uint32_t(d.y) | uint32_t(d.tiles) << 10);
        PutLe16(e + 4, frame & 0xFFFF);
        PutLe16(e + 6, palette);
    });
    g_cpsList = {0, 0, g_cpsObjects, n};
    g_cpsSource = {g_cpsBlock, &g_cpsList};
}

// Writes at most 255 ten-byte sprites, then a zeroed record whose height 0 ends the list; records
// past it keep older bytes but are never read.
void BuildPgm(const uint8_t* image, uint32_t frame) {
    int n = 0;
    WalkImage(image, [&](int s, const Drawn& d) {
        if (n >= 255) return;
        int p = PlayerOf(s);
        uint32_t palette = p >= 0 ? uint32_t(p) : 20 + (d.palette & 7);
        uint8_t* e = g_pgmBlock + 10 * n++;
        PutLe16(e, frame & 0xFFFF);
        PutLe16(e + 2, uint32_t(d.x));
        PutLe16(e + 4, palette << 8);
        PutLe16(e + 6, uint32_t(d.y));
        PutLe16(e + 8, uint32_t(d.tiles));
    });
    std::memset(g_pgmBlock + 10 * n, 0, 10);
}

}  // namespace

// Unlisted names fall to Image, whose source is the memory image itself.
SpriteFamily SpriteFamilyOf(const char* rom) {
    if (Is(rom, "kof98") || Is(rom, "kof97")) return SpriteFamily::Neo;
    if (Is(rom, "sf2ce") || Is(rom, "wof") || Is(rom, "ddsom")) return SpriteFamily::Cps;
    if (Is(rom, "kov")) return SpriteFamily::Pgm;
    return SpriteFamily::Image;
}

void* BuildSpriteSource(SpriteFamily family, const char* rom, uint8_t* image, uint32_t frame) {
    switch (family) {
    case SpriteFamily::Neo:
        BuildNeo(rom, image, frame);
        return g_neoImage;
    case SpriteFamily::Cps:
        BuildCps(rom, image, frame);
        return &g_cpsSource;
    case SpriteFamily::Pgm:
        BuildPgm(image, frame);
        return g_pgmBlock;
    case SpriteFamily::Image:
        break;
    }
    return image;
}

// A null source draws nothing, and heights are 16 pixels per tile.
void ForEachSprite(SpriteFamily family, const void* sprites, FillSpriteFn fill, void* context) {
    if (!sprites) return;
    if (family == SpriteFamily::Cps) {
        const auto* src = static_cast<const CpsSource*>(sprites);
        // The composed picture is a count followed by objects; the core's own source is
        // {block, list}. Tell them apart by where the pointer points.
        const uint8_t* objects;
        int32_t count;
        // Any pointer but g_cpsSource is read as a host-order 32-bit count followed by the
        // objects; a negative count draws nothing, and counts above kCpsMax are cut.
        if (sprites == &g_cpsSource) {
            if (!src->list) return;
            objects = src->list->entries;
            count = src->list->count;
        } else {
            std::memcpy(&count, sprites, 4);
            objects = static_cast<const uint8_t*>(sprites) + 4;
        }
        if (count > int32_t(kCpsMax)) count = int32_t(kCpsMax);
        for (int32_t i = 0; i < count; ++i) {
            const uint8_t* e = objects + 8 * i;
            uint32_t y = Le16(e + 2);
            fill(context, int(Le16(e) & 0x3FF), int(y & 0x3FF), 16, 16 * int(y >> 10), Le16(e + 6) & 0x1F);
        }
        return;
    }
    if (family == SpriteFamily::Pgm) {
        const auto* e = static_cast<const uint8_t*>(sprites);
        // Stops at the first record whose height bits are 0, or after 256 records.
        for (int i = 0; i < 256 && (Le16(e + 8) & 0x1FF) != 0; ++i, e += 10)
            fill(context, int(Le16(e + 2)), int(Le16(e + 6)), 16, 16 * int(Le16(e + 8) & 0x1FF), (Le16(e + 4) >> 8) & 0x1F);
        return;
    }
    WalkImage(static_cast<const uint8_t*>(sprites),
              [&](int, const Drawn& d) { fill(context, d.x, d.y, 16, 16 * d.tiles, d.palette); });
}

}  // namespace toycore
