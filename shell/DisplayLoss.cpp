#include "shell/DisplayLoss.h"

#include <X11/Xlib.h>
#include <poll.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <iterator>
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

// A window's making under way (MakeWindowOn), where a loss met inside it leaves to. Read by the
// fault handler: one pointer, set and cleared around the making.
struct Making {
    pid_t thread;
    int watch;  // the socket of the program's own connection to the server
    sigjmp_buf start;
};
std::atomic<Making*> g_making{nullptr};

// The signals a dead connection's reply, read as if it came, ends in; their actions before a
// making took them, given back at its end or to a fault that is no loss.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS};
struct sigaction g_faultActions[2];

// How long a fault waits for the watching connection to close. A server that ends closes its
// clients' connections one after another, so Mesa's can close before ours; a crash while the
// server lives ends this much later.
constexpr long kServerGoneWaitMs = 1000;

bool Adopted(Display* display) {
    std::lock_guard<std::recursive_mutex> lock(g_adoptedLock);
    return std::find(g_adopted.begin(), g_adopted.end(), display) != g_adopted.end();
}

// Returning marks the connection dead; its calls then fail instead of ending the process.
void CarryOn(Display*, void*) {}

// The loss, said once and stopped on, whichever connection met it.
void NoteLoss(const char* name) {
    if (g_lost.exchange(true)) return;
    std::fprintf(stderr, "tolvex: the display %s was lost; ending\n", name);
    if (void (*stop)() = g_stop.load()) stop();
}

bool OnMakingThread(const Making* making) { return making && making->thread == gettid(); }

int OnDisplayLost(Display* display) {
    NoteLoss(DisplayString(display));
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
    // The library's own connection, met inside its window's making: the making is left there,
    // and the loss goes the way of any other (MakeWindowOn).
    if (Making* making = g_making.load(); OnMakingThread(making)) siglongjmp(making->start, 1);
    // Xlib's exit follows a return here, and exit() would destroy the objects of threads
    // that still run. Once only: the hook might touch another dead connection.
    static std::atomic<bool> ending{false};
    if (!ending.exchange(true))
        if (void (*hook)() = g_foreignLoss.load()) hook();
    _exit(g_exitStatus.load());
}

// Whether the server at the other end of `fd` is gone: its end of the connection closed, now
// or within kServerGoneWaitMs. What the server sent meanwhile is read and dropped: the
// connection is never read again (after a loss nothing reads it, and a crash ends the process).
// Only async-signal-safe calls: it runs in the fault handler.
bool ServerGone(int fd) {
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        char dropped[256];
        const ssize_t n = recv(fd, dropped, sizeof dropped, MSG_DONTWAIT);
        if (n == 0) return true;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return true;  // reset
        if (n > 0) continue;
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long waited = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
        if (waited >= kServerGoneWaitMs) return false;
        pollfd readable{fd, POLLIN, 0};
        poll(&readable, 1, int(kServerGoneWaitMs - waited));
    }
}

void GiveBackFaultAction(int signal) {
    for (size_t i = 0; i < std::size(kFaultSignals); ++i)
        if (kFaultSignals[i] == signal) sigaction(signal, &g_faultActions[i], nullptr);
}

// A fault inside a window's making. On the making's thread with its server gone, it is the
// loss: Mesa read a reply that never came. Anything else is a crash and stays one.
void OnFaultWhileMaking(int signal, siginfo_t* info, void*) {
    const int savedErrno = errno;
    if (Making* making = g_making.load(); OnMakingThread(making) && ServerGone(making->watch))
        siglongjmp(making->start, 1);
    GiveBackFaultAction(signal);
    // A fault meets its instruction again on return, now with the action it had; a signal that
    // was sent does not come again by itself.
    if (info->si_code <= 0) raise(signal);
    errno = savedErrno;
}

void ArmFaults(Making* making) {
    struct sigaction onFault {};
    onFault.sa_sigaction = OnFaultWhileMaking;
    onFault.sa_flags = SA_SIGINFO;
    sigemptyset(&onFault.sa_mask);
    for (size_t i = 0; i < std::size(kFaultSignals); ++i) sigaction(kFaultSignals[i], nullptr, &g_faultActions[i]);
    g_making = making;
    for (int signal : kFaultSignals) sigaction(signal, &onFault, nullptr);
}

void DisarmFaults() {
    for (int signal : kFaultSignals) GiveBackFaultAction(signal);
    g_making = nullptr;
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

bool MakeWindowOn(const char* name, void (*make)(void*), void* context) {
    Display* const watch = OpenDisplay(name);
    if (!watch) {
        // Lost already, or no server to reach: the library finds none either.
        if (g_lost) return false;
        make(context);
        return !g_lost;
    }
    if (!DisplayAnswers(watch)) return false;
    Making making{gettid(), ConnectionNumber(watch), {}};
    // The signal mask too: a fault's handler left with its signal blocked.
    if (sigsetjmp(making.start, 1) == 0) {
        ArmFaults(&making);
        try {
            make(context);
        } catch (...) {
            DisarmFaults();
            CloseDisplay(watch);
            throw;
        }
        DisarmFaults();
    } else {
        DisarmFaults();
        NoteLoss(DisplayString(watch));
    }
    // A loss that the making met without noticing, or that came as it ended.
    const bool answers = DisplayAnswers(watch);
    CloseDisplay(watch);
    return answers;
}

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
