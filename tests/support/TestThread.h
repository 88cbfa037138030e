// A thread of a test whose end the test waits for within the suite's limit. A thread that
// waits on the program (a stop, an abort, a lock the program must let go) never returns when
// the program is at fault, and a plain join then waits for good. Join here waits at most the
// limit; a thread still running then is released (`release`: what ends its wait, e.g. an
// abort of the request it waits on) and the test fails, saying what did not end. One that a
// release does not end either cannot be joined: the program ends, saying so, rather than
// leave it to the test runner's limit with nothing said. A test that leaves early (a failed
// ASSERT) releases the thread at once.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "tests/support/WaitLimit.h"

namespace testsupport {

class TestThread {
public:
    // `what` names the thread's work for the messages ("the wait for the peer").
    TestThread(std::string what, std::function<void()> body, std::function<void()> release = nullptr)
        : what_(std::move(what)), release_(std::move(release)) {
        thread_ = std::thread([this, body = std::move(body)] {
            body();
            std::lock_guard<std::mutex> hold(lock_);
            ended_ = true;
            changed_.notify_all();
        });
    }
    TestThread(const TestThread&) = delete;
    TestThread& operator=(const TestThread&) = delete;
    ~TestThread() {
        if (!thread_.joinable()) return;
        if (!Ended() && release_) release_();
        Join();
    }

    bool Ended() const {
        std::lock_guard<std::mutex> hold(lock_);
        return ended_;
    }

    // Joins the thread once it ended within `limit`: true. Otherwise the test fails, the
    // thread is released and joined: false.
    bool Join(std::chrono::milliseconds limit = kWaitLimit) {
        if (!thread_.joinable()) return true;
        const bool inTime = EndsWithin(limit);
        if (!inTime) {
            ADD_FAILURE() << what_ << " had not ended within " << limit.count() / 1000 << " s";
            if (release_) release_();
            if (!EndsWithin(kReleaseLimit)) {
                std::fprintf(stderr, "%s had not ended within %lld s, nor once released; it cannot be joined\n",
                             what_.c_str(), static_cast<long long>(limit.count() / 1000));
                std::fflush(nullptr);
                std::_Exit(1);
            }
        }
        thread_.join();
        return inTime;
    }

private:
    // A release ends a wait at once; this leaves room for a slow machine.
    static constexpr std::chrono::seconds kReleaseLimit{10};

    bool EndsWithin(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, limit, [this] { return ended_; });
    }

    std::string what_;
    std::function<void()> release_;
    mutable std::mutex lock_;
    std::condition_variable changed_;
    bool ended_ = false;
    std::thread thread_;
};

}  // namespace testsupport
