// A two-player engine in the test process, put behind the net-sync front in place of the
// two-player engine: the local words are kept as the engine would keep them, the peer's
// words come from a script and are confirmed up to a frame the test chooses (a vanished
// peer confirms nothing more). The start-of-match state exchange is scripted too.
#pragma once
#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "emuvs/CoreLoader.h"
#include "emuvs/netplay/NetSync.h"
#include "emuvs/netplay/NetSyncEngine.h"

namespace fakepair {

struct Engine {
    std::mutex lock;
    int32_t delay = 3;
    uint32_t startResult = 0;
    int32_t peerLimit = INT_MAX;  // the peer's words are confirmed up to this frame
    std::vector<uint32_t> own = std::vector<uint32_t>(65536, 0);
    int32_t newest = 2;
    std::vector<std::pair<uint32_t, int32_t>> setCalls;  // (word, frame) as queued
    int32_t leadAtFirstSet = -1;
    // The state exchange: called once per step with the step's number; sets progress and
    // done. Default: done at once.
    std::function<void(uint32_t* progress, uint32_t* done, int step)> exchange =
        [](uint32_t* progress, uint32_t* done, int) {
            progress[0] = progress[1] = 100;
            *done = 1;
        };
    int exchangeSteps = 0;
    std::vector<uint8_t> preparedState;
    std::vector<uint8_t> hostState;  // what a participant receives; empty: what it prepared
    int stops = 0;

    void Reset() {
        std::lock_guard<std::mutex> hold(lock);
        delay = 3;
        startResult = 0;
        peerLimit = INT_MAX;
        std::fill(own.begin(), own.end(), 0u);
        newest = delay - 1;
        setCalls.clear();
        leadAtFirstSet = -1;
        exchange = [](uint32_t* progress, uint32_t* done, int) {
            progress[0] = progress[1] = 100;
            *done = 1;
        };
        exchangeSteps = 0;
        preparedState.clear();
        hostState.clear();
        stops = 0;
    }
};

inline Engine g_engine;

// The peer's scripted word of frame f: moves and buttons, never coin, start or quit.
inline uint32_t PeerWord(int32_t f) {
    if (f < 3) return 0;
    const uint32_t phase = uint32_t(f) / 11;
    return ((phase * 40503u) >> 4) & 0x3F3u;
}

inline uint32_t Start(uint8_t, uint8_t, int32_t, int32_t, uint32_t, const int32_t*, const char16_t* const*,
                      const uint32_t*, const char*, uint32_t, const char16_t*, int32_t) {
    std::lock_guard<std::mutex> hold(g_engine.lock);
    g_engine.newest = g_engine.delay - 1;
    return g_engine.startResult;
}
inline int32_t Confirmed() {
    return g_engine.newest < g_engine.peerLimit ? g_engine.newest : g_engine.peerLimit;
}
inline uint32_t Exchange(int32_t* frame, uint32_t, uint32_t) {
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    std::lock_guard<std::mutex> hold(g_engine.lock);
    *frame = Confirmed();
    return 0;
}
inline uint32_t GetInputs(uint32_t* byIndex, int32_t frame) {
    std::lock_guard<std::mutex> hold(g_engine.lock);
    if (frame < 0) return 1;
    byIndex[0] = g_engine.own[size_t(frame) % g_engine.own.size()];
    byIndex[1] = PeerWord(frame);
    return frame > Confirmed() ? 1 : 0;
}
inline uint32_t GetPlayerMap(uint8_t* byIndex, int32_t) {
    byIndex[0] = 0;
    byIndex[1] = 1;
    return 0;
}
inline void GetPredicted(uint32_t* byIndex, int32_t frame) {
    std::lock_guard<std::mutex> hold(g_engine.lock);
    const int32_t mine = frame < g_engine.newest ? frame : g_engine.newest;
    byIndex[0] = mine < 0 ? 0 : g_engine.own[size_t(mine) % g_engine.own.size()];
    byIndex[1] = PeerWord(frame < g_engine.peerLimit ? frame : g_engine.peerLimit);
}
inline uint32_t SetLocal(uint32_t word, int32_t frame) {
    std::lock_guard<std::mutex> hold(g_engine.lock);
    if (g_engine.setCalls.empty()) g_engine.leadAtFirstSet = g_coreSlots[CoreSlotKorlead].frameCounter;
    if (g_engine.setCalls.size() < 4096) g_engine.setCalls.emplace_back(word, frame);
    const int32_t t = frame + g_engine.delay;
    if (t <= g_engine.newest) return 1;
    g_engine.own[size_t(t) % g_engine.own.size()] = word;
    g_engine.newest = t;
    return 0;
}
inline uint32_t Stop() {
    std::lock_guard<std::mutex> hold(g_engine.lock);
    ++g_engine.stops;
    return 0;
}
inline void GetStatus(NetSyncEngineStatus* status) {
    status->localIndex = 0;
    for (int i = 0; i < kNetSyncSlots; ++i) {
        status->rttByIndex[i] = i < 2 ? 10 : kNoRoundTrip;
        status->playerByIndex[i] = i < 2 ? uint8_t(i) : kNoPlayer;
    }
}
inline int64_t Pacer(int32_t, uint32_t) { return 0; }
inline uint32_t Prepare(const uint8_t* state, uint32_t size) {
    std::lock_guard<std::mutex> hold(g_engine.lock);
    g_engine.preparedState.assign(state, state + size);
    return 0;
}
inline uint32_t StateExchange(uint32_t* progress, uint32_t* done) {
    std::function<void(uint32_t*, uint32_t*, int)> step;
    int n;
    {
        std::lock_guard<std::mutex> hold(g_engine.lock);
        step = g_engine.exchange;
        n = g_engine.exchangeSteps++;
    }
    step(progress, done, n);
    return 0;
}
inline uint32_t Finish(uint8_t* state, uint32_t* size) {
    std::lock_guard<std::mutex> hold(g_engine.lock);
    const std::vector<uint8_t>& got = g_engine.hostState.empty() ? g_engine.preparedState : g_engine.hostState;
    if (*size < got.size()) return 1;
    std::memcpy(state, got.data(), got.size());
    *size = uint32_t(got.size());
    return 0;
}
inline uint32_t Delay() { return uint32_t(g_engine.delay); }
inline int32_t Dropped() { return 1; }
inline void Abort() {}

inline const NetSyncEngine kEngine = {Start,   Exchange, GetInputs, GetPlayerMap, GetPredicted, SetLocal,
                                      Stop,    GetStatus, Pacer,    Prepare,      StateExchange, Finish,
                                      Delay,   Dropped,  Abort,    nullptr};

// Puts the fake behind the front for the scope.
class Installed {
public:
    Installed() {
        g_engine.Reset();
        ReplaceNetSyncEngine(NetSyncMode::PeerPair, &kEngine);
    }
    ~Installed() {
        NetSyncStop();
        ReplaceNetSyncEngine(NetSyncMode::PeerPair, nullptr);
    }
};

}  // namespace fakepair
