// The real program under Xvfb against the stand-in platform server: it starts with the
// login window, a user name and a password are typed with X key events (xdotool, through
// the X server's test extension), Return presses Login, the stand-in accepts the login
// through the settings' proxy, and the next window opens. Screenshots of both windows are
// read from the X server and saved in the build's test folder.
#include <gtest/gtest.h>
#include <irrlicht.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "net/Fields.h"
#include "stubs/platform-server/AccountHandlers.h"
#include "stubs/platform-server/PlatformServer.h"
#include "tests/support/ProgramFolder.h"

// Last: Xlib's macros (Bool, None, Status ...) would break the headers above.
#include "tests/support/WindowGrab.h"

namespace fs = std::filesystem;

namespace {

using testsupport::WaitFor;
using testsupport::XdoTool;

constexpr uint16_t kLoginId = 0x1001;

struct Shot : testsupport::WindowShot {
    Shot() = default;
    Shot(testsupport::WindowShot shot) : testsupport::WindowShot(std::move(shot)) {}
    // The largest of the smallest channel in a rectangle: bright glyphs on a dark panel.
    int Brightest(int x0, int y0, int x1, int y1) const {
        int best = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const uint32_t c = At(x, y);
                best = std::max(best, int(std::min({c >> 16 & 0xFF, c >> 8 & 0xFF, c & 0xFF})));
            }
        return best;
    }
    size_t Colours() const { return std::set<uint32_t>(rgb.begin(), rgb.end()).size(); }
    int Different(const Shot& other, int x0, int y0, int x1, int y1) const {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) n += At(x, y) != other.At(x, y);
        return n;
    }
};

// The program's window as the X server shows it.
Shot Grab(Display* display, Window window) { return testsupport::GrabWindow(display, window); }

bool SavePng(const Shot& shot, const fs::path& path) { return testsupport::SaveWindowShotPng(shot, path); }

TEST(LoginProgram, TypedLoginThroughTheProxyOpensTheNextWindow) {
    stub::PlatformServer server;
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    stub::RegisterDefaultHandlers(server);
    stub::RegisterAccountHandlers(server);

    // The program's settings point the login server and the proxy of the settings (known
    // port: the stand-in's relay) at the stand-in; nothing is fetched from the web.
    const fs::path folder = testsupport::MakeProgramFolder("login-program", true);
    testsupport::PointSettingsAt(folder, server.SlotPort(0), server.SlotPort(3));

    testsupport::ProgramWindow program;
    ASSERT_TRUE(testsupport::StartProgramWindow(folder, &program));
    Display* display = program.display;
    const Window window = program.window;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a few frames

    const Shot login = Grab(display, window);
    ASSERT_EQ(login.width, 800);
    ASSERT_EQ(login.height, 600);
    EXPECT_TRUE(SavePng(login, fs::path(TOLVEX_TEST_TMP) / "login-window.png"));
    EXPECT_GT(login.Colours(), 50u);
    EXPECT_GT(login.Brightest(350, 165, 450, 190), 180);  // the title in the CJK font

    // The "remember password" box is drawn as high as its text, and ticking it shows.
    const int boxTop = 322, boxBottom = 345, boxLeft = 298, boxRight = 322;
    int boxRows = 0;
    for (int y = boxTop; y < boxBottom; ++y) boxRows += login.Brightest(boxLeft, y, boxLeft + 4, y + 1) > 90;
    EXPECT_GE(boxRows, 14) << "the box's left edge";
    const std::string id = std::to_string(window);
    EXPECT_EQ(XdoTool({"mousemove", "--window", id, "308", "333", "click", "1"}), 0);
    EXPECT_EQ(XdoTool({"mousemove", "--window", id, "700", "560"}), 0);  // the pointer off the box, drawn there
    Shot ticked;
    EXPECT_TRUE(WaitFor(
        [&] {
            ticked = Grab(display, window);
            return ticked.width == 800 && ticked.Different(login, boxLeft, boxTop, boxRight, boxBottom) > 40 &&
                   ticked.Different(login, 650, 520, 760, 590) > 0;
        },
        10));
    EXPECT_TRUE(SavePng(ticked, fs::path(TOLVEX_TEST_TMP) / "login-window-ticked.png"));

    // Click into the user box, type; Tab to the password box, type; Return logs in.
    EXPECT_EQ(XdoTool({"mousemove", "--window", id, "440", "217", "click", "1"}), 0);
    EXPECT_EQ(XdoTool({"type", "--delay", "60", "tester"}), 0);
    EXPECT_EQ(XdoTool({"key", "--delay", "60", "Tab"}), 0);
    EXPECT_EQ(XdoTool({"type", "--delay", "60", "tester"}), 0);
    EXPECT_EQ(XdoTool({"key", "Return"}), 0);

    EXPECT_TRUE(WaitFor([&] { return server.CountReceived(kLoginId) > 0; }));
    std::u16string user;
    for (const auto& r : server.Received())
        if (r.header.id == kLoginId && r.body.size() >= 40) {
            user.clear();
            for (size_t i = 0; i < 20 && GetU16(r.body.data() + 2 * i); ++i) user += char16_t(GetU16(r.body.data() + 2 * i));
            EXPECT_TRUE(r.viaRelay);
        }
    EXPECT_EQ(user, u"tester");

    // The next window replaces the login window.
    Shot next;
    const bool changed = WaitFor(
        [&] {
            next = Grab(display, window);
            // The announcement panel above the login frame is gone (the background shows
            // there again) and the channel window's frame shows its text.
            return next.width == 800 && next.Different(login, 195, 55, 605, 135) > 20000 &&
                   next.Brightest(210, 190, 590, 350) > 180;
        },
        30);
    EXPECT_TRUE(changed);
    EXPECT_TRUE(SavePng(next, fs::path(TOLVEX_TEST_TMP) / "after-login.png"));
    // The game chooser opens over the lobby frame: the right end of its title bar holds
    // the frame's corner, not a bare black block.
    EXPECT_GT(next.Brightest(696, 74, 716, 90), 100);
    EXPECT_GT(next.Colours(), 50u);
    EXPECT_NE(testsupport::ReadText(folder / "User.dat"), "");  // the login was saved

    EXPECT_EQ(program.End(), 0);
    server.Stop();
    fs::remove_all(folder);
}

}  // namespace
