// A stand-in harness with one planted finding behind its seed, or on the inputs after it,
// to check what the fuzz step (tools/fuzz.sh) makes of each kind of run; tools/fuzz-check.sh
// builds and runs it. The kind is the program's name past "fuzz-" (a link beside it). The
// seed is "PLANT".
//   TOLVEX_PLANT_SECONDS    how long a slow input takes (default 40)
//   TOLVEX_PLANT_MB         what a growing run keeps per input (default 512)
//   TOLVEX_PLANT_MALLOC_MB  the one allocation past the memory limit (default 3072)
//   TOLVEX_PLANT_MARKERS    a folder: the busy kinds are slow or grow, and const-once writes
//                           to its input (a finding a second run may not meet), only while
//                           a file named as the kind is there; the first run to see it
//                           removes it. kill-mutated's first run picks the mutated input it
//                           dies on and leaves its hash there (kill-mutated.hash).
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string g_kind;
bool g_grow = false;  // keeps memory for every input once the seed was run
long g_inputs = 0;    // this process's inputs so far
bool g_pick = false;  // kill-mutated: this run picks the input to die on
bool g_picked = false;
uint64_t g_deadly = 0;  // kill-mutated: the hash of the input to die on
void* volatile g_sink;

long Env(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atol(v) : fallback;
}

std::string MarkerPath(const std::string& name) {
    const char* markers = std::getenv("TOLVEX_PLANT_MARKERS");
    return markers ? std::string(markers) + "/" + name : std::string();
}

// True for the one run that finds the marker (the busy machine the kind stands for).
bool TakeMarker() {
    const std::string path = MarkerPath(g_kind);
    return !path.empty() && unlink(path.c_str()) == 0;
}

// The first mutated input past the 2000th with ten different bytes or more, which a run
// with another seed all but never makes (none in 50 runs of a second), while a run with the
// same seed makes it again. Free of coverage, so that the run that picks it and the runs
// that only meet it take the same course through the inputs before it.
__attribute__((no_sanitize("coverage"))) void KillOnDeadlyInput(const uint8_t* data, size_t size) {
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
    bool seen[256] = {};
    int distinct = 0;
    for (size_t i = 0; i < size; ++i) {
        distinct += !seen[data[i]];
        seen[data[i]] = true;
    }
    if (g_pick && g_inputs >= 2000 && distinct >= 10) {
        if (FILE* f = std::fopen(MarkerPath(g_kind + ".hash").c_str(), "w")) {
            std::fprintf(f, "%llu\n", static_cast<unsigned long long>(hash));
            std::fclose(f);
        }
        std::raise(SIGKILL);
    }
    if (g_picked && hash == g_deadly) std::raise(SIGKILL);
}

// Mapped, not allocated: memory a run holds on to, which the leak check neither reports
// nor spends seconds scanning; populated at once, as page faults one by one are slow in a
// sandbox.
void Keep(long mb) {
    const size_t size = size_t(mb) << 20;
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED) std::abort();
    // Growth at a pace libFuzzer's once-a-second look meets near the limit, not gigabytes on.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// Not sleep(): the fuzzer's alarm signal would cut it short.
void Busy(std::chrono::seconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void Slow() { Busy(std::chrono::seconds(Env("TOLVEX_PLANT_SECONDS", 40))); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char*** argv) {
    std::string name = (*argv)[0];
    name = name.substr(name.rfind('/') + 1);
    g_kind = name.rfind("fuzz-", 0) == 0 ? name.substr(5) : name;
    if (g_kind == "busy-grow") g_grow = TakeMarker();
    if (g_kind == "kill-mutated") {
        g_pick = TakeMarker();
        unsigned long long hash = 0;
        if (FILE* f = g_pick ? nullptr : std::fopen(MarkerPath(g_kind + ".hash").c_str(), "r")) {
            g_picked = std::fscanf(f, "%llu", &hash) == 1;
            std::fclose(f);
        }
        g_deadly = hash;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ++g_inputs;
    if (g_kind == "kill-mutated") KillOnDeadlyInput(data, size);
    // Slow for what came before it, not for what it is.
    if (g_kind == "slow-third" && g_inputs % 3 == 0) Slow();
    const bool seed = size == 5 && std::memcmp(data, "PLANT", 5) == 0;
    if (g_kind == "grow" && seed) g_grow = true;
    if ((g_kind == "grow" || g_kind == "busy-grow") && g_grow) Keep(Env("TOLVEX_PLANT_MB", 512));
    if (!seed) return 0;
    if (g_kind == "heap") {
        std::vector<uint8_t> copy(data, data + size);
        volatile uint8_t past = copy.data()[size + 8];
        (void)past;
    } else if (g_kind == "abort") {
        std::abort();
    } else if (g_kind == "ubsan") {
        volatile int big = INT_MAX;
        volatile int sum = big + int(size);
        (void)sum;
    } else if (g_kind == "loop") {
        volatile bool forever = true;  // waits, not spins: the check runs beside others
        while (forever) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } else if (g_kind == "malloc") {
        g_sink = std::malloc((size_t(Env("TOLVEX_PLANT_MALLOC_MB", 3072)) << 20) + size);
        std::free(g_sink);
    } else if (g_kind == "const" || (g_kind == "const-once" && TakeMarker())) {
        const_cast<uint8_t*>(data)[0] ^= 1;
    } else if (g_kind == "kill") {
        std::fputs("a line that the kill cuts sh", stderr);
        std::raise(SIGKILL);
    } else if (g_kind == "exit0") {
        _exit(0);  // past libFuzzer's exit hook, as status 0
    } else if (g_kind == "leak") {
        g_sink = std::malloc(64);
        g_sink = nullptr;
    } else if (g_kind == "slow") {
        Slow();
    } else if (g_kind == "busy") {
        if (TakeMarker()) Slow();
    }
    return 0;
}
