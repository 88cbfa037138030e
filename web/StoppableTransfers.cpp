#include "web/StoppableTransfers.h"

#include <chrono>
#include <vector>

#include "web/DlDlg.h"

bool StoppableTransfers::Begin() {
    std::lock_guard<std::mutex> guard(lock_);
    if (stops_ != 0) return false;
    ++running_;
    return true;
}

void StoppableTransfers::End() {
    std::lock_guard<std::mutex> guard(lock_);
    --running_;
    changed_.notify_all();
}

bool StoppableTransfers::Stopping() {
    std::lock_guard<std::mutex> guard(lock_);
    return stops_ != 0;
}

bool StoppableTransfers::Run(CDlDlg& download, const std::function<void()>& fetch) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (stops_ != 0) return false;
        transfers_.emplace(&download, 0);
    }
    fetch();
    std::unique_lock<std::mutex> guard(lock_);
    // The caller destroys the downloader once this returns: a stop still inside its Cancel
    // is waited for (Cancel is bounded: it gives up on a stuck transfer after about 5 s).
    changed_.wait(guard, [&] { return transfers_[&download] == 0; });
    transfers_.erase(&download);
    return true;
}

void StoppableTransfers::Stop() {
    std::unique_lock<std::mutex> guard(lock_);
    if (running_ == 0) return;
    ++stops_;
    while (running_ != 0) {
        // Cancel may wait seconds for a stuck transfer, so it runs outside the lock: the
        // workers' Begin, Run, Stopping and End go on meanwhile. Each downloader taken here
        // counts as under cancel until its Cancel returns, and Run does not hand it back
        // to its owner (who destroys it) before then, so every pointer stays valid.
        std::vector<CDlDlg*> cancelling;
        cancelling.reserve(transfers_.size());
        for (auto& [transfer, cancels] : transfers_) {
            ++cancels;
            cancelling.push_back(transfer);
        }
        guard.unlock();
        for (CDlDlg* transfer : cancelling) transfer->Cancel();
        guard.lock();
        for (CDlDlg* transfer : cancelling) --transfers_[transfer];
        changed_.notify_all();
        if (running_ != 0) changed_.wait_for(guard, std::chrono::milliseconds(20));
    }
    --stops_;
}
