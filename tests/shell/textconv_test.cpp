#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/JsonText.h"
#include "base/TextConv.h"

namespace {

const char kGbkChinese[] = "\xD6\xD0\xCE\xC4";  // 中文
const char16_t kWideChinese[] = u"中文";

TEST(TextConv, GbkRoundTripOfProgramTexts) {
    const char16_t* texts[] = {u"登录", u"用户名或密码错误", u"网络连接超时，请稍后再试", u"房间已满"};
    for (const char16_t* text : texts) {
        std::string gbk = WideToMulti(text, platform::kCodePageGbk);
        EXPECT_EQ(std::u16string(MultiToWide(gbk.c_str(), platform::kCodePageGbk)), text);
        // The ANSI page is the same page.
        EXPECT_EQ(std::string(WideToMulti(text, platform::kCodePageAnsi)), gbk);
    }
    EXPECT_STREQ(WideToMulti(kWideChinese, platform::kCodePageGbk), kGbkChinese);
    EXPECT_STREQ(GbkToUtf8(kGbkChinese), "中文");
    EXPECT_STREQ(Utf8ToAnsi("中文"), kGbkChinese);
}

TEST(TextConv, EmptyAndNullTexts) {
    EXPECT_EQ(MultiToWide("", 65001)[0], u'\0');
    EXPECT_STREQ(WideToMulti(u"", 936), "");
    EXPECT_STREQ(GbkToUtf8(""), "");
    EXPECT_STREQ(Utf8ToAnsi(nullptr), "");
}

TEST(TextConv, StaticBufferIsReusedAndLimited) {
    const char* first = WideToMulti(u"first", 65001);
    const char* second = WideToMulti(u"second", 65001);
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "second");

    std::string longText(5000, 'x');
    EXPECT_EQ(platform::U16Length(MultiToWide(longText.c_str(), 65001)), 4095u);
    EXPECT_EQ(std::strlen(GbkToUtf8(longText.c_str())), 4095u);
    std::u16string longWide(5000, u'y');
    EXPECT_EQ(std::strlen(WideToMulti(longWide.c_str(), 65001)), 4095u);
}

TEST(TextConv, GivenBufferIsNeverOverrun) {
    // Each case: a buffer one larger than the room, whose last unit must stay untouched.
    char narrow[8];
    std::memset(narrow, '#', sizeof narrow);
    WideToMulti(u"abcdefghij", 65001, narrow, 5);
    EXPECT_STREQ(narrow, "abcd");
    EXPECT_EQ(narrow[5], '#');

    // A two-byte GBK character is never split: "中文" needs 5 bytes with the terminator.
    std::memset(narrow, '#', sizeof narrow);
    WideToMulti(kWideChinese, 936, narrow, 4);
    EXPECT_STREQ(narrow, "\xD6\xD0");
    // Nor a three-byte UTF-8 one.
    std::memset(narrow, '#', sizeof narrow);
    GbkToUtf8(kGbkChinese, narrow, 6);
    EXPECT_STREQ(narrow, "中");
    EXPECT_EQ(narrow[6], '#');

    char16_t wide[6];
    std::fill(std::begin(wide), std::end(wide), u'#');
    MultiToWide("abcdefgh", 65001, wide, 4);
    EXPECT_EQ(std::u16string(wide), u"abc");
    EXPECT_EQ(wide[4], u'#');
    // A surrogate pair is never split.
    MultiToWide("a\xF0\x9F\x98\x80", 65001, wide, 3);
    EXPECT_EQ(std::u16string(wide), u"a");

    // Size 0 writes nothing.
    narrow[0] = '#';
    WideToMulti(u"abc", 65001, narrow, 0);
    EXPECT_EQ(narrow[0], '#');
}

TEST(TextConv, UnconvertibleInput) {
    // A character GBK cannot hold becomes '?'; bytes that are not UTF-8 become U+FFFD.
    EXPECT_STREQ(WideToMulti(u"a\u00E9\u0E01b", 936), "a\xA8\xA6?b");
    EXPECT_EQ(std::u16string(MultiToWide("a\xFF" "b", 65001)), u"a\uFFFDb");
    // A GBK text cut after its lead byte.
    EXPECT_EQ(std::u16string(MultiToWide("a\xD6", 936)), u"a\uFFFD");
}

TEST(TextConv, ThreadsKeepTheirOwnStaticBuffers) {
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &mismatches] {
            std::u16string mine(100, char16_t(u'a' + t));
            std::string expected(100, char('a' + t));
            for (int i = 0; i < 2000; ++i)
                if (WideToMulti(mine.c_str(), 65001) != expected) ++mismatches;
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

// Outside JSON: bounded nesting, and a failure of any kind is a false result with a null
// value, never an exception.
TEST(JsonText, NestingIsBoundedAndFailuresAreNotJson) {
    auto nested = [](unsigned depth, const std::string& open, const std::string& close) {
        std::string text;
        for (unsigned i = 0; i < depth; ++i) text += open;
        text += "1";
        for (unsigned i = 0; i < depth; ++i) text += close;
        return text;
    };
    const struct {
        std::string text;
        bool ok;
    } cases[] = {
        {R"({"code":0,"data":"{\"user\":\"u\"}"})", true},
        {nested(kJsonMaxDepth - 1, "[", "]"), true},
        {nested(kJsonMaxDepth - 1, "{\"a\":", "}"), true},
        {nested(kJsonMaxDepth + 1, "[", "]"), false},
        {nested(1000, "[", "]"), false},
        {nested(1000, "{\"a\":", "}"), false},
        {nested(100000, "[", ""), false},  // never closed
        {"<html>", false},
        {"", false},
        {"{\"a\":", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        Json::Value value(42);
        EXPECT_EQ(ParseJson(c.text, &value), c.ok);
        EXPECT_EQ(value.isNull(), !c.ok);
    }
    Json::Value value;
    ASSERT_TRUE(ParseJson(cases[0].text, &value));
    EXPECT_EQ(value["data"].asString(), "{\"user\":\"u\"}");
}

}  // namespace
