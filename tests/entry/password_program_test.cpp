// The real program under Xvfb, logged in against the stand-in platform server: once the
// login window has closed, no copy of the password is left in the program's writable memory
// in any width (UTF-8, UTF-16, CEGUI's UTF-32). Once typed with X key events (xdotool) and
// kept in the saved login, once from the saved login of the next start.
//
// The password is random and kept here only masked; the program is stopped while its
// memory is read.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>

#include <string>
#include <vector>

#include "stubs/platform-server/AccountHandlers.h"
#include "stubs/platform-server/PlatformServer.h"
#include "tests/support/PasswordScan.h"
#include "tests/support/ProgramFolder.h"

// Last: Xlib's macros (Bool, None, Status ...) would break the headers above.
#include "tests/support/WindowGrab.h"

namespace fs = std::filesystem;

namespace {

using passwordscan::Copies;
using passwordscan::kLength;
using testsupport::WaitFor;
using testsupport::XdoTool;

constexpr uint16_t kLoginId = 0x1001;

// Points of the login window at 800 x 600.
constexpr const char* kUserBox[] = {"440", "217"};
constexpr const char* kKeepBox[] = {"308", "333"};
constexpr const char* kLoginButton[] = {"266", "413"};

int Different(const testsupport::WindowShot& a, const testsupport::WindowShot& b, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) n += a.At(x, y) != b.At(x, y);
    return n;
}

class PasswordInProgram : public ::testing::Test {
protected:
    void SetUp() override {
        password_ = passwordscan::Choose();
        std::string error;
        ASSERT_TRUE(server_.Start(&error)) << error;
        stub::AccountScript script = stub::DefaultAccountScript();
        stub::StubAccount account;
        account.user = u"memtest";
        for (size_t i = 0; i < kLength; ++i) account.password += char16_t(password_.At(i));
        account.userId = 4242;
        script.accounts.push_back(account);
        explicit_bzero(&account.password[0], account.password.size() * sizeof(char16_t));
        stub::RegisterDefaultHandlers(server_);
        stub::RegisterAccountHandlers(server_, script);
        folder_ = testsupport::MakeProgramFolder("password-program", true);
        testsupport::PointSettingsAt(folder_, server_.SlotPort(0), server_.SlotPort(3));
    }
    void TearDown() override {
        if (program_.pid > 0) program_.End();
        server_.Stop();
        fs::remove_all(folder_);
    }

    void Click(const char* const at[2]) {
        EXPECT_EQ(XdoTool({"mousemove", "--window", std::to_string(program_.window), at[0], at[1], "click", "1"}), 0);
    }

    // Starts the program and waits for its login window.
    void Start() {
        ASSERT_TRUE(testsupport::StartProgramWindow(folder_, &program_));
        ASSERT_TRUE(WaitFor([&] { return (login_ = testsupport::GrabWindow(program_.display, program_.window)).width == 800; }, 30));
    }

    // Waits until the login request has been answered and the login window is gone from the
    // screen (the announcement panel above it shows the background again).
    void WaitForLoggedIn(int requests) {
        ASSERT_TRUE(WaitFor([&] { return server_.CountReceived(kLoginId) >= requests; }, 30));
        ASSERT_TRUE(WaitFor(
            [&] {
                const testsupport::WindowShot next = testsupport::GrabWindow(program_.display, program_.window);
                return next.width == 800 && Different(next, login_, 195, 55, 605, 135) > 20000;
            },
            30));
    }

    // The copies of the password in each width, with the program stopped.
    void ExpectNoCopies(const char* when) {
        SCOPED_TRACE(when);
        ASSERT_EQ(kill(program_.pid, SIGSTOP), 0);
        const std::string pid = std::to_string(program_.pid);
        const auto utf8 = Copies(password_, 1, pid), utf16 = Copies(password_, 2, pid), utf32 = Copies(password_, 4, pid);
        kill(program_.pid, SIGCONT);
        EXPECT_EQ(utf8, std::vector<std::string>()) << "UTF-8";
        EXPECT_EQ(utf16, std::vector<std::string>()) << "UTF-16";
        EXPECT_EQ(utf32, std::vector<std::string>()) << "UTF-32";
    }

    passwordscan::Masked password_;
    stub::PlatformServer server_;
    fs::path folder_;
    testsupport::ProgramWindow program_;
    testsupport::WindowShot login_;
};

TEST_F(PasswordInProgram, NoCopyAfterATypedOrSavedLogin) {
    Start();
    Click(kKeepBox);
    Click(kUserBox);
    EXPECT_EQ(XdoTool({"type", "--delay", "60", "memtest"}), 0);
    EXPECT_EQ(XdoTool({"key", "--delay", "60", "Tab"}), 0);
    {
        std::string typed(kLength, ' ');
        for (size_t i = 0; i < kLength; ++i) typed[i] = password_.At(i);
        EXPECT_EQ(XdoTool({"type", "--delay", "60", typed}), 0);
        explicit_bzero(&typed[0], typed.size());
    }
    EXPECT_EQ(XdoTool({"key", "Return"}), 0);
    WaitForLoggedIn(1);
    ExpectNoCopies("typed");
    EXPECT_EQ(program_.End(), 0);
    program_ = testsupport::ProgramWindow();
    ASSERT_NE(testsupport::ReadText(folder_ / "User.dat"), "");  // the login was kept

    // The next start fills the boxes from the saved login; Login logs in with them.
    Start();
    Click(kLoginButton);
    WaitForLoggedIn(2);
    ExpectNoCopies("saved");
}

}  // namespace
