// The network match's costs. Rollback: the frame thread's rollback (emuvs/NetMatch.cpp,
// RollBackLead) when korlead is `depth` frames ahead of korfoll, 1 to 12 as a match reaches:
// korfoll's state saved, korlead put back to it and re-run `depth` frames without a picture
// on the predicted inputs, with the compositor told of each frame; around the stand-in
// game kof98's two instances. The cores' own save, load and frames are timed apart:
// "product_us" is what the rollback costs besides them, "core_us" the cores' share, and
// "ratio_to_frame" the whole as a share of the 16.67 ms frame. Start state: the time two
// two-player engines take to move
// a 213 KB start state over a loopback link of 50 ms round trip, and the 512-byte chunks it
// packs into (the host sends one chunk per exchange step and waits out the step's budget;
// the receiver's first input packets tell the host that it holds the whole state).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include "emuvs/CoreInterface.h"
#include "emuvs/CoreLoader.h"
#include "emuvs/NetMatch.h"
#include "emuvs/netplay/PeerLink.h"
#include "emuvs/netplay/PeerPairSync.h"
#include "tests/support/FreePort.h"
#include "tests/support/UdpShim.h"

namespace {

namespace fs = std::filesystem;
constexpr double kFrameSeconds = 1.0 / 60.0;

using Steady = std::chrono::steady_clock;

// Time spent inside the cores, added up by the wrappers the slots call instead of them.
double g_coreSeconds = 0;
KorBootInf g_realInf[2];

template <int Slot>
int32_t TimedRun(const uint32_t* inputs, void* frame, void* audio, uint8_t** memory) {
    const auto start = Steady::now();
    const int32_t r = g_realInf[Slot].runFrame(inputs, frame, audio, memory);
    g_coreSeconds += std::chrono::duration<double>(Steady::now() - start).count();
    return r;
}
template <int Slot>
int32_t TimedLoad(const void* state, uint32_t* size) {
    const auto start = Steady::now();
    const int32_t r = g_realInf[Slot].loadState(state, size);
    g_coreSeconds += std::chrono::duration<double>(Steady::now() - start).count();
    return r;
}
template <int Slot>
int32_t TimedSave(void* state, uint32_t* size) {
    const auto start = Steady::now();
    const int32_t r = g_realInf[Slot].saveState(state, size);
    g_coreSeconds += std::chrono::duration<double>(Steady::now() - start).count();
    return r;
}

// The stand-in game loaded as the program loads it, from a program folder in /tmp, its two
// run-time instances started from the initial state and reached through the timed wrappers.
struct Match {
    fs::path dir, old;
    KorBootInf timed[2];
    std::vector<uint8_t> audio[2], stateBuffer;
    bool ready = false;

    Match() {
        const fs::path bin = fs::canonical("/proc/self/exe").parent_path().parent_path() / "bin";
        dir = fs::temp_directory_path() / ("netmatch-bench-" + std::to_string(getpid()));
        fs::create_directories(dir / "Replay");
        std::error_code ec;
        fs::copy(bin / "Init", dir / "Init", fs::copy_options::recursive, ec);
        for (const char* lib : {"libkormain.so", "libkorlead.so", "libkorfoll.so"}) fs::create_symlink(bin / lib, dir / lib, ec);
        old = fs::current_path();
        fs::current_path(dir);
        if (LoadEmulatorCores(u"kof98", nullptr, nullptr, nullptr) != 0) return;
        ready = true;
        for (int slot : {CoreSlotKorlead, CoreSlotKorfoll}) {
            KorBootInf& core = *g_coreSlots[slot].inf;
            uint32_t a, b, w, h, size = g_stateSize;
            double fps;
            int32_t players;
            uint8_t info[kGameInfoBytes];
            ready = ready && core.init(g_coreRomName, &a, &b, &w, &h, &fps, 0, &players) == 0 &&
                    core.loadGame(nullptr, info, kCoreInstanceRuntime, g_corePatchPath) == 0 &&
                    core.loadState(g_initialState, &size) == 0;
            audio[slot].resize(size_t(g_coreSamplesPerFrame) * kCoreAudioSampleBytes + 16);
            g_coreSlots[slot].audioBuffer = audio[slot].data();
            g_realInf[slot] = timed[slot] = core;
        }
        timed[0].runFrame = TimedRun<0>, timed[0].loadState = TimedLoad<0>, timed[0].saveState = TimedSave<0>;
        timed[1].runFrame = TimedRun<1>, timed[1].loadState = TimedLoad<1>, timed[1].saveState = TimedSave<1>;
        for (int slot : {CoreSlotKorlead, CoreSlotKorfoll}) g_coreSlots[slot].inf = &timed[slot];
        stateBuffer.resize(g_stateSize);
    }
    ~Match() {
        if (ready) {
            for (int slot : {CoreSlotKorlead, CoreSlotKorfoll}) {
                g_coreSlots[slot].inf = slot == CoreSlotKorlead ? &g_korleadInf : &g_korfollInf;
                g_coreSlots[slot].audioBuffer = nullptr;
                g_coreSlots[slot].inf->exit();
            }
        }
        UnloadEmulatorCores();
        fs::current_path(old);
        fs::remove_all(dir);
    }
};

Match& TheMatch() {
    static Match match;
    return match;
}

void BM_RollbackPerDisplayedFrame(benchmark::State& st) {
    Match& match = TheMatch();
    if (!match.ready) {
        st.SkipWithError("stand-in game not loaded: run from a full build");
        return;
    }
    const int32_t depth = int32_t(st.range(0));
    FrameThreadParams params;
    params.stateBuffer = match.stateBuffer.data();
    params.stateSize = uint32_t(match.stateBuffer.size());
    g_coreSlots[CoreSlotKorfoll].frameCounter = 600;
    g_coreSlots[CoreSlotKorlead].frameCounter = 600 + depth;
    g_coreSeconds = 0;
    double seconds = 0;
    int64_t rounds = 0;
    for (auto _ : st) {
        const auto start = Steady::now();
        int32_t lastRollback = -1;  // always more than one frame behind korlead: it rolls back
        RollBackLead(&params, &lastRollback, -1);
        benchmark::DoNotOptimize(lastRollback);
        seconds += std::chrono::duration<double>(Steady::now() - start).count();
        ++rounds;
    }
    st.counters["product_us"] = (seconds - g_coreSeconds) / double(rounds) * 1e6;
    st.counters["core_us"] = g_coreSeconds / double(rounds) * 1e6;
    st.counters["ratio_to_frame"] = seconds / double(rounds) / kFrameSeconds;
}
BENCHMARK(BM_RollbackPerDisplayedFrame)->DenseRange(1, 12)->Unit(benchmark::kMicrosecond);

void BM_StartStateTransfer(benchmark::State& st) {
    constexpr uint32_t kStateBytes = 213 * 1024;
    std::vector<uint8_t> state(kStateBytes);
    // A game state: long runs of zeros and counters, an eighth of it noise.
    uint32_t seed = 7;
    for (uint32_t i = 0; i < kStateBytes; ++i) {
        seed = seed * 1103515245u + 12345u;
        state[i] = (i % 4096) < 512 ? uint8_t(seed >> 24) : (i % 64 == 0 ? uint8_t(i >> 8) : 0);
    }
    uLongf packed = compressBound(kStateBytes);
    std::vector<uint8_t> packedState(packed);
    compress2(packedState.data(), &packed, state.data(), kStateBytes, Z_DEFAULT_COMPRESSION);
    double seconds = 0;
    int64_t runs = 0;
    for (auto _ : st) {
        netplay::PeerPairSync engines[2];
        uint16_t ports[2] = {testsupport::FreeUdpPort(), testsupport::FreeUdpPort()};
        while (ports[1] == ports[0]) ports[1] = testsupport::FreeUdpPort();
        testsupport::UdpShim shim(3);
        const int ends[2] = {shim.AddEndpoint(ports[0], "127.0.1.1"), shim.AddEndpoint(ports[1], "127.0.2.1")};
        testsupport::ShimImpairment delay;
        delay.delayMs = 25;  // each way: 50 ms round trip
        shim.SetOutbound(ends[0], delay);
        shim.SetOutbound(ends[1], delay);
        if (ends[0] < 0 || ends[1] < 0 || !shim.Start()) {
            st.SkipWithError("shim");
            return;
        }
        bool ok = true;
        for (int i = 0; i < 2; ++i) {
            netplay::PeerLink& link = engines[i].Link(1 - i);
            ok = ok && link.OpenForTest(ports[i], shim.PublicAddress(ends[1 - i])) == 0 &&
                 netplay::StopPeerReceiver(link) == 0 && engines[i].StartOnLinks(uint8_t(i), 0, 2, 99) == 0;
        }
        if (!ok) {
            st.SkipWithError("links");
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        std::atomic<bool> hostDone{false};
        std::thread sides[2];
        for (int i = 0; i < 2; ++i)
            sides[i] = std::thread([&, i] {
                netplay::PeerPairSync& e = engines[i];
                e.PrepareState(i == 0 ? state.data() : nullptr, kStateBytes);
                uint32_t percent[2] = {}, done = 0;
                const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(300);
                while (!done && std::chrono::steady_clock::now() < limit) e.StateExchange(percent, &done);
                std::vector<uint8_t> out(kStateBytes);
                uint32_t size = kStateBytes;
                e.FinishState(out.data(), &size);
                if (i == 0) {
                    hostDone = true;
                    return;
                }
                // The receiver goes on to play: its input packets tell the host it has it all.
                int32_t confirmed = 0;
                while (!hostDone && std::chrono::steady_clock::now() < limit) e.Exchange(&confirmed);
            });
        for (auto& t : sides) t.join();
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++runs;
        for (auto& e : engines) e.Stop();
    }
    st.counters["transfer_ms"] = seconds / double(runs) * 1000.0;
    st.counters["chunks"] = double((packed + netplay::kStateChunkBytes - 1) / netplay::kStateChunkBytes);
}
BENCHMARK(BM_StartStateTransfer)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
