#include "shell/TaskQueue.h"

#include <deque>
#include <memory>
#include <thread>

#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Thread.h"

namespace {

struct TaskQueueState {
    CLock lock;
    std::deque<WorkerTask> tasks;
    std::unique_ptr<platform::Event> stopEvent;  // present between start and stop
    bool stopped = false;                        // a stop was requested; posts are dropped
    std::thread worker;
};

TaskQueueState& Queue() {
    static TaskQueueState state;
    return state;
}

}  // namespace

uint32_t TaskQueueThread(void*) {
    TaskQueueState& q = Queue();
    platform::Event* stop;
    {
        std::lock_guard<CLock> guard(q.lock);
        stop = q.stopEvent.get();
    }
    for (;;) {
        if (stop->Wait(100)) return 0;
        std::lock_guard<CLock> guard(q.lock);
        if (q.stopped) return 0;
        // Tasks posted by a running task join this batch: the lock is re-entrant.
        while (!q.tasks.empty()) {
            WorkerTask task = q.tasks.front();
            if (task.function) task.function(0);
            q.tasks.pop_front();
        }
    }
}

void StartTaskQueue() {
    TaskQueueState& q = Queue();
    std::lock_guard<CLock> guard(q.lock);
    if (q.stopEvent) return;
    q.stopEvent = std::make_unique<platform::Event>(false, false);
    q.stopped = false;
    q.tasks.clear();
    q.worker = platform::StartThread("TaskQueue", [] { TaskQueueThread(nullptr); });
}

void PostTask(const WorkerTask* task) {
    if (!task) return;
    TaskQueueState& q = Queue();
    std::lock_guard<CLock> guard(q.lock);
    if (q.stopped) return;
    q.tasks.push_back(*task);
}

void StopTaskQueue() {
    TaskQueueState& q = Queue();
    std::thread worker;
    {
        std::lock_guard<CLock> guard(q.lock);
        if (!q.stopEvent) return;
        q.stopped = true;
        q.stopEvent->Set();
        worker = std::move(q.worker);
    }
    // The worker sees the stop at its next wait, or right after its current batch.
    if (worker.joinable()) {
        if (worker.get_id() == std::this_thread::get_id())
            worker.detach();  // a task stopped its own queue: the loop ends after this batch
        else
            worker.join();
    }
    std::lock_guard<CLock> guard(q.lock);
    q.stopEvent.reset();
    q.tasks.clear();
}
