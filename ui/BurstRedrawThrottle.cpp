// Burst redraw throttle; see BurstRedrawThrottle.h.
#include "ui/BurstRedrawThrottle.h"

// Setting lastMoveTick to 0 makes the first move count as quick only if now is within kQuickMoveMs
// of tick 0.
void BurstRedrawThrottle::Start(uint32_t now, float cursorX, float cursorY) {
    guiInUse = 1;
    guiInUseSince = now;
    quickMoves = 0;
    lastMoveTick = 0;
    anchorX = cursorX;
    anchorY = cursorY;
}

// Unsigned subtraction keeps the gap right across tick wraparound. A burst fires only when the
// count equals kBurstMoves exactly. If the cursor has not moved far enough by then, the count
// keeps rising past kBurstMoves, and nothing fires until a slow move resets it.
bool BurstRedrawThrottle::OnMouseMove(uint32_t now, float cursorX, float cursorY) {
    if (uint32_t(now - lastMoveTick) < kQuickMoveMs)
        ++quickMoves;
    else
        quickMoves = 0;
    lastMoveTick = now;
    if (quickMoves != kBurstMoves) return false;
    const int32_t dx = int32_t(cursorX) - int32_t(anchorX);
    const int32_t dy = int32_t(cursorY) - int32_t(anchorY);
    if (int64_t(dx) * dx + int64_t(dy) * dy <= kMinDistanceSquared) return false;
    quickMoves = 0;
    anchorX = cursorX;
    anchorY = cursorY;
    guiInUse = 1;
    guiInUseSince = now;
    return true;
}

bool BurstRedrawThrottle::InUse(uint32_t now, float cursorX, float cursorY) {
    // Expiry also re-anchors at the current cursor, so the next burst is measured from here.
    if (guiInUse == 1 && uint32_t(now - guiInUseSince) > kInUseMs) {
        guiInUse = 0;
        anchorX = cursorX;
        anchorY = cursorY;
    }
    return guiInUse != 0;
}
