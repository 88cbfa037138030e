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

#include "tests/support/ProgramFolder.h"

// Last: Xlib's macros would break the headers above.
#include "tests/support/XWindows.h"

namespace fs = std::filesystem;

namespace {

using testsupport::MapState;
using testsupport::WaitFor;
using testsupport::XdoTool;

constexpr char kMainWindowCaption[] = "    TolVEX!    [ Powered by www.tolvex.net ]";

// The program's main window (a frame of the desktop's may hold it).
Window MainWindow(Display* display) {
    return testsupport::FindWindowNamed(display, DefaultRootWindow(display), kMainWindowCaption);
}

TEST(ProgramWindow, CloseRequestHidesAndTheProgramGoesOn) {
    const fs::path folder = testsupport::MakeProgramFolder("shellperiph-program", true);
    testsupport::ProgramWindow program;
    ASSERT_TRUE(testsupport::StartProgramWindow(folder, MainWindow, &program));
    Display* display = program.display;
    const Window window = program.window;

    testsupport::SendCloseRequest(display, window);
    EXPECT_TRUE(WaitFor([&] { return MapState(display, window) == IsUnmapped; }));
    int status = 0;
    EXPECT_EQ(waitpid(program.pid, &status, WNOHANG), 0) << "the program keeps running";

    {
        const testsupport::XErrorsIgnored ignored(display);  // the program's window
        XMapWindow(display, window);
    }
    EXPECT_TRUE(WaitFor([&] { return MapState(display, window) == IsViewable; }));
    EXPECT_EQ(waitpid(program.pid, &status, WNOHANG), 0);

    EXPECT_EQ(program.End(), 0) << testsupport::ReadText(program.err);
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

    const fs::path folder = testsupport::MakeProgramFolder("shellperiph-ime", true);
    testsupport::PointSettingsAt(folder, server.SlotPort(0), server.SlotPort(3));

    testsupport::ProgramWindow program;
    ASSERT_TRUE(testsupport::StartProgramWindow(folder, MainWindow, &program));
    Display* display = program.display;
    const Window window = program.window;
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

    EXPECT_TRUE(WaitFor([&] { return server.CountReceived(0x1001) > 0; }));
    std::u16string user;
    for (const auto& r : server.Received())
        if (r.header.id == 0x1001 && r.body.size() >= 40) {
            user.clear();
            for (size_t i = 0; i < 20 && GetU16(r.body.data() + 2 * i); ++i)
                user += char16_t(GetU16(r.body.data() + 2 * i));
        }
    EXPECT_EQ(user, u"测试员") << testsupport::ReadText(program.err);
    // The account logged in: the login is saved.
    EXPECT_TRUE(WaitFor([&] { return testsupport::ReadText(folder / "User.dat") != ""; }));

    EXPECT_EQ(program.End(), 0);
    server.Stop();
    fs::remove_all(folder);
}

}  // namespace
