// The real renderer for screenshot tests under Xvfb: an Irrlicht OpenGL device with CEGUI's
// Irrlicht renderer and the program's GUI set-up (GuiSetup.h). Frames are read from the back
// buffer after the GUI is drawn and before the swap (reading after the swap gives black
// under Xvfb with Mesa).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace irr {
class IrrlichtDevice;
}

namespace testsupport {

struct Screenshot {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // top row first

    // 0xRRGGBBAA of the pixel at (x, y) from the top-left corner.
    uint32_t Pixel(int x, int y) const;
    // Pixels that differ from `other` inside the rectangle [left, right) x [top, bottom).
    int CountDifferent(const Screenshot& other, int left, int top, int right, int bottom) const;
};

class XvfbGui {
public:
    XvfbGui(int width = 800, int height = 600);  // the main window as the settings ship it
    ~XvfbGui();
    XvfbGui(const XvfbGui&) = delete;
    XvfbGui& operator=(const XvfbGui&) = delete;

    // False when no device could be created (no display).
    bool Ok() const { return device_ != nullptr; }
    irr::IrrlichtDevice* Device() { return device_; }

    // Draws one frame (the clear colour, then every GUI context) and returns it.
    Screenshot Frame();
    bool SavePng(const Screenshot& shot, const std::string& path);

private:
    irr::IrrlichtDevice* device_ = nullptr;
    int width_;
    int height_;
};

}  // namespace testsupport
