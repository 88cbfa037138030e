/*
 * Decides per pass whether to draw: a pending flag set by invalidation or a size change and
 * cleared once drawn, continuous mode, or CEGUI's dirty context.
 */
#include "shell/GuiFrameGate.h"

#include <CEGUI/CEGUI.h>

void GuiFrameGate::NoteDisplaySize(uint32_t width, uint32_t height) {
    if (width == width_ && height == height_) return;
    width_ = width;
    height_ = height;
    pending_ = true;
}

bool GuiFrameGate::FrameDue() const {
    if (pending_ || continuous_) return true;
    CEGUI::System* system = CEGUI::System::getSingletonPtr();
    return system && system->getDefaultGUIContext().isDirty();
}

void GuiFrameGate::FrameDrawn() {
    pending_ = false;
    ++framesDrawn_;
}

void GuiFrameGate::FrameSkipped() {
    // Skipped passes still free windows awaiting destruction.
    if (CEGUI::WindowManager* windows = CEGUI::WindowManager::getSingletonPtr()) windows->cleanDeadPool();
}
