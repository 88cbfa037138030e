#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/TestThread.h"
#include "tests/support/WaitLimit.h"
#include "platform/Clock.h"
#include "platform/Event.h"
#include "base/TaskQueue.h"

namespace {

std::mutex g_mutex;
std::vector<int> g_order;
std::thread::id g_workerId;
platform::Event g_release(true, false);

void Record(int n) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_order.push_back(n);
}
uint32_t T1(uint32_t) { Record(1); g_workerId = std::this_thread::get_id(); return 0; }
uint32_t T2(uint32_t) { Record(2); return 0; }
uint32_t T3(uint32_t) { Record(3); return 0; }
uint32_t PostsT3(uint32_t) {
    Record(10);
    WorkerTask t{0, &T3};
    PostTask(&t);
    return 0;
}
uint32_t Blocks(uint32_t) {
    Record(20);
    g_release.Wait(testsupport::kWaitLimitMs);  // a test that failed before releasing it still ends
    return 0;
}

uint32_t StopsItsQueue(uint32_t) {
    Record(30);
    StopTaskQueue();
    WorkerTask t{0, &T3};
    PostTask(&t);  // after the stop: dropped
    return 0;
}

uint32_t PostsAStopAndT2(uint32_t) {
    Record(40);
    WorkerTask stop{0, &StopsItsQueue}, t2{0, &T2};
    PostTask(&stop);
    PostTask(&t2);  // queued before the stop: the batch still runs it
    return 0;
}

std::vector<int> Order() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_order;
}

bool WaitForCount(size_t n, uint32_t ms = testsupport::kWaitLimitMs) {
    for (uint32_t waited = 0; waited < ms; waited += 5) {
        if (Order().size() >= n) return true;
        platform::SleepMs(5);
    }
    return false;
}

void Post(WorkerFunction f) {
    WorkerTask t{0, f};
    PostTask(&t);
}

class TaskQueue : public ::testing::Test {
protected:
    void SetUp() override {
        std::lock_guard<std::mutex> lock(g_mutex);
        g_order.clear();
        g_release.Reset();
    }
    void TearDown() override { StopTaskQueue(); }
};

TEST_F(TaskQueue, RunsInOrderOnOneWorkerAndSkipsNull) {
    StartTaskQueue();
    Post(&T1);
    Post(nullptr);
    Post(&PostsT3);  // its nested post runs in the same batch, before T2 would wait
    Post(&T2);
    ASSERT_TRUE(WaitForCount(4));
    EXPECT_EQ(Order(), (std::vector<int>{1, 10, 2, 3}));
    EXPECT_NE(g_workerId, std::this_thread::get_id());
}

TEST_F(TaskQueue, StopWhileIdleAndPostsAfterStopNeverRun) {
    StartTaskQueue();
    StopTaskQueue();
    Post(&T1);
    StopTaskQueue();  // a second stop does nothing
    platform::SleepMs(250);
    EXPECT_TRUE(Order().empty());
}

TEST_F(TaskQueue, StopWhileBusyEndsAfterTheBatch) {
    StartTaskQueue();
    Post(&Blocks);
    ASSERT_TRUE(WaitForCount(1));
    // Posting and stopping from other threads wait for the running batch's lock.
    testsupport::TestThread poster("a post while a batch runs", [] { Post(&T2); });
    testsupport::TestThread stopper("a stop while a batch runs", [] { StopTaskQueue(); });
    platform::SleepMs(50);
    g_release.Set();
    poster.Join();
    stopper.Join();
    // Whether T2 got in before the stop or not, nothing runs once the stop returned.
    auto after = Order();
    platform::SleepMs(250);
    EXPECT_EQ(Order(), after);
    EXPECT_EQ(after.front(), 20);
}

TEST_F(TaskQueue, TaskStopsItsOwnQueueAndTheWorkerEndsAfterItsBatch) {
    StartTaskQueue();
    Post(&PostsAStopAndT2);  // both records it posts run in its batch
    ASSERT_TRUE(WaitForCount(3));
    // Long enough for a worker that went on to wait on its (released) stop event twice.
    platform::SleepMs(250);
    EXPECT_EQ(Order(), (std::vector<int>{40, 30, 2}));

    // The queue starts again with one worker.
    StartTaskQueue();
    Post(&T1);
    ASSERT_TRUE(WaitForCount(4));
    platform::SleepMs(150);
    EXPECT_EQ(Order(), (std::vector<int>{40, 30, 2, 1}));
}

TEST_F(TaskQueue, StopBeforeStartDoesNothing) {
    StopTaskQueue();
    StartTaskQueue();
    Post(&T1);
    EXPECT_TRUE(WaitForCount(1));
}

}  // namespace
