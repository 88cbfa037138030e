// Start-up pieces that need a display: the splash window and finding a program's windows
// by its process id.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/Clock.h"
#include "shell/DetectProc.h"
#include "shell/StartupChecks.h"

// After gtest: Xlib's macros clash with its names.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;
namespace fs = std::filesystem;

namespace {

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

}  // namespace
