// PGM-style rules on sprite lists at the start of a block large enough for the palette bytes
// that orlegend and olds100a read; word 0 of each sprite is its tag.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "CountingAllocator.h"
#include "compositor/CompositorCore.h"
#include "compositor/LayerRules.h"
#include "compositor/SpriteCompositor.h"

namespace {

using Tags = std::vector<uint16_t>;

struct PgmList {
    std::vector<uint8_t> block = std::vector<uint8_t>(0x20000, 0);
    int count = 0;
    void Sprite(int palette, uint16_t tag, int height = 2) {
        uint8_t* e = block.data() + 10 * count++;
        e[0] = uint8_t(tag);
        e[1] = uint8_t(tag >> 8);
        e[5] = uint8_t(palette | 0xE0);  // bits 13 to 15 are not the palette
        e[8] = uint8_t(height);
        e[9] = uint8_t(0xFE | (height >> 8));  // bits 9 to 15 are not the height
    }
};

uint16_t Tag(const uint8_t* e) { return uint16_t(e[0] | e[1] << 8); }

Tags CellTags(int slot, int layer) {
    Tags tags;
    const LayerNode* node = g_layerRing[slot][layer].first;
    if (!node) return tags;
    uint32_t n;
    std::memcpy(&n, node->payload, 4);
    for (uint32_t i = 0; i < n; ++i) tags.push_back(Tag(node->payload + 4 + 10 * i));
    return tags;
}

// The composed list up to its zero entry.
Tags Composed() {
    Tags tags;
    for (const uint8_t* e = g_composedSprites; (e[8] | (e[9] & 1) << 8) != 0; e += 10) tags.push_back(Tag(e));
    return tags;
}

void RunPgm(PgmList& list, int32_t frame, int32_t viewer) {
    SetCompositorViewer(frame, 0, 0, 0, viewer);
    void* drawFrom = nullptr;
    ApplySpriteCompositor(list.block.data(), &drawFrom, 0);
    ASSERT_EQ(drawFrom, static_cast<void*>(g_composedSprites));
}

class PgmRules : public ::testing::Test {
protected:
    void TearDown() override { RemoveSpriteCompositor(); }
};

TEST_F(PgmRules, TheViewersSpritesAreLayerZero) {
    struct Case {
        const char16_t* rom;
        int32_t viewer;
        uint32_t paletteByte;  // orlegend, olds100a: where the viewer's palette lies
        uint8_t value;
        Tags own;
        int activeRow;
    } cases[] = {
        {u"kov", 2, 0, 0, {3}, 2},            {u"kov2p", 0, 0, 0, {1, 6}, 0},
        {u"kov", 4, 0, 0, {}, 4},             {u"kovsh", -1, 0, 0, {}, 4},
        {u"orlegend", 1, 0x1C6E7, 13, {4}, 1}, {u"orlegend", 3, 0x1CB7F, 32, {}, 3},
        {u"olds100a", 3, 0x180B9, 20, {5}, 3}, {u"killbld", 1, 0, 0, {7}, 1},
        {u"killbld", 0, 0, 0, {2, 4, 5}, 0},      {u"killbld", 2, 0, 0, {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.viewer);
        PgmList list;
        if (c.paletteByte) list.block[c.paletteByte] = c.value;
        int palettes[] = {0, 12, 2, 13, 20, 0, 24, 31};
        for (int i = 0; i < 8; ++i) list.Sprite(palettes[i], uint16_t(i + 1));
        InstallSpriteCompositor(c.rom, c.viewer, 4);
        EXPECT_EQ(g_activeDelayRow, &g_delayRows[c.activeRow]);
        RunPgm(list, 0, c.viewer);
        int delay0 = int(g_activeDelayRow->delay[0]);
        EXPECT_EQ(CellTags(delay0, 0), c.own);
        Tags before, after;
        for (uint16_t t = 1; t <= 8; ++t) {
            bool own = false;
            for (uint16_t o : c.own) own = own || o == t;
            if (!own) (c.own.empty() || t < c.own[0] ? before : after).push_back(t);
        }
        EXPECT_EQ(CellTags(3, 1), before);
        EXPECT_EQ(CellTags(3, 2), after);
        RemoveSpriteCompositor();
    }
}

TEST_F(PgmRules, ListEndsAtAZeroHeightOr256AndTheOutputEndsInAZeroEntry) {
    InstallSpriteCompositor(u"kov", 0, 4);
    PgmList stop;
    stop.Sprite(5, 1);
    stop.Sprite(0, 2);
    stop.Sprite(5, 3, 0);  // ends the list
    stop.Sprite(0, 4);
    RunPgm(stop, 0, 0);
    EXPECT_EQ(CellTags(0, 0), Tags{2});
    EXPECT_EQ(CellTags(3, 1), Tags{1});
    EXPECT_EQ(Composed(), Tags{2});  // layers 1 and 2 are three frames late

    PgmList many;
    for (int i = 0; i < 300; ++i) many.Sprite(i < 200 ? 7 : 0, uint16_t(i));
    for (int32_t f = 1; f <= 4; ++f) RunPgm(many, f, 0);
    // Layer 1 (200 others), layer 0 (the 56 own of the first 256): 256, then the zero entry.
    Tags composed = Composed();
    ASSERT_EQ(composed.size(), 256u);
    EXPECT_EQ(composed[199], 199);
    EXPECT_EQ(composed[255], 255);
    EXPECT_EQ(CellTags(4, 0).size(), 56u);

    // A list whose first sprite has height 0 records nothing; composition still runs.
    PgmList empty;
    empty.Sprite(0, 1, 0);
    RunPgm(empty, 5, 0);
    EXPECT_EQ(CellTags(5, 0), Tags{});
    EXPECT_EQ(Composed().size(), 200u);
}

TEST_F(PgmRules, AMissingNodeEmptiesThePictureAndLeavesNoStaleSprites) {
    // A viewer without a seat: every layer three frames late.
    InstallSpriteCompositor(u"kov", 4, 4);
    PgmList list;
    list.Sprite(0, 1);
    list.Sprite(9, 2);
    for (int32_t f = 0; f < 4; ++f) RunPgm(list, f, 4);
    EXPECT_EQ(Composed(), (Tags{1, 2}));
    // The free list is empty until the ring wraps: frame 4 allocates, gets layer 0's node and
    // then no more.
    {
        counting::Scope counts;
        counting::g_failAfter = 2;
        RunPgm(list, 4, 4);
        EXPECT_EQ(Composed(), Tags{});
    }
    for (int32_t f = 5; f < 8; ++f) RunPgm(list, f, 4);
    // Frame 7 shows what frame 4 placed: an empty layer 0, not the new payload's unset bytes.
    EXPECT_EQ(Composed(), Tags{});
    RunPgm(list, 8, 4);
    EXPECT_EQ(Composed(), (Tags{1, 2}));
}

}  // namespace
