// The redraw-rate throttle of the windows that draw the GUI over a running game: the GUI
// is redrawn at the fast rate while the user is active and falls back to the slow rate a
// while after the last sign of activity. A sign of activity is a burst of quick mouse
// moves (each within a limit of the one before) that carries the cursor far enough from
// where it stood at the last wake-up. Each window has its own rule. Ticks are the
// program's millisecond clock; main thread.
#pragma once
#include <cstdint>

struct RedrawThrottleRule {
    uint32_t quickMoveMs;   // a move at most this long after the one before is quick
    int32_t wakeMoves;      // the quick move that may wake the throttle
    int32_t wakeDistance2;  // squared distance it must have from the last wake-up's cursor
    uint32_t activeMs;      // fast redraw lasts this long after a wake-up
};

// The replay windows: the second quick move (moves less than 3 s apart) more than sqrt(32)
// pixels away wakes it for 10 s.
constexpr RedrawThrottleRule kReplayThrottleRule{3000, 2, 32, 10000};
// The in-game window: 16 moves each within 100 ms of the one before, ending more than
// 20 px away, wake it for 5 s.
constexpr RedrawThrottleRule kInGameThrottleRule{99, 16, 400, 5000};

struct RedrawThrottle {
    RedrawThrottleRule rule = kReplayThrottleRule;
    uint8_t active = 0;         // fast redraw wanted
    uint32_t activeSince = 0;   // tick of the last wake-up
    int32_t moveCount = 0;      // quick moves since the last slow one
    uint32_t lastMove = 0;      // tick of the last move
    float cursorX = 0.0f;       // cursor at the last wake-up
    float cursorY = 0.0f;
};

// Active since now, no moves counted, the cursor kept.
void StartRedrawThrottle(RedrawThrottle& t, float cursorX, float cursorY, uint32_t now);
// One mouse move to (x, y); true when it woke the throttle.
bool RedrawThrottleMove(RedrawThrottle& t, float x, float y, uint32_t now);
// The mark after expiring it: once the active time has passed since the wake-up the mark
// is cleared and the current cursor kept.
bool RedrawThrottleActive(RedrawThrottle& t, float cursorX, float cursorY, uint32_t now);
