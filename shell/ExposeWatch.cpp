#include "shell/ExposeWatch.h"

#include <X11/Xlib.h>

#include "shell/DisplayLoss.h"

namespace {
int IgnoreXError(Display*, XErrorEvent*) { return 0; }
}  // namespace

ExposeWatch::~ExposeWatch() { Stop(); }

bool ExposeWatch::Start(unsigned long window) {
    Stop();
    Display* display = OpenDisplay();
    if (!display) return false;
    // Expose and structure events go to every client that selects them, so this takes
    // nothing from the device's connection. A window already gone is no reason to end the
    // program (Xlib's default for an error): the watch then just never reports.
    int (*previous)(Display*, XErrorEvent*) = XSetErrorHandler(&IgnoreXError);
    XSelectInput(display, Window(window), ExposureMask | StructureNotifyMask);
    XSync(display, False);
    XSetErrorHandler(previous);
    display_ = display;
    window_ = window;
    return true;
}

void ExposeWatch::Stop() {
    CloseDisplay(static_cast<Display*>(display_));
    display_ = nullptr;
    window_ = 0;
}

bool ExposeWatch::TakeExposed() {
    Display* display = static_cast<Display*>(display_);
    if (!display || DisplayLost()) return false;
    bool exposed = false;
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        switch (event.type) {
        case Expose:
        case MapNotify:
        case ConfigureNotify:
            exposed = true;
            break;
        default:
            break;
        }
    }
    return exposed;
}
