// The test support's readers of other clients' windows (XWindows.h, WindowGrab.h) on a window
// that is gone by the time they read it: they find nothing, and the test process goes on
// (Xlib's default handler ends it on the BadWindow). Their guard ignores only the errors of
// its own connection, and gives the handler back once the last guard ends, in whatever order
// guards of several threads end.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <thread>

#include "tests/support/ChildProcess.h"
#include "tests/support/WaitLimit.h"

// After gtest: Xlib's macros (None, Bool, Status) clash with its names.
#include "tests/support/WindowGrab.h"

namespace {

using testsupport::XErrorsIgnored;

// A window of another connection, named and shown, then destroyed there: its id names
// nothing on the server any more.
Window GoneWindow(Display* other, const char* name) {
    const Window window = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 64, 48, 0, 0, 0xFFFFFF);
    XStoreName(other, window, name);
    XMapWindow(other, window);
    XSync(other, False);
    return window;
}

TEST(ForeignWindows, ReadersOfAWindowThatIsGoneFindNothing) {
    Display* display = XOpenDisplay(nullptr);
    Display* other = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    ASSERT_NE(other, nullptr);
    const Window window = GoneWindow(other, "Gone soon");
    ASSERT_EQ(testsupport::FindTopLevel(display, "Gone soon"), window);
    ASSERT_EQ(testsupport::FindWindowNamed(display, DefaultRootWindow(display), "Gone"), window);
    ASSERT_EQ(testsupport::MapState(display, window), IsViewable);
    XDestroyWindow(other, window);
    XSync(other, False);

    const unsigned long before = testsupport::IgnoredXErrorCount();
    EXPECT_EQ(testsupport::MapState(display, window), -1);
    EXPECT_FALSE(testsupport::Viewable(display, window));
    EXPECT_EQ(testsupport::GrabWindow(display, window).width, 0);
    testsupport::SendCloseRequest(display, window);
    EXPECT_GE(testsupport::IgnoredXErrorCount() - before, 4u) << "each reader met the window gone";
    EXPECT_EQ(testsupport::FindTopLevel(display, "Gone soon"), 0u);
    XCloseDisplay(other);
    XCloseDisplay(display);
}

// Another client makes and destroys windows as fast as it can, as a program's start-up
// does, while the test lists the windows and reads each one's name: until several windows
// went away between the list and the read.
TEST(ForeignWindows, FindingWhileAnotherClientMakesAndDestroysWindows) {
    const pid_t churn = fork();
    ASSERT_GE(churn, 0);
    if (churn == 0) {
        Display* own = XOpenDisplay(nullptr);
        if (!own) _exit(1);
        const auto limit = std::chrono::steady_clock::now() + testsupport::kWaitLimit;
        while (std::chrono::steady_clock::now() < limit) {
            Window made[16];
            for (Window& w : made) {
                w = XCreateSimpleWindow(own, DefaultRootWindow(own), 0, 0, 10, 10, 0, 0, 0);
                XStoreName(own, w, "Churn");
            }
            XSync(own, False);
            for (Window w : made) XDestroyWindow(own, w);
            XSync(own, False);
        }
        _exit(0);
    }
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const unsigned long before = testsupport::IgnoredXErrorCount();
    const auto limit = std::chrono::steady_clock::now() + testsupport::kWaitLimit;
    while (testsupport::IgnoredXErrorCount() - before < 20 && std::chrono::steady_clock::now() < limit) {
        EXPECT_EQ(testsupport::FindTopLevel(display, "No such window"), 0u);
        EXPECT_EQ(testsupport::FindWindowNamed(display, DefaultRootWindow(display), "No such window"), 0u);
    }
    testsupport::WaitExit(churn, std::chrono::seconds(0));  // killed
    EXPECT_GE(testsupport::IgnoredXErrorCount() - before, 20u)
        << "the other client's windows never went away between a list and a read";
    XCloseDisplay(display);
}

int g_counted = 0;
int CountError(Display*, XErrorEvent*) {
    ++g_counted;
    return 0;
}

// Guards of two connections that end in another order than they began, as guards of two
// threads do: each connection's errors are ignored exactly while a guard of it lives, the
// others' reach the handler the test set, which is back once the last guard ended.
TEST(XErrorsIgnored, OnlyItsConnectionWhileItLivesAndTheHandlerComesBack) {
    Display* first = XOpenDisplay(nullptr);
    Display* second = XOpenDisplay(nullptr);
    Display* other = XOpenDisplay(nullptr);
    ASSERT_TRUE(first && second && other);
    const Window gone = GoneWindow(other, "Gone");
    XDestroyWindow(other, gone);
    XSync(other, False);
    const XErrorHandler before = XSetErrorHandler(CountError);
    // One failing request on `display`: 1 when the test's handler saw its error.
    const auto counted = [&](Display* display) {
        const int start = g_counted;
        XWindowAttributes a{};
        XGetWindowAttributes(display, gone, &a);
        return g_counted - start;
    };

    auto firstGuard = std::make_unique<XErrorsIgnored>(first);
    EXPECT_EQ(counted(first), 0);
    EXPECT_EQ(counted(second), 1);
    {
        const XErrorsIgnored nested(first);
        EXPECT_EQ(counted(first), 0);
    }
    EXPECT_EQ(counted(first), 0) << "the nested guard's end left the outer one";
    auto secondGuard = std::make_unique<XErrorsIgnored>(second);
    firstGuard.reset();
    EXPECT_EQ(counted(second), 0) << "the first guard's end left the second's connection";
    EXPECT_EQ(counted(first), 1);
    EXPECT_EQ(counted(other), 1);
    secondGuard.reset();
    EXPECT_EQ(counted(second), 1);
    EXPECT_EQ(XSetErrorHandler(before), &CountError) << "the test's handler is back";

    XCloseDisplay(other);
    XCloseDisplay(second);
    XCloseDisplay(first);
}

}  // namespace
