/*
 * Free functions over a RedrawThrottle the caller owns: each move goes to RedrawThrottleMove and
 * each frame asks RedrawThrottleActive. Tick differences are taken unsigned, so a wrapped clock
 * still measures gaps.
 */
#include "ui/RedrawThrottle.h"

void StartRedrawThrottle(RedrawThrottle& t, float cursorX, float cursorY, uint32_t now) {
    t.active = 1;
    t.activeSince = now;
    t.moveCount = 0;
    t.lastMove = 0;
    t.cursorX = cursorX;
    t.cursorY = cursorY;
}

bool RedrawThrottleMove(RedrawThrottle& t, float x, float y, uint32_t now) {
    if (uint32_t(now - t.lastMove) <= t.rule.quickMoveMs)
        ++t.moveCount;
    else
        t.moveCount = 0;
    t.lastMove = now;
    if (t.moveCount != t.rule.wakeMoves) return false;
    // Both points are cut to whole pixels and squared in 64 bits: anchor (0, 0) and a move to
    // (12.7, 16.9) give 144 + 256 = 400, which is not beyond the in-game 400, so no wake.
    const int64_t dx = int64_t(int32_t(t.cursorX)) - int64_t(int32_t(x));
    const int64_t dy = int64_t(int32_t(t.cursorY)) - int64_t(int32_t(y));
    if (dx * dx + dy * dy <= t.rule.wakeDistance2) return false;
    t.moveCount = 0;
    t.cursorX = x;
    t.cursorY = y;
    t.active = 1;
    t.activeSince = now;
    return true;
}

bool RedrawThrottleActive(RedrawThrottle& t, float cursorX, float cursorY, uint32_t now) {
    if (t.active && uint32_t(now - t.activeSince) > t.rule.activeMs) {
        t.active = 0;
        t.cursorX = cursorX;
        t.cursorY = cursorY;
    }
    return t.active != 0;
}
