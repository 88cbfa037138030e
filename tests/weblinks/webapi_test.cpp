// The signed query of the web API client, its reply parser and percent coding, and the
// Windows-style INI reader the online configuration is read with.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "net/MessageLayer.h"
#include "platform/IniFile.h"
#include "base/Config.h"
#include "ui/entry/LoginDlg.h"
#include "web/WebApiClient.h"

namespace {

// Zeroing the whole buffer before the copy keeps no tail from a longer earlier name and supplies
// the terminating zero, so the name must leave at least one char16_t of the buffer free.
void SetUser(const std::u16string& name, int32_t userId, int32_t sessionId) {
    std::memset(g_loginUserName, 0, sizeof g_loginUserName);
    std::memcpy(g_loginUserName, name.data(), name.size() * sizeof(char16_t));
    g_ownUserId = userId;
    g_sessionId = sessionId;
}

// The query puts its fields in a fixed order after the target prefix: app_id, username, user_id,
// session_id and sign. With user 7 and session 9, the name "a b" is sent as username=a%20b.
TEST(WebApiClient, SignedQuerySignsThePlainNameAndSendsTheEncodedOne) {
    std::memset(g_config.webApiSignKey, 0, sizeof g_config.webApiSignKey);  // the default key
    struct Case {
        std::u16string name;
        std::string sentName;
        std::string md5;  // computed apart from this program
    };
    const Case cases[] = {
        {u"a b", "a%20b", "f0504c3cdd852fa0f15e12983ddd2560"},
        // GBK inside the client, UTF-8 on the wire and under the signature.
        {u"张三", "%E5%BC%A0%E4%B8%89", "5952425c0e3edb5807747b8e8b9ff898"},
    };
    for (const Case& c : cases) {
        // The client reads the logged-in user from these globals, so they are set before each
        // fresh client builds its query.
        SetUser(c.name, 7, 9);
        WebApiClient client;
        client.SetTargets("http://127.0.0.1:1/tvxliveinf?", nullptr, nullptr, nullptr, 0);
        std::string url;
        client.BuildSignedQuery(1006, url);
        EXPECT_EQ(url, "http://127.0.0.1:1/tvxliveinf?app_id=1006&username=" + c.sentName +
                           "&user_id=7&session_id=9&sign=" + c.md5);
    }
    // An empty name and -1 ids are restored so later tests do not inherit this user.
    SetUser(u"", -1, -1);
}

// A reply without a readable result yields 1 and an empty token. The outputs start as -7 and "old"
// to show that ParseReply overwrites both even when the reply is empty or rejected.
TEST(WebApiClient, ParsesResultAndTicket) {
    struct Case {
        std::string reply;
        int32_t result;
        std::string token;
    };
    const Case cases[] = {
        {"result=3,auth=X", 3, "X"},
        {"result=0", 0, ""},
        {"", 1, ""},
        {"garbage", 1, ""},
        {"result=0,auth=" + std::string(400, 'x'), 1, ""},  // longer than 400: not parsed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        WebApiClient client;
        client.reply = c.reply;
        int32_t result = -7;
        std::string token = "old";
        client.ParseReply(result, token);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(token, c.token);
    }
    // A field without format takes the rest of the reply, commas and all.
    WebApiClient client;
    client.reply = "result=0,a%3Db,c";
    int32_t result = 1;
    std::string rest;
    // Each entry pairs a scanf-style format with an int or string target. The entry with a null
    // format takes everything after the previous separator, so the commas inside it are kept.
    client.ParseFields(',', {{"result=%d", &result, nullptr}, {nullptr, nullptr, &rest}});
    EXPECT_EQ(result, 0);
    EXPECT_EQ(rest, "a%3Db,c");
}

// Encoding keeps letters, digits and '/' and writes other bytes as %XX in upper case. Decoding
// accepts either case of hex, leaves '+' alone and copies short or non-hex escapes as they are.
// Each output starts as "old" to show it is replaced, not appended to.
TEST(WebApiClient, PercentCoding) {
    struct Case {
        std::string plain, encoded;
    };
    const Case encodes[] = {
        {"a b", "a%20b"}, {"http://h/p.html", "http%3A//h/p.html"}, {"x+y&z=~", "x%2By%26z%3D%7E"},
        {"\xE5\xBC\xA0", "%E5%BC%A0"}, {"", ""},
    };
    for (const Case& c : encodes) {
        std::string out = "old";
        WebApiClient::UrlEncode(out, c.plain);
        EXPECT_EQ(out, c.encoded);
    }
    const Case decodes[] = {
        {"a=b", "a%3Db"}, {"a=b", "a%3db"}, {"a+b", "a+b"}, {"100%", "100%"}, {"%4", "%4"}, {"%zz1", "%zz1"},
        {"%", "%"}, {"\xE5\xBC\xA0", "%E5%bc%a0"},
    };
    for (const Case& c : decodes) {
        std::string out = "old";
        WebApiClient::UrlDecode(out, c.encoded);
        EXPECT_EQ(out, c.plain) << c.encoded;
    }
}

TEST(WebApiClient, RandomisedTargetIsNotInspected) {
    WebApiClient client;
    client.targetUrl = "http://h/p.aspx?x=1";
    // "?rand=" is appended even when the target already has a query, and only the digits after it
    // vary.
    EXPECT_TRUE(std::regex_match(client.GetRandUrl(), std::regex(R"(http://h/p\.aspx\?x=1\?rand=\d+)")));
}

// GetDefaultBrowser copies g_config.browserProgram and fails when it is empty or, with a 5-byte
// buffer, when the 16-character path and its terminator do not fit.
TEST(WebApiClient, BrowserComesFromTheSettings) {
    char buffer[260];
    g_config.browserProgram[0] = 0;
    EXPECT_FALSE(GetDefaultBrowser(buffer, sizeof buffer));
    std::strcpy(g_config.browserProgram, "/usr/bin/firefox");
    ASSERT_TRUE(GetDefaultBrowser(buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "/usr/bin/firefox");
    EXPECT_FALSE(GetDefaultBrowser(buffer, 5));  // does not fit
    g_config.browserProgram[0] = 0;
    // Only http(s) addresses reach a browser.
    for (const char* address : {"", "file:///etc/passwd", "javascript:alert(1)", "-e http://x/", "http://x/ y"})
        EXPECT_FALSE(OpenInBrowser(address)) << address;
}

// Section and key names match without regard to case, the BOM is skipped, and CRLF and LF lines
// both work. Spaces around '=' are trimmed, the first of two duplicate keys wins, and Int reads
// leading digits ("12x" gives 12) or 0 for a word, never the default. Quotes are stripped, lines
// starting with ';' are comments, and an unclosed header opens no section.
TEST(IniFile, ReadsLikeTheWindowsProfileFunctions) {
    platform::IniFile ini;
    ini.Parse("\xEF\xBB\xBF[CFG]\r\ncount = 12x\r\nCount=3\r\nempty=\r\nquoted=\"a b\"\r\n;cmd=1\r\n"
              "[other]\nneg=-4\nword=abc\n[broken\nlost=1\n");
    EXPECT_EQ(ini.Int("cfg", "count", 9), 12);  // leading digits; the first key counts
    EXPECT_EQ(ini.Int("cfg", "missing", 9), 9);
    EXPECT_EQ(ini.Int("other", "neg", 9), -4);
    EXPECT_EQ(ini.Int("other", "word", 9), 0);
    EXPECT_EQ(ini.Text("cfg", "empty", "dflt"), "");
    EXPECT_EQ(ini.Text("cfg", "quoted"), "a b");
    EXPECT_EQ(ini.Text("cfg", "cmd", "dflt"), "dflt");
    EXPECT_EQ(ini.Text("broken", "lost", "dflt"), "dflt");
    EXPECT_EQ(ini.Text("other", "lost", "dflt"), "dflt");  // the broken header ends the section
}

}  // namespace
