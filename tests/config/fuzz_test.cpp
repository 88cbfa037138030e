// Truncated and mutated settings files and update blocks: every call returns, nothing
// reads or writes past its buffers (this test also runs under AddressSanitizer), and the
// record's texts stay terminated.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "base/Config.h"
#include "base/ConfigMigrate.h"
#include "base/UpdateInfo.h"
#include "tests/support/ConfigTestUtil.h"

namespace {

using namespace cfgtest;

// A field counts as terminated when strnlen finds a NUL inside the array, that is, when the length
// it returns is below N.
template <size_t N>
void ExpectTerminated(const char (&field)[N], const char* what) {
    EXPECT_LT(strnlen(field, N), N) << what;
}

// Covers each fixed-size text field of the record, including every entry of the per-server arrays.
void ExpectTextsTerminated(const ConfigData& r) {
    ExpectTerminated(r.serverHost, "serverHost");
    for (int i = 0; i < kConfigServers; ++i) {
        ExpectTerminated(r.serverIps[i], "serverIps");
        ExpectTerminated(r.serverNames[i], "serverNames");
    }
    ExpectTerminated(r.proxyName, "proxyName");
    ExpectTerminated(r.proxyIp, "proxyIp");
    ExpectTerminated(r.announceurl, "announceurl");
    ExpectTerminated(r.updateInfoUrlForced, "updateInfoUrlForced");
    ExpectTerminated(r.updatebin, "updatebin");
    ExpectTerminated(r.announceAltUrl, "announceAltUrl");
    ExpectTerminated(r.updateInfoUrlAlt, "updateInfoUrlAlt");
    ExpectTerminated(r.backupServerHost, "backupServerHost");
    ExpectTerminated(r.webBaseUrl, "webBaseUrl");
    ExpectTerminated(r.installInfoUrl, "installInfoUrl");
    ExpectTerminated(r.ticketApiUrl, "ticketApiUrl");
    ExpectTerminated(r.updateKey, "updateKey");
}

class Fuzz : public ScratchFolder {
protected:
    // Every entry point over one settings file that also serves as the game's file.
    void Exercise(const std::string& bytes) {
        // The same bytes go to both files, so both load paths parse the damaged text.
        WriteFile("config.xml", bytes);
        WriteFile("Config/g.xml", bytes);
        ConfigData r{};
        // The results of the migration and the saves are ignored. Only the fields loaded
        // successfully are checked for termination.
        MigrateConfig(kConfigVersion);
        if (LoadConfig(&r, nullptr) == 0) ExpectTextsTerminated(r);
        if (LoadConfig(&r, "g") == 0) ExpectTextsTerminated(r);
        SaveConfig(&r, nullptr);
        SaveConfig(&r, "g");
        // This reload reads a file written from whatever the earlier loads left in r.
        if (LoadConfig(&r, "g") == 0) ExpectTextsTerminated(r);
    }
};

TEST_F(Fuzz, TruncatedSettingsFiles) {
    for (const fs::path& source : {SourceData("config.xml"), Fixture("migrate/v12.xml")}) {
        const std::string full = ReadFile(source);
        ASSERT_FALSE(full.empty());
        // Prefixes grow in 13-byte steps from the empty file, so the cut lands at many different
        // points in the markup.
        for (size_t n = 0; n < full.size(); n += 13) {
            Exercise(full.substr(0, n));
            // Stops at the first failure rather than repeating it for every later prefix.
            if (HasFailure()) return;
        }
    }
}

TEST_F(Fuzz, MutatedSettingsFiles) {
    UseShippedFiles();
    const std::string base = ReadFile("config.xml");
    const char* fragments[] = {"<", ">", "/", "&", "&amp;", "\"", "dt:dt=\"int\"", "-", "99999999999999999999",
                            "<version>", "</server>", "<server><port>", "\x80", "\xFF\xFE", "\0", " ",
                            "<!--", "]]>", "<![CDATA[", "<!DOCTYPE x [<!ENTITY e \"eeeeeeeeeeee\">]>", "&e;"};
    // The fixed seed gives the same 250 mutated files on every run.
    std::mt19937 rng(20240601);
    for (int round = 0; round < 250; ++round) {
        std::string bytes = base;
        int edits = 1 + int(rng() % 6);
        for (int e = 0; e < edits; ++e) {
            // at may equal the size, so an insertion can append. An overwrite there is skipped and
            // an erase there removes nothing.
            size_t at = rng() % (bytes.size() + 1);
            switch (rng() % 3) {
                case 0:
                    if (at < bytes.size()) bytes[at] = char(rng());
                    break;
                case 1: {
                    const char* p = fragments[rng() % (sizeof fragments / sizeof *fragments)];
                    // std::max makes the "\0" fragment, whose strlen is 0, insert one NUL byte.
                    bytes.insert(at, p, std::max<size_t>(1, std::strlen(p)));
                    break;
                }
                default:
                    // Erases up to 39 bytes; erase stops at the end of the string.
                    bytes.erase(at, rng() % 40);
            }
        }
        Exercise(bytes);
        if (HasFailure()) return;
    }
}

TEST(FuzzUpdateInfo, RandomTexts) {
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=\n\r -";
    std::mt19937 rng(77);
    for (int round = 0; round < 3000; ++round) {
        ConfigData r{};
        // serverCount takes any value from 0 to 127, independent of the text.
        r.serverCount = int8_t(rng() % 128);
        // n stays below the field size and r starts zeroed, so at least the last byte stays NUL.
        size_t n = rng() % sizeof r.updatebin;
        for (size_t i = 0; i < n; ++i) r.updatebin[i] = alphabet[rng() % (sizeof alphabet - 1)];
        DecodeUpdateInfo(&r);
        ExpectTextsTerminated(r);
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(FuzzUpdateInfo, RandomBlocksWithValidCheckValues) {
    std::mt19937 rng(99);
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        // Short entries of random letters and bytes, sometimes without their NUL, and
        // counts near, below and far beyond the entries there are.
        std::vector<uint8_t> plain(16 + 8 * (rng() % 90), 0);
        // plain is 16 header bytes plus whole 8-byte blocks. Each payload byte is zero in two
        // cases out of ten, a letter from the fixed set in two, and random otherwise.
        for (size_t i = 16; i < plain.size(); ++i) {
            uint32_t pick = rng() % 10;
            plain[i] = pick < 2 ? 0 : pick < 4 ? uint8_t("ALPJTUlfbB:"[rng() % 11]) : uint8_t(rng());
        }
        int32_t count = int32_t(rng() % 8) - 1;
        if (rng() % 5 == 0) count = int32_t(rng());
        // The entry count is stored little-endian in bytes 12 to 15. It is usually -1 to 6, and in
        // one round in five any 32-bit value.
        for (int i = 0; i < 4; ++i) plain[12 + i] = uint8_t(uint32_t(count) >> (8 * i));
        // The CRC is taken over the whole block while bytes 0 to 3 are still zero, then stored
        // little-endian there. The check value is therefore valid, and the decoder goes on to the
        // entries.
        uint32_t crc = Crc32(plain.data(), int32_t(plain.size()));
        for (int i = 0; i < 4; ++i) plain[i] = uint8_t(crc >> (8 * i));
        ConfigData r{};
        r.serverCount = int8_t(rng() % 20);
        std::string text = UpdateBlock::Seal(plain, kDefaultUpdateKey);
        // The sealed text must fit with its NUL before strcpy copies it into the field.
        ASSERT_LT(text.size(), sizeof r.updatebin);
        std::strcpy(r.updatebin, text.c_str());
        accepted += DecodeUpdateInfo(&r) == 0;
        ExpectTextsTerminated(r);
        if (::testing::Test::HasFailure()) return;
    }
    EXPECT_GT(accepted, 0);  // the generator reaches the applying code, not only rejects
}

}  // namespace
