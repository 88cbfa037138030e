// The login window on CEGUI's Null renderer with the real network layer against the
// stand-in platform server: the length checks, direct and proxy logins leading to the
// channel window, both verification challenges, the update-required refusal, a time-out,
// the Escape rules, the saved login, the hidden version text and the updater start.
#include <gtest/gtest.h>

#include <CEGUI/CEGUI.h>
#include <curl/curl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/WaitLimit.h"
#include "net/AccountMessages.h"
#include "net/Fields.h"
#include "net/MessageLayer.h"
#include "net/ResultCode.h"
#include "net/ServerSlots.h"
#include "base/Config.h"
#include "base/Des.h"
#include "base/LaunchCommandLine.h"
#include "shell/MsgBox.h"
#include "base/TextConv.h"
#include "app/TvxLiveMain.h"
#include "stubs/platform-server/AccountHandlers.h"
#include "stubs/platform-server/PlatformServer.h"
#include "tests/config/XmlBombs.h"
#include "tests/support/EntryWindowTest.h"
#include "tests/support/NullGui.h"
#include "tests/support/PendingWindow.h"
#include "ui/entry/EntryFlow.h"
#include "ui/entry/LoginInternal.h"
#include "ui/entry/RegisterInternal.h"
#include "ui/entry/SavedLogin.h"
#include "ui/entry/ServerList.h"
#include "ui/lobby/ChannelDlg.h"

namespace fs = std::filesystem;

namespace {

using entrytest::Text;
using testsupport::Utf8;

constexpr uint16_t kVersionId = 0x1005;
constexpr uint16_t kLoginId = 0x1001;

// The text is zero-filled and cut to size - 1 bytes, so the field stays terminated.
void SetConfigText(char* field, size_t size, const std::string& text) {
    std::memset(field, 0, size);
    std::strncpy(field, text.c_str(), size - 1);
}

class LoginWindow : public entrytest::EntryWindowTest {
protected:
    // curl is initialised once for the whole suite, and folder_ is set up by EnterTestFolder here
    // and released in TearDownTestSuite.
    static void SetUpTestSuite() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        folder_ = entrytest::EnterTestFolder("login-window");
    }
    static void TearDownTestSuite() {
        entrytest::LeaveTestFolder(folder_);
        curl_global_cleanup();
    }

    void SetUp() override {
        EntryWindowTest::SetUp();
        fs::remove(folder_ / kUserDatFile);
        script = stub::DefaultAccountScript();
        StartPlatform(script);
        SetConfigText(g_config.serverIps[0], sizeof g_config.serverIps[0], "127.0.0.1");
        g_config.serverPorts[0] = server.SlotPort(0);
        g_verifyCode = 0;
    }

    // Opens the window and makes the chosen entry a normal server at the stand-in's login
    // slot, so that a login goes there without a probe.
    void Open() {
        CreateLoginWindow();
        ASSERT_TRUE(IsLoginWindowOpen());
        Direct();
    }
    // A failed login restarts the ping thread, which refills the list from the (missing)
    // proxy files: the entry is put back.
    void Direct() { PutDirectEntry(1); }

    // Entry 0 becomes a proxy on the loopback host with one candidate port, and is chosen.
    static void ChooseProxy(uint16_t port) {
        std::lock_guard<std::mutex> lock(ServerListLock());
        ServerGroup& proxy = g_serverList[0];
        // The entry is reset before its single candidate port is added. Selecting it makes the
        // next login probe this proxy.
        proxy = ServerGroup();
        proxy.SetName("proxy");
        proxy.SetHost("127.0.0.1");
        proxy.AddPort(port, -1);
        proxy.inUse = 1;
        g_selectedServerGroup = 0;
    }

    // Both boxes take UTF-8 text, so multibyte names reach the length check as characters.
    void Type(const char* user, const char* password) {
        FindWindow(kLoginUserNamePath)->setText(Utf8(user));
        FindWindow(kLoginPasswordPath)->setText(Utf8(password));
    }

    // A busy-tick count of -1 is read as no login running. Tests wait for it after a refusal,
    // before checking the status line.
    bool Idle() { return g_loginBusyTicks == -1; }
    // Success means the login window closed and the Channel window is pending.
    bool LoggedIn() { return !IsLoginWindowOpen() && IsPendingWindowOpen("Channel"); }

    void Login(const char* user, const char* password) {
        Type(user, password);
        FireClick(kLoginButtonPath);
    }

    // The verification code of the n-th login request the stand-in received (0 first).
    std::vector<uint32_t> SentCodes() {
        // Only first transmissions with a full-size login body count. The code is the 32-bit field
        // at byte 80 of that body.
        std::vector<uint32_t> codes;
        for (const auto& r : server.Received())
            if (r.header.id == kLoginId && r.transmission == 1 && r.body.size() == kLoginBodyBytes)
                codes.push_back(GetU32(r.body.data() + 80));
        return codes;
    }

    static fs::path folder_;
    stub::AccountScript script;
};
fs::path LoginWindow::folder_;

// Lengths are counted in UTF-16 units, from 3 to 15. Too long is tested before too short: a
// 16-character user with a two-character password reports too long. Three CJK characters are nine
// bytes but only three units. Eight emoji make 16 units, while an emoji plus "a" makes 3.
TEST_F(LoginWindow, LengthsAreCheckedLongFirst) {
    Open();
    const std::string fifteen(15, 'a'), sixteen(16, 'a');
    const struct {
        std::string user, password;
        const char* status;  // null: the login starts
    } cases[] = {
        {sixteen, "ab", u8"用户名或密码过长"},
        {"abc", sixteen, u8"用户名或密码过长"},
        {"ab", "abc", u8"用户名或密码过短"},
        {"abc", "ab", u8"用户名或密码过短"},
        {u8"用户名", u8"密码密", nullptr},  // three characters each, nine bytes
        {fifteen, fifteen, nullptr},
        // Outside the basic plane a character is two UTF-16 units of the wire field.
        {u8"\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600", "abc",
         u8"用户名或密码过长"},
        {u8"\U0001F600a", "abc", nullptr},  // two characters, three units
    };
    for (const auto& c : cases) {
        // The status is cleared so each row sees only its own text.
        LoginDlg::ShowStatus("");
        Login(c.user.c_str(), c.password.c_str());
        if (c.status) {
            EXPECT_EQ(Text(kLoginErrorPath), c.status) << c.user << "/" << c.password;
            EXPECT_TRUE(Idle());
        } else {
            EXPECT_FALSE(Idle()) << c.user;
            ASSERT_TRUE(StepUntil([&] { return Idle(); }));
            EXPECT_TRUE(IsLoginWindowOpen());  // an unknown account is refused
            Direct();
        }
    }
    // Three rows pass the checks, so exactly three login requests arrive.
    EXPECT_EQ(server.CountReceived(kLoginId), 3);
}

TEST_F(LoginWindow, DirectLoginSavesTheLoginAndOpensTheChannelWindow) {
    Open();
    auto* box = static_cast<CEGUI::ToggleButton*>(FindWindow(kLoginSavePasswordPath));
    // Ticking the box sets g_savePassword at once. After the login, the file holds both user and
    // password, while the in-memory password is wiped.
    box->setSelected(true);
    EXPECT_EQ(g_savePassword, 1);
    EXPECT_TRUE(static_cast<CEGUI::Editbox*>(FindWindow(kLoginPasswordPath))->isTextMasked());
    Login("tester", "tester");
    ASSERT_TRUE(StepUntil([&] { return LoggedIn(); }));
    EXPECT_EQ(std::u16string(g_loginUserName), u"tester");
    EXPECT_EQ(g_loginPassword[0], u'\0') << "wiped once the saved login is written";
    char16_t user[kSavedLoginChars], password[kSavedLoginChars];
    ASSERT_EQ(LoadSavedLogin(user, password), 0u);
    EXPECT_EQ(std::u16string(user), u"tester");
    EXPECT_EQ(std::u16string(password), u"tester");
    // One version request comes before the login.
    EXPECT_EQ(server.CountReceived(kVersionId), 1);
}

// The pre-written login fills both boxes and ticks the box. Unticking it rewrites the file empty
// at once, and a later login stores only the user name.
TEST_F(LoginWindow, SavedLoginFillsTheBoxesAndSwitchingItOffRewritesTheFile) {
    ASSERT_EQ(SaveLogin(u"tester", u"secret"), 0u);
    Open();
    EXPECT_EQ(Text(kLoginUserNamePath), "tester");
    EXPECT_EQ(Text(kLoginPasswordPath), "secret");
    auto* box = static_cast<CEGUI::ToggleButton*>(FindWindow(kLoginSavePasswordPath));
    EXPECT_TRUE(box->isSelected());
    gui.Click(box);
    EXPECT_FALSE(box->isSelected());
    EXPECT_EQ(g_savePassword, 0);
    char16_t user[kSavedLoginChars], password[kSavedLoginChars];
    ASSERT_EQ(LoadSavedLogin(user, password), 0u);
    EXPECT_EQ(user[0], 0);
    EXPECT_EQ(password[0], 0);

    // A login without the box keeps the user name only.
    Login("tester", "tester");
    ASSERT_TRUE(StepUntil([&] { return LoggedIn(); }));
    ASSERT_EQ(LoadSavedLogin(user, password), 0u);
    EXPECT_EQ(std::u16string(user), u"tester");
    EXPECT_EQ(password[0], 0);
}

// The "coder" account answers with a code. The window repeats the login itself, with no message
// box: first code 0, then 1357.
TEST_F(LoginWindow, CodeChallengeRepeatsTheLoginWithTheServersCode) {
    Open();
    Login("coder", "coder");
    ASSERT_TRUE(StepUntil([&] { return LoggedIn(); }));
    EXPECT_FALSE(IsMsgBoxOpen());
    EXPECT_EQ(SentCodes(), (std::vector<uint32_t>{0, 1357}));
}

// The "picture" account opens a message box for the answer. Each answer is sent as
// VerifyCodeFromAnswer reads it: a letter gives 0xFFFFFFFF, empty gives 0 and "2468" gives 2468.
// Only the last one logs in.
TEST_F(LoginWindow, PictureChallengeSendsTheTypedAnswer) {
    Open();
    Login("picture", "picture");
    ASSERT_TRUE(StepUntil([&] { return IsMsgBoxOpen(); }));
    EXPECT_TRUE(IsLoginWindowOpen());
    // A letter sends -1 and the server asks again; the digits log in.
    const struct {
        const char* answer;
        uint32_t sent;
    } answers[] = {{"24a8", 0xFFFFFFFFu}, {"", 0}, {"2468", 2468}};
    for (const auto& a : answers) {
        // The box opens again after each refused answer, so each round waits for its OK button.
        ASSERT_TRUE(StepUntil([&] { return IsMsgBoxOpen() && FindWindow("TLMsgBox/MsgBox/OK"); })) << a.answer;
        FindWindow("TLMsgBox/MsgBox/Text")->setText(Utf8(a.answer));
        gui.Click(FindWindow("TLMsgBox/MsgBox/OK"));
        ASSERT_TRUE(StepUntil([&] { return SentCodes().size() >= 2 && SentCodes().back() == a.sent && Idle(); }))
            << a.answer;
    }
    ASSERT_TRUE(StepUntil([&] { return LoggedIn(); }));
}

TEST_F(LoginWindow, CancelledPictureChallengeSaysSo) {
    Open();
    Login("picture", "picture");
    // Exit on the picture box ends the login with the code-error text; quitFlag stays 0, so it
    // does not quit the program.
    ASSERT_TRUE(StepUntil([&] { return IsMsgBoxOpen() && FindWindow("TLMsgBox/MsgBox/Exit"); }));
    gui.Click(FindWindow("TLMsgBox/MsgBox/Exit"));
    ASSERT_TRUE(StepUntil([&] { return !IsMsgBoxOpen(); }));
    EXPECT_EQ(Text(kLoginErrorPath), u8"验证码错误");
    EXPECT_EQ(g_liveMain.quitFlag, 0);
}

// A barred account shows the looked-up result text and keeps the update button hidden. Raising
// minVersion to 38 makes the version request fail: the too-old text shows, the update button
// appears and no login request is sent.
TEST_F(LoginWindow, RefusalsShowTheResultTextAndTooOldShowsUpdate) {
    Open();
    EXPECT_FALSE(FindWindow(kLoginUpdatePath)->isVisible());
    Login("barred", "barred");
    ASSERT_TRUE(StepUntil([&] { return Idle(); }));
    EXPECT_EQ(Text(kLoginErrorPath), U16ToUtf8(LookupResultText(ServerResultCode(kLoginId, 4))));
    EXPECT_FALSE(FindWindow(kLoginUpdatePath)->isVisible());

    Direct();
    script.minVersion = 38;
    // The handlers are registered again so they use the new minVersion, and the log is cleared so
    // the count below covers this attempt only.
    stub::RegisterAccountHandlers(server, script);
    server.ClearLog();
    Login("tester", "tester");
    ASSERT_TRUE(StepUntil([&] { return Idle(); }));
    EXPECT_EQ(Text(kLoginErrorPath), u8"版本太老，请下载新版本");
    EXPECT_TRUE(FindWindow(kLoginUpdatePath)->isVisible());
    EXPECT_EQ(server.CountReceived(kLoginId), 0);  // no login after a failed version request
    EXPECT_TRUE(IsLoginWindowOpen());
}

TEST_F(LoginWindow, TimeOutOpensTheBoxWhoseOkOpensTheServerList) {
    Open();
    stub::Rule silent;
    // dropFirst = -1 leaves every version request unanswered, so the login runs into its time-out
    // before any login request.
    silent.dropFirst = -1;
    server.SetRule(kVersionId, silent);
    Login("tester", "tester");
    ASSERT_TRUE(StepUntil([&] { return IsMsgBoxOpen(); }));
    EXPECT_EQ(Text(kLoginErrorPath), U16ToUtf8(LookupResultText(ResNetTimeout)));
    EXPECT_EQ(Text("TLMsgBox/MsgBox/Caption"), u8"连接超时");
    EXPECT_EQ(server.CountReceived(kLoginId), 0);
    gui.Click(FindWindow("TLMsgBox/MsgBox/OK"));
    ASSERT_TRUE(StepUntil([&] { return !IsMsgBoxOpen(); }));
    // OK on the time-out box opens the server combo's drop list so another entry can be chosen.
    EXPECT_TRUE(static_cast<CEGUI::Combobox*>(FindWindow(kServerComboPath))->isDropDownListVisible());
}

TEST_F(LoginWindow, SuccessReplyCutShortIsATimeOutAndTheWindowStays) {
    Open();
    const struct {
        const char* what;
        stub::Bytes body;
    } cases[] = {
        {"inside the challenge", {0, 0}},
        {"inside the session record", {0, 0, 0, 0, 0x2A, 0, 0, 0, 7, 0}},
    };
    // Each body stops partway through a success reply. Either one must be taken as a time-out,
    // leaving the window open and the session id at -1. Once the rules are cleared, a whole reply
    // logs in.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        stub::Rule cut;
        cut.hasBody = true;
        cut.body = c.body;
        server.SetRule(kLoginId, cut);
        Login("tester", "tester");
        ASSERT_TRUE(StepUntil([&] { return Idle() && IsMsgBoxOpen(); }));
        EXPECT_TRUE(IsLoginWindowOpen());
        EXPECT_FALSE(IsPendingWindowOpen("Channel"));
        EXPECT_EQ(Text(kLoginErrorPath), U16ToUtf8(LookupResultText(ResNetTimeout)));
        EXPECT_EQ(g_sessionId.load(), -1);
        gui.Click(FindWindow("TLMsgBox/MsgBox/OK"));
        ASSERT_TRUE(StepUntil([&] { return !IsMsgBoxOpen(); }));
        Direct();
    }
    // A whole reply logs in.
    server.ClearRules();
    Login("tester", "tester");
    ASSERT_TRUE(StepUntil([&] { return LoggedIn(); })) << Text(kLoginErrorPath);
    EXPECT_NE(g_sessionId.load(), -1);
}

TEST_F(LoginWindow, ProxyEntryIsProbedOnceThenLoggedInThroughIt) {
    Open();
    // The probe must find the relay slot and record it in g_probedProxyPort. The last login
    // request must have arrived through the relay.
    ChooseProxy(server.SlotPort(3));  // the stand-in's relay
    SetConfigText(g_config.serverHost, sizeof g_config.serverHost, "127.0.0.1");
    g_config.serverPort = server.SlotPort(0);
    Login("tester", "tester");
    ASSERT_TRUE(StepUntil([&] { return LoggedIn(); }));
    EXPECT_EQ(g_probedProxyPort, server.SlotPort(3));
    bool viaRelay = false;
    for (const auto& r : server.Received())
        if (r.header.id == kLoginId) viaRelay = r.viaRelay;
    EXPECT_TRUE(viaRelay);
}

TEST_F(LoginWindow, ProxyThatDoesNotAnswerTimesOutThenAnotherEntryLogsIn) {
    Open();
    ChooseProxy(9);  // nothing answers there
    Login("tester", "tester");
    ASSERT_TRUE(StepUntil([&] { return IsMsgBoxOpen() && Idle(); }));
    EXPECT_EQ(Text(kLoginErrorPath), u8"连接超时");
    EXPECT_EQ(server.CountReceived(kVersionId), 0);
    gui.Click(FindWindow("TLMsgBox/MsgBox/OK"));
    ASSERT_TRUE(StepUntil([&] { return !IsMsgBoxOpen(); }));

    // The user picks the direct entry (on the proxy's host) from the list that opened.
    {
        std::lock_guard<std::mutex> lock(ServerListLock());
        g_selectedServerGroup = 1;
    }
    // Clearing the recorded probe lets the next login go to the newly selected entry.
    g_probedProxyPort = -1;
    FireClick(kLoginButtonPath);
    ASSERT_TRUE(StepUntil([&] { return LoggedIn(); })) << Text(kLoginErrorPath);
}

TEST_F(LoginWindow, EscapeQuitsOnlyWhenIdleOutsideAMatchServiceLaunch) {
    Open();
    const struct {
        int32_t launchMode;
        bool busy;
        uint8_t quits;
    } cases[] = {{kLaunchOrdinary, false, 1}, {kLaunchOrdinary, true, 0}, {kLaunchMatchService, false, 0}};
    for (const auto& c : cases) {
        g_liveMain.quitFlag = 0;
        g_launchMode = c.launchMode;
        // A bare "%s" format is enough to mark the window busy; EndBusy below makes the next row
        // start idle.
        if (c.busy) LoginDlg::BeginBusy(u"%s");
        FindWindow(kLoginRoot)->activate();
        gui.KeyPress(CEGUI::Key::Escape);
        EXPECT_EQ(g_liveMain.quitFlag, c.quits) << c.launchMode << c.busy;
        if (c.busy) LoginDlg::EndBusy();
    }
}

TEST_F(LoginWindow, BusyLineSpinsEveryHundredMilliseconds) {
    Open();
    // While busy, the root is disabled and the Login button hidden. Steps of 110 ms each pass the
    // 100 ms spin interval, so the text changes between reads. After EndBusy, 300 ms of steps
    // leave it as it was.
    LoginDlg::BeginBusy(u"正在登陆中... %s");
    EXPECT_TRUE(FindWindow(kLoginRoot)->isDisabled());
    EXPECT_FALSE(FindWindow(kLoginButtonPath)->isVisible());
    gui.Step(110);
    const std::string first = Text(kLoginErrorPath);
    gui.Step(110);
    EXPECT_NE(Text(kLoginErrorPath), first);
    EXPECT_EQ(Text(kLoginErrorPath).rfind(u8"正在登陆中... ", 0), 0u);
    LoginDlg::EndBusy();
    EXPECT_TRUE(FindWindow(kLoginButtonPath)->isVisible());
    const std::string last = Text(kLoginErrorPath);
    gui.Step(300);
    EXPECT_EQ(Text(kLoginErrorPath), last);
}

TEST_F(LoginWindow, ClosingDuringALoginDropsItsResult) {
    Open();
    stub::Rule slow;
    slow.delayMs = 200;
    // The 200 ms delay on the version reply lets the window close while the login is still
    // running.
    server.SetRule(kVersionId, slow);
    Login("tester", "tester");
    EXPECT_FALSE(Idle());
    CloseLoginWindow();  // as the shutdown does
    EXPECT_FALSE(IsLoginWindowOpen());
    // The login still ends at the server; its result finds no window.
    ASSERT_TRUE(StepUntil([&] { return server.RepliesSent() >= 2 && server.CountReceived(kLoginId) > 0; }));
    for (int i = 0; i < 20; ++i) {
        gui.Step(10);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(IsPendingWindowOpen("Channel"));
    EXPECT_FALSE(g_serverProber.IsRunning());
}

TEST_F(LoginWindow, ChoosingAnEntryInTheListSelectsItAndForgetsTheProbe) {
    Open();
    {
        std::lock_guard<std::mutex> lock(ServerListLock());
        g_serverList[0].SetName("proxy");
        g_serverList[0].SetHost("127.0.0.1");
        g_serverList[0].inUse = 1;
        // Entry 3 is a copy of the direct entry 1 under another name, so the combo lists entries
        // 0, 1 and 3.
        g_serverList[3] = g_serverList[1];
        g_serverList[3].SetName("third");
    }
    FillServerCombo(0);
    auto* combo = static_cast<CEGUI::Combobox*>(FindWindow(kServerComboPath));
    ASSERT_EQ(combo->getItemCount(), 3u);
    EXPECT_EQ(combo->getDropList()->isHorzScrollbarAlwaysShown(), false);
    g_probedProxyPort = 700;
    CEGUI::ComboDropList* list = combo->getDropList();
    // Position 2 in the list maps to entry 3, since empty slots are skipped. Accepting it selects
    // entry 3 and resets the probed port from 700 to -1.
    list->setItemSelectState(size_t(2), true);  // "third", entry 3
    CEGUI::WindowEventArgs accepted(list);
    list->fireEvent(CEGUI::ComboDropList::EventListSelectionAccepted, accepted);
    EXPECT_EQ(g_selectedServerGroup, 3);
    EXPECT_EQ(g_probedProxyPort, -1);
}

TEST_F(LoginWindow, RegisterLeadsToTheRegistrationWindowAndBack) {
    Open();
    // Register replaces the login window with RegisterDlg, and OnReturn brings the login window
    // back.
    FireClick(kLoginRegisterPath);
    EXPECT_FALSE(IsLoginWindowOpen());
    ASSERT_NE(FindWindow("RegisterDlg"), nullptr);
    RegisterDlg::OnReturn(CEGUI::EventArgs());
    EXPECT_EQ(FindWindow("RegisterDlg"), nullptr);
    EXPECT_TRUE(IsLoginWindowOpen());
}

TEST(LoginTimeout, VersionTimeIsTakenFromTheLoginsShare) {
    // The start lies 4096 ms before the 32-bit clock wraps, so start + elapsed wraps and only an
    // unsigned difference gives the right elapsed time.
    platform::FakeClock clock(0xFFFFF000u);  // across the clock's wrap
    const uint32_t start = clock.Now();
    const struct {
        uint32_t elapsed;
        int32_t timeout;
    } cases[] = {{0, 14000}, {2500, 11500}, {5999, 8001}, {6000, 8000}, {9000, 8000}};
    for (const auto& c : cases) {
        clock.Set(start + c.elapsed);
        EXPECT_EQ(LoginRequestTimeout(start), c.timeout) << c.elapsed;
    }
}

TEST_F(LoginWindow, LoginTimeOutShrinksByTheVersionRequestsTime) {
    Open();
    // The stand-in moves the test clock on while it answers the version request.
    for (int pass = 0; pass < 2; ++pass) {
        const uint32_t spent = pass == 0 ? 0 : 4500;
        // The version handler moves the GUI clock on by spent while it answers. The barred account
        // then ends the login quickly, and its request's header carries the time-out class under
        // test.
        server.SetHandler(kVersionId, [spent, this](const stub::ReceivedRequest&) {
            gui.Clock().Advance(spent);
            return stub::Reply{kVersionId, stub::Bytes{0}};
        });
        server.ClearLog();
        Direct();
        Login("barred", "barred");
        ASSERT_TRUE(StepUntil([&] { return Idle(); }));
        uint8_t timeoutClass = 0xFF;
        for (const auto& r : server.Received())
            if (r.header.id == kLoginId) timeoutClass = r.header.timeoutClass;
        // 14000 ms is class 3; 6000 - 4500 + 8000 = 9500 ms is class 2.
        EXPECT_EQ(timeoutClass, pass == 0 ? 3 : 2) << spent;
    }
}

// The text the stored block must decipher to under the default update key.
const char kVersionText[] = "TolVEX! Linux 1.0.37 (client 37)";

// The block the window keeps for a version text: the text zero-filled to 64 bytes and
// enciphered under the settings' default update key. Printed when the stored block does not
// decipher to kVersionText, to be pasted into the window's source.
std::string VersionBlockSource(const char* text) {
    // At most 63 bytes are copied, so the zero-filled plain block stays terminated. An encryption
    // failure gives an empty string.
    uint8_t plain[64] = {}, block[64] = {};
    std::memcpy(plain, text, std::min(std::strlen(text), sizeof plain - 1));
    if (DesEncrypt(plain, int32_t(sizeof plain), block, kDefaultUpdateKey) != 0) return "";
    std::string out;
    char hex[8];
    for (size_t i = 0; i < sizeof block; ++i) {
        // Each byte is written as a C hex literal, sixteen to a line, ready to paste.
        std::snprintf(hex, sizeof hex, "0x%02x,%s", block[i], i % 16 == 15 ? "\n" : " ");
        out += hex;
    }
    return out;
}

TEST_F(LoginWindow, HiddenKeySequenceShowsTheVersionText) {
    Open();
    EXPECT_EQ(LoginDlg::DecipherVersionText(kDefaultUpdateKey), kVersionText)
        << "the version block for this text:\n" << VersionBlockSource(kVersionText);
    // The sequence is seven keys. In the loop below, four correct keys are broken by F5. F12 then
    // starts it again, the next five keys follow, and the text stays empty until the seventh key
    // shows it.
    const CEGUI::Key::Scan sequence[] = {CEGUI::Key::F12, CEGUI::Key::F1, CEGUI::Key::F11, CEGUI::Key::F2,
                                         CEGUI::Key::F10, CEGUI::Key::F3, CEGUI::Key::F9};
    FindWindow(kLoginRoot)->activate();
    // A wrong key in between starts over; the first key of the sequence counts as a start.
    for (int i = 0; i < 4; ++i) gui.KeyPress(sequence[i]);
    gui.KeyPress(CEGUI::Key::F5);
    gui.KeyPress(CEGUI::Key::F12);
    for (int i = 1; i < 6; ++i) gui.KeyPress(sequence[i]);
    EXPECT_EQ(Text(kLoginVersionPath), "");
    gui.KeyPress(sequence[6]);
    EXPECT_EQ(Text(kLoginVersionPath), kVersionText);

    // Under another key the block is no text: nothing is shown.
    EXPECT_EQ(LoginDlg::DecipherVersionText("0123456789ABCDEF"), "");
}

// Every name fails to resolve, so the InfoUrl in gup.xml is swapped for the alternate URL.
bool NoNameResolves(const char*, std::string&) { return false; }

TEST_F(LoginWindow, UpdaterStartsWithAnArgumentVectorOrSaysItCannot) {
    Open();
    SetHostLookup(&NoNameResolves);
    const fs::path out = folder_ / "updater-args.txt";
    const fs::path updater = folder_ / "updater.sh";
    // The script writes each argument on its own line to out. owner_all makes it executable.
    std::ofstream(updater) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << out.string() << "'\n";
    fs::permissions(updater, fs::perms::owner_all);
    std::ofstream(folder_ / "gup.xml")
        << "<?xml version=\"1.0\"?>\n<GUPInput>\n  <Version>37</Version>\n"
           "  <InfoUrl>http://nowhere.test/gup</InfoUrl>\n</GUPInput>\n";
    g_config.updateInfoUrlForced[0] = 0;
    SetConfigText(g_config.updateInfoUrlAlt, sizeof g_config.updateInfoUrlAlt, "http://127.0.0.1/gup?a=1&b=2");
    g_config.updateInfoUrlFlag = 'B';

    // An updater path that does not exist gives the start-error text and leaves quitFlag at 0.
    SetConfigText(g_config.updaterPath, sizeof g_config.updaterPath, (folder_ / "missing").string());
    FireClick(kLoginUpdatePath);
    EXPECT_EQ(Text(kLoginErrorPath), u8"启动更新程序错误");
    EXPECT_EQ(g_liveMain.quitFlag, 0);

    // The unresolvable InfoUrl was replaced by the alternate one, escaped as XML needs.
    std::ifstream gup(folder_ / "gup.xml");
    const std::string xml((std::istreambuf_iterator<char>(gup)), std::istreambuf_iterator<char>());
    EXPECT_NE(xml.find("<InfoUrl>http://127.0.0.1/gup?a=1&amp;b=2</InfoUrl>"), std::string::npos) << xml;

    SetConfigText(g_config.updaterPath, sizeof g_config.updaterPath, "updater.sh");  // in the program's folder
    // Fourteen bytes are six UTF-16 units plus the terminator.
    std::memcpy(g_loginUserName, u"tester", 14);
    // With no session only -c1001 is passed. With session 77, -utester comes first. In both cases
    // the program sets quitFlag once the updater starts.
    for (const int32_t session : {-1, 77}) {
        fs::remove(out);
        g_sessionId = session;
        g_liveMain.quitFlag = 0;
        FireClick(kLoginUpdatePath);
        EXPECT_EQ(g_liveMain.quitFlag, 1);
        // The updater writes its arguments while the test reads: wait for the whole text.
        const std::string expected = session == -1 ? "-c1001\n" : "-utester\n-c1001\n";
        std::string args;
        // The file is polled until it holds the expected text or kWaitLimit passes.
        const auto until = std::chrono::steady_clock::now() + testsupport::kWaitLimit;
        for (;;) {
            std::ifstream in(out);
            args.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            if (args == expected || std::chrono::steady_clock::now() > until) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(args, expected);
    }
    g_sessionId = -1;
    SetHostLookup(nullptr);
}

// The updater's file goes through the program's XML reader: one that declares entities is
// malformed and left as it is, at the cost of reading the file, not of its references.
TEST_F(LoginWindow, AGupFileThatDeclaresEntitiesIsLeftAlone) {
    SetHostLookup(&NoNameResolves);
    SetConfigText(g_config.updateInfoUrlAlt, sizeof g_config.updateInfoUrlAlt, "http://127.0.0.1/gup");
    g_config.updateInfoUrlFlag = 'B';
    // Each document is read under an allocation budget that UpdateGupInfoUrl must stay within. The
    // file must then be byte-for-byte what was written.
    for (const xmlbomb::Bomb& bomb : xmlbomb::Bombs()) {
        SCOPED_TRACE(bomb.what);
        const std::string file =
            xmlbomb::Document(bomb, "GUPInput", "<GUPInput><InfoUrl>http://nowhere.test/{}</InfoUrl></GUPInput>");
        std::ofstream(folder_ / "gup.xml", std::ios::binary | std::ios::trunc) << file;
        {
            xmlbomb::AllocationBudget budget(xmlbomb::kReadBudget);
            LoginDlg::UpdateGupInfoUrl();
            EXPECT_FALSE(budget.Exceeded()) << budget.Used() << " bytes for " << bomb.expanded << " expanded";
        }
        std::ifstream gup(folder_ / "gup.xml", std::ios::binary);
        EXPECT_TRUE(std::string((std::istreambuf_iterator<char>(gup)), std::istreambuf_iterator<char>()) == file);
    }
    SetHostLookup(nullptr);
}

}  // namespace
