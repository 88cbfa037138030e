// A stand-in harness with one planted finding behind its seed, or on the inputs after it,
// to check what the fuzz step (tools/fuzz.sh) makes of each kind of run; tools/fuzz-check.sh
// builds and runs it. The kind is the program's name past "fuzz-" (a link beside it). The
// seed is "PLANT".
//   TOLVEX_PLANT_SECONDS    how long a slow input takes (default 40)
//   TOLVEX_PLANT_UNSEEN_MS  how long slow-unseen's input takes (default 25000)
//   TOLVEX_PLANT_MB         what a growing run keeps per input (default 512)
//   TOLVEX_PLANT_MALLOC_MB  the one allocation past the memory limit (default 3072)
//   TOLVEX_PLANT_MARKERS    a folder: the busy kinds are slow or grow, and const-once writes
//                           to its input (a finding a second run may not meet), only while
//                           a file named as the kind is there; the first run to see it
//                           removes it. kill-mutated's first run picks the mutated input it
//                           dies on and leaves its hash there (kill-mutated.hash).
#include <pthread.h>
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
#include <vector>

// The plant's own helpers are left out of the coverage, and it keeps its names in C
// strings: the pointers and times that traced code compares go into libFuzzer's table of
// compared values and from there into inputs, which then differ from run to run, where a
// run made again with the same seed must make the same inputs (kill-mutated; a std::string
// made from argv or the environment compares their addresses).
#define UNTRACED __attribute__((no_sanitize("coverage")))

namespace {

const char* g_kind = "";
bool g_grow = false;  // keeps memory for every input once the seed was run
long g_inputs = 0;    // this process's inputs so far
bool g_pick = false;  // kill-mutated: this run picks the input to die on
bool g_picked = false;
uint64_t g_deadly = 0;  // kill-mutated: the hash of the input to die on
void* volatile g_sink;

// Not strcmp(), whose words libFuzzer's hook would also take for inputs: the kinds' names,
// the same in every run, which runs with other seeds would then meet too.
UNTRACED bool Is(const char* kind) {
    const char* k = g_kind;
    while (*k && *k == *kind) ++k, ++kind;
    return *k == *kind;
}

UNTRACED long Env(const char* name, long fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::atol(v) : fallback;
}

// The path of the kind's file with SUFFIX in the markers' folder; false without the folder.
UNTRACED bool MarkerPath(char (&path)[4096], const char* suffix) {
    const char* markers = std::getenv("TOLVEX_PLANT_MARKERS");
    return markers && std::snprintf(path, sizeof path, "%s/%s%s", markers, g_kind, suffix) < int(sizeof path);
}

// True for the one run that finds the marker (the busy machine the kind stands for).
UNTRACED bool TakeMarker() {
    char path[4096];
    return MarkerPath(path, "") && unlink(path) == 0;
}

// The first mutated input past the 2000th with ten different bytes or more, which a run
// with another seed all but never makes (none in 36 runs of a second), while a run with the
// same seed makes it again.
UNTRACED void KillOnDeadlyInput(const uint8_t* data, size_t size) {
    uint64_t hash = 14695981039346656037ull;
    for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 1099511628211ull;
    bool seen[256] = {};
    int distinct = 0;
    for (size_t i = 0; i < size; ++i) {
        distinct += !seen[data[i]];
        seen[data[i]] = true;
    }
    if (g_pick && g_inputs >= 2000 && distinct >= 10) {
        char path[4096];
        if (FILE* f = MarkerPath(path, ".hash") ? std::fopen(path, "w") : nullptr) {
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
UNTRACED void Keep(long mb) {
    const size_t size = size_t(mb) << 20;
    void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED) std::abort();
    // Growth at a pace libFuzzer's once-a-second look meets near the limit, not gigabytes on.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// Not sleep(): the fuzzer's alarm signal would cut it short.
UNTRACED void Busy(std::chrono::milliseconds time) {
    const auto end = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

UNTRACED void Slow() { Busy(std::chrono::seconds(Env("TOLVEX_PLANT_SECONDS", 40))); }

}  // namespace

extern "C" UNTRACED int LLVMFuzzerInitialize(int*, char*** argv) {
    const char* name = std::strrchr((*argv)[0], '/');
    name = name ? name + 1 : (*argv)[0];
    g_kind = std::strncmp(name, "fuzz-", 5) == 0 ? name + 5 : name;
    if (Is("busy-grow")) g_grow = TakeMarker();
    if (Is("kill-mutated")) {
        g_pick = TakeMarker();
        char path[4096];
        unsigned long long hash = 0;
        if (FILE* f = !g_pick && MarkerPath(path, ".hash") ? std::fopen(path, "r") : nullptr) {
            g_picked = std::fscanf(f, "%llu", &hash) == 1;
            std::fclose(f);
        }
        g_deadly = hash;
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ++g_inputs;
    if (Is("kill-mutated")) KillOnDeadlyInput(data, size);
    // Slow for what came before it, not for what it is.
    if (Is("slow-third") && g_inputs % 3 == 0) Slow();
    const bool seed = size == 5 && std::memcmp(data, "PLANT", 5) == 0;
    if (Is("grow") && seed) g_grow = true;
    if ((Is("grow") || Is("busy-grow")) && g_grow) Keep(Env("TOLVEX_PLANT_MB", 512));
    if (!seed) return 0;
    if (Is("heap")) {
        std::vector<uint8_t> copy(data, data + size);
        volatile uint8_t past = copy.data()[size + 8];
        (void)past;
    } else if (Is("abort")) {
        std::abort();
    } else if (Is("ubsan")) {
        volatile int big = INT_MAX;
        volatile int sum = big + int(size);
        (void)sum;
    } else if (Is("loop")) {
        volatile bool forever = true;  // waits, not spins: the check runs beside others
        while (forever) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } else if (Is("malloc")) {
        g_sink = std::malloc((size_t(Env("TOLVEX_PLANT_MALLOC_MB", 3072)) << 20) + size);
        std::free(g_sink);
    } else if (Is("const") || (Is("const-once") && TakeMarker())) {
        const_cast<uint8_t*>(data)[0] ^= 1;
    } else if (Is("kill")) {
        std::fputs("a line that the kill cuts sh", stderr);
        std::raise(SIGKILL);
    } else if (Is("exit0")) {
        _exit(0);  // past libFuzzer's exit hook, as status 0
    } else if (Is("leak")) {
        g_sink = std::malloc(64);
        g_sink = nullptr;
    } else if (Is("slow")) {
        Slow();
    } else if (Is("slow-unseen")) {
        // Out of the alarm's sight, as an input that ends between two of its looks (one of
        // 20 to 31 s under a 20 s limit): the alarm then goes to a thread that libFuzzer
        // does not look at.
        sigset_t alarm, was;
        sigemptyset(&alarm);
        sigaddset(&alarm, SIGALRM);
        pthread_sigmask(SIG_BLOCK, &alarm, &was);
        Busy(std::chrono::milliseconds(Env("TOLVEX_PLANT_UNSEEN_MS", 25000)));
        pthread_sigmask(SIG_SETMASK, &was, nullptr);
    } else if (Is("busy")) {
        if (TakeMarker()) Slow();
    }
    return 0;
}
