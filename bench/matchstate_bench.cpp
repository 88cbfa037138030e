// The match-state collector with a title's reader, once per emulated frame, as a ratio to a
// 16.67 ms frame (kof98, kof97, wof); and the kof97 frame that ends a match, with its detail
// additions and its statistics-file writes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "BenchTiming.h"
#include "matchstate/MatchState.h"

namespace {

constexpr double kFrameMicros = 1e6 / 60.0;
namespace fs = std::filesystem;

struct Image {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(0x40000);
    void W(uint32_t x, uint32_t v) {
        bytes[x] = uint8_t(v);
        bytes[x + 1] = uint8_t(v >> 8);
    }
    void RamB(uint32_t a, uint32_t v) { bytes[0x24000 + (a ^ 1)] = uint8_t(v); }
};

// Frames of a game in progress: the seats in play or in a round, the health moving.
void BM_CollectorFrame(benchmark::State& state, const char16_t* rom) {
    Image m;
    m.W(0x12186, 0x343);
    m.W(0x125C6, 0x343);
    m.RamB(0x8239, 103);
    m.RamB(0x8439, 103);
    m.W(0x24000 + 0xA83A, 0x5900);
    m.bytes[0x37CB1] = 2;
    const uint8_t map[3] = {0, 1, 2};
    InstallMatchReader(rom, rom[0] == u'w' ? 3 : 2, 0);
    uint32_t event = 0, frame = 0;
    auto one = [&] {
        m.RamB(0x8439, 60 + frame % 40);
        m.bytes[0x37F8F] = uint8_t(frame);
        CollectMatchState(m.bytes.data(), map, 3, 0, &event);
        ++frame;
    };
    double seconds = 0;
    for (auto _ : state) seconds = BestSecondsPerCall(one, 5, 20000);
    RemoveMatchReader();
    state.counters["us_per_frame"] = seconds * 1e6;
    state.counters["ratio_to_frame"] = seconds * 1e6 / kFrameMicros;
}
BENCHMARK_CAPTURE(BM_CollectorFrame, kof98, u"kof98")->Iterations(1);
BENCHMARK_CAPTURE(BM_CollectorFrame, kof97, u"kof97")->Iterations(1);
BENCHMARK_CAPTURE(BM_CollectorFrame, wof, u"wof")->Iterations(1);

// The end frame of a kof97 match of one knock-out, in a working directory of its own.
void BM_Kof97MatchEnd(benchmark::State& state) {
    const fs::path old = fs::current_path();
    const fs::path dir = fs::temp_directory_path() / ("kof97-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::current_path(dir);
    InstallMatchReader(u"kof97", 2, 0);
    const uint8_t map[2] = {0, 1};
    Image m;
    double total = 0;
    int matches = 0;
    for (auto _ : state) {
        state.PauseTiming();
        m = Image{};
        m.W(0x12186, 0x343);
        m.W(0x125C6, 0x343);
        CollectMatchState(m.bytes.data(), map, 2, -1, nullptr);  // the match starts
        m.W(0x12186, 0);
        m.RamB(0x8239, 103);
        m.RamB(0x8439, 103);
        m.W(0x24000 + 0xA83A, 0x5900);
        CollectMatchState(m.bytes.data(), map, 2, -1, nullptr);
        m.RamB(0x8439, 50);
        CollectMatchState(m.bytes.data(), map, 2, -1, nullptr);
        m.RamB(0xA85B, 1);
        CollectMatchState(m.bytes.data(), map, 2, -1, nullptr);
        m.W(0x1466C, 1);
        m.W(0xDB00, 49799);
        m.bytes[0x32C74] = 2;
        state.ResumeTiming();
        const auto start = std::chrono::steady_clock::now();
        CollectMatchState(m.bytes.data(), map, 2, -1, nullptr);
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++matches;
    }
    RemoveMatchReader();
    fs::current_path(old);
    fs::remove_all(dir);
    state.counters["us_per_end_frame"] = total / matches * 1e6;
    state.counters["ratio_to_frame"] = total / matches * 1e6 / kFrameMicros;
}
BENCHMARK(BM_Kof97MatchEnd)->Iterations(200);

}  // namespace

BENCHMARK_MAIN();
