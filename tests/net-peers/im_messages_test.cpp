// Coins and instant messages: command fields and tables as pure cases, then sign-on,
// presence, commands, fetches and strangers against the stand-in.
#include <gtest/gtest.h>

#include "net/ImMessages.h"
#include "net/MessageHandlers.h"
#include "net/ReplyRecords.h"
#include "stubs/platform-server/ImHandlers.h"
#include "tests/support/WireBytes.h"
#include "tests/support/NetTestSupport.h"

namespace {

using namespace nettest;

// Splits once, then collects each field k through GetImField. The command before the first
// separator is not a field, so "5|123" yields only "123".
std::vector<std::u16string> Fields(const std::u16string& text) {
    size_t positions[kMaxImSeparators];
    const size_t count = SplitImFields(text, positions);
    std::vector<std::u16string> out;
    for (size_t k = 0; k < count; ++k) out.push_back(GetImField(text, positions, count, k));
    return out;
}

// Clears the IM tables and the platform notices under the net lock, so that no test sees another
// test's contacts, events or notices.
void ClearIm() {
    LockNet();
    ResetImState();
    g_platformNotices.clear();
    g_platformNoticeNew = 0;
    UnlockNet();
}

TEST(ImFields, SeparatorsAndDoubledBars) {
    struct Case {
        std::u16string text;
        std::vector<std::u16string> fields;
    } cases[] = {
        {u"1|77|A||B|XY|hi", {u"77", u"A|B", u"XY", u"hi"}},
        {u"4|", {}},        // the last character is never a separator
        {u"", {}},
        {u"5|123", {u"123"}},
        {u"a||b", {}},      // only a doubled bar
        {u"x|||y", {u"y"}},  // the pair first, then a separator
        {u"7|notice|with|bars", {u"notice", u"with", u"bars"}},
        {u"1|||", {}},
    };
    // In the first case, "||" inside "A||B" is a literal bar, not a separator. That leaves four
    // separators and the fields 77, A|B, XY and hi.
    for (const Case& c : cases) EXPECT_EQ(Fields(c.text), c.fields) << std::string(c.text.begin(), c.text.end());
    // At most sixteen separators.
    std::u16string many = u"1";
    for (int i = 0; i < 20; ++i) many += u"|f";
    size_t positions[kMaxImSeparators];
    // The text holds 20 bars but the split stops at the cap. The array therefore only has to hold
    // kMaxImSeparators entries.
    EXPECT_EQ(SplitImFields(many, positions), kMaxImSeparators);
}

class ImTables : public ::testing::Test {
protected:
    // Contact 0 is the system contact. Friends 123 and 77 and stranger 124 are the users the
    // command cases move between tables.
    void SetUp() override {
        ClearIm();
        g_imFriends.emplace(0, ImContact{});
        for (uint32_t id : {123u, 77u}) {
            ImContact c;
            c.userId = id;
            g_imFriends.emplace(id, c);
        }
        ImContact stranger;
        stranger.userId = 124;
        g_imStrangers.emplace(124, stranger);
    }
    void TearDown() override { ClearIm(); }
};

// Command 4 drops a friend, 5 blocks a friend or a stranger, and 6 unblocks. Cases with a missing
// or non-numeric id, or an unknown command, leave every table as it was.
TEST_F(ImTables, UserCommands) {
    struct Case {
        std::u16string text;
        std::set<uint32_t> friends, blocked, strangers;
    } cases[] = {
        {u"1|123", {0, 77, 123}, {}, {124}},
        {u"2|123", {0, 77, 123}, {}, {124}},
        {u"3|123", {0, 77, 123}, {}, {124}},
        {u"4|123", {0, 77}, {}, {124}},
        {u"4|", {0, 77, 123}, {}, {124}},
        {u"4|12x", {0, 77, 123}, {}, {124}},
        {u"5|123", {0, 77}, {123}, {124}},
        {u"5|124", {0, 77, 123}, {124}, {}},
        {u"6|555", {0, 77, 123}, {}, {124}},
        {u"x|123", {0, 77, 123}, {}, {124}},
    };
    auto keys = [](const std::map<uint32_t, ImContact>& m) {
        std::set<uint32_t> s;
        for (const auto& e : m) s.insert(e.first);
        return s;
    };
    for (const Case& c : cases) {
        // SetUp runs again for each case because every command changes the tables the next case
        // starts from.
        SetUp();
        ApplyImUserCommand(c.text);
        const std::string what(c.text.begin(), c.text.end());
        EXPECT_EQ(keys(g_imFriends), c.friends) << what;
        EXPECT_EQ(keys(g_imBlocked), c.blocked) << what;
        EXPECT_EQ(keys(g_imStrangers), c.strangers) << what;
    }
    // Blocking a user in no table still creates a blocked entry, with state 0 and game 0xFFFFFFFF.
    ApplyImUserCommand(u"5|300");
    EXPECT_EQ(g_imBlocked[300].state, 0);
    EXPECT_EQ(g_imBlocked[300].game, 0xFFFFFFFFu);
    ApplyImUserCommand(u"6|300");
    EXPECT_EQ(g_imBlocked.count(300), 0u);
}

// Fetched messages arrive without end from a server that sends them so: the fetched list and
// a contact's list keep the newest 20,000.
TEST_F(ImTables, MessageListsKeepTheNewestTwentyThousand) {
    // 21 replies of 1000 rows give message ids 1 to 21000. Each reply ends with its last id, so
    // every row counts as new.
    LockNet();
    uint32_t id = 1;
    for (int reply = 0; reply < 21; ++reply) {
        WireBytes w;
        w.u32(1000);
        for (int i = 0; i < 1000; ++i, ++id) w.u32(id).u32(77).text(u"m");
        w.u32(id - 1);
        // Called directly under the net lock, with no request context.
        OnImFetchReply(w.data(), uint32_t(w.size()), nullptr);
    }
    EXPECT_EQ(g_imMessages.size(), kImMaxMessages);
    // Keeping the newest 20,000 of 21,000 drops ids 1 to 1000, so the oldest kept id is 21000 −
    // 20000 + 1 = 1001.
    EXPECT_EQ(g_imMessages.front().messageId, 1001u);
    EXPECT_EQ(g_imMessages.back().messageId, 21000u);
    const auto& kept = g_imFriends.at(77).messages;
    EXPECT_EQ(kept.size(), kImMaxMessages);
    EXPECT_EQ(kept.front().messageId, 1001u);
    EXPECT_EQ(kept.back().messageId, 21000u);
    UnlockNet();
}

TEST_F(ImTables, ServerCommands) {
    struct Case {
        std::u16string text;
        std::u16string line;  // empty: no event
    } cases[] = {
        {u"1|77|A||B|XY|hi", u"1[XY]A|B(77):hi"},
        {u"1|77|Ann", u""},              // two separators
        {u"1|77|Ann|AB|", u""},          // the last bar is no separator
        {u"2|88|Ann|AB", u"2[AB]Ann(88)"},
        {u"3|77|Bo|C", u"3[C]Bo(77)"},
        {u"3|7x|Bo|C", u""},             // the id is no number
        {u"4|77|Bo|C", u""},
        {u"9|77|Bo|C", u""},
    };
    // Pre-incremented in the loop, so the first case is applied as message 501. Each event must
    // carry the id its command came with.
    uint32_t messageId = 500;
    for (const Case& c : cases) {
        g_imEvents.clear();
        ApplyImServerCommand(++messageId, c.text);
        const std::string what(c.text.begin(), c.text.end());
        if (c.line.empty()) {
            EXPECT_TRUE(g_imEvents.empty()) << what;
            continue;
        }
        ASSERT_EQ(g_imEvents.size(), 1u) << what;
        // The event line is the command digit, the tag in brackets, the name, the id in
        // parentheses and, for command 1, a colon and the text.
        EXPECT_EQ(std::u16string(g_imEvents.front().line), c.line) << what;
        EXPECT_EQ(g_imEvents.front().messageId, messageId);
    }
    // Command 2 in the "2|88|Ann|AB" case added user 88 as an online friend named Ann.
    ASSERT_EQ(g_imFriends.count(88), 1u);
    EXPECT_EQ(g_imFriends[88].state, 1);
    EXPECT_EQ(std::u16string(g_imFriends[88].name), u"Ann");
    // A friend already there is not replaced; a stranger or blocked user moves over.
    g_imFriends[88].state = 9;
    g_imBlocked.emplace(89, ImContact{});
    ApplyImServerCommand(600, u"2|88|Other|AB");
    ApplyImServerCommand(601, u"2|89|Cy|AB");
    ApplyImServerCommand(602, u"2|124|Di|AB");
    // State 9 survives, so the second command 2 for user 88 did not replace the existing friend.
    EXPECT_EQ(g_imFriends[88].state, 9);
    EXPECT_EQ(g_imBlocked.count(89), 0u);
    EXPECT_EQ(g_imStrangers.count(124), 0u);
    EXPECT_EQ(g_imFriends.count(124), 1u);
    // Notices; long names are cut.
    ApplyImServerCommand(603, u"7|Server|restarts");
    ASSERT_EQ(g_platformNotices.size(), 1u);
    EXPECT_EQ(g_platformNotices.back(), u"Server|restarts");
    EXPECT_EQ(g_platformNoticeNew, 1);
    g_imEvents.clear();
    // A 100-character name shows as 63 characters in the event line.
    ApplyImServerCommand(604, u"3|5|" + std::u16string(100, u'n') + u"|T");
    ASSERT_EQ(g_imEvents.size(), 1u);
    EXPECT_EQ(std::u16string(g_imEvents.front().line), u"3[T]" + std::u16string(63, u'n') + u"(5)");
}

class Im : public LayerFixture {
protected:
    // Account 1000 is the own user, created with the value 50, which later comes back as the gold
    // balance. It is friends with 77, 78 and 123, while 500 is unknown to it.
    void SetUp() override {
        LayerFixture::SetUp();
        ClearIm();
        service = stub::RegisterImHandlers(server);
        service->AddAccount(1000, u"Me", 50);
        service->AddAccount(77, u"Ann");
        service->AddAccount(78, u"Bo");
        service->AddAccount(123, u"Cy");
        service->AddAccount(500, u"Stranger");
        service->MakeFriends(1000, 77);
        service->MakeFriends(1000, 78);
        service->MakeFriends(1000, 123);
        {
            // Takes the service's own mutex before editing its account table directly, so that
            // user 666 starts out blocked on the server side.
            std::lock_guard<std::mutex> g(service->lock);
            service->accounts[1000].blocked.insert(666);
        }
        g_ownUserId = 1000;
        EnableServerSlot(SlotChannel, 1);
    }
    void TearDown() override {
        ClearIm();
        g_ownUserId = -1;
        LayerFixture::TearDown();
    }
    // Takes the text by value because NetImSend may cut the buffer it is given, as the long-text
    // case below shows.
    uint32_t Send(uint32_t to, std::u16string text) {
        return NetImSend(to, text.data(), 1, nullptr, nullptr, 0, kDefaultTimeout);
    }
    uint32_t Fetch() { return NetImFetch(1, nullptr, nullptr, 0, kDefaultTimeout); }
    std::shared_ptr<stub::ImService> service;
};

TEST_F(Im, SignOnStatusAndCommands) {
    // Sign-on fills the tables from the service: the system contact named SYS, online, plus the
    // three friends, and blocked user 666 in the blocked table.
    ASSERT_EQ(NetImSignOn(1, nullptr, nullptr, 0, kDefaultTimeout), 0u);
    LockNet();
    EXPECT_EQ(g_imSignedOn, 1);
    ASSERT_EQ(g_imFriends.size(), 4u);  // the system contact and three friends
    EXPECT_EQ(std::u16string(g_imFriends[0].name), u"SYS");
    EXPECT_EQ(g_imFriends[0].state, 1);
    EXPECT_EQ(g_imBlocked.count(666), 1u);
    // Online friends without a name are asked for: make them online first.
    for (uint32_t id : {77u, 78u}) g_imFriends[id].state = 1;
    UnlockNet();
    service->SetPresence(77, 3, 12);
    server.ClearLog();
    // Reporting status lists only 77 as present. That leaves 78 and the system contact offline,
    // and it fetches the names of the friends that were online without one.
    ASSERT_EQ(NetImReportStatus(5, 2, 1, nullptr, nullptr, 0, kDefaultTimeout), 0u);
    const auto sent = server.Received();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].body.size(), 9u + 8u);  // 77 and 78; the system contact has a name
    LockNet();
    EXPECT_EQ(g_imFriends[77].state, 3);
    EXPECT_EQ(g_imFriends[77].game, 12u);
    EXPECT_EQ(std::u16string(g_imFriends[77].name), u"Ann");
    EXPECT_EQ(std::u16string(g_imFriends[78].name), u"Bo");
    EXPECT_EQ(g_imFriends[78].state, 0);  // not listed: offline
    EXPECT_EQ(g_imFriends[0].state, 0);   // the system contact too
    EXPECT_EQ(g_imFriends[0].game, 0xFFFFFFFFu);
    UnlockNet();

    // "5|123": accepted, 123 moves to the blocked; refused (unknown user): nothing changes.
    ASSERT_EQ(Send(0, u"5|123"), 0u);
    LockNet();
    EXPECT_EQ(g_imSendResult, 0u);
    EXPECT_EQ(g_imFriends.count(123), 0u);
    EXPECT_EQ(g_imBlocked.count(123), 1u);
    UnlockNet();
    ASSERT_EQ(Send(0, u"5|9999"), 0u);
    LockNet();
    EXPECT_EQ(g_imSendResult, 1u);
    EXPECT_EQ(g_imBlocked.count(9999), 0u);
    UnlockNet();

    // A long text is cut to 99 characters, in the caller's buffer too.
    std::u16string longText(150, u'x');
    server.ClearLog();
    ASSERT_EQ(NetImSend(77, longText.data(), 1, nullptr, nullptr, 0, kDefaultTimeout), 0u);
    // c_str is used to measure up to the first terminator the call wrote into the caller's string,
    // not the string's full size.
    EXPECT_EQ(std::u16string(longText.c_str()).size(), 99u);
    EXPECT_EQ(server.Received()[0].body.size(), 4u + 200u);

    ASSERT_EQ(NetImSignOff(1, nullptr, nullptr, 0, kDefaultTimeout), 0u);
    LockNet();
    EXPECT_EQ(g_imSignedOn, 0);
    EXPECT_TRUE(g_imFriends.empty());
    UnlockNet();
    // Signing off also clears the IM slot, as well as the friend table and the signed-on flag.
    EXPECT_FALSE(SlotState(SlotIm).active);
}

TEST_F(Im, FetchDeliversNewMessagesOnce) {
    ASSERT_EQ(NetImSignOn(1, nullptr, nullptr, 0, kDefaultTimeout), 0u);
    // Nothing waiting: the last id becomes the server's newest.
    ASSERT_EQ(Fetch(), 0u);
    LockNet();
    EXPECT_EQ(g_imLastMessageId, 100u);
    EXPECT_TRUE(g_imMessages.empty());
    UnlockNet();

    // The five deliveries take consecutive ids, so the last one is fromFriend + 4. The fetched
    // list keeps all five, including the one from blocked user 666.
    const uint32_t fromFriend = service->Deliver(1000, 77, u"hi");
    service->Deliver(1000, 500, u"who am I");
    service->Deliver(1000, 666, u"blocked");
    // Only this delivery from contact 0 turns into an event. The "7|maintenance" delivery becomes
    // a platform notice instead.
    service->Deliver(1000, 0, u"1|78|Bo|TG|add me");
    service->Deliver(1000, 0, u"7|maintenance");
    ASSERT_EQ(Fetch(), 0u);
    LockNet();
    EXPECT_EQ(g_imMessages.size(), 5u);
    EXPECT_EQ(g_imLastMessageId, fromFriend + 4);
    ASSERT_EQ(g_imFriends[77].messages.size(), 1u);
    EXPECT_EQ(std::u16string(g_imFriends[77].messages.front().text), u"hi");
    ASSERT_EQ(g_imStrangers.count(500), 1u);
    // The sender 500 is not a friend and becomes an online stranger holding its one message.
    EXPECT_EQ(g_imStrangers[500].state, 1);
    EXPECT_EQ(g_imStrangers[500].messages.size(), 1u);
    EXPECT_EQ(g_imStrangers.count(666), 0u);  // blocked: dropped
    ASSERT_EQ(g_imEvents.size(), 1u);
    EXPECT_EQ(std::u16string(g_imEvents.front().line), u"1[TG]Bo(78):add me");
    EXPECT_EQ(g_platformNotices.size(), 1u);
    UnlockNet();

    // Fetching again delivers nothing twice.
    service->Deliver(1000, 500, u"again");
    ASSERT_EQ(Fetch(), 0u);
    LockNet();
    EXPECT_EQ(g_imStrangers[500].messages.size(), 2u);
    EXPECT_EQ(g_imFriends[77].messages.size(), 1u);
    EXPECT_EQ(g_imEvents.size(), 1u);
    UnlockNet();
}

TEST_F(Im, FriendRequestAcceptedThroughTheServer) {
    ASSERT_EQ(NetImSignOn(1, nullptr, nullptr, 0, kDefaultTimeout), 0u);
    ASSERT_EQ(Send(0, u"1|500"), 0u);
    ASSERT_EQ(service->Account(500).requestsFrom.count(1000), 1u);
    // User 500 accepts (sent in its name); this side learns it from the system contact.
    g_ownUserId = 500;
    ASSERT_EQ(Send(0, u"2|1000"), 0u);
    g_ownUserId = 1000;
    ASSERT_EQ(Fetch(), 0u);
    LockNet();
    ASSERT_EQ(g_imFriends.count(500), 1u);
    EXPECT_EQ(std::u16string(g_imFriends[500].name), u"Stranger");
    EXPECT_EQ(g_imFriends[500].state, 1);
    ASSERT_EQ(g_imEvents.size(), 1u);
    // The accepted user is added as an online friend under the name the service holds, and the
    // event carries its id 500.
    EXPECT_EQ(std::u16string(g_imEvents.front().line), u"2[T]Stranger(500)");
    EXPECT_EQ(g_imEvents.front().userId, 500u);
    UnlockNet();
}

TEST_F(Im, FetchRowsAndCoins) {
    LockNet();
    ImMessage m{};
    m.messageId = 6;
    g_imMessages.push_back(m);
    g_imLastMessageId = 6;
    WireBytes w;
    w.u32(3);
    for (uint32_t id : {5u, 6u, 7u}) w.u32(id).u32(77).text(u"t");
    w.u32(7);
    // The last id is 6, so rows 5 and 6 are skipped and only row 7 is appended after the existing
    // message 6, giving two messages.
    OnImFetchReply(w.data(), uint32_t(w.size()), nullptr);
    ASSERT_EQ(g_imMessages.size(), 2u);
    EXPECT_EQ(g_imMessages.back().messageId, 7u);
    EXPECT_EQ(g_imLastMessageId, 7u);
    // A text longer than 199 characters is cut.
    WireBytes longer;
    longer.u32(1).u32(8).u32(77).text(std::u16string(300, u'y')).u32(8);
    OnImFetchReply(longer.data(), uint32_t(longer.size()), nullptr);
    EXPECT_EQ(std::u16string(g_imMessages.back().text).size(), 199u);
    UnlockNet();

    // The balance request is sent for user 1000 and returns the 50 the account was created with.
    ASSERT_EQ(NetGetGoldBalance(1000, 1, nullptr, nullptr, 0, 10000), 0u);
    LockNet();
    EXPECT_EQ(g_goldBalance.gold, 50u);
    EXPECT_EQ(g_goldBalanceUserId, 1000u);
    UnlockNet();
    ASSERT_EQ(NetExchangeCoins(20, 1, nullptr, nullptr, 0, 10000), 0u);
    LockNet();
    // Exchanging 20 gives 20000 coins, which is 1000 per unit.
    EXPECT_EQ(g_coinsObtained, 20000u);
    UnlockNet();
    // Exchanging 31 is refused with ResBadGoldAmount; the account started at 50 and 20 went to the
    // exchange above.
    EXPECT_EQ(NetExchangeCoins(31, 1, nullptr, nullptr, 0, 10000), 1u);
    EXPECT_EQ(GetResultCode(), uint32_t(ResBadGoldAmount));
}

}  // namespace
