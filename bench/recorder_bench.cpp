// The match video recorder's cost per emulated frame (60 a second, 16-bit pictures, 44.1 kHz
// stereo sound) for each format, at the game's 304 x 224 and scaled to 640 x 480, as a
// share of the 16.67 ms frame. Files go to a temporary folder.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <random>
#include <vector>

#include "emuvs/MatchRecorder.h"

namespace {

constexpr int kW = 304, kH = 224, kRate = 60, kSampleRate = 44100, kSamples = 735;
constexpr double kFrameBudgetSeconds = 1.0 / 60.0;
const char* const kNames[] = {"bench.flv", "bench.avi", "bench.webm"};

using Clock = std::chrono::steady_clock;

// Moving sprites on a tiled background, so that the encoders see motion as in a game.
void DrawFrame(std::vector<uint16_t>& picture, int n) {
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            const bool sprite = ((x + 3 * n) / 24 + y / 32) % 5 == 0;
            picture[size_t(y * kW + x)] = sprite ? uint16_t(0x7C00 | (n & 0x1F)) : uint16_t(((x / 16) ^ (y / 16)) & 1 ? 0x0210 : 0x0108);
        }
}

void BM_Recorder(benchmark::State& state) {
    const char* name = kNames[state.range(0)];
    const uint32_t flags = state.range(1) ? kRecorder480Lines : 0;
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("tolvex-recorder-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);

    std::vector<std::vector<uint16_t>> pictures(kRate, std::vector<uint16_t>(size_t(kW * kH)));
    for (int n = 0; n < kRate; ++n) DrawFrame(pictures[size_t(n)], n);
    std::vector<int16_t> sound(size_t(kSamples) * 2);
    for (int i = 0; i < kSamples; ++i) sound[size_t(2 * i)] = sound[size_t(2 * i + 1)] = int16_t(6000 * std::sin(i * 0.06));

    if (OpenMatchRecorder(kW, kH, 2, kRate, kSampleRate, 2, 16, flags, name) != 0) {
        state.SkipWithError("the recorder does not open (FFmpeg or an encoder missing)");
        std::filesystem::current_path(previous);
        return;
    }
    int n = 0;
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        WriteRecorderFrame(pictures[size_t(n % kRate)].data(), sound.data(), n);
        ++n;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    CloseMatchRecorder();
    state.counters["frame_budget_ratio"] = seconds / double(state.iterations()) / kFrameBudgetSeconds;
    state.SetLabel(std::string(name) + (flags ? " 640x480" : " 304x224"));
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_Recorder)->ArgsProduct({{0, 1, 2}, {0, 1}})->Iterations(600)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
