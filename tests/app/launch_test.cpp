// The launch command line as the match service, a replay launch and a user start it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/LaunchCommandLine.h"
#include "tests/support/ProgramFolder.h"

namespace {

// The guard is scoped by user and display: a display of our own keeps parallel tests apart,
// and the test's runtime folder (also standing for the guard's fixed places) keeps the
// guard's locks out of the user's.
class LaunchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const std::string display = ":launch-test-" + std::to_string(getpid());
        setenv("DISPLAY", display.c_str(), 1);
        setenv("XDG_RUNTIME_DIR", testsupport::TestRuntimeFolder().c_str(), 1);
        setenv("TOLVEX_GUARD_ROOT", testsupport::TestRuntimeFolder().c_str(), 1);
    }
    uint32_t Parse(const std::string& line) {
        buffer_.assign(line.begin(), line.end());
        buffer_.push_back(0);
        return ParseCommandLine(buffer_.data());
    }
    std::vector<char> buffer_;
};

struct LaunchCase {
    const char* line;  // null: no command line at all
    uint32_t result;
    int32_t mode;
    const char* sessionId;
    int32_t playerIndex;
    const char* file;
};

TEST_F(LaunchTest, SwitchTable) {
    const LaunchCase cases[] = {
        {nullptr, 1, 9, "", 0, ""},
        {"", 1, 9, "", 0, ""},
        {"-fullscreen", 1, 9, "", 0, ""},
        {"/G:0 /S:abc /M:1", 0, 0, "abc", 1, ""},
        {"/G:0 /S:abc /M:7", 0, 0, "abc", 1, ""},
        {"/G:0 /S:abc /M:0", 0, 0, "abc", 0, ""},
        {"/G:0 /S:abc", 1, 0, "abc", 0, ""},
        {"/G:0 /S:abc /X:1", 1, 0, "abc", 0, ""},
        {"/G:0", 1, 0, "", 0, ""},
        {"/G:x", 1, 0, "", 0, ""},
        {"/G:1 /F:D:\\rep\\a.rpl", 0, 1, "", 0, "D:\\rep\\a.rpl"},
        {"/G:1 /F:/home/me/My Replays/a.evp", 0, 1, "", 0, "/home/me/My"},
        {"/G:1", 1, 1, "", 0, ""},
        {"/G:1 /S:abc", 1, 1, "", 0, ""},
        {"/G:5 /F:x.evp", 0, 5, "", 0, "x.evp"},
        {"/S:abc /G:0 /M:0", 1, 0, "", 0, ""},
        {"/F:a.evp /G:1", 1, 1, "", 0, ""},
        {"/G:0 /M:1 /S:abc", 1, 0, "abc", 0, ""},
        {"tolvex /G:0 /S:s-1 /M:1 trailing", 0, 0, "s-1", 1, ""},
        {"/G:99999999999 /F:a", 0, INT32_MAX, "", 0, "a"},
    };
    for (const LaunchCase& c : cases) {
        SCOPED_TRACE(c.line ? c.line : "(null)");
        const uint32_t result = c.line ? Parse(c.line) : ParseCommandLine(nullptr);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(g_launchMode, c.mode);
        EXPECT_STREQ(g_launchSessionId, c.sessionId);
        EXPECT_EQ(g_launchPlayerIndex, c.playerIndex);
        EXPECT_STREQ(g_launchFile, c.file);
    }
}

TEST_F(LaunchTest, ReplayLaunchSelectsTheFirstCatalogueGame) {
    ASSERT_EQ(Parse("/G:1 /F:a.evp"), 0u);
    EXPECT_EQ(g_launchGame.gameId, 0);
    EXPECT_EQ(std::u16string(g_launchGame.romName), u"kof97");
    EXPECT_EQ(std::u16string(g_launchGame.coreSuffix), u"");
    EXPECT_EQ(std::u16string(g_launchGame.displayName), u"拳皇97");
    EXPECT_EQ(g_launchGame.reserved, 0u);

    // A replay launch without its file leaves the selection empty.
    Parse("/G:1");
    EXPECT_EQ(g_launchGame.romName, nullptr);
}

TEST_F(LaunchTest, ValuesAreCutToTheirFields) {
    const std::string session(300, 's');
    ASSERT_EQ(Parse("/G:0 /S:" + session + " /M:1"), 0u);
    EXPECT_EQ(std::string(g_launchSessionId), session.substr(0, kLaunchSessionIdBytes - 1));
    EXPECT_EQ(g_launchPlayerIndex, 1);

    const std::string file(600, 'f');
    ASSERT_EQ(Parse("/G:1 /F:" + file), 0u);
    EXPECT_EQ(std::string(g_launchFile), file.substr(0, kLaunchFileBytes - 1));

    // A cut never ends inside a UTF-8 character: 510 bytes then a 3-byte character.
    const std::string wide = std::string(510, 'a') + "录像";
    ASSERT_EQ(Parse("/G:1 /F:" + wide), 0u);
    EXPECT_EQ(std::string(g_launchFile), std::string(510, 'a'));
}

TEST_F(LaunchTest, ValuesAreEndedInTheCommandLine) {
    char line[] = "/G:0 /S:abc /M:1";
    ASSERT_EQ(ParseCommandLine(line), 0u);
    EXPECT_STREQ(line, "/G:0");
    EXPECT_STREQ(line + 5, "/S:abc");
}

TEST_F(LaunchTest, RecordsStartUnfetched) {
    EXPECT_EQ(g_teamMatchInfo.channelServerId, -1);
    EXPECT_EQ(g_teamMatchInfo.roomId, -1);
    EXPECT_EQ(g_teamMatchInfo.roomPassword, -1);
    EXPECT_EQ(g_teamMatchInfo.fetched, 0);
    EXPECT_EQ(g_teamMatchInfo.joined, 0);
    EXPECT_STREQ(g_apiGameInfo.user, "");
    EXPECT_STREQ(g_apiGameInfo.password, "");
    EXPECT_EQ(g_apiGameInfo.gameId, -1);
    EXPECT_EQ(g_apiGameInfo.fetched, 0);
    EXPECT_EQ(g_apiGameInfo.round, -1);
}

// Within the process that holds the guard a second parse is no second copy.
TEST_F(LaunchTest, TheHolderIsNotAnotherCopy) {
    EXPECT_FALSE(ActivateRunningInstance());
    EXPECT_FALSE(ActivateRunningInstance());
    EXPECT_EQ(Parse("/G:0 /S:a /M:0"), 0u);
}

}  // namespace
