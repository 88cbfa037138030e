// Scale2x of a 304 x 224 frame at 16 and 32 bits, as a share of the 16.67 ms frame
// budget, beside a plain copy of the doubled frame (memcpy of the output size) as the
// floor. The summary gives Scale2x's time over the copy's (the filter is compiled at -O3,
// where its loops vectorise).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "bench/BenchTiming.h"
#include "emuvs/GameVideo.h"

namespace {

constexpr int kW = 304, kH = 224;
constexpr double kFrameBudgetSeconds = 1.0 / 60.0;

template <typename Pixel>
std::vector<Pixel> TestFrame() {
    // Sprites on a background: runs of equal pixels with edges, as a game frame has.
    std::mt19937 rng(7);
    std::vector<Pixel> frame(size_t(kW * kH));
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) frame[size_t(y * kW + x)] = Pixel(((x / 8) ^ (y / 6)) % 5 == 0 ? rng() % 4 : 1);
    return frame;
}

using Clock = std::chrono::steady_clock;

// Wall time per frame over the frame budget.
void Report(benchmark::State& state, Clock::time_point start) {
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.counters["frame_budget_ratio"] = seconds / double(state.iterations()) / kFrameBudgetSeconds;
}

template <typename Pixel>
using Kernel = void (*)(Pixel*, Pixel*, const Pixel*, const Pixel*, const Pixel*, int32_t);

template <typename Pixel>
void ScaleFrame(Kernel<Pixel> kernel, const std::vector<Pixel>& src, std::vector<Pixel>& out) {
    for (int y = 0; y < kH; ++y) {
        const Pixel* row = &src[size_t(y * kW)];
        Pixel* upper = &out[size_t(2 * y) * size_t(2 * kW)];
        kernel(upper, upper + 2 * kW, y > 0 ? row - kW : row, row, y + 1 < kH ? row + kW : row, kW);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
}

template <typename Pixel>
void CopyFrame(const std::vector<Pixel>& src, std::vector<Pixel>& out) {
    std::memcpy(out.data(), src.data(), out.size() * sizeof(Pixel));
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
}

template <typename Pixel, Kernel<Pixel> K>
void BM_Scale2x(benchmark::State& state) {
    const std::vector<Pixel> src = TestFrame<Pixel>();
    std::vector<Pixel> out(size_t(4 * kW * kH));
    const Clock::time_point start = Clock::now();
    for (auto _ : state) ScaleFrame<Pixel>(K, src, out);
    Report(state, start);
}

template <typename Pixel>
void BM_CopyOutputSize(benchmark::State& state) {
    std::vector<Pixel> src(size_t(4 * kW * kH), Pixel(3));
    std::vector<Pixel> out(src.size());
    const Clock::time_point start = Clock::now();
    for (auto _ : state) CopyFrame(src, out);
    Report(state, start);
}

BENCHMARK_TEMPLATE(BM_Scale2x, uint16_t, &Scale2x16)->Name("Scale2x16_304x224")->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_CopyOutputSize, uint16_t)->Name("Copy16_608x448")->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Scale2x, uint32_t, &Scale2x32)->Name("Scale2x32_304x224")->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_CopyOutputSize, uint32_t)->Name("Copy32_608x448")->Unit(benchmark::kMicrosecond);

// Scale2x's time over the copy's, each the best of several runs.
template <typename Pixel>
double RatioToCopy(Kernel<Pixel> kernel) {
    const std::vector<Pixel> src = TestFrame<Pixel>();
    const std::vector<Pixel> big(size_t(4 * kW * kH), Pixel(3));
    std::vector<Pixel> out(size_t(4 * kW * kH));
    return BestRatio([&] { ScaleFrame<Pixel>(kernel, src, out); }, [&] { CopyFrame(big, out); }, 15, 50);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("ratio Scale2x16/memcpy: %.2f, Scale2x32/memcpy: %.2f (of the doubled frame)\n",
                RatioToCopy<uint16_t>(&Scale2x16), RatioToCopy<uint32_t>(&Scale2x32));
    return 0;
}
