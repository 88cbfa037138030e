// Least form until the frame pacer and the session's host controls exist: the pacer is
// not started and there are no window callbacks to forget. Replaced by calls to
// InitFramePacer/SetFrameRate/ShutdownFramePacer and the host controls' setters.
#include "emuvs/CorePacerLink.h"

uint32_t StartCorePacer(double frameRate) {
    (void)frameRate;
    return 0;
}

void StopCorePacer() {}

void ForgetSessionWindowCallbacks() {}
