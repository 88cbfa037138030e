// CPS-style rules on built object lists: each object carries a tag in word 2 (word 3 for
// spf2t) so the composed list shows where each object came from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "CountingAllocator.h"
#include "compositor/CompositorCore.h"
#include "compositor/LayerRules.h"
#include "compositor/SpriteCompositor.h"

namespace {

struct CpsFrame {
    std::vector<uint8_t> block = std::vector<uint8_t>(0x40000, 0);
    std::vector<uint8_t> entries;
    CpsObjectList list{};
    CpsSpriteSource source{};

    void Add(uint16_t w0, uint16_t w1, uint16_t w2, uint16_t w3) {
        for (uint16_t w : {w0, w1, w2, w3}) {
            entries.push_back(uint8_t(w));
            entries.push_back(uint8_t(w >> 8));
        }
    }
    // A palette-marked object, tagged by word 2.
    void Object(int palette, uint16_t tag) { Add(0, 0, tag, uint16_t(0xFFE0 | palette)); }
    void Selector(uint32_t offset, uint8_t value) { block[kCpsSelectorBase + offset] = value; }
    CpsSpriteSource* Source() {
        list = {0xDEAD, 0xBEEF, entries.data(), int32_t(entries.size() / CpsObject::kBytes)};
        source = {block.data(), &list};
        return &source;
    }
};

uint16_t WordAt(const uint8_t* e, int w) { return uint16_t(e[2 * w] | e[2 * w + 1] << 8); }

uint32_t ComposedCount() {
    uint32_t n;
    std::memcpy(&n, g_composedSprites, 4);
    return n;
}

std::vector<uint16_t> ComposedTags(int word = 2) {
    std::vector<uint16_t> tags;
    for (uint32_t i = 0; i < ComposedCount(); ++i) tags.push_back(WordAt(g_composedSprites + 4 + 8 * i, word));
    return tags;
}

// Tags recorded in cell `layer` of `slot`.
std::vector<uint16_t> CellTags(int slot, int layer, int word = 2) {
    std::vector<uint16_t> tags;
    const LayerNode* node = g_layerRing[slot][layer].first;
    if (!node) return tags;
    uint32_t n;
    std::memcpy(&n, node->payload, 4);
    for (uint32_t i = 0; i < n; ++i) tags.push_back(WordAt(node->payload + 4 + 8 * i, word));
    return tags;
}

void RunCps(CpsFrame& frame, int32_t number, int32_t viewer, bool picture = true) {
    SetCompositorViewer(number, 0, 0, 0, viewer);
    void* drawFrom = nullptr;
    ApplySpriteCompositor(frame.Source(), picture ? &drawFrom : nullptr, 0);
    ASSERT_EQ(drawFrom, picture ? static_cast<void*>(g_composedSprites) : nullptr);
}

using Tags = std::vector<uint16_t>;

class CpsRules : public ::testing::Test {
protected:
    void TearDown() override { RemoveSpriteCompositor(); }
};

// Same delay for every layer (a viewer without a seat): the composed list is the core's list
// with the players gathered where the first player object stood.
TEST_F(CpsRules, Sf2ceSortsByTheSelectedPalettesAndPutsTheFirstListedPlayerFirst) {
    CpsFrame f;
    f.Selector(0x864E, 0);    // player 1: row 0, column 0 -> palette 1
    f.Selector(0x894E, 2);    // player 2: row 2, column 1 -> palette 4
    f.Selector(0x896E, 9);
    for (auto [palette, tag] : {std::pair{9, 1}, {4, 2}, {1, 3}, {9, 4}, {4, 5}, {9, 6}}) f.Object(palette, uint16_t(tag));
    InstallSpriteCompositor(u"sf2ce", 255, 2);
    for (int32_t n = 0; n <= 3; ++n) RunCps(f, n, 255);
    EXPECT_EQ(ComposedTags(), (Tags{1, 2, 5, 3, 4, 6}));

    // A row byte past the table is the last row; both players on one palette: all to player 1.
    CpsFrame same;
    same.Selector(0x864E, 200);  // row 11 column 0 -> 16
    same.Selector(0x894E, 8);    // row 8 column 0 -> 16
    same.Object(16, 1);
    same.Object(3, 2);
    same.Object(16, 3);
    InstallSpriteCompositor(u"sf2ce", 0, 2);
    RunCps(same, 0, 0);
    EXPECT_EQ(CellTags(0, 0), (Tags{1, 3}));
    EXPECT_EQ(CellTags(3, 1), Tags{});
    EXPECT_EQ(CellTags(3, 3), Tags{2});
}

TEST_F(CpsRules, Sf2ceViewerSeesOwnPlayerAtOnceAndOrdersByFirstPositions) {
    InstallSpriteCompositor(u"sf2ce", 0, 2);
    CpsFrame early;  // player 2 only (palette 2 with the selectors at 0)
    early.Object(9, 10);
    early.Object(2, 11);
    CpsFrame late;   // player 1 only
    late.Object(1, 20);
    late.Object(9, 21);
    RunCps(early, 0, 0);
    RunCps(early, 1, 0);
    RunCps(early, 2, 0);
    RunCps(late, 3, 0);
    // Scene and player 2 three frames late; player 1 from this frame. Only player 1 in the
    // frame (first positions 0 and -1): layer 1 goes before layer 0.
    EXPECT_EQ(ComposedTags(), (Tags{10, 11, 20}));
    RunCps(late, 4, 1);  // viewer 1 now: player 2 at once (none), player 1 three late
    EXPECT_EQ(ComposedTags(), (Tags{10, 11}));
}

TEST_F(CpsRules, Spf2tPlayerObjectsByTileCodeAndPosition) {
    struct Case {
        uint16_t w0, w1, w2;
        int layer;  // -1: scene
    } cases[] = {
        {100, 0x2000, 0x5AE0, -1},           // no player object yet: layer 2
        {80, 0x2000, 0x5A00, 0},             // code 0x15A00, x 80
        {202 | 0xFC00, 0x2000 | 0x1FFF, 0x5ADF, 0},  // other bits of words 0 and 1 play no part
        {79, 0x2000, 0x5A00, -1},           {203, 0x2000, 0x5A00, -1},
        {293, 0x2000, 0x6410, -1},          {294, 0x2000, 0x6410, 1},
        {416, 0x2000, 0x683F, 1},           {417, 0x2000, 0x683F, -1},
        {100, 0x2000, 0x5AE0, -1},          {100, 0x2000, 0x6840, -1},
        {100, 0x0000, 0x5A00, -1},          {100, 0x4000, 0x5A00, -1},
    };
    CpsFrame f;
    uint16_t tag = 0;
    for (const Case& c : cases) f.Add(c.w0, c.w1, c.w2, tag++);
    InstallSpriteCompositor(u"spf2t", 255, 2);
    // spf2t keeps the installer's row (the player count's): {6, 6, 3, 3}.
    EXPECT_EQ(g_activeDelayRow, &g_delayRows[2]);
    RunCps(f, 0, 255);
    Tags expect[4];
    tag = 0;
    for (const Case& c : cases) {
        expect[c.layer >= 0 ? c.layer : tag == 0 ? 2 : 3].push_back(tag);
        ++tag;
    }
    const int slots[4] = {6, 6, 3, 3};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(CellTags(slots[k], k, 3), expect[k]) << k;
}

TEST_F(CpsRules, OwnPlayerRulesPickTheViewersPalette) {
    struct Case {
        const char16_t* rom;
        int32_t viewer, players;
        uint32_t selector;
        uint8_t value;
        Tags own;
    } cases[] = {
        {u"wof", 1, 3, 0xBF1C, 9, {2}},           // clamped to row 4 -> palette 5
        {u"ddsom", 3, 4, 0x8BE0, 4, {4}},         // row 4 -> palette 8
        {u"dino", 0, 3, 0xB276, 3, {5}},          // row 3 -> palette 3
        {u"captcomm", 2, 4, 0xAC35, 7, {5}},      // 7 is row 3 -> palette 3
        {u"knights", 2, 3, 0xAE8D, 1, {6, 7}},    // row 1 -> palettes 1 and 4
        {u"punisher", 1, 2, 0, 0, {6}},           // player 2 is palette 1
        {u"wof", 3, 3, 0xBF1C, 0, {}},            // no seat: everything in layer 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::u16string(c.rom).size());
        CpsFrame f;
        if (c.selector) f.Selector(c.selector, c.value);
        for (int p : {9, 5, 9, 8, 3, 1, 4, 9}) f.Object(p, uint16_t(f.entries.size() / 8 + 1));
        InstallSpriteCompositor(c.rom, c.viewer, c.players);
        RunCps(f, 0, c.viewer);
        EXPECT_EQ(CellTags(0, 0), c.own);
        Tags before, after;
        for (uint16_t t = 1; t <= 8; ++t) {
            if (std::find(c.own.begin(), c.own.end(), t) != c.own.end()) continue;
            (c.own.empty() || t < c.own[0] ? before : after).push_back(t);
        }
        EXPECT_EQ(CellTags(3, 1), before);
        EXPECT_EQ(CellTags(3, 2), after);
        RemoveSpriteCompositor();
    }
}

TEST_F(CpsRules, CountCutAndTheCompositionCap) {
    struct Case {
        const char16_t* rom;
        uint32_t count;
    } cases[] = {{u"sf2ce", 256}, {u"wof", 256}, {u"punisher", 256}, {u"ssf2t", 300}, {u"ddsom", 300}};
    for (const Case& c : cases) {
        CpsFrame f;
        for (int i = 0; i < 300; ++i) f.Object(30, uint16_t(i));
        InstallSpriteCompositor(c.rom, 0, 2);
        for (int32_t n = 0; n <= 3; ++n) RunCps(f, n, 0);
        EXPECT_EQ(ComposedCount(), c.count);
        RemoveSpriteCompositor();
    }
    // ssf2t, viewer 0: player 2's 1,000 objects come three frames late; this frame's 500 scene
    // objects and player 2's fill the picture at 1,024 in the middle of player 2's layer.
    InstallSpriteCompositor(u"ssf2t", 0, 2);
    CpsFrame crowd, scene;
    for (int i = 0; i < 1000; ++i) crowd.Object(16, uint16_t(i));
    for (int i = 0; i < 500; ++i) scene.Object(30, uint16_t(5000 + i));
    scene.Object(1, 9000);
    scene.Object(30, 9001);
    RunCps(crowd, 0, 0);
    RunCps(scene, 3, 0);
    Tags tags = ComposedTags();
    ASSERT_EQ(tags.size(), 1024u);
    EXPECT_EQ(tags[499], 5499);
    EXPECT_EQ(tags[500], 0);
    EXPECT_EQ(tags[1023], 523);
    // A list longer than a layer node holds is cut at 1,024 objects.
    CpsFrame longList;
    for (int i = 0; i < 1100; ++i) longList.Object(30, uint16_t(i));
    RunCps(longList, 6, 0);
    EXPECT_EQ(CellTags(6, 2).size(), 1024u);
}

TEST_F(CpsRules, AMissingNodeEmptiesThePictureAndLeavesNoStaleObjects) {
    InstallSpriteCompositor(u"sf2ce", 0, 2);
    CpsFrame f;
    f.Object(1, 1);
    f.Object(2, 2);
    f.Object(9, 3);
    {
        counting::Scope counts;
        counting::g_failAfter = 4;  // two nodes with their payloads, then nothing
        RunCps(f, 0, 0);
        EXPECT_EQ(ComposedCount(), 0u);
    }
    RunCps(f, 1, 0);
    RunCps(f, 2, 0);
    RunCps(f, 3, 0);
    // Layer 1 of frame 3 is the node frame 0 placed before it stopped: empty, not stale.
    EXPECT_EQ(ComposedTags(), Tags{1});
    // Negative counts are no objects.
    CpsFrame none;
    none.Object(1, 1);
    none.Source();
    none.list.count = -5;
    SetCompositorViewer(4, 0, 0, 0, 0);
    void* drawFrom = nullptr;
    ApplySpriteCompositor(&none.source, &drawFrom, 0);
    EXPECT_EQ(CellTags(4, 0), Tags{});
}

}  // namespace
