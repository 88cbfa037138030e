// The compositor's shared state and node lists, used by the family layer rules.
//
// A layer rule records each frame's layers in the ring slot of the frame at which they are to
// be drawn (the frame number plus the layer's delay, modulo 30) and composes the picture from
// the layers of the current frame's slot. Rules run only inside ApplySpriteCompositor, under
// g_compositorLock.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>

constexpr int kRingSlots = 30;
constexpr int kMaxLayers = 16;
constexpr int kDelayRows = 9;
constexpr int kCompositorInstances = 4;
constexpr size_t kComposedBytes = 8u << 20;

// A rule's per-frame step: the core's source and its out pointer (tested for null only).
using LayerRule = void (*)(void* source, void** out);

struct LayerNode {
    uint8_t* payload;  // g_payloadSize bytes, owned by the node, kept across reuse
    LayerNode* next;
};

struct LayerList {
    void* unused;
    LayerNode* first;  // null: empty; lists are pushed at the front
};

struct DelayRow {
    uint32_t delay[kMaxLayers];  // frames of delay per layer
};

struct CompositorInstance {
    int32_t frameNumber;
    std::atomic<uint32_t> disabled;  // read by Apply before it takes the lock
    uint32_t recordOnly;
};

extern std::atomic<LayerRule> g_registeredRule;
extern uint32_t g_payloadSize;
extern uint32_t g_layerCount;
extern LayerList g_layerRing[kRingSlots][kMaxLayers];
extern LayerNode* g_layerNodeFreeList;
extern DelayRow g_delayRows[kDelayRows];
extern DelayRow* g_activeDelayRow;  // null only while the player count selects no row
extern int32_t g_viewerIndex;
extern int32_t g_compositorPlayerCount;
extern CompositorInstance g_compositorInstances[kCompositorInstances];
extern int32_t g_ruleFrame;
extern uint32_t g_ruleRecordOnly;
extern uint8_t g_composedSprites[kComposedBytes];
extern std::mutex g_compositorLock;

void RegisterLayerRule(uint32_t payloadSize, uint32_t layerCount, LayerRule rule);
// A node from the free list (payload as it was) or a new one; null when allocation fails.
LayerNode* TakeLayerNode();
// Appends the chain after the last free node (walks the whole free list).
void ReleaseChainToTail(LayerNode* chain);
// Puts the chain in front of the free list (walks only the chain).
void ReleaseChainToHead(LayerNode* chain);
void FreeLayerNode(LayerNode* node);
void PushLayerNode(LayerList* list, LayerNode* node);

// Helpers of the frame cycle: the slot at which layer k of the running frame is drawn, and
// the slot the running frame draws.
inline int WriteSlot(int layer) {
    return int((uint32_t(g_ruleFrame) + g_activeDelayRow->delay[layer]) % kRingSlots);
}
inline int ReadSlot() { return int(uint32_t(g_ruleFrame) % kRingSlots); }
// Hands the chain in cell `layer` of its write slot back to the free list and empties it.
void ReleaseWriteCell(int layer, bool toHead);

// Rules whose node holds a whole layer's list, a little-endian u32 count first: the count.
inline uint32_t Count(const uint8_t* payload) {
    uint32_t n;
    std::memcpy(&n, payload, 4);
    return n;
}
inline void SetCount(uint8_t* payload, uint32_t n) { std::memcpy(payload, &n, 4); }
// Their frame start: the write cells of layers 0..layers-1 handed back, then one emptied
// node taken for each and put in its cell. False when a node cannot be had; the cells that
// got one then hold no objects rather than an older frame's.
bool TakeLayerListNodes(uint32_t layers, LayerNode** nodes);

// Points g_activeDelayRow at `row` when v is in [0, seats), else at row `seats`.
void SelectRowBySeat(int32_t seats);
