// The tournament reporting's per-frame call on the common frame, a record unchanged since
// the last one (a round running, nothing to report), as a ratio to a 16.67 ms frame.
#include <benchmark/benchmark.h>

#include <cstring>

#include "BenchTiming.h"
#include "matchstate/TournamentReport.h"

namespace {

constexpr double kFrameMicros = 1e6 / 60.0;

void BM_ReportMatchProgressUnchanged(benchmark::State& state) {
    GameStateRecord previous;
    std::memset(&previous, 0, sizeof previous);
    previous.kind = kMatchVersus;
    previous.roundState = 1;
    previous.versus[0].inGame = previous.versus[1].inGame = 1;
    GameStateRecord current = previous;
    bool reported = false;
    auto one = [&] {
        reported |= ReportMatchProgress(previous, current);
        benchmark::DoNotOptimize(current);
    };
    double seconds = 0;
    for (auto _ : state) seconds = BestSecondsPerCall(one, 5, 200000);
    if (reported) state.SkipWithError("an unchanged record reported something");
    state.counters["us_per_frame"] = seconds * 1e6;
    state.counters["ratio_to_frame"] = seconds * 1e6 / kFrameMicros;
}
BENCHMARK(BM_ReportMatchProgressUnchanged)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
