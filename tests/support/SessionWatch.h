// A game session that a test runs on its own thread, as the program's main loop does,
// within a limit. A session returns only once it is asked to stop (or its peers end it),
// and it clears a stop asked before it started: a single request from another thread can
// be lost, and the thread that runs the session then waits for good. The watcher here asks
// again and again until the session has returned, once the test's condition holds or the
// limit has passed; a session that still does not return ends the test program, saying
// so, rather than leaving it to the test runner's limit with nothing said.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "emuvs/HostControls.h"
#include "tests/support/WaitLimit.h"

namespace testsupport {

struct SessionWatch {
    // Asks for the stop once this holds; empty: only at the limit.
    std::function<bool()> stopWhen;
    // Called on the watcher's thread when the session has not returned a wait limit after
    // the stop was first asked, before the program ends (to end what the test started).
    std::function<void()> onStuck;
    // What the session is, for the messages.
    std::string what = "the game session";
};

// Runs `session` (a blocking call that runs one game session) on this thread under
// `watch`; false when the limit, not the test's condition, stopped it.
inline bool RunWatchedSession(const std::function<void()>& session, std::chrono::steady_clock::time_point until,
                              const SessionWatch& watch) {
    std::mutex lock;
    std::condition_variable changed;
    bool ended = false, overran = false;
    std::thread watcher([&] {
        std::unique_lock<std::mutex> hold(lock);
        std::chrono::steady_clock::time_point asked{};
        while (!ended) {
            const auto now = std::chrono::steady_clock::now();
            if (asked == std::chrono::steady_clock::time_point{}) {
                const bool late = now > until;
                if (late || (watch.stopWhen && watch.stopWhen())) {
                    overran = late;
                    asked = now;
                }
            } else if (now - asked > kWaitLimit) {
                std::fprintf(stderr, "%s did not end within %d s of the request to stop\n", watch.what.c_str(),
                             kWaitLimitSeconds);
                if (watch.onStuck) watch.onStuck();
                std::fflush(nullptr);
                std::_Exit(1);
            }
            if (asked != std::chrono::steady_clock::time_point{}) RequestSessionStop();
            changed.wait_for(hold, std::chrono::milliseconds(20));
        }
    });
    session();
    {
        std::lock_guard<std::mutex> hold(lock);
        ended = true;
    }
    changed.notify_all();
    watcher.join();
    if (overran) std::fprintf(stderr, "%s was stopped at its time limit\n", watch.what.c_str());
    return !overran;
}

}  // namespace testsupport
