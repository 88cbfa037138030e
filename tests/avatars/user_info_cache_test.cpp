// The user-information cache against the stand-in platform server through the real
// network layer: hits answered on the caller's thread, misses asked of the server and
// answered on the network thread, refusals and silence, replacement order, and hits on
// the main thread while replies arrive.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/AccountMessages.h"
#include "net/MessageTable.h"
#include "stubs/platform-server/AccountHandlers.h"
#include "stubs/platform-server/LobbyHandlers.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/NullGui.h"
#include "tests/support/StepClock.h"
#include "tests/support/SteppedWaits.h"
#include "ui/lobby/UserInfoCache.h"

namespace {

using namespace nettest;

struct Answer {
    uint32_t result;
    std::string context;  // the requester's blob as bytes, "-" for none
    uint32_t userId;
    std::u16string name;
    std::thread::id thread;
};

std::mutex g_answersLock;
std::vector<Answer> g_answers;

void Collect(uint32_t result, const uint8_t* context, UserInfo info) {
    Answer a{result, "-", info.userId, info.name, std::this_thread::get_id()};
    if (context) {
        uint32_t n;
        std::memcpy(&n, context, 4);
        a.context.assign(reinterpret_cast<const char*>(context), 4 + n);
    }
    std::lock_guard<std::mutex> lock(g_answersLock);
    g_answers.push_back(a);
}

std::vector<Answer> Answers() {
    std::lock_guard<std::mutex> lock(g_answersLock);
    return g_answers;
}

std::vector<uint32_t> CachedIds() {
    std::vector<uint32_t> ids;
    for (const UserInfo& info : UserInfoCacheSnapshot()) ids.push_back(info.userId);
    return ids;
}

class UserInfoCacheTest : public LayerFixture, protected testsupport::SteppedWaits {
protected:
    UserInfoCacheTest() : SteppedWaits([this](uint32_t ms) { clock->Advance(ms); }, &WakeNetThread) {}
    void SetUp() override {
        clock = &testsupport::NullGui::Get().Clock();  // the process's stepped clock
        LayerFixture::SetUp();
        stub::RegisterAccountHandlers(server);
        stub::LobbyScript script = stub::DefaultLobbyScript();
        script.records[10011].gameKind = 1;
        script.records[10011].highScore = 900;
        stub::RegisterLobbyHandlers(server, script);
        // User records come from the channel server.
        ASSERT_TRUE(testsupport::EnterStandIn(testsupport::StandInDepth::InChannel, BlockingSteps()));
        InitUserInfoCache();
        std::lock_guard<std::mutex> lock(g_answersLock);
        g_answers.clear();
    }
    void TearDown() override {
        FreeUserInfoCache();
        LayerFixture::TearDown();
        g_sessionId = -1;
        g_ownUserId = -1;
    }
    size_t Asked() {
        size_t n = 0;
        for (const auto& r : server.Received()) n += r.header.id == MsgUserInfo;
        return n;
    }
    bool AwaitAnswers(size_t n) {
        return StepUntil([&] { return Answers().size() >= n; });
    }
    platform::FakeClock* clock = nullptr;
};

TEST_F(UserInfoCacheTest, HitsMissesFailuresAndSilence) {
    const uint32_t tag = 0xA1B2C3D4u;
    const std::vector<uint8_t> blob = MakeContextBlob(&tag, 4);
    const std::string blobBytes(blob.begin(), blob.end());
    const std::thread::id main = std::this_thread::get_id();

    struct Case {
        const char* what;
        uint32_t userId;
        UserInfoCallback callback;
        bool withContext;
        bool silent;              // the server drops the request
        bool wantAsked;           // a request went to the server
        bool wantAnswer;          // the callback ran
        bool wantOk;              // with result 0
        bool wantMainThread;      // ... before GetUserInfo returned, on this thread
        std::vector<uint32_t> wantCache;
    } cases[] = {
        {"miss with context", 10010, &Collect, true, false, true, true, true, false, {10010}},
        {"hit with context", 10010, &Collect, true, false, false, true, true, true, {10010}},
        {"miss without context", 10011, &Collect, false, false, true, true, true, false, {10010, 10011}},
        {"hit without context", 10011, &Collect, false, false, false, true, true, true, {10010, 10011}},
        {"null callback asks although cached", 10010, nullptr, false, false, true, false, false, false,
         {10011, 10010}},
        {"refused", 4242, &Collect, true, false, true, true, false, false, {10011, 10010}},
        {"no answer", 10002, &Collect, false, true, true, true, false, false, {10011, 10010}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        {
            std::lock_guard<std::mutex> lock(g_answersLock);
            g_answers.clear();
        }
        stub::Rule drop;
        drop.dropFirst = -1;
        if (c.silent) server.SetRule(MsgUserInfo, drop);
        const size_t askedBefore = Asked();
        ASSERT_EQ(GetUserInfo(c.userId, c.callback, c.withContext ? blob.data() : nullptr), 0u);
        if (c.wantMainThread) {
            ASSERT_EQ(Answers().size(), 1u);  // answered before returning
        }
        if (c.wantAnswer) {
            ASSERT_TRUE(AwaitAnswers(1));
            const Answer a = Answers()[0];
            EXPECT_EQ(a.result == 0, c.wantOk);
            EXPECT_EQ(a.context, c.withContext ? blobBytes : "-");
            EXPECT_EQ(a.thread == main, c.wantMainThread);
            if (c.wantOk) {
                EXPECT_EQ(a.userId, c.userId);
            }
        } else {
            ASSERT_TRUE(StepUntil([&] { return CachedIds() == c.wantCache; }));
        }
        if (c.wantAsked) {
            EXPECT_TRUE(StepUntil([&] { return Asked() > askedBefore; }));
        } else {
            EXPECT_EQ(Asked(), askedBefore);
        }
        EXPECT_EQ(CachedIds(), c.wantCache);
        if (c.silent) server.SetRule(MsgUserInfo, stub::Rule{});
    }
    ClearUserInfoCache();
    EXPECT_TRUE(CachedIds().empty());
}

// The cached record is the server's: name, look, level and the game block.
TEST_F(UserInfoCacheTest, CachedRecordHoldsTheServersFields) {
    ASSERT_EQ(GetUserInfo(10011, &Collect, nullptr), 0u);
    ASSERT_TRUE(AwaitAnswers(1));
    const std::vector<UserInfo> cache = UserInfoCacheSnapshot();
    ASSERT_EQ(cache.size(), 1u);
    EXPECT_EQ(std::u16string(cache[0].name), u"小明");
    EXPECT_EQ(cache[0].avatar.style1, 2u);
    EXPECT_EQ(cache[0].level.level, 3u);
    EXPECT_EQ(cache[0].record.recordKind, 1u);
    EXPECT_EQ(cache[0].record.highScore, 900u);
}

// Hits on this thread while the network thread stores replies for other users: both take
// the network lock, then the cache lock, so neither waits on the other forever.
TEST_F(UserInfoCacheTest, HitsWhileRepliesArrive) {
    ASSERT_EQ(GetUserInfo(10010, &Collect, nullptr), 0u);
    ASSERT_TRUE(AwaitAnswers(1));
    // One request per user at a time: the layer refuses an equal request while one is pending.
    const uint32_t others[] = {10001, 10002, 10003, 10011};
    size_t want = 1;
    for (int round = 0; round < 5; ++round) {
        for (uint32_t id : others) ASSERT_EQ(RequestUserInfo(id, &Collect, nullptr), 0u);
        want += 4;
        for (int hits = 0; Answers().size() < want; ++hits) {
            ASSERT_EQ(GetUserInfo(10010, &Collect, nullptr), 0u);
            ++want;
            clock->Advance(1);
            WakeNetThread();
            ASSERT_LT(hits, 1000000) << "replies did not arrive";
        }
        ASSERT_TRUE(AwaitAnswers(want));
    }
    for (const Answer& a : Answers()) EXPECT_EQ(a.result, 0u);
    EXPECT_EQ(CachedIds().size(), 5u);
}

}  // namespace
