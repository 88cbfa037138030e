// Replay save and load of 36,000 frames (ten minutes at 60 fps, eight input words a frame,
// a 213,248-byte starting state), beside zlib compressing and uncompressing the same input
// bytes alone. The summary line gives the ratios (replay / zlib, in time).
#include <benchmark/benchmark.h>

#include "bench/BenchTiming.h"
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "emuvs/Replay.h"

namespace {

constexpr uint32_t kFrames = 36000;
constexpr uint32_t kRingFrames = kReplayBlockFrames;
constexpr uint32_t kStride = kReplayFrameBytes;
constexpr uint32_t kStateBytes = 213248;

// Two players whose inputs change every few frames, the other six slots idle.
uint32_t Word(uint32_t frame, uint32_t slot) {
    if (slot >= 2) return 0;
    uint32_t x = (frame / 7 + slot * 977) * 2654435761u;
    return (x >> 16) & 0x0FFF;
}

// Built once and shared by the saves and InputBytes: zeros, with every 37th byte set to the low
// byte of i * 13 (byte 37 holds 481 & 0xFF = 225).
const std::vector<uint8_t>& State() {
    static std::vector<uint8_t> state = [] {
        std::vector<uint8_t> s(kStateBytes, 0);
        for (size_t i = 0; i < s.size(); i += 37) s[i] = uint8_t(i * 13);
        return s;
    }();
    return state;
}

// The bytes a replay holds: the state and every block of the ring, as recorded.
const std::vector<uint8_t>& InputBytes() {
    // Lays frame f at at + f * kStride, in a straight line rather than wrapped into one ring, and
    // pads to whole blocks, so zlib gets the same bytes the replay writes. Only the first 32 bytes
    // of each stride are filled; any rest stays zero.
    static std::vector<uint8_t> bytes = [] {
        std::vector<uint8_t> b = State();
        // Rounds up: a partly used last block still counts whole.
        uint32_t blocks = (kFrames + kRingFrames - 1) / kRingFrames;
        size_t at = b.size();
        b.resize(at + size_t(blocks) * kRingFrames * kStride, 0);
        for (uint32_t f = 0; f < kFrames; ++f)
            for (uint32_t w = 0; w < 8; ++w) {
                uint32_t v = Word(f, w);
                std::memcpy(&b[at + size_t(f) * kStride + 4 * w], &v, 4);
            }
        return b;
    }();
    return bytes;
}

// Keeps the working directory in a temporary folder for the whole run, so the relative replay path
// lands there. The destructor goes back first, then deletes the folder.
struct Folder {
    std::filesystem::path dir, old;
    Folder() {
        dir = std::filesystem::temp_directory_path() / ("replay-bench-" + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        old = std::filesystem::current_path();
        std::filesystem::current_path(dir);
    }
    ~Folder() {
        std::filesystem::current_path(old);
        std::filesystem::remove_all(dir);
    }
};

// Holds a single block of frame slots, which SaveOnce reuses frame after frame.
std::vector<uint8_t> g_ring(size_t(kRingFrames) * kStride);

void SaveOnce() {
    BeginReplayRecord(4, g_ring.data(), uint32_t(g_ring.size()), kStride, kRingFrames);
    for (uint32_t f = 0; f < kFrames; ++f) {
        // Frame f goes into slot f % kRingFrames, filled before RecordReplayFrame(f) is called for
        // it.
        uint8_t* slot = &g_ring[size_t(f % kRingFrames) * kStride];
        for (uint32_t w = 0; w < 8; ++w) {
            uint32_t v = Word(f, w);
            std::memcpy(slot + 4 * w, &v, 4);
        }
        RecordReplayFrame(int32_t(f));
    }
    // Writes to the file that main later measures as Replay/bench/bench.evp.
    SaveReplayFile(u"bench", u"bench.evp", kFrames, State().data(), kStateBytes, 1);
}

void LoadOnce() {
    // These buffers are static, so they are allocated once rather than on every timed load.
    static std::vector<uint8_t> state(kStateBytes), ring(size_t(kRingFrames) * kStride);
    uint32_t size = kStateBytes, version, frames, flags;
    LoadReplayFile(&version, u"bench", u"bench.evp", ring.data(), uint32_t(ring.size()), kStride, kRingFrames,
                   &frames, state.data(), &size, &flags);
    for (uint32_t f = 0; f < kFrames; ++f) ReadReplayFrame(int32_t(f));
    CloseReplayFile();
}

std::vector<uint8_t> g_packed;
void ZlibCompress() {
    const auto& in = InputBytes();
    // Sizes the output for the worst case, then trims it to what compress actually produced.
    // g_packed is the input of ZlibUncompress.
    uLongf size = compressBound(in.size());
    g_packed.resize(size);
    compress(g_packed.data(), &size, in.data(), in.size());
    g_packed.resize(size);
}
void ZlibUncompress() {
    static std::vector<uint8_t> out(InputBytes().size());
    uLongf size = out.size();
    uncompress(out.data(), &size, g_packed.data(), g_packed.size());
}

void ReplaySave(benchmark::State& state) {
    for (auto _ : state) SaveOnce();
}
void ReplayLoad(benchmark::State& state) {
    // Saves first so that the file exists before any load.
    SaveOnce();
    for (auto _ : state) LoadOnce();
}
void ZlibCompressSameBytes(benchmark::State& state) {
    for (auto _ : state) ZlibCompress();
}
void ZlibUncompressSameBytes(benchmark::State& state) {
    // Fills g_packed, which every call of ZlibUncompress reads.
    ZlibCompress();
    for (auto _ : state) ZlibUncompress();
}

BENCHMARK(ReplaySave)->Unit(benchmark::kMillisecond);
BENCHMARK(ReplayLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(ZlibCompressSameBytes)->Unit(benchmark::kMillisecond);
BENCHMARK(ZlibUncompressSameBytes)->Unit(benchmark::kMillisecond);

template <typename Fn>
double Seconds(Fn fn) { return BestSecondsPerCall(fn, 5, 5); }

}  // namespace

int main(int argc, char** argv) {
    // Made before anything else, so the benchmarks and the summary both work inside the temporary
    // folder.
    Folder folder;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Save runs before load, and compress before uncompress, because each second step reads what
    // the first one left behind.
    double save = Seconds(SaveOnce);
    double compress = Seconds(ZlibCompress);
    double load = Seconds(LoadOnce);
    double uncompress = Seconds(ZlibUncompress);
    std::printf("replay bytes %zu, file %ju\n", InputBytes().size(),
                uintmax_t(std::filesystem::file_size("Replay/bench/bench.evp")));
    std::printf("ratio save/zlib compress: %.2f\nratio load/zlib uncompress: %.2f\n", save / compress,
                load / uncompress);
    return 0;
}
