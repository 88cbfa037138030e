// The product's web endpoints: the addresses built from the settings (example hosts by
// default), and every endpoint fetched through the downloader from the stand-in site that
// settings read from config.xml lead to.
#include <gtest/gtest.h>

#include <cstring>

#include "base/Config.h"
#include "stubs/web-server/ProductSite.h"
#include "stubs/web-server/WebServer.h"
#include "tests/web/DownloadTestUtil.h"
#include "web/DlDlg.h"
#include "web/WebEndpoints.h"

namespace {

using dltest::ReadFile;
using dltest::WriteFile;
namespace fs = std::filesystem;

template <size_t N>
void Set(char (&field)[N], const std::string& value) {
    ASSERT_LT(value.size(), N);
    std::memcpy(field, value.c_str(), value.size() + 1);
}

class WebEndpoints : public dltest::DownloadFolder {
protected:
    void SetUp() override {
        DownloadFolder::SetUp();
        saved_ = g_config;
        std::memset(&g_config, 0, sizeof g_config);
    }
    void TearDown() override {
        g_config = saved_;
        DownloadFolder::TearDown();
    }
    ConfigData saved_;
};

TEST_F(WebEndpoints, BuiltInAddressesNameNoRealHost) {
    EXPECT_EQ(WebHostAddress(), "http://www.tolvex.example/");
    EXPECT_EQ(UrlListAddress(kUrlKeyAvatar),
              "http://www.tolvex.example/tvxplat/scrips/GetUrls.aspx?version=AVATAR");
    // Without a web data base from the update information, the web host's "news" folder.
    EXPECT_EQ(WebDataBase(), "http://www.tolvex.example/news");
    EXPECT_EQ(NoticeAddress(), "http://www.tolvex.example/news/notice.txt");
    EXPECT_EQ(OnlineConfigAddress(), "http://www.tolvex.example/news/config_ol2.txt");
    EXPECT_EQ(LiveInfoAddress(), "http://www.tolvex.example:8112/tvxliveinf?");
    EXPECT_EQ(SsoPageAddress(), "http://id.tolvex.example/sso/tvxlogin.aspx?");

    // The web data base from the update information; the settings' own addresses.
    Set(g_config.webBaseUrl, "http://data.tolvex.example/live");
    Set(g_config.webHostUrl, "http://127.0.0.1:4567");
    Set(g_config.idServiceUrl, "http://127.0.0.1:4568/");
    EXPECT_EQ(NoticeAddress(), "http://data.tolvex.example/live/notice.txt");
    EXPECT_EQ(OnlineConfigAddress(), "http://data.tolvex.example/live/config_ol2.txt");
    EXPECT_EQ(UrlListAddress(kUrlKeyRoms),
              "http://127.0.0.1:4567/tvxplat/scrips/GetUrls.aspx?version=ROMSDIR");
    EXPECT_EQ(LiveInfoAddress(), "http://127.0.0.1:8112/tvxliveinf?");
    EXPECT_EQ(SsoPageAddress(), "http://127.0.0.1:4568/sso/tvxlogin.aspx?");
    Set(g_config.liveInfoUrl, "http://127.0.0.1:4569/tvxliveinf?");
    EXPECT_EQ(LiveInfoAddress(), "http://127.0.0.1:4569/tvxliveinf?");
}

// The stand-in serves what the client relies on; config.xml leads the client there.
TEST_F(WebEndpoints, EveryEndpointAnswersFromTheStandInSite) {
    fs::create_directories(Path("site/avatar"));
    WriteFile(Path("site/avatar/avacfg.xml"), "<avatars/>");
    WriteFile(Path("site/avatar/face01.png"), dltest::BinaryBody(5000));
    webstub::WebServer server;
    ASSERT_TRUE(server.Start());
    webstub::ProductSite site;
    site.files = Path("site");
    const webstub::ProductSiteAddresses a = webstub::ServeProductSite(server, site);

    const fs::path previous = fs::current_path();
    fs::current_path(folder_.dir);
    WriteFile("config.xml",
              "<?xml version=\"1.0\"?><TolVEXConfig><updateconfig>"
              "<announceurl>" + a.announce + "</announceurl>"
              "<webhost>" + a.webHost + "</webhost>"
              "<idservice>" + a.idService + "</idservice>"
              "<liveinfo>" + a.liveInfo + "</liveinfo>"
              "</updateconfig></TolVEXConfig>");
    ASSERT_EQ(LoadConfig(&g_config, nullptr), 0);
    fs::current_path(previous);
    // The web data base comes with the update information.
    Set(g_config.webBaseUrl, a.webBase);

    CDlDlg dl;
    auto fetch = [&](const std::string& url) {
        char out[256] = {};
        const bool ok = dl.HttpGet(url.c_str(), out, sizeof out, nullptr, 0);
        return ok ? std::string(out) : std::string("<failed>");
    };
    EXPECT_EQ(fetch(g_config.announceurl), site.announcement);
    EXPECT_EQ(fetch(NoticeAddress()), "notice=" + site.notice);
    EXPECT_EQ(fetch(OnlineConfigAddress()), site.onlineConfig);
    // Unsigned or badly signed queries are refused.
    EXPECT_EQ(fetch(LiveInfoAddress() + "uid=1&sign=x"), "result=3,auth=");
    EXPECT_NE(fetch(SsoPageAddress() + "ticket=t").find("<html>"), std::string::npos);
    g_config.webBaseUrl[0] = '\0';
    EXPECT_EQ(fetch(NoticeAddress()), "notice=" + site.notice);
    EXPECT_EQ(fetch(OnlineConfigAddress()), site.onlineConfig);

    for (const char* key : {kUrlKeyAvatar, kUrlKeyProxy, kUrlKeyCustomGame, kUrlKeyGameText,
                            kUrlKeyRoms, kUrlKeyPortal}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(fetch(UrlListAddress(key)), a.webHost + site.urlLists[key].substr(1));
    }
    EXPECT_EQ(fetch(UrlListAddress("NOSUCHKEY")), "<failed>");

    // Below the avatar base: the configuration and a picture, by their plain names.
    const std::string avatarBase = fetch(UrlListAddress(kUrlKeyAvatar));
    DownloadItem config, picture;
    ASSERT_TRUE(MakeDownloadItem(config, avatarBase + "avacfg.xml", Path(""), "avacfg.xml"));
    ASSERT_TRUE(MakeDownloadItem(picture, avatarBase + "face01.png", Path(""), "face01.png"));
    ASSERT_TRUE(dl.Download({config, picture}, nullptr, nullptr, 0));
    EXPECT_EQ(ReadFile(Path("avacfg.xml")), "<avatars/>");
    EXPECT_TRUE(ReadFile(Path("face01.png")) == dltest::BinaryBody(5000));
    server.Stop();
}

}  // namespace
