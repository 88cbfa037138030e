/*
 * Drives the program's real CEGUI set-up on an Irrlicht OpenGL window and reads frames back as
 * RGBA pixels. The constructor makes the device, a per-program CEGUI log, the GUI system and the
 * program's GUI, in that order. Frame then draws each call and copies the back buffer into a
 * Screenshot, and SavePng writes one out through the same device. Every member first checks
 * device_, which stays null when no window could be made, and the destructor tears the GUI down
 * before it drops the device.
 */
#include "tests/support/XvfbGui.h"

#include <CEGUI/CEGUI.h>
#include <CEGUI/RendererModules/Irrlicht/Renderer.h>
#include <GL/gl.h>
#include <errno.h>
#include <irrlicht.h>

#include <string>

#include "shell/GuiRenderer.h"
#include "tests/support/GuiSetup.h"

namespace testsupport {

// Four bytes per pixel, rows width*4 bytes apart; the bytes r, g, b, a become 0xRRGGBBAA, so (10,
// 20, 30, 255) gives 0x0A141EFF.
uint32_t Screenshot::Pixel(int x, int y) const {
    const uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Reads the same coordinates in both shots, so both must cover the rectangle; a pixel counts once
// whatever channel differs, and an empty rectangle (right <= left or bottom <= top) gives 0.
int Screenshot::CountDifferent(const Screenshot& other, int left, int top, int right,
                               int bottom) const {
    int count = 0;
    for (int y = top; y < bottom; ++y)
        for (int x = left; x < right; ++x) count += Pixel(x, y) != other.Pixel(x, y);
    return count;
}

XvfbGui::XvfbGui(int width, int height) : width_(width), height_(height) {
    irr::SIrrlichtCreationParameters params;
    params.DriverType = irr::video::EDT_OPENGL;
    params.WindowSize = irr::core::dimension2d<irr::u32>(width, height);
    params.Bits = 32;
    params.Stencilbuffer = true;
    params.Vsync = false;
    device_ = irr::createDeviceEx(params);
    if (!device_) return;
    // CEGUI would write CEGUI.log into the working directory, which the folder's other tests
    // share; every screenshot test is a program of its own, and its log is named after it.
    auto* log = new CEGUI::DefaultLogger;
    log->setLogFilename((std::string(TOLVEX_TEST_TMP) + "/cegui-" + program_invocation_short_name + ".log").c_str());
    // The logger made just above exists as CEGUI's logger singleton before the system is booted.
    BootstrapGuiSystem(*device_);
    SetUpProgramGui(float(width), float(height));
}

// With no device the constructor returned before any CEGUI set-up, so there is nothing to undo.
XvfbGui::~XvfbGui() {
    if (!device_) return;
    CEGUI::System::getSingleton().setDefaultCustomRenderedStringParser(nullptr);
    CEGUI::IrrlichtRenderer::destroySystem();
    // The logger made in the constructor is deleted through CEGUI's singleton once the system is
    // gone.
    delete CEGUI::Logger::getSingletonPtr();
    device_->drop();
}

Screenshot XvfbGui::Frame() {
    Screenshot shot;
    if (!device_) return shot;
    device_->run();
    irr::video::IVideoDriver* driver = device_->getVideoDriver();
    driver->beginScene(true, true, irr::video::SColor(255, 32, 48, 72));
    CEGUI::System::getSingleton().renderAllGUIContexts();
    shot.width = width_;
    shot.height = height_;
    std::vector<uint8_t> bottomUp(size_t(width_) * height_ * 4);
    glReadBuffer(GL_BACK);
    // Rows are packed without padding, so the buffer is exactly width*height*4 bytes.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    driver->endScene();
    shot.rgba.resize(bottomUp.size());
    const size_t row = size_t(width_) * 4;
    // glReadPixels fills the bottom row first, so the rows are flipped: with height 600, shot row
    // 0 takes GL row 599.
    for (int y = 0; y < height_; ++y)
        std::copy_n(&bottomUp[(height_ - 1 - y) * row], row, &shot.rgba[y * row]);
    return shot;
}

bool XvfbGui::SavePng(const Screenshot& shot, const std::string& path) {
    if (!device_ || shot.rgba.empty()) return false;
    irr::video::IVideoDriver* driver = device_->getVideoDriver();
    irr::video::IImage* image = driver->createImage(
        irr::video::ECF_A8R8G8B8, irr::core::dimension2d<irr::u32>(shot.width, shot.height));
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x) {
            const uint32_t p = shot.Pixel(x, y);
            // SColor takes alpha first, so the low byte of 0xRRGGBBAA goes first and the three
            // high bytes follow as red, green, blue.
            image->setPixel(x, y, irr::video::SColor(p & 0xFF, p >> 24, (p >> 16) & 0xFF,
                                                     (p >> 8) & 0xFF));
        }
    const bool ok = driver->writeImageToFile(image, path.c_str());
    image->drop();
    return ok;
}

}  // namespace testsupport
