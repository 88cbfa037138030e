// The start-up boxes before the GUI exists: the error box shows on the display and closes
// on Enter; the question box draws its text as the error box does (the shipped CJK font)
// and answers by key; raising another copy's window, as the single-instance guard does:
// the window with the caption of the process named, no other.
//
// Each box runs in a child process, as in the program, where nothing else talks to the X
// server meanwhile: Xlib connections of two threads of one process that both wait on replies
// can take each other's replies (the box aborted in XInternAtom with "extra reply data").
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "tests/support/WaitLimit.h"
#include "shell/NativeWindow.h"

// After gtest: Xlib's macros (None, Bool, Status) clash with its names.
#include "tests/support/XWindows.h"
#include <X11/Xatom.h>
#include <X11/keysym.h>

namespace {

using testsupport::FindTopLevel;

// The boxes are windows of other processes: every read of one ignores the X errors of a box
// that closed meanwhile (testsupport::XErrorsIgnored), as the support's readers do.
Display* OpenTestDisplay() { return XOpenDisplay(nullptr); }

// A box shown by a child process; its exit status carries the answer.
class BoxProcess {
public:
    explicit BoxProcess(const std::function<int()>& show) {
        pid_ = fork();
        if (pid_ == 0) _exit(show());
    }
    ~BoxProcess() {
        if (pid_ > 0 && !done_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    bool Started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    // The child's exit code once it ended within the suite's limit, else -1.
    int Answer() {
        const auto limit = std::chrono::steady_clock::now() + testsupport::kWaitLimit;
        int status = 0;
        while (std::chrono::steady_clock::now() < limit) {
            const pid_t got = waitpid(pid_, &status, WNOHANG);
            if (got == pid_) {
                done_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    bool done_ = false;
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

// Hidden windows (unmapped) with one caption: this process's, and above it one of another
// process (another user's copy on a shared display) and one that names this process's id
// from another machine. Only this process's is shown, whichever is on top.
TEST(RaiseProcessWindow, ShowsOnlyTheWindowOfTheProcessNamed) {
    Display* display = OpenTestDisplay();
    ASSERT_NE(display, nullptr);
    const char* caption = "Copy test";
    const auto make = [&] {
        const Window w = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 100, 100, 0, 0, 0);
        XStoreName(display, w, caption);
        return w;
    };
    const Window mine = make();
    MarkWindowOfThisProcess(display, mine);
    // Marked as of this machine, then given another process's id.
    const Window other = make();
    MarkWindowOfThisProcess(display, other);
    const unsigned long otherPid = static_cast<unsigned long>(getppid());
    XChangeProperty(display, other, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&otherPid), 1);
    const Window elsewhere = make();
    MarkWindowOfThisProcess(display, elsewhere);
    char host[] = "another-machine";
    char* names[] = {host};
    XTextProperty machine{};
    ASSERT_TRUE(XStringListToTextProperty(names, 1, &machine));
    XSetWMClientMachine(display, elsewhere, &machine);
    XFree(machine.value);
    XSync(display, False);

    const auto shown = [&](Window w) { return testsupport::Viewable(display, w); };
    EXPECT_FALSE(RaiseProcessWindow(caption, long(otherPid) + 100000)) << "no window of that process";
    EXPECT_TRUE(RaiseProcessWindow(caption, getpid()));
    EXPECT_TRUE(shown(mine));
    EXPECT_FALSE(shown(other));
    EXPECT_FALSE(shown(elsewhere));
    for (Window w : {mine, other, elsewhere}) XDestroyWindow(display, w);
    XCloseDisplay(display);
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
