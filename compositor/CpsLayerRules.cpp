// CPS-style layer rules: each layer node holds a whole layer's object list (a count and up
// to 1,024 objects), and the picture is a count followed by the composed objects.
#include <cstring>

#include "compositor/CompositorCore.h"
#include "compositor/LayerRules.h"

namespace {

enum class Sort { VersusPalette, VersusTile, OwnPalette };

// layers is how many layer nodes a frame takes and how many cells are composed; cut256 caps the
// composed picture at 256 objects.
struct CpsTitle {
    uint32_t layers;
    Sort sort;
    bool cut256;
};

// The marks of one frame, from the selector bytes.
struct Marks {
    int pal1 = -1, pal2 = -1;  // versus rules
    int own[2] = {-1, -1};     // own-player rules: the viewer's palettes
};


// Gives 0 when the source or its block is null, so a rule then gets selector 0.
uint8_t Selector(const CpsSpriteSource* src, uint32_t offset) {
    return src && src->block ? src->block[kCpsSelectorBase + offset] : 0;
}
// Caps only from above; every caller passes a uint8_t selector, so the value is never negative.
int Clamp(int value, int last) { return value > last ? last : value; }

bool IsSpf2tPlayerCode(uint32_t code) {
    return (code >= 0x15A00 && code < 0x15AE0) || (code >= 0x16410 && code < 0x16840);
}

// Layer of one entry; `seen` tells whether a player (versus) or own (own-player) entry came first.
int SortEntry(const CpsTitle& t, const Marks& marks, const uint8_t* e, bool seen) {
    // Versus sorts put the two players in layers 0 and 1, other entries in 2 before any player
    // entry and in 3 after; the own sort puts the viewer's entries in 0, others in 1 before and 2
    // after.
    int p = CpsObject::Palette(e);
    switch (t.sort) {
    case Sort::VersusPalette:
        if (p == marks.pal1) return 0;
        if (p == marks.pal2) return 1;
        return seen ? 3 : 2;
    case Sort::VersusTile: {
        uint32_t code = CpsObject::TileCode(e);
        uint32_t x = CpsObject::X(e);
        if (IsSpf2tPlayerCode(code)) {
            // Only player tile codes are placed by x: such an entry at x 100 goes to layer 0, at x
            // 300 to layer 1, and at x 250 it falls through to layer 2 or 3.
            if (x >= 80 && x <= 202) return 0;
            if (x >= 294 && x <= 416) return 1;
        }
        return seen ? 3 : 2;
    }
    case Sort::OwnPalette:
        if (p == marks.own[0] || p == marks.own[1]) return 0;
        return seen ? 2 : 1;
    }
    return 2;
}

// Records this frame's entries into fresh nodes in each layer's write slot, then composes
// g_composedSprites from the cells of the read slot in the given layer order.
void CpsFrame(const CpsTitle& t, const Marks& marks, void* source, void** out, const int* order) {
    const uint32_t L = t.layers;
    LayerNode* nodes[kMaxLayers] = {};
    // When nodes cannot be had, the picture is emptied unless the frame is record-only, so no
    // older objects are drawn.
    if (!TakeLayerListNodes(L, nodes)) {
        if (g_ruleRecordOnly != 1) SetCount(g_composedSprites, 0);
        return;
    }

    const auto* src = static_cast<const CpsSpriteSource*>(source);
    const CpsObjectList* list = src ? src->list : nullptr;
    int32_t count = list && list->entries ? list->count : 0;
    if (count > int32_t(kCpsMaxObjects)) count = int32_t(kCpsMaxObjects);
    bool seen = false;
    int32_t first0 = -1, first1 = -1;
    for (int32_t i = 0; i < count; ++i) {
        const uint8_t* e = list->entries + size_t(i) * CpsObject::kBytes;
        int layer = SortEntry(t, marks, e, seen);
        // In the own sort layer 1 holds the entries before the viewer's, so only layer 0 sets seen
        // there.
        if (layer == 0 || (layer == 1 && t.sort != Sort::OwnPalette)) seen = true;
        if (layer == 0 && first0 < 0) first0 = i;
        if (layer == 1 && first1 < 0) first1 = i;
        uint8_t* payload = nodes[layer]->payload;
        uint32_t n = Count(payload);
        // The node's count starts at 0, and count is capped at kCpsMaxObjects, so no layer is
        // given more than kCpsMaxObjects objects.
        std::memcpy(payload + 4 + n * CpsObject::kBytes, e, CpsObject::kBytes);
        SetCount(payload, n + 1);
    }
    // Recording has already happened; only composing is skipped for a null out or a record-only
    // frame.
    if (!out || g_ruleRecordOnly == 1) return;

    int sequence[4];
    // A player with no entry has -1: with first0 = 5 and first1 = 2 the order is 2,1,0,3, and with
    // first0 = 3 and first1 = -1 it is also 2,1,0,3.
    if (!order) {  // versus by palette: the player listed first comes first
        sequence[0] = 2;
        bool zeroFirst = first0 < first1;
        sequence[1] = zeroFirst ? 0 : 1;
        sequence[2] = zeroFirst ? 1 : 0;
        sequence[3] = 3;
        order = sequence;
    }
    uint32_t composed = 0;
    // A layer with delay 0 shows the entries just written; delayed layers show those written by
    // earlier frames.
    const int read = ReadSlot();
    for (uint32_t i = 0; i < L; ++i) {
        const LayerNode* node = g_layerRing[read][order[i]].first;
        if (!node) continue;
        uint32_t n = Count(node->payload);
        if (n > kCpsMaxObjects) n = kCpsMaxObjects;
        // Caps each cell at the room left, so the total never passes kCpsMaxObjects.
        if (n > kCpsMaxObjects - composed) n = kCpsMaxObjects - composed;
        std::memcpy(g_composedSprites + 4 + composed * CpsObject::kBytes, node->payload + 4, n * CpsObject::kBytes);
        composed += n;
    }
    // Keeps the first 256 objects in composing order.
    if (t.cut256 && composed > 256) composed = 256;
    SetCount(g_composedSprites, composed);
}

// For the own sort: the entries before the viewer's, then the viewer's, then the rest.
const int kOwnOrder[] = {1, 0, 2};
const int kSpf2tOrder[] = {2, 0, 1, 3};

// True when the viewer index is a seat in [0, seats).
bool ViewerSeat(int seats) { return g_viewerIndex >= 0 && g_viewerIndex < seats; }

// Own palettes from a palette table indexed by the viewer's clamped selector byte.
Marks OwnFromTable(void* source, int seats, const uint32_t* offsets, const uint8_t* table, int rows) {
    Marks m;
    // For a viewer outside the seats, own stays at -1.
    if (ViewerSeat(seats))
        m.own[0] = table[Clamp(Selector(static_cast<const CpsSpriteSource*>(source), offsets[g_viewerIndex]), rows - 1)];
    return m;
}

// Copies the delay rows, selects one only when selectRow is set, registers the rule and clears the
// composed picture.
void Install(const DelayRow* rows, int rowCount, int seats, bool selectRow, uint32_t layers, LayerRule rule) {
    for (int r = 0; r < rowCount; ++r) g_delayRows[r] = rows[r];
    if (selectRow) SelectRowBySeat(seats);
    RegisterLayerRule(kCpsPayloadBytes, layers, rule);
    std::memset(g_composedSprites, 0, kComposedBytes);
}

// For a seated viewer the row leaves that player's layer undelayed and delays the others 3 frames;
// the row after the seats delays every layer.
const DelayRow kVersusRows[] = {{{0, 3, 3, 3}}, {{3, 0, 3, 3}}, {{3, 3, 3, 3}}};
const DelayRow kSpf2tRows[] = {{{0, 6, 3, 3}}, {{6, 0, 3, 3}}, {{6, 6, 3, 3}}};
// The scene layers 2 and 3 are not delayed.
const DelayRow kSceneAtOnceRows[] = {{{0, 3, 0, 0}}, {{3, 0, 0, 0}}, {{3, 3, 0, 0}}};
const DelayRow kOwnRows[] = {{{0, 3, 3}}, {{0, 3, 3}}, {{0, 3, 3}}, {{0, 3, 3}}, {{3, 3, 3}}};

// Own-player row set for `seats` seats: rows 0..seats-1 {0,3,3}, row `seats` {3,3,3}.
void InstallOwn(int seats, LayerRule rule) {
    // With 3 seats, rows 0 to 2 get {0,3,3} and row 3 gets {3,3,3}; only the first and last of
    // kOwnRows are used.
    for (int r = 0; r < seats; ++r) g_delayRows[r] = kOwnRows[0];
    g_delayRows[seats] = kOwnRows[4];
    SelectRowBySeat(seats);
    RegisterLayerRule(kCpsPayloadBytes, 3, rule);
    std::memset(g_composedSprites, 0, kComposedBytes);
}

const uint8_t kSf2cePalettes[12][2] = {{1, 2}, {2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7},
                                       {7, 8}, {8, 1}, {16, 1}, {16, 1}, {16, 1}, {16, 1}};
const uint8_t kWofPalettes[] = {1, 2, 3, 4, 5};
const uint8_t kDdsomPalettes[] = {0, 1, 2, 3, 8, 9, 10, 11, 4, 5, 6, 7};
const uint8_t kDinoPalettes[] = {0, 2, 1, 3};
const uint8_t kCaptcommPalettes[] = {2, 0, 1, 3};
const uint8_t kKnightsPalettes[3][2] = {{2, 5}, {1, 4}, {3, 6}};

const uint32_t kWofSelectors[] = {0xBE3C, 0xBF1C, 0xBFFC};
const uint32_t kDdsomSelectors[] = {0x85E0, 0x87E0, 0x89E0, 0x8BE0};
const uint32_t kDinoSelectors[] = {0xB276, 0xB3F6, 0xB576};
const uint32_t kCaptcommSelectors[] = {0xAA35, 0xAB35, 0xAC35, 0xAD35};
const uint32_t kKnightsSelectors[] = {0xAC4D, 0xAD6D, 0xAE8D};

int Sf2cePalette(const CpsSpriteSource* src, uint32_t rowOffset, uint32_t columnOffset) {
    // The row comes from one selector byte capped at 11; the column is 1 when the second selector
    // byte is nonzero.
    int row = Clamp(Selector(src, rowOffset), 11);
    return kSf2cePalettes[row][Selector(src, columnOffset) ? 1 : 0];
}

Marks FixedPair(int p1, int p2) {
    Marks m;
    m.pal1 = p1;
    m.pal2 = p2;
    return m;
}

}  // namespace

void Sf2ceLayerRule(void* source, void** out) {
    const auto* src = static_cast<const CpsSpriteSource*>(source);
    Marks m = FixedPair(Sf2cePalette(src, 0x864E, 0x866E), Sf2cePalette(src, 0x894E, 0x896E));
    CpsFrame({4, Sort::VersusPalette, true}, m, source, out, nullptr);
}
void InstallSf2ceLayerRule() { Install(kVersusRows, 3, 2, true, 4, Sf2ceLayerRule); }

void Spf2tLayerRule(void* source, void** out) {
    CpsFrame({4, Sort::VersusTile, false}, Marks(), source, out, kSpf2tOrder);
}
// selectRow is false, so g_activeDelayRow is not set by this install.
void InstallSpf2tLayerRule() { Install(kSpf2tRows, 3, 2, false, 4, Spf2tLayerRule); }

void Ssf2tLayerRule(void* source, void** out) {
    CpsFrame({4, Sort::VersusPalette, false}, FixedPair(1, 16), source, out, nullptr);
}
void InstallSsf2tLayerRule() { Install(kSceneAtOnceRows, 3, 2, true, 4, Ssf2tLayerRule); }

void Sfa3LayerRule(void* source, void** out) {
    CpsFrame({4, Sort::VersusPalette, false}, FixedPair(0, 5), source, out, nullptr);
}
void InstallSfa3LayerRule() { Install(kSceneAtOnceRows, 3, 2, true, 4, Sfa3LayerRule); }

void Sfa2LayerRule(void* source, void** out) {
    CpsFrame({4, Sort::VersusPalette, false}, FixedPair(16, 11), source, out, nullptr);
}
void InstallSfa2LayerRule() { Install(kSceneAtOnceRows, 3, 2, true, 4, Sfa2LayerRule); }

void WofLayerRule(void* source, void** out) {
    CpsFrame({3, Sort::OwnPalette, true}, OwnFromTable(source, 3, kWofSelectors, kWofPalettes, 5), source,
             out, kOwnOrder);
}
void InstallWofLayerRule() { InstallOwn(3, WofLayerRule); }

void DdsomLayerRule(void* source, void** out) {
    CpsFrame({3, Sort::OwnPalette, false}, OwnFromTable(source, 4, kDdsomSelectors, kDdsomPalettes, 12),
             source, out, kOwnOrder);
}
void InstallDdsomLayerRule() { InstallOwn(4, DdsomLayerRule); }

void DinoLayerRule(void* source, void** out) {
    CpsFrame({3, Sort::OwnPalette, true}, OwnFromTable(source, 3, kDinoSelectors, kDinoPalettes, 4), source,
             out, kOwnOrder);
}
void InstallDinoLayerRule() { InstallOwn(3, DinoLayerRule); }

void CaptcommLayerRule(void* source, void** out) {
    CpsFrame({3, Sort::OwnPalette, true},
             OwnFromTable(source, 4, kCaptcommSelectors, kCaptcommPalettes, 4), source, out, kOwnOrder);
}
void InstallCaptcommLayerRule() { InstallOwn(4, CaptcommLayerRule); }

void KnightsLayerRule(void* source, void** out) {
    Marks m;
    if (ViewerSeat(3)) {
        // The row is capped at 2, and both palettes of that row mark the viewer's entries.
        int row = Clamp(Selector(static_cast<const CpsSpriteSource*>(source), kKnightsSelectors[g_viewerIndex]), 2);
        m.own[0] = kKnightsPalettes[row][0];
        m.own[1] = kKnightsPalettes[row][1];
    }
    CpsFrame({3, Sort::OwnPalette, true}, m, source, out, kOwnOrder);
}
void InstallKnightsLayerRule() { InstallOwn(3, KnightsLayerRule); }

void PunisherLayerRule(void* source, void** out) {
    Marks m;
    // The viewer's seat number is used as the own palette.
    if (ViewerSeat(2)) m.own[0] = g_viewerIndex;  // palette 0 is player 1's, 1 player 2's
    CpsFrame({3, Sort::OwnPalette, true}, m, source, out, kOwnOrder);
}
void InstallPunisherLayerRule() { InstallOwn(2, PunisherLayerRule); }
