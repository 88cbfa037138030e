/*
 * Starts the frame pacer with the net-sync callback and the game's frame rate, and stops it again.
 */
#include "emuvs/CorePacerLink.h"

#include "emuvs/FramePacer.h"
#include "emuvs/netplay/NetSync.h"

uint32_t StartCorePacer(double frameRate) {
    if (InitFramePacer(NetSyncPacerCallback) != 0) return 1;
    SetFrameRate(frameRate);
    return 0;
}

void StopCorePacer() { ShutdownFramePacer(); }
