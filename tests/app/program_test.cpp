// The real program, started from a program folder of its own under Xvfb: it draws its
// root window, quits after N passes of its loop or on SIGTERM with every step of the
// shutdown in order and every thread joined, a second start while it runs ends at once and
// shows the first's window, and an idle window draws nothing yet keeps its picture,
// drawing again once exposed; a signal while a start-up check asks the user ends it too.
#include <gtest/gtest.h>
#include <irrlicht.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "tests/support/WaitLimit.h"
#include "tests/support/PictureFile.h"
#include "tests/support/ProcTableEntry.h"
#include "tests/support/ProgramFolder.h"
#include "shell/NativeWindow.h"
#include "StepRecorder.h"

// After gtest and Irrlicht: Xlib's macros (None, Bool, Status) clash with their names.
#include "tests/support/WindowGrab.h"

namespace fs = std::filesystem;
using testapp::Names;
using testsupport::FindTopLevel;

namespace {

// A window as the X server shows it, as 0xRRGGBB, top row first; written to a PNG.
struct WindowShot : testsupport::WindowShot {
    WindowShot() = default;
    WindowShot(testsupport::WindowShot shot) : testsupport::WindowShot(std::move(shot)) {}
    bool Dark(int x, int y) const {
        const uint32_t c = At(x, y);
        return std::max({c >> 16 & 0xFF, c >> 8 & 0xFF, c & 0xFF}) < 128;
    }
};

WindowShot Grab(Display* display, Window window) { return testsupport::GrabWindow(display, window); }

bool SavePng(const WindowShot& shot, const fs::path& path) { return testsupport::SaveWindowShotPng(shot, path); }

size_t CountLines(const std::string& text, const std::string& prefix) {
    size_t n = 0;
    for (size_t at = text.find(prefix); at != std::string::npos; at = text.find(prefix, at + 1))
        if (at == 0 || text[at - 1] == '\n') ++n;
    return n;
}

using Picture = testsupport::PictureFile;
using Rgb = Picture::Rgb;

class ProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { folder_ = testsupport::MakeProgramFolder("program", true); }
    static void TearDownTestSuite() { fs::remove_all(folder_); }
    static fs::path folder_;
};
fs::path ProgramTest::folder_;

Names ShutdownOf(const std::vector<std::string>& steps) {
    auto first = std::find(steps.begin(), steps.end(), "CloseLoginWindow");
    return Names(first, steps.end());
}

TEST_F(ProgramTest, DrawsTheRootWindowAndQuitsCleanly) {
    const fs::path shot = folder_ / "shot.png", err = folder_ / "run1.err";
    // A block list naming user 5: loaded at start, written anew at exit.
    const fs::path blackList = folder_ / "BlackList.dat";
    std::string image(8404, '\xFF');
    image.replace(0, 8, std::string("\1\0\0\0\5\0\0\0", 8));
    for (size_t row = 0; row < 100; ++row) image.replace(8 + 84 * row, 80, std::string(80, '\0'));
    std::ofstream(blackList, std::ios::binary) << image;
    struct stat before {};
    ASSERT_EQ(stat(blackList.c_str(), &before), 0);
    const pid_t pid = testsupport::StartProgram(
        folder_ / "tolvex", {},
        {"TOLVEX_DEBUG=1", "TOLVEX_QUIT_AFTER_FRAMES=30", "TOLVEX_NO_MSGBOX=1",
         "TOLVEX_SCREENSHOT=" + shot.string()},
        err);
    ASSERT_GT(pid, 0);
    EXPECT_EQ(testsupport::WaitExit(pid, std::chrono::seconds(60)), 0);
    const std::string log = testsupport::ReadText(err);
    EXPECT_EQ(ShutdownOf(testsupport::StepLines(log)), testapp::kShutdown) << log;
    EXPECT_NE(log.find("tolvex: threads at exit 1\n"), std::string::npos) << log;
    struct stat after {};
    ASSERT_EQ(stat(blackList.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "the block list is saved at exit";
    EXPECT_EQ(testsupport::ReadText(blackList), image) << "and holds what was loaded at start";

    Picture picture(shot);
    ASSERT_TRUE(picture.ok());
    ASSERT_EQ(picture.width(), 800u);
    ASSERT_EQ(picture.height(), 600u);
    // The corners show the root window's background image, not the bare clear colour.
    for (auto [x, y] : {std::pair{5u, 5u}, std::pair{790u, 590u}}) {
        Rgb c = picture.At(x, y);
        EXPECT_GT(c.b, c.r + 20) << x << "," << y;
        EXPECT_GT(c.b, 50) << x << "," << y;
    }
    // The login window's title is drawn in the CJK font: light glyph pixels on its dark
    // panel.
    EXPECT_GT(picture.Brightest(350, 165, 450, 190), 180);
}

constexpr char kCaption[] = "    TolVEX!    [ Powered by www.tolvex.net ]";

// A second start of the same user on the same display ends at once and shows the first
// copy's window, hidden to the tray, also when the two were started from different
// environments (the desktop's runtime folder, and none with another temporary folder, as
// from su or an ssh shell). Another process's window with the same caption, on top, stays
// as it was. SIGTERM then ends the first cleanly.
TEST_F(ProgramTest, ASecondStartEndsAtOnceAndShowsTheFirstAndTermEndsTheFirstCleanly) {
    const fs::path err1 = folder_ / "first.err", err2 = folder_ / "second.err";
    // The machine's shared temporary folder, and each copy's own folders.
    const fs::path root = folder_ / "machine";
    fs::create_directories(root / "tmp");
    ASSERT_EQ(chmod((root / "tmp").c_str(), 01777), 0);
    fs::create_directories(folder_ / "run-first");
    fs::create_directories(folder_ / "tmp-second");
    ASSERT_EQ(chmod((folder_ / "run-first").c_str(), 0700), 0);
    const std::string guardRoot = "TOLVEX_GUARD_ROOT=" + root.string();
    const pid_t first = testsupport::StartProgram(
        folder_ / "tolvex", {},
        {"TOLVEX_DEBUG=1", "TOLVEX_NO_MSGBOX=1", guardRoot, "XDG_RUNTIME_DIR=" + (folder_ / "run-first").string(),
         "TMPDIR="},
        err1);
    ASSERT_GT(first, 0);
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    Window window = 0;
    const bool up = testsupport::WaitFor([&] {
        return testsupport::ReadText(err1).find("tolvex: first frame drawn") != std::string::npos &&
               (window = FindTopLevel(display, kCaption)) != 0;
    });
    if (!up) kill(first, SIGKILL);
    ASSERT_TRUE(up) << "the first copy's first frame: " << testsupport::ReadText(err1);
    const auto shown = [&](Window w) { return testsupport::Viewable(display, w); };
    testsupport::SendCloseRequest(display, window);
    ASSERT_TRUE(testsupport::WaitFor([&] { return !shown(window); })) << "the close request hides the window";
    // Another process's hidden window with the program's caption, above the first's.
    const Window decoy = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 100, 100, 0, 0, 0);
    XStoreName(display, decoy, kCaption);
    MarkWindowOfThisProcess(display, decoy);
    XSync(display, False);

    const pid_t second = testsupport::StartProgram(
        folder_ / "tolvex", {"/G:9"},
        {"TOLVEX_DEBUG=1", "TOLVEX_NO_MSGBOX=1", guardRoot, "XDG_RUNTIME_DIR=",
         "TMPDIR=" + (folder_ / "tmp-second").string()},
        err2);
    ASSERT_GT(second, 0);
    const int secondExit = testsupport::WaitExit(second, testsupport::kWaitLimit);
    EXPECT_EQ(secondExit, 1) << "the second copy ran: " << testsupport::ReadText(err2);
    EXPECT_TRUE(testsupport::StepLines(testsupport::ReadText(err2)).empty());
    if (secondExit == 1) {
        EXPECT_TRUE(testsupport::WaitFor([&] { return shown(window); })) << "the first copy's window shown again";
    }
    EXPECT_FALSE(shown(decoy));
    XDestroyWindow(display, decoy);
    XCloseDisplay(display);

    kill(first, SIGTERM);
    EXPECT_EQ(testsupport::WaitExit(first, std::chrono::seconds(60)), 0);
    const std::string log = testsupport::ReadText(err1);
    EXPECT_EQ(ShutdownOf(testsupport::StepLines(log)), testapp::kShutdown) << log;
    EXPECT_NE(log.find("tolvex: threads at exit 1\n"), std::string::npos) << log;
}

// A settings file without the login server: the start-up error box says so in Chinese,
// drawn in the shipped CJK font, and a SIGTERM ends the program while the box is up.
TEST(ProgramErrorBox, ShowsChineseAndEndsOnTerm) {
    const fs::path folder = testsupport::MakeProgramFolder("error-box", true);
    std::ofstream(folder / "config.xml") << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                            "<TolVEXConfig xmlns:dt=\"urn:schemas-microsoft-com:datatypes\"/>\n";
    unsetenv("TOLVEX_NO_MSGBOX");
    const fs::path err = folder / "box.err";
    const pid_t pid = testsupport::StartProgram(folder / "tolvex", {}, {}, err);
    ASSERT_GT(pid, 0);
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);

    // Up once its text is drawn: dark pixels on the first line.
    Window box = 0;
    WindowShot shot;
    auto drawn = [&] {
        for (int y = 16; y < 36 && y < shot.height; ++y)
            for (int x = 16; x < shot.width - 16; ++x)
                if (shot.Dark(x, y)) return true;
        return false;
    };
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(box = FindTopLevel(display, "Error")) || !drawn()) {
        if (box) shot = Grab(display, box);
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << testsupport::ReadText(err);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(SavePng(shot, fs::path(TOLVEX_TEST_TMP) / "error-box.png"));
    EXPECT_EQ(testsupport::ReadText(err), "Error: 服务器域名解析失败\n");
    // Nine CJK glyphs side by side, each about as wide as the text is high; the core fonts
    // drew a few narrow boxes or nothing at all.
    int left = shot.width, right = 0, columns = 0;
    for (int x = 0; x < shot.width; ++x) {
        bool any = false;
        for (int y = 16; y < 36; ++y) any = any || shot.Dark(x, y);
        if (!any) continue;
        left = std::min(left, x);
        right = std::max(right, x);
        ++columns;
    }
    EXPECT_GE(right - left, 9 * 12) << left << ".." << right;
    EXPECT_GE(columns, 9 * 8);

    kill(pid, SIGTERM);
    EXPECT_EQ(testsupport::WaitExit(pid, testsupport::kWaitLimit), 1);
    XCloseDisplay(display);
    fs::remove_all(folder);
}

// A start-up check's box waits for the user, but SIGTERM and SIGINT still end the program:
// the box closes and start-up stops before the main object starts. The box is the one about
// download programs, raised by a process table of the test's own that lists "emule" under a
// process id no process can have.
TEST(ProgramStartupBox, ASignalEndsTheProgramWhileTheBoxIsUp) {
    const fs::path folder = testsupport::MakeProgramFolder("startup-box", true);
    testsupport::ListOwnProcess(folder, 2147483000, "emule");
    unsetenv("TOLVEX_NO_MSGBOX");
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    for (int signal : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signal));
        const fs::path err = folder / ("box-" + std::to_string(signal) + ".err");
        const pid_t pid = testsupport::StartProgram(folder / "tolvex", {}, {"TOLVEX_DEBUG=1"}, err);
        ASSERT_GT(pid, 0);
        // The box has an empty caption; the splash is the program's only other window.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        for (;;) {
            const Window box = FindTopLevel(display, "");
            if (box && testsupport::Viewable(display, box)) break;
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << testsupport::ReadText(err);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(pid, signal);
        EXPECT_EQ(testsupport::WaitExit(pid, std::chrono::seconds(20)), 0) << "the box kept the program";
        const std::string log = testsupport::ReadText(err);
        EXPECT_NE(log.find(": 检测到您开着电驴，"), std::string::npos) << log;
        EXPECT_TRUE(testsupport::StepLines(log).empty()) << "the main object started:\n" << log;
    }
    XCloseDisplay(display);
    fs::remove_all(folder);
}

// Idle, the program draws nothing, and what the window shows stays as it was; unmapped and
// mapped again (the picture lost), it draws once more, the same picture. The login window
// may still change on its own (a server's ping text), which draws a frame: a round in which
// anything but the expose's redraw was drawn proves nothing and is tried again.
TEST_F(ProgramTest, AQuietSecondKeepsThePictureAndAnExposeRedrawsIt) {
    const fs::path err = folder_ / "quiet.err";
    const pid_t pid = testsupport::StartProgram(folder_ / "tolvex", {},
                                            {"TOLVEX_DEBUG=1", "TOLVEX_FRAME_LOG=1", "TOLVEX_NO_MSGBOX=1"}, err);
    ASSERT_GT(pid, 0);
    const auto frames = [&] { return CountLines(testsupport::ReadText(err), "tolvex: frame "); };
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    Window window = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    while (frames() == 0 || !(window = FindTopLevel(display, kCaption))) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << testsupport::ReadText(err);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Settled: a redraw complete and nothing pending, i.e. longer than the servers' ping
    // round (1 s) without a frame.
    const auto settle = [&] {
        for (size_t seen = frames();;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            const size_t now = frames();
            if (now == seen) return now;
            seen = now;
            if (std::chrono::steady_clock::now() > limit) return size_t(0);
        }
    };

    bool compared = false;
    for (int round = 0; round < 5 && !compared; ++round) {
        const size_t drawn = settle();
        ASSERT_GT(drawn, 0u) << "never settled: " << testsupport::ReadText(err);
        const WindowShot before = Grab(display, window);
        ASSERT_EQ(before.width, 800);
        ASSERT_EQ(before.height, 600);
        EXPECT_GT(std::set<uint32_t>(before.rgb.begin(), before.rgb.end()).size(), 50u);
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const WindowShot quiet = Grab(display, window);
        if (frames() != drawn) continue;  // something changed and was drawn
        EXPECT_TRUE(quiet.rgb == before.rgb) << "the picture changed without a frame";

        {
            const testsupport::XErrorsIgnored ignored(display);  // the program's window
            XUnmapWindow(display, window);
            XSync(display, False);
            XMapWindow(display, window);
        }
        while (frames() == drawn) {
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << testsupport::ReadText(err);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (settle() != drawn + 1) continue;  // more than the redraw was drawn
        EXPECT_TRUE(Grab(display, window).rgb == before.rgb);
        compared = true;
    }
    EXPECT_TRUE(compared) << "no round without other frames";
    XCloseDisplay(display);

    kill(pid, SIGTERM);
    EXPECT_EQ(testsupport::WaitExit(pid, std::chrono::seconds(60)), 0);
}

}  // namespace

