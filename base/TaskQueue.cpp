#include "base/TaskQueue.h"

#include <atomic>
#include <deque>
#include <memory>
#include <thread>

#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Thread.h"

namespace {

// One run of the worker, from a start to its stop. The worker keeps its own reference, so a
// stop requested from inside a task (which cannot wait for the worker) may forget the run
// while the batch is still going.
struct WorkerRun {
    platform::Event stopEvent{false, false};
    std::atomic<bool> stopped{false};
};

struct TaskQueueState {
    CLock lock;
    std::deque<WorkerTask> tasks;
    std::shared_ptr<WorkerRun> run;  // present between start and stop
    bool stopped = false;            // a stop was requested; posts are dropped
    std::thread worker;
};

TaskQueueState& Queue() {
    static TaskQueueState state;
    return state;
}

}  // namespace

uint32_t TaskQueueThread(void*) {
    TaskQueueState& q = Queue();
    std::shared_ptr<WorkerRun> run;
    {
        std::lock_guard<CLock> guard(q.lock);
        run = q.run;
    }
    if (!run) return 0;
    for (;;) {
        if (run->stopEvent.Wait(100) || run->stopped) return 0;
        std::lock_guard<CLock> guard(q.lock);
        if (run->stopped) return 0;
        // Tasks posted by a running task join this batch: the lock is re-entrant. The front
        // record leaves the list before it runs, so a task may stop the queue under us.
        while (!q.tasks.empty()) {
            WorkerTask task = q.tasks.front();
            q.tasks.pop_front();
            if (task.function) task.function(0);
        }
        if (run->stopped) return 0;
    }
}

void StartTaskQueue() {
    TaskQueueState& q = Queue();
    std::lock_guard<CLock> guard(q.lock);
    if (q.run) return;
    if (q.worker.joinable()) q.worker.detach();  // an ended run that stopped itself
    q.run = std::make_shared<WorkerRun>();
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
        if (!q.run) return;
        q.stopped = true;
        q.run->stopped = true;
        q.run->stopEvent.Set();
        if (q.worker.get_id() == std::this_thread::get_id()) {
            // A task stopped its own queue: the worker cannot be waited for here. It finishes
            // its batch on its own reference to the run and ends; nothing posted from now on runs.
            q.worker.detach();
            q.run.reset();
            return;
        }
        worker = std::move(q.worker);
    }
    // The worker sees the stop at its next wait, or right after its current batch.
    if (worker.joinable()) worker.join();
    std::lock_guard<CLock> guard(q.lock);
    q.run.reset();
    q.tasks.clear();
}
