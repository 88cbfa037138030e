// Sprite compositor core: installation, the ring and node lists, the viewer and instance
// settings and the per-frame callback.
#include "compositor/SpriteCompositor.h"

#include <cstring>
#include <new>

#include "compositor/CompositorCore.h"
#include "compositor/LayerRules.h"

// Atomic because ApplySpriteCompositor reads it before taking the lock.
std::atomic<LayerRule> g_registeredRule{nullptr};
uint32_t g_payloadSize = 0;
uint32_t g_layerCount = 0;
// The rules record into each layer's write slot and compose from the read slot.
LayerList g_layerRing[kRingSlots][kMaxLayers];
LayerNode* g_layerNodeFreeList = nullptr;
DelayRow g_delayRows[kDelayRows];
// Starts at the last row; RemoveSpriteCompositor restores this.
DelayRow* g_activeDelayRow = &g_delayRows[kDelayRows - 1];
int32_t g_viewerIndex = -1;
int32_t g_compositorPlayerCount = 0;
CompositorInstance g_compositorInstances[kCompositorInstances];
int32_t g_ruleFrame = 0;
uint32_t g_ruleRecordOnly = 0;
// Rules compose here, and ApplySpriteCompositor hands it out as *out.
alignas(16) uint8_t g_composedSprites[kComposedBytes];
std::mutex g_compositorLock;

namespace {

struct Title {
    const char16_t* romName;
    void (*install)();
};

// Compared in this order; the first whole-name match wins.
const Title kTitles[] = {
    {u"kof98", InstallKof98LayerRule},       {u"kof97", InstallKof97LayerRule},
    {u"s1945p", InstallS1945pLayerRule},     {u"sf2ce", InstallSf2ceLayerRule},
    {u"spf2t", InstallSpf2tLayerRule},       {u"samsho4", InstallSamsho4LayerRule},
    {u"wof", InstallWofLayerRule},           {u"ddsom", InstallDdsomLayerRule},
    {u"samsho2", InstallSamsho2LayerRule},   {u"kof2002", InstallKof2002LayerRule},
    {u"lastbld2", InstallLastbld2LayerRule}, {u"dino", InstallDinoLayerRule},
    {u"captcomm", InstallCaptcommLayerRule}, {u"knights", InstallKnightsLayerRule},
    {u"punisher", InstallPunisherLayerRule}, {u"ssf2t", InstallSsf2tLayerRule},
    {u"sfa3", InstallSfa3LayerRule},         {u"sfa2", InstallSfa2LayerRule},
    {u"doubledr", InstallDoubledrLayerRule}, {u"kovplus", InstallKovLayerRule},
    {u"kov", InstallKovLayerRule},           {u"mslugx", InstallMslugxLayerRule},
    {u"rbffspec", InstallRbffLayerRule},     {u"rbff2", InstallRbffLayerRule},
    {u"garou", InstallRbffLayerRule},        {u"kof2000", InstallKof2000LayerRule},
    {u"kof99", InstallKof2000LayerRule},     {u"mslug3", InstallMslug3LayerRule},
    {u"kof95", InstallKof95LayerRule},       {u"kovsh", InstallKovLayerRule},
    {u"kov2", InstallKovLayerRule},          {u"kov2p", InstallKovLayerRule},
    {u"orlegend", InstallOrlegendLayerRule}, {u"kabukikl", InstallKabukiklLayerRule},
    {u"sdodgeb", InstallSdodgebLayerRule},   {u"strhoop", InstallStrhoopLayerRule},
    {u"olds100a", InstallOlds100aLayerRule}, {u"killbld", InstallKillbldLayerRule},
};

// Matches only whole names: "kov" against "kovplus" stops at 'p' versus the terminator and fails.
bool SameName(const char16_t* a, const char16_t* b) {
    for (; *a && *a == *b; ++a, ++b) {
    }
    return *a == *b;
}

// The count indexes g_delayRows, so it must be below kDelayRows.
bool PlayerCountValid(int32_t count) { return count >= 0 && count < kDelayRows; }

// Drops ring and free-list pointers without freeing them, so FreeAllNodes must run first.
void ResetState(int32_t playerCount, int32_t viewerIndex) {
    g_compositorPlayerCount = playerCount;
    std::memset(g_delayRows, 0, sizeof g_delayRows);
    g_activeDelayRow = PlayerCountValid(playerCount) ? &g_delayRows[playerCount] : nullptr;
    std::memset(g_layerRing, 0, sizeof g_layerRing);
    std::memset(g_composedSprites, 0, sizeof g_composedSprites);
    g_layerNodeFreeList = nullptr;
    g_registeredRule.store(nullptr);
    g_payloadSize = 0;
    g_layerCount = 0;
    g_ruleFrame = 0;
    g_ruleRecordOnly = 0;
    for (CompositorInstance& inst : g_compositorInstances) {
        inst.frameNumber = 0;
        inst.disabled.store(0);
        inst.recordOnly = 0;
    }
    g_viewerIndex = viewerIndex;
}

void FreeAllNodes() {
    for (auto& slot : g_layerRing) {
        // Only the first g_layerCount layers are walked, so this must run before ResetState sets
        // the count to 0.
        for (uint32_t k = 0; k < g_layerCount && k < uint32_t(kMaxLayers); ++k) {
            LayerNode* node = slot[k].first;
            while (node) {
                LayerNode* next = node->next;
                FreeLayerNode(node);
                node = next;
            }
            slot[k].first = nullptr;
        }
    }
    while (LayerNode* node = g_layerNodeFreeList) {
        g_layerNodeFreeList = node->next;
        FreeLayerNode(node);
    }
}

}  // namespace

int32_t InstallSpriteCompositor(const char16_t* romName, int32_t viewerIndex, int32_t playerCount) {
    // Nodes left by an installation that was never removed would be lost by the reset.
    FreeAllNodes();
    ResetState(playerCount, viewerIndex);
    // The delay rows are indexed by the player count: a count the table has no row for
    // installs nothing, and every frame passes through.
    if (!romName || !PlayerCountValid(playerCount)) return 0;
    // An unknown name registers no rule, and ApplySpriteCompositor then returns the source
    // unchanged.
    for (const Title& title : kTitles) {
        if (SameName(romName, title.romName)) {
            title.install();
            break;
        }
    }
    return 0;
}

int32_t RemoveSpriteCompositor() {
    FreeAllNodes();
    ResetState(0, -1);
    // ResetState with a count of 0 points at row 0; this restores the starting last row.
    g_activeDelayRow = &g_delayRows[kDelayRows - 1];
    return 0;
}

// The rule runs only for a valid, enabled instance, under the lock, with that instance's frame
// number and record-only flag published for it; in every other case *out is the source.
void ApplySpriteCompositor(void* source, void** out, int32_t instance) {
    LayerRule rule = g_registeredRule.load();
    if (rule && instance >= 0 && instance < kCompositorInstances &&
        g_compositorInstances[instance].disabled.load() == 0) {
        std::lock_guard<std::mutex> hold(g_compositorLock);
        g_ruleFrame = g_compositorInstances[instance].frameNumber;
        g_ruleRecordOnly = g_compositorInstances[instance].recordOnly;
        rule(source, out);
        // In record-only frames the rule skips composing, so *out receives the picture left from
        // the last composed frame.
        if (out) *out = g_composedSprites;
        return;
    }
    if (out) *out = source;
}

void SetCompositorViewer(int32_t frameNumber, uint32_t disabled, uint32_t recordOnly, int32_t instance,
                         int32_t viewerIndex) {
    std::lock_guard<std::mutex> hold(g_compositorLock);
    g_viewerIndex = viewerIndex;
    // A negative viewer, or one above the player count, becomes the player count; with 2 players,
    // viewer 5 becomes 2.
    if (viewerIndex < 0 || viewerIndex > g_compositorPlayerCount) g_viewerIndex = g_compositorPlayerCount;
    // This repoints the active row by viewer index, replacing the row that an installer chose.
    if (PlayerCountValid(g_compositorPlayerCount)) g_activeDelayRow = &g_delayRows[g_viewerIndex];
    if (instance < 0 || instance >= kCompositorInstances) return;
    CompositorInstance& inst = g_compositorInstances[instance];
    inst.frameNumber = frameNumber;
    inst.disabled.store(disabled);
    inst.recordOnly = recordOnly;
}

void LockCompositor() { g_compositorLock.lock(); }
void UnlockCompositor() { g_compositorLock.unlock(); }

void RegisterLayerRule(uint32_t payloadSize, uint32_t layerCount, LayerRule rule) {
    g_payloadSize = payloadSize;
    // Capped at kMaxLayers.
    g_layerCount = layerCount < uint32_t(kMaxLayers) ? layerCount : uint32_t(kMaxLayers);
    g_registeredRule.store(rule);
}

// Reuses a free-list node first; otherwise allocates a node and a payload of the current
// g_payloadSize, returning null if either allocation fails.
LayerNode* TakeLayerNode() {
    if (LayerNode* node = g_layerNodeFreeList) {
        g_layerNodeFreeList = node->next;
        node->next = nullptr;
        return node;
    }
    LayerNode* node = new (std::nothrow) LayerNode{nullptr, nullptr};
    if (!node) return nullptr;
    node->payload = new (std::nothrow) uint8_t[g_payloadSize];
    if (!node->payload) {
        delete node;
        return nullptr;
    }
    return node;
}

// Appends after the last free node, so these nodes are reused last.
void ReleaseChainToTail(LayerNode* chain) {
    LayerNode** link = &g_layerNodeFreeList;
    while (*link) link = &(*link)->next;
    *link = chain;
}

// Puts the chain in front of the free list, so its nodes are reused first.
void ReleaseChainToHead(LayerNode* chain) {
    if (!chain) return;
    LayerNode* last = chain;
    while (last->next) last = last->next;
    last->next = g_layerNodeFreeList;
    g_layerNodeFreeList = chain;
}

void FreeLayerNode(LayerNode* node) {
    if (!node) return;
    delete[] node->payload;
    delete node;
}

void PushLayerNode(LayerList* list, LayerNode* node) {
    if (!node) return;
    node->next = list->first;
    list->first = node;
}

// Moves the layer's whole write-slot chain to the free list and leaves the cell empty.
void ReleaseWriteCell(int layer, bool toHead) {
    LayerList& cell = g_layerRing[WriteSlot(layer)][layer];
    if (toHead) ReleaseChainToHead(cell.first);
    else ReleaseChainToTail(cell.first);
    cell.first = nullptr;
}

// A layer whose node could not be taken keeps an empty cell, and false is returned; the other
// layers still receive their nodes.
bool TakeLayerListNodes(uint32_t layers, LayerNode** nodes) {
    for (uint32_t k = 0; k < layers; ++k) ReleaseWriteCell(int(k), false);
    bool missing = false;
    for (uint32_t k = 0; k < layers; ++k) {
        nodes[k] = TakeLayerNode();
        if (!nodes[k]) {
            missing = true;
            continue;
        }
        nodes[k]->next = nullptr;
        SetCount(nodes[k]->payload, 0);
        g_layerRing[WriteSlot(int(k))][k].first = nodes[k];
    }
    return !missing;
}

void SelectRowBySeat(int32_t seats) {
    int32_t v = g_viewerIndex;
    // A viewer outside 0 to seats-1 takes row seats.
    g_activeDelayRow = &g_delayRows[(v >= 0 && v < seats) ? v : seats];
}
