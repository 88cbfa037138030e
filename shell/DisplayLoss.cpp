#include "shell/DisplayLoss.h"

#include <X11/Xlib.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <vector>

namespace {

std::atomic<bool> g_lost{false};
std::atomic<void (*)()> g_stop{nullptr};
std::atomic<void (*)()> g_foreignLoss{nullptr};
std::atomic<int> g_exitStatus{1};

std::mutex g_adoptedLock;
std::vector<Display*> g_adopted;

bool Adopted(Display* display) {
    std::lock_guard<std::mutex> lock(g_adoptedLock);
    return std::find(g_adopted.begin(), g_adopted.end(), display) != g_adopted.end();
}

// Returning marks the connection dead; its calls then fail instead of ending the process.
void CarryOn(Display*, void*) {}

int OnDisplayLost(Display* display) {
    if (!g_lost.exchange(true)) {
        std::fprintf(stderr, "tolvex: the display %s was lost; ending\n", DisplayString(display));
        if (void (*stop)() = g_stop.load()) stop();
    }
    if (Adopted(display)) return 0;
    // Xlib's exit follows a return here, and exit() would destroy the objects of threads
    // that still run. Once only: the hook might touch another dead connection.
    static std::atomic<bool> ending{false};
    if (!ending.exchange(true))
        if (void (*hook)() = g_foreignLoss.load()) hook();
    _exit(g_exitStatus.load());
}

}  // namespace

void InstallDisplayLossHandler(void (*stop)(), int exitStatus) {
    g_stop = stop;
    g_exitStatus = exitStatus;
    signal(SIGPIPE, SIG_IGN);
    XSetIOErrorHandler(OnDisplayLost);
}

void SetForeignConnectionLossHook(void (*hook)()) { g_foreignLoss = hook; }

Display* OpenDisplay(const char* name) {
    if (g_lost) return nullptr;
    Display* display = XOpenDisplay(name);
    AdoptDisplay(display);
    return display;
}

void AdoptDisplay(Display* display) {
    if (!display) return;
    {
        std::lock_guard<std::mutex> lock(g_adoptedLock);
        if (std::find(g_adopted.begin(), g_adopted.end(), display) == g_adopted.end()) g_adopted.push_back(display);
    }
    XSetIOErrorExitHandler(display, CarryOn, nullptr);
}

void CloseDisplay(Display* display) {
    if (!display) return;
    if (g_lost) return;
    {
        std::lock_guard<std::mutex> lock(g_adoptedLock);
        g_adopted.erase(std::remove(g_adopted.begin(), g_adopted.end(), display), g_adopted.end());
    }
    XCloseDisplay(display);
}

bool DisplayLost() { return g_lost; }

bool DisplayAnswers(Display* display) {
    if (!g_lost && display) XEventsQueued(display, QueuedAfterReading);
    return !g_lost;
}
