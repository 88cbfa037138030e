// Waits on a child process that a test started, each within a limit: its end (waitpid with
// WNOHANG against a deadline) and what it writes to a pipe (poll against the same kind of
// deadline). A child that does not end in time is killed: only the child the test started,
// by its process id.
#pragma once
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>

#include "tests/support/WaitLimit.h"

namespace testsupport {

namespace detail {

enum class Reaped { kEnded, kRunning, kUnseen };

// Reaps `pid` once it ended within `limit`; kUnseen, with waitpid's errno in `error`, when
// waitpid cannot wait for it at all.
inline Reaped ReapWithin(pid_t pid, int* status, std::chrono::milliseconds limit, int* error) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const pid_t got = waitpid(pid, status, WNOHANG);
        if (got == pid) return Reaped::kEnded;
        if (got < 0 && errno != EINTR) {
            *error = errno;
            return Reaped::kUnseen;
        }
        if (got == 0 && std::chrono::steady_clock::now() > end) return Reaped::kRunning;
        if (got == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace detail

// Waits for a child of this process that has not been waited for yet: its exit code, or
// 128 + the signal that ended it. -1 when it had not ended within the limit (it is then
// killed: a limit of 0 kills it at once) or when its end cannot be seen: a process that is
// no child of this one, or one already waited for, whose status is gone. A status that was
// not seen fails the test, which would otherwise take it for a clean exit.
inline int WaitExit(pid_t pid, std::chrono::milliseconds limit) {
    // waitpid and kill take 0 and -1 for whole groups of processes, never one of the test's.
    if (pid <= 0) {
        ADD_FAILURE() << "WaitExit: no process to wait for (process id " << pid << ")";
        return -1;
    }
    int status = 0, error = 0;
    detail::Reaped reaped = detail::ReapWithin(pid, &status, limit, &error);
    if (reaped == detail::Reaped::kRunning) {
        kill(pid, SIGKILL);
        reaped = detail::ReapWithin(pid, &status, kWaitLimit, &error);
        if (reaped == detail::Reaped::kRunning)
            ADD_FAILURE() << "process " << pid << " had not ended " << kWaitLimitSeconds << " s after SIGKILL";
        if (reaped != detail::Reaped::kUnseen) return -1;
    }
    if (reaped == detail::Reaped::kUnseen) {
        ADD_FAILURE() << "the end of process " << pid << " could not be seen (waitpid: " << std::strerror(error)
                      << "): no child of this process, or one already waited for";
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Reads `size` bytes from `fd` (a pipe or socket from a child) by `until`; the count read,
// less than `size` when the writer closed its end, the read failed or the time ran out
// (then *late is set, when given).
inline size_t ReadWithin(int fd, void* buffer, size_t size, std::chrono::steady_clock::time_point until,
                         bool* late = nullptr) {
    if (late) *late = false;
    size_t got = 0;
    while (got < size) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        const int ready = left > 0 ? poll(&p, 1, int(std::min<long long>(left, 1000))) : 0;
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        if (ready == 0) {
            if (left > 0) continue;  // a look of at most a second; the deadline is what counts
            if (late) *late = true;
            break;
        }
        const ssize_t n = read(fd, static_cast<char*>(buffer) + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += size_t(n);
    }
    return got;
}
inline size_t ReadWithin(int fd, void* buffer, size_t size, std::chrono::milliseconds limit = kWaitLimit,
                         bool* late = nullptr) {
    return ReadWithin(fd, buffer, size, std::chrono::steady_clock::now() + limit, late);
}

}  // namespace testsupport
