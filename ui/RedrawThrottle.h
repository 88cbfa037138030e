// The redraw-rate throttle of the windows that draw the GUI over a running game: the GUI
// is redrawn at the fast rate while the user is active and falls back to the slow rate
// 10 s after the last sign of activity. A sign of activity is the second quick mouse move
// (moves less than 3 s apart) that carries the cursor more than sqrt(32) pixels from where
// it stood at the last wake-up. Ticks are the program's millisecond clock; main thread.
#pragma once
#include <cstdint>

constexpr uint32_t kThrottleMovePauseMs = 3000;
constexpr uint32_t kThrottleActiveMs = 10000;
constexpr int32_t kThrottleWakeMoves = 2;
constexpr int32_t kThrottleWakeDistance2 = 32;

struct RedrawThrottle {
    uint8_t active = 0;         // fast redraw wanted
    uint32_t activeSince = 0;   // tick of the last wake-up
    int32_t moveCount = 0;      // quick moves since the last pause of more than 3 s
    uint32_t lastMove = 0;      // tick of the last move
    float cursorX = 0.0f;       // cursor at the last wake-up
    float cursorY = 0.0f;
};

// Active since now, no moves counted, the cursor kept.
void StartRedrawThrottle(RedrawThrottle& t, float cursorX, float cursorY, uint32_t now);
// One mouse move to (x, y).
void RedrawThrottleMove(RedrawThrottle& t, float x, float y, uint32_t now);
// The mark after expiring it: more than 10 s after the wake-up the mark is cleared and
// the current cursor kept.
bool RedrawThrottleActive(RedrawThrottle& t, float cursorX, float cursorY, uint32_t now);
