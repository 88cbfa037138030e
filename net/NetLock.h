// The network lock: every reply handler runs under it, and every reader of protocol state
// (reply records, session values, stores the handlers fill) takes it. Re-entrant; both calls
// do nothing while the network layer is not running.
#pragma once

void LockNet();
void UnlockNet();
// The message layer switches the lock on while it runs (NetInit) and off when it stops.
void SetNetLockActive(bool active);
