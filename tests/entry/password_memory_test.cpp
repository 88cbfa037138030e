// After the login window or the registration window closes, no copy of the password is
// left in this process's writable memory (heap and thread arenas, stacks, globals: the
// window's texts and their rendered forms, the packet, the compressor's window) in any
// width: UTF-8 or GBK, UTF-16, CEGUI's UTF-32. The password is typed with key events as the
// main object injects them (into both of the registration window's boxes), and the GUI is
// drawn after each step as the main loop draws it (a draw parses each window's text); or it
// comes from the saved login.
//
// The stand-in platform server runs in a child process forked before any thread starts, so
// the copy it decodes is not ours. Each case has an account or a new user name of its own
// and a random password, kept here only masked (tests/support/PasswordScan.h).
#include <gtest/gtest.h>

#include <CEGUI/CEGUI.h>
#include <string.h>
#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "net/AccountMessages.h"
#include "net/MessageTable.h"
#include "net/Packet.h"
#include "net/ServerSlots.h"
#include "base/Config.h"
#include "shell/LiveLoop.h"
#include "base/TextConv.h"
#include "stubs/platform-server/AccountHandlers.h"
#include "stubs/platform-server/PlatformServer.h"
#include "tests/support/EntryWindowTest.h"
#include "tests/support/PasswordMemory.h"
#include "tests/support/PendingWindow.h"
#include "ui/entry/EntryFlow.h"
#include "ui/entry/LoginInternal.h"
#include "ui/entry/RegisterInternal.h"
#include "ui/entry/SavedLogin.h"
#include "ui/entry/ServerList.h"

namespace {

using passwordscan::Copies;
using passwordscan::kLength;
using passwordscan::Masked;

// How the password reaches the login window, and how the window closes.
enum class Path { Typed, Saved, FailedThenRetried, Exit };
constexpr Path kPaths[] = {Path::Typed, Path::Saved, Path::FailedThenRetried, Path::Exit};
constexpr size_t kPathCount = sizeof kPaths / sizeof kPaths[0];
// How the registration window closes.
enum class RegisterPath { Registered, RefusedThenRetried, Exit };
constexpr RegisterPath kRegisterPaths[] = {RegisterPath::Registered, RegisterPath::RefusedThenRetried,
                                           RegisterPath::Exit};
constexpr size_t kRegisterPathCount = sizeof kRegisterPaths / sizeof kRegisterPaths[0];

std::array<Masked, kPathCount> g_passwords;
std::array<Masked, kRegisterPathCount> g_registerPasswords;
passwordscan::ForkedStandIn g_standIn;

std::u16string UserOf(size_t path) { return u"memtest" + std::u16string(1, char16_t(u'0' + path)); }
std::u16string NewUserOf(size_t path) { return u"memreg" + std::u16string(1, char16_t(u'0' + path)); }

// The stand-in, started before any test (and so before any thread), with an account per
// login path.
class StandInEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        for (Masked& password : g_passwords) password = passwordscan::Choose();
        for (Masked& password : g_registerPasswords) password = passwordscan::Choose();
        ASSERT_TRUE(g_standIn.Start([](stub::PlatformServer& server) {
            stub::AccountScript script = stub::DefaultAccountScript();
            for (size_t path = 0; path < kPathCount; ++path) {
                stub::StubAccount account;
                account.user = UserOf(path);
                account.password = passwordscan::Unmasked(g_passwords[path]);
                account.userId = uint32_t(4242 + path);
                script.accounts.push_back(account);
            }
            stub::RegisterDefaultHandlers(server);
            stub::RegisterAccountHandlers(server, script);
        }));
    }
    void TearDown() override { g_standIn.Stop(); }
};
const ::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new StandInEnvironment);

class MemoryTest : public entrytest::EntryWindowTest {
protected:
    static void SetUpTestSuite() { folder_ = entrytest::EnterTestFolder("password-memory"); }
    static void TearDownTestSuite() { entrytest::LeaveTestFolder(folder_); }

    void SetUp() override {
        EntryWindowTest::SetUp();
        ASSERT_TRUE(g_standIn.Connect());
        std::strcpy(g_config.serverIps[0], "127.0.0.1");
        g_config.serverPorts[0] = g_standIn.Port(0);
        std::filesystem::remove(kUserDatFile);
    }

    // The main loop draws after each pass; a draw parses the texts of the windows it redraws.
    static void Draw() { CEGUI::System::getSingleton().renderAllGUIContexts(); }
    bool DrawnStepsUntil(const std::function<bool()>& done) {
        return StepUntil([&] {
            Draw();
            return done();
        });
    }
    void DrawnStep() {
        gui.Step(10);
        Draw();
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
            g.port = g_standIn.Port(0);
            g.normalServer = 1;
            g.inUse = 1;
            g_selectedServerGroup = 1;
        }
    }

    void Key(CEGUI::Key::Scan scan, CEGUI::utf32 character) {
        passwordscan::Key(gui.Context(), scan, character, [this] { DrawnStep(); });
    }
    void Type(const char* box, const Masked& password) {
        passwordscan::Type(gui.Context(), FindWindow(box), password, [this] { DrawnStep(); });
    }
    static void SetText(const char* box, const std::u16string& text) {
        FindWindow(box)->setText(reinterpret_cast<const CEGUI::utf8*>(U16ToUtf8(text).c_str()));
    }

    // What a drawn frame does with closed windows: they are freed. Then the scan.
    void ExpectNoCopy(const Masked& password) {
        CEGUI::WindowManager::getSingleton().cleanDeadPool();
        DrawnStep();
        passwordscan::ExpectNoCopy(password);
    }

    static std::filesystem::path folder_;
};
std::filesystem::path MemoryTest::folder_;

class PasswordMemory : public MemoryTest, public ::testing::WithParamInterface<Path> {
protected:
    size_t Index() const { return size_t(GetParam()); }
    const Masked& Password() const { return g_passwords[Index()]; }

    void TypePassword() { Type(kLoginPasswordPath, Password()); }
    void SetUserName(const std::u16string& user) { SetText(kLoginUserNamePath, user); }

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
};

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
    // The network thread is done with the request once its reply is in.
    ExpectNoCopy(Password());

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

class RegisterMemory : public MemoryTest, public ::testing::WithParamInterface<RegisterPath> {
protected:
    static constexpr char kUser[] = "RegisterDlg/RegisterDlg/UserName";
    static constexpr char kPassword[] = "RegisterDlg/RegisterDlg/PassWord";
    static constexpr char kAgain[] = "RegisterDlg/RegisterDlg/PassWordAg";
    static constexpr char kStatus[] = "RegisterDlg/RegisterDlg/ErrorMsg";

    size_t Index() const { return size_t(GetParam()); }
    const Masked& Password() const { return g_registerPasswords[Index()]; }

    // Reg pressed; true once the window answered (the server's answer, or its own check).
    bool Registers(const std::string& status) {
        FireClick("RegisterDlg/RegisterDlg/Reg");
        return DrawnStepsUntil([&] { return !RegisterDlg::IsBusy() && entrytest::Text(kStatus) == status; });
    }
};

TEST_P(RegisterMemory, NoCopyOnceTheRegistrationWindowHasClosed) {
    OpenLoginWindow();
    FireClick(kLoginRegisterPath);
    ASSERT_NE(FindWindow(kUser), nullptr);
    Draw();
    switch (GetParam()) {
        case RegisterPath::Registered:
            SetText(kUser, NewUserOf(Index()));
            Type(kPassword, Password());
            Type(kAgain, Password());
            ASSERT_TRUE(Registers("注册成功"));
            FireClick("RegisterDlg/RegisterDlg/Ret");
            break;
        case RegisterPath::RefusedThenRetried:
            // Typed again with one character too many (refused by the window), then for a
            // name that is taken (refused by the server), then right.
            SetText(kUser, u"tester");
            Type(kPassword, Password());
            Type(kAgain, Password());
            Key(CEGUI::Key::V, 'v');
            ASSERT_TRUE(Registers("两次输入密码不符"));
            Key(CEGUI::Key::Backspace, 0);
            FireClick("RegisterDlg/RegisterDlg/Reg");
            ASSERT_TRUE(DrawnStepsUntil([] {
                return !RegisterDlg::IsBusy() && !entrytest::Text(kStatus).empty() &&
                       entrytest::Text(kStatus) != "两次输入密码不符";
            }));
            ASSERT_NE(entrytest::Text(kStatus), "注册成功");
            SetText(kUser, NewUserOf(Index()));
            ASSERT_TRUE(Registers("注册成功"));
            FireClick("RegisterDlg/RegisterDlg/Ret");
            break;
        case RegisterPath::Exit:
            SetText(kUser, NewUserOf(Index()));
            Type(kPassword, Password());
            Type(kAgain, Password());
            FireClick("RegisterDlg/RegisterDlg/Exit");
            ASSERT_EQ(g_liveMain.quitFlag, 1);
            break;
    }
    ASSERT_EQ(FindWindow(kUser), nullptr);
    CloseLoginWindow();  // back in the login window, closed as the main object's shutdown does
    ExpectNoCopy(Password());
}

std::string RegisterPathName(const ::testing::TestParamInfo<RegisterPath>& info) {
    const char* const names[] = {"Registered", "RefusedThenRetried", "Exit"};
    return names[size_t(info.param)];
}
INSTANTIATE_TEST_SUITE_P(Paths, RegisterMemory, ::testing::ValuesIn(kRegisterPaths), RegisterPathName);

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

#if defined(__x86_64__)
// What this thread's registers hold, written as the dynamic linker's lazy binding writes them
// to the stack (xsave of every component the system enables).
__attribute__((target("xsave"), noinline)) void SaveRegisters(uint8_t* area) { _xsave(area, ~0ull); }
#endif

// The longest run of the password's consecutive characters (from any one on) in `bytes`, 2
// bytes each. A saved register file splits a copy at register bounds (16 bytes for the
// lower halves), so the scan for the whole password or its remnant may miss it.
size_t LongestWideRun(const uint8_t* bytes, size_t size, const Masked& password) {
    size_t longest = 0;
    for (size_t at = 0; at + 2 <= size; ++at)
        for (size_t first = 0; first < kLength; ++first) {
            size_t k = 0;
            while (first + k < kLength && at + 2 * k + 2 <= size &&
                   bytes[at + 2 * k] == uint8_t(password.At(first + k)) && bytes[at + 2 * k + 1] == 0)
                ++k;
            longest = std::max(longest, k);
        }
    return longest;
}

// The C library's string functions leave what they copy in vector registers (with AVX-512,
// in ymm16-31, which nothing else clears), and the thread saves them to its stack at its next
// first call of an imported function: compressing a login packet leaves none of it there.
TEST(CompressorWindow, ASecretPacketLeavesNoCopyInTheRegisters) {
#if defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE)) GTEST_SKIP() << "no xsave on this CPU";
    __get_cpuid_count(0xD, 0, &a, &b, &c, &d);  // b: the size for the enabled components
    const size_t areaSize = b;
    std::vector<uint8_t> saved(areaSize + 64, 0);
    uint8_t* const area = saved.data() + (64 - reinterpret_cast<uintptr_t>(saved.data()) % 64) % 64;

    const Masked password = passwordscan::Choose();  // one of its own
    std::u16string text = passwordscan::Unmasked(password);
    uint8_t body[kLoginBodyBytes];
    BuildLoginBody(u"memtest9", text.c_str(), 0, body);
    explicit_bzero(&text[0], text.size() * sizeof(char16_t));
    std::vector<uint8_t> packet(kHeaderSize + kLoginBodyBytes);
    uint32_t length = uint32_t(packet.size());
    ASSERT_TRUE(BuildPacketHeader(body, int32_t(sizeof body), packet.data(), &length, 0, 0, MsgLogin, nullptr, 0));
    explicit_bzero(body, sizeof body);
    std::vector<uint8_t> out(1024);
    uint32_t used = 0;
    const bool packed = AppendSection(packet.data(), length, out.data(), uint32_t(out.size()), &used, true);
    SaveRegisters(area);  // nothing in between: the registers as the compressor left them
    EXPECT_TRUE(packed);
    const size_t run = LongestWideRun(area, areaSize, password);
    explicit_bzero(saved.data(), saved.size());
    explicit_bzero(packet.data(), packet.size());
    explicit_bzero(out.data(), out.size());
    EXPECT_LT(run, kLength - passwordscan::kRemnantFrom) << "characters of the password in a row";
#else
    GTEST_SKIP() << "the register file is read on x86-64 only";
#endif
}

}  // namespace
