// What a server's replies add to is kept within a cap: a hostile server that floods the
// client with new senders, friends, event lines, notices, named users and room system lines
// finds each store at its cap afterwards, holding the newest items; and signing off leaves
// no notice behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "net/ChatStore.h"
#include "net/ImMessages.h"
#include "net/LobbyMessages.h"
#include "net/MessageHandlers.h"
#include "net/MessageLayer.h"
#include "net/ReplyRecords.h"
#include "tests/support/WireBytes.h"
#include "ui/lobby/UserInfoCache.h"

namespace {

std::u16string Num(uint32_t v) {
    const std::string s = std::to_string(v);
    return std::u16string(s.begin(), s.end());
}

// Fetch replies as the instant-message server sends them: item k of a flood is the message
// with id k; a reply carries at most 1,000 rows, and names a newest id far ahead.
void Fetch(uint32_t count, const std::function<std::pair<uint32_t, std::u16string>(uint32_t k)>& row) {
    for (uint32_t first = 1; first <= count; first += 1000) {
        const uint32_t last = std::min(count, first + 999);
        WireBytes w;
        w.u32(last - first + 1);
        for (uint32_t k = first; k <= last; ++k) {
            const auto [sender, text] = row(k);
            w.u32(k).u32(sender).text(text);
        }
        w.u32(last + 1000000);
        LockNet();
        OnImFetchReply(w.data(), uint32_t(w.size()), nullptr);
        UnlockNet();
    }
}

WireBytes UserInfoBody(uint32_t id) {
    WireBytes w;
    w.u32(id).text(u"u" + Num(id)).text(u"note").u8(1).u16(2).u16(3).u16(4).u64(5).u64(6);
    w.u64(7).u32(8).field(u"title", 20).u32(9);
    w.u16(0).u16(0).u16(0).u32(10).u32(11).u64(12).u32(0).u32(0).text(u"team");
    return w;
}

bool HasMessage(const ImContact& c, uint32_t id) {
    return std::any_of(c.messages.begin(), c.messages.end(), [id](const ImMessage& m) { return m.messageId == id; });
}

class StoreCaps : public ::testing::Test {
protected:
    void SetUp() override {
        g_ownUserId = 1;
        Reset();
    }
    void TearDown() override {
        Reset();
        ClearChatStores();
        g_ownUserId = -1;
    }
    static void Reset() {
        LockNet();
        ResetImState();
        // Signed on with friends 77 and 78 (and the system contact).
        WireBytes signOn;
        signOn.u32(2).u32(77).u32(78).u32(0);
        OnImSignOnReply(signOn.data(), uint32_t(signOn.size()), nullptr);
        ResetChatStores();
        UnlockNet();
        ClearUserInfoCache();
    }
};

struct StoreCase {
    const char* store;
    size_t cap;
    size_t slack;     // the store drops whole pages: it may end this much below its cap
    size_t reserved;  // entries it keeps whatever comes (the system contact)
    std::function<void(uint32_t count)> flood;  // items 1 to count, as a server sends them
    std::function<size_t()> size;
    std::function<bool(uint32_t k)> holds;
};

TEST_F(StoreCaps, EachStoreKeepsItsNewestUpToItsCap) {
    const UserInfoCallback noCallback = nullptr;
    const std::vector<uint8_t> userInfoContext = MakeContextBlob(&noCallback, sizeof noCallback);
    const StoreCase cases[] = {
        {"strangers", kImMaxStrangers, 0, 0,
         [](uint32_t n) { Fetch(n, [](uint32_t k) { return std::make_pair(100000 + k, std::u16string()); }); },
         [] { return g_imStrangers.size(); }, [](uint32_t k) { return g_imStrangers.count(100000 + k) != 0; }},
        {"friends", kImMaxFriends, 0, 1,
         [](uint32_t n) {
             Fetch(n, [](uint32_t k) { return std::make_pair(0u, u"2|" + Num(200000 + k) + u"|f|T"); });
         },
         [] { return g_imFriends.size(); }, [](uint32_t k) { return g_imFriends.count(200000 + k) != 0; }},
        {"event lines", kImMaxEvents, 0, 0,
         [](uint32_t n) {
             Fetch(n, [](uint32_t k) { return std::make_pair(0u, u"3|" + Num(300000 + k) + u"|r|T"); });
         },
         [] { return g_imEvents.size(); },
         [](uint32_t k) {
             return std::any_of(g_imEvents.begin(), g_imEvents.end(),
                                [k](const ImEvent& e) { return e.userId == 300000 + k; });
         }},
        {"platform notices", kImMaxNotices, 0, 0,
         [](uint32_t n) { Fetch(n, [](uint32_t k) { return std::make_pair(0u, u"7|notice " + Num(k)); }); },
         [] { return g_platformNotices.size(); },
         [](uint32_t k) {
             return std::find(g_platformNotices.begin(), g_platformNotices.end(), u"notice " + Num(k)) !=
                    g_platformNotices.end();
         }},
        // Two friends write in turn: neither list reaches its own cap, both together do.
        {"all contacts' messages", kImMaxMessages, 0, 0,
         [](uint32_t n) { Fetch(n, [](uint32_t k) { return std::make_pair(77 + k % 2, u"m"); }); },
         [] { return g_imFriends.at(77).messages.size() + g_imFriends.at(78).messages.size(); },
         [](uint32_t k) { return HasMessage(g_imFriends.at(77), k) || HasMessage(g_imFriends.at(78), k); }},
        {"user names", kMaxUserNames, 0, 0,
         [](uint32_t n) {
             for (uint32_t k = 1; k <= n; ++k) {
                 const WireBytes body = UserInfoBody(400000 + k);
                 OnUserInfoFetched(body.data(), uint32_t(body.size()), nullptr);
             }
         },
         [] { return g_userNames.size(); }, [](uint32_t k) { return g_userNames.count(400000 + k) != 0; }},
        {"user-information cache", kUserInfoCacheCap, 0, 0,
         [&userInfoContext](uint32_t n) {
             for (uint32_t k = 1; k <= n; ++k) {
                 g_lastUserInfo.userId = 500000 + k;
                 OnUserInfoReply(0, userInfoContext.data());
             }
         },
         [] { return UserInfoCacheSnapshot().size(); },
         [](uint32_t k) {
             const std::vector<UserInfo> cache = UserInfoCacheSnapshot();
             return std::any_of(cache.begin(), cache.end(), [k](const UserInfo& u) { return u.userId == 500000 + k; });
         }},
        // The room's system lines (an owner change each) fill pages of 15 lines.
        {"room chat lines", kChatMaxEntries, size_t(kChatLinesPerPage), 0,
         [](uint32_t n) {
             for (uint32_t k = 1; k <= n; ++k) AddRoomSystemLine(Num(k).c_str());
         },
         [] { return size_t(g_roomChatStore.localLines); },
         [](uint32_t k) {
             const std::u16string text = u"[SYS] \" " + Num(k);
             for (const ChatEntry& e : g_roomChatStore.entries)
                 for (const ChatLine& l : e.lines)
                     if (text == l.text) return true;
             return false;
         }},
    };
    for (const StoreCase& c : cases) {
        Reset();
        const uint32_t count = uint32_t(c.cap + 500);
        c.flood(count);
        LockNet();
        const size_t size = c.size();
        EXPECT_LE(size, c.cap) << c.store;
        EXPECT_GE(size + c.slack, c.cap) << c.store;
        // The newest items stay, the oldest went.
        const uint32_t kept = uint32_t(size - c.reserved);
        EXPECT_TRUE(c.holds(count)) << c.store;
        EXPECT_TRUE(c.holds(count - kept + 1)) << c.store;
        EXPECT_FALSE(c.holds(count - kept)) << c.store;
        UnlockNet();
    }
    LockNet();
    EXPECT_EQ(g_imFriends.count(0), 1u) << "the system contact is never dropped";
    UnlockNet();
}

// A contact that keeps writing stays while quieter ones go; a stranger dropped and heard
// from again comes back.
TEST_F(StoreCaps, TheLeastRecentlyActiveContactsGoFirst) {
    Fetch(1, [](uint32_t) { return std::make_pair(100001u, u"early"); });
    const uint32_t others = uint32_t(kImMaxStrangers) + 200;
    uint32_t id = 1;
    for (uint32_t i = 0; i < others; ++i) {
        // Every hundred new strangers, 100001 writes again.
        const bool again = i % 100 == 99;
        WireBytes w;
        w.u32(1).u32(++id + 10).u32(again ? 100001u : 200000 + i).text(u"x");
        w.u32(id + 10);
        LockNet();
        OnImFetchReply(w.data(), uint32_t(w.size()), nullptr);
        UnlockNet();
    }
    LockNet();
    EXPECT_EQ(g_imStrangers.size(), kImMaxStrangers);
    EXPECT_EQ(g_imStrangers.count(100001u), 1u);
    EXPECT_EQ(g_imStrangers.count(200000u), 0u);
    EXPECT_EQ(g_imFriends.count(77), 1u) << "friends are another map";
    UnlockNet();
}

TEST_F(StoreCaps, SigningOffInAnyOutcomeLeavesNoNotice) {
    using SignOff = std::function<void()>;
    const SignOff outcomes[] = {
        [] { OnImSignOffReply(nullptr, 0, nullptr); },
        [] { OnImSignOffFailed(1, nullptr); },
        [] { OnImSignOffTimeout(nullptr); },
    };
    for (const SignOff& signOff : outcomes) {
        Reset();
        Fetch(3, [](uint32_t k) { return std::make_pair(0u, u"7|notice " + Num(k)); });
        LockNet();
        ASSERT_EQ(g_platformNotices.size(), 3u);
        ASSERT_EQ(g_platformNoticeNew, 1);
        signOff();
        EXPECT_TRUE(g_platformNotices.empty());
        EXPECT_EQ(g_platformNoticeNew, 0);
        UnlockNet();
    }
}

}  // namespace
