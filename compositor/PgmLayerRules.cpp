// PGM-style layer rules: a layer node holds a layer's sprites (a count and up to 256 sprites);
// the picture is the composed sprites followed by one all-zero sprite.
#include <cstring>

#include "compositor/CompositorCore.h"
#include "compositor/LayerRules.h"

namespace {


// Whether a sprite of palette p is the viewer's.
using OwnTest = bool (*)(const uint8_t* list, int p);

// Layer 1 is composed first, then the viewer's layer 0, then layer 2.
const int kOrder[] = {1, 0, 2};

void PgmFrame(void* source, void** out, OwnTest own) {
    LayerNode* nodes[3] = {};
    // Releases the three write cells and gives each a fresh node holding a count of 0; if any node
    // cannot be had, the composed sprites are cleared unless the frame is record-only.
    if (!TakeLayerListNodes(3, nodes)) {
        if (g_ruleRecordOnly != 1) std::memset(g_composedSprites, 0, kPgmMaxSprites * PgmSprite::kBytes);
        return;
    }

    const auto* list = static_cast<const uint8_t*>(source);
    bool seen = false;
    // The scan stops at a sprite of height 0 or after 256 sprites; a null source records nothing
    // but is still composed.
    for (uint32_t i = 0; list && i < kPgmMaxSprites; ++i) {
        const uint8_t* s = list + i * PgmSprite::kBytes;
        if (PgmSprite::Height(s) == 0) break;
        int p = PgmSprite::Palette(s);
        int layer;
        if (own(list, p)) {
            layer = 0;
            seen = true;
        } else {
            // Sprites before the viewer's first go to layer 1, and those after it go to layer 2.
            layer = seen ? 2 : 1;
        }
        uint8_t* payload = nodes[layer]->payload;
        uint32_t n = Count(payload);
        std::memcpy(payload + 4 + n * PgmSprite::kBytes, s, PgmSprite::kBytes);
        SetCount(payload, n + 1);
    }
    if (!out || g_ruleRecordOnly == 1) return;

    uint32_t composed = 0;
    const int read = ReadSlot();
    for (int layer : kOrder) {
        const LayerNode* node = g_layerRing[read][layer].first;
        if (!node) continue;
        uint32_t n = Count(node->payload);
        // Capped so the total stays at 256; for example, 200 sprites in layer 1 leave room for
        // only 56 from layer 0.
        if (n > kPgmMaxSprites - composed) n = kPgmMaxSprites - composed;
        std::memcpy(g_composedSprites + composed * PgmSprite::kBytes, node->payload + 4, n * PgmSprite::kBytes);
        composed += n;
    }
    // One all-zero sprite ends the composed list.
    std::memset(g_composedSprites + composed * PgmSprite::kBytes, 0, PgmSprite::kBytes);
}

bool ViewerSeat(int seats) { return g_viewerIndex >= 0 && g_viewerIndex < seats; }

// The viewer's palette is its own seat number.
bool KovOwn(const uint8_t*, int p) { return ViewerSeat(4) && p == g_viewerIndex; }

// Offsets from the list pointer of each seat's palette byte.
const uint32_t kOrlegendPalettes[] = {0x1C49B, 0x1C6E7, 0x1C933, 0x1CB7F};
bool OrlegendOwn(const uint8_t* list, int p) {
    return ViewerSeat(4) && p == list[kOrlegendPalettes[g_viewerIndex]];
}

const uint32_t kOlds100aPalettes[] = {0x17927, 0x17BAD, 0x17E33, 0x180B9};
bool Olds100aOwn(const uint8_t* list, int p) {
    return ViewerSeat(4) && p == list[kOlds100aPalettes[g_viewerIndex]];
}

bool KillbldOwn(const uint8_t*, int p) {
    if (g_viewerIndex == 0) return (p >= 12 && p <= 15) || (p >= 20 && p <= 23);
    if (g_viewerIndex == 1) return (p >= 16 && p <= 19) || (p >= 24 && p <= 27);
    return false;
}

// Seats 0 to seats-1 get the own row and row seats gets the everyone row; SelectRowBySeat then
// points the active row at the viewer's row or at the everyone row.
void Install(int seats, LayerRule rule) {
    const DelayRow own = {{0, 3, 3}}, everyone = {{3, 3, 3}};
    for (int r = 0; r < seats; ++r) g_delayRows[r] = own;
    g_delayRows[seats] = everyone;
    SelectRowBySeat(seats);
    RegisterLayerRule(kPgmPayloadBytes, 3, rule);
    std::memset(g_composedSprites, 0, kComposedBytes);
}

}  // namespace

void KovLayerRule(void* source, void** out) { PgmFrame(source, out, KovOwn); }
void InstallKovLayerRule() { Install(4, KovLayerRule); }
void OrlegendLayerRule(void* source, void** out) { PgmFrame(source, out, OrlegendOwn); }
void InstallOrlegendLayerRule() { Install(4, OrlegendLayerRule); }
void Olds100aLayerRule(void* source, void** out) { PgmFrame(source, out, Olds100aOwn); }
void InstallOlds100aLayerRule() { Install(4, Olds100aLayerRule); }
void KillbldLayerRule(void* source, void** out) { PgmFrame(source, out, KillbldOwn); }
// Two seats, so viewers 2 and up select the everyone row.
void InstallKillbldLayerRule() { Install(2, KillbldLayerRule); }
