// CLock, the program's re-entrant lock, and the background task queue: one worker thread
// that runs posted functions in order, off the main thread.
#pragma once
#include <cstdint>
#include <mutex>

class CLock {
public:
    CLock() = default;
    CLock(const CLock&) = delete;
    CLock& operator=(const CLock&) = delete;
    void Lock() { mutex_.lock(); }
    void Unlock() { mutex_.unlock(); }
    // So that std::lock_guard<CLock> works.
    void lock() { Lock(); }
    void unlock() { Unlock(); }

private:
    std::recursive_mutex mutex_;
};

using WorkerFunction = uint32_t (*)(uint32_t);

struct WorkerTask {
    uint32_t word = 0;                 // set to 0 by the poster; not read
    WorkerFunction function = nullptr; // called with 0; null is skipped
};

// Starts the worker; a second start while it runs does nothing.
void StartTaskQueue();
// Copies the task to the back of the queue. A task posted after a stop never runs.
void PostTask(const WorkerTask* task);
// Asks the worker to end after its current batch and waits for it; called from a task,
// returns at once and the worker ends when that batch does. Does nothing when the queue
// is not running.
void StopTaskQueue();
// The worker's procedure: batches every 100 ms until stopped; returns 0.
uint32_t TaskQueueThread(void* unused);
