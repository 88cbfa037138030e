// The start-up boxes before the GUI exists: the error box shows on the display and closes
// on Enter; the question box draws its text as the error box does (the shipped CJK font)
// and answers by key; raising another copy's window, as the single-instance guard does:
// the window with the caption that the process named made, not one that claims to be its.
//
// Each box runs in a child process, as in the program, where nothing else talks to the X
// server meanwhile: Xlib connections of two threads of one process that both wait on replies
// can take each other's replies (the box aborted in XInternAtom with "extra reply data").
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/WaitLimit.h"
#include "shell/NativeWindow.h"

// After gtest: Xlib's macros (None, Bool, Status) clash with its names.
#include "tests/support/OwnXServer.h"
#include "tests/support/XWindows.h"
#include <X11/Xatom.h>
#include <X11/keysym.h>

namespace {

using testsupport::FindTopLevel;

// The boxes are windows of other processes: every read of one ignores the X errors of a box
// that closed meanwhile (testsupport::XErrorsIgnored), as the support's readers do.
Display* OpenTestDisplay() { return XOpenDisplay(nullptr); }

// For a forked client of its own, which reads nothing of others that it must notice.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// A box shown by a child process; its exit status carries the answer.
class BoxProcess {
public:
    explicit BoxProcess(const std::function<int()>& show) {
        pid_ = fork();
        if (pid_ == 0) _exit(show());
    }
    ~BoxProcess() {
        if (pid_ > 0) testsupport::WaitExit(pid_, std::chrono::seconds(0));  // killed
    }
    bool Started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The child's exit code once it ended within the suite's limit, else -1 (it is killed).
    int Answer() {
        const int code = testsupport::WaitExit(pid_, testsupport::kWaitLimit);
        pid_ = -1;
        return code;
    }

private:
    pid_t pid_ = -1;
};
constexpr int kShown = 3, kYes = 4, kNo = 5;

// Loading the box's font can take seconds on a busy machine.
Window WaitForTopLevel(Display* display, const char* caption) {
    Window window = 0;
    const auto limit = std::chrono::steady_clock::now() + testsupport::kWaitLimit;
    while (!(window = FindTopLevel(display, caption)) && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return window;
}

void SendKey(Display* display, Window window, KeySym symbol) {
    const testsupport::XErrorsIgnored ignored(display);
    XEvent key{};
    key.xkey.type = KeyPress;
    key.xkey.display = display;
    key.xkey.window = window;
    key.xkey.root = DefaultRootWindow(display);
    key.xkey.keycode = XKeysymToKeycode(display, symbol);
    key.xkey.same_screen = True;
    XSendEvent(display, window, True, KeyPressMask, &key);
    XFlush(display);
}

// The box's text rows (above its buttons) once drawn: some ink, the same in two looks.
std::vector<unsigned long> TextRows(Display* display, Window window) {
    std::vector<unsigned long> previous;
    const auto limit = std::chrono::steady_clock::now() + testsupport::kWaitLimit;
    while (std::chrono::steady_clock::now() < limit) {
        std::vector<unsigned long> pixels;
        bool ink = false;
        if (testsupport::Viewable(display, window)) {
            const testsupport::XErrorsIgnored ignored(display);
            XImage* image = XGetImage(display, window, 0, 0, 400, 40, AllPlanes, ZPixmap);
            for (int y = 0; image && y < 40; ++y)
                for (int x = 0; x < 400; ++x) {
                    pixels.push_back(XGetPixel(image, x, y) & 0xFFFFFF);
                    ink = ink || pixels.back() != 0xFFFFFF;
                }
            if (image) XDestroyImage(image);
        }
        if (ink && pixels == previous) return pixels;
        previous = ink ? pixels : std::vector<unsigned long>();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return {};
}

// Chinese in the question box: its glyphs are the error box's, pixel for pixel.
TEST(NativeBox, TheQuestionDrawsChineseAsTheErrorBoxDoes) {
    unsetenv("TOLVEX_NO_MSGBOX");
    Display* display = OpenTestDisplay();
    ASSERT_NE(display, nullptr);
    const char16_t* text = u"平台可能需要32位色才能运行，是否设置成32位色？";

    BoxProcess box([text] {
        ShowNativeMessageBox("Told", text);
        return kShown;
    });
    ASSERT_TRUE(box.Started());
    const Window told = WaitForTopLevel(display, "Told");
    ASSERT_NE(told, 0u);
    const std::vector<unsigned long> reference = TextRows(display, told);
    ASSERT_FALSE(reference.empty()) << "the error box drew no text";
    SendKey(display, told, XK_Return);
    ASSERT_EQ(box.Answer(), kShown);

    struct Case {
        KeySym key;
        bool answer;
    };
    for (const Case& c : {Case{XK_Return, true}, Case{XK_n, false}, Case{XK_y, true}, Case{XK_Escape, false}}) {
        BoxProcess asked([text] { return AskNativeYesNo("Asked", text) ? kYes : kNo; });
        ASSERT_TRUE(asked.Started());
        const Window question = WaitForTopLevel(display, "Asked");
        ASSERT_NE(question, 0u);
        if (c.key == XK_Return) {
            const std::vector<unsigned long> rows = TextRows(display, question);
            EXPECT_TRUE(rows == reference) << "the question's text is not drawn in the box font";
        }
        SendKey(display, question, c.key);
        EXPECT_EQ(asked.Answer(), c.answer ? kYes : kNo) << XKeysymToString(c.key);
        XSync(display, False);
        const auto limit = std::chrono::steady_clock::now() + testsupport::kWaitLimit;
        while (FindTopLevel(display, "Asked") && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    XCloseDisplay(display);
}

TEST(NativeBox, ShowsAndClosesOnEnter) {
    unsetenv("TOLVEX_NO_MSGBOX");
    Display* display = OpenTestDisplay();
    ASSERT_NE(display, nullptr);

    BoxProcess box([] {
        ShowNativeMessageBox("Box test", u"CEGUIInit() Failed\n服务器域名解析失败");
        return kShown;
    });
    ASSERT_TRUE(box.Started());
    const Window window = WaitForTopLevel(display, "Box test");
    ASSERT_NE(window, 0u);
    EXPECT_TRUE(RaiseProcessWindow("Box test", box.pid()));
    EXPECT_FALSE(RaiseProcessWindow("Box test", getpid())) << "the box is not this process's";
    EXPECT_FALSE(RaiseProcessWindow("No such window", box.pid()));

    SendKey(display, window, XK_Return);
    ASSERT_EQ(box.Answer(), kShown) << "the box did not close on Enter";
    XCloseDisplay(display);
}

// The windows the raise asked the window manager to activate, from what `display` received.
std::vector<Window> ActivatedWindows(Display* display, Atom activate) {
    std::vector<Window> activated;
    while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == ClientMessage && event.xclient.message_type == activate)
            activated.push_back(event.xclient.window);
    }
    return activated;
}

// Another client on the display: a child process with a connection of its own (to the
// display `name`, $DISPLAY when null), which makes its windows (and may move this process's
// into frames of its own, as a window manager does), hands their ids over once the server
// has them, and keeps them until released.
class OtherClient {
public:
    explicit OtherClient(const std::function<std::vector<Window>(Display*)>& make, const char* name = nullptr) {
        int up[2], down[2];
        if (pipe(up) != 0) return;
        if (pipe(down) != 0) {
            close(up[0]);
            close(up[1]);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(up[0]);
            close(down[1]);
            Display* own = XOpenDisplay(name);
            if (!own) _exit(1);
            XSetErrorHandler(IgnoreXError);
            const std::vector<Window> made = make(own);
            XSync(own, False);
            const ssize_t size = ssize_t(made.size() * sizeof(Window));
            if (write(up[1], made.data(), size_t(size)) != size) _exit(1);
            close(up[1]);
            // Until the test closes its end; its windows go with the connection.
            pollfd p{down[0], POLLIN, 0};
            poll(&p, 1, testsupport::kWaitLimitMs);
            _exit(0);
        }
        close(up[1]);
        close(down[0]);
        release_ = down[1];
        if (pid_ < 0) {
            close(up[0]);
            return;
        }
        std::vector<char> bytes;
        char buffer[256];
        const auto limit = std::chrono::steady_clock::now() + testsupport::kWaitLimit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                limit - std::chrono::steady_clock::now());
            pollfd p{up[0], POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, int(left.count())) <= 0) break;
            const ssize_t n = read(up[0], buffer, sizeof buffer);
            if (n <= 0) break;
            bytes.insert(bytes.end(), buffer, buffer + n);
        }
        close(up[0]);
        windows_.resize(bytes.size() / sizeof(Window));
        std::memcpy(windows_.data(), bytes.data(), windows_.size() * sizeof(Window));
    }
    ~OtherClient() {
        if (release_ >= 0) close(release_);
        // It ends once its end of the pipe closes.
        if (pid_ > 0) testsupport::WaitExit(pid_, testsupport::kWaitLimit);
    }
    // The windows the child made, in its order; empty when it failed.
    const std::vector<Window>& windows() const { return windows_; }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    std::vector<Window> windows_;
};

// The second start's raise. Hidden windows (unmapped) with one caption: the holder's (this
// process's); above it one of this process that names another machine; on top, another
// client's that claims to be the holder's (the holder's process id and this machine's name,
// which any client can write). The holder's alone is shown and activated, with and without
// a window manager's frames (another client's) around the windows.
TEST(RaiseProcessWindow, ShowsTheHoldersWindowNotOneThatClaimsIt) {
    Display* display = OpenTestDisplay();
    ASSERT_NE(display, nullptr);
    const char* caption = "Copy test";
    const Window root = DefaultRootWindow(display);
    const Atom activate = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    // The raise's activation request goes to whoever listens on the root.
    XSelectInput(display, root, SubstructureNotifyMask);
    const auto make = [caption](Display* on) {
        const Window w = XCreateSimpleWindow(on, DefaultRootWindow(on), 0, 0, 100, 100, 0, 0, 0);
        XStoreName(on, w, caption);
        return w;
    };
    const auto raised = [&](Window w) {
        XWindowAttributes a{};
        return XGetWindowAttributes(display, w, &a) && a.map_state != IsUnmapped;
    };
    for (const bool framed : {false, true}) {
        SCOPED_TRACE(framed ? "in a window manager's frames" : "without a window manager");
        const Window mine = make(display);
        MarkWindowOfThisProcess(display, mine);
        const Window elsewhere = make(display);
        MarkWindowOfThisProcess(display, elsewhere);
        char host[] = "another-machine";
        char* names[] = {host};
        XTextProperty machine{};
        ASSERT_TRUE(XStringListToTextProperty(names, 1, &machine));
        XSetWMClientMachine(display, elsewhere, &machine);
        XFree(machine.value);
        XSync(display, False);

        OtherClient other([&, mine](Display* own) {
            std::vector<Window> frames;
            if (framed)
                for (int i = 0; i < 2; ++i)
                    frames.push_back(XCreateSimpleWindow(own, DefaultRootWindow(own), 0, 0, 120, 120, 0, 0, 0));
            const Window claims = make(own);
            MarkWindowOfThisProcess(own, claims);
            const unsigned long holder = static_cast<unsigned long>(getppid());
            XChangeProperty(own, claims, XInternAtom(own, "_NET_WM_PID", False), XA_CARDINAL, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(&holder), 1);
            if (framed) {
                XReparentWindow(own, mine, frames[0], 10, 10);
                XReparentWindow(own, claims, frames[1], 10, 10);
            }
            return std::vector<Window>{claims};
        });
        ASSERT_EQ(other.windows().size(), 1u) << "the other client made no window";
        const Window claims = other.windows()[0];
        XSync(display, True);  // drop what came before the raise

        EXPECT_FALSE(RaiseProcessWindow(caption, long(getpid()) + 100000)) << "no window of that process";
        EXPECT_TRUE(RaiseProcessWindow(caption, getpid()));
        XSync(display, False);
        EXPECT_EQ(ActivatedWindows(display, activate), std::vector<Window>{mine});
        EXPECT_TRUE(raised(mine));
        EXPECT_FALSE(raised(claims)) << "the window that claims the holder's process id was shown";
        EXPECT_FALSE(raised(elsewhere));
        for (Window w : {mine, elsewhere}) XDestroyWindow(display, w);
        XSync(display, False);
    }
    XCloseDisplay(display);
}

// Restores $DISPLAY as it was.
class DisplaySwitch {
public:
    explicit DisplaySwitch(const std::string& name) {
        if (const char* now = std::getenv("DISPLAY")) previous_ = now;
        setenv("DISPLAY", name.c_str(), 1);
    }
    ~DisplaySwitch() { setenv("DISPLAY", previous_.c_str(), 1); }

private:
    std::string previous_;
};

// The server names no process for a client over TCP: another user can connect through the
// display's port and hide a window there that carries the holder's caption, process id and
// machine. Where the server names this process's own connection, a window it names no process
// for is nobody's: the holder's own window is raised, not the forger's (above it).
TEST(RaiseProcessWindow, NotAWindowMadeOverTcp) {
    testsupport::OwnXServer server;
    // Over the shared -nolisten tcp; -displayfd takes a display number whose port is free too.
    ASSERT_TRUE(server.Start("640x480x24", {"-listen", "tcp"})) << "no Xvfb listening on TCP";
    const DisplaySwitch local(server.Name());
    Display* display = OpenTestDisplay();
    ASSERT_NE(display, nullptr);
    const char* caption = "Copy test";
    const Window root = DefaultRootWindow(display);
    const Atom activate = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
    XSelectInput(display, root, SubstructureNotifyMask);
    const Window mine = XCreateSimpleWindow(display, root, 0, 0, 100, 100, 0, 0, 0);
    XStoreName(display, mine, caption);
    MarkWindowOfThisProcess(display, mine);
    XSync(display, False);
    const auto raised = [&](Window w) {
        XWindowAttributes a{};
        return XGetWindowAttributes(display, w, &a) && a.map_state != IsUnmapped;
    };
    for (const char* host : {"localhost", "127.0.0.1"}) {
        SCOPED_TRACE(host);
        const std::string remote = host + server.Name();
        OtherClient forger(
            [caption](Display* own) -> std::vector<Window> {
                sockaddr_storage address{};
                socklen_t size = sizeof address;
                if (getsockname(ConnectionNumber(own), reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
                    (address.ss_family != AF_INET && address.ss_family != AF_INET6))
                    return {};
                const Window w = XCreateSimpleWindow(own, DefaultRootWindow(own), 0, 0, 100, 100, 0, 0, 0);
                XStoreName(own, w, caption);
                MarkWindowOfThisProcess(own, w);
                const unsigned long holder = static_cast<unsigned long>(getppid());
                XChangeProperty(own, w, XInternAtom(own, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                                reinterpret_cast<const unsigned char*>(&holder), 1);
                return {w};
            },
            remote.c_str());
        ASSERT_EQ(forger.windows().size(), 1u) << "no window made over TCP through " << remote;
        const Window forged = forger.windows()[0];
        XSync(display, True);  // drop what came before the raise

        EXPECT_TRUE(RaiseProcessWindow(caption, getpid()));
        XSync(display, False);
        EXPECT_EQ(ActivatedWindows(display, activate), std::vector<Window>{mine});
        EXPECT_TRUE(raised(mine));
        EXPECT_FALSE(raised(forged)) << "the window made over TCP that claims the holder's process was shown";
        XUnmapWindow(display, mine);
        XSync(display, False);
    }
    XCloseDisplay(display);
}

// Where the server cannot name this process (no X-Resource; this process's connection over
// TCP, as a forwarded display is) the marks are all there is: the holder's marked window is
// still found, not one of its windows marked as another's.
TEST(RaiseProcessWindow, WithoutTheServersWordTheMarksCount) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* host;  // before the display's ":N"
        bool overTcp;
    };
    for (const Case& c : {Case{"a server without X-Resource", {"-extension", "X-Resource"}, "", false},
                          Case{"a connection over TCP", {"-listen", "tcp"}, "localhost", true}}) {
        SCOPED_TRACE(c.name);
        testsupport::OwnXServer server;
        ASSERT_TRUE(server.Start("640x480x24", c.options)) << "no Xvfb";
        const DisplaySwitch to(c.host + server.Name());
        Display* display = OpenTestDisplay();
        ASSERT_NE(display, nullptr);
        if (c.overTcp) {
            sockaddr_storage address{};
            socklen_t size = sizeof address;
            ASSERT_EQ(getsockname(ConnectionNumber(display), reinterpret_cast<sockaddr*>(&address), &size), 0);
            EXPECT_TRUE(address.ss_family == AF_INET || address.ss_family == AF_INET6) << "not over TCP";
        } else {
            int opcode = 0, event = 0, error = 0;
            EXPECT_FALSE(XQueryExtension(display, "X-Resource", &opcode, &event, &error));
        }
        const char* caption = "Copy test";
        const auto make = [&] {
            const Window w = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 100, 100, 0, 0, 0);
            XStoreName(display, w, caption);
            MarkWindowOfThisProcess(display, w);
            return w;
        };
        const Window mine = make();
        const Window other = make();
        const unsigned long otherPid = static_cast<unsigned long>(getppid());
        XChangeProperty(display, other, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(&otherPid), 1);
        XSync(display, False);
        const auto shown = [&](Window w) {
            XWindowAttributes a{};
            return XGetWindowAttributes(display, w, &a) && a.map_state == IsViewable;
        };
        EXPECT_TRUE(RaiseProcessWindow(caption, getpid()));
        EXPECT_TRUE(shown(mine));
        EXPECT_FALSE(shown(other));
        XCloseDisplay(display);
    }
}

TEST(NativeBox, WithoutADisplayOnlyWritesTheLine) {
    const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    unsetenv("DISPLAY");
    testing::internal::CaptureStderr();
    ShowNativeMessageBox("Error", u"Null Device");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error: Null Device\n");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(AskNativeYesNo("", u"是否设置？")) << "no display answers No";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), ": 是否设置？\n");
    EXPECT_FALSE(RaiseProcessWindow("anything", getpid()));
    setenv("DISPLAY", display.c_str(), 1);
}

}  // namespace
