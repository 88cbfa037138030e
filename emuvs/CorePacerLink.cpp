#include "emuvs/CorePacerLink.h"

#include "emuvs/FramePacer.h"

namespace {

// Least form of the net-sync front's clock correction until the front exists: with no
// engine running the front answers 0 (no correction).
int64_t NetSyncPacerCallbackLeastForm(int32_t, uint32_t) { return 0; }

}  // namespace

uint32_t StartCorePacer(double frameRate) {
    if (InitFramePacer(NetSyncPacerCallbackLeastForm) != 0) return 1;
    SetFrameRate(frameRate);
    return 0;
}

void StopCorePacer() { ShutdownFramePacer(); }

// Least form until the host controls hold the session's window callbacks: there are
// none to forget yet.
void ForgetSessionWindowCallbacks() {}
