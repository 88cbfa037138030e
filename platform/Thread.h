// Threads of the program: std::thread, with a name that debuggers and `top -H` show.
#pragma once
#include <thread>
#include <utility>

namespace platform {

// Names the calling thread (at most 15 characters are kept).
void SetCurrentThreadName(const char* name);

template <typename Fn>
std::thread StartThread(const char* name, Fn&& fn) {
    return std::thread([name, fn = std::forward<Fn>(fn)]() mutable {
        SetCurrentThreadName(name);
        fn();
    });
}

}  // namespace platform
