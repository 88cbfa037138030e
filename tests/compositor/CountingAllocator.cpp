/*
 * Backs every form of global new and delete with malloc and free. The throwing forms never fail on
 * purpose; only the nothrow forms consult g_failAfter.
 */
#include "CountingAllocator.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace counting {
std::atomic<bool> g_on{false};
std::atomic<int64_t> g_allocations{0};
std::atomic<int64_t> g_frees{0};
std::atomic<int64_t> g_failAfter{-1};
}  // namespace counting

namespace {
void* Allocate(std::size_t n) {
    // A zero-byte request still asks malloc for one byte, so it gets a block of its own while the
    // fill writes nothing.
    void* p = std::malloc(n ? n : 1);
    if (p) {
        std::memset(p, 0xAB, n);
        if (counting::g_on) ++counting::g_allocations;
    }
    return p;
}
void Release(void* p) {
    if (!p) return;
    if (counting::g_on) ++counting::g_frees;
    std::free(p);
}
bool FailNothrow() {
    if (!counting::g_on) return false;
    int64_t left = counting::g_failAfter.load();
    if (left < 0) return false;
    // Counts down once per nothrow call: with g_failAfter at 2, the third call and every call
    // after it fail until the counter is reset.
    if (left == 0) return true;
    counting::g_failAfter = left - 1;
    return false;
}
}  // namespace

void* operator new(std::size_t n) {
    if (void* p = Allocate(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return FailNothrow() ? nullptr : Allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
    return FailNothrow() ? nullptr : Allocate(n);
}
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
