// The account and channel messages against the stand-in platform server on loopback,
// through the real message layer: request bytes, replies, refusals and time-outs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "net/AccountMessages.h"
#include "net/MessageHandlers.h"
#include "net/ReplyRecords.h"
#include "stubs/platform-server/AccountHandlers.h"
#include "tests/support/WireBytes.h"
#include "tests/support/NetTestSupport.h"

namespace {

using namespace nettest;

// Wraps a UTF-16 pointer so that gtest compares and prints the texts as strings.
std::u16string Str(const char16_t* s) { return s; }

// The session values and records as a new program run has them.
void ResetProtocolState() {
    // Under the network lock, so a reply handler on another thread never sees a half-reset state;
    // -1 means no session and no user.
    LockNet();
    g_sessionId = -1;
    g_ownUserId = -1;
    ClearReplyRecords();
    std::memset(&g_verifyChallenge, 0, sizeof g_verifyChallenge);
    std::memset(&g_channelInfo, 0, sizeof g_channelInfo);
    g_setupGameHint = 0;
    UnlockNet();
}

class Account : public LayerFixture {
protected:
    // The layer fixture runs first, then the protocol state is cleared, then the stub server gets
    // the default account script with a known version text.
    void SetUp() override {
        LayerFixture::SetUp();
        ResetProtocolState();
        script = stub::DefaultAccountScript();
        script.versionText = "UPDATEINFO-TEXT";
        stub::RegisterAccountHandlers(server, script);
    }
    // Clearing again after the layer is torn down keeps this test's session and tables from
    // reaching the next test.
    void TearDown() override {
        LayerFixture::TearDown();
        ResetProtocolState();
    }
    // Registers the handlers again with the edited script. The file test treats this as a server
    // restart that rebuilds the stub's state.
    void Rescript() { stub::RegisterAccountHandlers(server, script); }

    uint32_t Login(const char16_t* user, const char16_t* password, uint32_t code = 0,
                   int32_t timeoutMs = kDefaultTimeout) {
        return NetLogin(user, password, code, 1, nullptr, nullptr, 0, timeoutMs);
    }
    uint32_t ListChannels(uint32_t game) {
        return NetGetChannelList(game, 1, nullptr, nullptr, 0, kDefaultTimeout);
    }
    // Points slot 1 at a listed channel's server, as the game chooser does, and enters it.
    uint32_t Enter(uint32_t channelId, uint32_t code = 0, int32_t timeoutMs = kDefaultTimeout) {
        std::string host = "127.0.0.1";
        uint16_t port = server.SlotPort(SlotChannel);
        LockNet();
        for (uint32_t i = 0; i < g_channelCount; ++i)
            if (g_channelTable[i].channelId == channelId) {
                char dotted[16];
                // The table keeps the address in binary form; inet_ntop turns it into the dotted
                // text that SetServerEndpoint takes.
                inet_ntop(AF_INET, &g_channelTable[i].serverAddress, dotted, sizeof dotted);
                host = dotted;
                port = g_channelTable[i].serverPort;
            }
        UnlockNet();
        // EXPECT rather than ASSERT, because an ASSERT cannot be used in a method that returns a
        // value.
        EXPECT_EQ(SetServerEndpoint(SlotChannel, port, host), 0u);
        return NetEnterChannel(channelId, code, 0, nullptr, nullptr, 1, nullptr, nullptr, 0, timeoutMs);
    }
    // The body of the last request with this id that the server received, or an empty body if it
    // received none.
    stub::Bytes LastBody(uint16_t id) {
        stub::Bytes body;
        for (const auto& r : server.Received())
            if (r.header.id == id) body = r.body;
        return body;
    }
    // Protocol state as a window reads it: under the network lock.
    template <typename F>
    static auto Locked(F read) {
        LockNet();
        auto value = read();
        UnlockNet();
        return value;
    }
    int32_t SessionId() { return Locked([] { return int32_t(g_sessionId); }); }
    int32_t UserId() { return Locked([] { return int32_t(g_ownUserId); }); }
    VerifyChallenge Challenge() { return Locked([] { return g_verifyChallenge; }); }
    uint32_t ChannelCount() { return Locked([] { return g_channelCount; }); }

    stub::AccountScript script;
};

// ---- Request bodies, byte for byte

TEST(AccountBodies, LoginAndRegisterFieldsAtTheirOffsets) {
    // Filling with 0xEE first shows that every one of the 84 bytes is written: two 20-character
    // fields of 40 bytes each and a 4-byte code.
    uint8_t login[kLoginBodyBytes];
    std::memset(login, 0xEE, sizeof login);
    ASSERT_EQ(BuildLoginBody(u"玩家a", u"pw", 0x01020304, login), 84u);
    WireBytes want;
    want.field(u"玩家a", 20).field(u"pw", 20).u32(0x01020304);
    EXPECT_EQ(std::vector<uint8_t>(login, login + 84), want.b);

    uint8_t reg[kRegisterBodyBytes];
    std::memset(reg, 0xEE, sizeof reg);
    // 144 bytes: three text fields of 40, 40 and 60 bytes, and a 4-byte word.
    ASSERT_EQ(BuildRegisterBody(u"name", u"secret", u"a@b.c", 7, reg), 144u);
    WireBytes wantReg;
    wantReg.field(u"name", 20).field(u"secret", 20).field(u"a@b.c", 30).u32(7);
    EXPECT_EQ(std::vector<uint8_t>(reg, reg + 144), wantReg.b);
}

TEST(AccountBodies, OverlongTextsAreCutToKeepTheirTerminator) {
    // Texts of 40 characters are cut to 19 and 29 characters, so each field still ends with a zero
    // terminator.
    const std::u16string longName(40, u'n');
    uint8_t reg[kRegisterBodyBytes];
    BuildRegisterBody(longName.c_str(), longName.c_str(), longName.c_str(), 9, reg);
    WireBytes want;
    want.field(std::u16string(19, u'n'), 20).field(std::u16string(19, u'n'), 20)
        .field(std::u16string(29, u'n'), 30).u32(9);
    EXPECT_EQ(std::vector<uint8_t>(reg, reg + 144), want.b);

    uint8_t login[kLoginBodyBytes];
    // Null texts and a zero code give 84 zero bytes.
    BuildLoginBody(nullptr, nullptr, 0, login);
    EXPECT_EQ(std::vector<uint8_t>(login, login + 84), std::vector<uint8_t>(84, 0));
}

TEST(AccountBodies, EnterChannelTexts) {
    uint8_t body[kEnterChannelMaxBody];
    // A catalogue game: three words and two empty texts.
    ASSERT_EQ(BuildEnterChannelBody(101, 0, 0, nullptr, u"", body), 16u);
    WireBytes want;
    want.u32(101).u32(0).u32(0).u16(0).u16(0);
    EXPECT_EQ(std::vector<uint8_t>(body, body + 16), want.b);

    // A custom game: each text cut to 31 characters.
    const std::u16string rom(40, u'r');
    size_t n = BuildEnterChannelBody(901, 0xFFFFFFFF, 0xABCDEF01, rom.c_str(), u"街机", body);
    WireBytes custom;
    custom.u32(901).u32(0xFFFFFFFF).u32(0xABCDEF01).text(std::u16string(31, u'r')).text(u"街机");
    EXPECT_EQ(std::vector<uint8_t>(body, body + n), custom.b);
    // Two 40-character texts are each cut to 31 characters in 64 bytes, so 12 + 64 + 64 = 140, the
    // largest body.
    EXPECT_EQ(BuildEnterChannelBody(1, 2, 3, rom.c_str(), rom.c_str(), body), kEnterChannelMaxBody);
    EXPECT_EQ(kEnterChannelMaxBody, 140u);
}

// ---- Handlers on crafted bodies

TEST(ChannelListMerge, KnownRowsUpdateCountersOnlyAndTheTableStopsAt1000) {
    ClearReplyRecords();
    // Each row is a 7, an address, port 9000, the id, a counter and that counter plus 1, and the
    // name text; the count comes first.
    auto list = [](uint32_t first, uint32_t count, uint16_t counter, const std::u16string& name) {
        WireBytes w;
        w.u32(count);
        for (uint32_t id = first; id < first + count; ++id)
            w.u32(7).ip(10, 0, 0, 1).u16(9000).u32(id).u16(counter).u16(counter + 1).text(name);
        return w;
    };
    WireBytes first = list(1, 600, 5, u"甲");
    OnChannelListReply(first.data(), uint32_t(first.size()), nullptr);
    ASSERT_EQ(g_channelCount, 600u);

    // 500 more: 100 known (ids 501..600) and 400 new, of which 400 fit.
    WireBytes second = list(501, 500, 9, u"乙");
    OnChannelListReply(second.data(), uint32_t(second.size()), nullptr);
    EXPECT_EQ(g_channelCount, 1000u);
    // Row 500 keeps its first name but takes the second list's counters, 9 and 10.
    EXPECT_EQ(g_channelTable[500].channelId, 501u);
    EXPECT_EQ(g_channelTable[500].counter1, 9);
    EXPECT_EQ(g_channelTable[500].counter2, 10);
    EXPECT_EQ(Str(g_channelTable[500].name), u"甲") << "a known row keeps its name";
    // The last slot holds id 1000, so the 400 new ids 601 to 1000 all fit.
    EXPECT_EQ(g_channelTable[999].channelId, 1000u);

    // A full table still refreshes the counters of known rows.
    WireBytes third = list(1, 3, 42, u"丙");
    OnChannelListReply(third.data(), uint32_t(third.size()), nullptr);
    EXPECT_EQ(g_channelCount, 1000u);
    EXPECT_EQ(g_channelTable[2].counter1, 42);

    // A count beyond the rows the body holds: the whole rows are merged, then it stops.
    WireBytes cut = list(2000, 2, 1, u"丁");
    // Setting the count's low byte to 0xFF promises 255 rows. Cutting the last 3 bytes leaves only
    // the first row whole, so the merge stops after one row.
    cut.b[0] = 0xFF;
    cut.b.resize(cut.b.size() - 3);
    ClearReplyRecords();
    OnChannelListReply(cut.data(), uint32_t(cut.size()), nullptr);
    EXPECT_EQ(g_channelCount, 1u);
    ClearReplyRecords();
}

TEST(VersionReply, TextIsKeptWhenItFits) {
    // A text of 1023 characters plus its terminator fills the buffer. 1024 characters or an
    // unterminated 3000 are refused whole, and an unterminated short text is kept.
    struct Case { std::string text; bool terminated; std::string kept; } cases[] = {
        {"abc", true, "abc"},
        {"", true, ""},
        {std::string(1023, 'x'), true, std::string(1023, 'x')},
        {std::string(1024, 'x'), true, ""},   // does not fit: refused whole, never cut
        {std::string(3000, 'y'), false, ""},
        {"no-terminator", false, "no-terminator"},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> body(c.text.begin(), c.text.end());
        // Bytes after the terminator are appended to show that they are ignored.
        if (c.terminated) body.insert(body.end(), {0, 'z', 'z'});
        // Seeding "old" makes a clear visible when a reply is refused.
        std::strcpy(g_versionText, "old");
        OnVersionReply(body.data(), uint32_t(body.size()), nullptr);
        EXPECT_EQ(std::string(g_versionText), c.kept) << c.text.size();
        EXPECT_EQ(g_versionText[kVersionTextBytes - 1], 0);
    }
    // A null, empty body clears the text.
    OnVersionReply(nullptr, 0, nullptr);
    EXPECT_EQ(g_versionText[0], 0);
}

// ---- Against the stand-in server

TEST_F(Account, VersionCheck) {
    EXPECT_EQ(NetCheckVersion(kClientVersion, 1, nullptr, nullptr, 0, 6000), 0u);
    // The request body is the client version as a little-endian word.
    EXPECT_EQ(LastBody(MsgVersionCheck), (stub::Bytes{37, 0, 0, 0}));
    LockNet();
    EXPECT_STREQ(g_versionText, "UPDATEINFO-TEXT");
    UnlockNet();
    EXPECT_TRUE(SlotState(SlotLogin).active);

    // Version 36 is refused as too old, and the refusal's text is kept for GetResultText.
    EXPECT_EQ(NetCheckVersion(36, 1, nullptr, nullptr, 0, 6000), 1u);
    EXPECT_EQ(GetResultCode(), uint32_t(ResVersionTooOld));
    EXPECT_EQ(Str(GetResultText()), u"版本太老，请下载新版本");
}

TEST_F(Account, LoginWithoutChallengeSetsTheSession) {
    // The reply without a challenge gives user 10001 and a session at once.
    ASSERT_EQ(Login(u"tester", u"tester"), 0u);
    WireBytes want;
    want.field(u"tester", 20).field(u"tester", 20).u32(0);
    EXPECT_EQ(LastBody(MsgLogin), want.b) << "the request's bytes";
    EXPECT_EQ(UserId(), 10001);
    EXPECT_NE(SessionId(), -1);
    EXPECT_EQ(Challenge().kind, 0u);
    std::string im;
    uint32_t imPort = 0;
    // The login reply also sets the IM slot's endpoint to the stub's IM port on loopback.
    ASSERT_TRUE(GetServerEndpoint(SlotIm, im, &imPort));
    EXPECT_EQ(im, "127.0.0.1");
    EXPECT_EQ(imPort, server.SlotPort(SlotIm));

    // Later requests carry the session and the user id in their header.
    ASSERT_EQ(ListChannels(1), 0u);
    const auto received = server.Received();
    EXPECT_EQ(received.back().header.user, 10001u);
    EXPECT_EQ(int32_t(received.back().header.session), SessionId());
}

TEST_F(Account, LoginWithACodeChallenge) {
    std::string host = "127.0.0.1";
    // An IM endpoint on port 1111 is set first, to show that the challenge reply does not touch
    // it.
    ASSERT_EQ(SetServerEndpoint(SlotIm, 1111, host), 0u);
    ASSERT_EQ(Login(u"coder", u"coder"), 0u) << "the challenge is a successful reply";
    VerifyChallenge c = Challenge();
    EXPECT_EQ(c.kind, uint32_t(VerifyCode));
    EXPECT_EQ(c.code, 1357u);
    EXPECT_EQ(SessionId(), -1);
    EXPECT_EQ(UserId(), -1);
    uint32_t imPort = 0;
    GetServerEndpoint(SlotIm, host, &imPort);
    EXPECT_EQ(imPort, 1111u) << "slot 2 is not touched by a challenge";

    // The second login sends the code in the last word of the body, after the two 40-byte fields
    // at offset 80.
    ASSERT_EQ(Login(u"coder", u"coder", c.code), 0u);
    EXPECT_EQ(GetU32(LastBody(MsgLogin).data() + 80), 1357u);
    EXPECT_EQ(Challenge().kind, 0u);
    EXPECT_EQ(UserId(), 10002);
}

TEST_F(Account, LoginWithAPictureChallenge) {
    ASSERT_EQ(Login(u"picture", u"picture"), 0u);
    VerifyChallenge c = Challenge();
    ASSERT_EQ(c.kind, uint32_t(VerifyPicture));
    // The 256-byte bitmap must match the stub's drawing of 2468. Each pixel is bit i%8 of byte
    // i/8, taken from the low bit up, and becomes -1 when set and 0 when clear.
    const std::vector<uint8_t> drawn = stub::DrawCodePicture(2468);
    EXPECT_EQ(std::vector<uint8_t>(c.bitmap, c.bitmap + 256), drawn);
    int lit = 0;
    for (int i = 0; i < kCaptchaPixels; ++i) {
        EXPECT_EQ(c.pixels[i], (drawn[i / 8] >> (i % 8)) & 1 ? -1 : 0);
        lit += c.pixels[i] != 0;
    }
    // More than 40 lit pixels guards against an empty picture passing the checks.
    EXPECT_GT(lit, 40);
    EXPECT_EQ(SessionId(), -1);

    ASSERT_EQ(Login(u"picture", u"picture", 2468), 0u);
    EXPECT_EQ(UserId(), 10003);
}

TEST_F(Account, LoginRefusalsGiveTheirTextsAndLogOut) {
    struct Case { const char16_t* user; const char16_t* password; uint32_t code; const char16_t* text; } cases[] = {
        {u"tester", u"wrong", ResBadPassword, u"用户名或者密码错误"},
        {u"nobody", u"tester", ResBadPassword, u"用户名或者密码错误"},
        {u"barred", u"barred", ResLoginBarred, u"已被禁止登录"},
    };
    // Each case first logs in and lists the default two channels, so the failed login has a
    // session and a table to clear.
    for (const auto& c : cases) {
        ASSERT_EQ(Login(u"tester", u"tester"), 0u);
        ASSERT_EQ(ListChannels(1), 0u);
        ASSERT_EQ(ChannelCount(), 2u);

        EXPECT_EQ(Login(c.user, c.password), 1u);
        EXPECT_EQ(GetResultCode(), c.code);
        EXPECT_EQ(Str(GetResultText()), Str(c.text));
        EXPECT_EQ(SessionId(), -1);
        EXPECT_EQ(UserId(), -1);
        EXPECT_EQ(ChannelCount(), 0u) << "a list after a failed login starts from an empty table";
        EXPECT_FALSE(SlotState(SlotLogin).active);
    }
}

TEST_F(Account, LoginTimeoutLogsOut) {
    ASSERT_EQ(Login(u"tester", u"tester"), 0u);
    // A dropFirst of -1 drops every login request, so the 300 ms wait runs out.
    stub::Rule silent;
    silent.dropFirst = -1;
    server.SetRule(MsgLogin, silent);
    EXPECT_EQ(Login(u"tester", u"tester", 0, 300), 1u);
    EXPECT_EQ(GetResultCode(), uint32_t(ResNetTimeout));
    EXPECT_EQ(SessionId(), -1);
    EXPECT_FALSE(SlotState(SlotLogin).active);
}

TEST_F(Account, ChannelListMergesLaterLists) {
    ASSERT_EQ(Login(u"tester", u"tester"), 0u);
    ASSERT_EQ(ListChannels(1), 0u);
    // The channel list request body is the game id as a little-endian word.
    EXPECT_EQ(LastBody(MsgChannelList), (stub::Bytes{1, 0, 0, 0}));
    ASSERT_EQ(ChannelCount(), 2u);
    LockNet();
    EXPECT_EQ(g_channelTable[0].channelId, 101u);
    EXPECT_EQ(Str(g_channelTable[0].name), u"新手频道#1");
    EXPECT_EQ(g_channelTable[0].serverPort, server.SlotPort(SlotChannel));
    EXPECT_EQ(g_channelTable[1].counter1, 87);
    UnlockNet();

    // The stub renames channel 101 and changes its counters, and adds channel 103 as a copy of
    // 102.
    script.channels[0].counter1 = 50;
    script.channels[0].counter2 = 60;
    script.channels[0].name = u"改名#1";
    script.channels.push_back(script.channels[1]);
    script.channels.back().channelId = 103;
    script.channels.back().name = u"新频道#3";
    Rescript();
    ASSERT_EQ(ListChannels(1), 0u);
    LockNet();
    EXPECT_EQ(g_channelCount, 3u);
    EXPECT_EQ(g_channelTable[0].counter1, 50);
    EXPECT_EQ(g_channelTable[0].counter2, 60);
    EXPECT_EQ(Str(g_channelTable[0].name), u"新手频道#1") << "only the counters of a known row change";
    EXPECT_EQ(g_channelTable[2].channelId, 103u);
    UnlockNet();

    // The custom games are listed under their own id; rows of every game share the table.
    ASSERT_EQ(ListChannels(kCustomGameId), 0u);
    EXPECT_EQ(ChannelCount(), 4u);
}

TEST_F(Account, ChannelTableNeverGrowsPast1000) {
    script.channels.clear();
    // 1005 channels of game 5, with ids 5000 to 5004 past the limit.
    for (uint32_t i = 0; i < 1005; ++i) {
        stub::StubChannel c;
        c.gameId = 5;
        c.channelId = 5000 + i;
        c.name = u"c";
        script.channels.push_back(c);
    }
    Rescript();
    EnableServerSlot(SlotLogin, 1);  // the list goes to the login server, as after a login
    ASSERT_EQ(ListChannels(5), 0u);
    EXPECT_EQ(ChannelCount(), 1000u);
    LockNet();
    // The last slot holds 5999, so the first 1000 rows are kept in order and the last 5 are
    // dropped.
    EXPECT_EQ(g_channelTable[999].channelId, 5999u);
    UnlockNet();
}

TEST_F(Account, EnterAndLeaveAChannel) {
    // The stub's setup hint for channel 102 becomes the value checked in g_setupGameHint.
    script.channels[1].setupHint = 1;
    Rescript();
    ASSERT_EQ(Login(u"tester", u"tester"), 0u);
    ASSERT_EQ(ListChannels(1), 0u);

    ASSERT_EQ(Enter(102), 0u);
    WireBytes want;
    want.u32(102).u32(0).u32(0).u16(0).u16(0);
    EXPECT_EQ(LastBody(MsgEnterChannel), want.b) << "a catalogue game's 16 bytes";
    EXPECT_TRUE(SlotState(SlotChannel).active);
    LockNet();
    EXPECT_EQ(g_channelInfo.kind, 1);
    EXPECT_EQ(g_channelInfo.stakePerRound, 100u);
    EXPECT_EQ(g_channelInfo.taxPercent, 5);
    EXPECT_EQ(g_channelInfo.roomSize, 2);
    EXPECT_EQ(g_setupGameHint, 1u);
    UnlockNet();

    // Leaving sends an empty body and closes the channel slot.
    ASSERT_EQ(NetLeaveChannel(1, nullptr, nullptr, 0, kDefaultTimeout), 0u);
    EXPECT_TRUE(LastBody(MsgLeaveChannel).empty());
    EXPECT_FALSE(SlotState(SlotChannel).active);
}

TEST_F(Account, EnterAChannelBehindAPictureChallenge) {
    // Entering channel 101 now first answers with a picture challenge for code 97.
    script.channels[0].pictureCode = 97;
    Rescript();
    ASSERT_EQ(Login(u"tester", u"tester"), 0u);
    ASSERT_EQ(ListChannels(1), 0u);
    ASSERT_EQ(Enter(101), 0u);
    EXPECT_EQ(Challenge().kind, uint32_t(VerifyPicture));
    LockNet();
    // roomSize is 0 because SetUp cleared g_channelInfo and the challenge reply fills nothing.
    EXPECT_EQ(g_channelInfo.roomSize, 0) << "nothing after a challenge is read";
    UnlockNet();
    ASSERT_EQ(Enter(101, 97), 0u);
    EXPECT_EQ(Challenge().kind, 0u);
    LockNet();
    EXPECT_EQ(g_channelInfo.roomSize, 2);
    UnlockNet();
}

TEST_F(Account, EnterChannelRefusalsAndTimeoutCloseTheSlot) {
    script.channels[0].full = true;
    Rescript();
    ASSERT_EQ(Login(u"tester", u"tester"), 0u);
    ASSERT_EQ(ListChannels(1), 0u);

    struct Case { uint32_t channel; uint32_t code; const char16_t* text; } cases[] = {
        {101, ResLobbyFull, u"大厅人满"},
        {555, ResEnterChannelError, u"进入频道错误"},
    };
    for (const auto& c : cases) {
        // The hint and the challenge kind are seeded, so the test can show that a failed enter
        // clears both.
        LockNet();
        g_setupGameHint = 7;
        g_verifyChallenge.kind = 1;
        UnlockNet();
        EXPECT_EQ(Enter(c.channel), 1u);
        EXPECT_EQ(GetResultCode(), c.code);
        EXPECT_EQ(Str(GetResultText()), Str(c.text));
        EXPECT_FALSE(SlotState(SlotChannel).active);
        LockNet();
        EXPECT_EQ(g_setupGameHint, 0u);
        EXPECT_EQ(g_verifyChallenge.kind, 0u);
        UnlockNet();
    }

    stub::Rule silent;
    silent.dropFirst = -1;
    server.SetRule(MsgEnterChannel, silent);
    EXPECT_EQ(Enter(102, 0, 300), 1u);
    EXPECT_EQ(GetResultCode(), uint32_t(ResNetTimeout));
    EXPECT_FALSE(SlotState(SlotChannel).active);
}

TEST_F(Account, EnterWithoutASessionIsRefused) {
    // The login slot is opened without a login, so the list works but there is no session to enter
    // with.
    EnableServerSlot(SlotLogin, 1);
    ASSERT_EQ(ListChannels(1), 0u);
    EXPECT_EQ(Enter(101), 1u);
    EXPECT_EQ(GetResultCode(), uint32_t(ResNoUserInfo));
    EXPECT_EQ(Str(GetResultText()), u"获取用户信息失败");
}

TEST_F(Account, LeavingClosesTheSlotWhateverTheOutcome) {
    stub::Rule refuse;
    refuse.refuse = true;
    // A refusal code built for the leave message. The slot must close on this refusal as well as
    // on the time-out below.
    refuse.code = uint16_t(ServerResultCode(MsgLeaveChannel, 1));
    server.SetRule(MsgLeaveChannel, refuse);
    EnableServerSlot(SlotChannel, 1);
    EXPECT_EQ(NetLeaveChannel(1, nullptr, nullptr, 0, kDefaultTimeout), 1u);
    EXPECT_FALSE(SlotState(SlotChannel).active);

    stub::Rule silent;
    silent.dropFirst = -1;
    server.SetRule(MsgLeaveChannel, silent);
    EnableServerSlot(SlotChannel, 1);
    EXPECT_EQ(NetLeaveChannel(1, nullptr, nullptr, 0, 300), 1u);
    EXPECT_FALSE(SlotState(SlotChannel).active);
}

TEST_F(Account, RegisterThenLogIn) {
    // A new account gets the script's first user id when it logs in.
    ASSERT_EQ(NetRegister(u"newbie", u"pass1", u"n@example.org", 0, 1, nullptr, nullptr, 0, 10000), 0u);
    WireBytes want;
    want.field(u"newbie", 20).field(u"pass1", 20).field(u"n@example.org", 30).u32(0);
    EXPECT_EQ(LastBody(MsgRegister), want.b);
    EXPECT_EQ(Challenge().kind, 0u);
    ASSERT_EQ(Login(u"newbie", u"pass1"), 0u);
    EXPECT_EQ(UserId(), int32_t(script.firstUserId));

    // "tester" is a built-in account, so registering it is refused.
    EXPECT_EQ(NetRegister(u"tester", u"x", u"", 0, 1, nullptr, nullptr, 0, 10000), 1u);
    EXPECT_EQ(GetResultCode(), uint32_t(ResUserExists));
    EXPECT_EQ(Str(GetResultText()), u"该用户已经存在");
    EXPECT_EQ(Challenge().kind, 0u);
}

// The local run's stand-in keeps registered accounts in a file, so that they log in after
// the server restarts; the file holds no password.
TEST_F(Account, RegisteredAccountsOutliveARestartThroughTheAccountFile) {
    // The process id in the name keeps runs in parallel from sharing one file, and any file left
    // from an earlier run is removed first.
    const std::string file = std::string(TOLVEX_TEST_TMP) + "/accounts-" + std::to_string(getpid());
    std::filesystem::create_directories(TOLVEX_TEST_TMP);
    std::filesystem::remove(file);
    script.accountFile = file;
    Rescript();
    ASSERT_EQ(NetRegister(u"keeper", u"s3cret", u"", 0, 1, nullptr, nullptr, 0, 10000), 0u);
    {
        std::ifstream in(file);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        // One line for one account, with neither the password text nor its UTF-16LE hex, and no
        // read permission for others.
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        EXPECT_EQ(text.find("s3cret"), std::string::npos) << text;
        EXPECT_EQ(text.find("7300330063007200650074"), std::string::npos) << text;  // as UTF-16LE
        EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::others_read,
                  std::filesystem::perms::none);
    }
    // Lines that cannot be read, or that name a built-in account, are passed over.
    std::ofstream(file, std::ios::app) << "zz 5 00 11\n"
                                       << "740065007300740065007200 30000 00 "  // "tester"
                                       << std::string(64, '0') << "\n";

    Rescript();  // a restart: the state is new and reads the file
    // The restored account still checks its password.
    EXPECT_EQ(Login(u"keeper", u"wrong"), 1u);
    ASSERT_EQ(Login(u"keeper", u"s3cret"), 0u);
    EXPECT_EQ(UserId(), int32_t(script.firstUserId));
    // The line naming "tester" is passed over, so the built-in account keeps user 10001 and its
    // own password.
    ASSERT_EQ(Login(u"tester", u"tester"), 0u);
    EXPECT_EQ(UserId(), 10001);
    // The name read back from the file still counts as taken.
    EXPECT_EQ(NetRegister(u"keeper", u"x", u"", 0, 1, nullptr, nullptr, 0, 10000), 1u);  // still taken
    ASSERT_EQ(NetRegister(u"second", u"pw", u"", 0, 1, nullptr, nullptr, 0, 10000), 0u);
    ASSERT_EQ(Login(u"second", u"pw"), 0u);
    EXPECT_EQ(UserId(), int32_t(script.firstUserId + 1));  // ids go on after the file's
    std::filesystem::remove(file);
}

TEST_F(Account, RegisterWithAChallengeAndWhenClosed) {
    // Registration now answers first with code challenge 8080, and the account is created only
    // when the code is sent back.
    script.registerVerify = stub::Verify::Code;
    script.registerCode = 8080;
    Rescript();
    ASSERT_EQ(NetRegister(u"second", u"pw", u"", 0, 1, nullptr, nullptr, 0, 10000), 0u);
    VerifyChallenge c = Challenge();
    EXPECT_EQ(c.kind, uint32_t(VerifyCode));
    EXPECT_EQ(c.code, 8080u);
    EXPECT_EQ(Login(u"second", u"pw"), 1u) << "not registered before the code came back";
    ASSERT_EQ(NetRegister(u"second", u"pw", u"", c.code, 1, nullptr, nullptr, 0, 10000), 0u);
    ASSERT_EQ(Login(u"second", u"pw"), 0u);

    script.registrationClosed = true;
    Rescript();
    LockNet();
    // A challenge kind is seeded, so the test can show the refused registration clearing it.
    g_verifyChallenge.kind = 2;
    UnlockNet();
    EXPECT_EQ(NetRegister(u"third", u"pw", u"", 0, 1, nullptr, nullptr, 0, 10000), 1u);
    EXPECT_EQ(GetResultCode(), uint32_t(ResRegisterClosed));
    EXPECT_EQ(Str(GetResultText()), u"服务器关闭注册");
    EXPECT_EQ(Challenge().kind, 0u) << "a failed registration clears the challenge";
}

TEST_F(Account, ChallengeRepliesCutShortFailTheLoginAndLeaveTheSessionAlone) {
    stub::Rule cut;
    cut.hasBody = true;
    cut.body = {0, 0, 0, 0, 1, 2, 3};  // kind 0, then a session id cut short
    server.SetRule(MsgLogin, cut);
    EXPECT_EQ(Login(u"tester", u"tester"), 1u) << "a success without its session is no login";
    // A reply too short to hold its session is reported with the time-out code.
    EXPECT_EQ(GetResultCode(), uint32_t(ResNetTimeout));
    EXPECT_EQ(SessionId(), -1);
    EXPECT_EQ(UserId(), -1);
}

TEST_F(Account, EveryRefusalOfTheGroupGivesItsText) {
    // Each message's refusal codes share one low byte: 00 for register, 01 for login, 02 for
    // enter, 05 for version. The high byte picks the reason, and each code has its own text.
    struct Case { uint16_t id; uint32_t code; const char16_t* text; } cases[] = {
        {MsgRegister, 0x1100, u"服务器内部错误"},
        {MsgRegister, 0x1200, u"该用户已经存在"},
        {MsgRegister, 0x1300, u"服务器关闭注册"},
        {MsgLogin, 0x1101, u"用户名或者密码错误"},
        {MsgLogin, 0x1201, u"版本太老，服务器拒绝登陆"},
        {MsgLogin, 0x1301, u"服务器内部错误"},
        {MsgLogin, 0x1401, u"已被禁止登录"},
        {MsgEnterChannel, 0x1102, u"进入频道错误"},
        {MsgEnterChannel, 0x1202, u"获取用户信息失败"},
        {MsgEnterChannel, 0x1302, u"获取用户权限失败"},
        {MsgEnterChannel, 0x1402, u"大厅人满"},
        {MsgVersionCheck, 0x1105, u"版本太老，请下载新版本"},
    };
    for (const auto& c : cases) {
        stub::Rule refuse;
        refuse.refuse = true;
        refuse.code = uint16_t(c.code);
        // Clearing the previous case's rule lets only this message be refused.
        server.ClearRules();
        server.SetRule(c.id, refuse);
        uint32_t result = 0;
        switch (c.id) {
        case MsgRegister: result = NetRegister(u"u", u"p", u"", 0, 1, nullptr, nullptr, 0, 10000); break;
        case MsgLogin: result = Login(u"tester", u"tester"); break;
        // No login comes first; the refusal rule answers the enter request directly.
        case MsgEnterChannel: result = NetEnterChannel(101, 0, 0, nullptr, nullptr, 1, nullptr, nullptr, 0, 10000); break;
        default: result = NetCheckVersion(kClientVersion, 1, nullptr, nullptr, 0, 6000); break;
        }
        EXPECT_EQ(result, 1u) << std::hex << c.code;
        EXPECT_EQ(GetResultCode(), c.code);
        EXPECT_EQ(Str(GetResultText()), Str(c.text)) << std::hex << c.code;
    }
}

}  // namespace
