// Start-up pieces that need a display: the splash window and finding a program's windows
// by its process id.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/WaitLimit.h"
#include "platform/Clock.h"
#include "emuvs/HostControls.h"
#include "emuvs/SoundOutput.h"
#include "shell/DetectProc.h"
#include "base/LaunchCommandLine.h"
#include "shell/StartupChecks.h"
#include "app/TvxLiveMain.h"
#include "shell/WindowUtils.h"

// After gtest: Xlib's macros clash with its names.
#include <X11/Xatom.h>
#include "tests/support/OwnXServer.h"
#include "tests/support/XWindows.h"
#include <poll.h>

namespace fs = std::filesystem;

namespace {
using testsupport::FindTopLevel;

// The picture the splash shows, read back from the X server as a PPM.
void WriteScreenshot(Display* display, Window window, int w, int h, const fs::path& path) {
    XImage* image = XGetImage(display, window, 0, 0, unsigned(w), unsigned(h), AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << w << " " << h << "\n255\n";
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned long p = XGetPixel(image, x, y);
            out.put(char(p >> 16)).put(char(p >> 8)).put(char(p));
        }
    XDestroyImage(image);
}

TEST(Splash, CentredWithOurPictureAndClosesAfterTwoSeconds) {
    const fs::path dir = fs::path(TOLVEX_TEST_TMP) / ("splash-" + std::to_string(getpid()));
    fs::create_directories(dir / "guidata/splash");
    fs::copy_file(fs::path(TOLVEX_SOURCE_DIR) / "guidata/splash/logo.ppm",
                  dir / "guidata/splash/logo.ppm", fs::copy_options::overwrite_existing);
    const fs::path before = fs::current_path();
    fs::current_path(dir);

    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const size_t threads = testsupport::ThreadCount();
    ShowSplash();
    // A process of its own: no second thread here talks to the X server beside the main one.
    EXPECT_EQ(testsupport::ThreadCount(), threads);
    Window splash = 0;
    XWindowAttributes a{};
    // The splash is a window of the splash process, gone should that process end early.
    std::optional<testsupport::XErrorsIgnored> ignored(std::in_place, display);
    // The splash paints on its first Expose: wait for its picture.
    unsigned long centre = 0xFFFFFF;
    const auto limit = std::chrono::steady_clock::now() + testsupport::kWaitLimit;
    for (; std::chrono::steady_clock::now() < limit; usleep(1000)) {
        if (!splash) splash = FindTopLevel(display, "TolVEX!Logo");
        if (!splash || !XGetWindowAttributes(display, splash, &a) || a.map_state != IsViewable)
            continue;
        XImage* px = XGetImage(display, splash, 4, 4, 1, 1, AllPlanes, ZPixmap);
        if (!px) continue;
        centre = XGetPixel(px, 0, 0) & 0xFFFFFF;
        XDestroyImage(px);
        if (centre != 0xFFFFFF) break;
    }
    ASSERT_NE(splash, 0u);
    EXPECT_NE(centre, 0xFFFFFFu) << "the picture was never drawn";
    EXPECT_EQ(a.width, 360);
    EXPECT_EQ(a.height, 140);
    Window child = 0;
    int x = 0, y = 0;
    XTranslateCoordinates(display, splash, DefaultRootWindow(display), 0, 0, &x, &y, &child);
    EXPECT_EQ(x, (DisplayWidth(display, 0) - 360) / 2);
    EXPECT_EQ(y, (DisplayHeight(display, 0) - 140) / 2);
    WriteScreenshot(display, splash, a.width, a.height, fs::path(TOLVEX_TEST_TMP) / "splash.ppm");
    ignored.reset();

    const uint64_t start = platform::MonotonicMicros();
    CloseSplash();
    EXPECT_GE(platform::MonotonicMicros() - start, 2000000u);
    XSync(display, False);
    EXPECT_EQ(FindTopLevel(display, "TolVEX!Logo"), 0u);
    CloseSplash();  // a second close does nothing

    // Without a display there is no splash and nothing to wait for.
    const std::string name = DisplayString(display);
    unsetenv("DISPLAY");
    ShowSplash();
    const uint64_t again = platform::MonotonicMicros();
    CloseSplash();
    EXPECT_LT(platform::MonotonicMicros() - again, 1000000u);
    setenv("DISPLAY", name.c_str(), 1);
    XCloseDisplay(display);
    fs::current_path(before);
}

// The program's clock stands still until the suite's wait limit: the five seconds the
// program gives a program to close pass only if it never does.
std::chrono::steady_clock::time_point g_clockFrozenUntil;
uint32_t FrozenClock() { return std::chrono::steady_clock::now() < g_clockFrozenUntil ? 0 : 10000; }

// A window that says it belongs to `pid`, and one that belongs to no one.
Window PidWindow(Display* display, long pid, bool map) {
    Window w = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 50, 50, 0, 0, 0);
    if (pid) {
        XChangeProperty(display, w, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
    }
    Atom del = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, w, &del, 1);
    if (map) XMapWindow(display, w);
    return w;
}

// Window ids from a pipe until `count` came, the writer closed it or `limit` passed.
std::vector<Window> ReadWindows(int fd, size_t count, std::chrono::steady_clock::time_point limit) {
    std::vector<char> bytes;
    while (bytes.size() < count * sizeof(Window)) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
        pollfd p{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) break;
        char buffer[64];
        const ssize_t n = read(fd, buffer, std::min(sizeof buffer, count * sizeof(Window) - bytes.size()));
        if (n <= 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    std::vector<Window> windows(bytes.size() / sizeof(Window));
    std::memcpy(windows.data(), bytes.data(), windows.size() * sizeof(Window));
    return windows;
}

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// A download program's windows are the ones its process made: a child with a connection of
// its own shows one and keeps one hidden, and ends at the first close request, naming the
// windows the requests reached. Beside them this process shows a window that claims the
// child's process id, and one that names none: neither is the child's.
TEST(DetectProc, WindowsOfAProcessGetACloseRequest) {
    // One limit for every wait of the test, so that a failure ends well inside its time.
    const auto limit = std::chrono::steady_clock::now() + testsupport::kWaitLimit;
    int up[2];
    ASSERT_EQ(pipe(up), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(up[0]);
        Display* own = XOpenDisplay(nullptr);
        if (!own) _exit(1);
        XSetErrorHandler(IgnoreXError);
        const Atom del = XInternAtom(own, "WM_DELETE_WINDOW", False);
        const Window made[] = {PidWindow(own, getpid(), true), PidWindow(own, getpid(), false)};
        XSync(own, False);
        if (write(up[1], made, sizeof made) != ssize_t(sizeof made)) _exit(1);
        std::vector<Window> reached;
        while (reached.empty() && std::chrono::steady_clock::now() < limit) {
            pollfd p{ConnectionNumber(own), POLLIN, 0};
            if (!XPending(own)) poll(&p, 1, 100);
            // After the first request, whatever the server already holds for us.
            for (bool more = true; more;) {
                while (XPending(own)) {
                    XEvent event;
                    XNextEvent(own, &event);
                    if (event.type == ClientMessage && Atom(event.xclient.data.l[0]) == del)
                        reached.push_back(event.xclient.window);
                }
                more = !reached.empty() && (XSync(own, False), XPending(own) > 0);
            }
        }
        const ssize_t size = ssize_t(reached.size() * sizeof(Window));
        _exit(write(up[1], reached.data(), size_t(size)) == size ? 0 : 1);
    }
    close(up[1]);
    // The child ends at its close request or its limit; should the test stop before, now.
    struct Reaper {
        pid_t pid;
        bool reaped = false;
        ~Reaper() {
            if (!reaped) testsupport::WaitExit(pid, std::chrono::seconds(0));  // killed
        }
    } child{pid};
    const std::vector<Window> made = ReadWindows(up[0], 2, limit);
    ASSERT_EQ(made.size(), 2u) << "the child made no windows";
    const Window visible = made[0], hidden = made[1];

    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const Window claims = PidWindow(display, pid, true);
    const Window nameless = PidWindow(display, 0, true);
    XSync(display, False);

    CMainWindowIterator visibleOnly(display, pid, true, 8);
    EXPECT_EQ(visibleOnly.First(), visible);
    EXPECT_EQ(visibleOnly.Next(), 0u);
    CMainWindowIterator all(display, pid, false, 8);
    EXPECT_EQ(all.First(), visible);
    EXPECT_EQ(all.Next(), hidden);
    EXPECT_EQ(all.Next(), 0u) << "a window that claims the process id is not the process's";
    CMainWindowIterator mine(display, getpid(), false, 8);
    std::vector<Window> ours;
    for (Window w = mine.First(); w; w = mine.Next()) ours.push_back(w);
    for (Window w : {claims, nameless})
        EXPECT_NE(std::find(ours.begin(), ours.end(), w), ours.end()) << "this process's, whatever it claims";
    CWindowIterator one(display, 1);
    EXPECT_NE(one.First(), 0u);
    EXPECT_EQ(one.Count(), 1u) << "the capacity bounds the collection";

    g_clockFrozenUntil = limit;
    platform::SetTickSource(FrozenClock);
    EXPECT_EQ(CloseDownloadPrograms(OwnProcessIdentity(pid), false), 1u)
        << "the child did not end on its close request";
    platform::SetTickSource(nullptr);
    EXPECT_EQ(ReadWindows(up[0], 8, limit), std::vector<Window>{visible}) << "the windows close requests reached";
    close(up[0]);
    XSync(display, False);
    while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        EXPECT_NE(event.type, ClientMessage) << "a close request reached a window of this process";
    }
    child.reaped = true;
    EXPECT_EQ(testsupport::WaitExit(pid, testsupport::kWaitLimit), 0);
    XCloseDisplay(display);
}

// On a 16-bit display the splash shows its picture, each colour cut to the display's bits.
// Every X server a test runs on (the one the test runs under, and one a test starts itself)
// never repeats a held key and takes a new client at once after its last one left.
TEST(TestXServers, NeitherResetNorRepeatKeys) {
    testsupport::OwnXServer own;
    ASSERT_TRUE(own.Start());
    for (const std::string& name : {std::string(std::getenv("DISPLAY")), own.Name()}) {
        Display* first = XOpenDisplay(name.c_str());
        ASSERT_NE(first, nullptr) << name;
        XKeyboardState keyboard{};
        XGetKeyboardControl(first, &keyboard);
        EXPECT_EQ(keyboard.global_auto_repeat, AutoRepeatModeOff) << name;
        // Its last client gone, the server takes the next one at once.
        XCloseDisplay(first);
        Display* next = XOpenDisplay(name.c_str());
        EXPECT_NE(next, nullptr) << name;
        if (next) XCloseDisplay(next);
    }
}

TEST(Splash, PaintsOnASixteenBitDisplay) {
    testsupport::OwnXServer server;
    ASSERT_TRUE(server.Start("640x480x16")) << "no 16-bit Xvfb";
    const fs::path dir = fs::path(TOLVEX_TEST_TMP) / ("splash16-" + std::to_string(getpid()));
    fs::create_directories(dir / "guidata/splash");
    const fs::path logo = fs::path(TOLVEX_SOURCE_DIR) / "guidata/splash/logo.ppm";
    fs::copy_file(logo, dir / "guidata/splash/logo.ppm", fs::copy_options::overwrite_existing);
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    const std::string previous = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    setenv("DISPLAY", server.Name().c_str(), 1);

    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    ASSERT_EQ(DefaultDepth(display, 0), 16);
    // The picture's pixel at (20, 20) in 5-6-5 bits.
    std::ifstream in(logo, std::ios::binary);
    std::string magic;
    int w = 0, h = 0, max = 0;
    in >> magic >> w >> h >> max;
    in.get();
    std::vector<unsigned char> rgb(size_t(w) * size_t(h) * 3);
    in.read(reinterpret_cast<char*>(rgb.data()), std::streamsize(rgb.size()));
    const unsigned char* p = &rgb[(20 * size_t(w) + 20) * 3];
    const unsigned long expected = (unsigned long)(p[0] >> 3) << 11 | (unsigned long)(p[1] >> 2) << 5 | (p[2] >> 3);
    ASSERT_NE(expected, 0xFFFFul) << "the test needs a pixel that is not white";

    ShowSplash();
    unsigned long seen = 0xFFFF;
    Window splash = 0;
    std::optional<testsupport::XErrorsIgnored> ignored(std::in_place, display);  // the splash process's window
    const auto limit = std::chrono::steady_clock::now() + testsupport::kWaitLimit;
    for (; seen != expected && std::chrono::steady_clock::now() < limit; usleep(1000)) {
        if (!splash) splash = FindTopLevel(display, "TolVEX!Logo");
        XWindowAttributes a{};
        if (!splash || !XGetWindowAttributes(display, splash, &a) || a.map_state != IsViewable) continue;
        XImage* px = XGetImage(display, splash, 20, 20, 1, 1, AllPlanes, ZPixmap);
        if (!px) continue;
        seen = XGetPixel(px, 0, 0) & 0xFFFF;
        XDestroyImage(px);
    }
    ignored.reset();
    ASSERT_NE(splash, 0u);
    EXPECT_EQ(seen, expected) << "the picture was never drawn";
    CloseSplash();
    XCloseDisplay(display);
    setenv("DISPLAY", previous.c_str(), 1);
    fs::current_path(before);
    fs::remove_all(dir);
}

// The device's connection (hooked) and the desktop's (the test).
struct TwoConnections {
    Display* device = XOpenDisplay(nullptr);
    Display* desktop = XOpenDisplay(nullptr);
    ~TwoConnections() {
        XCloseDisplay(device);
        XCloseDisplay(desktop);
    }
    Window MakeWindow(const char* title) {
        Window w = XCreateSimpleWindow(device, DefaultRootWindow(device), 0, 0, 200, 100, 0, 0, 0);
        // Titles as today's programs set them: _NET_WM_NAME in UTF-8.
        XChangeProperty(device, w, XInternAtom(device, "_NET_WM_NAME", False),
                        XInternAtom(device, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title), int(std::strlen(title)));
        Atom del = XInternAtom(device, "WM_DELETE_WINDOW", False);
        XSetWMProtocols(device, w, &del, 1);
        XSelectInput(device, w, StructureNotifyMask | KeyPressMask | KeyReleaseMask);
        XMapWindow(device, w);
        XSync(device, False);
        Drain();
        return w;
    }
    void SendClose(Window w) { testsupport::SendCloseRequest(desktop, w); }
    void SendKey(Window w, unsigned int state) {
        XEvent e{};
        e.xkey.type = KeyPress;
        e.xkey.window = w;
        e.xkey.root = DefaultRootWindow(desktop);
        e.xkey.state = state;
        e.xkey.keycode = XKeysymToKeycode(desktop, 'a');
        e.xkey.same_screen = True;
        XSendEvent(desktop, w, False, KeyPressMask, &e);
        e.xkey.type = KeyRelease;
        XSendEvent(desktop, w, False, KeyPressMask | KeyReleaseMask, &e);
        XSync(desktop, False);
    }
    // What the device would read: the events left after the hooks.
    std::vector<int> Drain() {
        XSync(device, False);
        std::vector<int> types;
        while (XPending(device)) {
            XEvent e;
            XNextEvent(device, &e);
            types.push_back(e.type);
        }
        return types;
    }
    int MapState(Window w) {
        XWindowAttributes a{};
        XGetWindowAttributes(desktop, w, &a);
        return a.map_state;
    }
};

int CountOf(const std::vector<int>& types, int type) {
    return int(std::count(types.begin(), types.end(), type));
}

// A stand-in window manager with a 24-pixel title bar: it frames each window that asks to
// be mapped and, as window managers do for north-west gravity, puts the frame's corner
// where a window asks to move.
class TitleBarManager {
public:
    static constexpr int kTitle = 24;

    TitleBarManager() : display_(XOpenDisplay(nullptr)) {
        if (!display_) return;
        const Window root = DefaultRootWindow(display_);
        XSelectInput(display_, root, SubstructureRedirectMask | SubstructureNotifyMask);
        char name[32];
        std::snprintf(name, sizeof name, "WM_S%d", DefaultScreen(display_));
        owner_ = XCreateSimpleWindow(display_, root, 0, 0, 1, 1, 0, 0, 0);
        XSetSelectionOwner(display_, XInternAtom(display_, name, False), owner_, CurrentTime);
        XSync(display_, False);
        thread_ = std::thread([this] { Run(); });
    }
    ~TitleBarManager() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (display_) XCloseDisplay(display_);  // the frames go, the windows return to the root
    }
    bool ok() const { return display_ != nullptr; }
    int configured() const { return configured_; }

private:
    void Run() {
        while (!stop_) {
            pollfd p{ConnectionNumber(display_), POLLIN, 0};
            if (!XPending(display_)) poll(&p, 1, 20);
            while (XPending(display_)) {
                XEvent e;
                XNextEvent(display_, &e);
                if (e.type == MapRequest) Frame(e.xmaprequest.window);
                if (e.type == ConfigureRequest) Configure(e.xconfigurerequest);
            }
        }
    }
    void Frame(Window client) {
        XWindowAttributes a{};
        XGetWindowAttributes(display_, client, &a);
        const Window frame = XCreateSimpleWindow(display_, DefaultRootWindow(display_), a.x, a.y,
                                                 unsigned(a.width), unsigned(a.height + kTitle), 0, 0, 0x3050A0);
        XSelectInput(display_, frame, SubstructureRedirectMask);
        XAddToSaveSet(display_, client);
        XReparentWindow(display_, client, frame, 0, kTitle);
        XMapWindow(display_, frame);
        XMapWindow(display_, client);
        XSync(display_, False);
        frames_.push_back({client, frame});
    }
    void Configure(const XConfigureRequestEvent& r) {
        Window frame = 0;
        for (auto& f : frames_)
            if (f.first == r.window) frame = f.second;
        if (!frame) {
            XWindowChanges c{r.x, r.y, r.width, r.height, r.border_width, r.above, r.detail};
            XConfigureWindow(display_, r.window, unsigned(r.value_mask), &c);
        } else {
            XWindowAttributes fa{}, ca{};
            XGetWindowAttributes(display_, frame, &fa);
            XGetWindowAttributes(display_, r.window, &ca);
            const int x = (r.value_mask & CWX) ? r.x : fa.x, y = (r.value_mask & CWY) ? r.y : fa.y;
            const int w = (r.value_mask & CWWidth) ? r.width : ca.width;
            const int h = (r.value_mask & CWHeight) ? r.height : ca.height;
            XMoveResizeWindow(display_, frame, x, y, unsigned(w), unsigned(h + kTitle));
            XResizeWindow(display_, r.window, unsigned(w), unsigned(h));
        }
        XSync(display_, False);
        if (r.value_mask & (CWX | CWY | CWWidth | CWHeight)) ++configured_;
    }

    Display* display_;
    Window owner_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> configured_{0};
    std::vector<std::pair<Window, Window>> frames_;
};

// Under a window manager with a title bar, the rectangle read is the outer one, and
// showing the window at what was read leaves it where it was: no creeping at each start.
TEST(WindowHooks, PlacementUsesTheOuterRectangleUnderAWindowManager) {
    Display* device = XOpenDisplay(nullptr);
    ASSERT_NE(device, nullptr);
    TitleBarManager manager;
    ASSERT_TRUE(manager.ok());
    const Window main = XCreateSimpleWindow(device, DefaultRootWindow(device), 40, 50, 300, 176, 0, 0, 0);
    XMapWindow(device, main);
    XSync(device, False);
    InstallWindowHooksOn(device, main);
    WaitForMainWindowFrame(20000);

    auto waitConfigured = [&](int before) {
        const auto limit = std::chrono::steady_clock::now() + testsupport::kWaitLimit;
        while (manager.configured() == before && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        XSync(device, False);
    };
    using Rect = std::vector<int32_t>;
    auto read = [] {
        Rect r(4, 0);
        EXPECT_EQ(GetMainWindowRect(&r[0], &r[1], &r[2], &r[3]), 0u);
        return r;
    };
    EXPECT_EQ(read(), Rect({40, 50, 300, 176 + TitleBarManager::kTitle})) << "the frame counts";

    int before = manager.configured();
    ASSERT_EQ(ShowMainWindow(100, 108, 300, 200), 0u);
    waitConfigured(before);
    EXPECT_EQ(read(), Rect({100, 108, 300, 200}));
    XWindowAttributes inside{};
    XGetWindowAttributes(device, main, &inside);
    EXPECT_EQ(inside.height, 200 - TitleBarManager::kTitle) << "the title bar takes its part of the height";
    // Three starts: each shows the window where the last one read it.
    for (int start = 0; start < 3; ++start) {
        const Rect r = read();
        before = manager.configured();
        ASSERT_EQ(ShowMainWindow(r[0], r[1], r[2], r[3]), 0u);
        waitConfigured(before);
        EXPECT_EQ(read(), Rect({100, 108, 300, 200})) << "start " << start;
    }
    RemoveWindowHooks();
    XCloseDisplay(device);
}

TEST(WindowHooks, CloseHidesAndMutesShowingRestoresAltDropped) {
    TwoConnections x;
    ASSERT_TRUE(x.device && x.desktop);
    const Window main = x.MakeWindow("main");
    g_launchMode = kLaunchOrdinary;
    g_liveMain.loopMode = kLoopPlay;
    InitSoundOutput(44100, 735, nullptr);
    SetGameVolumeHooks(MuteGameWhileHidden);  // as the main object does at start
    SetGameVolume(0.75f);
    ASSERT_FLOAT_EQ(GetGameVolume(), 0.75f);
    InstallWindowHooksOn(x.device, main);

    x.SendClose(main);
    EXPECT_EQ(CountOf(x.Drain(), ClientMessage), 0) << "the close request never reaches the device";
    EXPECT_EQ(MainWindowHidden(), 1);
    EXPECT_EQ(x.MapState(main), IsUnmapped);
    EXPECT_FLOAT_EQ(GetGameVolume(), 0.0f);
    char* iconName = nullptr;
    XTextProperty icon{};
    XGetTextProperty(x.desktop, main, &icon, XInternAtom(x.desktop, "_NET_WM_ICON_NAME", False));
    ASSERT_NE(icon.value, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(icon.value), icon.nitems), kTrayTip);
    XFree(icon.value);
    (void)iconName;

    XMapWindow(x.desktop, main);
    XSync(x.desktop, False);
    EXPECT_EQ(CountOf(x.Drain(), MapNotify), 1);
    EXPECT_EQ(MainWindowHidden(), 0);
    EXPECT_FLOAT_EQ(GetGameVolume(), 0.75f);

    x.SendKey(main, Mod1Mask);
    const std::vector<int> withAlt = x.Drain();
    EXPECT_EQ(CountOf(withAlt, KeyPress) + CountOf(withAlt, KeyRelease), 0);
    x.SendKey(main, ShiftMask);
    XSync(x.device, False);
    PumpImeText();  // the keys wait for the input context, then go on to the device
    const std::vector<int> plain = x.Drain();
    EXPECT_EQ(CountOf(plain, KeyPress), 1);
    EXPECT_EQ(CountOf(plain, KeyRelease), 1);

    // Placement, frame and icon of the hooked window.
    EXPECT_EQ(ShowMainWindow(10, 20, 300, 200), 0u);
    XSync(x.device, False);
    int32_t left = 0, top = 0, width = 0, height = 0;
    EXPECT_EQ(GetMainWindowRect(&left, &top, &width, &height), 0u);
    EXPECT_EQ(std::vector<int32_t>({left, top, width, height}), std::vector<int32_t>({10, 20, 300, 200}));
    EXPECT_EQ(GetMainWindowRect(nullptr, nullptr, nullptr, &height), 0u);
    EXPECT_EQ(SetMainWindowResizable(0), 0u);
    XSync(x.device, False);  // the hints reach the server before the other connection reads them
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(x.desktop, main, &hints, &supplied));
    EXPECT_EQ(hints.min_width, 300);
    EXPECT_EQ(hints.max_height, 200);
    EXPECT_EQ(SetMainWindowResizable(1), 0u);
    XSync(x.device, False);
    ASSERT_TRUE(XGetWMNormalHints(x.desktop, main, &hints, &supplied));
    EXPECT_EQ(hints.flags & (PMinSize | PMaxSize), 0);
    SetMainWindowIcons();
    XSync(x.device, False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(x.desktop, main, XInternAtom(x.desktop, "_NET_WM_ICON", False), 0, 4096,
                       False, XA_CARDINAL, &type, &format, &count, &after, &data);
    EXPECT_EQ(count, 2u + 32 * 32);
    if (data) XFree(data);
    RemoveWindowHooks();
    EXPECT_EQ(ShowMainWindow(0, 0, 10, 10), 1u) << "no main window after the hooks are gone";

    // In launch mode 1 the close request goes through, and the device ends.
    g_launchMode = kLaunchReplay;
    InstallWindowHooksOn(x.device, main);
    x.SendClose(main);
    EXPECT_EQ(CountOf(x.Drain(), ClientMessage), 1);
    EXPECT_EQ(MainWindowHidden(), 0);
    RemoveWindowHooks();
    g_launchMode = kLaunchOrdinary;
    g_liveMain.loopMode = kLoopGui;
    ReleaseSoundOutput();
}

// Keys reach the device only through the input context's pump, in the order typed: text
// the context makes (a Chinese key) waits until the keys before it reached the device.
TEST(WindowHooks, TypedTextKeepsItsOrder) {
    TwoConnections x;
    ASSERT_TRUE(x.device && x.desktop);
    const Window main = x.MakeWindow("main");
    InstallWindowHooksOn(x.device, main);
    // A key of its own for U+4E2D on a spare code, as a layout with the symbol has.
    int low = 0, high = 0, perCode = 0;
    XDisplayKeycodes(x.desktop, &low, &high);
    KeySym* map = XGetKeyboardMapping(x.desktop, KeyCode(low), high - low + 1, &perCode);
    int spare = high;
    while (spare > low && map[(spare - low) * perCode] != NoSymbol) --spare;
    XFree(map);
    KeySym chinese[2] = {0x01004E2D, 0x01004E2D};
    XChangeKeyboardMapping(x.desktop, spare, 2, chinese, 1);
    XSync(x.desktop, False);
    auto send = [&](unsigned keycode) {
        XEvent e{};
        e.xkey.type = KeyPress;
        e.xkey.window = main;
        e.xkey.root = DefaultRootWindow(x.desktop);
        e.xkey.keycode = keycode;
        e.xkey.same_screen = True;
        XSendEvent(x.desktop, main, False, KeyPressMask, &e);
    };
    send(XKeysymToKeycode(x.desktop, 'a'));
    send(unsigned(spare));
    send(XKeysymToKeycode(x.desktop, 'b'));
    XSync(x.desktop, False);
    XSync(x.device, False);
    XPending(x.device);
    EXPECT_EQ(CountOf(x.Drain(), KeyPress), 0) << "the device's own read leaves the keys waiting";
    PumpImeText();
    EXPECT_EQ(CountOf(x.Drain(), KeyPress), 1) << "only the key before the text";
    PumpImeText();  // the text goes to the GUI, then the key after it to the device
    EXPECT_EQ(CountOf(x.Drain(), KeyPress), 1);
    PumpImeText();
    EXPECT_EQ(CountOf(x.Drain(), KeyPress), 0);
    RemoveWindowHooks();
    KeySym none[2] = {NoSymbol, NoSymbol};
    XChangeKeyboardMapping(x.desktop, spare, 2, none, 1);
    XSync(x.desktop, False);
}

// A click and the keys typed right after it, read together by the pump: the device gets
// the click first (the box it chooses then takes the keys).
TEST(WindowHooks, AClickReadWithTheKeysAfterItStaysAheadOfThem) {
    TwoConnections x;
    ASSERT_TRUE(x.device && x.desktop);
    const Window main = x.MakeWindow("main");
    XSelectInput(x.device, main, StructureNotifyMask | KeyPressMask | KeyReleaseMask | ButtonPressMask);
    XSync(x.device, False);
    InstallWindowHooksOn(x.device, main);
    XEvent click{};
    click.xbutton.type = ButtonPress;
    click.xbutton.window = main;
    click.xbutton.root = DefaultRootWindow(x.desktop);
    click.xbutton.button = Button1;
    click.xbutton.same_screen = True;
    XSendEvent(x.desktop, main, False, ButtonPressMask, &click);
    x.SendKey(main, 0);
    XSync(x.device, False);  // read: the click passes on, the key waits
    PumpImeText();
    EXPECT_EQ(x.Drain(), (std::vector<int>{ButtonPress, KeyPress, KeyRelease}));
    RemoveWindowHooks();
}

TEST(WindowHooks, CloseAnnouncementWindowClosesOnlyItsTitle) {
    TwoConnections x;
    ASSERT_TRUE(x.device && x.desktop);
    const Window announcement = x.MakeWindow(kAnnouncementTitle);
    x.MakeWindow("TolVEX平台公告 (2)");
    x.MakeWindow("other");
    CloseAnnouncementWindow();
    XSync(x.device, False);
    int requests = 0;
    while (XPending(x.device)) {
        XEvent e;
        XNextEvent(x.device, &e);
        if (e.type == ClientMessage) {
            EXPECT_EQ(e.xclient.window, announcement);
            ++requests;
        }
    }
    EXPECT_EQ(requests, 1);
}

}  // namespace
