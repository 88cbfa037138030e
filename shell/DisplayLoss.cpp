#include "shell/DisplayLoss.h"

#include <X11/Xlib.h>
#include <setjmp.h>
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
std::atomic<Display*> g_rendererDisplay{nullptr};

// Recursive: a close holds it across XCloseDisplay, in which the handler may run.
std::recursive_mutex g_adoptedLock;
std::vector<Display*> g_adopted;

// The renderer's call this thread is in, where a loss of its connection met inside it
// leaves to.
struct RendererCall {
    Display* display;
    sigjmp_buf start;
};
thread_local RendererCall* t_call = nullptr;

bool Adopted(Display* display) {
    std::lock_guard<std::recursive_mutex> lock(g_adoptedLock);
    return std::find(g_adopted.begin(), g_adopted.end(), display) != g_adopted.end();
}

// Returning marks the connection dead; its calls then fail instead of ending the process.
void CarryOn(Display*, void*) {}

int OnDisplayLost(Display* display) {
    if (!g_lost.exchange(true)) {
        std::fprintf(stderr, "tolvex: the display %s was lost; ending\n", DisplayString(display));
        if (void (*stop)() = g_stop.load()) stop();
    }
    // Xlib takes the connection's user lock for the handler and keeps it once the handler
    // returns: any other thread's call on the connection would then wait forever. Given
    // back, the calls fail for every thread.
    XUnlockDisplay(display);
    // Only the call's own connection, met on it: Xlib runs this handler for that connection
    // with none of its locks held. A loss met on another connection inside the call (a
    // wire-to-event hook's round trip on a second connection, run while Xlib converts an
    // event with the call's connection locked) returns, or the jump would leave that lock
    // held for good; the call's own connection meets the loss at its next request.
    if (RendererCall* call = t_call; call && call->display == display) {
        // Returning would hand the renderer the outputs of a call that failed (Mesa's software
        // renderer takes the window's size so, and draws with whatever the size held).
        t_call = nullptr;
        siglongjmp(call->start, 1);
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
        std::lock_guard<std::recursive_mutex> lock(g_adoptedLock);
        if (std::find(g_adopted.begin(), g_adopted.end(), display) == g_adopted.end()) g_adopted.push_back(display);
    }
    XSetIOErrorExitHandler(display, CarryOn, nullptr);
}

void CloseDisplay(Display* display) {
    if (!display) return;
    if (g_lost) return;
    // Adopted until closed: the close may be the first call to meet the loss, and then
    // carries on like any other. Held across it, so that no connection opened meanwhile at
    // the freed address loses its adoption with this one.
    std::lock_guard<std::recursive_mutex> lock(g_adoptedLock);
    XCloseDisplay(display);
    g_adopted.erase(std::remove(g_adopted.begin(), g_adopted.end(), display), g_adopted.end());
}

bool DisplayLost() { return g_lost; }

bool DisplayAnswers(Display* display) {
    if (!g_lost && display) XEventsQueued(display, QueuedAfterReading);
    return !g_lost;
}

bool UseRendererOn(Display* display, void (*use)(void*), void* context) {
    if (!DisplayAnswers(display)) return false;
    // Within a call on the same connection (a target's release frees its texture), the
    // outermost is the one left: the loss never returns into what the outer call was doing.
    if (t_call && t_call->display == display) {
        use(context);
        return true;
    }
    RendererCall call{display, {}};
    RendererCall* const outer = t_call;
    if (sigsetjmp(call.start, 0) != 0) {
        t_call = outer;
        return false;
    }
    t_call = &call;
    try {
        use(context);
    } catch (...) {
        t_call = outer;
        throw;
    }
    t_call = outer;
    return true;
}

void SetRendererDisplay(Display* display) { g_rendererDisplay = display; }

bool UseRenderer(void (*use)(void*), void* context) { return UseRendererOn(g_rendererDisplay, use, context); }

void EndIfDisplayLost(int status) {
    if (!g_lost) return;
    std::fflush(nullptr);
    _exit(status);
}
