/*
 * Waits that count time on platform::TickCount but sleep or poll in real-time slices of a few
 * milliseconds, plus a stderr trace that prints only when TOLVEX_DEBUG is set.
 */
#include "emuvs/netplay/NetPlayWait.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/Clock.h"

namespace netplay {
namespace {
constexpr uint32_t kSliceMs = 2;
}

void PauseMs(uint32_t ms) {
    const uint32_t start = platform::TickCount();
    while (platform::TicksSince(platform::TickCount(), start) < ms)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int WaitReadable(pollfd* fds, int count, uint32_t ms) {
    const uint32_t start = platform::TickCount();
    for (;;) {
        for (int i = 0; i < count; ++i) fds[i].revents = 0;
        const uint32_t passed = platform::TicksSince(platform::TickCount(), start);
        const uint32_t left = passed >= ms ? 0 : ms - passed;
        // Each poll lasts at most kSliceMs, so the clock is read again soon: with ms 8 and 3
        // passed, left is 5 and the poll waits 2.
        const int n = poll(fds, nfds_t(count), int(left < kSliceMs ? left : kSliceMs));
        // EINTR counts as nothing ready, and the loop goes on.
        if (n < 0 && errno != EINTR) return -1;
        if (n > 0) return n;
        // This is checked after the poll, so ms 0 still polls once with a zero timeout.
        if (left == 0) return 0;
    }
}

bool WaitReadable(int fd, uint32_t ms) {
    pollfd p{fd, POLLIN, 0};
    return WaitReadable(&p, 1, ms) > 0;
}

void NetPlayTrace(const char* format, ...) {
    if (!std::getenv("TOLVEX_DEBUG")) return;
    char line[256];
    va_list args;
    va_start(args, format);
    // vsnprintf cuts a longer line at 255 characters.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    std::fprintf(stderr, "tolvex: netplay: %s\n", line);
}

}  // namespace netplay
