// Replaces the global allocator of the test program: counts allocations and frees while
// counting is on, fills new blocks with 0xAB (so unset bytes show), and can fail the n-th
// nothrow allocation.
#pragma once
#include <atomic>
#include <cstdint>

namespace counting {
extern std::atomic<bool> g_on;
extern std::atomic<int64_t> g_allocations;
extern std::atomic<int64_t> g_frees;
extern std::atomic<int64_t> g_failAfter;  // nothrow allocations left before failing; -1: never

struct Scope {
    Scope() {
        g_allocations = 0;
        g_frees = 0;
        g_failAfter = -1;
        g_on = true;
    }
    ~Scope() {
        g_on = false;
        g_failAfter = -1;
    }
};
}  // namespace counting
