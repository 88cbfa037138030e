// The tournament reporting on the recording stand-in of libscorewire.so, fed with pairs
// of match-state records: round starts and ends, draws, the round target, the press
// requests, co-operative titles; the kof97 result document decoded back to its JSON text;
// and once the real library against the stand-in web server.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "matchstate/Kof97Stats.h"
#include "matchstate/MatchState.h"
#include "matchstate/ScorewireCalls.h"
#include "matchstate/TournamentReport.h"
#include "base/Base64.h"
#include "base/LaunchCommandLine.h"
#include "stubs/scorewire-fake/FakeScorewireClient.h"
#include "stubs/web-server/WebServer.h"
#include "ui/game/PlayModeDispatch.h"
#include "ui/lobby/EnteringGame.h"

namespace fs = std::filesystem;

namespace {

using Calls = std::vector<std::string>;

// A versus record: round state, then per seat (wins, losses).
GameStateRecord Versus(uint32_t roundState, uint32_t w0, uint32_t l0, uint32_t w1, uint32_t l1) {
    // Zeroed first, so every field not set below, including the other match kinds' parts, reads as
    // 0.
    GameStateRecord r;
    std::memset(&r, 0, sizeof r);
    r.kind = kMatchVersus;
    r.roundState = roundState;
    // Marks the record as read by an installed reader; the two lines below put both seats in the
    // game.
    r.readerInstalled = 1;
    r.versus[0].wins = w0, r.versus[0].losses = l0, r.versus[0].inGame = 1;
    r.versus[1].wins = w1, r.versus[1].losses = l1, r.versus[1].inGame = 1;
    return r;
}

// Every test starts as a match-service launch for player 0 in session S1, with a round target of 3
// and all match flags down. The recording library logs each call as text, such as "state S1 0 50
// state" or "score S1 player round win lose".
class Reporting : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(api.Ok());
        g_launchMode = kLaunchMatchService;
        g_launchPlayerIndex = 0;
        std::strcpy(g_launchSessionId, "S1");
        g_apiGameInfo.round = 3;
        g_drawRounds = 0;
        g_matchFinished = 0;
        g_playerLeft = 0;
        g_playerJoined = 0;
    }
    void TearDown() override {
        g_launchMode = kLaunchOrdinary;
        g_apiGameInfo.round = -1;
        g_drawRounds = 0;
        g_matchFinished = 0;
        g_playerLeft = 0;
        g_playerJoined = 0;
    }
    // Loads the recording library from FAKE_SCOREWIRE_LIBRARY; SetUp stops at once if it did not
    // load.
    FakeScorewireClient api{FAKE_SCOREWIRE_LIBRARY};
};

// The round number counts seat 0's wins plus seat 1's wins plus g_drawRounds; draws add to player
// 0's wins and to player 1's losses. In "draw: neither loses", draws go from 1 to 2 and seat 0 has
// 1 win, so round = 1 + 0 + 2 = 3, win = 1 + 2 = 3 and lose = 0. True comes back for a round start
// (state 50) or a finished match (state 60).
TEST_F(Reporting, RoundStartsAndEndsAreReportedWithTheScore) {
    struct Case {
        const char* what;
        int player;
        int32_t target;
        uint32_t drawsBefore;
        GameStateRecord previous, current;
        bool result;
        Calls calls;
        uint32_t draws;
        uint8_t finished;
    } cases[] = {
        {"round starts", 0, 3, 0, Versus(0, 0, 0, 0, 0), Versus(1, 0, 0, 0, 0), true, {"state S1 0 50 state"}, 0, 1},
        {"2 -> 1 is a start", 1, 3, 0, Versus(2, 1, 0, 0, 1), Versus(1, 1, 0, 0, 1), true, {"state S1 1 50 state"}, 0, 1},
        {"seat 1 loses, player 0", 0, 3, 0, Versus(1, 0, 0, 0, 0), Versus(0, 1, 0, 0, 1), false,
         {"state S1 0 52 state", "score S1 0 1 1 0"}, 0, 0},
        {"seat 1 loses, player 1", 1, 3, 0, Versus(1, 0, 0, 0, 0), Versus(0, 1, 0, 0, 1), false,
         {"state S1 1 52 state", "score S1 1 1 0 1"}, 0, 0},
        {"a quit ends the round", 0, 3, 0, Versus(1, 1, 0, 0, 1), Versus(2, 1, 1, 1, 1), false,
         {"state S1 0 52 state", "score S1 0 2 1 1"}, 0, 0},
        {"2 -> 0 reports nothing", 0, 3, 0, Versus(2, 1, 1, 1, 1), Versus(0, 1, 1, 1, 1), false, {}, 0, 0},
        // A round without a single loser is a draw: a win of player 0, a loss of player 1.
        {"draw: both lose, player 0", 0, 3, 0, Versus(1, 0, 0, 0, 0), Versus(0, 0, 1, 0, 1), false,
         {"state S1 0 52 state", "score S1 0 1 1 1"}, 1, 0},
        {"draw: both lose, player 1", 1, 3, 0, Versus(1, 0, 0, 0, 0), Versus(0, 0, 1, 0, 1), false,
         {"state S1 1 52 state", "score S1 1 1 0 2"}, 1, 0},
        {"draw: neither loses", 0, 5, 1, Versus(1, 1, 0, 0, 1), Versus(0, 1, 0, 0, 1), false,
         {"state S1 0 52 state", "score S1 0 3 3 0"}, 2, 0},
        {"draw: a jump of 2", 1, 5, 0, Versus(1, 0, 0, 0, 0), Versus(0, 2, 0, 0, 2), false,
         {"state S1 1 52 state", "score S1 1 3 0 3"}, 1, 0},
        // Round target 2: a draw and a win of seat 0 finish the match, of seat 1 not.
        {"target: draw + seat 0 win", 0, 2, 1, Versus(1, 0, 0, 0, 0), Versus(0, 1, 0, 0, 1), true,
         {"state S1 0 52 state", "score S1 0 2 2 0", "state S1 0 60 state"}, 1, 1},
        {"target: draw + seat 1 win", 1, 2, 1, Versus(1, 0, 0, 0, 0), Versus(0, 0, 1, 1, 0), false,
         {"state S1 1 52 state", "score S1 1 2 1 1"}, 1, 0},
        {"target: seat 1 wins twice", 1, 2, 0, Versus(1, 0, 1, 1, 0), Versus(0, 0, 2, 2, 0), true,
         {"state S1 1 52 state", "score S1 1 2 2 0", "state S1 1 60 state"}, 0, 1},
        {"target unknown", 0, -1, 0, Versus(1, 5, 0, 0, 5), Versus(0, 6, 0, 0, 6), false,
         {"state S1 0 52 state", "score S1 0 6 6 0"}, 0, 0},
    };
    // With target 2, seat 0's single win plus the one draw reaches 2 and sends state 60. Seat 1's
    // single win does not reach it, since the draw counts as seat 1's loss. With target -1 the
    // match never finishes, even at 6 wins.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Reset clears the call log before each case; its argument is the answer the library
        // gives, and -1 makes the upload test's call fail.
        api.Reset(0);
        g_launchPlayerIndex = c.player;
        g_apiGameInfo.round = c.target;
        g_drawRounds = c.drawsBefore;
        g_matchFinished = 1;  // lowered by every change that is not a round start
        EXPECT_EQ(ReportMatchProgress(c.previous, c.current), c.result);
        EXPECT_EQ(api.Calls(), c.calls);
        EXPECT_EQ(g_drawRounds, c.draws);
        EXPECT_EQ(g_matchFinished, c.finished);
    }
}

// Even with nothing changed, records whose round state is 0 raise g_playerLeft, while a running
// round (state 1) does not; no call at all reaches the library in this test.
TEST_F(Reporting, RoundWaitRaisesStartEvenWithoutAChange) {
    struct Case {
        const char* what;
        GameStateRecord previous, current;
        uint8_t left;
    } cases[] = {
        {"equal, no round running", Versus(0, 1, 0, 0, 1), Versus(0, 1, 0, 0, 1), 1},
        {"equal, round running", Versus(1, 1, 0, 0, 1), Versus(1, 1, 0, 0, 1), 0},
    };
    // A co-operative pair: only seat 0's gain differs and the round state stays 0, so the result
    // is false, g_playerLeft is raised and nothing is reported.
    GameStateRecord coop0;
    std::memset(&coop0, 0, sizeof coop0);
    coop0.kind = kMatchCoop;
    GameStateRecord coop1 = coop0;
    coop1.coop[0].currentGain = 500;
    coop1.roundState = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_playerLeft = 0;
        EXPECT_FALSE(ReportMatchProgress(c.previous, c.current));
        EXPECT_EQ(g_playerLeft, c.left);
    }
    // A co-operative title never reports rounds, but asks for Start on every callback.
    g_playerLeft = 0;
    EXPECT_FALSE(ReportMatchProgress(coop0, coop1));
    EXPECT_EQ(g_playerLeft, 1);
    EXPECT_EQ(api.Calls(), Calls{});
}

// Only the seat equal to g_launchPlayerIndex counts. Going from 1 to 0 raises g_playerLeft, and 0
// to 1 raises g_playerJoined. The other seat, or a value of 2, raises neither.
// CheckMatchRoleChange gives true just when one of them was raised.
TEST_F(Reporting, OwnSeatLeavingOrEnteringTheGameAsksForAPress) {
    struct Case {
        int player;
        int seat;
        uint8_t before, after;
        uint8_t left, joined;
    } cases[] = {
        {0, 0, 1, 0, 1, 0}, {0, 0, 0, 1, 0, 1}, {1, 1, 1, 0, 1, 0}, {1, 1, 0, 1, 0, 1},
        {0, 1, 1, 0, 0, 0},  // the other player's seat
        {1, 0, 0, 1, 0, 0},
        {0, 0, 2, 0, 0, 0},  // only 0 and 1 count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "player " << c.player << " seat " << c.seat << " " << int(c.before)
                                        << "->" << int(c.after));
        g_launchPlayerIndex = c.player;
        g_playerLeft = 0;
        g_playerJoined = 0;
        // A running round whose only change is the seat's presence.
        GameStateRecord previous = Versus(1, 0, 0, 0, 0), current = previous;
        previous.versus[c.seat].inGame = c.before;
        current.versus[c.seat].inGame = c.after;
        EXPECT_FALSE(ReportMatchProgress(previous, current));
        EXPECT_EQ(g_playerLeft, c.left);
        EXPECT_EQ(g_playerJoined, c.joined);
        EXPECT_EQ(CheckMatchRoleChange(uint32_t(c.seat), previous, current), c.left || c.joined);
    }
    // Seat 2 is past both seats, so equal records give false there.
    EXPECT_FALSE(CheckMatchRoleChange(2, Versus(0, 0, 0, 0, 0), Versus(0, 0, 0, 0, 0)));
    EXPECT_EQ(api.Calls(), Calls{});
}

// The states are reported in order as 20, 30 and 22 for player 0. Room created and room joined
// clear g_enteringGame; ready leaves it at 1.
TEST_F(Reporting, RoomStatesCloseTheEnteringGamePopup) {
    for (int32_t state : {GameStateRoomCreated, GameStateRoomJoined, GameStateReady}) {
        SCOPED_TRACE(state);
        g_enteringGame = 1;
        EXPECT_TRUE(ReportGameState(state));
        EXPECT_EQ(g_enteringGame, state == GameStateReady ? 1 : 0);
    }
    EXPECT_EQ(api.Calls(), (Calls{"state S1 0 20 state", "state S1 0 30 state", "state S1 0 22 state"}));
}

TEST_F(Reporting, ReplayUploadSucceedsOnlyWhenTheServerTookIt) {
    // The library starts out accepting calls, so the first upload succeeds; after Reset(-1) the
    // log holds only the second, failed upload.
    EXPECT_TRUE(UploadMatchVideo("Replay/kof97/A_VS_B.evp"));
    api.Reset(-1);
    EXPECT_FALSE(UploadMatchVideo("Replay/kof97/A_VS_B.evp"));
    EXPECT_EQ(api.Calls(), Calls{"upload S1 0 Replay/kof97/A_VS_B.evp"});
}

// ---- The result document.

std::string DecodeDocument(const std::string& base64WithBars) {
    std::string text = base64WithBars;
    // Decoded Base64 is shorter than its text, so a buffer of the text's size is enough;
    // packedSize goes in as the room and comes back as the bytes written.
    std::vector<uint8_t> packed(text.size());
    uint32_t packedSize = uint32_t(packed.size());
    if (Base64Decode(text.data(), int32_t(text.size()), packed.data(), &packedSize) != 0) return "(not Base64)";
    std::vector<char> json(65536);
    // uncompress takes the room in size and leaves the inflated length there; 64 KiB is this
    // test's limit for the JSON.
    uLongf size = json.size();
    if (uncompress(reinterpret_cast<Bytef*>(json.data()), &size, packed.data(), packedSize) != Z_OK)
        return "(not zlib)";
    return std::string(json.data(), size);
}

// Adds a kof97 match reader and sets the current ROM name; the kof98 case below shows that
// ReportMatchResult sends nothing for another name.
class ResultDocument : public Reporting {
protected:
    void SetUp() override {
        Reporting::SetUp();
        ASSERT_EQ(InstallMatchReader(u"kof97", 2, 0), 0);
        // copy writes 5 units without a terminator, so index 5 is set to 0 by hand.
        std::u16string(u"kof97").copy(g_currentRomName, 5);
        g_currentRomName[5] = 0;
    }
    void TearDown() override {
        // Undone before the base class restores the launch state.
        RemoveMatchReader();
        g_currentRomName[0] = 0;
        Reporting::TearDown();
    }
    static GameStateRecord State() {
        GameStateRecord s;
        GetMatchState(&s);
        return s;
    }
    // The record's detail handle leads to the block the reader keeps; values written through it
    // show up in the next document.
    static Kof97Detail& Block(uint32_t handle) { return *reinterpret_cast<Kof97Detail*>(MatchDetailBlock(handle)); }
    // The document's Base64 text as the library got it.
    std::string SentData() {
        // Exactly one call must be logged: a result for S1, player 1, round -1. The rest of that
        // line is the Base64 text.
        const Calls calls = api.Calls();
        if (calls.size() != 1 || calls[0].rfind("result S1 1 -1 ", 0) != 0) return "(no result call)";
        return calls[0].substr(std::strlen("result S1 1 -1 "));
    }
};

TEST_F(ResultDocument, BothSeatsDetailStatisticsAsCompressedJson) {
    // Even with player index 1, "master" carries seat 0's block and "slave" carries seat 1's
    // untouched one.
    g_launchPlayerIndex = 1;
    const GameStateRecord record = State();
    ASSERT_EQ(record.hasDetail, 1);
    Kof97Detail& d = Block(record.versus[0].ownDetail);
    // In seat 0's Table 1 row, maxComboHits becomes MCH, damageDealt ATK, damageTaken DMG,
    // bestStreak MCW, oneVsThree 1V3, kills "K O" and deaths KOd.
    d.maxComboHits = 12;
    d.maxComboDamage = 0xFFFFFFFFu;  // u32 values are written as signed numbers
    d.damageDealt = 300;
    d.damageTaken = 250;
    d.bestStreak = 2;
    d.oneVsThree = 1;
    d.kills = 5;
    d.deaths = 3;
    // 5 × 3600 + 7 × 60 frames come out as "05:07", so 3600 frames make a minute and 60 frames a
    // second.
    d.averageMatchFrames = 5 * 3600 + 7 * 60;
    // Table 2 has one row for each picked character. RNS comes from picks, and RN1, RN2 and RN3
    // from asFirst, asSecond and asLast. The combo, damage, kill and death fields map as in Table
    // 1.
    Kof97CharacterEntry& kyo = d.characters[0];
    kyo.picks = 2, kyo.asFirst = 1, kyo.asSecond = 1;
    kyo.maxComboHits = 4, kyo.maxComboDamage = 80, kyo.damageDealt = 150, kyo.damageTaken = 90;
    kyo.kills = 3, kyo.deaths = 0x80000000u;
    d.characters[27].picks = 1;  // IORI
    d.characters[27].asLast = 1;
    // Seat 1 played no round: Table 1 still has its row, Table 2 is empty.
    ReportMatchResult(record);
    const std::string expected =
        R"({"master":[[{"1V3":"1","ATK":"300","AWT":"05:07","DMG":"250","K O":"5","KOd":"3","MCD":"-1",)"
        R"("MCH":"12","MCW":"2","MWT":"00:00"}],[{"1V3":"0","ATK":"150","DMG":"90","K O":"3",)"
        R"("KOd":"-2147483648","MCD":"80","MCH":"4","NAME":"KYO","RN1":"1","RN2":"1","RN3":"0","RNS":"2"},)"
        R"({"1V3":"0","ATK":"0","DMG":"0","K O":"0","KOd":"0","MCD":"0","MCH":"0","NAME":"IORI","RN1":"0",)"
        R"("RN2":"0","RN3":"1","RNS":"1"}]],"slave":[[{"1V3":"0","ATK":"0","AWT":"00:00","DMG":"0","K O":"0",)"
        R"("KOd":"0","MCD":"0","MCH":"0","MCW":"0","MWT":"00:00"}],[]]})"
        "\n";
    EXPECT_EQ(DecodeDocument(SentData()), expected);
}

// Neither a record without detail statistics nor a ROM named kof98 makes a call; overwriting 5
// units keeps the terminator at index 5.
TEST_F(ResultDocument, OnlyKof97WithDetailStatisticsReports) {
    GameStateRecord record = State();
    record.hasDetail = 0;
    ReportMatchResult(record);
    record.hasDetail = 1;
    std::u16string(u"kof98").copy(g_currentRomName, 5);
    ReportMatchResult(record);
    EXPECT_EQ(api.Calls(), Calls{});
}

TEST(DisplayTable, ValueAndConditionKinds) {
    const uint8_t u8v = 255, on8 = 1, off8 = 0;
    const int8_t i8v = -1;
    const uint16_t u16v = 65535, on16 = 7;
    const int16_t i16v = -2;
    const int32_t i32v = -3;
    const uint32_t u32v = 4000000000u, on32 = 0x10000, off32 = 0;
    const char16_t text[] = u"京";
    const StatsColumn columns[8] = {{u"a", 0}, {u"b", 1}, {u"c", 2}, {u"d", 3},
                                    {u"e", 4}, {u"f", 5}, {u"g", 6}, {u"h", 9}};
    const void* const cells[8] = {&u8v, &i8v, &u16v, &i16v, &i32v, &u32v, text, &u8v};
    const void* const unknownOnly[8] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &u8v};
    // on32 is 0x10000, whose low 16 bits are 0, so its row being shown means kind 5 reads all 32
    // bits. Kind 6 with that same value, and kind 2 with no condition pointer, give no row.
    const StatsRow rows[] = {
        {0, &on8, cells},         {1, &off8, cells},       {3, &on16, cells},  {5, &on32, cells},
        {4, &off32, cells},       {6, &on32, cells},       {2, nullptr, cells}, {0, &on8, unknownOnly},
    };
    // Column count, columns, row count and rows.
    const StatsTable table = {8, columns, uint32_t(std::size(rows)), rows};
    Json::Value out;
    DisplayTableToJson(table, out);
    const std::string row =
        R"({"a":"255","b":"-1","c":"65535","d":"-2","e":"-3","f":"-294967296","g":"\u4eac"})";
    // Shown: the 8-bit, the 16-bit and the 32-bit conditions; a row of no known column is left out.
    EXPECT_EQ(MatchResultText(out), "[" + row + "," + row + "," + row + "]\n");
}

// ---- Once through the real library to the stand-in web server.

class RealLibrary : public ::testing::Test {
protected:
    // Copies the real library into a folder named by process id under TOLVEX_TEST_TMP. A
    // config.ini next to it points the API server at the test web server with a 5000 timeout, and
    // the library is loaded from there.
    void SetUp() override {
        ASSERT_TRUE(web.Start());
        folder_ = fs::path(TOLVEX_TEST_TMP) / ("game-end-api-" + std::to_string(getpid()));
        fs::create_directories(folder_);
        fs::copy_file(SCOREWIRE_LIBRARY, folder_ / "libscorewire.so", fs::copy_options::overwrite_existing);
        std::ofstream(folder_ / "config.ini") << "[APISERVER]\r\nURL=" << web.BaseUrl() << "\r\nTIMEOUT=5000\r\n";
        SetScorewireLibraryPath((folder_ / "libscorewire.so").string());
        // Each of the four endpoints answers 200 with code 0.
        for (const char* path : {"/api/updateGameState", "/api/updateGameScore", "/api/updateGameResult",
                                 "/api/uploadGameRecord"})
            web.Script(path, webstub::Answer(200, R"({"code":0})"));
        g_launchMode = kLaunchMatchService;
        g_launchPlayerIndex = 1;
        // The space in the session id checks that it reaches the server's query intact.
        std::strcpy(g_launchSessionId, "s 9");
        // One draw before the score report; the server must see it in round and lose.
        g_drawRounds = 1;
    }
    void TearDown() override {
        SetScorewireLibraryPath("");
        g_launchMode = kLaunchOrdinary;
        g_launchPlayerIndex = 0;
        g_drawRounds = 0;
        web.Stop();
        std::error_code ec;
        // The error_code form keeps a failed removal from throwing out of TearDown.
        fs::remove_all(folder_, ec);
    }
    webstub::WebServer web;
    fs::path folder_;
};

TEST_F(RealLibrary, EachReportReachesTheApiServer) {
    // A round start arrives as state 50 for player 1.
    EXPECT_TRUE(ReportGameState(GameStateRoundStarted));
    EXPECT_TRUE(ReportGameScore(Versus(0, 2, 1, 1, 2)));
    ASSERT_EQ(InstallMatchReader(u"kof97", 2, 0), 0);
    std::u16string(u"kof97").copy(g_currentRomName, 5);
    g_currentRomName[5] = 0;
    // A fresh kof97 state, so the document's first row starts with 1V3 at 0.
    GameStateRecord record;
    GetMatchState(&record);
    ReportMatchResult(record);
    RemoveMatchReader();
    g_currentRomName[0] = 0;
    const fs::path replay = folder_ / "match.evp";
    std::ofstream(replay) << "replay bytes";
    EXPECT_TRUE(UploadMatchVideo(replay.string().c_str()));

    const auto state = web.RequestsTo("/api/updateGameState");
    ASSERT_EQ(state.size(), 1u);
    EXPECT_EQ(state[0].Query("sid"), "s 9");
    EXPECT_EQ(state[0].Query("player"), "1");
    EXPECT_EQ(state[0].Query("data"), "state");
    EXPECT_EQ(state[0].Query("state"), "50");
    const auto score = web.RequestsTo("/api/updateGameScore");
    ASSERT_EQ(score.size(), 1u);
    EXPECT_EQ(score[0].Query("round"), "4");  // 2 + 1 wins and a draw
    EXPECT_EQ(score[0].Query("win"), "1");
    EXPECT_EQ(score[0].Query("lose"), "3");  // the draw is player 1's loss
    const auto result = web.RequestsTo("/api/updateGameResult");
    ASSERT_EQ(result.size(), 1u);
    EXPECT_EQ(result[0].Query("round"), "-1");
    const std::string data = result[0].Query("data");
    // Base64 with its line feeds, URL-encoded on the way.
    EXPECT_NE(result[0].query.find("%0A"), std::string::npos);
    EXPECT_EQ(DecodeDocument(data).rfind(R"({"master":[[{"1V3":"0",)", 0), 0u) << DecodeDocument(data);
    const auto upload = web.RequestsTo("/api/uploadGameRecord");
    ASSERT_EQ(upload.size(), 1u);
    EXPECT_EQ(upload[0].Query("player"), "1");
    // The replay goes up as a single multipart part named record, holding the file's bytes.
    ASSERT_EQ(upload[0].parts.size(), 1u);
    EXPECT_EQ(upload[0].parts[0].name, "record");
    EXPECT_EQ(upload[0].parts[0].data, "replay bytes");
}

}  // namespace
