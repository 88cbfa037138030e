/*
 * Tests MigrateConfig, which rewrites config.xml step by step up to kConfigVersion, along with the
 * loading and saving around it. The Migrate fixture writes the given text, runs the migration,
 * requires a 0 result and returns the rewritten file. Most tests then reopen the file with
 * ConfigDoc or LoadConfig to check single values. The cases cover golden upgrades, repeated runs,
 * missing or odd version numbers, broken files, encodings libxml2 reads, saves refused because
 * their output would not read back, and the order of the ConfigUpgrader table.
 */
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <string>

#include "base/Config.h"
#include "base/ConfigMigrate.h"
#include "base/ConfigXml.h"
#include "base/TextConv.h"
#include "tests/support/ConfigTestUtil.h"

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
        // Each fixture name has an input file and an expected file.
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
    // A file without a version ends at version 37, so the second MigrateConfig call below must run
    // no steps and keep the values the user changed.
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
    // The old root element is renamed and exactly one version element is added.
    EXPECT_STREQ(reinterpret_cast<const char*>(xmlDocGetRootElement(doc.get())->name), "TolVEXConfig");
    ASSERT_EQ(doc.Select("//version").size(), 1u);
    EXPECT_EQ(*SelectText(doc, "//version"), "37");
    // Starting from no version, the port comes out as 3000, unlike the newer-version case below
    // where 1 is kept.
    EXPECT_EQ(*SelectText(doc, "//server/port"), "3000");
    // Nothing to create the update values under.
    EXPECT_EQ(doc.SelectFirst("//updatebin"), nullptr);
}

TEST_F(Migrate, NewerOrOddVersions) {
    const std::string body =
        "<serverconfig><server><port dt:dt=\"int\">1</port></server></serverconfig>"
        "<updateconfig><announceurl dt:dt=\"string\">http://mine/</announceurl></updateconfig>";
    // Builds a file around the same body at the given version, so only the version decides which
    // steps run.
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
    // With no file, MigrateConfig returns 1 and does not create one.
    EXPECT_EQ(MigrateConfig(kConfigVersion), 1);
    EXPECT_FALSE(fs::exists("config.xml"));
    // The root element is never closed, so parsing fails and the bytes must stay as written.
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
    // The record holds names in the ANSI code page. Converting them to UTF-16 and then UTF-8 lets
    // them be compared with UTF-8 literals.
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

// Converts UTF-8 text to the named encoding with iconv and returns empty text on any failure,
// which callers catch with ASSERT_FALSE(file.empty()). The output gets 8 bytes per input byte plus
// 16, and the unused tail is cut off afterwards.
std::string Encode(const std::string& utf8, const char* encoding) {
    iconv_t cd = iconv_open(encoding, "UTF-8");
    if (cd == iconv_t(-1)) return "";
    std::string out(utf8.size() * 8 + 16, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* to = &out[0];
    size_t outLeft = out.size();
    size_t done = iconv(cd, &in, &inLeft, &to, &outLeft);
    if (done != size_t(-1)) done = iconv(cd, nullptr, nullptr, &to, &outLeft);  // end any shift state
    iconv_close(cd);
    if (done == size_t(-1)) return "";
    out.resize(out.size() - outLeft);
    return out;
}

// HZ (RFC 1843): GB2312 pairs with their high bits cleared between "~{" and "~}", "~~"
// for '~'. glibc's iconv has no HZ; libxml2 reads it through ICU.
std::string EncodeHz(const std::string& utf8) {
    const std::string gb = Encode(utf8, "GB2312");
    std::string out;
    bool inGb = false;
    for (size_t i = 0; i < gb.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(gb[i]);
        // A byte with its high bit set starts a two-byte GB2312 pair. A lone high byte at the very
        // end is copied unchanged.
        if (c >= 0x80 && i + 1 < gb.size()) {
            if (!inGb) out += "~{";
            inGb = true;
            out += char(c & 0x7F);
            out += char(gb[++i] & 0x7F);
            continue;
        }
        // Leaving a run of pairs closes it with "~}", and each '~' outside a run is doubled, so
        // "a~" becomes "a~~".
        if (inGb) out += "~}";
        inGb = false;
        out += c == '~' ? std::string("~~") : std::string(1, char(c));
    }
    if (inGb) out += "~}";
    return out;
}

// Settings in encodings that libxml2 reads: after the upgrade and a save each still loads
// with the same values. Those it cannot read back once written (UTF-7, HZ) are saved as
// UTF-8; the others keep their encoding.
TEST_F(Migrate, FilesOfEveryReadableEncodingSurviveUpgradeAndSave) {
    const std::string body =
        u8"<TolVEXConfig xmlns:dt=\"urn:schemas-microsoft-com:datatypes\"><uiconfig>"
        u8"<inputlag dt:dt=\"int\">5</inputlag><uirectangle><winx dt:dt=\"int\">10</winx></uirectangle>"
        u8"</uiconfig><serverconfig><server><ip dt:dt=\"string\">h.example</ip>"
        u8"<name dt:dt=\"string\">电信一区</name><port dt:dt=\"int\">4000</port></server>"
        u8"<proxyserver><name dt:dt=\"string\">默认服务器</name><ip dt:dt=\"string\">p.example</ip>"
        u8"<port dt:dt=\"int\">-1</port></proxyserver></serverconfig><updateconfig>"
        u8"<announceurl dt:dt=\"string\">http://mine/</announceurl></updateconfig>"
        u8"<version dt:dt=\"int\">36</version></TolVEXConfig>\n";
    const struct {
        const char* encoding;
        bool kept;
    } cases[] = {{"UTF-7", false}, {"HZ-GB-2312", false}, {"GBK", true}, {"GB2312", true}, {"UTF-16", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.encoding);
        const std::string declaration = std::string("<?xml version=\"1.0\" encoding=\"") + c.encoding + "\"?>\n";
        // UTF-16 encodes the declaration too; the ASCII-based encodings start with it as it stands.
        const std::string file = std::strncmp(c.encoding, "UTF-16", 6) == 0 ? Encode(declaration + body, c.encoding)
                                 : std::strncmp(c.encoding, "HZ", 2) == 0   ? declaration + EncodeHz(body)
                                                                            : declaration + Encode(body, c.encoding);
        ASSERT_FALSE(file.empty());
        WriteFile("config.xml", file);
        ConfigData before{};
        // before keeps the proxy name as read from the original encoding, for comparison after the
        // upgrade.
        ASSERT_EQ(LoadConfig(&before, nullptr), 0);  // the reader takes it as written

        ASSERT_EQ(MigrateConfig(kConfigVersion), 0);
        ConfigData upgraded{};
        ASSERT_EQ(LoadConfig(&upgraded, nullptr), 0);
        EXPECT_EQ(upgraded.inputlag, 5);
        EXPECT_EQ(upgraded.winx, 10);
        EXPECT_EQ(upgraded.serverPort, 4000);
        EXPECT_EQ(U16ToUtf8(MultiToWide(upgraded.serverNames[0], platform::kCodePageAnsi)), u8"电信一区");
        EXPECT_EQ(U16ToUtf8(MultiToWide(upgraded.proxyName, platform::kCodePageAnsi)), u8"默认服务器");
        EXPECT_EQ(std::strcmp(upgraded.proxyName, before.proxyName), 0);
        EXPECT_STREQ(upgraded.announceurl, (std::string(kProductWebEndpoint) + "update/accv37.txt").c_str());

        ASSERT_EQ(SaveConfig(&upgraded, nullptr), 0);
        ConfigData saved{};
        ASSERT_EQ(LoadConfig(&saved, nullptr), 0);
        // The whole record is compared bytewise, so any value the save drops or alters fails here.
        EXPECT_EQ(std::memcmp(&saved, &upgraded, sizeof saved), 0);
        ConfigDoc doc;
        ASSERT_TRUE(doc.Load("config.xml"));
        // Encodings libxml2 cannot write back must come out as UTF-8; the others keep their
        // declared name, compared without regard to case.
        EXPECT_STRCASEEQ(reinterpret_cast<const char*>(doc.get()->encoding), c.kept ? c.encoding : "UTF-8");
    }
}

// A save whose output would not read back (a control character, which XML 1.0 cannot
// hold even as a reference) leaves the old file; so does an upgrade.
TEST_F(Migrate, ASaveThatWouldNotReadBackLeavesTheOldFile) {
    Run(ReadFile(Fixture("migrate/v12.xml")));
    const std::string old = ReadFile("config.xml");
    ConfigData r{};
    ASSERT_EQ(LoadConfig(&r, nullptr), 0);
    // The literal is split after \x01 because a hex escape takes every following hex digit:
    // "\x01cd" would be a single escape.
    std::strcpy(r.updatebin, "ab\x01" "cd");
    EXPECT_EQ(SaveConfig(&r, nullptr), 1);
    EXPECT_EQ(ReadFile("config.xml"), old);
    ConfigDoc doc;
    ASSERT_TRUE(doc.Load("config.xml"));
    // A control character in the version makes ConfigDoc::Save refuse as well.
    SetNodeText(doc.SelectFirst("//version"), "\x02");
    EXPECT_FALSE(doc.Save("config.xml"));
    EXPECT_EQ(ReadFile("config.xml"), old);
    size_t leftovers = 0;
    // Any file whose name contains ".part" counts as a leftover from a refused save.
    for (const auto& e : fs::directory_iterator("."))
        leftovers += e.path().filename().string().find(".part") != std::string::npos;
    EXPECT_EQ(leftovers, 0u);
}

TEST(ConfigUpgrader, RowsInOrder) {
    const int32_t want[] = {12, 20, 22, 23, 24, 25, 30, 31, 34, 35, 36};
    int i = 0;
    // The table ends at the first row with no upgrade function, and that row's version must be -1.
    for (; ConfigUpgrader[i].upgrade; ++i) {
        // Guards the index into want, which holds 11 entries.
        ASSERT_LT(i, 11);
        EXPECT_EQ(ConfigUpgrader[i].version, want[i]);
    }
    EXPECT_EQ(i, 11);
    EXPECT_EQ(ConfigUpgrader[i].version, -1);
}

}  // namespace
