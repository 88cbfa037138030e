// The program under Xvfb: the desktop's close request hides the main window and the
// program keeps running; mapped again, it shows; SIGTERM still ends it cleanly. Chinese
// typed with X key events (the server's Unicode key symbols, no input-method server)
// reaches the login window's user box and logs in that account.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "net/Fields.h"
#include "stubs/platform-server/AccountHandlers.h"
#include "stubs/platform-server/PlatformServer.h"

#include "tests/app/ProgramFolder.h"

// Last: Xlib's macros would break the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace fs = std::filesystem;

namespace {

using testapp::ReplaceGroup;
using testapp::WaitFor;
using testapp::XdoTool;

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
    const Window window =
        testapp::WaitForFirstFrame(pid, err, [&] { return FindCaption(display, DefaultRootWindow(display), 1); });
    ASSERT_NE(window, 0u) << testapp::ReadText(err);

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

TEST(ProgramWindow, ChineseTypedIntoTheUserBoxLogsIn) {
    stub::PlatformServer server;
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    stub::RegisterDefaultHandlers(server);
    stub::AccountScript script = stub::DefaultAccountScript();
    stub::StubAccount chinese;  // logs in directly
    chinese.user = u"测试员";
    chinese.password = u"pass";
    chinese.userId = 10009;
    script.accounts.push_back(chinese);
    stub::RegisterAccountHandlers(server, script);

    const fs::path folder = testapp::MakeProgramFolder("shellperiph-ime", true);
    std::string config = testapp::ReadText(folder / "config.xml");
    config = ReplaceGroup(config, R"(<server>[\s\S]*?<port dt:dt="int">(\d+)</port>)",
                          std::to_string(server.SlotPort(0)));
    config = ReplaceGroup(config, R"(<proxyserver>[\s\S]*?<port dt:dt="int">(-?\d+)</port>)",
                          std::to_string(server.SlotPort(3)));
    for (int i = 0; i < 4; ++i) config = ReplaceGroup(config, R"(http://127\.0\.0\.1:(\d{2,}))", "1");
    std::ofstream(folder / "config.xml") << config;

    const fs::path err = folder / "run.err";
    const pid_t pid = testapp::StartProgram(folder / "tolvex", {}, {"TOLVEX_DEBUG=1", "TOLVEX_NO_MSGBOX=1"}, err);
    ASSERT_GT(pid, 0);
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    const Window window =
        testapp::WaitForFirstFrame(pid, err, [&] { return FindCaption(display, DefaultRootWindow(display), 1); });
    ASSERT_NE(window, 0u) << testapp::ReadText(err);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // a few frames

    // The three characters get key codes of their own, as a keyboard layout with them would
    // (xdotool would otherwise rebind one spare code per character and race the lookup).
    {
        int low = 0, high = 0, per = 0;
        XDisplayKeycodes(display, &low, &high);
        KeySym* map = XGetKeyboardMapping(display, KeyCode(low), high - low + 1, &per);
        std::vector<KeySym> wanted = {0x1006D4B, 0x1008BD5, 0x1005458};  // 测 试 员
        for (int code = high; code >= low && !wanted.empty(); --code) {
            bool unused = true;
            for (int i = 0; i < per; ++i) unused = unused && map[(code - low) * per + i] == NoSymbol;
            if (!unused) continue;
            KeySym both[2] = {wanted.back(), wanted.back()};
            XChangeKeyboardMapping(display, code, 2, both, 1);
            wanted.pop_back();
        }
        XFree(map);
        XSync(display, False);
        ASSERT_TRUE(wanted.empty()) << "no spare key codes";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    // Latin text and Backspace still go the device's way: "x" is typed and taken back.
    const std::string id = std::to_string(window);
    EXPECT_EQ(XdoTool({"mousemove", "--window", id, "440", "217", "click", "1"}), 0);
    EXPECT_EQ(XdoTool({"type", "--delay", "60", "测试x"}), 0);
    EXPECT_EQ(XdoTool({"key", "--delay", "60", "BackSpace"}), 0);
    EXPECT_EQ(XdoTool({"type", "--delay", "60", "员"}), 0);
    EXPECT_EQ(XdoTool({"key", "--delay", "60", "Tab"}), 0);
    EXPECT_EQ(XdoTool({"type", "--delay", "60", "pass"}), 0);
    EXPECT_EQ(XdoTool({"key", "Return"}), 0);

    EXPECT_TRUE(WaitFor([&] { return server.CountReceived(0x1001) > 0; }, 30));
    std::u16string user;
    for (const auto& r : server.Received())
        if (r.header.id == 0x1001 && r.body.size() >= 40) {
            user.clear();
            for (size_t i = 0; i < 20 && GetU16(r.body.data() + 2 * i); ++i)
                user += char16_t(GetU16(r.body.data() + 2 * i));
        }
    EXPECT_EQ(user, u"测试员") << testapp::ReadText(err);
    // The account logged in: the login is saved.
    EXPECT_TRUE(WaitFor([&] { return testapp::ReadText(folder / "User.dat") != ""; }, 30));

    XCloseDisplay(display);
    kill(pid, SIGTERM);
    EXPECT_EQ(testapp::WaitExit(pid, std::chrono::seconds(60)), 0);
    server.Stop();
    fs::remove_all(folder);
}

}  // namespace
