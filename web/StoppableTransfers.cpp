#include "web/StoppableTransfers.h"

#include <chrono>

#include "web/DlDlg.h"

bool StoppableTransfers::Begin() {
    std::lock_guard<std::mutex> guard(lock_);
    if (stopping_) return false;
    ++running_;
    return true;
}

void StoppableTransfers::End() {
    std::lock_guard<std::mutex> guard(lock_);
    --running_;
    ended_.notify_all();
}

bool StoppableTransfers::Stopping() {
    std::lock_guard<std::mutex> guard(lock_);
    return stopping_;
}

bool StoppableTransfers::Run(CDlDlg& download, const std::function<void()>& fetch) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (stopping_) return false;
        transfers_.insert(&download);
    }
    fetch();
    std::lock_guard<std::mutex> guard(lock_);
    transfers_.erase(&download);
    return true;
}

void StoppableTransfers::Stop() {
    std::unique_lock<std::mutex> guard(lock_);
    if (running_ == 0) return;
    stopping_ = true;
    // A cancelled transfer ends without taking this lock.
    while (running_ != 0) {
        for (CDlDlg* transfer : transfers_) transfer->Cancel();
        ended_.wait_for(guard, std::chrono::milliseconds(20));
    }
    stopping_ = false;
}
