// The mesh engine's packet work at eight participants (four players): what one
// participant does per exchange interval, building, compressing (zlib level 9) and sending
// a packet to each of the seven others and unpacking and reading the seven that come
// back. The summary prints that work as a share of the 30-tick exchange interval of eight
// participants (30.72 ms) and the datagram sizes, for a steady match (a few new frames a
// packet) and for a destination 255 frames behind (the largest input section).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "bench/BenchTiming.h"
#include "emuvs/netplay/MeshSync.h"

namespace {

using netplay::MeshSync;

constexpr int kParticipants = 8;
constexpr int kPlayers = 4;

struct Match {
    std::vector<std::unique_ptr<MeshSync>> engines;
    std::vector<std::vector<uint8_t>> datagrams;  // from 0 to each other, compressed
    std::vector<std::vector<uint8_t>> incoming;   // from each other to 0, compressed

    // Everyone holds `held` frames of every player; participant 0 holds `ahead` more of
    // its own and knows of no one else holding them.
    Match(int32_t held, int32_t ahead) {
        for (int i = 0; i < kParticipants; ++i) {
            engines.push_back(std::make_unique<MeshSync>());
            MeshSync& e = *engines.back();
            e.Prepare(uint8_t(i), 0, kParticipants, kPlayers, 0x5A5A);
            e.SetTickSource([](void*) { return 500000u; }, nullptr);
            for (int j = 0; j < kParticipants; ++j) e.peers[j].syncState = 2;
            for (int p = 0; p < kPlayers; ++p) {
                for (int32_t f = 0; f < held + (i == 0 && p == 0 ? ahead : 0); ++f)
                    e.Confirmed(p, f) = uint32_t(f * 2654435761u >> 8) & 0xFFFF;
                e.rings.high[p] = held - 1 + (i == 0 && p == 0 ? ahead : 0);
                for (int j = 0; j < kParticipants; ++j) e.peers[j].knownFrame[p] = held - 1;
            }
            e.peers[i].knownFrame[0] = e.rings.high[0];
        }
        for (int to = 1; to < kParticipants; ++to) datagrams.push_back(Pack(*engines[0], to));
        for (int from = 1; from < kParticipants; ++from) incoming.push_back(Pack(*engines[size_t(from)], 0));
    }

    static std::vector<uint8_t> Pack(MeshSync& from, int to) {
        uint8_t packet[netplay::kMeshPacketBytes];
        uint32_t length = sizeof packet;
        from.BuildMeshPacket(to, 0, packet, &length, 2);
        std::vector<uint8_t> out(netplay::kMeshPacketBytes);
        uLongf packed = out.size();
        compress2(out.data(), &packed, packet, length, 9);
        out.resize(packed);
        return out;
    }

    // One interval of participant 0.
    void Interval() {
        MeshSync& own = *engines[0];
        for (int to = 1; to < kParticipants; ++to) benchmark::DoNotOptimize(Pack(own, to));
        uint8_t packet[netplay::kMeshPacketBytes];
        for (const auto& d : incoming) {
            uLongf length = sizeof packet;
            uncompress(packet, &length, d.data(), d.size());
            own.ParseMeshPacket(packet, uint32_t(length), 2);
        }
    }
};

void BM_SteadyInterval(benchmark::State& state) {
    Match match(600, 2);
    for (auto _ : state) match.Interval();
}
BENCHMARK(BM_SteadyInterval)->Unit(benchmark::kMicrosecond);

void BM_FarBehindInterval(benchmark::State& state) {
    Match match(600, 300);
    for (auto _ : state) match.Interval();
}
BENCHMARK(BM_FarBehindInterval)->Unit(benchmark::kMicrosecond);

void Summary() {
    const double interval = 30 * 1024e-6;
    for (const auto& [name, ahead] : {std::pair{"steady", 2}, std::pair{"255 frames behind", 300}}) {
        Match match(600, ahead);
        const double seconds = BestSecondsPerCall([&] { match.Interval(); }, 5, 50);
        std::printf("%s: one interval's packets take %.4f of the 30-tick interval; datagram %zu bytes\n", name,
                    seconds / interval, match.datagrams[0].size());
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    Summary();
    return 0;
}
