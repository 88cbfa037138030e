// Neo Geo-style layer rules: each layer node holds one sprite (its control words and tile
// map); the picture is a video image in the source's layout, sprites at positions 1 to 381.
#include <cstring>

#include "compositor/CompositorCore.h"
#include "compositor/LayerRules.h"

namespace {

// The work copy spans 512 sprites, although only sprites 0 to 380 are classified, recorded and
// composed.
constexpr int kSprites = 512;
// Class of a sprite that has none; the final pass of VersusFrame turns every class other than 0 to
// 4 into this, and a recorded sprite of this class lands in layer 2 through VersusLayer, or in
// layer 1 through OwnLayer.
constexpr uint8_t kEmpty = 255;
using Image = NeoVideoImage;
using Rec = NeoSpriteRecord;

// Control words of sprites 0..511, copied each frame; the rules read and change only this.
struct WorkCopy {
    // Filled from the image's shrink, position and x blocks by MakeWorkCopy; the frame passes
    // rewrite the heights of continuing sprites here, and Record stores these words, not the
    // source's.
    uint16_t shrink[kSprites];
    uint16_t position[kSprites];
    uint16_t x[kSprites];
};

// Chooses which test TileTest runs: fixed palette ranges, palette bytes read each frame, ship
// tile-code ranges, or character tile-code ranges with band, mirror and team checks.
enum class Kind { PaletteRanges, PaletteBytes, ShipRanges, CharacterRanges };

struct NeoTitle {
    Kind kind;
    int p1Low, p1High, p2Low, p2High;  // palette ranges (both ends included)
    int tileLimit;                     // tiles examined per sprite
    // Used by VersusFrame: when the read slot holds no list for layer 0 or 1, the write slot's
    // list, just recorded, is composed in its place.
    bool fillGaps;                     // an empty player cell shows this frame's recording
    // Passed to ReleaseWriteCell, so released chains go to the head of the free list and are
    // reused first, rather than to its tail.
    bool releaseHead;
    // When set, Record writes Rec::kNumberBytes of sprite number before each record, so the
    // title's payload must be Rec::kBytes plus that, as Doubledr's installer registers.
    bool spriteNumber;                 // records carry the sprite number in front
};

// Per-frame values the tile tests use.
struct FrameMarks {
    // Left at -1 when there is no source.
    int pal1 = -1, pal2 = -1;          // palette bytes
    // A range left at 0 and 0 is empty and matches no code.
    uint32_t lo1 = 0, hi1 = 0, lo2 = 0, hi2 = 0;  // tile-code ranges [lo, hi) of p1 and p2
    uint32_t bandLow = 0, bandHigh = 0;           // character band, both ends included
    // Clamped character ids; when both are equal, tile codes cannot tell the players apart and
    // TileTest falls back to palettes.
    int char1 = -1, char2 = -1;
    bool team1 = false, team2 = false;  // a team byte names the player's character
};

// Half-open: lo is included and hi is not, so 0x40C lies in the ship range [0x40C, 0x45C) and not
// in [0x3BC, 0x40C).
bool InRange(uint32_t v, uint32_t lo, uint32_t hi) { return v >= lo && v < hi; }

// One tile test of the title's kind; may change m.
void TileTest(const NeoTitle& t, const FrameMarks& fm, const WorkCopy& work, int sprite, bool head, int h,
              const uint8_t* entry, int& m) {
    // A test only sets m when a tile matches and otherwise leaves it as it was, so a later tile
    // can overwrite an earlier tile's result.
    int p = Image::TilePalette(entry);
    switch (t.kind) {
    case Kind::PaletteRanges:
        // Example with Samsho2's ranges 16–23 and 24–31: palette 20 gives 0, palette 27 gives 1,
        // and palette 40 leaves m unchanged.
        if (p >= t.p1Low && p <= t.p1High) m = 0;
        else if (p >= t.p2Low && p <= t.p2High) m = 1;
        return;
    case Kind::PaletteBytes:
        if (p == fm.pal1) m = 0;
        else if (p == fm.pal2) m = 1;
        return;
    case Kind::ShipRanges: {
        uint32_t code = Image::TileCode(entry);
        if (InRange(code, fm.lo1, fm.hi1)) m = 0;
        // The p2 test runs after the p1 test, so a code inside both ranges ends as 1.
        if (InRange(code, fm.lo2, fm.hi2)) m = 1;
        return;
    }
    case Kind::CharacterRanges: {
        uint32_t code = Image::TileCode(entry);
        // Any tile in the character band is first marked 4; the players' own ranges below then
        // override that mark.
        if (code >= fm.bandLow && code <= fm.bandHigh) m = 4;
        if (InRange(code, fm.lo1, fm.hi1)) m = 0;
        if (InRange(code, fm.lo2, fm.hi2)) m = 1;
        // In a mirror match, a sprite already marked 0 or 1 is reassigned by palette (16–47 for
        // p1, 48–79 for p2); a palette outside both ranges keeps the mark the code gave.
        if (fm.char1 == fm.char2 && (m == 0 || m == 1)) {
            if (p >= 16 && p <= 47) m = 0;
            else if (p >= 48 && p <= 79) m = 1;
            return;
        }
        if ((m == 0 && fm.team1) || (m == 1 && fm.team2)) {
            // Only for a player whose character appears in their team bytes: the head's y is used
            // directly, a continuing sprite's y is flipped as (0x200 - y) % 0x200, and 16 per tile
            // of height is subtracted; for example y 320 with h 1 gives 304, which turns the
            // sprite to 4.
            int y = Image::Y(work.position[sprite]);
            if (!head) y = (0x200 - y) % 0x200;
            y -= 16 * h;
            if (y >= 297 && y <= 312) m = 4;
        }
        return;
    }
    }
}

// A final class stops any further examination of the chain: 0 or 1 for every kind, and 4 only for
// CharacterRanges.
bool Final(const NeoTitle& t, int m) { return m == 0 || m == 1 || (m == 4 && t.kind == Kind::CharacterRanges); }

void Examine(const NeoTitle& t, const FrameMarks& fm, const WorkCopy& work, const uint8_t* src, int sprite,
             bool head, int h, int& m) {
    // At most tileLimit tiles are tested; for example, Lastbld2 with a limit of 7 tests 7 tiles of
    // a sprite 10 tiles high.
    int tiles = h < t.tileLimit ? h : t.tileLimit;
    for (int j = 0; j < tiles; ++j)
        TileTest(t, fm, work, sprite, head, h, Image::TileEntry(src, sprite, j), m);
}

void MakeWorkCopy(const uint8_t* src, WorkCopy& work) {
    std::memcpy(work.shrink, src + Image::kShrinkWords, sizeof work.shrink);
    std::memcpy(work.position, src + Image::kPositionWords, sizeof work.position);
    std::memcpy(work.x, src + Image::kXPositionWords, sizeof work.x);
}

// Record pass: sprites 380 down to 0 pushed in front, so lists run in rising sprite order.
void Record(const uint8_t* src, const WorkCopy& work, const uint8_t* cls, bool spriteNumber,
            int (*layerOf)(uint8_t)) {
    for (int s = kNeoLastSprite; s >= 0; --s) {
        // Only height-0 sprites are skipped; every other sprite is recorded, kEmpty ones included,
        // in the layer that layerOf gives.
        if (Image::Height(work.position[s]) == 0) continue;
        int layer = layerOf(cls[s]);
        LayerNode* node = TakeLayerNode();
        if (!node) continue;  // left out of this frame
        uint8_t* r = node->payload;
        if (spriteNumber) {
            uint16_t number = uint16_t(s);
            std::memcpy(r, &number, Rec::kNumberBytes);
            r += Rec::kNumberBytes;
        }
        std::memcpy(r + Rec::kShrink, &work.shrink[s], 2);
        std::memcpy(r + Rec::kPosition, &work.position[s], 2);
        std::memcpy(r + Rec::kXPosition, &work.x[s], 2);
        std::memcpy(r + Rec::kTileMap, Image::TileEntry(src, s, 0), Image::kTileMapBytes);
        // Each node goes to the front of the write slot's list for its layer; because s falls,
        // each list ends up in rising sprite order.
        PushLayerNode(&g_layerRing[WriteSlot(layer)][layer], node);
    }
}

// Copies records from the given lists, in order[] order, into image positions 1 onward, stopping
// at 381; for example, lists of 100, 200 and 90 records give all of the first two and the first 81
// of the third. Position 0 is never written.
void Compose(LayerNode* const* lists, const int* order, int layers, bool spriteNumber) {
    int count = 0;
    for (int i = 0; i < layers && count < kNeoMaxComposed; ++i) {
        for (const LayerNode* node = lists[order[i]]; node && count < kNeoMaxComposed; node = node->next) {
            const uint8_t* r = node->payload + (spriteNumber ? Rec::kNumberBytes : 0);
            // The pre-increment makes the first record land at position 1.
            uint32_t n = uint32_t(++count);
            std::memcpy(g_composedSprites + Image::kShrinkWords + 2 * n, r + Rec::kShrink, 2);
            std::memcpy(g_composedSprites + Image::kPositionWords + 2 * n, r + Rec::kPosition, 2);
            std::memcpy(g_composedSprites + Image::kXPositionWords + 2 * n, r + Rec::kXPosition, 2);
            // Control words sit at 2*n inside their blocks; each tile map takes a whole
            // kTileMapBytes slot at n.
            std::memcpy(g_composedSprites + n * Image::kTileMapBytes, r + Rec::kTileMap, Image::kTileMapBytes);
        }
    }
}

// Classes 0 to 3 map to the layer of the same number; every other value, kEmpty included, goes to
// layer 2.
int VersusLayer(uint8_t cls) { return cls <= 3 ? cls : 2; }

void VersusFrame(const NeoTitle& t, const FrameMarks& fm, void* source, void** out) {
    // All four write cells are emptied before recording, so this frame's nodes can refill them;
    // this also happens when there is no source.
    for (int k = 0; k < 4; ++k) ReleaseWriteCell(k, t.releaseHead);
    const auto* src = static_cast<const uint8_t*>(source);
    WorkCopy work;
    uint8_t cls[kNeoLastSprite + 1];
    // Sprite 0 is never visited by the loop below, so it keeps kEmpty unless a backward walk
    // reaches it.
    std::memset(cls, kEmpty, sizeof cls);
    if (src) {
        MakeWorkCopy(src, work);
        // m is the class of the current chain, that is, the last head and the sprites continuing
        // it, and h is the head's height; a chain starts as 2, not a player.
        int m = 2, h = 0;
        for (int i = 1; i <= kNeoLastSprite; ++i) {
            uint16_t& pos = work.position[i];
            if (Image::Continues(pos)) {
                // A continuing sprite takes its head's height in the work copy, and that height is
                // what Record stores.
                pos = Image::WithHeight(pos, h);
                if (!Final(t, m)) {
                    Examine(t, fm, work, src, i, false, h, m);
                    // Once a continuation makes the chain final, the walk relabels every earlier
                    // continuation and then the head (the first non-continuing sprite) with the
                    // new class.
                    if (Final(t, m)) {
                        int j = i - 1;
                        for (; j >= 1 && Image::Continues(work.position[j]); --j) cls[j] = uint8_t(m);
                        cls[j] = uint8_t(m);
                    }
                }
            } else {
                // A head starts a new chain with class 2, then its own tiles are examined.
                h = Image::Height(pos);
                if (h != 0) {
                    m = 2;
                    Examine(t, fm, work, src, i, true, h, m);
                }
            }
            // A head of height 0 makes itself and its continuations kEmpty.
            if (h == 0) m = kEmpty;
            cls[i] = uint8_t(m);
        }
        // The highest sprite numbers of classes 0, 1 and 4, or -1 when a class is absent.
        int hi0 = -1, hi1 = -1, hi4 = -1;
        for (int s = kNeoLastSprite; s >= 0; --s) {
            if (cls[s] == 0 && hi0 < 0) hi0 = s;
            if (cls[s] == 1 && hi1 < 0) hi1 = s;
            if (cls[s] == 4 && hi4 < 0) hi4 = s;
        }
        for (int s = 0; s <= kNeoLastSprite; ++s) {
            uint8_t& c = cls[s];
            if (c == 0 || c == 1) continue;
            // Class 2 above every player sprite (and, for CharacterRanges, above every class-4
            // sprite) becomes 3; for example, with hi0 120 and hi1 200, sprite 250 becomes 3 and
            // sprite 150 stays 2. Class 4 becomes 2.
            if (c == 2) c = (s > hi0 && s > hi1 && (t.kind != Kind::CharacterRanges || s > hi4)) ? 3 : 2;
            else if (c == 4) c = 2;
            else c = kEmpty;
        }
        Record(src, work, cls, t.spriteNumber, VersusLayer);
        LayerNode* lists[4];
        // Composing reads the read slot, while recording went to each layer's write slot.
        const int read = ReadSlot();
        for (int k = 0; k < 4; ++k) lists[k] = g_layerRing[read][k].first;
        if (t.fillGaps) {
            if (!lists[0]) lists[0] = g_layerRing[WriteSlot(0)][0].first;
            if (!lists[1]) lists[1] = g_layerRing[WriteSlot(1)][1].first;
        }
        // In record-only frames the composed image is left as it was.
        if (g_ruleRecordOnly == 1) return;
        // The control words are cleared so that positions left unused by Compose hold zeros.
        std::memset(g_composedSprites + Image::kShrinkWords, 0, Image::kControlBytes);
        if (!out) return;
        // When player one's highest sprite is at or above player two's, layer 0 is composed after
        // layer 1, so the players keep their frame order; layer 2 always goes first and layer 3
        // last.
        const int playerOneLast[] = {2, 1, 0, 3}, playerTwoLast[] = {2, 0, 1, 3};
        Compose(lists, hi0 >= hi1 ? playerOneLast : playerTwoLast, 4, t.spriteNumber);
        return;
    }
    // No source: nothing is recorded; the read slot is still composed.
    LayerNode* lists[4];
    for (int k = 0; k < 4; ++k) lists[k] = g_layerRing[ReadSlot()][k].first;
    if (g_ruleRecordOnly == 1) return;
    std::memset(g_composedSprites + Image::kShrinkWords, 0, Image::kControlBytes);
    if (!out) return;
    const int order[] = {2, 1, 0, 3};
    Compose(lists, order, 4, t.spriteNumber);
}

const uint8_t* WorkRam(void* source) { return static_cast<const uint8_t*>(source) + Image::kWorkRam; }
// Limits only the upper end.
int ClampTo(int v, int last) { return v > last ? last : v; }

// 39 bounds: character c owns [kK98[c], kK98[c+1]), and c is clamped to 37, so c+1 stays within
// the table.
const uint32_t kK98[39] = {
    0x11000, 0x1479C, 0x16B93, 0x1914A, 0x1B835, 0x1E620, 0x20AA7, 0x236D6, 0x25BA0, 0x27EED,
    0x2B86D, 0x2DBD6, 0x30052, 0x32FBF, 0x35478, 0x3764A, 0x3AA30, 0x3E44D, 0x4018E, 0x4265E,
    0x4521E, 0x46B41, 0x4A6BC, 0x4E40B, 0x52371, 0x54B54, 0x57BFF, 0x5C30E, 0x5F3B4, 0x622E8,
    0x6519B, 0x68671, 0x6AD7F, 0x6DDC1, 0x709B5, 0x7344D, 0x7602D, 0x7A40B, 0x7C5FE};

// Ids 9 and 29 share one range, as the game's character table does.
const uint32_t kK97[32][2] = {
    {0x10000, 0x129F5}, {0x271BA, 0x291B4}, {0x34DBC, 0x37000}, {0x17835, 0x19907}, {0x19907, 0x1B5C9},
    {0x1B5C9, 0x1D52E}, {0x1D52E, 0x1F332}, {0x1F332, 0x20C0A}, {0x20C0A, 0x22285}, {0x42DF5, 0x456FA},
    {0x456FA, 0x47791}, {0x47791, 0x489E0}, {0x22285, 0x24094}, {0x24094, 0x25D5A}, {0x37000, 0x38A09},
    {0x38A09, 0x3A9D2}, {0x129F5, 0x14EAE}, {0x25D5A, 0x271BA}, {0x2A63D, 0x2C0EF}, {0x2C0EF, 0x2E8E0},
    {0x291B4, 0x2A63D}, {0x3A9D2, 0x3D3C8}, {0x489E0, 0x4BE0C}, {0x31B1B, 0x34DBC}, {0x3D3C8, 0x3F889},
    {0x3F889, 0x42DF5}, {0x2E8E0, 0x31B1B}, {0x14EAE, 0x15273}, {0x15273, 0x17835}, {0x42DF5, 0x456FA},
    {0x4D9C1, 0x4F79B}, {0x4BE0C, 0x4D9C1}};

// Eight bounds for seven ships; ShipRange clamps to ship 6, so ship + 1 is at most 7.
const uint32_t kShips[8] = {0x3BC, 0x40C, 0x45C, 0x4AC, 0x4FC, 0x54C, 0x59C, 0x63C};

// True when any of the three team bytes equals the character.
bool TeamNames(const uint8_t* ram, const uint32_t* offsets, int character) {
    for (int i = 0; i < 3; ++i)
        if (ram[offsets[i]] == character) return true;
    return false;
}

// With no source, returns defaults that leave every code range empty; character bytes are clamped
// to the last row of their table, 37 for kK98 ranges and 31 for kK97.
FrameMarks CharacterMarks(void* source, bool kof98) {
    FrameMarks fm;
    if (!source) return fm;
    const uint8_t* ram = WorkRam(source);
    fm.char1 = ClampTo(ram[0x8170], kof98 ? 37 : 31);
    fm.char2 = ClampTo(ram[0x8370], kof98 ? 37 : 31);
    static const uint32_t kTeam98[2][3] = {{0xA85E, 0xA861, 0xA860}, {0xA84F, 0xA84E, 0xA851}};
    static const uint32_t kTeam97[2][3] = {{0xA85D, 0xA85C, 0xA85F}, {0xA84A, 0xA84D, 0xA84C}};
    const auto& team = kof98 ? kTeam98 : kTeam97;
    fm.team1 = TeamNames(ram, team[0], fm.char1);
    fm.team2 = TeamNames(ram, team[1], fm.char2);
    if (kof98) {
        fm.lo1 = kK98[fm.char1], fm.hi1 = kK98[fm.char1 + 1];
        fm.lo2 = kK98[fm.char2], fm.hi2 = kK98[fm.char2 + 1];
        fm.bandLow = kK98[0], fm.bandHigh = kK98[38];
    } else {
        fm.lo1 = kK97[fm.char1][0], fm.hi1 = kK97[fm.char1][1];
        fm.lo2 = kK97[fm.char2][0], fm.hi2 = kK97[fm.char2][1];
        fm.bandLow = 0x10000, fm.bandHigh = 0x2C0EF;
    }
    return fm;
}

// Byte 0 gives ship -1 and an empty range; byte 1 gives [0x3BC, 0x40C); any byte of 7 or more
// gives the last ship, [0x59C, 0x63C).
void ShipRange(int byte, uint32_t& lo, uint32_t& hi) {
    int ship = ClampTo(byte - 1, 6);
    if (ship < 0) lo = hi = 0;  // owns no tile
    else lo = kShips[ship], hi = kShips[ship + 1];
}

// Viewer 0 takes row 0, viewer 1 takes row 1, and any other viewer takes row 2.
void InstallNeo(const DelayRow* rows, int layers, uint32_t payload, LayerRule rule) {
    for (int r = 0; r < 3; ++r) g_delayRows[r] = rows[r];
    g_activeDelayRow = &g_delayRows[g_viewerIndex == 0 ? 0 : g_viewerIndex == 1 ? 1 : 2];
    RegisterLayerRule(payload, uint32_t(layers), rule);
    std::memset(g_composedSprites, 0, Image::kWorkRam);  // the whole image but the work RAM
}

const DelayRow kRowSet1[] = {{{0, 3, 3, 3}}, {{3, 0, 3, 3}}, {{3, 3, 3, 3}}};
const DelayRow kRowSet2[] = {{{0, 3, 0, 0}}, {{3, 0, 0, 0}}, {{3, 3, 0, 0}}};
const DelayRow kRowSet4[] = {{{0, 3, 3}}, {{0, 3, 3}}, {{3, 3, 3}}};

// Every palette-range title tests up to 63 tiles, fills gaps and records no sprite number.
constexpr NeoTitle Ranges(int a, int b, int c, int d, bool head) {
    return {Kind::PaletteRanges, a, b, c, d, 63, true, head, false};
}

// Palette ranges are fixed, so the frame marks stay empty.
void PaletteRule(const NeoTitle& t, void* source, void** out) { VersusFrame(t, FrameMarks(), source, out); }

// Own-player rules ----------------------------------------------------------------------

struct OwnPalettes {
    int palettes[4];
    int count;
};

// Class 0 goes to layer 0, class 2 to layer 2, and anything else, 1 or kEmpty, to layer 1.
int OwnLayer(uint8_t cls) { return cls == 0 ? 0 : cls == 2 ? 2 : 1; }

// Three classes: 0 is the viewer's chain, 1 is a chain met before the viewer's first one, and 2 is
// a chain after it; for example, chains A, B (own) and C give 1, 0, 2. The lambda tests every tile
// and stops at the first match.
void OwnFrame(const OwnPalettes& own, bool releaseHead, void* source, void** out) {
    for (int k = 0; k < 3; ++k) ReleaseWriteCell(k, releaseHead);
    const auto* src = static_cast<const uint8_t*>(source);
    if (src) {
        WorkCopy work;
        MakeWorkCopy(src, work);
        uint8_t cls[kNeoLastSprite + 1];
        std::memset(cls, kEmpty, sizeof cls);
        int m = 1, h = 0;
        bool seen = false;
        auto examine = [&](int sprite) {
            int tiles = h;
            for (int j = 0; j < tiles; ++j) {
                int p = Image::TilePalette(Image::TileEntry(src, sprite, j));
                for (int q = 0; q < own.count; ++q) {
                    if (p == own.palettes[q]) {
                        m = 0;
                        seen = true;
                        return;
                    }
                }
            }
        };
        for (int i = 1; i <= kNeoLastSprite; ++i) {
            uint16_t& pos = work.position[i];
            if (Image::Continues(pos)) {
                pos = Image::WithHeight(pos, h);
                if (m != 0) {
                    examine(i);
                    if (m == 0) {
                        int j = i - 1;
                        for (; j >= 1 && Image::Continues(work.position[j]); --j) cls[j] = 0;
                        cls[j] = 0;
                    }
                }
            } else {
                h = Image::Height(pos);
                if (h != 0) {
                    // seen stays true once any chain matched, so every later unmatched head starts
                    // as 2.
                    m = seen ? 2 : 1;
                    examine(i);
                }
            }
            if (h == 0) m = kEmpty;
            cls[i] = uint8_t(m);
        }
        Record(src, work, cls, false, OwnLayer);
    }
    LayerNode* lists[3];
    // Composed from the read slot even without a source.
    for (int k = 0; k < 3; ++k) lists[k] = g_layerRing[ReadSlot()][k].first;
    if (g_ruleRecordOnly == 1) return;
    std::memset(g_composedSprites + Image::kShrinkWords, 0, Image::kControlBytes);
    if (!out) return;
    // Layer 1 first, then the viewer's layer, then layer 2.
    const int order[] = {1, 0, 2};
    Compose(lists, order, 3, false);
}

// A viewer other than 0 or 1 gets no palettes, so no chain matches and every recorded sprite lands
// in layer 1.
OwnPalettes SingleByte(void* source, uint32_t seat0, uint32_t seat1) {
    OwnPalettes own{{-1, -1, -1, -1}, 0};
    if (!source || (g_viewerIndex != 0 && g_viewerIndex != 1)) return own;
    own.palettes[0] = WorkRam(source)[g_viewerIndex == 0 ? seat0 : seat1];
    own.count = 1;
    return own;
}

}  // namespace

void Kof98LayerRule(void* source, void** out) {
    static const NeoTitle t{Kind::CharacterRanges, 0, 0, 0, 0, 63, true, false, false};
    // Character tile ranges with gap filling; chains are released to the free list's tail.
    VersusFrame(t, CharacterMarks(source, true), source, out);
}
void InstallKof98LayerRule() { InstallNeo(kRowSet1, 4, Rec::kBytes, Kof98LayerRule); }

void Kof97LayerRule(void* source, void** out) {
    static const NeoTitle t{Kind::CharacterRanges, 0, 0, 0, 0, 63, true, false, false};
    VersusFrame(t, CharacterMarks(source, false), source, out);
}
void InstallKof97LayerRule() { InstallNeo(kRowSet1, 4, Rec::kBytes, Kof97LayerRule); }

void S1945pLayerRule(void* source, void** out) {
    static const NeoTitle t{Kind::ShipRanges, 0, 0, 0, 0, 63, true, false, false};
    FrameMarks fm;
    if (source) {
        // Each player's ship byte picks a tile-code range through ShipRange.
        ShipRange(WorkRam(source)[0xE6], fm.lo1, fm.hi1);
        ShipRange(WorkRam(source)[0x142], fm.lo2, fm.hi2);
    }
    VersusFrame(t, fm, source, out);
}
void InstallS1945pLayerRule() { InstallNeo(kRowSet2, 4, Rec::kBytes, S1945pLayerRule); }

void DoubledrLayerRule(void* source, void** out) {
    static const NeoTitle t{Kind::PaletteBytes, 0, 0, 0, 0, 63, true, false, true};
    FrameMarks fm;
    if (source) {
        // The players' palettes are read from work RAM each frame.
        fm.pal1 = WorkRam(source)[0x42C];
        fm.pal2 = WorkRam(source)[0x52C];
    }
    VersusFrame(t, fm, source, out);
}
// The payload grows by the sprite-number prefix that this title records.
void InstallDoubledrLayerRule() { InstallNeo(kRowSet2, 4, Rec::kBytes + Rec::kNumberBytes, DoubledrLayerRule); }

void Lastbld2LayerRule(void* source, void** out) {
    // Only 7 tiles are examined per sprite, gaps are not filled, and chains are released to the
    // free list's head.
    static const NeoTitle t{Kind::PaletteRanges, 96, 127, 152, 183, 7, false, true, false};
    PaletteRule(t, source, out);
}
void InstallLastbld2LayerRule() { InstallNeo(kRowSet1, 4, Rec::kBytes, Lastbld2LayerRule); }

#define TOLVEX_PALETTE_RULE(Name, a, b, c, d, head)                                       \
    void Name##LayerRule(void* source, void** out) {                                      \
        static const NeoTitle t = Ranges(a, b, c, d, head);                               \
        PaletteRule(t, source, out);                                                      \
    }                                                                                     \
    void Install##Name##LayerRule() { InstallNeo(kRowSet1, 4, Rec::kBytes, Name##LayerRule); }

TOLVEX_PALETTE_RULE(Samsho4, 128, 159, 160, 191, false)
TOLVEX_PALETTE_RULE(Samsho2, 16, 23, 24, 31, false)
TOLVEX_PALETTE_RULE(Kof2002, 16, 31, 32, 47, false)
TOLVEX_PALETTE_RULE(Rbff, 96, 111, 112, 127, false)
TOLVEX_PALETTE_RULE(Kof2000, 16, 47, 48, 79, false)
TOLVEX_PALETTE_RULE(Kof95, 16, 31, 64, 79, false)
TOLVEX_PALETTE_RULE(Kabukikl, 16, 31, 32, 47, true)
TOLVEX_PALETTE_RULE(Sdodgeb, 16, 63, 64, 111, true)
#undef TOLVEX_PALETTE_RULE

void MslugxLayerRule(void* source, void** out) { OwnFrame(SingleByte(source, 0x14DC, 0x158C), false, source, out); }
void InstallMslugxLayerRule() { InstallNeo(kRowSet4, 3, Rec::kBytes, MslugxLayerRule); }

void Mslug3LayerRule(void* source, void** out) { OwnFrame(SingleByte(source, 0x514, 0x5C4), true, source, out); }
void InstallMslug3LayerRule() { InstallNeo(kRowSet4, 3, Rec::kBytes, Mslug3LayerRule); }

void StrhoopLayerRule(void* source, void** out) {
    OwnPalettes own{{-1, -1, -1, -1}, 0};
    if (source && (g_viewerIndex == 0 || g_viewerIndex == 1)) {
        const uint8_t* ram = WorkRam(source);
        // Signed division, truncating toward zero.
        int base = g_viewerIndex == 0 ? (int(ram[0xE2FB]) - 28) / 2 + 16 : (int(ram[0xE2FF]) - 34) / 2 + 32;
        // With viewer 0 and a byte of 30, base is (30 - 28) / 2 + 16 = 17, so palettes 17, 21, 25
        // and 29 are the viewer's.
        for (int q = 0; q < 4; ++q) own.palettes[q] = base + 4 * q;
        own.count = 4;
    }
    OwnFrame(own, true, source, out);
}
void InstallStrhoopLayerRule() { InstallNeo(kRowSet4, 3, Rec::kBytes, StrhoopLayerRule); }
