#include "net/NetLock.h"

#include <atomic>

#include "base/TaskQueue.h"

namespace {

// The lock object outlives every start and stop; only its use is switched. Each thread
// counts what it holds, so that an unlock after the stop still releases.
CLock g_netLock;
std::atomic<bool> g_netLockActive{false};
thread_local int t_netLockDepth = 0;

}  // namespace

void LockNet() {
    if (!g_netLockActive) return;
    g_netLock.Lock();
    ++t_netLockDepth;
}

void UnlockNet() {
    if (t_netLockDepth == 0) return;
    --t_netLockDepth;
    g_netLock.Unlock();
}

void SetNetLockActive(bool active) { g_netLockActive = active; }
