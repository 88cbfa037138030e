/*
 * Implements the local backend as a ring of 65536 words indexed by frame, plus the newest queued
 * frame. LocalSetInput writes a word delay frames ahead and moves the newest frame forward.
 * Readers treat any frame up to the newest as queued. Start clears the ring and marks frames 0 to
 * 2 as queued, so they read as 0. PrepareState only keeps the caller's pointer, so that memory
 * must stay valid until LocalFinishState.
 */
#include "emuvs/netplay/LocalSync.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "platform/Clock.h"

namespace {

// The ring and the newest frame are atomics because the predicted-input read takes no
// lock; the lock keeps a queueing step (test, write, advance) whole.
std::atomic<uint32_t> g_ring[kLocalRingFrames];
std::atomic<int32_t> g_newestFrame{-1};
std::atomic<int32_t> g_delay{-1};
std::atomic<bool> g_started{false};
std::mutex g_lock;
const uint8_t* g_keptState = nullptr;
uint32_t g_keptSize = 0;

// Masking works because the ring size is a power of two: frame 65539 uses slot 3, the same slot as
// frame 3.
uint32_t RingIndex(int32_t frame) { return uint32_t(frame) & (kLocalRingFrames - 1); }

void ClearRing() {
    for (auto& word : g_ring) word.store(0, std::memory_order_relaxed);
}

}  // namespace

uint32_t LocalSyncStart() {
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_started.load()) return 0;
    ClearRing();
    g_delay.store(kLocalInputDelay);
    // A newest frame of 2 with a cleared ring makes frames 0 to 2 read as confirmed zeros.
    g_newestFrame.store(kLocalInputDelay - 1);
    g_started.store(true);
    return 0;
}

uint32_t LocalSyncExchange(int32_t* frame) {
    // The sleep happens even when the pointer is null.
    platform::SleepMs(1);
    if (!frame) return 1;
    std::lock_guard<std::mutex> hold(g_lock);
    *frame = g_newestFrame.load();
    return 0;
}

uint32_t LocalGetInputs(uint32_t* word, int32_t frame) {
    if (!word) return 1;
    std::lock_guard<std::mutex> hold(g_lock);
    *word = g_ring[RingIndex(frame)].load(std::memory_order_relaxed);
    // The word is read before the check, so a frame past the newest frame still gets whatever its
    // slot holds.
    return frame > g_newestFrame.load() ? 1 : 0;
}

uint32_t LocalGetPlayerMap(uint8_t* map) {
    if (map) map[0] = 0;
    return 0;
}

void LocalGetPredictedInputs(uint32_t* word, int32_t frame) {
    if (!word) return;
    *word = frame <= g_newestFrame.load() ? g_ring[RingIndex(frame)].load(std::memory_order_relaxed) : 0;
}

uint32_t LocalSetInput(uint32_t word, int32_t frame) {
    std::lock_guard<std::mutex> hold(g_lock);
    // The sum is taken in 64 bits so that a frame near INT32_MAX plus the delay cannot overflow.
    const int64_t target = int64_t(frame) + g_delay.load();
    // With a delay of 3, frame 5 queues frame 8; a second call for frame 5 returns 1 because 8 is
    // no longer past the newest frame.
    if (target <= g_newestFrame.load() || target > INT32_MAX) return 1;
    g_ring[RingIndex(int32_t(target))].store(word, std::memory_order_relaxed);
    g_newestFrame.store(int32_t(target));
    return 0;
}

uint32_t LocalSyncStop() {
    std::lock_guard<std::mutex> hold(g_lock);
    if (!g_started.load()) return 0;
    g_delay.store(-1);
    g_newestFrame.store(-1);
    ClearRing();
    g_started.store(false);
    return 0;
}

void LocalGetStatus(NetSyncEngineStatus* status) {
    if (!status) return;
    status->localIndex = 0;
    for (int i = 0; i < kNetSyncSlots; ++i) {
        status->rttByIndex[i] = 0;
        status->playerByIndex[i] = i == 0 ? 0 : kNoPlayer;
    }
}

int64_t LocalPacerCallback(int32_t, uint32_t) { return 0; }

uint32_t LocalPrepareState(const uint8_t* state, uint32_t size) {
    g_keptState = state;
    g_keptSize = size;
    return 0;
}

uint32_t LocalFinishState(uint8_t* buffer, uint32_t* size) {
    uint32_t result = 1;
    // A size mismatch, or a missing buffer or size, still clears the kept state and returns 1.
    if (buffer && size && *size == g_keptSize) {
        if (buffer != g_keptState && g_keptState && g_keptSize) std::memcpy(buffer, g_keptState, g_keptSize);
        result = 0;
    }
    g_keptState = nullptr;
    g_keptSize = 0;
    return result;
}

// When the backend is stopped the delay is -1, which is returned here as 0xFFFFFFFF.
uint32_t LocalGetInputDelay() { return uint32_t(g_delay.load()); }
