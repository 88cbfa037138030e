// Neo Geo-style rules on built video images: every sprite's shrink word is its own number, so
// recorded and composed sprites show which sprite they were.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "compositor/CompositorCore.h"
#include "compositor/LayerRules.h"
#include "compositor/SpriteCompositor.h"

namespace {

using Tags = std::vector<uint16_t>;

struct NeoImage {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x30000, 0);

    void Put(uint32_t at, uint16_t v) { std::memcpy(&bytes[at], &v, 2); }
    uint16_t Get(uint32_t at) const {
        uint16_t v;
        std::memcpy(&v, &bytes[at], 2);
        return v;
    }
    // A chain head of `height` tiles at y, or a continuation (whose own height bits are junk).
    void Head(int s, int height, int y = 100) {
        Put(NeoVideoImage::kShrinkWords + 2 * s, uint16_t(s));
        Put(NeoVideoImage::kPositionWords + 2 * s, uint16_t(y << 7 | height));
    }
    void Continuation(int s, int junkHeight = 5) {
        Put(NeoVideoImage::kShrinkWords + 2 * s, uint16_t(s));
        Put(NeoVideoImage::kPositionWords + 2 * s, uint16_t(0x40 | junkHeight));
    }
    void Tile(int s, int j, uint32_t code, int palette) {
        Put(128 * s + 4 * j, uint16_t(code));
        Put(128 * s + 4 * j + 2, uint16_t(palette << 8 | ((code >> 16) & 0xF) << 4 | 0x3));
    }
    void Palettes(int s, std::initializer_list<int> palettes) {
        int j = 0;
        for (int p : palettes) Tile(s, j++, 0x100, p);
    }
    void Work(uint32_t offset, uint8_t v) { bytes[NeoVideoImage::kWorkRam + offset] = v; }
};

// Shrink words of a cell's sprites (after the sprite number for 136-byte records).
Tags CellTags(int slot, int layer) {
    Tags tags;
    int skip = g_payloadSize == 136 ? 2 : 0;
    for (const LayerNode* n = g_layerRing[slot][layer].first; n; n = n->next) {
        uint16_t v;
        std::memcpy(&v, n->payload + skip, 2);
        tags.push_back(v);
    }
    return tags;
}

uint16_t Composed(uint32_t area, int n) {
    uint16_t v;
    std::memcpy(&v, g_composedSprites + area + 2 * n, 2);
    return v;
}

Tags ComposedTags() {
    Tags tags;
    for (int n = 1; n <= 381 && (Composed(NeoVideoImage::kPositionWords, n) & 0x3F) != 0; ++n)
        tags.push_back(Composed(NeoVideoImage::kShrinkWords, n));
    return tags;
}

void RunNeo(NeoImage& image, int32_t frame, int32_t viewer, uint32_t recordOnly = 0, bool picture = true) {
    SetCompositorViewer(frame, 0, recordOnly, 0, viewer);
    void* drawFrom = nullptr;
    ApplySpriteCompositor(image.bytes.data(), picture ? &drawFrom : nullptr, 0);
}

// The cells of frame 0 for a viewer on the everyone row: all four layers at slot `slot[k]`.
struct Layers {
    Tags l[4];
};
Layers Recorded(const int* slots, int layers = 4) {
    Layers out;
    for (int k = 0; k < layers; ++k) out.l[k] = CellTags(slots[k], k);
    return out;
}

class NeoRules : public ::testing::Test {
protected:
    void TearDown() override { RemoveSpriteCompositor(); }
};

TEST_F(NeoRules, PaletteRangeTitlesSortPlayersSceneAndSceneAbove) {
    struct Case {
        const char16_t* rom;
        int p1Low, p2High;
    } cases[] = {{u"samsho4", 128, 191}, {u"samsho2", 16, 31}, {u"kof2002", 16, 47}, {u"rbffspec", 96, 127},
                 {u"rbff2", 96, 127},    {u"garou", 96, 127},  {u"kof2000", 16, 79}, {u"kof99", 16, 79},
                 {u"kof95", 16, 79},     {u"kabukikl", 16, 47}, {u"sdodgeb", 16, 111}, {u"lastbld2", 96, 183}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::u16string(c.rom).size());
        NeoImage im;
        im.Head(1, 1);
        im.Palettes(1, {0});
        im.Head(2, 2);
        im.Palettes(2, {0, c.p1Low});  // player 1's palette in the second tile
        im.Continuation(3);
        im.Palettes(3, {0, 0});
        im.Head(4, 1);
        im.Palettes(4, {c.p2High});
        im.Head(5, 1);
        im.Palettes(5, {c.p1Low - 1});
        InstallSpriteCompositor(c.rom, 255, 2);
        RunNeo(im, 0, 255);
        const int slots[4] = {3, 3, 3, 3};
        Layers got = Recorded(slots);
        EXPECT_EQ(got.l[0], (Tags{2, 3}));
        EXPECT_EQ(got.l[1], Tags{4});
        EXPECT_EQ(got.l[2], Tags{1});
        EXPECT_EQ(got.l[3], Tags{5});
        RemoveSpriteCompositor();
    }
}

TEST_F(NeoRules, ChainsCarryTheHeadsHeightAndClass) {
    NeoImage im;
    // Sprites 1-3: a zero-height head whose continuation shows player 1: nothing recorded.
    im.Head(1, 0);
    im.Continuation(2, 4);
    im.Palettes(2, {16});
    im.Continuation(3, 4);
    // Sprites 10-12: player 2 shows first in the chain's third sprite: the walk back gives the
    // head and the second sprite player 2's class.
    im.Head(10, 2);
    im.Palettes(10, {0, 0});
    im.Continuation(11, 9);
    im.Palettes(11, {0, 0});
    im.Continuation(12, 1);
    im.Palettes(12, {0, 25});
    // Sprite 20: scene above both players.
    im.Head(20, 3);
    InstallSpriteCompositor(u"samsho2", -1, 2);
    RunNeo(im, 0, -1);
    const int slots[4] = {3, 3, 3, 3};
    Layers got = Recorded(slots);
    EXPECT_EQ(got.l[0], Tags{});
    EXPECT_EQ(got.l[1], (Tags{10, 11, 12}));
    EXPECT_EQ(got.l[2], Tags{});
    EXPECT_EQ(got.l[3], Tags{20});
    // Continuations are recorded with the chain's height.
    for (const LayerNode* n = g_layerRing[3][1].first; n; n = n->next) {
        uint16_t pos;
        std::memcpy(&pos, n->payload + 2, 2);
        EXPECT_EQ(pos & 0x3F, 2);
    }
}

TEST_F(NeoRules, Lastbld2ExaminesSevenTilesAndFillsNoGap) {
    NeoImage im;
    im.Head(1, 8);
    im.Palettes(1, {0, 0, 0, 0, 0, 0, 0, 96});  // player 1 only in the eighth tile
    im.Head(2, 7);
    im.Palettes(2, {0, 0, 0, 0, 0, 0, 152});
    InstallSpriteCompositor(u"lastbld2", 0, 2);
    RunNeo(im, 0, 0);
    EXPECT_EQ(CellTags(3, 2), Tags{1});
    EXPECT_EQ(CellTags(3, 1), Tags{2});
    // Frame 0 with viewer 0: player 2 is not in the read slot yet and stays undrawn.
    EXPECT_EQ(ComposedTags(), Tags{});
    // Another title fills the gap with this frame's recording of player 2.
    InstallSpriteCompositor(u"kof2000", 0, 2);
    im.Palettes(2, {48});
    RunNeo(im, 0, 0);
    EXPECT_EQ(ComposedTags(), Tags{2});
}

TEST_F(NeoRules, ComposesSceneThenTheLowerPlayerThenTheHigherThenTheSceneAbove) {
    NeoImage im;
    im.Head(1, 1);
    im.Head(2, 1);
    im.Palettes(2, {16});  // player 1
    im.Head(4, 1);
    im.Palettes(4, {24});  // player 2
    im.Head(6, 1);
    im.Palettes(6, {16});  // player 1, highest player sprite
    im.Head(7, 1);
    InstallSpriteCompositor(u"samsho2", 2, 2);
    for (int32_t f = 0; f <= 3; ++f) RunNeo(im, f, 2);
    EXPECT_EQ(ComposedTags(), (Tags{1, 4, 2, 6, 7}));
    im.Palettes(6, {24});  // now player 2 is highest
    for (int32_t f = 4; f <= 7; ++f) RunNeo(im, f, 2);
    EXPECT_EQ(ComposedTags(), (Tags{1, 2, 4, 6, 7}));

    // Record-only: the ring changes, the picture does not; a null out clears the control words.
    NeoImage other;
    other.Head(9, 1);
    RunNeo(other, 8, 2, 1);
    EXPECT_EQ(ComposedTags(), (Tags{1, 2, 4, 6, 7}));
    EXPECT_EQ(CellTags(11, 3), Tags{9});
    RunNeo(other, 9, 2, 0, false);
    EXPECT_EQ(ComposedTags(), Tags{});
}

TEST_F(NeoRules, AtMost381SpritesAreComposed) {
    NeoImage scene, players;
    for (int s = 1; s <= 380; ++s) {
        scene.Head(s, 1);
        players.Head(s, 1);
        players.Palettes(s, {16});
    }
    InstallSpriteCompositor(u"samsho2", 0, 2);
    for (int32_t f = 0; f < 3; ++f) RunNeo(scene, f, 0);
    RunNeo(players, 3, 0);  // 380 scene sprites from frame 0, 380 of player 1 from now
    EXPECT_EQ(ComposedTags().size(), 381u);
    EXPECT_EQ(Composed(NeoVideoImage::kShrinkWords, 381), 1);  // the first of player 1's
}

TEST_F(NeoRules, CharacterRangeTitles) {
    struct Case {
        const char16_t* rom;
        uint8_t char1, char2;
        uint32_t code;
        int palette;
        int layer;  // of sprite 1 (a head), with no other sprite
    } cases[] = {
        {u"kof97", 0, 1, 0x2C0EF, 0, 2},   // in the band: character graphics of neither player
        {u"kof97", 0, 1, 0x2C0F0, 0, 3},   // past the band: scene
        {u"kof97", 18, 1, 0x2C0EE, 0, 0},  // character 18's last code
        {u"kof97", 0, 19, 0x2C0F0, 0, 1},
        {u"kof97", 9, 29, 0x42DF5, 0, 1},  // 9 and 29 share a range: the second test wins
        {u"kof97", 200, 1, 0x4BE0C, 0, 0}, // a character byte past the table is the last (31)
        {u"kof98", 200, 0, 0x7C5FD, 0, 0}, // character 37's last code
        {u"kof98", 0, 37, 0x7C5FE, 0, 2},  // the band's upper end
        {u"kof98", 0, 1, 0x10FFF, 0, 3},   // below the band
        {u"kof98", 5, 5, 0x1E620, 47, 0},  // one character for both: palettes decide
        {u"kof98", 5, 5, 0x1E620, 48, 1},
        {u"kof98", 5, 5, 0x1E620, 80, 1},  // outside both palette ranges the range test stands
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        NeoImage im;
        im.Work(0x8170, c.char1);
        im.Work(0x8370, c.char2);
        im.Head(1, 1);
        im.Tile(1, 0, c.code, c.palette);
        InstallSpriteCompositor(c.rom, -1, 2);
        RunNeo(im, 0, -1);
        for (int k = 0; k < 4; ++k) EXPECT_EQ(CellTags(3, k), k == c.layer ? Tags{1} : Tags{}) << k;
        RemoveSpriteCompositor();
    }
}

TEST_F(NeoRules, TeamMembersOffTheFightingLineDelayWithTheScene) {
    for (int y : {296, 297, 312, 313}) {
        NeoImage im;
        im.Work(0x8170, 3);
        im.Work(0x8370, 4);
        im.Work(0xA861, 3);  // one of player 1's team bytes names player 1's character
        im.Head(1, 2, (y + 32) & 0x1FF);
        im.Tile(1, 0, 0x1914A, 0);
        InstallSpriteCompositor(u"kof98", -1, 2);
        RunNeo(im, 0, -1);
        bool offLine = y >= 297 && y <= 312;
        EXPECT_EQ(CellTags(3, 0), offLine ? Tags{} : Tags{1}) << y;
        EXPECT_EQ(CellTags(3, 2), offLine ? Tags{1} : Tags{}) << y;
        RemoveSpriteCompositor();
    }
}

TEST_F(NeoRules, ShipsAndPaletteBytes) {
    struct Case {
        uint8_t ship1, ship2;
        uint32_t code;
        int layer;
    } ships[] = {{1, 8, 0x3BC, 0}, {1, 8, 0x40B, 0}, {1, 8, 0x40C, 3}, {1, 8, 0x63B, 1},
                 {0, 2, 0x3BC, 3}, {0, 2, 0x40C, 1}, {7, 7, 0x59C, 1}};
    for (const Case& c : ships) {
        NeoImage im;
        im.Work(0xE6, c.ship1);
        im.Work(0x142, c.ship2);
        im.Head(1, 1);
        im.Tile(1, 0, c.code, 0);
        InstallSpriteCompositor(u"s1945p", -1, 2);
        RunNeo(im, 0, -1);
        // Row set 2 for the everyone row: {3, 3, 0, 0}.
        const int slots[4] = {3, 3, 0, 0};
        for (int k = 0; k < 4; ++k) EXPECT_EQ(CellTags(slots[k], k), k == c.layer ? Tags{1} : Tags{}) << c.code;
        RemoveSpriteCompositor();
    }
    NeoImage im;
    im.Work(0x42C, 33);
    im.Work(0x52C, 77);
    im.Head(1, 1);
    im.Palettes(1, {77});
    im.Head(2, 1);
    im.Palettes(2, {33});
    InstallSpriteCompositor(u"doubledr", 1, 2);
    RunNeo(im, 0, 1);
    EXPECT_EQ(CellTags(0, 1), Tags{1});
    EXPECT_EQ(CellTags(3, 0), Tags{2});
    uint16_t number;
    std::memcpy(&number, g_layerRing[3][0].first->payload, 2);
    EXPECT_EQ(number, 2);
}

TEST_F(NeoRules, OwnPlayerTitlesGatherTheViewersChains) {
    struct Case {
        const char16_t* rom;
        int32_t viewer;
        uint32_t byte;
        uint8_t value;
        int ownPalette;
        bool own;
    } cases[] = {
        {u"mslugx", 0, 0x14DC, 40, 40, true},  {u"mslugx", 1, 0x158C, 41, 41, true},
        {u"mslugx", 1, 0x14DC, 40, 40, false}, {u"mslug3", 0, 0x514, 7, 7, true},
        {u"mslug3", 2, 0x514, 7, 7, false},    {u"strhoop", 0, 0xE2FB, 27, 28, true},  // b1 = 16
        {u"strhoop", 0, 0xE2FB, 27, 17, false}, {u"strhoop", 1, 0xE2FF, 40, 47, true},  // b2 = 35
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.viewer);
        NeoImage im;
        im.Work(c.byte, c.value);
        im.Head(1, 1);
        im.Palettes(1, {1});
        im.Head(2, 1);
        im.Palettes(2, {1});
        im.Continuation(3);
        im.Palettes(3, {1});
        im.Continuation(4);
        im.Palettes(4, {c.ownPalette});  // the own palette first shows in the chain's third sprite
        im.Continuation(5);
        im.Palettes(5, {1});
        im.Head(6, 1);
        im.Palettes(6, {1});
        InstallSpriteCompositor(c.rom, c.viewer, 2);
        for (int32_t f = 0; f <= 3; ++f) RunNeo(im, f, c.viewer);
        int d0 = int(g_activeDelayRow->delay[0]);
        if (c.own) {
            EXPECT_EQ(CellTags((3 + d0) % 30, 0), (Tags{2, 3, 4, 5}));
            EXPECT_EQ(CellTags(6, 1), Tags{1});
            EXPECT_EQ(CellTags(6, 2), Tags{6});
        } else {
            EXPECT_EQ(CellTags((3 + d0) % 30, 0), Tags{});
            EXPECT_EQ(CellTags(6, 1), (Tags{1, 2, 3, 4, 5, 6}));
        }
        EXPECT_EQ(ComposedTags(), (Tags{1, 2, 3, 4, 5, 6}));
        RemoveSpriteCompositor();
    }
}

}  // namespace
