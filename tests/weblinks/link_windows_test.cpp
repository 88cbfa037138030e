// The link buttons, the activity window, the ticket pages and the sibling-client download
// windows on CEGUI's Null renderer, against the stand-in web server; programs are stand-in
// scripts that record how they were started.
#include <gtest/gtest.h>

#include <CEGUI/CEGUI.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>
#include <vector>

#include "tests/support/WaitLimit.h"
#include "platform/CodePage.h"
#include "base/Config.h"
#include "base/TimerManager.h"
#include "app/TvxLiveMain.h"
#include "shell/WindowPath.h"
#include "shell/WindowUtils.h"
#include "ui/entry/ChsGameDlg.h"
#include "ui/entry/LoginDlg.h"
#include "tests/support/NullGui.h"
#include "tests/support/StepClock.h"
#include "tests/support/TestThread.h"
#include "tests/weblinks/WebLinksTestUtil.h"
#include "web/ActivityDlg.h"
#include "web/CompanionPrograms.h"
#include "web/LinkButtonPanel.h"
#include "web/WebApiClient.h"
#include "web/WebTicket.h"

namespace {

namespace fs = std::filesystem;
using wltest::ReadFile;

std::u16string Utf16(const char* utf8) {
    return platform::BytesToUtf16(utf8, std::strlen(utf8), platform::kCodePageUtf8);
}
using wltest::WaitForLines;
using wltest::WriteFile;

class LinkWindows : public testsupport::NullGuiTest {
protected:
    void SetUp() override {
        NullGuiTest::SetUp();
        savedConfig_ = g_config;
        g_config.serverIps[0][0] = 0;
        folder.Make();
        // Downloaded image sets and pictures come from the scratch folder; layouts and the
        // shipped image sets from the build's program folder.
        Resources()->setResourceGroupDirectory("imagesets", (folder.dir / "guidata/imagesets/").string());
        fs::create_directory_symlink(fs::path(TOLVEX_BIN_DIR) / "guidata/layouts", "guidata/layouts");
        wltest::CopyShippedImagesets();
        browser = folder.dir / "browser";
        wltest::WriteRecordingProgram(browser);
        wltest::SetText(g_config.browserProgram, browser.string());
        g_config.fullscreen = 0;
        wltest::SetUser(u"a b", 7, 9);
        lobby = gui.Root()->createChild("DefaultWindow", "Channel");
        lobby->setArea(CEGUI::URect(CEGUI::UDim(0, 0), CEGUI::UDim(0, 0), CEGUI::UDim(1, 0), CEGUI::UDim(1, 0)));
        StartButtonCooldowns();
    }
    void TearDown() override {
        // No ticket query outlives the test: their callbacks would read what goes below.
        EndWebApiQueries();
        // Cool-downs and queued buttons end before their windows go.
        for (int i = 0; i < 6; ++i) gui.Step(500);
        panel.Destroy();
        CloseActivityWindow();
        CloseBrixDlWindow();
        ClosePlatformDlWindow();
        RemoveTimer(WatchQzClientInstall, 0);
        Resources()->setResourceGroupDirectory("imagesets", std::string(TOLVEX_BIN_DIR) + "/guidata/imagesets/");
        for (const char* set : {"TvxLinks", "TvxAct"}) CEGUI::ImageManager::getSingleton().destroyImageCollection(set);
        OnlineConfigManager::Instance().imagesetName.clear();
        OnlineConfigManager::Instance().loaded = 0;
        wltest::SetUser(u"", -1, -1);
        folder.Remove(HasFailure());
        g_config = savedConfig_;
        NullGuiTest::TearDown();
    }
    static CEGUI::DefaultResourceProvider* Resources() {
        return static_cast<CEGUI::DefaultResourceProvider*>(CEGUI::System::getSingleton().getResourceProvider());
    }
    std::string Property(const char* path, const char* name) {
        CEGUI::Window* w = FindWindow(path);
        return w ? std::string(w->getProperty(name).c_str()) : "<none>";
    }
    // Main-loop steps while a program starts in real time; the log's lines then (what it
    // has after 30 s otherwise).
    std::vector<std::string> StepUntilLines(const fs::path& log, size_t n) {
        std::vector<std::string> lines;
        steps.Until([&] { return (lines = WaitForLines(log, 0)).size() >= n; }, 1);
        return lines;
    }
    // Steps until the window is enabled again (a ticket's callback ran and its timer too);
    // false after 30 s.
    bool StepUntilEnabled(CEGUI::Window* w) {
        return steps.Until([w] { return !w->isDisabled(); }, 1);
    }
    // Milliseconds of 50 ms steps until a disabled window is enabled again (at most 5 s).
    uint32_t CooldownMs(CEGUI::Window* w) {
        EXPECT_TRUE(w->isDisabled());
        uint32_t elapsed = 0;
        for (; w->isDisabled() && elapsed < 5000; elapsed += 50) gui.Step(50);
        return elapsed;
    }
    fs::path BrowserLog() const { return browser.string() + ".log"; }

    ConfigData savedConfig_;
    wltest::ProgramFolder folder;
    fs::path browser;
    CEGUI::Window* lobby = nullptr;
    LinkButtonPanel panel;
    testsupport::StepClock steps{[this](uint32_t ms) { gui.Step(ms); }};
};

TEST_F(LinkWindows, PanelPlacesTheLinksThatHaveTheirFourImages) {
    folder.site.links.push_back({"http://127.0.0.1/four.html", "0.1,0.1,0.2,0.2", 0});
    webstub::ServeWebLinks(folder.server, folder.site);
    // The image set lacks an image of link 1, and has none for link 3.
    std::vector<webstub::StubImage> images;
    for (int i : {0, 1, 2})
        for (const char* state : {"Normal", "Hover", "Pushed", "Disable"})
            if (!(i == 1 && std::string(state) == "Pushed"))
                images.push_back({"TvxLinks" + std::to_string(i) + ".png" + state, 0, 0, 64, 32});
    folder.server.Script("/web/links/TvxLinks.txt", webstub::Answer(200, webstub::ImagesetText("TvxLinks", "TvxLinks.png", images)));
    ASSERT_TRUE(OnlineConfigManager::Instance().Load());

    EXPECT_EQ(panel.Create(lobby, "Channel"), 0);
    EXPECT_EQ(panel.names, (std::vector<std::string>{"Channel/TvxLinks0", "Channel/TvxLinks2", "", ""}));
    EXPECT_EQ(panel.parent, lobby);
    CEGUI::Window* link = FindWindow("Channel/TvxLinks0");
    ASSERT_NE(link, nullptr);
    EXPECT_EQ(link->getType(), "TaharezLook/ImageButton");
    EXPECT_EQ(link->getArea(),
              CEGUI::URect(CEGUI::UDim(0.725f, 0), CEGUI::UDim(0.925f, 0), CEGUI::UDim(0.725f + float(0.805 - 0.725), 0),
                           CEGUI::UDim(0.925f + float(0.985 - 0.925), 0)));
    EXPECT_EQ(Property("Channel/TvxLinks2", "NormalImage"), "TvxLinks/TvxLinks2.pngNormal");
    EXPECT_EQ(Property("Channel/TvxLinks2", "HoverImage"), "TvxLinks/TvxLinks2.pngHover");
    EXPECT_EQ(Property("Channel/TvxLinks2", "PushedImage"), "TvxLinks/TvxLinks2.pngPushed");
    EXPECT_EQ(Property("Channel/TvxLinks2", "DisabledImage"), "TvxLinks/TvxLinks2.pngDisable");
    EXPECT_EQ(FindWindow("Channel/TvxLinks1"), nullptr);

    // Building again starts from an empty panel; destroying twice is harmless.
    panel.Create(lobby, "Channel");
    EXPECT_EQ(lobby->getChildCount(), 2u);
    panel.Destroy();
    panel.Destroy();
    EXPECT_EQ(lobby->getChildCount(), 0u);
    EXPECT_TRUE(panel.names.empty());
    EXPECT_EQ(panel.parent, nullptr);
}

// Ending the program while the first settings download stalls ends that download: the
// stop waits for no transfer's own time limit (10 s), so the program ends at once.
TEST_F(LinkWindows, StopLoadEndsAStalledFirstDownload) {
    folder.server.Script("/web/config_ol2.txt", webstub::Hang());
    OnlineConfigManager::StartLoad(&OnlineConfigManager::Instance());
    ASSERT_TRUE(steps.Until([&] { return folder.Requests("/web/config_ol2.txt") > 0; }, 1))
        << "the loader never asked for config_ol2.txt";

    testsupport::TestThread stopper("StopLoad with config_ol2.txt stalled", [] { OnlineConfigManager::StopLoad(); });
    // Well under the transfer's own 10 s: a stop that only waits for it fails here.
    stopper.Join(std::chrono::seconds(7));
    EXPECT_EQ(OnlineConfigManager::Instance().loaded.load(), 0);
}

// The chooser's panel is built while the lobby's stands under it: the image set both show
// stays as it is; with no other panel showing it, a panel loads it afresh.
TEST_F(LinkWindows, APanelKeepsTheImagesAnotherPanelShows) {
    ASSERT_TRUE(OnlineConfigManager::Instance().Load());
    panel.Create(lobby, "Channel");
    ASSERT_NE(FindWindow("Channel/TvxLinks0"), nullptr);
    CEGUI::Window* chooser = gui.Root()->createChild("DefaultWindow", "ChsGameDlg");
    LinkButtonPanel other;
    gui.ClearLog();
    other.Create(chooser, "ChsGameDlg");
    ASSERT_NE(FindWindow("ChsGameDlg/TvxLinks0"), nullptr);
    EXPECT_FALSE(gui.LogContains("Destroying image collection with prefix: TvxLinks"))
        << "the lobby's buttons would show images that are gone";
    EXPECT_EQ(Property("Channel/TvxLinks0", "NormalImage"), "TvxLinks/TvxLinks0.pngNormal");
    EXPECT_EQ(Property("ChsGameDlg/TvxLinks0", "NormalImage"), "TvxLinks/TvxLinks0.pngNormal");
    other.Destroy();
    gui.Root()->destroyChild(chooser);

    panel.Create(lobby, "Channel");  // alone: its own buttons go first, then the set is read again
    EXPECT_TRUE(gui.LogContains("Destroying image collection with prefix: TvxLinks"));
    EXPECT_EQ(Property("Channel/TvxLinks0", "NormalImage"), "TvxLinks/TvxLinks0.pngNormal");
}

// Room entry destroys the lobby with its buttons; the panel, built on it, is built again on
// the next lobby without touching the old one (looked up by name, never through it).
TEST_F(LinkWindows, APanelOutlivesTheWindowItWasBuiltOn) {
    ASSERT_TRUE(OnlineConfigManager::Instance().Load());
    panel.Create(lobby, "Channel");
    ASSERT_NE(FindWindow("Channel/TvxLinks0"), nullptr);
    gui.Root()->destroyChild(lobby);
    CEGUI::WindowManager::getSingleton().cleanDeadPool();
    lobby = gui.Root()->createChild("DefaultWindow", "Channel");
    panel.Create(lobby, "Channel");
    EXPECT_EQ(panel.parent, lobby);
    EXPECT_NE(FindWindow("Channel/TvxLinks0"), nullptr);
    gui.Root()->destroyChild(lobby);
    CEGUI::WindowManager::getSingleton().cleanDeadPool();
    panel.Destroy();  // the window of the buttons is gone: nothing to do
    EXPECT_TRUE(panel.names.empty());
    lobby = gui.Root()->createChild("DefaultWindow", "Channel");
}

TEST_F(LinkWindows, BrowserLinkReloadsOpensItsPageAndCoolsDown) {
    ASSERT_TRUE(OnlineConfigManager::Instance().Load());
    panel.Create(lobby, "Channel");
    CEGUI::Window* link = FindWindow("Channel/TvxLinks0");
    ASSERT_NE(link, nullptr);
    const size_t configFetches = folder.Requests("/web/config_ol2.txt");
    gui.Click(link);
    EXPECT_TRUE(link->isDisabled());
    EXPECT_EQ(folder.Requests("/web/config_ol2.txt"), configFetches + 1);  // reloaded on the click
    EXPECT_EQ(WaitForLines(BrowserLog(), 1), (std::vector<std::string>{"<http://127.0.0.1/news.html>"}));
    // Four cool-down ticks of 500 ms.
    const uint32_t elapsed = CooldownMs(link);
    EXPECT_GT(elapsed, 1500u);
    EXPECT_LE(elapsed, 2100u);
}

TEST_F(LinkWindows, TicketLinkWhileLoggedOutOnlyCoolsDown) {
    wltest::SetUser(u"a b", 7, -1);
    ASSERT_TRUE(OnlineConfigManager::Instance().Load());
    panel.Create(lobby, "Channel");
    CEGUI::Window* link = FindWindow("Channel/TvxLinks1");
    ASSERT_NE(link, nullptr);
    gui.Click(link);
    const uint32_t elapsed = CooldownMs(link);
    EXPECT_GT(elapsed, 1500u);
    EXPECT_LE(elapsed, 2100u);
    EXPECT_EQ(folder.Requests("/tvxliveinf"), 0u);
}

TEST_F(LinkWindows, SsoTicketLinkOpensTheSignedPage) {
    ASSERT_TRUE(OnlineConfigManager::Instance().Load());
    panel.Create(lobby, "Channel");
    // cmd 2 without a page: the product's home page. The click event is fired directly: on the
    // shared test GUI an injected press now and then leaves this new button inactive, and an
    // inactive button takes no click.
    CEGUI::Window* link = FindWindow("Channel/TvxLinks1");
    ASSERT_NE(link, nullptr);
    CEGUI::WindowEventArgs click(link);
    link->fireEvent(CEGUI::PushButton::EventClicked, click, CEGUI::PushButton::EventNamespace);
    const std::vector<std::string> lines = StepUntilLines(BrowserLog(), 1);
    ASSERT_EQ(lines.size(), 1u);
    const std::string host = folder.server.BaseUrl();
    // sign: MD5 of "a b" and the single-sign-on constant, computed apart from this program.
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("<" + host + R"(sso/tvxlogin\.aspx\?un=a%20b&state=)" + host +
                                                      R"(\?siteid=1\?rand=\d+&token=T&sign=7c5e64ff8b1a7342dc3a38a4624579ed>)")))
        << lines[0];
    const std::vector<webstub::Request> queries = folder.server.RequestsTo("/tvxliveinf");
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(queries[0].Query("app_id"), "1006");
}

TEST_F(LinkWindows, TicketResultsOpenPagesAndEnableTheButtonOnTheMainThread) {
    CEGUI::Window* button = lobby->createChild("TaharezLook/Button", "BBS");
    struct Case {
        const char* what;
        uint32_t app;
        WebApiCallback callback;
        int result;
        std::string second;
        uint8_t secondIsUrl;
        std::string expected;  // pattern of the opened address
    };
    const std::string host = folder.server.BaseUrl();
    const Case cases[] = {
        {"refused", kTicketSso, OnSsoTicketIe, 5, host + "sso/tvxlogin.aspx?", 0,
         R"(http://127\.0\.0\.1/bbs\?rand=\d+)"},
        {"sso", kTicketSso, OnSsoTicketIe, 0, host + "sso/tvxlogin.aspx?", 0,
         host + R"(sso/tvxlogin\.aspx\?un=a%20b&state=http://127\.0\.0\.1/bbs\?rand=\d+&token=T&sign=[0-9a-f]{32})"},
        {"portal", kTicketPortal, OnPortalTicketIe, 0, host + "tvxplat/scrips/GetUrls.aspx?version=WEB7294", 1,
         folder.base + R"(/portal/login\?ticket=T&redirect_uri=http://127\.0\.0\.1/bbs\?rand=\d+)"},
        {"portal refused", kTicketPortal, OnPortalTicketBrowser, 4, host + "tvxplat/scrips/GetUrls.aspx?version=WEB7294", 1,
         R"(http://127\.0\.0\.1/bbs\?rand=\d+)"},
    };
    size_t opened = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        folder.liveResult = c.result;
        button->setEnabled(false);
        RequestWebTicket(c.app, c.callback, c.second.c_str(), c.secondIsUrl, "http://127.0.0.1/bbs", "Channel/BBS",
                         nullptr, 0);
        // The page opens from the query's thread; the button waits for the main thread.
        const std::vector<std::string> lines = WaitForLines(BrowserLog(), ++opened);
        ASSERT_EQ(lines.size(), opened);
        EXPECT_TRUE(std::regex_match(lines.back(), std::regex("<" + c.expected + ">"))) << lines.back();
        EXPECT_TRUE(button->isDisabled());
        EXPECT_TRUE(StepUntilEnabled(button));
    }
}

TEST_F(LinkWindows, FullScreenOpensNothingButEnablesTheButton) {
    CEGUI::Window* button = lobby->createChild("TaharezLook/Button", "Lottery");
    const std::string sso = folder.server.BaseUrl() + "sso/tvxlogin.aspx?";
    for (uint8_t fullscreen : {1, 0}) {
        g_config.fullscreen = fullscreen;
        button->setEnabled(false);
        RequestWebTicket(kTicketSso, OnSsoTicketBrowser, sso.c_str(), 0, "http://127.0.0.1/lottery",
                         "Channel/Lottery", nullptr, 2);
        EXPECT_TRUE(StepUntilEnabled(button));
    }
    const std::vector<std::string> lines = WaitForLines(BrowserLog(), 1);
    ASSERT_EQ(lines.size(), 1u);  // only the windowed one
    EXPECT_NE(lines[0].find("state=http://127.0.0.1/lottery?rand="), std::string::npos);
}

// The settings may change while a query runs (the settings dialog, a login that reads them
// anew): its page opens as the settings were at the click, and the worker never reads them.
TEST_F(LinkWindows, TicketPagesOpenAsTheSettingsWereAtTheClick) {
    CEGUI::Window* button = lobby->createChild("TaharezLook/Button", "Lottery");
    // The live-information reply waits until the settings have changed (30 s at most).
    struct Gate {
        std::mutex lock;
        std::condition_variable opened;
        bool open = false;
    };
    auto gate = std::make_shared<Gate>();
    folder.server.Handle("/tvxliveinf", [gate](const webstub::Request& request) {
        std::unique_lock<std::mutex> guard(gate->lock);
        gate->opened.wait_for(guard, std::chrono::seconds(30), [&] { return gate->open; });
        return webstub::LiveInfoReply(request, kDefaultWebApiSignKey, 0, "T");
    });
    const fs::path otherBrowser = folder.dir / "other-browser";
    wltest::WriteRecordingProgram(otherBrowser);
    const size_t requests = folder.server.RequestCount();
    button->setEnabled(false);
    const std::string sso = folder.server.BaseUrl() + "sso/tvxlogin.aspx?";
    RequestWebTicket(kTicketSso, OnSsoTicketBrowser, sso.c_str(), 0, "http://127.0.0.1/lottery", "Channel/Lottery",
                     nullptr, 2);
    ASSERT_TRUE(folder.server.WaitForRequests(requests + 1, 30000));
    wltest::SetText(g_config.browserProgram, otherBrowser.string());
    wltest::SetText(g_config.ssoSignKey, "0123456789ABCDEF0123456789ABCDEF");
    g_config.fullscreen = 1;
    {
        std::lock_guard<std::mutex> guard(gate->lock);
        gate->open = true;
        gate->opened.notify_all();
    }
    EXPECT_TRUE(StepUntilEnabled(button));
    const std::vector<std::string> lines = WaitForLines(BrowserLog(), 1);
    ASSERT_EQ(lines.size(), 1u) << "the page opens as at the click, windowed, though full screen came after";
    // Signed with the constant of the click (as in SsoTicketLinkOpensTheSignedPage).
    EXPECT_NE(lines[0].find("&sign=7c5e64ff8b1a7342dc3a38a4624579ed>"), std::string::npos) << lines[0];
    EXPECT_FALSE(fs::exists(otherBrowser.string() + ".log"));
}

// The program's end, and a test's, ends the ticket queries: a fetch still waiting for its
// reply is cancelled, and its client goes without the callback, which would open a page
// while everything closes. Queries after that run as before.
TEST_F(LinkWindows, EndingTheQueriesCancelsAWaitingFetchWithoutItsCallback) {
    static std::atomic<int> calls;
    calls = 0;
    const WebApiCallback count = [](WebApiClient* client) {
        ++calls;
        delete client;
    };
    // A live-information endpoint that takes the request and never answers.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string endpoint = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/tvxliveinf?";
    RequestWebTicket(kTicketSso, count, "x", 0, "http://127.0.0.1/page", nullptr, endpoint.c_str(), 0);
    pollfd waiting{listener, POLLIN, 0};
    ASSERT_EQ(poll(&waiting, 1, 30000), 1);
    const int connection = accept(listener, nullptr, nullptr);
    ASSERT_GE(connection, 0);

    EndWebApiQueries();
    EXPECT_EQ(calls.load(), 0);
    // The fetch ended with the worker: its connection is closed, not left waiting.
    char buffer[4096];
    ssize_t got = 0;
    while ((got = recv(connection, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) {
    }
    EXPECT_EQ(got, 0) << "the connection is still open";
    close(connection);
    close(listener);

    RequestWebTicket(kTicketSso, count, "x", 0, "http://127.0.0.1/page", nullptr, nullptr, 0);
    EXPECT_TRUE(steps.Until([] { return calls.load() == 1; }, 1, std::chrono::seconds(30)));
}

TEST_F(LinkWindows, QzClientTicketStartsTheSiblingLobbyWithTheDecodedTicket) {
    CEGUI::Window* button = lobby->createChild("TaharezLook/Button", "QZDownLoad");
    folder.server.Script("/tvxliveinf", webstub::Answer(200, "result=0,a%3Db c"));
    // Without the program: the failure box over the lobby, from the main thread.
    button->setEnabled(false);
    RequestQzClientTicket();
    ASSERT_TRUE(StepUntilEnabled(button));
    for (int i = 0; i < 5 && !FindWindow("TLMsgBox"); ++i) gui.Step(1);
    ASSERT_NE(FindWindow("TLMsgBox/MsgBox/Text"), nullptr);
    EXPECT_EQ(std::string(FindWindow("TLMsgBox/MsgBox/Text")->getText().c_str()), u8"获取票证失败\n");
    EXPECT_EQ(std::string(FindWindow("TLMsgBox/MsgBox/Caption")->getText().c_str()), u8"提示");
    gui.Click(FindWindow("TLMsgBox/MsgBox/OK"));

    fs::create_directories(kQzClientFolder);
    wltest::WriteRecordingProgram(fs::path(kQzClientFolder) / "Kestlobby.exe");
    button->setEnabled(false);
    RequestQzClientTicket();
    // The ticket is one argument, spaces and all.
    EXPECT_EQ(WaitForLines(fs::path(kQzClientFolder) / "Kestlobby.exe.log", 1), (std::vector<std::string>{"<a=b c>"}));
    EXPECT_TRUE(StepUntilEnabled(button));
    const std::vector<webstub::Request> queries = folder.server.RequestsTo("/tvxliveinf");
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_EQ(queries[1].Query("app_id"), "1001");
    EXPECT_EQ(queries[1].Query("username"), "a b");

    // A refused ticket starts nothing.
    folder.server.Script("/tvxliveinf", webstub::Answer(200, "result=2,x"));
    button->setEnabled(false);
    RequestQzClientTicket();
    ASSERT_TRUE(StepUntilEnabled(button));
    for (int i = 0; i < 5 && !FindWindow("TLMsgBox"); ++i) gui.Step(1);
    EXPECT_NE(FindWindow("TLMsgBox"), nullptr);
    EXPECT_EQ(WaitForLines(fs::path(kQzClientFolder) / "Kestlobby.exe.log", 0).size(), 1u);
}

TEST_F(LinkWindows, ActivityWindowShowsItsButtonsAndClosesTwiceHarmlessly) {
    ASSERT_TRUE(OnlineConfigManager::Instance().Load());
    CreateActivityWindow();
    ASSERT_NE(FindWindow("Channel/ActivityDlg"), nullptr);
    EXPECT_EQ(g_activityImageset, "TvxAct");
    EXPECT_EQ(g_activityParent, FindWindow("Channel/ActivityDlg/ActivityDlg"));
    EXPECT_EQ(g_activityButtonNames,
              (std::vector<std::string>{"ActivityDlg/ActivityDlg/TvxAct0", "ActivityDlg/ActivityDlg/TvxAct1"}));
    EXPECT_EQ(Property("Channel/ActivityDlg/ActivityDlg", "Image"), "TvxAct/bk");
    CEGUI::Window* act = FindWindow("Channel/ActivityDlg/ActivityDlg/TvxAct0");
    ASSERT_NE(act, nullptr);
    EXPECT_EQ(Property("Channel/ActivityDlg/ActivityDlg/TvxAct1", "DisabledImage"), "TvxAct/TvxAct1.pngDisable");
    // An activity button acts like a link button.
    gui.Click(act);
    EXPECT_EQ(WaitForLines(BrowserLog(), 1), (std::vector<std::string>{"<http://127.0.0.1/act0.html>"}));
    for (int i = 0; i < 5; ++i) gui.Step(500);

    gui.Click(FindWindow("Channel/ActivityDlg/ActivityDlg/Exit"));
    EXPECT_EQ(FindWindow("Channel/ActivityDlg"), nullptr);
    EXPECT_FALSE(CEGUI::ImageManager::getSingleton().isDefined("TvxAct/bk"));
    EXPECT_TRUE(g_activityImageset.empty());
    EXPECT_EQ(g_activityParent, nullptr);
    CloseActivityWindow();
    EXPECT_EQ(FindWindow("Channel/ActivityDlg"), nullptr);
}

TEST_F(LinkWindows, ActivityWindowWithoutActivitiesOrBackground) {
    folder.site.activities.clear();
    folder.site.activityBackground = false;
    webstub::ServeWebLinks(folder.server, folder.site);
    // With no activities the configuration names no image set: the window stays shut.
    ASSERT_TRUE(OnlineConfigManager::Instance().Load());
    CreateActivityWindow();
    EXPECT_EQ(FindWindow("Channel/ActivityDlg"), nullptr);

    // One activity without its images and no "bk": the layout's own picture, no button.
    folder.site.activities = {{"http://127.0.0.1/a.html", "", 0}};
    webstub::ServeWebLinks(folder.server, folder.site);
    folder.server.Script("/web/act/TvxAct.txt", webstub::Answer(200, webstub::ImagesetText("TvxAct", "TvxAct.png", {})));
    ASSERT_TRUE(OnlineConfigManager::Instance().Load());
    CreateActivityWindow();
    ASSERT_NE(FindWindow("Channel/ActivityDlg/ActivityDlg/Exit"), nullptr);
    EXPECT_EQ(Property("Channel/ActivityDlg/ActivityDlg", "Image"), "");
    EXPECT_EQ(FindWindow("Channel/ActivityDlg/ActivityDlg")->getChildCount(), 1u);  // Exit only
    EXPECT_EQ(g_activityButtonNames, (std::vector<std::string>{""}));
}

TEST_F(LinkWindows, LoginWindowAndChooserShowTheLinksOnceLoaded) {
    OnlineConfigManager& manager = OnlineConfigManager::Instance();
    manager.loaded = 0;
    CreateLoginWindow();
    ASSERT_NE(FindWindow("LoginDlg"), nullptr);
    gui.Step(600);
    EXPECT_EQ(FindWindow("LoginDlg/TvxLinks0"), nullptr);
    // A configuration that arrives after the window opened still shows its buttons.
    EXPECT_EQ(OnlineConfigThread(&manager), 0u);
    gui.Step(600);
    ASSERT_NE(FindWindow("LoginDlg/TvxLinks0"), nullptr);
    EXPECT_NE(FindWindow("LoginDlg/TvxLinks2"), nullptr);
    CEGUI::Window* link = FindWindow("LoginDlg/TvxLinks0");
    gui.Click(link);  // a cool-down that outlives the window is dropped with it
    CloseLoginWindow();
    EXPECT_EQ(FindWindow("LoginDlg"), nullptr);
    for (int i = 0; i < 5; ++i) gui.Step(500);

    CreateChsGameWindow();
    EXPECT_NE(FindWindow("ChsGameDlg/TvxLinks1"), nullptr);
    // A click on the chooser's frame leaves its links on top, where the next click finds them.
    CEGUI::Window* chooserLink = FindWindow("ChsGameDlg/TvxLinks0");
    ASSERT_NE(chooserLink, nullptr);
    gui.Click(FindWindow("ChsGameDlg/ChsGame/GameTitle"));
    gui.Click(FindWindow("ChsGameDlg/ChsGame/ServerTitle"));
    const CEGUI::Rectf at = chooserLink->getUnclippedOuterRect().get();
    EXPECT_TRUE(chooserLink->isEffectiveVisible());
    EXPECT_EQ(gui.Root()->getTargetChildAtPosition(
                  CEGUI::Vector2f(at.left() + at.getWidth() / 2, at.top() + at.getHeight() / 2)),
              chooserLink);
    gui.Click(chooserLink);
    EXPECT_TRUE(chooserLink->isDisabled()) << "the click reached the link";
    DiscardChsGameWindow();
    EXPECT_EQ(FindWindow("ChsGameDlg"), nullptr);
    EXPECT_EQ(WaitForLines(BrowserLog(), 2).size(), 2u);
}

// The stand-in updater "installs" the match client; its input file is GBK as listed.
std::string GupXml(const char* kind, const std::string& url) {
    const std::u16string text = u"<?xml version=\"1.0\" ?>\r\n<GUPInput>\r\n<Version>" + Utf16(kind) +
                                u"</Version>\r\n<InfoUrl>" + Utf16(url.c_str()) +
                                u"</InfoUrl>\r\n<!--ClassName2Close></ClassName2Close-->\r\n<MessageBoxTitle>" + Utf16(kind) +
                                u"比赛下载</MessageBoxTitle>\r\n<SilentMode>no</SilentMode>\r\n<UpdateHintMode>no</UpdateHintMode>\r\n"
                                u"<DownloadDlgTitle>" + Utf16(kind) + u"比赛下载进度：</DownloadDlgTitle>\r\n</GUPInput>\r\n";
    return platform::Utf16ToBytes(text.data(), text.size(), platform::kCodePageGbk);
}

TEST_F(LinkWindows, BrixWindowStartsTheUpdaterInItsWorkFolder) {
    wltest::SetText(g_config.updaterPath, std::string(TOLVEX_SOURCE_DIR) + "/stubs/updater/Gup.sh");
    wltest::SetText(g_config.installInfoUrl, "http://127.0.0.1/install.xml");
    g_brixDownloadBlink = 30;
    CreateBrixDlWindow();
    ASSERT_NE(FindWindow("Channel/BrixDl/Back/OK"), nullptr);
    EXPECT_EQ(Property("Channel/BrixDl/Back", "Image"), "BrixInfo/bk");

    wltest::SetUser(u"张三", 7, -1);  // logged out
    gui.Click(FindWindow("Channel/BrixDl/Back/OK"));
    EXPECT_EQ(ReadFile("Brix/Gup.xml"), GupXml("Brix", "http://127.0.0.1/install.xml"));
    EXPECT_EQ(WaitForLines("Brix/Gup.args", 1), (std::vector<std::string>{"<-c1002>"}));
    wltest::SetUser(u"张三", 7, 9);
    gui.Click(FindWindow("Channel/BrixDl/Back/OK"));
    const std::string gbkName = platform::Utf16ToBytes(u"张三", 2, platform::kCodePageGbk);
    EXPECT_EQ(WaitForLines("Brix/Gup.args", 2).back(), "<-u" + gbkName + "><-c1002>");
    EXPECT_NE(FindWindow("Channel/BrixDl"), nullptr);  // the window stays open

    gui.Click(FindWindow("Channel/BrixDl/Back/Exit"));
    EXPECT_EQ(FindWindow("Channel/BrixDl"), nullptr);
    EXPECT_EQ(g_brixDownloadBlink, 0);
    EXPECT_FALSE(CEGUI::ImageManager::getSingleton().isDefined("BrixInfo/bk"));
    CloseBrixDlWindow();

    // Without its image set the window does not open.
    fs::remove("guidata/imagesets/BrixInfo.imageset");
    CreateBrixDlWindow();
    EXPECT_EQ(FindWindow("Channel/BrixDl"), nullptr);
}

TEST_F(LinkWindows, MatchClientWindowInstallsThenStartsTheClientWithATicket) {
    wltest::SetText(g_config.updaterPath, std::string(TOLVEX_SOURCE_DIR) + "/stubs/updater/Gup.sh");
    wltest::SetText(g_config.installInfoUrl, "http://127.0.0.1/install.xml");
    folder.server.Script("/tvxliveinf", webstub::Answer(200, "result=0,ticket%201"));
    CreatePlatformDlWindow();
    ASSERT_NE(FindWindow("Channel/PlatformDl/Back/OK"), nullptr);
    gui.Click(FindWindow("Channel/PlatformDl/Back/OK"));
    const fs::path client(kQzClientFolder);
    EXPECT_EQ(ReadFile(client / "Gup.xml"), GupXml("QZ", "http://127.0.0.1/install.xml"));
    EXPECT_EQ(WaitForLines(client / "Gup.args", 1), (std::vector<std::string>{"<-ua b><-c1002>"}));
    // The watch runs on the lobby's timer: once the updater installed the client and its
    // log, the client starts with its ticket.
    std::vector<std::string> started;
    const auto until = std::chrono::steady_clock::now() + testsupport::kWaitLimit;
    while (started.empty() && std::chrono::steady_clock::now() < until) {
        gui.Step(1001);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        started = WaitForLines(client / "Kestlobby.args", 0);
    }
    EXPECT_EQ(started, (std::vector<std::string>{"<ticket 1>"}));
    EXPECT_EQ(RemoveTimer(WatchQzClientInstall, 0), 1u);  // it stopped itself

    // With the client present, OK asks for a ticket instead of starting the updater.
    gui.Click(FindWindow("Channel/PlatformDl/Back/OK"));
    EXPECT_EQ(WaitForLines(client / "Kestlobby.args", 2).size(), 2u);
    EXPECT_EQ(WaitForLines(client / "Gup.args", 0).size(), 1u);
    gui.Click(FindWindow("Channel/PlatformDl/Back/Exit"));
    EXPECT_EQ(FindWindow("Channel/PlatformDl"), nullptr);
}

TEST_F(LinkWindows, InstallWatchWaitsForTheClientAndItsLog) {
    const fs::path client(kQzClientFolder);
    fs::create_directories(client);
    AddTimer(WatchQzClientInstall, 0, 1000, 0, 0);
    gui.Step(1001);
    wltest::WriteRecordingProgram(client / "Kestlobby.exe");
    gui.Step(1001);
    gui.Step(1001);
    EXPECT_EQ(folder.Requests("/tvxliveinf"), 0u);
    WriteFile(client / "tvx_QZMatch.log", "ran");
    gui.Step(1001);
    EXPECT_TRUE(folder.server.WaitForRequests(1));
    EXPECT_EQ(RemoveTimer(WatchQzClientInstall, 0), 1u);  // none left: it stopped itself
}

// Checked against buffers sized to each value, so the result does not depend on where the
// tree lives; a path longer than the old 80-byte buffer counts like any other.
TEST(SiblingClients, PlatformCountsAsInstalledOnlyForAnExistingIconFile) {
    const fs::path dir = fs::path(TOLVEX_TEST_TMP) / ("weblinks-icon-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string icon = (dir / "platform.exe").string();
    WriteFile(icon, "MZ");
    const std::string longer = (dir / (std::string(120, 'x') + ".exe")).string();
    WriteFile(longer, "MZ");
    struct Case {
        std::string value;
        size_t room;  // beyond the value's length
        bool installed;
        std::string path;
    };
    const Case cases[] = {
        {icon, 1, true, icon},
        {icon + ",0", 1, false, icon + ",0"},  // an icon index is not part of a file name
        {longer, 1, true, longer},
        {longer, 0, false, ""},  // no room for the terminator
        {(dir / "missing.exe").string(), 1, false, (dir / "missing.exe").string()},
        {"", 1, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        wltest::SetText(g_config.qzPlatformIcon, c.value);
        std::vector<char> path(c.value.size() + c.room, 'o');
        EXPECT_EQ(IsQzPlatformInstalled(path.data(), path.size()), c.installed);
        EXPECT_EQ(std::string(path.data(), strnlen(path.data(), path.size())), c.path);
    }
    g_config.qzPlatformIcon[0] = 0;
    fs::remove_all(dir);
}

}  // namespace
