// Loading the online activity configuration from the stand-in web server: the files it
// leaves in the program's folder, the record it fills, its defaults, and its failures.
#include <gtest/gtest.h>

#include <cstdio>

#include "base/Checksums.h"
#include "tests/weblinks/WebLinksTestUtil.h"
#include "web/OnlineConfigManager.h"

namespace {

using wltest::fs::exists;
using wltest::ReadFile;

class ConfigLoad : public ::testing::Test {
protected:
    void SetUp() override { folder.Make(); }
    void TearDown() override { folder.Remove(HasFailure()); }
    // Serves this configuration text instead of the site's.
    void Serve(const std::string& text) { folder.server.Script("/web/config_ol2.txt", webstub::Answer(200, text)); }
    std::string Links() const { return "imageseturl=" + folder.base + "/web/links/TvxLinks\r\ntgaurl=" + folder.base + "/web/links/TvxLinks.png\r\n"; }
    std::string Act() const { return "imageseturl=" + folder.base + "/web/act/TvxAct\r\ntgaurl=" + folder.base + "/web/act/TvxAct.png\r\n"; }
    // Copies the global record while holding g_onlineConfigLock, so a test reads one consistent
    // snapshot even if a loader thread writes to it.
    OnlineConfig Config() {
        std::lock_guard<std::recursive_mutex> guard(g_onlineConfigLock);
        return g_onlineConfig;
    }
    wltest::ProgramFolder folder;
};

TEST_F(ConfigLoad, FetchesTheFilesAndFillsTheRecord) {
    OnlineConfigManager& manager = OnlineConfigManager::Instance();
    // The manager is a process-wide singleton and an earlier test may have left loaded at 1.
    // Resetting it here lets the next check prove that this run set it.
    manager.loaded = 0;
    // OnlineConfigThread runs synchronously on the test's thread, so every file exists once it
    // returns.
    EXPECT_EQ(OnlineConfigThread(&manager), 0u);
    EXPECT_EQ(manager.loaded.load(), 1);
    for (const char* file : {"config_ol.ini", "guidata/imagesets/TvxLinks.imageset", "guidata/imagesets/TvxLinks.png",
                             "guidata/imagesets/TvxAct.imageset", "guidata/imagesets/TvxAct.png",
                             "guidata/imagesets/TvxAdv.png"})
        EXPECT_TRUE(exists(file)) << file;
    // The image set is fetched as "<address>.txt" and kept as "<last part>.imageset".
    EXPECT_NE(ReadFile("guidata/imagesets/TvxLinks.imageset").find("name=\"TvxLinks\""), std::string::npos);

    const OnlineConfig cfg = Config();
    EXPECT_EQ(cfg.linkCount, 3);
    EXPECT_EQ(cfg.linkImagesetFile, u"TvxLinks.imageset");
    EXPECT_EQ(cfg.linkTextureFile, u"TvxLinks.png");
    ASSERT_EQ(cfg.links.size(), 3u);
    EXPECT_EQ(cfg.links[0].targetUrl, u"http://127.0.0.1/news.html");
    EXPECT_DOUBLE_EQ(cfg.links[0].left, 0.725);
    EXPECT_DOUBLE_EQ(cfg.links[0].top, 0.925);
    // The record derives width and height from "pos" (right minus left, bottom minus top). For
    // example, 0.805 − 0.725 is not exactly 0.08 in binary, so these checks use a tolerance
    // instead of exact equality.
    EXPECT_NEAR(cfg.links[0].width, 0.08, 1e-9);
    EXPECT_NEAR(cfg.links[0].height, 0.06, 1e-9);
    EXPECT_EQ(cfg.links[1].cmd, 2);
    EXPECT_EQ(cfg.links[2].cmd, 1);
    EXPECT_EQ(cfg.activityCount, 2);
    EXPECT_EQ(cfg.activityImagesetFile, u"TvxAct.imageset");
    // activities always has ten slots, whatever the count. valid marks the slots that were read,
    // so slot 1 is filled and slot 2 is not.
    EXPECT_EQ(cfg.activities.size(), 10u);
    EXPECT_EQ(cfg.activities[1].valid, 1u);
    EXPECT_EQ(cfg.activities[2].valid, 0u);
    EXPECT_EQ(cfg.watchAdvTextureFile, u"TvxAdv.png");
    EXPECT_EQ(cfg.watchAdv.targetUrl, u"http://127.0.0.1/adv.html");
    // These two addresses are guarded by the same lock as the record.
    std::lock_guard<std::recursive_mutex> guard(g_onlineConfigLock);
    EXPECT_EQ(g_liveStreamUrl, u"http://127.0.0.1/live.html");
    EXPECT_EQ(g_lotteryUrl, u"");
}

// Settings without a web data base (no update information) take the built-in one, the
// web host's "news" folder.
TEST_F(ConfigLoad, WithoutAWebDataBaseTheBuiltInOneServes) {
    webstub::WebLinksSite news = folder.site;
    news.basePath = "/news";
    webstub::ServeWebLinks(folder.server, news);
    // An empty webBaseUrl is what makes the loader fall back to the built-in base.
    g_config.webBaseUrl[0] = '\0';
    OnlineConfigManager& manager = OnlineConfigManager::Instance();
    manager.loaded = 0;
    EXPECT_EQ(OnlineConfigThread(&manager), 0u);
    EXPECT_EQ(manager.loaded.load(), 1);
    EXPECT_EQ(folder.Requests("/news/config_ol2.txt"), 1u);
    EXPECT_EQ(Config().linkCount, 3);
}

TEST_F(ConfigLoad, MissingKeysTakeTheirDefaults) {
    // Each block tests a different fallback. link 0 has no pos or cmd, link 1 has text that is not
    // a number, link 2 has a number followed by junk (read as 2) and only two pos values. [act]
    // asks for more activities than there are slots.
    std::string text = "[cfg]\r\ncount=3\r\n" + Links() + "[config0]\r\ntargeturl=http://a/\r\n[config1]\r\ncmd=abc\r\npos=junk\r\n"
                       "[config2]\r\ncmd=2x\r\npos=0.1,0.2\r\n[act]\r\ncount=12\r\n" + Act();
    for (int i = 0; i < 12; ++i) text += "[activity" + std::to_string(i) + "]\r\ncmd=" + std::to_string(i) + "\r\n";
    Serve(text);
    ASSERT_TRUE(OnlineConfigManager::Instance().Load());
    const OnlineConfig cfg = Config();
    ASSERT_EQ(cfg.links.size(), 3u);
    // No "pos": 0.6,0,1,0.2; no "cmd" or no number: 0 (the browser).
    EXPECT_DOUBLE_EQ(cfg.links[0].left, 0.6);
    EXPECT_DOUBLE_EQ(cfg.links[0].top, 0.0);
    EXPECT_DOUBLE_EQ(cfg.links[0].width, 0.4);
    EXPECT_DOUBLE_EQ(cfg.links[0].height, 0.2);
    EXPECT_EQ(cfg.links[0].cmd, 0);
    EXPECT_EQ(cfg.links[1].cmd, 0);
    // pos=junk leaves the link's extent at zero and does not use the 0.6,0,1,0.2 default, which
    // applies only when the key is missing.
    EXPECT_EQ(cfg.links[1].width, 0.0);
    EXPECT_EQ(cfg.links[2].cmd, 2);
    EXPECT_DOUBLE_EQ(cfg.links[2].left, 0.1);
    // [act] count 12 reads activity0 to activity9 only.
    EXPECT_EQ(cfg.activityCount, 10);
    ASSERT_EQ(cfg.activities.size(), 10u);
    // activity9 is the last slot, and its cmd of 9 shows the slots are filled in order.
    EXPECT_EQ(cfg.activities[9].cmd, 9);
    EXPECT_EQ(cfg.activities[9].valid, 1u);
}

TEST_F(ConfigLoad, NoActivitiesSkipsTheirBlockButReadsTheAdvertisement) {
    Serve("[cfg]\r\ncount=0\r\n" + Links() + "[act]\r\ncount=0\r\nimageseturl=nothing\r\n"
          "[watch_adv]\r\ntgaurl=" + folder.base + "/web/adv/TvxAdv.png\r\ntargeturl=http://adv/\r\ncmd=1\r\n");
    ASSERT_TRUE(OnlineConfigManager::Instance().Load());
    const OnlineConfig cfg = Config();
    EXPECT_EQ(cfg.activityCount, 0);
    EXPECT_EQ(folder.Requests("/web/act/TvxAct.txt"), 0u);
    EXPECT_EQ(cfg.watchAdvTextureFile, u"TvxAdv.png");
    EXPECT_EQ(cfg.watchAdv.targetUrl, u"http://adv/");
    EXPECT_EQ(cfg.watchAdv.cmd, 1);
}

TEST_F(ConfigLoad, RefusesAddressesWithoutAPlainLastPart) {
    const std::string base = folder.base + "/web/links/";
    struct Case {
        const char* what;
        std::string keys;
    };
    // Each case removes one key, gives an address with no '/', or ends the address with "..". Any
    // of these would leave no usable file name.
    const Case cases[] = {
        {"no image set", "tgaurl=" + base + "TvxLinks.png\r\n"},
        {"no picture", "imageseturl=" + base + "TvxLinks\r\n"},
        {"image set without /", "imageseturl=TvxLinks\r\ntgaurl=" + base + "TvxLinks.png\r\n"},
        {"picture named ..", "imageseturl=" + base + "TvxLinks\r\ntgaurl=" + base + "..\r\n"},
        {"picture without /", "imageseturl=" + base + "TvxLinks\r\ntgaurl=TvxLinks.png\r\n"},
        {"activity image set named ..", Links() + "[act]\r\ncount=1\r\nimageseturl=" + base + "..\r\ntgaurl=" + base + "TvxLinks.png\r\n"},
    };
    // The files of an earlier run are there: a bad address fails all the same.
    wltest::WriteFile("guidata/imagesets/TvxLinks.imageset", "<Imageset/>");
    // Old copies sit both under guidata/imagesets and in the folder root, so a refusal cannot be
    // blamed on a missing file.
    wltest::WriteFile("TvxLinks.imageset", "<Imageset/>");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Serve("[cfg]\r\ncount=1\r\n" + c.keys);
        EXPECT_FALSE(OnlineConfigManager::Instance().Load());
    }
    // A ".." last part would produce these names if it were used for the saved file.
    EXPECT_FALSE(exists("guidata/..imageset"));
    EXPECT_FALSE(exists("guidata/imagesets/...imageset"));
}

TEST_F(ConfigLoad, FailedDownloadsKeepTheEarlierFiles) {
    ASSERT_TRUE(OnlineConfigManager::Instance().Load());
    const std::string picture = ReadFile("guidata/imagesets/TvxLinks.png");
    const std::string ini = ReadFile("config_ol.ini");
    folder.server.Script("/web/links/TvxLinks.png", webstub::Answer(404, "not found"));
    // The 500 reply's body is ignored. The record comes from the config_ol.ini kept from the first
    // load, which still holds three links.
    folder.server.Script("/web/config_ol2.txt", webstub::Answer(500, "[cfg]\r\ncount=0\r\n"));
    EXPECT_TRUE(OnlineConfigManager::Instance().Load());
    EXPECT_EQ(ReadFile("guidata/imagesets/TvxLinks.png"), picture);
    EXPECT_EQ(ReadFile("config_ol.ini"), ini);
    EXPECT_EQ(Config().linkCount, 3);

    // Without an earlier file a failed download fails the load.
    wltest::fs::remove("guidata/imagesets/TvxLinks.png");
    // Once the kept picture is gone, a failed download has nothing to fall back on. The same
    // happens with the ini file below.
    EXPECT_FALSE(OnlineConfigManager::Instance().Load());
    wltest::fs::remove("config_ol.ini");
    EXPECT_FALSE(OnlineConfigManager::Instance().Load());
}

TEST_F(ConfigLoad, ActivityPictureIsFetchedAgainUnlessItsChecksumMatches) {
    ASSERT_TRUE(OnlineConfigManager::Instance().Load());  // the site's "tgacrc" is empty
    ASSERT_TRUE(OnlineConfigManager::Instance().Load());
    // Without a checksum the picture is fetched on every load.
    EXPECT_EQ(folder.Requests("/web/act/TvxAct.png"), 2u);

    const std::string picture = ReadFile("guidata/imagesets/TvxAct.png");
    const uint32_t crc = Crc32(picture.data(), int32_t(picture.size()));
    char hex[16];
    // "%x" gives lowercase hex without leading zeros, the form tgacrc is given in here.
    std::snprintf(hex, sizeof hex, "%x", crc);
    const std::string act = "[act]\r\ncount=1\r\n" + Act();
    Serve("[cfg]\r\ncount=0\r\n" + Links() + act + "tgacrc=" + hex + "\r\n");
    ASSERT_TRUE(OnlineConfigManager::Instance().Load());
    // A matching checksum leaves the file as it is and skips the request. An unparseable one
    // ("zz") fetches again.
    EXPECT_EQ(folder.Requests("/web/act/TvxAct.png"), 2u);
    Serve("[cfg]\r\ncount=0\r\n" + Links() + act + "tgacrc=zz\r\n");
    ASSERT_TRUE(OnlineConfigManager::Instance().Load());
    EXPECT_EQ(folder.Requests("/web/act/TvxAct.png"), 3u);

    // CheckFileCrcW returns 1 only when the file exists and its CRC matches. It returns 0 on a
    // mismatch or when the file is missing.
    EXPECT_EQ(CheckFileCrcW(u"guidata/imagesets/TvxAct.png", crc), 1);
    EXPECT_EQ(CheckFileCrcW(u"guidata/imagesets/TvxAct.png", crc + 1), 0);
    EXPECT_EQ(CheckFileCrcW(u"guidata/imagesets/missing.png", 0), 0);
}

}  // namespace
