// Crc32 and MD5 throughput on 1 MiB, beside zlib's crc32 and OpenSSL's MD5 on the same
// buffer. The summary line gives the ratios (ours / reference, in time).
#include <benchmark/benchmark.h>

#include "bench/BenchTiming.h"
#include <openssl/evp.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "base/Checksums.h"

namespace {

// Built once, on first use: 1 MiB taken from the top byte of each step of a fixed linear
// congruential sequence, so every benchmark and both ratio runs see the same bytes.
const std::vector<uint8_t>& Buffer() {
    static std::vector<uint8_t> data = [] {
        std::vector<uint8_t> d(1 << 20);
        uint32_t x = 12345;
        for (auto& b : d) b = uint8_t((x = x * 1103515245u + 12345u) >> 24);
        return d;
    }();
    return data;
}

void OurCrc32(benchmark::State& state) {
    const auto& d = Buffer();
    // DoNotOptimize keeps the result alive so the call is not dropped, and the bytes processed
    // make the library report throughput.
    for (auto _ : state) benchmark::DoNotOptimize(Crc32(d.data(), int32_t(d.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

void ZlibCrc32(benchmark::State& state) {
    const auto& d = Buffer();
    // zlib's crc32 with starting value 0, making one call over the whole buffer as Crc32 does.
    for (auto _ : state) benchmark::DoNotOptimize(crc32(0L, d.data(), uInt(d.size())));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

void OurMd5(benchmark::State& state) {
    const auto& d = Buffer();
    uint8_t digest[16];
    for (auto _ : state) {
        // A fresh context each iteration, so every pass times init, one update over the buffer and
        // final, which EVP_Digest does in a single call.
        Md5Context ctx;
        Md5Init(&ctx);
        Md5Update(&ctx, d.data(), uint32_t(d.size()));
        Md5Final(&ctx, digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

void OpensslMd5(benchmark::State& state) {
    const auto& d = Buffer();
    uint8_t digest[16];
    for (auto _ : state) {
        EVP_Digest(d.data(), d.size(), digest, nullptr, EVP_md5(), nullptr);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(d.size()));
}

BENCHMARK(OurCrc32);
BENCHMARK(ZlibCrc32);
BENCHMARK(OurMd5);
BENCHMARK(OpensslMd5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const auto& d = Buffer();
    // Volatile, so the summed checksums must be stored and the calls cannot be dropped.
    volatile uint32_t sink = 0;
    // Nine alternating runs of ten calls each. A result above 1 means Crc32 is slower; for
    // example, best times of 0.6 ms and 0.3 ms print 2.00.
    const double crc = BestRatio([&] { sink = sink + Crc32(d.data(), int32_t(d.size())); },
                                 [&] { sink = sink + uint32_t(crc32(0L, d.data(), uInt(d.size()))); }, 9, 10);
    uint8_t digest[16];
    const double md5 = BestRatio(
        [&] {
            Md5Context ctx;
            Md5Init(&ctx);
            Md5Update(&ctx, d.data(), uint32_t(d.size()));
            Md5Final(&ctx, digest);
        },
        [&] { EVP_Digest(d.data(), d.size(), digest, nullptr, EVP_md5(), nullptr); }, 9, 10);
    std::printf("ratio Crc32/zlib crc32: %.2f (target <= 2.0)\nratio Md5/OpenSSL MD5: %.2f\n",
                crc, md5);
    return 0;
}
