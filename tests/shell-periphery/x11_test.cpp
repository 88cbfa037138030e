// Start-up pieces that need a display: the splash window and finding a program's windows
// by its process id.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "emuvs/HostControls.h"
#include "emuvs/SoundOutput.h"
#include "shell/DetectProc.h"
#include "shell/LaunchCommandLine.h"
#include "shell/StartupChecks.h"
#include "shell/TvxLiveMain.h"
#include "shell/WindowUtils.h"

// After gtest: Xlib's macros clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;
namespace fs = std::filesystem;

namespace {

// Xvfb resets when its last client leaves, refusing connections for a moment: one
// connection stays open for the whole program.
class KeepServer : public ::testing::Environment {
public:
    void SetUp() override { display_ = XOpenDisplay(nullptr); }
    void TearDown() override {
        if (display_) XCloseDisplay(display_);
    }

private:
    Display* display_ = nullptr;
};
const auto* const g_keepServer = ::testing::AddGlobalTestEnvironment(new KeepServer);

Window FindTopLevel(Display* display, const char* caption) {
    Window root = 0, parent = 0, *children = nullptr, found = 0;
    unsigned int count = 0;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    for (unsigned int i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name && std::strcmp(name, caption) == 0)
            found = children[i];
        if (name) XFree(name);
    }
    if (children) XFree(children);
    return found;
}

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
    ShowSplash();
    Window splash = 0;
    XWindowAttributes a{};
    // The splash thread paints on its first Expose: wait for its picture, frame by frame.
    unsigned long centre = 0xFFFFFF;
    for (int frame = 0; frame < 2000; ++frame, usleep(1000)) {
        if (!splash) splash = FindTopLevel(display, "TolVEX!Logo");
        if (!splash || !XGetWindowAttributes(display, splash, &a) || a.map_state != IsViewable)
            continue;
        XImage* px = XGetImage(display, splash, 4, 4, 1, 1, AllPlanes, ZPixmap);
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

uint32_t g_steppedNow = 0;
uint32_t SteppedClock() { return g_steppedNow += 600; }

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

TEST(DetectProc, WindowsOfAProcessGetACloseRequest) {
    const fs::path dir = fs::path(TOLVEX_TEST_TMP) / ("winclose-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path copy = dir / "emule.exe";
    fs::copy_file("/usr/bin/sleep", copy, fs::copy_options::overwrite_existing);
    std::string file = copy.string(), seconds = "60";
    char* argv[] = {file.data(), seconds.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, file.c_str(), nullptr, nullptr, argv, environ), 0);

    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const Window visible = PidWindow(display, pid, true);
    const Window hidden = PidWindow(display, pid, false);
    const Window other = PidWindow(display, pid + 100000, true);
    PidWindow(display, 0, true);
    XSync(display, False);

    CMainWindowIterator visibleOnly(display, pid, true, 8);
    EXPECT_EQ(visibleOnly.First(), visible);
    EXPECT_EQ(visibleOnly.Next(), 0u);
    CMainWindowIterator all(display, pid, false, 8);
    EXPECT_EQ(all.First(), visible);
    EXPECT_EQ(all.Next(), hidden);
    EXPECT_EQ(all.Next(), 0u);
    CWindowIterator one(display, 1);
    EXPECT_NE(one.First(), 0u);
    EXPECT_EQ(one.Count(), 1u) << "the capacity bounds the collection";
    (void)other;

    platform::SetTickSource(SteppedClock);
    EXPECT_EQ(CloseDownloadPrograms(pid, true), 1u);
    platform::SetTickSource(nullptr);
    int requests = 0;
    while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == ClientMessage &&
            Atom(event.xclient.data.l[0]) == XInternAtom(display, "WM_DELETE_WINDOW", False)) {
            EXPECT_EQ(event.xclient.window, visible);
            ++requests;
        }
    }
    EXPECT_EQ(requests, 1);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status));
    XCloseDisplay(display);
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
    void SendClose(Window w) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(desktop, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(XInternAtom(desktop, "WM_DELETE_WINDOW", False));
        XSendEvent(desktop, w, False, NoEventMask, &e);
        XSync(desktop, False);
    }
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

TEST(WindowHooks, CloseHidesAndMutesShowingRestoresAltDropped) {
    TwoConnections x;
    ASSERT_TRUE(x.device && x.desktop);
    const Window main = x.MakeWindow("main");
    g_launchMode = kLaunchOrdinary;
    g_liveMain.loopMode = kLoopPlay;
    InitSoundOutput(44100, 735, nullptr);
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
    XSizeHints hints{};
    long supplied = 0;
    ASSERT_TRUE(XGetWMNormalHints(x.desktop, main, &hints, &supplied));
    EXPECT_EQ(hints.min_width, 300);
    EXPECT_EQ(hints.max_height, 200);
    EXPECT_EQ(SetMainWindowResizable(1), 0u);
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
