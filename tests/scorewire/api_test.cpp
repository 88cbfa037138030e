// Query pieces and settings of the API client.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "platform/IniFile.h"
#include "scorewire/ApiClient.h"
#include "tests/scorewire/token_shape.h"

namespace fs = std::filesystem;

namespace {


// Each case pins one rule: letters, digits and "-_.~" pass through, a space becomes '+', and every
// other byte becomes %XX with uppercase hex. That covers NUL, newline, '/', '&', '=' and the high
// byte 0xE4. Empty input gives empty output.
TEST(UrlEncode, KeepsUnreservedAndEncodesTheRest) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"a b&c", "a+b%26c"},
        {"\xE4", "%E4"},
        {"AZaz09-_.~", "AZaz09-_.~"},
        {"x=1&y=2", "x%3D1%26y%3D2"},
        {"{\"room_id\":5}", "%7B%22room_id%22%3A5%7D"},
        {std::string("\0\n/", 3), "%00%0A%2F"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(scorewire::UrlEncode(c.in), c.out) << c.in;
}

// The rejected strings show a token needs digits on both sides of exactly one point, and nothing
// else.
TEST(RandomToken, IsDigitsPointDigitsAndChanges) {
    for (const char* bad : {"", "12", ".5", "5.", "1.2.3", "a.1"}) EXPECT_FALSE(IsToken(bad)) << bad;
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        std::string token = scorewire::MakeRandomToken();
        EXPECT_TRUE(IsToken(token)) << token;
        seen.insert(token);
    }
    // Twenty draws must give more than fifteen distinct tokens. This lets a rare repeat through
    // but fails a token that never changes.
    EXPECT_GT(seen.size(), 15u);
}

// Each test gets a fresh folder from mkdtemp under TOLVEX_TEST_TMP, and TearDown removes the whole
// folder. Write replaces config.ini in that folder on every call.
class IniTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = std::string(TOLVEX_TEST_TMP) + "/ini-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }
    fs::path Write(const std::string& text) {
        fs::path file = folder / "config.ini";
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before its path is handed back.
        std::ofstream(file, std::ios::binary) << text;
        return file;
    }
    fs::path folder;
};

TEST_F(IniTest, LooksUpLikeTheWindowsProfileFunctions) {
    struct Case {
        std::string text;
        std::string url;
    };
    // The lookup ignores a UTF-8 BOM, CRLF endings, letter case and blanks around the value, and
    // it drops surrounding quotes. Only keys under the named section count, ';' lines are skipped,
    // and the first of two equal keys wins. A missing key, a key before any section or an unclosed
    // header gives the default.
    const Case cases[] = {
        {"[APISERVER]\nURL=http://h/\n", "http://h/"},
        {"\xEF\xBB\xBF[apiserver]\r\nurl = http://h/ \r\n", "http://h/"},  // BOM, CRLF, case, blanks
        {"[Other]\nURL=http://wrong/\n[APISERVER]\nURL=\"http://q/\"\n", "http://q/"},
        {"[APISERVER]\n;URL=http://commented/\nURL=http://a/\nURL=http://b/\n", "http://a/"},
        {"[APISERVER]\nNAME=x\n", ""},
        {"URL=http://nosection/\n", ""},
        {"[APISERVER\nURL=http://broken/\n", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(platform::ReadIniValue(Write(c.text), "APISERVER", "URL", ""), c.url);
    }
    // A file that does not exist also gives the caller's default.
    EXPECT_EQ(platform::ReadIniValue(folder / "missing.ini", "APISERVER", "URL", "dflt"), "dflt");
}

TEST_F(IniTest, TimeoutFallsBackToTheDefaultWhenUnusable) {
    struct Case {
        std::string value;
        uint32_t ms;
    };
    // Only a positive decimal that fits replaces the time-out. Zero, a negative value, trailing
    // letters, an empty value and 99999999999, which is past 4294967295, all give
    // kDefaultTimeoutMs.
    const Case cases[] = {
        {"1500", 1500}, {"0", scorewire::kDefaultTimeoutMs}, {"-5", scorewire::kDefaultTimeoutMs},
        {"12ab", scorewire::kDefaultTimeoutMs}, {"", scorewire::kDefaultTimeoutMs},
        {"99999999999", scorewire::kDefaultTimeoutMs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        auto settings = scorewire::ReadApiSettings(Write("[APISERVER]\nURL=http://h/\nTIMEOUT=" + c.value + "\n"));
        EXPECT_EQ(settings.baseUrl, "http://h/");
        EXPECT_EQ(settings.timeoutMs, c.ms);
    }
}

}  // namespace
