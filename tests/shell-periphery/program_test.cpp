// The program under Xvfb: the desktop's close request hides the main window and the
// program keeps running; mapped again, it shows; SIGTERM still ends it cleanly.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "tests/app/ProgramFolder.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>

namespace fs = std::filesystem;

namespace {

constexpr char kMainWindowCaption[] = "    TolVEX!    [ Powered by www.tolvex.net ]";

Window FindCaption(Display* display, Window parent, int depth) {
    Window root = 0, up = 0, *children = nullptr, found = 0;
    unsigned int count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count)) return 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name && std::strcmp(name, kMainWindowCaption) == 0)
            found = children[i];
        if (name) XFree(name);
        if (!found && depth > 0) found = FindCaption(display, children[i], depth - 1);
    }
    if (children) XFree(children);
    return found;
}

template <typename Done>
bool WaitFor(Done done, int seconds) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

int MapState(Display* display, Window window) {
    XWindowAttributes a{};
    XGetWindowAttributes(display, window, &a);
    return a.map_state;
}

TEST(ProgramWindow, CloseRequestHidesAndTheProgramGoesOn) {
    const fs::path folder = testapp::MakeProgramFolder("shellperiph-program", true);
    const fs::path err = folder / "run.err";
    const pid_t pid = testapp::StartProgram(folder / "tolvex", {}, {"TOLVEX_DEBUG=1", "TOLVEX_NO_MSGBOX=1"}, err);
    ASSERT_GT(pid, 0);
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    Window window = 0;
    const bool up = WaitFor(
        [&] {
            if (testapp::ReadText(err).find("tolvex: first frame drawn") == std::string::npos) return false;
            window = FindCaption(display, DefaultRootWindow(display), 1);
            return window != 0;
        },
        60);
    if (!up) kill(pid, SIGKILL);
    ASSERT_TRUE(up) << testapp::ReadText(err);

    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    XSendEvent(display, window, False, NoEventMask, &close);
    XSync(display, False);
    EXPECT_TRUE(WaitFor([&] { return MapState(display, window) == IsUnmapped; }, 30));
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the program keeps running";

    XMapWindow(display, window);
    XSync(display, False);
    EXPECT_TRUE(WaitFor([&] { return MapState(display, window) == IsViewable; }, 30));
    EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0);

    XCloseDisplay(display);
    kill(pid, SIGTERM);
    EXPECT_EQ(testapp::WaitExit(pid, std::chrono::seconds(60)), 0) << testapp::ReadText(err);
}

}  // namespace
