// After a login through the window, with the password kept in the saved login, no copy of
// the typed password is left in this process's writable memory: heap and thread arenas,
// stacks, globals (the login window's fields, the packet, the compressor's window).
//
// The stand-in platform server runs in a child process forked before any thread starts, so
// the copy it decodes is not ours. The password is random and lives here only masked: the
// characters are unmasked one at a time as they are typed and as memory is compared.
#include <gtest/gtest.h>

#include <CEGUI/CEGUI.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "net/Packet.h"
#include "net/ServerSlots.h"
#include "base/Config.h"
#include "stubs/platform-server/AccountHandlers.h"
#include "stubs/platform-server/PlatformServer.h"
#include "tests/entry/EntryWindowTest.h"
#include "tests/support/PendingWindow.h"
#include "ui/entry/EntryFlow.h"
#include "ui/entry/LoginDlg.h"
#include "ui/entry/SavedLogin.h"
#include "ui/entry/ServerList.h"

namespace {

constexpr size_t kLength = 15;  // the longest password the window takes
constexpr uint8_t kMask = 0xA5;

// The password, masked; characters from a set that no other text of the test shares a run of.
struct Masked {
    std::array<uint8_t, kLength> bytes{};
    char At(size_t i) const { return char(bytes[i] ^ kMask); }
};

Masked g_password;

void ChoosePassword() {
    std::random_device random;
    const char kChars[] = "QWXZJKVqwxzjkv";  // not an English run, not in any fixed text
    for (size_t i = 0; i < kLength; ++i) g_password.bytes[i] = uint8_t(kChars[random() % (sizeof kChars - 1)]) ^ kMask;
}
pid_t g_child = -1;
std::array<uint16_t, kServerSlotCount> g_ports{};

// The stand-in, in the child: reports its slots' ports and serves until the parent goes.
[[noreturn]] void ServeInChild(int portsOut) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    stub::PlatformServer server;
    if (!server.Start()) _exit(2);
    stub::AccountScript script = stub::DefaultAccountScript();
    stub::StubAccount account;
    account.user = u"memtest";
    for (size_t i = 0; i < kLength; ++i) account.password += char16_t(g_password.At(i));
    account.userId = 4242;
    script.accounts.push_back(account);
    stub::RegisterDefaultHandlers(server);
    stub::RegisterAccountHandlers(server, script);
    std::array<uint16_t, kServerSlotCount> ports{};
    for (int slot = 0; slot < kServerSlotCount; ++slot) ports[size_t(slot)] = server.SlotPort(slot);
    if (write(portsOut, ports.data(), sizeof ports) != ssize_t(sizeof ports)) _exit(3);
    close(portsOut);
    for (;;) pause();
}

// Where the password's form (bytes per character: 2 for UTF-16LE, 1 for UTF-8) occurs in
// the process's writable memory: "address (mapping)" per hit.
std::vector<std::string> Copies(size_t width) {
    std::vector<std::string> hits;
    std::ifstream maps("/proc/self/maps");
    const int mem = open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    if (mem < 0) return {"cannot open /proc/self/mem"};
    const size_t needle = kLength * width;
    std::vector<uint8_t> chunk(1 << 20);
    std::string line;
    while (std::getline(maps, line)) {
        unsigned long from = 0, to = 0;
        char perms[8] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %7s", &from, &to, perms) != 3) continue;
        if (perms[0] != 'r' || perms[1] != 'w') continue;
        if (line.find("[vvar]") != std::string::npos || line.find("[vsyscall]") != std::string::npos) continue;
        if (to - from > (1ul << 30)) continue;  // reservations, not memory in use
        for (unsigned long at = from; at < to;) {
            const size_t want = std::min<unsigned long>(chunk.size(), to - at);
            const ssize_t got = pread(mem, chunk.data(), want, off_t(at));
            if (got <= 0) break;
            for (size_t i = 0; i + needle <= size_t(got); ++i) {
                size_t k = 0;
                for (; k < kLength; ++k) {
                    if (chunk[i + k * width] != uint8_t(g_password.At(k))) break;
                    if (width == 2 && chunk[i + k * width + 1] != 0) break;
                }
                if (k == kLength) {
                    char where[64];
                    std::snprintf(where, sizeof where, "%#lx in ", at + i);
                    hits.push_back(where + line);
                }
            }
            // Overlap so that a copy across two chunks is seen.
            at += size_t(got) > needle ? size_t(got) - needle : size_t(got);
            if (size_t(got) < want) break;
        }
    }
    close(mem);
    return hits;
}

class PasswordMemory : public entrytest::EntryWindowTest {
protected:
    static void SetUpTestSuite() {
        ChoosePassword();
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
    }

    static std::filesystem::path folder_;
};
std::filesystem::path PasswordMemory::folder_;

TEST_F(PasswordMemory, NoCopyOfTheTypedPasswordAfterLogin) {
    CreateLoginWindow();
    ASSERT_TRUE(IsLoginWindowOpen());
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
    auto* keep = static_cast<CEGUI::ToggleButton*>(FindWindow(kLoginSavePasswordPath));
    keep->setSelected(true);
    FindWindow(kLoginUserNamePath)->setText("memtest");
    FindWindow(kLoginPasswordPath)->activate();
    for (size_t i = 0; i < kLength; ++i) gui.Context().injectChar(CEGUI::utf32(uint8_t(g_password.At(i))));
    FireClick(kLoginButtonPath);
    ASSERT_TRUE(StepUntil([] { return !IsLoginWindowOpen() && IsPendingWindowOpen("Channel"); }));
    // A drawn frame would free the closed windows; and the network thread is done with the
    // request once its reply is in.
    CEGUI::WindowManager::getSingleton().cleanDeadPool();
    gui.Step(10);

    EXPECT_EQ(Copies(2), std::vector<std::string>()) << "UTF-16";
    EXPECT_EQ(Copies(1), std::vector<std::string>()) << "UTF-8";

    // The kept login still has it (read only now: the read is a copy of its own).
    char16_t user[kSavedLoginChars], password[kSavedLoginChars];
    ASSERT_EQ(LoadSavedLogin(user, password), 0u);
    size_t same = 0;
    while (same < kLength && password[same] == char16_t(g_password.At(same))) ++same;
    EXPECT_EQ(same, kLength);
    explicit_bzero(password, sizeof password);
}

// The compressor alone: a packet compressed the ordinary way stays in the stream's window
// (what the login packet did); one compressed as a secret leaves nothing. The secret one
// first: the ordinary one's copy stays for good.
TEST(CompressorWindow, ASecretPacketLeavesNoCopy) {
    ChoosePassword();  // one of its own
    for (bool secret : {true, false}) {
        SCOPED_TRACE(secret);
        std::vector<uint8_t> packet(200, 0);
        for (size_t i = 0; i < kLength; ++i) {
            packet[40 + 2 * i] = uint8_t(g_password.At(i));
            packet[40 + 2 * i + 1] = 0;
        }
        std::vector<uint8_t> out(1024);
        uint32_t used = 0;
        ASSERT_TRUE(AppendSection(packet.data(), uint32_t(packet.size()), out.data(), uint32_t(out.size()), &used,
                                  secret));
        explicit_bzero(packet.data(), packet.size());
        explicit_bzero(out.data(), out.size());
        EXPECT_EQ(Copies(2).empty(), secret);
    }
}

}  // namespace
