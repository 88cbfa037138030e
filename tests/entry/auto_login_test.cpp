// The login window's HTTP side against the stand-in web server: the announcement, and the
// match-service auto-login through libscorewire (loaded from a folder of the test's own
// with its config.ini) with the platform stand-in behind the login: good replies, "data"
// that is not JSON yet, wrong member types, empty and overlong accounts.
#include <gtest/gtest.h>

#include <CEGUI/CEGUI.h>
#include <curl/curl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "matchstate/ScorewireCalls.h"
#include "matchstate/TournamentReport.h"
#include "net/MessageLayer.h"
#include "net/ServerSlots.h"
#include "base/Config.h"
#include "base/LaunchCommandLine.h"
#include "shell/MsgBox.h"
#include "app/TvxLiveMain.h"
#include "stubs/platform-server/AccountHandlers.h"
#include "stubs/platform-server/PlatformServer.h"
#include "stubs/web-server/WebServer.h"
#include "tests/support/EntryWindowTest.h"
#include "tests/support/ApiReply.h"
#include "tests/support/NullGui.h"
#include "tests/support/PendingWindow.h"
#include "ui/entry/EntryFlow.h"
#include "ui/entry/LoginInternal.h"
#include "ui/entry/ServerList.h"
#include "ui/lobby/ChannelDlg.h"

namespace fs = std::filesystem;

namespace {

using entrytest::Text;
using testsupport::Utf8;

const char kGameInfoPath[] = "/api/getGameInfo";
const char kGameStatePath[] = "/api/updateGameState";

const auto Reply = testsupport::ApiReply;

class AutoLogin : public entrytest::EntryWindowTest {
protected:
    static void SetUpTestSuite() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        folder_ = entrytest::EnterTestFolder("auto-login");
        fs::create_directories(folder_ / "lib");
        fs::copy_file(SCOREWIRE_LIBRARY, folder_ / "lib" / "libscorewire.so");
        SetScorewireLibraryPath((folder_ / "lib" / "libscorewire.so").string());
    }
    static void TearDownTestSuite() {
        SetScorewireLibraryPath("");
        entrytest::LeaveTestFolder(folder_);
        curl_global_cleanup();
    }

    void SetUp() override {
        EntryWindowTest::SetUp();
        ASSERT_TRUE(web.Start());
        std::ofstream(folder_ / "lib" / "config.ini")
            << "[APISERVER]\r\nURL=" << web.BaseUrl() << "\r\nTIMEOUT=5000\r\n";
        stub::AccountScript script = stub::DefaultAccountScript();
        script.accounts.push_back({u"测试员", u"密码ab", 10077, stub::Verify::None, 0, false, {}});
        StartPlatform(script);
        g_launchMode = kLaunchMatchService;
        g_launchPlayerIndex = 0;
        std::snprintf(g_launchSessionId, sizeof g_launchSessionId, "%s", "S-42");
        g_apiGameInfo = ApiGameInfo();
    }

    void TearDown() override {
        web.Stop();
        g_apiGameInfo = ApiGameInfo();
        EntryWindowTest::TearDown();
    }

    void GameInfo(const std::string& body) { web.Script(kGameInfoPath, webstub::Answer(200, body)); }

    // Opens the window as a match-service launch does; the server list then gets two
    // entries, the second (selected) a normal server at the stand-in's login slot.
    void Open(bool fillList) {
        CreateLoginWindow();
        ASSERT_TRUE(IsLoginWindowOpen());
        g_serverProber.StopPingThread(nullptr, 4000);
        if (!fillList) return;
        {
            std::lock_guard<std::mutex> lock(ServerListLock());
            ServerGroup& proxy = g_serverList[0];
            proxy.SetName("proxy");
            proxy.SetHost("127.0.0.1");
            proxy.inUse = 1;
        }
        PutDirectEntry(1);
        FillServerCombo(0);
    }

    static fs::path folder_;
    webstub::WebServer web;
};
fs::path AutoLogin::folder_;

// The first window of the run fetches the announcement; later ones show the stored text.
// A window closed during a slow fetch leaves it running: its result waits for the next one.
TEST_F(AutoLogin, AnnouncementIsFetchedOnceAndKeptForLaterWindows) {
    g_launchMode = kLaunchOrdinary;
    webstub::Reply slow = webstub::Answer(200, u8"欢迎来到本地测试服务器");
    slow.delayMs = 300;
    web.Script("/update/notice.txt", slow);
    std::snprintf(g_config.announceurl, sizeof g_config.announceurl, "%supdate/notice.txt", web.BaseUrl().c_str());
    Open(false);
    EXPECT_EQ(Text(kLoginAnnouncementPath), u8"正在获取公告信息...");
    ASSERT_TRUE(web.WaitForRequests(1));
    CloseLoginWindow();
    EXPECT_TRUE(IsAnnouncementFetchRunning()) << "the close does not end the fetch";
    ASSERT_TRUE(StepUntil([&] { return !IsAnnouncementFetchRunning(); }));
    gui.Step(10);  // its result arrives with no window open

    Open(false);
    EXPECT_EQ(Text(kLoginAnnouncementPath), u8"欢迎来到本地测试服务器");
    CloseLoginWindow();

    web.Script("/update/notice.txt", webstub::Answer(200, "changed"));
    Open(false);
    gui.Step(100);
    EXPECT_EQ(Text(kLoginAnnouncementPath), u8"欢迎来到本地测试服务器");
    EXPECT_EQ(web.RequestsTo("/update/notice.txt").size(), 1u);
}

TEST_F(AutoLogin, GameInfoRepliesAndTheirErrors) {
    const std::string longName(128, 'u');
    const struct {
        std::string body;
        bool ok;
        const char* error;
    } cases[] = {
        {Reply(R"({"user":"tester","pwd":"tester","round":3})"), true, ""},
        {Reply("not json yet"), false, ""},
        {"<html>", false, "api server json parse error"},
        {R"({"code":5,"data":""})", false, "api server json parse code not correct"},
        {R"({"code":"0","data":""})", false, "api server json member type not correct"},
        {R"({"code":0,"data":{"user":"tester"}})", false, "api server json member type not correct"},
        {Reply(R"({"user":7,"pwd":"tester"})"), false, "api server json member type not correct"},
        {Reply(R"({"user":"tester","pwd":"tester","round":"3"})"), false, "api server json member type not correct"},
        {Reply(R"({"user":"","pwd":"tester"})"), false, "api server user/pwd empty"},
        {Reply(R"({"user":"tester"})"), false, "api server user/pwd empty"},
        {Reply(R"({"user":")" + longName + R"(","pwd":"x"})"), false, "api server user/pwd too long"},
    };
    for (const auto& c : cases) {
        g_apiGameInfo = ApiGameInfo();
        GameInfo(c.body);
        EXPECT_EQ(get_gameinfo_from_svr(), c.ok) << c.body;
        EXPECT_STREQ(ApiGameInfoError(), c.error) << c.body;
        EXPECT_EQ(g_apiGameInfo.fetched, c.ok ? 1 : 0) << c.body;
    }
    GameInfo(Reply(R"({"user":"tester","pwd":"tester","round":3})"));
    g_apiGameInfo = ApiGameInfo();
    ASSERT_TRUE(get_gameinfo_from_svr());
    EXPECT_STREQ(g_apiGameInfo.user, "tester");
    EXPECT_EQ(g_apiGameInfo.round, 3);
    EXPECT_EQ(web.RequestsTo(kGameInfoPath).back().Query("sid"), "S-42");

    web.Stop();  // nobody answers
    g_apiGameInfo = ApiGameInfo();
    EXPECT_FALSE(get_gameinfo_from_svr());
    EXPECT_STREQ(ApiGameInfoError(), "api server cannot connected");
}

TEST_F(AutoLogin, LogsInWithTheApiAccountOnceTheListIsReadAndReportsIt) {
    GameInfo(Reply(u8R"({"user":"测试员","pwd":"密码ab","round":1})"));
    web.Script(kGameStatePath, webstub::Answer(200, R"({"code":0})"));
    Open(false);
    EXPECT_TRUE(FindWindow(kLoginButtonPath)->isDisabled());
    EXPECT_TRUE(FindWindow(kLoginExitPath)->isDisabled());
    // The account is there, but the list holds one entry: the window keeps waiting.
    gui.Step(1000);
    gui.Step(1000);
    EXPECT_EQ(g_apiGameInfo.fetched, 1);
    EXPECT_TRUE(IsLoginWindowOpen());
    EXPECT_EQ(server.CountReceived(0x1005), 0);

    Open(true);  // the window is open already: this only fills the list
    ASSERT_TRUE(StepUntil([] { return !IsLoginWindowOpen() && IsPendingWindowOpen("Channel"); }, 50));
    // The API server's texts are UTF-8: three characters each, not their nine bytes.
    EXPECT_EQ(std::u16string(g_loginUserName), u"测试员");
    EXPECT_STREQ(g_apiGameInfo.password, "");  // the box had it; nothing needs it any more
    const auto reports = web.RequestsTo(kGameStatePath);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].Query("state"), "10");
    EXPECT_EQ(reports[0].Query("sid"), "S-42");
}

TEST_F(AutoLogin, DataThatIsNotJsonKeepsRetryingWithoutAMessage) {
    GameInfo(Reply("pending"));
    Open(true);
    for (int i = 0; i < 3; ++i) gui.Step(1010);
    EXPECT_GE(web.RequestsTo(kGameInfoPath).size(), 3u);
    EXPECT_FALSE(IsMsgBoxOpen());
    EXPECT_TRUE(IsLoginWindowOpen());

    // Once the data arrives, the window logs in.
    GameInfo(Reply(R"({"user":"tester","pwd":"tester","round":1})"));
    ASSERT_TRUE(StepUntil([] { return !IsLoginWindowOpen(); }, 50));
}

TEST_F(AutoLogin, WrongMemberTypesEndInTheServerBoxWhoseOkQuits) {
    GameInfo(R"({"code":0,"data":["user","pwd"]})");
    Open(true);
    gui.Step(1000);
    ASSERT_TRUE(IsMsgBoxOpen());
    EXPECT_EQ(Text("TLMsgBox/MsgBox/Caption"), "server connect");
    const size_t asked = web.RequestsTo(kGameInfoPath).size();
    gui.Click(FindWindow("TLMsgBox/MsgBox/OK"));
    EXPECT_EQ(g_liveMain.quitFlag, 1);
    gui.Step(1000);
    gui.Step(1000);
    EXPECT_EQ(web.RequestsTo(kGameInfoPath).size(), asked);  // the tick was removed
}

// Replies nesting 1,000 arrays or objects deep, in the body or in "data": a body that is
// no JSON the program reads ends in the server box, a "data" that is none keeps the window
// waiting; the process stays up either way.
TEST_F(AutoLogin, DeeplyNestedRepliesAreNotJson) {
    auto nested = [](const std::string& open, const std::string& leaf, const std::string& close) {
        std::string text;
        for (int i = 0; i < 1000; ++i) text += open;
        text += leaf;
        for (int i = 0; i < 1000; ++i) text += close;
        return text;
    };
    const std::string deepArray = nested("[", "1", "]");
    const std::string deepObject = nested("{\"a\":", "1", "}");
    const struct {
        const char* what;
        std::string body;
        bool box;  // true: the server box with the parse error; false: still waiting
    } cases[] = {
        {"array body", deepArray, true},
        {"object body", deepObject, true},
        {"deep member beside good ones", R"({"code":0,"data":"{}","x":)" + deepArray + "}", true},
        {"array data", Reply(deepArray), false},
        {"object data", Reply(deepObject), false},
        {"deep member in data", Reply(R"({"user":"tester","pwd":"tester","x":)" + deepObject + "}"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_apiGameInfo = ApiGameInfo();
        g_liveMain.quitFlag = 0;
        GameInfo(c.body);
        web.ClearRequests();
        Open(true);
        // Nothing leaves the timer callback: in the program it would end the process.
        for (int i = 0; i < 3; ++i) ASSERT_NO_THROW(gui.Step(1010));
        ASSERT_GE(web.RequestsTo(kGameInfoPath).size(), 1u);
        EXPECT_EQ(g_apiGameInfo.fetched, 0);
        EXPECT_TRUE(IsLoginWindowOpen());
        EXPECT_EQ(IsMsgBoxOpen(), c.box);
        if (c.box) {
            EXPECT_EQ(Text("TLMsgBox/MsgBox/Caption"), "server connect");
            EXPECT_STREQ(ApiGameInfoError(), "api server json parse error");
            CloseMsgBox(kMsgBoxResultExit);
        } else {
            EXPECT_STREQ(ApiGameInfoError(), "");
            EXPECT_GE(web.RequestsTo(kGameInfoPath).size(), 2u);  // asked again on the next tick
        }
        CloseLoginWindow();
    }
}

TEST_F(AutoLogin, ReportsOnlyInAMatchServiceLaunch) {
    web.Script(kGameStatePath, webstub::Answer(200, R"({"code":0})"));
    EXPECT_TRUE(ReportGameState(22));
    g_launchPlayerIndex = 5;
    EXPECT_TRUE(ReportGameState(23));
    g_launchMode = kLaunchOrdinary;
    EXPECT_FALSE(ReportGameState(24));
    const auto reports = web.RequestsTo(kGameStatePath);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].Query("player"), "0");
    EXPECT_EQ(reports[1].Query("player"), "1");
    EXPECT_EQ(reports[1].Query("state"), "23");
    EXPECT_EQ(reports[1].Query("data"), "state");
}

}  // namespace
