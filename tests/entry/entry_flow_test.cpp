// The steps the login and registration windows share: server choice with the backup
// server, the probe of the chosen proxy, the verification answer, the busy line, and firing
// clicks on disabled buttons.
#include <gtest/gtest.h>

#include <iterator>

#include <CEGUI/CEGUI.h>

#include <cstring>

#include "net/ServerSlots.h"
#include "base/Config.h"
#include "stubs/platform-server/PingAnswers.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/NullGui.h"
#include "ui/entry/EntryFlow.h"
#include "ui/entry/ServerList.h"

namespace {

using namespace nettest;

// Each row pairs an answer with the code VerifyCodeFromAnswer must return. Empty and null give 0.
// A run of ASCII digits gives its decimal value with leading zeros dropped, so "0042" gives 42.
// Any other character gives 0xFFFFFFFF, whether a letter inside, a leading space, a minus sign or
// a full-width digit.
TEST(VerifyAnswer, DigitsLettersAndEmpty) {
    const struct {
        const char16_t* answer;
        uint32_t code;
    } cases[] = {
        {u"", 0},           {nullptr, 0},     {u"2468", 2468},
        {u"0042", 42},      {u"12a4", 0xFFFFFFFFu}, {u" 12", 0xFFFFFFFFu},
        {u"-5", 0xFFFFFFFFu}, {u"\uff11", 0xFFFFFFFFu},  // a full-width digit is no digit
    };
    // The failure message prints the answer's first code unit, or 0 for the null row, so a failing
    // row can be told apart.
    for (const auto& c : cases)
        EXPECT_EQ(VerifyCodeFromAnswer(c.answer), c.code) << (c.answer ? c.answer[0] : 0);
}

// Whatever WriteCodeAnswer writes must read back as the same code, including values at and above
// 2^31 and 0xFFFFFFFE, one below the value a rejected answer gives.
TEST(VerifyAnswer, ANamedCodeReadsBackUnchanged) {
    for (uint32_t code : {0u, 1357u, 2147483648u, 3000000000u, 0xFFFFFFFEu}) {
        // Eleven units hold the ten digits of the largest 32-bit value plus a terminator. The
        // leading 'x' shows that the old content is replaced.
        char16_t answer[11] = {u'x'};
        WriteCodeAnswer(code, answer, std::size(answer));
        EXPECT_EQ(VerifyCodeFromAnswer(answer), code);
    }
    // Four units fall short of the five digits plus terminator that 12345 needs. small[0] starts
    // as 'x', so reading 0 shows the buffer was left empty rather than holding a cut-off number.
    char16_t small[4] = {u'x'};
    WriteCodeAnswer(12345, small, std::size(small));  // does not fit: nothing half-written
    EXPECT_EQ(small[0], 0);
}

TEST(BusyLine, SpinnerFollowsTheTicks) {
    const std::u16string format = u"正在登陆中... %s";
    const char16_t* expected[] = {u"正在登陆中... -", u"正在登陆中... \\", u"正在登陆中... |", u"正在登陆中... /"};
    for (int32_t ticks = 100; ticks < 108; ++ticks) EXPECT_EQ(BusyText(format, ticks), expected[ticks % 4]);
    EXPECT_EQ(BusyText(u"no mark", 3), u"no mark");
}

// The fixture's gui member supplies the root window that the test dialog is attached to.
class Clicks : public testsupport::NullGuiTest {};

// The path given to FireClick is the frame's name, a slash, then the button's name, as created
// below. The second call counts even after disable(), and paths naming a missing child or a
// missing frame change nothing.
TEST_F(Clicks, FiredOnDisabledButtonsAndIgnoredWithoutTheWindow) {
    auto& wm = CEGUI::WindowManager::getSingleton();
    CEGUI::Window* frame = wm.createWindow("DefaultWindow", "Dlg");
    CEGUI::Window* button = wm.createWindow("TaharezLook/Button", "Go");
    frame->addChild(button);
    gui.Root()->addChild(frame);
    int clicks = 0;
    button->subscribeEvent(CEGUI::PushButton::EventClicked, [&clicks](const CEGUI::EventArgs&) {
        ++clicks;
        return true;
    });
    FireClick("Dlg/Go");
    button->disable();
    FireClick("Dlg/Go");
    EXPECT_EQ(clicks, 2);
    FireClick("Dlg/Missing");
    FireClick("Nothing/Here");
    EXPECT_EQ(clicks, 2);
}

// Only the two test names resolve, both to the loopback address; any other name, such as
// "gone.test", fails, which is what the backup-server cases rely on.
bool FakeLookup(const char* name, std::string& dotted) {
    if (std::string(name) == "main.test" || std::string(name) == "backup.test") {
        dotted = "127.0.0.1";
        return true;
    }
    return false;
}

// Under the list's lock, slot index is reset and filled as an entry in use whose name and host are
// the same string. The normal argument sets normalServer to 1 or 0.
void PutGroup(int index, const char* host, int32_t port, bool normal) {
    std::lock_guard<std::mutex> lock(ServerListLock());
    ServerGroup& g = g_serverList[index];
    // Assigning a fresh ServerGroup first drops any ports or names an earlier case left in the
    // slot.
    g = ServerGroup();
    g.SetName(host);
    g.SetHost(host);
    g.port = port;
    g.normalServer = normal ? 1 : 0;
    g.inUse = 1;
}

// Every slot is emptied and entry 0 is selected again, so each test starts from the same list.
void ClearList() {
    std::lock_guard<std::mutex> lock(ServerListLock());
    for (ServerGroup& g : g_serverList) g = ServerGroup();
    g_selectedServerGroup = 0;
}

// The field is zero-filled and at most size - 1 bytes are copied, so the text stays terminated
// even when it is too long for the field.
void SetText(char* field, size_t size, const char* text) {
    std::memset(field, 0, size);
    std::strncpy(field, text, size - 1);
}

// Without the network thread: only the slot addresses are set.
class LoginServer : public ::testing::Test {
protected:
    // The main server resolves through FakeLookup at port 7000, and the backup at 7100. Flag 'B'
    // is the value that lets the backup take over in BackupServerTakesOverOnlyWithItsFlag.
    void SetUp() override {
        saved = g_config;
        SetHostLookup(&FakeLookup);
        ClearList();
        SetText(g_config.serverHost, sizeof g_config.serverHost, "main.test");
        g_config.serverPort = 7000;
        SetText(g_config.backupServerHost, sizeof g_config.backupServerHost, "backup.test");
        g_config.backupServerPort = 7100;
        g_config.backupServerFlag = 'B';
    }
    // The whole settings struct is restored, so a host and port PointAtLoginServer copied in from
    // the backup do not reach the next test.
    void TearDown() override {
        ClearList();
        SetHostLookup(nullptr);
        g_config = saved;
    }
    // This reads back the port PointAtLoginServer stored in slot 0; the dotted address is not
    // checked.
    static uint32_t SlotPort() {
        std::string dotted;
        uint32_t port = 0;
        GetServerEndpoint(0, dotted, &port);
        return port;
    }
    ConfigData saved;
};

TEST_F(LoginServer, ChosenNormalServerOrTheSettings) {
    PutGroup(0, "127.0.0.1", 9000, false);
    PutGroup(2, "127.0.0.1", 9002, true);
    PutGroup(3, "127.0.0.1", 9003, false);
    const struct {
        int32_t selected;
        bool normal;
        uint32_t port;
    } cases[] = {{0, false, 7000}, {2, true, 9002}, {3, false, 7000}, {4, false, 7000}, {-1, false, 7000}, {10, false, 7000}};
    for (const auto& c : cases) {
        g_selectedServerGroup = c.selected;
        EXPECT_EQ(ChosenEntryIsNormalServer(), c.normal) << c.selected;
        EXPECT_EQ(PointAtLoginServer(), 0u) << c.selected;
        EXPECT_EQ(SlotPort(), c.port) << c.selected;
    }
    // The main host resolves, so the settings' host is never swapped for the backup.
    EXPECT_STREQ(g_config.serverHost, "main.test");
}

// With the main host unresolvable, flag 'N' fails and leaves the settings alone. Flag 'B' points
// slot 0 at the backup and copies its host and port into the settings. When the backup fails too,
// the call fails and the host is left unchanged.
TEST_F(LoginServer, BackupServerTakesOverOnlyWithItsFlag) {
    SetText(g_config.serverHost, sizeof g_config.serverHost, "gone.test");
    g_config.backupServerFlag = 'N';
    EXPECT_NE(PointAtLoginServer(), 0u);
    EXPECT_STREQ(g_config.serverHost, "gone.test");

    g_config.backupServerFlag = 'B';
    EXPECT_EQ(PointAtLoginServer(), 0u);
    EXPECT_EQ(SlotPort(), 7100u);
    EXPECT_STREQ(g_config.serverHost, "backup.test");
    EXPECT_EQ(g_config.serverPort, 7100);

    SetText(g_config.serverHost, sizeof g_config.serverHost, "gone.test");
    SetText(g_config.backupServerHost, sizeof g_config.backupServerHost, "gone-too.test");
    EXPECT_NE(PointAtLoginServer(), 0u);
    EXPECT_STREQ(g_config.serverHost, "gone.test");
}

// The probe of the chosen entry against answering and silent candidate ports.
class ChosenProbe : public LayerFixture {
protected:
    void SetUp() override {
        stub::RegisterDefaultHandlers(server);
        LayerFixture::SetUp();
        saved = g_config;
        SetHostLookup(&FakeLookup);
        // An answering candidate port; a zero return would mean none was opened, so every probe
        // below depends on this assertion.
        answer = ports.Add({true, 0});
        ASSERT_NE(answer, 0);
        ASSERT_TRUE(ports.Start());
        ClearList();
        g_serverProber.SetSendGap(1);
    }
    // The relay endpoint that UseChosenProxy may have set is cleared before the ports stop and the
    // settings are restored.
    void TearDown() override {
        ClearList();
        SetProxyEndpoint(nullptr, 0);
        SetHostLookup(nullptr);
        ports.Stop();
        g_config = saved;
        LayerFixture::TearDown();
    }
    stub::PingPorts ports;
    uint16_t answer = 0;
    ConfigData saved;
};

// The probe runs on a worker thread and leaves the settings alone; the main thread's use of
// its result sets them.
TEST_F(ChosenProbe, FoundPortOfEntryZeroBecomesTheSettingsPortAndTheRelay) {
    {
        std::lock_guard<std::mutex> lock(ServerListLock());
        ServerGroup& g = g_serverList[0];
        g.SetName("p");
        g.SetHost("127.0.0.1");
        // One candidate port on the loopback host. Entry 0 is already selected because ClearList
        // ran in SetUp.
        g.AddPort(answer, -1);
        g.inUse = 1;
    }
    // -1 before the probe and still -1 after it shows the worker writes only *port. UseChosenProxy
    // then copies the port into the settings because the chosen entry is 0.
    g_config.proxyPort = -1;
    // -7 matches neither a found port nor -1, so each check shows ProbeChosenEntry wrote the
    // value.
    int32_t port = -7;
    EXPECT_TRUE(ProbeChosenEntry(&port));
    EXPECT_EQ(port, answer);
    EXPECT_EQ(g_config.proxyPort, -1);
    EXPECT_EQ(UseChosenProxy(port), 0u);
    EXPECT_EQ(g_config.proxyPort, answer);
    std::string dotted;
    uint32_t relayPort = 0;
    ASSERT_EQ(GetProxyEndpoint(dotted, &relayPort), 0u);
    EXPECT_EQ(dotted, "127.0.0.1");
    EXPECT_EQ(relayPort, answer);
}

// A chosen proxy at entry 4 is probed and used, yet proxyPort 55 stays. An entry whose host does
// not resolve fails with -1, and the answering port's count stays at the one request from the
// first probe. An entry that is not in use fails the same way.
TEST_F(ChosenProbe, AProxyOtherThanZeroLeavesTheSettingsAndAMissGivesMinusOne) {
    PutGroup(4, "127.0.0.1", -1, false);
    {
        std::lock_guard<std::mutex> lock(ServerListLock());
        g_serverList[4].AddPort(answer, -1);
        g_selectedServerGroup = 4;
    }
    g_config.proxyPort = 55;
    int32_t port = -7;
    EXPECT_TRUE(ProbeChosenEntry(&port));
    EXPECT_EQ(port, answer);
    EXPECT_EQ(UseChosenProxy(port), 0u);
    EXPECT_EQ(g_config.proxyPort, 55);

    PutGroup(5, "unknown.test", -1, false);  // does not resolve: both tries fail at once
    PutGroup(6, "unknown.test", 7000, true);  // a listed server on the same host keeps its port
    {
        std::lock_guard<std::mutex> lock(ServerListLock());
        g_serverList[5].AddPort(answer, -1);
        g_selectedServerGroup = 5;
    }
    EXPECT_FALSE(ProbeChosenEntry(&port));
    EXPECT_EQ(port, -1);
    EXPECT_EQ(ports.Received(answer), 1);
    {
        std::lock_guard<std::mutex> lock(ServerListLock());
        EXPECT_EQ(g_serverList[6].port, 7000);
    }

    {
        std::lock_guard<std::mutex> lock(ServerListLock());
        g_serverList[4].inUse = 0;  // the chosen entry was dropped meanwhile: no proxy to probe
        g_selectedServerGroup = 4;
    }
    port = -7;
    EXPECT_FALSE(ProbeChosenEntry(&port));
    EXPECT_EQ(port, -1);
}

}  // namespace
