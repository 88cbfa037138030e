// Wall-clock seconds per call of `fn`: the best of `runs` runs of `callsPerRun` calls, so
// the ratios the benchmark programs print are not thrown by a busy machine.
#pragma once
#include <algorithm>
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

// The same for two functions whose ratio is printed, their runs taking turns, so that a
// busy spell of the machine weighs on both alike.
template <typename FnA, typename FnB>
double BestRatio(FnA a, FnB b, int runs, int callsPerRun) {
    double bestA = 1e9, bestB = 1e9;
    for (int run = 0; run < runs; ++run) {
        bestA = std::min(bestA, BestSecondsPerCall(a, 1, callsPerRun));
        bestB = std::min(bestB, BestSecondsPerCall(b, 1, callsPerRun));
    }
    return bestA / bestB;
}
