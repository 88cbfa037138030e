// The in-game window's redraw-rate throttle: the GUI over the game is redrawn often while the
// user works with it, rarely otherwise. Brisk mouse movement (16 moves each within 100 ms
// of the one before, ending more than 20 px from where the last burst ended) marks the GUI
// in use for 5 s. A stricter rule than RedrawThrottle.h's; main thread only.
#pragma once
#include <cstdint>

class BurstRedrawThrottle {
public:
    static constexpr uint32_t kQuickMoveMs = 100;
    static constexpr int32_t kBurstMoves = 16;
    static constexpr int32_t kMinDistanceSquared = 400;  // 20 px
    static constexpr uint32_t kInUseMs = 5000;

    // The GUI starts in use, anchored at the cursor.
    void Start(uint32_t now, float cursorX, float cursorY);
    // One mouse move; true when it marks the GUI in use again (show the cursor).
    bool OnMouseMove(uint32_t now, float cursorX, float cursorY);
    // Asked before each drawn frame: whether the GUI is in use. Expiry re-anchors.
    bool InUse(uint32_t now, float cursorX, float cursorY);

    uint8_t guiInUse = 0;
    uint32_t guiInUseSince = 0;
    uint32_t lastMoveTick = 0;
    int32_t quickMoves = 0;
    float anchorX = 0;
    float anchorY = 0;
};
