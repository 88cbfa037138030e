// Windows of separately running programs on the test's X server: finding one by its name
// and starting the program from its folder until its main window shows its first frame.
// Such a window can be gone by the next request: every reader here ignores the X errors of
// its requests (XErrorsIgnored.h), and a test that reads another client's window itself
// does the same. Include it after every other header: Xlib's macros (Bool, None, Status)
// clash with their names.
#pragma once
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cstring>
#include <string>

#include "tests/support/ProgramFolder.h"
#include "tests/support/XErrorsIgnored.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace testsupport {

// The top-level window named exactly `caption`, or 0.
inline Window FindTopLevel(Display* display, const char* caption) {
    const XErrorsIgnored ignored(display);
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

namespace detail {
inline Window FindBelow(Display* display, Window parent, const std::string& title) {
    Window root, up, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
            if (std::string(name).find(title) != std::string::npos) found = children[i];
            XFree(name);
        }
        if (!found) found = FindBelow(display, children[i], title);
    }
    if (children) XFree(children);
    return found;
}
}  // namespace detail

// The first window below `parent` (at any depth) whose name holds `title`, or 0.
inline Window FindWindowNamed(Display* display, Window parent, const std::string& title) {
    const XErrorsIgnored ignored(display);
    return detail::FindBelow(display, parent, title);
}

// The window's map state (IsUnmapped, IsUnviewable, IsViewable), or -1 once it is gone.
inline int MapState(Display* display, Window window) {
    const XErrorsIgnored ignored(display);
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) ? attributes.map_state : -1;
}

inline bool Viewable(Display* display, Window window) { return MapState(display, window) == IsViewable; }

// The desktop's close request (WM_DELETE_WINDOW) to `window`.
inline void SendCloseRequest(Display* display, Window window) {
    const XErrorsIgnored ignored(display);
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = window;
    close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    XSendEvent(display, window, False, NoEventMask, &close);
    XSync(display, False);
}

// The program started from its folder (TOLVEX_DEBUG=1, TOLVEX_NO_MSGBOX=1, stderr into
// run.err there), a display connection of the test's own, and its main window once drawn.
struct ProgramWindow {
    fs::path err;
    pid_t pid = -1;
    Display* display = nullptr;
    Window window = 0;

    // Closes the display connection and ends the program with SIGTERM: its exit code
    // (WaitExit's, 60 s).
    int End() {
        if (display) XCloseDisplay(display);
        display = nullptr;
        kill(pid, SIGTERM);
        return WaitExit(pid, std::chrono::seconds(60));
    }
};

// `find` names the main window on `display` (0 while it is not there); fails when the
// program did not start or draw its first frame (it is then killed: WaitForFirstFrame).
template <typename Find>
::testing::AssertionResult StartProgramWindow(const fs::path& folder, Find find, ProgramWindow* out) {
    out->err = folder / "run.err";
    out->pid = StartProgram(folder / "tolvex", {}, {"TOLVEX_DEBUG=1", "TOLVEX_NO_MSGBOX=1"}, out->err);
    if (out->pid <= 0) return ::testing::AssertionFailure() << "the program did not start";
    out->display = XOpenDisplay(nullptr);
    if (!out->display) return ::testing::AssertionFailure() << "no display";
    out->window = WaitForFirstFrame(out->pid, out->err, [&] { return find(out->display); });
    if (!out->window) return ::testing::AssertionFailure() << ReadText(out->err);
    return ::testing::AssertionSuccess();
}

// The same with the main window found by the program's name in its caption.
inline ::testing::AssertionResult StartProgramWindow(const fs::path& folder, ProgramWindow* out) {
    return StartProgramWindow(
        folder, [](Display* display) { return FindWindowNamed(display, DefaultRootWindow(display), "TolVEX!"); }, out);
}

}  // namespace testsupport
