#include "shell/WindowUtils.h"

#include <CEGUI/CEGUI.h>
#include <irrlicht.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <list>
#include <mutex>
#include <thread>

#include "platform/Clock.h"
#include "base/Config.h"
#include "shell/DetectProc.h"
#include "shell/DisplayLoss.h"
#include "base/LaunchCommandLine.h"
#include "shell/LiveLoop.h"
#include "shell/MaskedText.h"
#include "shell/WindowOrder.h"

// Last: Xlibint.h's macros clash with the headers above. Its wire-to-event hook is how a
// close request is taken off the device's event stream.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/Xlibint.h>

extern char** environ;

namespace {

// ---- main window and its hooks ----

Display* g_display = nullptr;      // the device's connection (main thread)
Window g_mainWindow = 0;
Display* g_ownDisplay = nullptr;   // ours, usable while the device's reads its events
Atom g_deleteAtom = 0;
std::atomic<uint8_t> g_hidden{0};
// The game's hidden-window mute, as the main object registers it at start.
std::atomic<void (*)(bool)> g_muteWhileHidden{nullptr};
bool g_closeHooked = false;
XIM g_xim = nullptr;
XIC g_xic = nullptr;
bool g_imeOpen = false;

using WireProc = Bool (*)(Display*, XEvent*, xEvent*);
WireProc g_previous[LASTEvent] = {};
const int kHookedTypes[] = {ClientMessage, MapNotify, KeyPress, KeyRelease, ButtonPress, ButtonRelease, MotionNotify};
// Input of the main window taken from the device's queue as it is read, in order: the keys
// must be looked up by the input context before the device reads them (it would drop a
// key without a Latin-1 character), and pointer events that follow a waiting key wait too.
std::deque<XEvent> g_waitingInput;

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// Every change of g_hidden goes through here, so the game's mute follows the window.
void SetHidden(uint8_t hidden) {
    g_hidden = hidden;
    if (void (*mute)(bool) = g_muteWhileHidden.load()) mute(hidden != 0);
}

bool WindowManagerRuns(Display* display) {
    char name[32];
    std::snprintf(name, sizeof name, "WM_S%d", DefaultScreen(display));
    return XGetSelectionOwner(display, XInternAtom(display, name, False)) != 0;
}

// The window's ancestor that is a child of the root: the window manager's frame, or the
// window itself without one.
Window TopLevelOf(Display* display, Window window) {
    Window current = window;
    for (int depth = 0; depth < 16; ++depth) {
        Window root = 0, parent = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, current, &root, &parent, &children, &count)) break;
        if (children) XFree(children);
        if (!parent || parent == root) break;
        current = parent;
    }
    return current;
}

struct OuterRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// The rectangle the window takes on the screen, frame and borders included.
bool ReadOuterRect(Display* display, Window window, OuterRect* out) {
    const Window top = TopLevelOf(display, window);
    XWindowAttributes a;
    if (!XGetWindowAttributes(display, top, &a)) return false;
    int rx = 0, ry = 0;
    Window child = 0;
    // The inside's corner on the screen, less the border: the outer corner.
    XTranslateCoordinates(display, top, a.root, 0, 0, &rx, &ry, &child);
    out->x = rx - a.border_width;
    out->y = ry - a.border_width;
    out->width = a.width + 2 * a.border_width;
    out->height = a.height + 2 * a.border_width;
    return true;
}

// The main window's connection, while it has a server: after the display's loss nothing
// here talks to it (its calls would only fail, and the program is ending).
bool MainWindowReachable() { return g_display && g_mainWindow && !DisplayLost(); }

// Sees every event of the hooked types as the device's connection converts it; False
// drops the event before the device reads it.
Bool HookedWireToEvent(Display* display, XEvent* event, xEvent* wire) {
    const int type = wire->u.u.type & 0x7F;
    WireProc previous = g_previous[type];
    if (!previous || !previous(display, event, wire)) return False;
    switch (type) {
    case ClientMessage:
        if (g_closeHooked && event->xclient.window == g_mainWindow && event->xclient.format == 32 &&
            Atom(event->xclient.data.l[0]) == g_deleteAtom) {
            if (!g_hidden) HideMainWindow();
            return False;
        }
        break;
    case MapNotify:
        if (event->xmap.window == g_mainWindow && g_hidden) SetHidden(0);
        break;
    case KeyPress:
    case KeyRelease:
        // ALT combinations never reach the GUI; ALT+F4 is the window manager's close.
        if (event->xkey.window == g_mainWindow && (event->xkey.state & Mod1Mask)) return False;
        if (event->xkey.window == g_mainWindow && g_xic) {
            g_waitingInput.push_back(*event);
            return False;
        }
        break;
    case ButtonPress:
    case ButtonRelease:
    case MotionNotify:
        if (event->xany.window == g_mainWindow && !g_waitingInput.empty()) {
            g_waitingInput.push_back(*event);
            return False;
        }
        break;
    }
    return True;
}

// The input method of the display: the desktop's (XMODIFIERS) or, without one, Xlib's
// own, which composes nothing but turns every key symbol into its text.
void OpenInputContext(Display* display, Window window) {
    const std::string oldLocale = std::setlocale(LC_CTYPE, nullptr);
    if (std::setlocale(LC_CTYPE, "C.UTF-8") && XSupportsLocale()) {
        XSetLocaleModifiers("");
        g_xim = XOpenIM(display, nullptr, nullptr, nullptr);
        if (!g_xim) {
            XSetLocaleModifiers("@im=none");
            g_xim = XOpenIM(display, nullptr, nullptr, nullptr);
        }
        if (g_xim)
            g_xic = XCreateIC(g_xim, XNInputStyle, XIMPreeditNothing | XIMStatusNothing,
                              XNClientWindow, window, XNFocusWindow, window, nullptr);
    }
    std::setlocale(LC_CTYPE, oldLocale.c_str());
    if (std::getenv("TOLVEX_DEBUG"))
        std::fprintf(stderr, "tolvex: input context %s\n", g_xic ? "open" : "unavailable");
    g_imeOpen = false;
    if (g_xic) OpenIme();
}

void InjectUtf8(const char* text, int bytes) {
    CEGUI::System* system = CEGUI::System::getSingletonPtr();
    if (!system) return;
    CEGUI::GUIContext& gui = system->getDefaultGUIContext();
    // The text may be typed into a password box: the decoded copy is wiped, not left behind.
    CEGUI::String chars(reinterpret_cast<const CEGUI::utf8*>(text), size_t(bytes));
    for (size_t i = 0; i < chars.length(); ++i) gui.injectChar(chars[i]);
    WipeCeguiString(chars);
}

// ---- cool-downs ----

struct Cooldown {
    CEGUI::Window* window;
    uint32_t ticks;
};
CLock g_cooldownLock;
std::list<Cooldown> g_cooldowns;

// ---- announcement ----

class TitledWindows : public CWindowIterator {
public:
    TitledWindows(Display* display, const char* title)
        : CWindowIterator(display, 1024), title_(title) {}

protected:
    bool IsMatch(unsigned long window) override {
        return Title(window, "_NET_WM_NAME") == title_ || Title(window, "WM_NAME") == title_;
    }

private:
    std::string Title(unsigned long window, const char* property) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        std::string title;
        if (XGetWindowProperty(display_, window, XInternAtom(display_, property, False), 0, 32,
                               False, AnyPropertyType, &type, &format, &count, &after,
                               &data) == Success &&
            data && format == 8)
            title.assign(reinterpret_cast<const char*>(data), count < 128 ? count : 128);
        if (data) XFree(data);
        return title;
    }
    std::string title_;
};

}  // namespace

void InstallWindowHooksOn(Display* display, unsigned long window) {
    if (!display || !window || g_display) return;
    g_display = display;
    g_mainWindow = window;
    SetHidden(0);
    g_deleteAtom = XInternAtom(display, "WM_DELETE_WINDOW", False);
    // In launch mode 1 the close request ends the program as the device makes it.
    g_closeHooked = g_launchMode != kLaunchReplay;
    g_ownDisplay = OpenDisplay(DisplayString(display));
    for (int type : kHookedTypes) g_previous[type] = XESetWireToEvent(display, type, HookedWireToEvent);
    OpenInputContext(display, window);
}

void OpenIme() {
    if (!g_xic || g_imeOpen || DisplayLost()) return;
    XSetICFocus(g_xic);
    g_imeOpen = true;
}

void CloseIme() {
    if (!g_xic || !g_imeOpen || DisplayLost()) return;
    XUnsetICFocus(g_xic);
    g_imeOpen = false;
}

// Keyboard mapping changes. Looks only at the event (no requests while Xlib scans its queue).
Bool IsMappingChange(Display*, XEvent* event, XPointer) { return event->type == MappingNotify; }

void PumpImeText() {
    if (!g_xic || !MainWindowReachable()) return;
    XEvent event;
    XPending(g_display);  // read what the server has sent
    if (DisplayLost()) return;  // that read met the loss
    while (XCheckIfEvent(g_display, &event, IsMappingChange, nullptr))
        // Keys typed by symbol rebind spare key codes: look them up with the new table.
        XRefreshKeyboardMapping(&event.xmapping);
    // The waiting input in order: text of the input context goes to the GUI here, the rest
    // back to the device. Text that follows input handed back waits for the next pass, after
    // the device has handled what came before it.
    std::vector<XEvent> kept;
    while (!g_waitingInput.empty()) {
        event = g_waitingInput.front();
        if (event.type == KeyPress || event.type == KeyRelease) {
            if (XFilterEvent(&event, None)) {  // the input method took it
                g_waitingInput.pop_front();
                continue;
            }
            if (event.type == KeyPress && g_imeOpen) {
                char text[64];
                KeySym key = 0;
                Status status = 0;
                const int n = Xutf8LookupString(g_xic, &event.xkey, text, int(sizeof text), &key, &status);
                if ((status == XLookupChars || status == XLookupBoth) && n > 0 &&
                    static_cast<unsigned char>(text[0]) >= 0x80) {
                    if (!kept.empty()) break;
                    // Its length only: the text may be a password.
                    if (std::getenv("TOLVEX_DEBUG")) std::fprintf(stderr, "tolvex: ime text of %d bytes\n", n);
                    InjectUtf8(text, n);
                    explicit_bzero(text, sizeof text);
                    g_waitingInput.pop_front();
                    continue;
                }
            }
        }
        kept.push_back(event);
        g_waitingInput.pop_front();
    }
    // What Xlib's queue holds came before the waiting input (a click passes straight on only
    // while no key waits, and the read above may have queued one just before the keys that
    // follow it): it stays ahead of what goes back, or keys typed right after a click would
    // reach the GUI before the click that chose their box.
    if (!kept.empty()) {
        std::vector<XEvent> order;
        while (QLength(g_display) > 0) {
            XNextEvent(g_display, &event);
            order.push_back(event);
        }
        order.insert(order.end(), kept.begin(), kept.end());
        kept.swap(order);
    }
    // Put back in reverse: each goes to the head of the queue.
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) XPutBackEvent(g_display, &*it);
}

void InstallWindowHooks() {
    irr::IrrlichtDevice* device = g_liveMain.GetDevice();
    if (!device) return;
    const irr::video::SExposedVideoData data = device->getVideoDriver()->getExposedVideoData();
    InstallWindowHooksOn(static_cast<Display*>(data.OpenGLLinux.X11Display),
                         data.OpenGLLinux.X11Window);
}

void RemoveWindowHooks() {
    if (!g_display) return;
    // After the display's loss the dead connection converts no more events, and the input
    // context lived on the server: there is nothing to give back or destroy.
    const bool reachable = !DisplayLost();
    for (int type : kHookedTypes) {
        if (reachable) XESetWireToEvent(g_display, type, g_previous[type]);
        g_previous[type] = nullptr;
    }
    g_waitingInput.clear();
    if (reachable) {
        if (g_xic) XDestroyIC(g_xic);
        if (g_xim) XCloseIM(g_xim);
    }
    g_xic = nullptr;
    g_xim = nullptr;
    g_imeOpen = false;
    CloseDisplay(g_ownDisplay);
    g_ownDisplay = nullptr;
    g_display = nullptr;
    g_mainWindow = 0;
    SetHidden(0);
}

uint8_t MainWindowHidden() { return g_hidden; }

constexpr uint32_t kInputPassMs = 15;

bool WaitForMainWindowInput(uint32_t ms) {
    // A lost server's socket reads as ready for ever: no input comes from it.
    if (!g_display || DisplayLost()) {
        platform::SleepMs(ms);
        return false;
    }
    // Input already read from the connection waits for the device or the input context: a
    // GUI pass's time, never a busy loop should nothing take it.
    if (!g_waitingInput.empty() || XEventsQueued(g_display, QueuedAlready) > 0) {
        platform::SleepMs((std::min)(ms, kInputPassMs));
        return true;
    }
    XFlush(g_display);
    pollfd p{ConnectionNumber(g_display), POLLIN, 0};
    // A signal (the stop request) ends the wait as input does.
    return poll(&p, 1, int(ms)) != 0;
}

// Through our own connection: the device's is busy reading events.
void HideMainWindow() {
    if (!g_ownDisplay || DisplayLost()) return;
    Display* d = g_ownDisplay;
    const char* tip = kTrayTip;
    XChangeProperty(d, g_mainWindow, XInternAtom(d, "_NET_WM_ICON_NAME", False),
                    XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(tip), int(std::strlen(tip)));
    if (WindowManagerRuns(d))
        XIconifyWindow(d, g_mainWindow, DefaultScreen(d));
    else
        XUnmapWindow(d, g_mainWindow);
    // Synchronous, so that the window is gone for every client once the close is handled.
    XSync(d, False);
    SetHidden(1);
}

void SetGameVolumeHooks(void (*muteWhileHidden)(bool hidden)) {
    // A mute the hook being replaced set is its own to lift.
    void (*previous)(bool) = g_muteWhileHidden.exchange(muteWhileHidden);
    if (previous && previous != muteWhileHidden) previous(false);
    if (muteWhileHidden) muteWhileHidden(g_hidden != 0);
}

void SetMainWindowIcons() {
    if (!MainWindowReachable()) return;
    // Our 32 x 32 mark: a yellow T on a blue ground (ARGB, size first).
    constexpr int n = 32;
    std::vector<unsigned long> icon(2 + n * n);
    icon[0] = icon[1] = n;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) {
            const bool bar = y >= 5 && y < 10 && x >= 5 && x < 27;
            const bool stem = y >= 10 && y < 27 && x >= 13 && x < 19;
            icon[2 + y * n + x] = (bar || stem) ? 0xFFFFD228ul : 0xFF1E3C8Cul;
        }
    XChangeProperty(g_display, g_mainWindow, XInternAtom(g_display, "_NET_WM_ICON", False),
                    XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(icon.data()), int(icon.size()));
    XFlush(g_display);
}

uint32_t SetMainWindowResizable(uint8_t resizable) {
    if (!MainWindowReachable()) return 1;
    XWindowAttributes a;
    if (!XGetWindowAttributes(g_display, g_mainWindow, &a)) return 1;
    XSizeHints* hints = XAllocSizeHints();
    if (!hints) return 1;
    if (!resizable) {
        hints->flags = PMinSize | PMaxSize;
        hints->min_width = hints->max_width = a.width;
        hints->min_height = hints->max_height = a.height;
    }
    XSetWMNormalHints(g_display, g_mainWindow, hints);
    XFree(hints);
    XFlush(g_display);
    return 0;
}

uint32_t ShowMainWindow(int32_t x, int32_t y, int32_t width, int32_t height) {
    if (!MainWindowReachable() || width <= 0 || height <= 0) return 1;
    // The size given is the outer one: the window manager's frame takes its part.
    OuterRect outer;
    XWindowAttributes client;
    int frameW = 0, frameH = 0;
    if (ReadOuterRect(g_display, g_mainWindow, &outer) && XGetWindowAttributes(g_display, g_mainWindow, &client)) {
        frameW = (std::max)(0, outer.width - client.width);
        frameH = (std::max)(0, outer.height - client.height);
    }
    // A hidden window keeps its place for when the user shows it, and stays hidden: only
    // the user brings it back.
    if (!g_hidden) XMapRaised(g_display, g_mainWindow);
    // A window manager places the frame's corner at the position asked for (north-west
    // gravity); without one the window's own border is the outer edge.
    XMoveResizeWindow(g_display, g_mainWindow, x, y, unsigned((std::max)(1, width - frameW)),
                      unsigned((std::max)(1, height - frameH)));
    XFlush(g_display);
    return 0;
}

uint32_t GetMainWindowRect(int32_t* x, int32_t* y, int32_t* width, int32_t* height) {
    if (!MainWindowReachable()) return 1;
    OuterRect outer;
    if (!ReadOuterRect(g_display, g_mainWindow, &outer)) return 1;
    if (x) *x = outer.x;
    if (y) *y = outer.y;
    if (width) *width = outer.width;
    if (height) *height = outer.height;
    return 0;
}

void WaitForMainWindowFrame(uint32_t limitMs) {
    if (!MainWindowReachable() || !WindowManagerRuns(g_display)) return;
    const uint32_t start = platform::TickCount();
    do {
        XSync(g_display, False);
        if (TopLevelOf(g_display, g_mainWindow) != g_mainWindow) return;
        platform::SleepMs(5);
    } while (platform::TicksSince(platform::TickCount(), start) < limitMs);
}

void StartButtonCooldowns() { AddTimer(TickButtonCooldowns, 0, 500, 0, 0); }

// A window destroyed during its cool-down is forgotten then: its address may be a new
// window's by the time the cool-down ends.
static bool ForgetCooledWindow(const CEGUI::EventArgs& args) {
    const CEGUI::Window* gone = static_cast<const CEGUI::WindowEventArgs&>(args).window;
    std::lock_guard<CLock> lock(g_cooldownLock);
    for (Cooldown& c : g_cooldowns)
        if (c.window == gone) c.window = nullptr;
    return false;
}

void AddButtonCooldown(CEGUI::Window* window, uint32_t ticks) {
    std::lock_guard<CLock> lock(g_cooldownLock);
    if (window)
        window->subscribeEvent(CEGUI::Window::EventDestructionStarted, CEGUI::Event::Subscriber(ForgetCooledWindow));
    g_cooldowns.push_back({window, ticks});
}

void TickButtonCooldowns(TimerArg) {
    std::lock_guard<CLock> lock(g_cooldownLock);
    for (auto it = g_cooldowns.begin(); it != g_cooldowns.end();) {
        // A window destroyed meanwhile (its dialog closed) was forgotten: dropped, not touched.
        if (!it->window || it->ticks <= 1) {
            if (it->window) {
                it->window->setEnabled(true);
                ActivateInPlace(it->window);
            }
            it = g_cooldowns.erase(it);
        } else {
            --it->ticks;
            ++it;
        }
    }
}

std::string ParseAnnouncementAddress(const std::string& notice) {
    const size_t start = notice.find("startup=");
    size_t end = notice.find("[public]");
    if (end == std::string::npos) end = notice.size();
    if (start == std::string::npos || start >= end) return {};
    return notice.substr(start + 8, end - start - 8);
}

std::string CheckedAnnouncementAddress(const std::string& address) {
    const char* blank = " \t\r\n";
    const size_t first = address.find_first_not_of(blank);
    if (first == std::string::npos) return {};
    const std::string url = address.substr(first, address.find_last_not_of(blank) - first + 1);
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7F) return {};
    std::string lower = url.substr(0, 8);
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    const size_t scheme = lower.rfind("https://", 0) == 0 ? 8 : lower.rfind("http://", 0) == 0 ? 7 : 0;
    if (scheme == 0 || url.size() == scheme || url[scheme] == '/') return {};
    return url;
}

bool LaunchProcess(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& workDir) {
    if (program.empty()) return false;
    std::vector<std::string> args{program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(&a[0]);
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    // The program ignores SIGPIPE for its X connections (DisplayLoss.h); what it starts
    // gets the default back.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = 0;
    // A name with a slash is that file; only a bare name (a browser setting) is looked up.
    const int failed = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) return false;
    // Reaped at once when it ends, however long it runs: no zombie is left behind.
    std::thread([pid] {
        int status = 0;
        waitpid(pid, &status, 0);
    }).detach();
    return true;
}

void CloseAnnouncementWindow() {
    if (Display* display = OpenDisplay()) {
        auto previous = XSetErrorHandler(IgnoreXError);
        TitledWindows windows(display, kAnnouncementTitle);
        SendCloseRequests(display, windows);
        XSetErrorHandler(previous);
        CloseDisplay(display);
    }
}
