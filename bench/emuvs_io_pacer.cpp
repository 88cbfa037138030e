// The frame pacer on the real clock: 600 frames at 60 frames per second with a little
// work in each. Reports the mean period error and the 99th percentile of the period
// jitter, both as a ratio to the 16.67 ms period.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "emuvs/FramePacer.h"
#include "platform/Clock.h"

namespace {

void BM_FramePacer600Frames(benchmark::State& state) {
    const double ideal = 1000000.0 / 60.0;
    for (auto _ : state) {
        if (InitFramePacer(nullptr) != 0) {
            state.SkipWithError("no wait timers");
            return;
        }
        SetFrameRate(60.0);
        ResetFramePacer();
        std::vector<uint64_t> starts;
        starts.reserve(601);
        volatile uint64_t sink = 0;
        for (int i = 0; i < 600; ++i) {
            BeginFrame();
            starts.push_back(platform::MonotonicMicros());
            for (int k = 0; k < 20000; ++k) sink = sink + uint64_t(k);  // a frame's work
            WaitNextFrame();
        }
        starts.push_back(platform::MonotonicMicros());
        ShutdownFramePacer();

        std::vector<double> periods;
        for (size_t i = 1; i < starts.size(); ++i) periods.push_back(double(starts[i] - starts[i - 1]));
        double mean = 0;
        for (double p : periods) mean += p;
        mean /= double(periods.size());
        std::vector<double> jitter;
        for (double p : periods) jitter.push_back(std::fabs(p - mean));
        std::sort(jitter.begin(), jitter.end());
        const double p99 = jitter[size_t(double(jitter.size() - 1) * 0.99)];
        state.counters["mean_period_us"] = mean;
        state.counters["mean_period_error_ratio"] = (mean - ideal) / ideal;
        state.counters["p99_jitter_ratio"] = p99 / ideal;
    }
}
BENCHMARK(BM_FramePacer600Frames)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
