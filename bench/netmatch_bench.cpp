// The network match's costs. Rollback: what the frame thread does per displayed frame
// when the lead instance is `depth` frames ahead of the confirmed one (save the confirmed
// state, restore it, re-run depth frames without a picture, run the shown frame with one),
// on the stand-in game "busygame" that spends about 1 ms of processor time per frame, as
// a ratio to the 16.67 ms frame. Start state: the time two two-player engines take to move
// a 213 KB start state over a loopback link of 50 ms round trip, and the 512-byte chunks it
// packs into (the host sends one chunk per exchange step and waits out the step's budget;
// the receiver's first input packets tell the host that it holds the whole state).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include "emuvs/CoreInterface.h"
#include "emuvs/PeerLink.h"
#include "emuvs/PeerPairSync.h"
#include "tests/support/UdpShim.h"

namespace {

namespace fs = std::filesystem;
constexpr double kFrameSeconds = 1.0 / 60.0;

// One instance of the stand-in lead core with "busygame" loaded.
struct BusyCore {
    void* lib = nullptr;
    KorbootRunFrameFn run = nullptr;
    KorbootSaveStateFn save = nullptr;
    KorbootLoadStateFn load = nullptr;
    std::vector<uint8_t> state, picture, audio;
    bool ready = false;

    BusyCore() {
        const fs::path bin = fs::canonical("/proc/self/exe").parent_path().parent_path() / "bin";
        lib = dlopen((bin / "libkorlead.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!lib) return;
        auto init = reinterpret_cast<KorbootInitFn>(dlsym(lib, "KorbootInit"));
        auto loadGame = reinterpret_cast<KorbootLoadGameFn>(dlsym(lib, "KorbootLoadGame"));
        run = reinterpret_cast<KorbootRunFrameFn>(dlsym(lib, "KorbootRunFrame"));
        save = reinterpret_cast<KorbootSaveStateFn>(dlsym(lib, "KorbootSaveState"));
        load = reinterpret_cast<KorbootLoadStateFn>(dlsym(lib, "KorbootLoadState"));
        uint32_t rate, samples, w, h, size = 0;
        double fps;
        int32_t players;
        uint8_t info[kGameInfoBytes];
        if (init(u"busygame", &rate, &samples, &w, &h, &fps, 0, &players) != 0 ||
            loadGame(nullptr, info, kCoreInstanceRuntime, nullptr) != 0 || save(nullptr, &size) != 0)
            return;
        state.resize(size);
        picture.resize(size_t(w) * h * 4 + 4096);
        audio.resize(size_t(samples) * kCoreAudioSampleBytes + 16);
        ready = save(state.data(), &size) == 0;
    }
};

BusyCore& Core() {
    static BusyCore core;
    return core;
}

void BM_RollbackPerDisplayedFrame(benchmark::State& st) {
    BusyCore& core = Core();
    if (!core.ready) {
        st.SkipWithError("stand-in core not loaded");
        return;
    }
    const int depth = int(st.range(0));
    std::vector<uint8_t> saved(core.state.size());
    uint32_t words[8] = {};
    double seconds = 0;
    int64_t frames = 0;
    for (auto _ : st) {
        const auto start = std::chrono::steady_clock::now();
        uint32_t size = uint32_t(saved.size());
        core.save(saved.data(), &size);
        core.load(saved.data(), &size);
        for (int i = 0; i < depth; ++i) {
            words[0] = uint32_t(i * 7) & 0x3F;
            core.run(words, nullptr, core.audio.data(), nullptr);
        }
        core.run(words, core.picture.data(), core.audio.data(), nullptr);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++frames;
    }
    st.counters["ratio_to_frame"] = seconds / double(frames) / kFrameSeconds;
}
BENCHMARK(BM_RollbackPerDisplayedFrame)->Arg(1)->Arg(8)->Arg(60)->Arg(300)->Unit(benchmark::kMillisecond);

uint16_t FreePort() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    close(fd);
    return ntohs(a.sin_port);
}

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
        uint16_t ports[2] = {FreePort(), FreePort()};
        while (ports[1] == ports[0]) ports[1] = FreePort();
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
