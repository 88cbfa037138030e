#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/Config.h"
#include "base/UpdateInfo.h"
#include "tests/support/ConfigTestUtil.h"

namespace {

using namespace cfgtest;

// A loaded record with three configured servers and an announcement page.
ConfigData Loaded() {
    ConfigData r{};
    r.serverCount = 3;
    std::strcpy(r.serverHost, "10.0.0.1");
    r.serverPort = 4001;
    for (int i = 0; i < kConfigServers; ++i) {
        std::snprintf(r.serverIps[i], sizeof r.serverIps[i], "10.0.0.%d", i + 1);
        r.serverPorts[i] = 4001 + i;
    }
    std::strcpy(r.announceurl, "http://news/");
    std::strcpy(r.updateKey, kDefaultUpdateKey);
    return r;
}

int32_t Decode(ConfigData* r, const UpdateBlock& block) {
    std::string text = block.Text();
    EXPECT_LT(text.size(), sizeof r->updatebin);
    std::strcpy(r->updatebin, text.c_str());
    return DecodeUpdateInfo(r);
}

void ExpectCleared(const ConfigData& r) {
    EXPECT_STREQ(r.announceAltUrl, "");
    EXPECT_STREQ(r.updateInfoUrlForced, "");
    EXPECT_STREQ(r.updateInfoUrlAlt, "");
    EXPECT_STREQ(r.backupServerHost, "");
    EXPECT_STREQ(r.webBaseUrl, "");
    EXPECT_STREQ(r.installInfoUrl, "");
    EXPECT_STREQ(r.ticketApiUrl, "");
    EXPECT_EQ(r.announceAltFlag, 'N');
    EXPECT_EQ(r.updateInfoUrlFlag, 'N');
    EXPECT_EQ(r.backupServerFlag, 'N');
    EXPECT_EQ(r.backupServerPort, -1);
}

TEST(UpdateInfo, DefaultAndEmptyBlocksAreAccepted) {
    ConfigData r = Loaded();
    std::strcpy(r.updatebin, kDefaultUpdateBin);
    EXPECT_EQ(DecodeUpdateInfo(&r), 0);
    ExpectCleared(r);
    EXPECT_STREQ(r.announceurl, "http://news/");
    r = Loaded();
    EXPECT_EQ(Decode(&r, UpdateBlock{}), 0);
    ExpectCleared(r);
    // An empty key field means the built-in key.
    r = Loaded();
    r.updateKey[0] = '\0';
    EXPECT_EQ(Decode(&r, UpdateBlock{{"PFhttp://web"}}), 0);
    EXPECT_STREQ(r.webBaseUrl, "http://web");
}

TEST(UpdateInfo, EveryLetterAndFlag) {
    struct Case {
        const char* entry;
        const char* field;  // which field the value lands in ("" = none)
        char flagField;     // 'A' announceAltFlag, 'U' updateInfoUrlFlag, 0 none
        char flag;
    } cases[] = {
        {"AFhttp://alt", "announceAltUrl", 'A', 'F'},
        {"ABhttp://alt", "announceAltUrl", 'A', 'B'},
        {"abhttp://alt", "announceAltUrl", 'A', 'B'},
        {"AXhttp://alt", "announceAltUrl", 'A', 'X'},
        {"JFhttp://inst", "installInfoUrl", 0, 0},
        {"JBhttp://inst", "", 0, 0},
        {"PFhttp://web", "webBaseUrl", 0, 0},
        {"pfhttp://web", "webBaseUrl", 0, 0},
        {"PNhttp://web", "", 0, 0},
        {"TFhttp://ticket", "ticketApiUrl", 0, 0},
        {"tbhttp://ticket", "", 0, 0},
        {"UFhttp://gup", "updateInfoUrlForced", 0, 0},
        {"UBhttp://gup", "updateInfoUrlAlt", 'U', 'B'},
        {"uqhttp://gup", "updateInfoUrlAlt", 'U', 'Q'},
        {"ZFhttp://x", "", 0, 0},
        {"1Fhttp://x", "", 0, 0},
    };
    for (const Case& c : cases) {
        ConfigData r = Loaded();
        ASSERT_EQ(Decode(&r, UpdateBlock{{c.entry}}), 0) << c.entry;
        const std::string value = c.entry + 2;
        const std::pair<const char*, const char*> fields[] = {
            {"announceAltUrl", r.announceAltUrl}, {"installInfoUrl", r.installInfoUrl},
            {"webBaseUrl", r.webBaseUrl},         {"ticketApiUrl", r.ticketApiUrl},
            {"updateInfoUrlForced", r.updateInfoUrlForced}, {"updateInfoUrlAlt", r.updateInfoUrlAlt}};
        for (const auto& f : fields)
            EXPECT_EQ(std::string(f.second), std::strcmp(f.first, c.field) == 0 ? value : "") << c.entry << " " << f.first;
        EXPECT_EQ(r.announceAltFlag, c.flagField == 'A' ? c.flag : 'N') << c.entry;
        EXPECT_EQ(r.updateInfoUrlFlag, c.flagField == 'U' ? c.flag : 'N') << c.entry;
        // Only a forced A entry moves the announcement page.
        EXPECT_STREQ(r.announceurl, c.flag == 'F' && c.flagField == 'A' ? "http://alt" : "http://news/") << c.entry;
        EXPECT_STREQ(r.serverHost, "10.0.0.1");
    }
}

TEST(UpdateInfo, BackupServer) {
    // Flag f (lower case) forces the backup into every configured server.
    ConfigData r = Loaded();
    ASSERT_EQ(Decode(&r, UpdateBlock{{"lfbackup.host:5005"}}), 0);
    EXPECT_STREQ(r.backupServerHost, "backup.host");
    EXPECT_EQ(r.backupServerPort, 5005);
    EXPECT_EQ(r.backupServerFlag, 'F');
    EXPECT_STREQ(r.serverHost, "backup.host");
    EXPECT_EQ(r.serverPort, 5005);
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(r.serverIps[i], "backup.host");
        EXPECT_EQ(r.serverPorts[i], 5005);
    }
    EXPECT_STREQ(r.serverIps[3], "10.0.0.4");  // only the configured ones
    EXPECT_EQ(r.serverPorts[3], 4004);

    // Flag B only fills the backup fields.
    r = Loaded();
    ASSERT_EQ(Decode(&r, UpdateBlock{{"LBbackup.host:5005"}}), 0);
    EXPECT_EQ(r.backupServerFlag, 'B');
    EXPECT_EQ(r.backupServerPort, 5005);
    EXPECT_STREQ(r.serverHost, "10.0.0.1");
    EXPECT_STREQ(r.serverIps[0], "10.0.0.1");

    // No ':' or no number: the port stays as cleared.
    for (const char* entry : {"LBjust.host", "LBjust.host:", "LBjust.host:port", "LBjust.host:99999999999"}) {
        r = Loaded();
        ASSERT_EQ(Decode(&r, UpdateBlock{{entry}}), 0) << entry;
        EXPECT_STREQ(r.backupServerHost, "just.host") << entry;
        EXPECT_EQ(r.backupServerPort, -1) << entry;
    }
    // More servers than the record holds: the walk stops at 16.
    r = Loaded();
    r.serverCount = 100;
    ASSERT_EQ(Decode(&r, UpdateBlock{{"LFb:1"}}), 0);
    EXPECT_STREQ(r.serverIps[15], "b");
    // A host longer than its field rejects the block.
    r = Loaded();
    EXPECT_EQ(Decode(&r, UpdateBlock{{"LB" + std::string(128, 'h') + ":1"}}), 1);
    ExpectCleared(r);
    r = Loaded();
    EXPECT_EQ(Decode(&r, UpdateBlock{{"LB" + std::string(127, 'h') + ":1"}}), 0);
}

TEST(UpdateInfo, EntriesApplyInOrder) {
    ConfigData r = Loaded();
    ASSERT_EQ(Decode(&r, UpdateBlock{{"PFfirst", "ZZignored", "PFsecond", "AF"}}), 0);
    EXPECT_STREQ(r.webBaseUrl, "second");
    // A forced A entry with an empty value empties the announcement page.
    EXPECT_STREQ(r.announceurl, "");
    EXPECT_EQ(r.announceAltFlag, 'F');
    // Entries after the count are not read.
    r = Loaded();
    UpdateBlock counted{{"PFone", "TFtwo"}};
    counted.count = 1;
    ASSERT_EQ(Decode(&r, counted), 0);
    EXPECT_STREQ(r.webBaseUrl, "one");
    EXPECT_STREQ(r.ticketApiUrl, "");
    // A negative count reads nothing.
    r = Loaded();
    counted.count = -5;
    EXPECT_EQ(Decode(&r, counted), 0);
    EXPECT_STREQ(r.webBaseUrl, "");
}

TEST(UpdateInfo, RejectedBlocks) {
    ConfigData r = Loaded();
    // The third entry is one character: the first two were applied; what they forced
    // on the announcement page and the servers stays, the rest is cleared.
    EXPECT_EQ(Decode(&r, UpdateBlock{{"AFhttp://forced", "LFnew.host:7000", "X", "PFweb"}}), 1);
    ExpectCleared(r);
    EXPECT_STREQ(r.announceurl, "http://forced");
    EXPECT_STREQ(r.serverHost, "new.host");
    EXPECT_EQ(r.serverPorts[2], 7000);

    struct Bad { const char* what; std::string text; } bad[] = {
        {"not Base64", "@@@@"},
        {"count of characters", "QUJD" "RA"},
        {"check value", [] { UpdateBlock b{{"PFweb"}}; b.breakCheck = true; return b.Text(); }()},
        {"other key", [] { UpdateBlock b{{"PFweb"}}; b.key = "0123456789ABCDEF"; return b.Text(); }()},
        {"empty entry", UpdateBlock{{"PFweb", ""}}.Text()},
        {"count past the entries", [] { UpdateBlock b{{"PFweb"}}; b.count = 1000; return b.Text(); }()},
        // Valid entries up to the very end of the deciphered bytes, and a count beyond them.
        {"count past the block",
         [] { UpdateBlock b{std::vector<std::string>(240, "ZZ")}; b.count = INT32_MAX; return b.Text(); }()},
    };
    for (const Bad& b : bad) {
        r = Loaded();
        ASSERT_LT(b.text.size(), sizeof r.updatebin) << b.what;
        std::strcpy(r.updatebin, b.text.c_str());
        EXPECT_EQ(DecodeUpdateInfo(&r), 1) << b.what;
        ExpectCleared(r);
        EXPECT_STREQ(r.announceurl, "http://news/") << b.what;
    }
}

TEST(UpdateInfo, EntryRunningToTheEndOfTheBlockIsRejected) {
    // The last entry has no NUL inside the deciphered bytes.
    std::vector<uint8_t> plain(24, 0);
    plain[12] = 1;
    std::memcpy(plain.data() + 16, "PFabcdef", 8);
    uint32_t crc = Crc32(plain.data(), int32_t(plain.size()));
    for (int i = 0; i < 4; ++i) plain[i] = uint8_t(crc >> (8 * i));
    ConfigData r = Loaded();
    std::strcpy(r.updatebin, UpdateBlock::Seal(plain, kDefaultUpdateKey).c_str());
    EXPECT_EQ(DecodeUpdateInfo(&r), 1);
    ExpectCleared(r);
}

TEST(UpdateInfo, LineFeedsInTheTextAreSkipped) {
    ConfigData r = Loaded();
    std::string text = UpdateBlock{{"PF" + std::string(300, 'w')}}.Text();
    ASSERT_NE(text.find('\n'), std::string::npos);  // the encoder broke the lines
    std::strcpy(r.updatebin, text.c_str());
    EXPECT_EQ(DecodeUpdateInfo(&r), 0);
    EXPECT_EQ(std::string(r.webBaseUrl), std::string(300, 'w'));
    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n  ") : std::string(1, c);
    r = Loaded();
    std::strcpy(r.updatebin, crlf.c_str());
    EXPECT_EQ(DecodeUpdateInfo(&r), 0);
    EXPECT_EQ(std::string(r.webBaseUrl), std::string(300, 'w'));
}

class UpdateInfoInSettings : public ScratchFolder {};

TEST_F(UpdateInfoInSettings, LoadDecodesUnderTheKeySetting) {
    const std::string ownKey = "00112233AABBCCDD";
    UpdateBlock block{{"PFhttp://own"}};
    block.key = ownKey;
    auto settings = [&](const std::string& key) {
        return "<TolVEXConfig xmlns:dt=\"urn:schemas-microsoft-com:datatypes\"><updateconfig>"
               "<updatebin dt:dt=\"string\">" + block.Text() + "</updatebin>" + key +
               "</updateconfig></TolVEXConfig>";
    };
    ConfigData r{};
    WriteFile("config.xml", settings("<updatekey dt:dt=\"string\">" + ownKey + "</updatekey>"));
    ASSERT_EQ(LoadConfig(&r, nullptr), 0);
    EXPECT_STREQ(r.webBaseUrl, "http://own");
    EXPECT_STREQ(r.updateKey, ownKey.c_str());
    // Saving never writes the key.
    ASSERT_EQ(SaveConfig(&r, nullptr), 0);
    WriteFile("config.xml", settings(""));
    ASSERT_EQ(SaveConfig(&r, nullptr), 0);
    EXPECT_EQ(ReadFile("config.xml").find(ownKey), std::string::npos);

    // Without the setting (or with an unusable one) the built-in key is used: this block
    // then fails its check, the load still succeeds.
    for (const std::string& key : {std::string(), std::string("<updatekey>nothex</updatekey>")}) {
        WriteFile("config.xml", settings(key));
        ASSERT_EQ(LoadConfig(&r, nullptr), 0);
        EXPECT_STREQ(r.updateKey, kDefaultUpdateKey);
        ExpectCleared(r);
    }
}

}  // namespace
