// A window of a separately running program as the X server shows it, and its PNG (finding
// it: XWindows.h). Include it after every other header: Xlib's macros (Bool, None, Status)
// clash with their names.
#pragma once
#include <irrlicht.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/XWindows.h"

namespace testsupport {

struct WindowShot {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;  // 0xRRGGBB, top row first
    uint32_t At(int x, int y) const { return rgb[size_t(y) * size_t(width) + size_t(x)]; }
};

// Empty unless the window is viewable (XGetImage of one that is not fails with BadMatch) and
// still there when read.
inline WindowShot GrabWindow(Display* display, Window window) {
    const XErrorsIgnored ignored(display);
    WindowShot shot;
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable) return shot;
    XImage* image = XGetImage(display, window, 0, 0, unsigned(attributes.width), unsigned(attributes.height),
                              AllPlanes, ZPixmap);
    if (!image) return shot;
    shot.width = attributes.width;
    shot.height = attributes.height;
    shot.rgb.resize(size_t(shot.width) * size_t(shot.height));
    for (int y = 0; y < shot.height; ++y)
        for (int x = 0; x < shot.width; ++x)
            shot.rgb[size_t(y) * size_t(shot.width) + size_t(x)] = uint32_t(XGetPixel(image, x, y)) & 0xFFFFFF;
    XDestroyImage(image);
    return shot;
}

inline bool SaveWindowShotPng(const WindowShot& shot, const std::filesystem::path& path) {
    irr::SIrrlichtCreationParameters p;
    p.DriverType = irr::video::EDT_NULL;
    p.LoggingLevel = irr::ELL_NONE;
    irr::IrrlichtDevice* device = irr::createDeviceEx(p);
    if (!device) return false;
    std::vector<uint32_t> argb(shot.rgb.size());
    for (size_t i = 0; i < argb.size(); ++i) argb[i] = 0xFF000000u | shot.rgb[i];
    irr::video::IImage* image = device->getVideoDriver()->createImageFromData(
        irr::video::ECF_A8R8G8B8, irr::core::dimension2d<irr::u32>(irr::u32(shot.width), irr::u32(shot.height)),
        argb.data(), false, false);
    const bool ok = image && device->getVideoDriver()->writeImageToFile(image, path.c_str());
    if (image) image->drop();
    device->drop();
    return ok;
}

}  // namespace testsupport
