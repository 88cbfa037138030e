// After the login window closes, no copy of the password is left in this process's
// writable memory (heap and thread arenas, stacks, globals: the window's texts and their
// rendered forms, the packet, the compressor's window) in any width: UTF-8 or GBK, UTF-16,
// CEGUI's UTF-32. The password is typed with key events as the main object injects them,
// and the GUI is drawn after each step as the main loop draws it (a draw parses each
// window's text); or it comes from the saved login.
//
// The stand-in platform server runs in a child process forked before any thread starts, so
// the copy it decodes is not ours. Each case has an account of its own with a random
// password, kept here only masked (tests/entry/PasswordScan.h).
#include <gtest/gtest.h>

#include <CEGUI/CEGUI.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "net/Packet.h"
#include "net/ServerSlots.h"
#include "base/Config.h"
#include "shell/LiveLoop.h"
#include "base/TextConv.h"
#include "stubs/platform-server/AccountHandlers.h"
#include "stubs/platform-server/PlatformServer.h"
#include "tests/support/EntryWindowTest.h"
#include "tests/entry/PasswordScan.h"
#include "tests/support/PendingWindow.h"
#include "ui/entry/EntryFlow.h"
#include "ui/entry/LoginInternal.h"
#include "ui/entry/SavedLogin.h"
#include "ui/entry/ServerList.h"

namespace {

using passwordscan::Copies;
using passwordscan::kLength;
using passwordscan::Masked;

// How the password reaches the window, and how the window closes.
enum class Path { Typed, Saved, FailedThenRetried, Exit };
constexpr Path kPaths[] = {Path::Typed, Path::Saved, Path::FailedThenRetried, Path::Exit};
constexpr size_t kPathCount = sizeof kPaths / sizeof kPaths[0];

std::array<Masked, kPathCount> g_passwords;
pid_t g_child = -1;
std::array<uint16_t, kServerSlotCount> g_ports{};

std::u16string UserOf(size_t path) { return u"memtest" + std::u16string(1, char16_t(u'0' + path)); }

// The stand-in, in the child: reports its slots' ports and serves until the parent goes.
[[noreturn]] void ServeInChild(int portsOut) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    stub::PlatformServer server;
    if (!server.Start()) _exit(2);
    stub::AccountScript script = stub::DefaultAccountScript();
    for (size_t path = 0; path < kPathCount; ++path) {
        stub::StubAccount account;
        account.user = UserOf(path);
        for (size_t i = 0; i < kLength; ++i) account.password += char16_t(g_passwords[path].At(i));
        account.userId = uint32_t(4242 + path);
        script.accounts.push_back(account);
    }
    stub::RegisterDefaultHandlers(server);
    stub::RegisterAccountHandlers(server, script);
    std::array<uint16_t, kServerSlotCount> ports{};
    for (int slot = 0; slot < kServerSlotCount; ++slot) ports[size_t(slot)] = server.SlotPort(slot);
    if (write(portsOut, ports.data(), sizeof ports) != ssize_t(sizeof ports)) _exit(3);
    close(portsOut);
    for (;;) pause();
}

// DirectInput scan codes of the password's letters (CEGUI's key codes are the same).
CEGUI::Key::Scan ScanOf(char c) {
    switch (c | 0x20) {
        case 'q': return CEGUI::Key::Q;
        case 'w': return CEGUI::Key::W;
        case 'x': return CEGUI::Key::X;
        case 'z': return CEGUI::Key::Z;
        case 'j': return CEGUI::Key::J;
        case 'k': return CEGUI::Key::K;
        default: return CEGUI::Key::V;
    }
}

class PasswordMemory : public entrytest::EntryWindowTest, public ::testing::WithParamInterface<Path> {
protected:
    static void SetUpTestSuite() {
        for (Masked& password : g_passwords) password = passwordscan::Choose();
        int pipeFds[2];
        ASSERT_EQ(pipe(pipeFds), 0);
        g_child = fork();  // before any thread of this process
        ASSERT_GE(g_child, 0);
        if (g_child == 0) {
            close(pipeFds[0]);
            ServeInChild(pipeFds[1]);
        }
        close(pipeFds[1]);
        const ssize_t got = read(pipeFds[0], g_ports.data(), sizeof g_ports);
        close(pipeFds[0]);
        ASSERT_EQ(got, ssize_t(sizeof g_ports));
        folder_ = entrytest::EnterTestFolder("password-memory");
    }
    static void TearDownTestSuite() {
        entrytest::LeaveTestFolder(folder_);
        if (g_child > 0) {
            kill(g_child, SIGKILL);
            waitpid(g_child, nullptr, 0);
        }
    }

    void SetUp() override {
        EntryWindowTest::SetUp();
        SetListenPortRange(0, 0);
        ASSERT_EQ(NetInit(g_ports[0], "127.0.0.1", 0), 0u);
        for (int16_t slot = 1; slot < kServerSlotCount; ++slot) {
            std::string host = "127.0.0.1";
            ASSERT_EQ(SetServerEndpoint(slot, g_ports[size_t(slot)], host), 0u);
        }
        std::strcpy(g_config.serverIps[0], "127.0.0.1");
        g_config.serverPorts[0] = g_ports[0];
        std::filesystem::remove(kUserDatFile);
    }

    size_t Index() const { return size_t(GetParam()); }
    const Masked& Password() const { return g_passwords[Index()]; }

    // The main loop draws after each pass; a draw parses the texts of the windows it redraws.
    static void Draw() { CEGUI::System::getSingleton().renderAllGUIContexts(); }
    bool DrawnStepsUntil(const std::function<bool()>& done) {
        return StepUntil([&] {
            Draw();
            return done();
        });
    }

    void OpenLoginWindow() {
        CreateLoginWindow();
        ASSERT_TRUE(IsLoginWindowOpen());
        PutDirectEntry();
        Draw();
    }
    // The stand-in as the chosen, normal server; again after a failed login, which starts
    // the ping thread and so clears the list's entries.
    void PutDirectEntry() {
        g_serverProber.StopPingThread(nullptr, 4000);
        {
            std::lock_guard<std::mutex> lock(ServerListLock());
            ServerGroup& g = g_serverList[1];
            g = ServerGroup();
            g.SetName("direct");
            g.SetHost("127.0.0.1");
            g.port = g_ports[0];
            g.normalServer = 1;
            g.inUse = 1;
            g_selectedServerGroup = 1;
        }
    }

    // A key as the main object injects it: down, its character, up; a drawn pass after it.
    void Key(CEGUI::Key::Scan scan, CEGUI::utf32 character) {
        gui.Context().injectKeyDown(scan);
        if (character) gui.Context().injectChar(character);
        gui.Context().injectKeyUp(scan);
        gui.Step(10);
        Draw();
    }
    void TypePassword() {
        FindWindow(kLoginPasswordPath)->activate();
        for (size_t i = 0; i < kLength; ++i) {
            const char c = Password().At(i);
            const bool upper = c >= 'A' && c <= 'Z';
            if (upper) gui.Context().injectKeyDown(CEGUI::Key::LeftShift);
            Key(ScanOf(c), CEGUI::utf32(uint8_t(c)));
            if (upper) gui.Context().injectKeyUp(CEGUI::Key::LeftShift);
        }
    }
    void SetUserName(const std::u16string& user) {
        FindWindow(kLoginUserNamePath)->setText(reinterpret_cast<const CEGUI::utf8*>(U16ToUtf8(user).c_str()));
    }

    // Login pressed; true when the window answered with an error and stays open.
    bool LoginFails() {
        const std::string before = entrytest::Text(kLoginErrorPath);
        FireClick(kLoginButtonPath);
        return DrawnStepsUntil([&] {
            return g_loginBusyTicks == -1 && IsLoginWindowOpen() && entrytest::Text(kLoginErrorPath) != before &&
                   !entrytest::Text(kLoginErrorPath).empty();
        });
    }
    void LogIn() {
        FireClick(kLoginButtonPath);
        ASSERT_TRUE(DrawnStepsUntil([] { return !IsLoginWindowOpen() && IsPendingWindowOpen("Channel"); }));
    }

    static std::filesystem::path folder_;
};
std::filesystem::path PasswordMemory::folder_;

TEST_P(PasswordMemory, NoCopyOnceTheLoginWindowHasClosed) {
    const std::u16string user = UserOf(Index());
    if (GetParam() == Path::Saved) {
        char16_t password[kLength + 1] = {};
        for (size_t i = 0; i < kLength; ++i) password[i] = char16_t(Password().At(i));
        ASSERT_EQ(SaveLogin(user.c_str(), password), 0u);
        explicit_bzero(password, sizeof password);
    }
    OpenLoginWindow();
    switch (GetParam()) {
        case Path::Typed:
            static_cast<CEGUI::ToggleButton*>(FindWindow(kLoginSavePasswordPath))->setSelected(true);  // kept
            SetUserName(user);
            TypePassword();
            LogIn();
            break;
        case Path::Saved:
            ASSERT_EQ(entrytest::Text(kLoginUserNamePath), U16ToUtf8(user));
            LogIn();
            break;
        case Path::FailedThenRetried:
            // One character too many (refused by the window), then the wrong user (refused
            // by the server), then right.
            SetUserName(u"nosuchuser");
            TypePassword();
            Key(CEGUI::Key::V, 'v');
            ASSERT_TRUE(LoginFails());
            Key(CEGUI::Key::Backspace, 0);
            ASSERT_TRUE(LoginFails());
            PutDirectEntry();
            SetUserName(user);
            LogIn();
            break;
        case Path::Exit:
            SetUserName(user);
            TypePassword();
            FireClick(kLoginExitPath);
            ASSERT_EQ(g_liveMain.quitFlag, 1);
            CloseLoginWindow();  // as the main object's shutdown does
            break;
    }
    // What a drawn frame does with closed windows: they are freed. The network thread is
    // done with the request once its reply is in.
    CEGUI::WindowManager::getSingleton().cleanDeadPool();
    gui.Step(10);
    Draw();

    EXPECT_EQ(Copies(Password(), 1), std::vector<std::string>()) << "UTF-8";
    EXPECT_EQ(Copies(Password(), 2), std::vector<std::string>()) << "UTF-16";
    EXPECT_EQ(Copies(Password(), 4), std::vector<std::string>()) << "UTF-32";

    if (GetParam() == Path::Typed) {
        // The kept login still has it (read only now: the read is a copy of its own).
        char16_t savedUser[kSavedLoginChars], password[kSavedLoginChars];
        ASSERT_EQ(LoadSavedLogin(savedUser, password), 0u);
        size_t same = 0;
        while (same < kLength && password[same] == char16_t(Password().At(same))) ++same;
        EXPECT_EQ(same, kLength);
        explicit_bzero(password, sizeof password);
    }
}

std::string PathName(const ::testing::TestParamInfo<Path>& info) {
    const char* const names[] = {"Typed", "Saved", "FailedThenRetried", "Exit"};
    return names[size_t(info.param)];
}
INSTANTIATE_TEST_SUITE_P(Paths, PasswordMemory, ::testing::ValuesIn(kPaths), PathName);

// The compressor alone: a packet compressed the ordinary way stays in the stream's window
// (what the login packet did); one compressed as a secret leaves nothing. The secret one
// first: the ordinary one's copy stays for good.
TEST(CompressorWindow, ASecretPacketLeavesNoCopy) {
    const Masked password = passwordscan::Choose();  // one of its own
    for (bool secret : {true, false}) {
        SCOPED_TRACE(secret);
        std::vector<uint8_t> packet(200, 0);
        for (size_t i = 0; i < kLength; ++i) {
            packet[40 + 2 * i] = uint8_t(password.At(i));
            packet[40 + 2 * i + 1] = 0;
        }
        std::vector<uint8_t> out(1024);
        uint32_t used = 0;
        ASSERT_TRUE(AppendSection(packet.data(), uint32_t(packet.size()), out.data(), uint32_t(out.size()), &used,
                                  secret));
        explicit_bzero(packet.data(), packet.size());
        explicit_bzero(out.data(), out.size());
        EXPECT_EQ(Copies(password, 2).empty(), secret);
    }
}

}  // namespace
