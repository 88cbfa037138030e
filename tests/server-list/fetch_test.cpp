// Fetching the published proxy list from the stand-in web site: the address query, the
// list's download and the ping thread reading it; replies that must not be followed; a
// query still under way when the prober is stopped or destroyed.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "base/Config.h"
#include "stubs/web-server/ProductSite.h"
#include "stubs/web-server/WebServer.h"
#include "tests/support/NetTestSupport.h"
#include "ui/entry/ProxyList.h"
#include "ui/entry/ServerList.h"

namespace {

using namespace nettest;
namespace fs = std::filesystem;

const char kUrlListPath[] = "/tvxplat/scrips/GetUrls.aspx";
const char kListPath[] = "/proxy/proxycfg.xml";
const char kPublishedList[] =
    "<?xml version=\"1.0\"?><proxyservercfg>"
    "<proxyserver><name>relay</name><ip>127.0.0.1</ip><portbase>0</portbase>"
    "<scanstep>0</scanstep><scancount>0</scancount></proxyserver>"
    "<server><name>direct</name><ip>127.0.0.1</ip><port>3000</port></server>"
    "</proxyservercfg>";
const char kOldList[] = "<proxyservercfg><server><name>old</name><ip>10.0.0.1</ip></server></proxyservercfg>";

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

ServerGroup Get(int index) {
    std::lock_guard<std::mutex> lock(ServerListLock());
    return g_serverList[index];
}

void ClearList() {
    std::lock_guard<std::mutex> lock(ServerListLock());
    for (ServerGroup& g : g_serverList) g = ServerGroup();
    g_selectedServerGroup = 0;
}

class ProxyFetch : public LayerFixture {
protected:
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_ALL); }
    static void TearDownTestSuite() { curl_global_cleanup(); }

    void SetUp() override {
        stub::RegisterDefaultHandlers(server);
        LayerFixture::SetUp();
        folder = fs::path(TOLVEX_TEST_TMP) /
                 (std::string("proxy-fetch-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder / "site/proxy");
        std::ofstream(folder / "site/proxy/proxycfg.xml") << kPublishedList;
        ASSERT_TRUE(web.Start());
        site.files = folder / "site";
        savedHost = g_config.webHostUrl;
        ClearList();
        ServerGroup settings;  // the configured proxy: no candidates, so nothing is sent to it
        settings.SetName("settings");
        settings.SetHost("192.0.2.1");
        settings.inUse = 1;
        {
            std::lock_guard<std::mutex> lock(ServerListLock());
            g_serverList[0] = settings;
        }
        prober = std::make_unique<ServerProber>();
        prober->SetFolder(folder.string());
        prober->SetPingTimeout(300);
        prober->SetSendGap(1);
    }
    void TearDown() override {
        prober.reset();
        web.Stop();
        std::snprintf(g_config.webHostUrl, sizeof g_config.webHostUrl, "%s", savedHost.c_str());
        ClearList();
        LayerFixture::TearDown();
    }
    // Serves the site; the settings' web host leads to it.
    void Serve() {
        const webstub::ProductSiteAddresses a = webstub::ServeProductSite(web, site);
        std::snprintf(g_config.webHostUrl, sizeof g_config.webHostUrl, "%s", a.webHost.c_str());
    }
    std::string ListUrl() const { return web.BaseUrl() + "proxy/proxycfg.xml"; }
    fs::path Target() const { return folder / kProxyConfigFile; }

    fs::path folder;
    webstub::WebServer web;
    webstub::ProductSite site;
    std::string savedHost;
    std::unique_ptr<ServerProber> prober;
};

TEST_F(ProxyFetch, QueryThenDownloadThenThePingThreadReadsTheList) {
    site.urlLists["PROXY"] = " \t" + ListUrl() + "\r\n";  // blanks and a line end around it
    Serve();
    std::ofstream(Target()) << kOldList;
    prober->Start(0);
    ASSERT_TRUE(WaitUntil([] { return Get(1).inUse && Get(2).inUse; }));
    EXPECT_EQ(prober->LoadState(), 2u);
    const ServerGroup relay = Get(1), direct = Get(2);
    EXPECT_STREQ(relay.name, "relay");
    EXPECT_EQ(relay.normalServer, 0);
    EXPECT_STREQ(direct.name, "direct");
    EXPECT_EQ(direct.normalServer, 1);
    EXPECT_EQ(direct.port, 3000);
    for (int i = 3; i < kServerListSize; ++i) EXPECT_FALSE(Get(i).inUse) << i;

    const std::vector<webstub::Request> requests = web.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, kUrlListPath);
    EXPECT_EQ(requests[0].Query("version"), "PROXY");
    EXPECT_EQ(requests[1].path, kListPath);
    EXPECT_EQ(ReadAll(Target()), kPublishedList);
    EXPECT_FALSE(fs::exists(Target().string() + ".tmp"));
    prober->StopPingThread(nullptr, 4000);
    EXPECT_FALSE(prober->IsRunning());
}

// The local run's site: its list names the stand-in platform server, and the shipped
// settings send the web host, the announcement and the API server to one loopback server.
TEST_F(ProxyFetch, TheLocalRunSiteListsThePlatformStandIn) {
    site.files = fs::path(TOLVEX_SOURCE_DIR) / "stubs/web-server/site";
    Serve();
    ASSERT_TRUE(prober->DownloadProxyConfig(ListUrl()));
    ServerGroup groups[kServerListSize];
    prober->LoadProxyConfig(groups);
    ASSERT_TRUE(groups[1].inUse);
    EXPECT_EQ(groups[1].normalServer, 1);
    EXPECT_STREQ(groups[1].host, "127.0.0.1");
    EXPECT_EQ(groups[1].port, 3000);  // the login server port of the shipped settings
    EXPECT_FALSE(groups[2].inUse);

    const std::string settings = ReadAll(fs::path(TOLVEX_SOURCE_DIR) / "base/data/config.xml");
    const std::string library = ReadAll(fs::path(TOLVEX_SOURCE_DIR) / "scorewire/config.ini");
    const std::string local = "http://127.0.0.1:18110/";
    EXPECT_NE(settings.find(">" + local + "</webhost>"), std::string::npos);
    EXPECT_NE(settings.find(">" + local + "update/accv37.txt</announceurl>"), std::string::npos);
    EXPECT_NE(settings.find("<port dt:dt=\"int\">3000</port>"), std::string::npos);
    EXPECT_NE(library.find("\nURL=" + local + "\n"), std::string::npos);
    const std::string run = ReadAll(fs::path(TOLVEX_SOURCE_DIR) / "tools/run-local.sh");
    EXPECT_NE(run.find("\nweb_port=18110\n"), std::string::npos);
    EXPECT_NE(run.find("platform-server\" --port 3000 "), std::string::npos);
}

// Replies that are refused before anything is fetched: the old list stays, nothing is read.
TEST_F(ProxyFetch, AddressRepliesThatAreNotOneHttpAddressAreRefused) {
    Serve();
    std::ofstream(Target()) << kOldList;
    const std::string base = web.BaseUrl();
    const struct {
        const char* what;
        std::string reply;
    } cases[] = {
        {"empty", ""},
        {"only blanks", " \r\n\t"},
        {"a local file", "file://" + Target().string()},
        {"another scheme", "ftp://127.0.0.1/proxycfg.xml"},
        {"no scheme", "127.0.0.1/proxy/proxycfg.xml"},
        {"a relative path", kListPath},
        {"two addresses", base + "a.xml\r\n" + base + "b.xml"},
        {"a blank inside", base + "proxy/proxy cfg.xml"},
        {"longer than the field", base + std::string(kProxyUrlMax, 'x')},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(prober->DownloadProxyConfig(c.reply)) << c.what;
        EXPECT_EQ(prober->LoadState(), 0u) << c.what;
    }
    EXPECT_EQ(web.RequestCount(), 0u);
    EXPECT_EQ(ReadAll(Target()), kOldList);

    // The longest address that fits is fetched (and fails only on the missing file).
    std::string longest = base + "proxy/";
    longest += std::string(kProxyUrlMax - longest.size(), 'y');
    EXPECT_FALSE(prober->DownloadProxyConfig("HTTP" + longest.substr(4)));
    ASSERT_EQ(web.RequestCount(), 1u);
    EXPECT_EQ(web.Requests()[0].path.size(), longest.size() - base.size() + 1);
}

// A list that does not arrive whole leaves the old one in place, with no half-written file
// under the name the ping thread reads.
TEST_F(ProxyFetch, OnlyACompleteListReplacesTheOldOne) {
    webstub::Reply cut = webstub::Answer(200, kPublishedList);
    cut.truncateAt = 40;
    web.Script("/cut.xml", cut);
    web.Script("/missing.xml", webstub::Answer(404, "<html>not here</html>"));
    web.Script("/error.xml", webstub::Answer(500, kPublishedList));
    Serve();
    std::ofstream(Target()) << kOldList;
    for (const char* path : {"cut.xml", "missing.xml", "error.xml"}) {
        EXPECT_FALSE(prober->DownloadProxyConfig(web.BaseUrl() + path)) << path;
        EXPECT_EQ(prober->LoadState(), 0u) << path;
        EXPECT_EQ(ReadAll(Target()), kOldList) << path;
    }
    EXPECT_TRUE(prober->DownloadProxyConfig(ListUrl() + "\n"));
    EXPECT_EQ(prober->LoadState(), 1u);
    EXPECT_EQ(ReadAll(Target()), kPublishedList);
}

// The whole road with a query that fails or names something unusable: the ping thread keeps
// only entry 0 and never reads the (old) file.
TEST_F(ProxyFetch, AFailedOrRefusedQueryLeavesOnlyTheFirstEntry) {
    const struct {
        const char* what;
        bool published;
        std::string reply;
    } cases[] = {
        {"query 404", false, ""},
        {"not an address", true, "file:///etc/hostname"},
        {"list 404", true, "/proxy/nothing.xml"},
    };
    Serve();
    std::ofstream(Target()) << kOldList;
    for (const auto& c : cases) {
        site.urlLists.erase("PROXY");
        if (c.published) site.urlLists["PROXY"] = c.reply;
        web.ClearRequests();
        Serve();
        prober->Start(0);
        ASSERT_TRUE(web.WaitForRequests(1)) << c.what;
        // Give the reply time to be handled; the state must not move.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        prober->StopPingThread(nullptr, 4000);
        EXPECT_EQ(prober->LoadState(), 0u) << c.what;
        EXPECT_TRUE(Get(0).inUse) << c.what;
        for (int i = 1; i < kServerListSize; ++i) EXPECT_FALSE(Get(i).inUse) << c.what << " " << i;
        EXPECT_EQ(ReadAll(Target()), kOldList) << c.what;
    }
}

// A query that hangs or answers late: stopping (or destroying) the prober ends it without
// waiting for the reply, and a reply that still comes writes nothing.
TEST_F(ProxyFetch, AQueryUnderWayEndsWithTheProber) {
    for (const bool destroy : {false, true}) {
        for (const bool hang : {true, false}) {
            const std::string what = std::string(destroy ? "destroyed" : "stopped") + (hang ? ", hung" : ", late");
            web.ClearRequests();
            webstub::Reply late = webstub::Answer(200, ListUrl());
            late.delayMs = 1500;
            web.Script(kUrlListPath, hang ? webstub::Hang() : late);
            Serve();
            std::ofstream(Target()) << kOldList;
            prober->Start(0);
            ASSERT_TRUE(web.WaitForRequests(1)) << what;
            const auto before = std::chrono::steady_clock::now();
            if (destroy)
                prober.reset();
            else
                prober->StopPingThread(nullptr, 1000);
            // Bounded by the downloader's own cancel wait, far below the query's time-out.
            EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(8)) << what;
            std::this_thread::sleep_for(std::chrono::milliseconds(hang ? 100 : 1800));
            EXPECT_EQ(web.RequestsTo(kListPath).size(), 0u) << what;
            EXPECT_EQ(ReadAll(Target()), kOldList) << what;
            if (!destroy) {
                EXPECT_EQ(prober->LoadState(), 0u) << what;
            } else {
                prober = std::make_unique<ServerProber>();
                prober->SetFolder(folder.string());
                prober->SetPingTimeout(300);
                prober->SetSendGap(1);
            }
        }
    }
}

}  // namespace
