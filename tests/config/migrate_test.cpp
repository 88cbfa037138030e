#include <gtest/gtest.h>

#include <string>

#include "shell/Config.h"
#include "shell/ConfigMigrate.h"
#include "shell/ConfigXml.h"
#include "shell/TextConv.h"
#include "tests/config/ConfigTestUtil.h"

void AddConfiguredProxyServer() {}

namespace {

using namespace cfgtest;

class Migrate : public ScratchFolder {
protected:
    std::string Run(const std::string& input) {
        WriteFile("config.xml", input);
        EXPECT_EQ(MigrateConfig(kConfigVersion), 0);
        return ReadFile("config.xml");
    }
};

TEST_F(Migrate, GoldenFiles) {
    for (const char* name : {"v12", "v21", "v23", "v36", "v37", "noversion"}) {
        std::string in = ReadFile(Fixture(std::string("migrate/") + name + ".xml"));
        std::string want = ReadFile(Fixture(std::string("migrate/") + name + ".expected.xml"));
        ASSERT_FALSE(in.empty()) << name;
        EXPECT_EQ(Canonical(Run(in)), Canonical(want)) << name;
        // A second start changes nothing more.
        EXPECT_EQ(Canonical(Run(ReadFile("config.xml"))), Canonical(want)) << name;
    }
}

TEST_F(Migrate, FileWithoutVersionIsUpgradedOnce) {
    std::string first = Run(ReadFile(Fixture("migrate/noversion.xml")));
    ConfigDoc doc;
    ASSERT_TRUE(doc.Load("config.xml"));
    EXPECT_EQ(*SelectText(doc, "//version"), "37");
    // The user picks another server; the next start keeps it.
    SetNodeText(doc.SelectFirst("//server/port"), "5555");
    SetNodeText(doc.SelectFirst("//updateconfig/announceurl"), "http://mine/");
    ASSERT_TRUE(doc.Save("config.xml"));
    ASSERT_EQ(MigrateConfig(kConfigVersion), 0);
    ASSERT_TRUE(doc.Load("config.xml"));
    EXPECT_EQ(*SelectText(doc, "//server/port"), "5555");
    EXPECT_EQ(*SelectText(doc, "//updateconfig/announceurl"), "http://mine/");
}

TEST_F(Migrate, OldRootWithoutVersion) {
    Run("<TolvexLiveConfig xmlns:dt=\"urn:schemas-microsoft-com:datatypes\"><serverconfig><server>"
        "<port dt:dt=\"int\">1</port></server></serverconfig></TolvexLiveConfig>");
    ConfigDoc doc;
    ASSERT_TRUE(doc.Load("config.xml"));
    EXPECT_STREQ(reinterpret_cast<const char*>(xmlDocGetRootElement(doc.get())->name), "TolVEXConfig");
    ASSERT_EQ(doc.Select("//version").size(), 1u);
    EXPECT_EQ(*SelectText(doc, "//version"), "37");
    EXPECT_EQ(*SelectText(doc, "//server/port"), "3000");
    // Nothing to create the update values under.
    EXPECT_EQ(doc.SelectFirst("//updatebin"), nullptr);
}

TEST_F(Migrate, NewerOrOddVersions) {
    const std::string body =
        "<serverconfig><server><port dt:dt=\"int\">1</port></server></serverconfig>"
        "<updateconfig><announceurl dt:dt=\"string\">http://mine/</announceurl></updateconfig>";
    auto file = [&](const std::string& version) {
        return "<TolVEXConfig xmlns:dt=\"urn:schemas-microsoft-com:datatypes\">" + body +
               "<version dt:dt=\"int\">" + version + "</version></TolVEXConfig>";
    };
    ConfigDoc doc;
    // Newer than this program: no step, the version becomes 37.
    Run(file("40"));
    ASSERT_TRUE(doc.Load("config.xml"));
    EXPECT_EQ(*SelectText(doc, "//version"), "37");
    EXPECT_EQ(*SelectText(doc, "//announceurl"), "http://mine/");
    EXPECT_EQ(*SelectText(doc, "//port"), "1");
    // A version that is no number counts as the oldest layout.
    Run(file("abc"));
    ASSERT_TRUE(doc.Load("config.xml"));
    EXPECT_EQ(*SelectText(doc, "//version"), "37");
    EXPECT_EQ(*SelectText(doc, "//port"), "3000");
    // Version 35 runs the steps 35 and 36 only.
    Run(file("35"));
    ASSERT_TRUE(doc.Load("config.xml"));
    EXPECT_EQ(*SelectText(doc, "//port"), "1");
    EXPECT_EQ(*SelectText(doc, "//announceurl"), std::string(kProductWebEndpoint) + "update/accv37.txt");
}

TEST_F(Migrate, MissingOrBrokenFileIsLeftAlone) {
    EXPECT_EQ(MigrateConfig(kConfigVersion), 1);
    EXPECT_FALSE(fs::exists("config.xml"));
    const std::string broken = "<TolVEXConfig><version>12</version>";
    WriteFile("config.xml", broken);
    EXPECT_EQ(MigrateConfig(kConfigVersion), 1);
    EXPECT_EQ(ReadFile("config.xml"), broken);
}

TEST_F(Migrate, UpgradedFileLoads) {
    Run(ReadFile(Fixture("migrate/v12.xml")));
    ConfigData r{};
    ASSERT_EQ(LoadConfig(&r, nullptr), 0);
    EXPECT_EQ(r.serverCount, 1);
    EXPECT_STREQ(r.serverHost, kProductLoginHost);
    EXPECT_EQ(r.serverPort, 3000);
    EXPECT_EQ(U16ToUtf8(MultiToWide(r.serverNames[0], platform::kCodePageAnsi)), u8"电信一区");
    EXPECT_EQ(U16ToUtf8(MultiToWide(r.proxyName, platform::kCodePageAnsi)), u8"默认服务器");
    EXPECT_STREQ(r.proxyIp, kProductProxyHost);
    EXPECT_EQ(r.proxyPort, -1);
    EXPECT_EQ(r.winx, 10);
    EXPECT_EQ(r.winw, 800);
    EXPECT_EQ(r.winh, 600);
    EXPECT_FLOAT_EQ(r.audiovol, 0.5f);
    EXPECT_EQ(r.joyconfig[0], 200);
    EXPECT_EQ(r.backupServerFlag, 'N');  // the default update information decoded
}

TEST(ConfigUpgrader, RowsInOrder) {
    const int32_t want[] = {12, 20, 22, 23, 24, 25, 30, 31, 34, 35, 36};
    int i = 0;
    for (; ConfigUpgrader[i].upgrade; ++i) {
        ASSERT_LT(i, 11);
        EXPECT_EQ(ConfigUpgrader[i].version, want[i]);
    }
    EXPECT_EQ(i, 11);
    EXPECT_EQ(ConfigUpgrader[i].version, -1);
}

}  // namespace
