// Workers that fetch over libcurl and must end promptly when the program does: the
// start-up settings loader, the announcement, the ticket queries. Stopping cancels every
// transfer they have under way, so that the exit never waits for a stalled server.
#pragma once
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>

class CDlDlg;

class StoppableTransfers {
public:
    // A worker counts as running from Begin (on the thread that starts it, before the
    // worker exists, so that a stop cannot miss it) to End. Begin is false while a stop is
    // under way: the worker is not to start.
    bool Begin();
    void End();
    // True while a stop is under way: a worker ending now does not hand out its result.
    bool Stopping();
    // Runs `fetch` (a transfer of `download`) with the transfer registered for a stop.
    // False, without running it, while a stop is under way.
    bool Run(CDlDlg& download, const std::function<void()>& fetch);
    // Refuses new transfers and cancels the registered ones until no worker runs; then
    // takes transfers again. A transfer registered a moment before its run began takes
    // no cancel yet, so the cancel is repeated until the workers are done.
    void Stop();

private:
    std::mutex lock_;
    std::condition_variable ended_;
    int running_ = 0;
    bool stopping_ = false;
    std::set<CDlDlg*> transfers_;
};
