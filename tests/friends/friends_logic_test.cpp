/*
 * Checks the Im helpers of the lobby directly, with fixed inputs and no window or network: the
 * tick schedules for fetching messages and reporting status, the run of time-outs that marks the
 * connection lost, the result texts, the parsing of a user id, the checks before a friend or block
 * operation and the parsing of a notice. Only the time-out count keeps state between calls, in an
 * ImWindowState that each test owns.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/ResultCode.h"
#include "ui/lobby/ImInternal.h"

namespace {

// Lists every tick from 0 to upTo inclusive on which due holds, so a schedule reads as its first
// tick and its period.
std::vector<int> Ticks(bool (*due)(int32_t), int upTo) {
    std::vector<int> ticks;
    for (int t = 0; t <= upTo; ++t)
        if (due(t)) ticks.push_back(t);
    return ticks;
}

TEST(ImSchedule, FetchEveryFiveSecondsWithTheChatShownElseThirty) {
    // With the chat shown, a fetch falls on ticks that are 2 modulo 10. Without it, the ticks are
    // 2 modulo 60.
    EXPECT_EQ(Ticks([](int32_t t) { return ImFetchDue(t, true, false); }, 25), (std::vector<int>{2, 12, 22}));
    EXPECT_EQ(Ticks([](int32_t t) { return ImFetchDue(t, false, false); }, 125), (std::vector<int>{2, 62, 122}));
    // The server reporting a newer message id asks for a fetch at once, on any tick.
    EXPECT_TRUE(ImFetchDue(7, false, true));
}

TEST(ImSchedule, StatusEveryThirtySecondsWithTheFullListShownElseSixty) {
    // With the full list shown, a status report falls on ticks that are 5 modulo 60. Otherwise it
    // falls on ticks that are 5 modulo 120.
    EXPECT_EQ(Ticks([](int32_t t) { return ImStatusDue(t, true, false); }, 130), (std::vector<int>{5, 65, 125}));
    EXPECT_EQ(Ticks([](int32_t t) { return ImStatusDue(t, false, false); }, 250), (std::vector<int>{5, 125, 245}));
    // The simple view always reports at the slow rate.
    EXPECT_EQ(Ticks([](int32_t t) { return ImStatusDue(t, true, true); }, 250), (std::vector<int>{5, 125, 245}));
}

TEST(ImConnectionWatch, TenTimeOutsInARowCountAsLostOnce) {
    ImWindowState state;
    // Nine time-outs leave the countdown short of zero, so none of them reports a loss.
    for (int i = 0; i < 9; ++i) EXPECT_FALSE(CountImOutcome(state, 1, ResNetTimeout));
    EXPECT_FALSE(CountImOutcome(state, 0, 0));  // a success starts the count again
    for (int i = 0; i < 9; ++i) EXPECT_FALSE(CountImOutcome(state, 1, ResNetTimeout));
    EXPECT_TRUE(CountImOutcome(state, 1, ResNetTimeout));
    // The count starts over after the loss: further time-outs do not report it again at once.
    EXPECT_FALSE(CountImOutcome(state, 1, ResNetTimeout));
    // A refusal is not a time-out and resets the count.
    ImWindowState other;
    // Nine time-outs bring the countdown from 10 down to 1.
    for (int i = 0; i < 9; ++i) CountImOutcome(other, 1, ResNetTimeout);
    EXPECT_FALSE(CountImOutcome(other, 1, ResDnsFailed));
    // Any failure that is not a time-out puts the countdown back at its start of 10.
    EXPECT_EQ(other.failCountdown, 10);
}

TEST(ImResultTexts, KnownWordsAndTheRest) {
    EXPECT_EQ(ImResultText(0), u"发送成功");
    EXPECT_EQ(ImResultText(5), u"错误-黑名单数达到上限");
    EXPECT_EQ(ImResultText(7), u"错误-对方屏蔽你的消息");
    // Codes past the known ones, up to the largest uint32, all get the unknown text.
    for (uint32_t code : {8u, 0xFFFFFFFFu, 1000u}) EXPECT_EQ(ImResultText(code), u"未知错误") << code;
    // A buffer of 4 units holds the first 3 characters, "错误-", plus the terminator.
    char16_t small[4];
    ImResultText(3, small, 4);  // cut to the buffer, terminated
    EXPECT_EQ(std::u16string(small), u"错误-");
}

TEST(ImParseUid, OnlyPlainDecimalNumbers) {
    struct Case {
        const char16_t* text;
        uint32_t result;
        uint32_t id;
    } cases[] = {
        {u"0", 0, 0},        {u"12345", 0, 12345},   {u"", 1, 0xFFFFFFFFu},  {u"a", 1, 0xFFFFFFFFu},
        {u"-5", 1, 0xFFFFFFFFu}, {u" 1", 1, 0xFFFFFFFFu}, {u"12a", 1, 0xFFFFFFFFu}, {u"99999999999", 1, 0xFFFFFFFFu},
    };
    // id starts at 7, so a failure can be seen to write 0xFFFFFFFF rather than leave id as it was.
    // 99999999999 is beyond the uint32 range and is refused.
    for (const Case& c : cases) {
        uint32_t id = 7;
        EXPECT_EQ(ParseUid(c.text, &id), c.result);
        EXPECT_EQ(id, c.id);
    }
    uint32_t id = 0;
    // A null text or a null output both give result 1.
    EXPECT_EQ(ParseUid(nullptr, &id), 1u);
    EXPECT_EQ(ParseUid(u"1", nullptr), 1u);
}

TEST(ImOperationChecks, SecondCheckWinsWhenBothHold) {
    struct Case {
        int member;
        bool isFriend, isBlocked;
        std::u16string error;
    } cases[] = {
        {0, true, true, u"请先从黑名单删除该用户"}, {0, true, false, u"该用户已经是你的好友"}, {0, false, false, u""},
        {1, false, true, u"该用户不是你的好友"},     {1, true, false, u""},
        {2, true, true, u"请先删除该好友"},         {2, false, true, u"该用户已经在黑名单里"}, {2, false, false, u""},
        {3, true, false, u"该用户不在黑名单里"},     {3, false, true, u""},
    };
    // When the user is both a friend and blocked, member 0 reports the block and member 2 reports
    // the friendship.
    for (const Case& c : cases)
        EXPECT_EQ(ImCheckError(c.member, c.isFriend, c.isBlocked), c.error) << c.member << c.isFriend << c.isBlocked;
}

TEST(ImNotices, WordAndNumber) {
    struct Case {
        std::u16string text;
        bool loggedIn, fullscreen;
        ImNotice::Action action;
        std::string word;
    } cases[] = {
        {u"http://example.test/n", true, false, ImNotice::kBrowser, "http://example.test/n"},
        {u"  http://a.test/x 5 ", false, false, ImNotice::kBrowser, "http://a.test/x"},
        {u"http://a.test/x", true, true, ImNotice::kNothing, "http://a.test/x"},
        {u" \t ", true, false, ImNotice::kNothing, ""},
        {u"", true, false, ImNotice::kNothing, ""},
        {u"home 1", true, false, ImNotice::kPortalTicket, "home"},
        {u"page 2", true, false, ImNotice::kSsoTicket, "page"},
        {u"home 1", false, false, ImNotice::kNothing, "home"},
        {u"page 2", false, false, ImNotice::kNothing, "page"},
    };
    for (const Case& c : cases) {
        // A number 1 or 2 after the word asks for a ticket only when logged in. Without a number,
        // a browser opens unless fullscreen, even when logged out. A blank text does nothing.
        const ImNotice n = ParseImNotice(c.text, c.loggedIn, c.fullscreen);
        EXPECT_EQ(n.action, c.action) << std::string(c.text.begin(), c.text.end());
        EXPECT_EQ(n.word, c.word);
    }
}

}  // namespace
