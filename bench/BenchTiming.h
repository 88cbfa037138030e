// Wall-clock seconds per call of `fn`: the best of `runs` runs of `callsPerRun` calls, so
// the ratios the benchmark programs print are not thrown by a busy machine.
#pragma once
#include <chrono>

template <typename Fn>
double BestSecondsPerCall(Fn fn, int runs, int callsPerRun) {
    double best = 1e9;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < callsPerRun; ++i) fn();
        const double s =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / callsPerRun;
        if (s < best) best = s;
    }
    return best;
}
