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
#include <fcntl.h>
#include <spawn.h>
#include <string.h>
#include <unistd.h>
#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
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
#include "tests/support/ChildEnvironment.h"
#include "tests/support/ChildProcess.h"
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

// Loads of `copy` (operand 0) into four registers.
#define TVX_FILL4(op, r0, r1, r2, r3) \
    #op " (%0), %%" #r0 "\n\t" #op " (%0), %%" #r1 "\n\t" #op " (%0), %%" #r2 "\n\t" #op " (%0), %%" #r3 "\n\t"
#define TVX_XMM0_15                                                                                          \
    "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10", "xmm11", "xmm12", \
        "xmm13", "xmm14", "xmm15"

// `copy` (64 bytes, as wide as the widest register) in each vector register the CPU has, in
// its whole width: zmm0-31, ymm0-15 or xmm0-15, as the wipe clears them.
__attribute__((target("avx512f"), noinline)) void FillZmm(const uint8_t* copy) {
    asm volatile(TVX_FILL4(vmovdqu64, zmm0, zmm1, zmm2, zmm3) TVX_FILL4(vmovdqu64, zmm4, zmm5, zmm6, zmm7)
                 TVX_FILL4(vmovdqu64, zmm8, zmm9, zmm10, zmm11) TVX_FILL4(vmovdqu64, zmm12, zmm13, zmm14, zmm15)
                 TVX_FILL4(vmovdqu64, zmm16, zmm17, zmm18, zmm19) TVX_FILL4(vmovdqu64, zmm20, zmm21, zmm22, zmm23)
                 TVX_FILL4(vmovdqu64, zmm24, zmm25, zmm26, zmm27) TVX_FILL4(vmovdqu64, zmm28, zmm29, zmm30, zmm31)
                 :
                 : "r"(copy)
                 : "memory", TVX_XMM0_15, "xmm16", "xmm17", "xmm18", "xmm19", "xmm20", "xmm21", "xmm22", "xmm23",
                   "xmm24", "xmm25", "xmm26", "xmm27", "xmm28", "xmm29", "xmm30", "xmm31");
}
__attribute__((target("avx"), noinline)) void FillYmm(const uint8_t* copy) {
    asm volatile(TVX_FILL4(vmovdqu, ymm0, ymm1, ymm2, ymm3) TVX_FILL4(vmovdqu, ymm4, ymm5, ymm6, ymm7)
                 TVX_FILL4(vmovdqu, ymm8, ymm9, ymm10, ymm11) TVX_FILL4(vmovdqu, ymm12, ymm13, ymm14, ymm15)
                 :
                 : "r"(copy)
                 : "memory", TVX_XMM0_15);
}
__attribute__((noinline)) void FillXmm(const uint8_t* copy) {
    asm volatile(TVX_FILL4(movdqu, xmm0, xmm1, xmm2, xmm3) TVX_FILL4(movdqu, xmm4, xmm5, xmm6, xmm7)
                 TVX_FILL4(movdqu, xmm8, xmm9, xmm10, xmm11) TVX_FILL4(movdqu, xmm12, xmm13, xmm14, xmm15)
                 :
                 : "r"(copy)
                 : "memory", TVX_XMM0_15);
}
#undef TVX_FILL4
#undef TVX_XMM0_15
void FillVectorRegisters(const uint8_t* copy) {
    if (__builtin_cpu_supports("avx512f"))
        FillZmm(copy);
    else if (__builtin_cpu_supports("avx"))
        FillYmm(copy);
    else
        FillXmm(copy);
}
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
// in ymm16-31 or zmm16-31, which nothing else clears), and the thread saves them to its stack
// at its next first call of an imported function: compressing a login packet leaves none of
// it there. How much of the packet stays, and where, depends on the variant of its routines
// the C library picked for this CPU (one left 9 characters in a row, another a single one),
// so every vector register holds a copy of the password when the compressor is called: only
// a wipe of the whole register file clears them all.
TEST(CompressorWindow, ASecretPacketLeavesNoCopyInTheRegisters) {
#if defined(__x86_64__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE)) GTEST_SKIP() << "no xsave on this CPU";
    __get_cpuid_count(0xD, 0, &a, &b, &c, &d);  // b: the size for the enabled components
    const size_t areaSize = b;
    std::vector<uint8_t> saved(areaSize + 64, 0);
    uint8_t* const area = saved.data() + (64 - reinterpret_cast<uintptr_t>(saved.data()) % 64) % 64;

    const Masked password = passwordscan::Choose();  // one of its own
    alignas(64) uint8_t copy[64] = {};
    for (size_t i = 0; i < kLength; ++i) copy[2 * i] = uint8_t(password.At(i));
    // The copies show in the saved registers (16 bytes of them, 8 characters, at the least).
    FillVectorRegisters(copy);
    SaveRegisters(area);
    const size_t put = LongestWideRun(area, areaSize, password);
    explicit_bzero(saved.data(), saved.size());
    ASSERT_GE(put, kLength - passwordscan::kRemnantFrom) << "characters in a row of the copies put in the registers";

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
    FillVectorRegisters(copy);
    const bool packed = AppendSection(packet.data(), length, out.data(), uint32_t(out.size()), &used, true);
    SaveRegisters(area);  // nothing in between: the registers as the compressor left them
    EXPECT_TRUE(packed);
    const size_t run = LongestWideRun(area, areaSize, password);
    explicit_bzero(saved.data(), saved.size());
    explicit_bzero(copy, sizeof copy);
    explicit_bzero(packet.data(), packet.size());
    explicit_bzero(out.data(), out.size());
    EXPECT_LT(run, kLength - passwordscan::kRemnantFrom) << "characters of the password in a row";
#else
    GTEST_SKIP() << "the register file is read on x86-64 only";
#endif
}

#if defined(__x86_64__) && defined(__GLIBC__)
struct ChildRun {
    int status = -1;  // exit code; -1 when it had not ended within the limit (it was killed)
    std::string output;
};

// This test program again, in a child process with `entries` added to its environment and
// `filter` as its only argument; its output goes to a file of this process's.
ChildRun RunThisProgram(const std::string& filter, const std::vector<std::string>& entries) {
    namespace fs = std::filesystem;
    const fs::path log = fs::path(TOLVEX_TEST_TMP) / ("password-memory-child-" + std::to_string(getpid()) + ".log");
    fs::create_directories(log.parent_path());
    const std::string program = fs::read_symlink("/proc/self/exe").string();
    std::string name = program, filterArg = "--gtest_filter=" + filter;
    char* argv[] = {name.data(), filterArg.data(), nullptr};
    const testsupport::ChildEnvironment env(entries);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, env.envp());
    posix_spawn_file_actions_destroy(&actions);
    ChildRun run;
    if (spawned != 0) {
        run.output = "cannot start " + program + ": " + std::strerror(spawned);
        return run;
    }
    run.status = testsupport::WaitExit(pid, testsupport::kWaitLimit);
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    run.output = text.str();
    fs::remove(log);
    return run;
}
#endif

// What the C library's memory copy leaves of a login packet in the vector registers depends
// on the variant of it that the C library picked for this CPU: of its two AVX-512 ones, the
// EVEX one left 9 of the password's characters in a row in ymm16-31, the other a single one.
// The window cases cannot fill the network thread's registers before it compresses, so this
// file's cases run again in child processes, once with each variant, chosen through the C
// library's tunables. Each child runs them all in order: only the first login or
// registration of a process meets a lazy binding that saves the network thread's registers.
TEST(CLibraryVariants, EveryCaseHoldsWithEachAvx512MemoryCopy) {
#if defined(__x86_64__) && defined(__GLIBC__)
    if (!__builtin_cpu_supports("avx512f") || !__builtin_cpu_supports("avx512vl"))
        GTEST_SKIP() << "the C library has no AVX-512 variants to choose on this CPU";
    for (const char* tunables : {"glibc.cpu.hwcaps=Prefer_No_AVX512", "glibc.cpu.hwcaps=-Prefer_No_AVX512"}) {
        SCOPED_TRACE(tunables);
        const ChildRun run = RunThisProgram("-CLibraryVariants.*", {std::string("GLIBC_TUNABLES=") + tunables});
        EXPECT_EQ(run.status, 0) << run.output;
    }
#else
    GTEST_SKIP() << "the variants are the C library's on x86-64";
#endif
}

}  // namespace
