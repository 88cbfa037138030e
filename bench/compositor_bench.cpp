// Worst-case compositor frames per core family, as a share of the 16.67 ms frame budget:
// Neo Geo with 380 sprites in 63-tile chains and no player tile (every tile examined) beside
// an ordinary 150-sprite frame, CPS with 1,024 objects, PGM with 256 sprites; and the release
// of a 381-sprite burst onto a long free list.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <vector>

#include "compositor/CompositorCore.h"
#include "compositor/LayerRules.h"
#include "compositor/SpriteCompositor.h"

namespace {

constexpr double kFrameBudgetSeconds = 1.0 / 60.0;
using Clock = std::chrono::steady_clock;

void Report(benchmark::State& state, Clock::time_point start) {
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["frame_budget_ratio"] = seconds / double(state.iterations()) / kFrameBudgetSeconds;
}

void Put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }

// Runs frames of one source through the installed rule with viewer 0.
void RunFrames(benchmark::State& state, void* source) {
    int32_t frame = 0;
    for (int i = 0; i < 40; ++i) {  // fill the ring first
        SetCompositorViewer(frame++, 0, 0, 0, 0);
        void* out = nullptr;
        ApplySpriteCompositor(source, &out, 0);
    }
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        SetCompositorViewer(frame++, 0, 0, 0, 0);
        void* out = nullptr;
        ApplySpriteCompositor(source, &out, 0);
        benchmark::DoNotOptimize(out);
    }
    Report(state, start);
    RemoveSpriteCompositor();
}

std::vector<uint8_t> NeoImage(int sprites, int chainTiles) {
    std::vector<uint8_t> image(0x30000, 0);
    for (int s = 1; s <= sprites; ++s) {
        bool head = (s - 1) % 6 == 0;
        Put16(&image[0x10400 + 2 * s], uint16_t(head ? (100 << 7) | chainTiles : 0x40));
        for (int j = 0; j < 32; ++j) {
            Put16(&image[128 * s + 4 * j], 0x2000);
            Put16(&image[128 * s + 4 * j + 2], uint16_t(200 << 8));
        }
    }
    return image;
}

void BM_NeoKof98NoPlayerTile(benchmark::State& state) {
    std::vector<uint8_t> image = NeoImage(int(state.range(0)), int(state.range(1)));
    InstallSpriteCompositor(u"kof98", 0, 2);
    RunFrames(state, image.data());
}
BENCHMARK(BM_NeoKof98NoPlayerTile)->Args({380, 63})->Args({150, 4});

void BM_Cps1024(benchmark::State& state) {
    std::vector<uint8_t> block(0x40000, 0), objects(1024 * 8, 0);
    for (int i = 0; i < 1024; ++i) Put16(&objects[8 * i + 6], uint16_t(i % 3));
    CpsObjectList list{0, 0, objects.data(), 1024};
    CpsSpriteSource source{block.data(), &list};
    InstallSpriteCompositor(u"ssf2t", 0, 2);
    RunFrames(state, &source);
}
BENCHMARK(BM_Cps1024);

void BM_Pgm256(benchmark::State& state) {
    std::vector<uint8_t> block(0x20000, 0);
    for (int i = 0; i < 256; ++i) {
        block[10 * i + 5] = uint8_t(i % 5);
        block[10 * i + 8] = 2;
    }
    InstallSpriteCompositor(u"kov", 0, 4);
    RunFrames(state, block.data());
}
BENCHMARK(BM_Pgm256);

// ReleaseChainToTail walks the whole free list: a 381-node chain given back onto a free list
// that already holds a 381-sprite burst.
void BM_ReleaseChainToTailAfterBurst(benchmark::State& state) {
    InstallSpriteCompositor(u"kof98", 0, 2);
    std::vector<LayerNode*> chain(381);
    for (auto& n : chain) n = TakeLayerNode();
    std::vector<LayerNode*> burst(381);
    for (auto& n : burst) n = TakeLayerNode();
    for (size_t i = 0; i + 1 < burst.size(); ++i) burst[i]->next = burst[i + 1];
    ReleaseChainToTail(burst[0]);
    for (size_t i = 0; i + 1 < chain.size(); ++i) chain[i]->next = chain[i + 1];
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        ReleaseChainToTail(chain[0]);
        burst.back()->next = nullptr;  // off again, so every call walks the same list
    }
    Report(state, start);
    for (auto* n : chain) FreeLayerNode(n);
    burst.back()->next = nullptr;
    RemoveSpriteCompositor();
}
BENCHMARK(BM_ReleaseChainToTailAfterBurst);

}  // namespace

BENCHMARK_MAIN();
