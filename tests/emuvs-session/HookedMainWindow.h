// A main window of the test's own (no window manager runs: hidden is unmapped), hooked as
// the program hooks its device's. Include it last: Xlib's macros clash with other headers.
#pragma once
#include "shell/WindowUtils.h"

#include <X11/Xlib.h>

namespace sessiontest {

class HookedMainWindow {
public:
    HookedMainWindow() : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 320, 240, 0, 0, 0);
        // As the device's window: its own map and unmap come back to it.
        XSelectInput(display_, window_, StructureNotifyMask);
        XMapWindow(display_, window_);
        XSync(display_, False);
        InstallWindowHooksOn(display_, window_);
    }
    ~HookedMainWindow() {
        if (!display_) return;
        RemoveWindowHooks();
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    HookedMainWindow(const HookedMainWindow&) = delete;
    HookedMainWindow& operator=(const HookedMainWindow&) = delete;

    bool Ok() const { return display_ != nullptr; }
    bool Viewable() {
        XSync(display_, False);
        XWindowAttributes a{};
        return XGetWindowAttributes(display_, window_, &a) && a.map_state == IsViewable;
    }
    // The user shows the window again through the desktop; its map reaches the hooks as the
    // device's connection reads it.
    void Show() {
        XMapWindow(display_, window_);
        XSync(display_, False);
    }

private:
    Display* display_;
    Window window_ = 0;
};

}  // namespace sessiontest
