// The registration window on the Null renderer with the real network layer against the
// stand-in platform server on loopback: the checks before anything is sent, the keys, the
// registration and its refusals, both kinds of verification, a time-out and the probe of a
// proxy entry. The hand-stepped clock drives the window's timers, the network layer's
// time-outs and the prober.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <string>

#include "net/AccountMessages.h"
#include "net/MessageLayer.h"
#include "net/ReplyRecords.h"
#include "net/UdpTransport.h"
#include "base/Config.h"
#include "shell/MsgBox.h"
#include "base/TextConv.h"
#include "app/TvxLiveMain.h"
#include "shell/WindowPath.h"
#include "stubs/platform-server/AccountHandlers.h"
#include "stubs/platform-server/PingAnswers.h"
#include "stubs/platform-server/PlatformServer.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/NullGui.h"
#include "ui/entry/LoginDlg.h"
#include "ui/entry/LoginReplies.h"
#include "ui/entry/RegisterInternal.h"
#include "ui/entry/ServerList.h"

namespace {

using testsupport::Utf8;

constexpr uint16_t kRegisterId = 0x1000;

CEGUI::Window* Part(const char* name) { return FindWindow(std::string("RegisterDlg/RegisterDlg/") + name); }
std::string Status() { return Part("ErrorMsg")->getText().c_str(); }
std::string BoxPart(const char* name) {
    CEGUI::Window* w = FindWindow(std::string("TLMsgBox/MsgBox/") + name);
    if (!w) return "";
    std::string text = w->getText().c_str();
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

void SetText(const char* part, const std::string& utf8) { Part(part)->setText(Utf8(utf8)); }

// A click on a window after one elsewhere: CEGUI would take two clicks on one window in a
// row for a double click, which presses no button.
void ClickOn(CEGUI::Window* window) {
    auto& gui = testsupport::NullGui::Get();
    gui.Click(FindWindow("RegisterDlg/RegisterDlg/Caption"));
    gui.Click(window);
}

// Every entry of the server list empty.
void ClearServerList() {
    std::lock_guard<std::mutex> lock(ServerListLock());
    for (ServerGroup& g : g_serverList) g = ServerGroup();
    g_selectedServerGroup = 0;
}

void PutEntry(int index, const char* host, int32_t port, bool normal) {
    std::lock_guard<std::mutex> lock(ServerListLock());
    ServerGroup& g = g_serverList[index];
    g = ServerGroup();
    g.SetName("entry");
    g.SetHost(host);
    g.port = port;
    g.inUse = 1;
    g.normalServer = normal ? 1 : 0;
    g_selectedServerGroup = index;
}

// A text of n characters.
std::string Chars(size_t n, char c = 'a') { return std::string(n, c); }

class Register : public testsupport::NullGuiTest {
protected:
    void SetUp() override {
        NullGuiTest::SetUp();
        script = stub::DefaultAccountScript();
        stub::RegisterAccountHandlers(server, script);
        std::string error;
        ASSERT_TRUE(server.Start(&error)) << error;
        SetListenPortRange(0, 0);
        ASSERT_EQ(NetInit(server.SlotPort(0), "127.0.0.1", 0), 0u);
        savedConfig = g_config;
        std::strcpy(g_config.serverHost, "127.0.0.1");
        g_config.serverPort = server.SlotPort(0);
        g_config.backupServerFlag = 'F';
        // The login window chose a normal server: no probe.
        ClearServerList();
        PutEntry(1, "127.0.0.1", server.SlotPort(0), true);
        LockNet();
        std::memset(&g_verifyChallenge, 0, sizeof g_verifyChallenge);
        UnlockNet();
        CreateRegisterWindow();
        ASSERT_NE(Part("Reg"), nullptr);
    }
    void TearDown() override {
        // No worker may outlive the network layer.
        WaitIdle();
        while (IsMsgBoxOpen()) CloseMsgBox(0);
        CloseRegisterWindow();
        CloseLoginWindow();
        g_liveMain.quitFlag = 0;
        NetCleanup();
        server.Stop();
        ClearServerList();
        g_config = savedConfig;
        NullGuiTest::TearDown();
    }
    void Rescript() { stub::RegisterAccountHandlers(server, script); }

    void Fill(const std::string& user, const std::string& password, const std::string& again,
              const std::string& email) {
        SetText("UserName", user);
        SetText("PassWord", password);
        SetText("PassWordAg", again);
        SetText("Email", email);
    }

    // Main-loop steps until the window is idle again (the worker's result shown), `stepMs`
    // of the hand-stepped clock each, a millisecond apart; false when the wait limit of real
    // time passed first (the worker's answer comes in real time, however many steps that
    // takes on a busy machine).
    bool WaitIdle(uint32_t stepMs = 1) {
        return testsupport::PollUntil([] { return !RegisterDlg::IsBusy(); }, testsupport::kWaitLimit,
                                      std::chrono::milliseconds(1), [&] {
                                          WakeNetThread();
                                          gui.Step(stepMs);
                                      });
    }
    // Presses Reg and waits for the result.
    void PressReg() {
        ClickOn(Part("Reg"));
        ASSERT_TRUE(WaitIdle());
    }
    bool WindowUsable() {
        return !FindWindow("RegisterDlg")->isDisabled() && Part("Reg")->isVisible() &&
               Part("Ret")->isVisible() && Part("Exit")->isVisible();
    }
    // The verification codes the register requests carried, in order.
    std::vector<uint32_t> SentCodes() {
        std::vector<uint32_t> codes;
        for (const auto& r : server.Received())
            if (r.header.id == kRegisterId && r.transmission == 1 && r.body.size() == kRegisterBodyBytes) {
                const uint8_t* p = &r.body[140];
                codes.push_back(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24);
            }
        return codes;
    }

    stub::PlatformServer server;
    stub::AccountScript script;
    ConfigData savedConfig;
};

TEST_F(Register, ChecksComeBeforeAnyNetworkActivity) {
    struct Case {
        std::string user, password, again, email;
        const char* status;
    } cases[] = {
        {"ab", "secret", "secret", "a@b.c", "用户名或密码过短"},
        {"alice", "ab", "ab", "a@b.c", "用户名或密码过短"},
        {Chars(16), "secret", "secret", "a@b.c", "用户名或密码过长"},
        {"ab", Chars(16), Chars(16), "a@b.c", "用户名或密码过长"},  // the long test first
        // Eight characters outside the BMP take 16 UTF-16 units: more than the field holds.
        {"😀😀😀😀😀😀😀😀", "secret", "secret", "", "用户名或密码过长"},
        {"alice", "secret", "secret", Chars(30), "EMAIL过长"},
        {"alice", "abc", "abd", Chars(30), "EMAIL过长"},
        {"alice", "abc", "abd", "a@b.c", "两次输入密码不符"},
        {"alice", "abc", "", "", "两次输入密码不符"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user + " / " + c.password + " / " + c.again + " / " + c.email);
        Fill(c.user, c.password, c.again, c.email);
        ClickOn(Part("Reg"));
        EXPECT_EQ(Status(), c.status);
        EXPECT_FALSE(RegisterDlg::IsBusy());
        EXPECT_TRUE(WindowUsable());
    }
    gui.Step(100);
    EXPECT_EQ(server.CountReceived(kRegisterId), 0);
}

TEST_F(Register, TypedAtTheLimitsWithTabAndReturnRegisters) {
    const std::string user = "u" + Chars(13) + "1", password = Chars(15, 'p'), email = Chars(27, 'm') + "@x";
    ASSERT_EQ(email.size(), 29u);
    ClickOn(Part("UserName"));
    gui.TypeText(user.c_str());
    gui.KeyPress(CEGUI::Key::Tab);
    EXPECT_TRUE(Part("PassWord")->isActive());
    gui.TypeText(password.c_str());
    gui.KeyPress(CEGUI::Key::Tab);
    EXPECT_TRUE(Part("PassWordAg")->isActive());
    gui.TypeText(password.c_str());
    gui.KeyPress(CEGUI::Key::Tab);
    EXPECT_TRUE(Part("Email")->isActive());
    gui.TypeText(email.c_str());
    EXPECT_EQ(Part("PassWord")->getText(), Utf8(password)) << "the box holds the text, masked on screen";
    gui.KeyPress(CEGUI::Key::Return);
    EXPECT_TRUE(RegisterDlg::IsBusy());
    EXPECT_TRUE(FindWindow("RegisterDlg")->isDisabled());
    EXPECT_FALSE(Part("Reg")->isVisible());
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Status(), "注册成功");
    EXPECT_TRUE(WindowUsable());

    // The stand-in received the texts as typed, each in its field.
    ASSERT_EQ(server.CountReceived(kRegisterId), 1);
    stub::Bytes body;
    for (const auto& r : server.Received())
        if (r.header.id == kRegisterId) body = r.body;
    ASSERT_EQ(body.size(), kRegisterBodyBytes);
    auto field = [&](size_t at, size_t units) {
        std::u16string s;
        for (size_t i = 0; i < units && (body[at + 2 * i] | body[at + 2 * i + 1]); ++i)
            s += char16_t(body[at + 2 * i] | body[at + 2 * i + 1] << 8);
        return U16ToUtf8(s);
    };
    EXPECT_EQ(field(0, 20), user);
    EXPECT_EQ(field(40, 20), password);
    EXPECT_EQ(field(80, 30), email);

    // Registering the same name again: the server's refusal text.
    PressReg();
    EXPECT_EQ(Status(), "该用户已经存在");
    EXPECT_TRUE(WindowUsable());
}

TEST_F(Register, TheBusyLineSpinsUntilTheResult) {
    stub::Rule slow;
    slow.delayMs = 300;
    server.SetRule(kRegisterId, slow);
    Fill("spinner", "secret", "secret", "");
    ClickOn(Part("Reg"));
    std::set<std::string> seen;
    for (int i = 0; i < 4; ++i) {
        gui.Step(101);  // the spinner's 100 ms have passed
        seen.insert(Status());
    }
    EXPECT_EQ(seen, (std::set<std::string>{"正在注册中... -", "正在注册中... \\", "正在注册中... |",
                                           "正在注册中... /"}));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Status(), "注册成功");
}

TEST_F(Register, RefusalsShowTheServersText) {
    struct Case {
        bool closed;
        const char* user;
        const char* status;
    } cases[] = {
        {false, "tester", "该用户已经存在"},
        {true, "newcomer", "服务器关闭注册"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        script.registrationClosed = c.closed;
        Rescript();
        Fill(c.user, "secret", "secret", "a@b.c");
        PressReg();
        EXPECT_EQ(Status(), c.status);
        EXPECT_FALSE(IsMsgBoxOpen());
        EXPECT_TRUE(WindowUsable());
    }
}

TEST_F(Register, ACodeChallengeRepeatsAtOnceWithTheCode) {
    // A code above 2^31 goes back as it came, not as a negative number read as -1.
    for (uint32_t code : {4321u, 3000000000u}) {
        SCOPED_TRACE(code);
        script.registerVerify = stub::Verify::Code;
        script.registerCode = code;
        Rescript();
        server.ClearLog();
        CloseRegisterWindow();  // a new window sends no code of an earlier exchange
        CreateRegisterWindow();
        Fill("coder" + std::to_string(code), "secret", "secret", "");
        ClickOn(Part("Reg"));
        ASSERT_TRUE(WaitIdle());  // both requests: the repeat runs without a box
        EXPECT_FALSE(IsMsgBoxOpen());
        EXPECT_EQ(Status(), "注册成功");
        EXPECT_EQ(SentCodes(), (std::vector<uint32_t>{0, code}));
    }
}

TEST_F(Register, APictureChallengeAsksForTheCode) {
    script.registerVerify = stub::Verify::Picture;
    script.registerCode = 2468;
    Rescript();
    std::memset(g_captchaPixels, 0, sizeof g_captchaPixels);
    Fill("painter", "secret", "secret", "");
    PressReg();
    ASSERT_TRUE(IsMsgBoxOpen());
    EXPECT_EQ(BoxPart("Caption"), "请输入验证码");
    // The box shows the server's picture: dark digits on a light ground.
    EXPECT_NE(std::count(g_captchaPixels, g_captchaPixels + sizeof g_captchaPixels, uint8_t(0x10)), 0);
    EXPECT_NE(std::count(g_captchaPixels, g_captchaPixels + sizeof g_captchaPixels, uint8_t(0xF0)), 0);
    EXPECT_EQ(Status(), "");
    EXPECT_TRUE(FindWindow("RegisterDlg/RegisterDlg")->isDisabled());

    // Cancelled: the window is usable again and says why nothing happened.
    gui.Click(FindWindow("TLMsgBox/MsgBox/Exit"));
    EXPECT_FALSE(IsMsgBoxOpen());
    EXPECT_EQ(Status(), "验证码错误");
    EXPECT_TRUE(WindowUsable());
    EXPECT_FALSE(FindWindow("RegisterDlg/RegisterDlg")->isDisabled());
    EXPECT_EQ(SentCodes(), (std::vector<uint32_t>{0}));

    // A letter in the answer sends -1, which the server answers with the picture again.
    PressReg();
    ASSERT_TRUE(IsMsgBoxOpen());
    gui.TypeText("24a8");
    gui.KeyPress(CEGUI::Key::Return);
    ASSERT_TRUE(WaitIdle());
    ASSERT_TRUE(IsMsgBoxOpen());

    gui.TypeText("2468");
    gui.KeyPress(CEGUI::Key::Return);
    ASSERT_TRUE(WaitIdle());
    EXPECT_FALSE(IsMsgBoxOpen());
    EXPECT_EQ(Status(), "注册成功");
    EXPECT_EQ(SentCodes(), (std::vector<uint32_t>{0, 0, 0xFFFFFFFFu, 2468}));
}

TEST_F(Register, ATimeOutOpensTheBoxThatSendsTheUserBack) {
    stub::Rule drop;
    drop.dropFirst = -1;
    server.SetRule(kRegisterId, drop);
    Fill("lost", "secret", "secret", "");
    ClickOn(Part("Reg"));
    // Nothing before the registration's own ten seconds have passed. They count from the
    // request's hand-over, so it is out before the clock moves nine of them, and the network
    // thread has made a whole pass since.
    ASSERT_TRUE(testsupport::PollUntil([&] { return server.CountReceived(kRegisterId) > 0; }, testsupport::kWaitLimit,
                                       std::chrono::milliseconds(1), [&] {
                                           WakeNetThread();
                                           gui.Step(1);
                                       }))
        << "the registration never reached the stand-in";
    for (int i = 0; i < 90; ++i) gui.Step(100);
    const uint64_t passes = GetNetTransportStats().passes;
    ASSERT_TRUE(nettest::WaitUntil([&] { return GetNetTransportStats().passes > passes + 1; }))
        << "the network thread made no pass after the clock moved";
    EXPECT_NE(NetRequestsOutstanding(), 0u) << "the registration timed out before its ten seconds";
    gui.Step(1);
    EXPECT_TRUE(RegisterDlg::IsBusy());
    ASSERT_TRUE(WaitIdle(50));
    EXPECT_EQ(Status(), "网络操作超时");
    ASSERT_TRUE(IsMsgBoxOpen());
    EXPECT_EQ(BoxPart("Caption"), "连接超时");
    EXPECT_EQ(BoxPart("Text"), "请返回登陆界面切换节点！");
    EXPECT_FALSE(FindWindow("TLMsgBox/MsgBox/Exit")->isVisible());
    gui.Click(FindWindow("TLMsgBox/MsgBox/OK"));
    EXPECT_FALSE(IsMsgBoxOpen());
    EXPECT_TRUE(WindowUsable());
}

TEST_F(Register, AProxyEntryIsProbedFromThisWindowFirst) {
    // Entry 0, the settings' proxy, whose chosen port is the stand-in's relay: the probe
    // answers at once and the registration goes through the relay.
    const int32_t relay = server.SlotPort(3);
    PutEntry(0, "127.0.0.1", relay, false);
    EXPECT_EQ(RegisterDlg::ProbedProxyPort(), -1);
    Fill("relayed", "secret", "secret", "");
    ClickOn(Part("Reg"));
    ASSERT_TRUE(WaitIdle());  // the probe
    ASSERT_TRUE(WaitIdle());  // the registration its success started
    EXPECT_EQ(Status(), "注册成功");
    EXPECT_EQ(RegisterDlg::ProbedProxyPort(), relay);
    EXPECT_EQ(g_config.proxyPort, relay);
    bool viaRelay = false;
    for (const auto& r : server.Received())
        if (r.header.id == kRegisterId) viaRelay = r.viaRelay;
    EXPECT_TRUE(viaRelay);

    // A new window probes again.
    CloseRegisterWindow();
    CreateRegisterWindow();
    EXPECT_EQ(RegisterDlg::ProbedProxyPort(), -1);
    SetProxyEndpoint(nullptr, 0);
}

TEST_F(Register, AProxyThatNeverAnswersEndsInTheTimeOutBox) {
    stub::PingPorts ports;
    const uint16_t silent = ports.Add({false, 0});
    ASSERT_TRUE(silent && ports.Start());
    PutEntry(0, "127.0.0.1", -1, false);
    {
        std::lock_guard<std::mutex> lock(ServerListLock());
        g_serverList[0].AddPort(silent, -1);
    }
    Fill("unlucky", "secret", "secret", "");
    ClickOn(Part("Reg"));
    ASSERT_TRUE(WaitIdle(50));  // two probes of three seconds on the stepped clock
    EXPECT_EQ(Status(), "连接超时");
    ASSERT_TRUE(IsMsgBoxOpen());
    EXPECT_EQ(BoxPart("Text"), "请返回登陆界面切换节点！");
    EXPECT_EQ(RegisterDlg::ProbedProxyPort(), -1);
    EXPECT_EQ(server.CountReceived(kRegisterId), 0);
    // Both probes were with the network thread before the box opened; the stand-in counts
    // what reaches it on a thread of its own.
    EXPECT_TRUE(nettest::WaitUntil([&] { return ports.Received(silent) >= 2; }))
        << "the silent port got " << ports.Received(silent) << " of the two probes";
    ports.Stop();
}

TEST_F(Register, RetAndExitGoBackToTheLoginWindow) {
    EXPECT_EQ(Part("PassWord")->getProperty("MaskText"), "true");
    EXPECT_EQ(Part("PassWordAg")->getProperty("MaskText"), "true");
    EXPECT_EQ(Part("UserName")->getProperty("MaskText"), "false");

    ClickOn(Part("Ret"));
    EXPECT_EQ(FindWindow("RegisterDlg"), nullptr);
    EXPECT_NE(FindWindow("LoginDlg"), nullptr);
    EXPECT_EQ(g_liveMain.quitFlag, 0);

    CloseLoginWindow();
    CreateRegisterWindow();
    ClickOn(Part("Exit"));
    EXPECT_EQ(FindWindow("RegisterDlg"), nullptr);
    EXPECT_NE(FindWindow("LoginDlg"), nullptr) << "the login window shows until the program ends";
    EXPECT_EQ(g_liveMain.quitFlag, 1);
}

}  // namespace
