// Tells the main loop when its window's picture was lost or changed size on the X server:
// exposed, mapped again, or reconfigured. The device's own event loop drops these events,
// so the watch listens on a connection of its own, which gets its own copy of them.
//
// Main thread only.
#pragma once

class ExposeWatch {
public:
    ExposeWatch() = default;
    ~ExposeWatch();
    ExposeWatch(const ExposeWatch&) = delete;
    ExposeWatch& operator=(const ExposeWatch&) = delete;

    // Starts watching the window (an X window id) on the display named by DISPLAY. False
    // when the display cannot be opened; the watch then never reports.
    bool Start(unsigned long window);
    void Stop();
    // True when the window was exposed, mapped or reconfigured since the last call.
    bool TakeExposed();

private:
    void* display_ = nullptr;
    unsigned long window_ = 0;
};
