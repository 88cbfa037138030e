// Whether a pass of the GUI loop draws a frame. A frame repaints the whole window (about
// 14 ms of CPU under software GL), so the loop draws only when something can have changed
// on screen: CEGUI's context is dirty (a text, a caret blink, an animation step, a spinner
// step), something CEGUI does not track happened (input moves the cursor CEGUI draws, an
// expose or a size change loses or stretches the picture), or a game picture is shown,
// which changes every pass.
//
// Main thread only.
#pragma once
#include <cstdint>

class GuiFrameGate {
public:
    // The next pass draws, whatever CEGUI says.
    void Invalidate() { pending_ = true; }
    // While on, every pass draws.
    void SetContinuous(bool on) { continuous_ = on; }
    // The display's size this pass; a change invalidates.
    void NoteDisplaySize(uint32_t width, uint32_t height);

    // True when this pass must draw: the first pass, an invalidation, continuous drawing,
    // or the default GUI context dirty (false before CEGUI exists).
    bool FrameDue() const;
    // After the frame was drawn (and CEGUI's context with it).
    void FrameDrawn();
    // A pass that did not draw: what CEGUI otherwise does after drawing (windows destroyed
    // since are freed) still happens.
    void FrameSkipped();

    uint32_t FramesDrawn() const { return framesDrawn_; }

private:
    bool pending_ = true;
    bool continuous_ = false;
    uint32_t width_ = 0;
    uint32_t height_ = 0;
    uint32_t framesDrawn_ = 0;
};
