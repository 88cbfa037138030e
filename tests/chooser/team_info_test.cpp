// FetchTeamInfo against the stand-in API server: the replies it takes, the ones it refuses
// (members of another type included), and how often it asks.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "matchstate/ScorewireCalls.h"
#include "base/LaunchCommandLine.h"
#include "stubs/web-server/WebServer.h"
#include "tests/support/ApiReply.h"
#include "ui/entry/TeamInfo.h"

namespace fs = std::filesystem;

namespace {

const char kPath[] = "/api/getTeamInfo";

const auto Reply = testsupport::ApiReply;

// Each test starts the web server and writes config.ini with that server's URL. It then points the
// library path at the copied library and resets the team state, the player index to 1, the session
// id to S-7 and the call counter.
class TeamInfoTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // curl's global setup and cleanup run once for the whole suite, around every test's
        // requests.
        curl_global_init(CURL_GLOBAL_DEFAULT);
        folder_ = fs::path(TOLVEX_TEST_TMP) / ("team-info-" + std::to_string(getpid()));
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        fs::copy_file(SCOREWIRE_LIBRARY, folder_ / "libscorewire.so");
    }
    static void TearDownTestSuite() {
        // The library path is cleared before the folder holding the copied library is removed.
        SetScorewireLibraryPath("");
        fs::remove_all(folder_);
        curl_global_cleanup();
    }
    void SetUp() override {
        ASSERT_TRUE(web.Start());
        // Written again for every test, so the URL always names the server this test started.
        std::ofstream(folder_ / "config.ini")
            << "[APISERVER]\r\nURL=" << web.BaseUrl() << "\r\nTIMEOUT=5000\r\n";
        SetScorewireLibraryPath((folder_ / "libscorewire.so").string());
        g_teamMatchInfo = TeamMatchInfo();
        g_launchPlayerIndex = 1;
        std::snprintf(g_launchSessionId, sizeof g_launchSessionId, "%s", "S-7");
        ResetTeamInfoCalls();
    }
    void TearDown() override {
        web.Stop();
        g_teamMatchInfo = TeamMatchInfo();
        g_launchPlayerIndex = 0;
    }

    static fs::path folder_;
    webstub::WebServer web;
};
fs::path TeamInfoTest::folder_;

TEST_F(TeamInfoTest, AGoodReplyFillsTheTeamMatch) {
    web.Script(kPath, webstub::Answer(200, Reply(R"({"room_id":12,"room_pwd":3456,"channel_svr_id":701})")));
    ASSERT_TRUE(FetchTeamInfo());
    EXPECT_EQ(g_teamMatchInfo.roomId, 12);
    EXPECT_EQ(g_teamMatchInfo.roomPassword, 3456);
    EXPECT_EQ(g_teamMatchInfo.channelServerId, 701);
    EXPECT_EQ(g_teamMatchInfo.fetched, 1);
    auto asked = web.RequestsTo(kPath);
    ASSERT_FALSE(asked.empty());
    // The session id set in SetUp is sent as the sid query value.
    EXPECT_EQ(asked.back().Query("sid"), "S-7");
    // Once fetched, no further request is made.
    const size_t before = web.RequestsTo(kPath).size();
    EXPECT_TRUE(FetchTeamInfo());
    EXPECT_EQ(web.RequestsTo(kPath).size(), before);
}

TEST_F(TeamInfoTest, RefusedRepliesAnswerFalse) {
    // A reply is taken only when code is the number 0, data is a string holding JSON, and all
    // three fields are integers within range. Deep nesting is refused as well, and any refusal
    // leaves the team state at its defaults.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"not json", "room 12"},
        {"code not 0", R"({"code":3,"data":"{}"})"},
        {"code a string", R"({"code":"0","data":"{\"room_id\":1}"})"},
        {"data an object", R"({"code":0,"data":{"room_id":1}})"},
        {"inner not json", Reply("{room")},
        {"room id a string", Reply(R"({"room_id":"12","room_pwd":1,"channel_svr_id":2})")},
        {"password an array", Reply(R"({"room_id":12,"room_pwd":[1],"channel_svr_id":2})")},
        {"server a fraction", Reply(R"({"room_id":12,"room_pwd":1,"channel_svr_id":2.5})")},
        {"server too large", Reply(R"({"room_id":12,"room_pwd":1,"channel_svr_id":9999999999})")},
        {"nested too deep", std::string(200, '[') + std::string(200, ']')},
    };
    for (const auto& [what, body] : cases) {
        SCOPED_TRACE(what);
        // The counter is reset for each case, so each case's call is one that asks the server.
        ResetTeamInfoCalls();
        web.Script(kPath, webstub::Answer(200, body));
        EXPECT_FALSE(FetchTeamInfo());
        EXPECT_EQ(g_teamMatchInfo.fetched, 0);
        EXPECT_EQ(g_teamMatchInfo.channelServerId, TeamMatchInfo().channelServerId);
    }
}

TEST_F(TeamInfoTest, AsksOnTheFirstAndEveryFifthCall) {
    web.Script(kPath, webstub::Answer(200, R"({"code":1})"));
    for (int call = 1; call <= 11; ++call) EXPECT_FALSE(FetchTeamInfo());
    EXPECT_EQ(web.RequestsTo(kPath).size(), 3u);  // calls 1, 6 and 11
    // The player query value is the launch player index, set to 1 in SetUp.
    EXPECT_EQ(web.RequestsTo(kPath).back().Query("player"), "1");

    // An unreachable server is a plain false too.
    web.Stop();
    // The counter is reset so this call asks again, now against a stopped server.
    ResetTeamInfoCalls();
    EXPECT_FALSE(FetchTeamInfo());
}

}  // namespace
