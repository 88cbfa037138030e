// Workers that fetch over libcurl and must end promptly when the program does: the
// start-up settings loader, the announcement, the ticket queries. Stopping cancels every
// transfer they have under way, so that the exit never waits for a stalled server.
#pragma once
#include <condition_variable>
#include <functional>
#include <mutex>
#include <map>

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
    // no cancel yet, so the cancel is repeated until the workers are done. The cancels run
    // without the lock, so that a stuck one holds up no other worker; Run returns only
    // once no stop is cancelling its transfer.
    void Stop();

private:
    std::mutex lock_;
    std::condition_variable changed_;  // a worker ended, or a round of cancels did
    int running_ = 0;
    int stops_ = 0;  // stops under way; Stop may be called from several threads
    // The registered transfers, each with the number of stops cancelling it now.
    std::map<CDlDlg*, int> transfers_;
};
