// Start-up and shutdown order, failed starts and the login-server choice, without a
// display: a failed start must leave no thread behind.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/ProgramFolder.h"
#include "StepRecorder.h"
#include "net/MessageLayer.h"
#include "net/ResultCode.h"
#include "base/Config.h"
#include "base/LaunchCommandLine.h"
#include "app/TvxLiveMain.h"

namespace {

using testapp::Names;

// Each test checks the steps Init or Shutdown recorded and compares the thread count with the
// count taken before the test, so a thread left behind by a failed start shows up as a difference.
class StartupTest : public ::testing::Test {
protected:
    // Runs once for the whole suite: with DISPLAY unset, creating the device cannot reach an X
    // server, and NoDisplayLeavesNoThread depends on that. Every test then runs in the one folder
    // that MakeProgramFolder makes here.
    static void SetUpTestSuite() {
        unsetenv("DISPLAY");
        testsupport::ClearProgramSwitches();
        setenv("TOLVEX_NO_MSGBOX", "1", 1);
        std::filesystem::current_path(testsupport::MakeProgramFolder("startup", false));
    }
    // Resetting the launch mode, the match-record flag and the error text before each test keeps a
    // result from depending on which test ran before it.
    void SetUp() override {
        threadsBefore_ = testsupport::ThreadCount();
        g_launchMode = kLaunchOrdinary;
        g_matchRecordSent = 0;
        // A zero in the first element empties the text, because ErrorText reads the buffer only up
        // to its first zero.
        g_liveMain.errorText[0] = 0;
        // The server choice is tested on its own below; here it must not depend on DNS.
        recorder_.Force("ChooseLoginServer", 0);
    }
    std::u16string ErrorText() const { return g_liveMain.errorText; }

    testapp::StepRecorder recorder_;
    size_t threadsBefore_ = 0;
};

// A failed settings load makes Init return -1 and set the error text, and only the curl set-up and
// clean-up surround MigrateConfig and LoadConfig, so no service step runs at all.
TEST_F(StartupTest, UnreadableSettingsStartNothing) {
    recorder_.Force("LoadConfig", -1);
    EXPECT_EQ(g_liveMain.Init(), -1);
    EXPECT_EQ(ErrorText(), u"Config.xml Error");
    EXPECT_EQ(recorder_.steps(),
              (Names{"curl_global_init", "MigrateConfig", "LoadConfig", "curl_global_cleanup"}));
    EXPECT_EQ(testsupport::ThreadCount(), threadsBefore_);
}

// The recorded steps are the whole kServicesUp list followed by the whole kServicesDown list, so
// whatever started before the forced NetInit failure is also stopped.
TEST_F(StartupTest, NetworkFailureStopsWhatStarted) {
    recorder_.Force("NetInit", 1);
    EXPECT_EQ(g_liveMain.Init(), 1);
    EXPECT_EQ(recorder_.steps(), testapp::Join({testapp::kServicesUp, testapp::kServicesDown}));
    EXPECT_FALSE(ErrorText().empty());
    EXPECT_EQ(testsupport::ThreadCount(), threadsBefore_);
}

// A failed server choice records the same steps as a failed NetInit: the network is still started
// and then stopped again.
TEST_F(StartupTest, NoServerStillStartsTheNetworkThenStops) {
    recorder_.Force("ChooseLoginServer", 1);
    EXPECT_EQ(g_liveMain.Init(), 1);
    EXPECT_EQ(recorder_.steps(), testapp::Join({testapp::kServicesUp, testapp::kServicesDown}));
    EXPECT_EQ(testsupport::ThreadCount(), threadsBefore_);
}

// A failed GUI creation records CreateDeviceAndGui between the services going up and going down,
// and CheckCompanionPrograms runs after the services are down.
TEST_F(StartupTest, GuiFailureStopsWhatStarted) {
    recorder_.Force("CreateDeviceAndGui", 1);
    EXPECT_EQ(g_liveMain.Init(), 1);
    EXPECT_EQ(recorder_.steps(),
              testapp::Join({testapp::kServicesUp, {"CreateDeviceAndGui"},
                             testapp::kServicesDown, {"CheckCompanionPrograms"}}));
    EXPECT_EQ(testsupport::ThreadCount(), threadsBefore_);
}

// No display: the device cannot be created; the start ends cleanly with its error.
TEST_F(StartupTest, NoDisplayLeavesNoThread) {
    // No step is forced here; the missing DISPLAY alone makes the device creation fail, which is
    // why the error text is the GUI one.
    EXPECT_EQ(g_liveMain.Init(), 1);
    EXPECT_EQ(ErrorText(), u"CEGUIInit() Failed");
    EXPECT_EQ(g_liveMain.GetDevice(), nullptr);
    EXPECT_EQ(recorder_.steps(),
              testapp::Join({testapp::kServicesUp, {"CreateDeviceAndGui"},
                             testapp::kServicesDown, {"CheckCompanionPrograms"}}));
    EXPECT_EQ(testsupport::ThreadCount(), threadsBefore_);
    g_liveMain.DestroyDeviceAndGui();
}

// In a replay launch the steps end with curl_global_cleanup, so CheckCompanionPrograms, which is
// last after a GUI failure in an ordinary launch, does not run.
TEST_F(StartupTest, ReplayLaunchSkipsTheCompanionCheck) {
    g_launchMode = kLaunchReplay;
    recorder_.Force("CreateDeviceAndGui", 1);
    g_liveMain.Init();
    EXPECT_EQ(recorder_.steps().back(), "curl_global_cleanup");
}

TEST_F(StartupTest, FinalMatchStateIsReportedBeforeCurlIsReleased) {
    g_launchMode = kLaunchMatchService;
    g_matchRecordSent = 1;
    g_liveMain.Shutdown();
    Names expected = testapp::kShutdown;
    // end() - 1 inserts before the last element, so a kShutdown list of {..., X} becomes {...,
    // ReportGameState, X}.
    expected.insert(expected.end() - 1, "ReportGameState");
    EXPECT_EQ(recorder_.steps(), expected);

    // Any other launch, or no recording sent, reports nothing.
    for (auto [mode, sent] : {std::pair{kLaunchMatchService, 0}, std::pair{kLaunchOrdinary, 1}}) {
        // The steps are cleared before each round, so each round's list is compared by itself.
        recorder_.Clear();
        g_launchMode = mode;
        g_matchRecordSent = uint8_t(sent);
        g_liveMain.Shutdown();
        EXPECT_EQ(recorder_.steps(), testapp::kShutdown);
    }
}

struct Server {
    const char* host;
    int32_t port;
};

// Only these names resolve; no name server is asked.
bool FakeLookup(const char* name, std::string& dotted) {
    // Any other name returns false and leaves dotted as it was, so for ChooseLoginServer that name
    // does not resolve.
    if (std::string(name) == "localhost") dotted = "127.0.0.1";
    else if (std::string(name) == "login.example") dotted = "192.0.2.7";
    else return false;
    return true;
}

// SetUp loads the settings with a null second argument and installs FakeLookup; TearDown passes
// nullptr to SetHostLookup, so FakeLookup does not stay installed after the test.
class ServerChoiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        LoadConfig(&g_config, nullptr);
        SetHostLookup(&FakeLookup);
    }
    void TearDown() override { SetHostLookup(nullptr); }
    // Servers sets serverCount to the full size of the list but writes only the first 16 entries
    // into the arrays.
    void Servers(std::initializer_list<Server> list) {
        g_config.serverCount = int8_t(list.size());
        int i = 0;
        for (const Server& s : list) {
            if (i < 16) {
                std::strcpy(g_config.serverIps[i], s.host);
                g_config.serverPorts[i] = s.port;
            }
            ++i;
        }
    }
    void Backup(const char* host, int32_t port, char flag) {
        std::strcpy(g_config.backupServerHost, host);
        g_config.backupServerPort = port;
        g_config.backupServerFlag = uint8_t(flag);
    }
};

// The first entry does not resolve and the second does, so the second is chosen and the call
// returns 0.
TEST_F(ServerChoiceTest, FirstResolvingServerWins) {
    Servers({{"nosuch.invalid", 1000}, {"localhost", 2000}, {"login.example", 3000}});
    EXPECT_EQ(ChooseLoginServer(), 0u);
    EXPECT_STREQ(g_config.serverHost, "127.0.0.1");
    EXPECT_EQ(g_config.serverPort, 2000);
    // Every entry was resolved in place, also after the choice.
    EXPECT_STREQ(g_config.serverIps[0], "nosuch.invalid");
    EXPECT_STREQ(g_config.serverIps[1], "127.0.0.1");
    EXPECT_STREQ(g_config.serverIps[2], "192.0.2.7");
}

TEST_F(ServerChoiceTest, AConfiguredServerWinsOverTheBackup) {
    Servers({{"10.0.0.1", 1000}});
    Backup("localhost", 4000, 'B');
    EXPECT_EQ(ChooseLoginServer(), 0u);
    EXPECT_STREQ(g_config.serverHost, "10.0.0.1");
    EXPECT_EQ(g_config.serverPort, 1000);
}

// With flag 'B' the backup is used once the list fails; with flag 'L' the call returns 1 and sets
// result code 0x102.
TEST_F(ServerChoiceTest, TheBackupServesOnlyWithItsFlag) {
    Servers({{"nosuch.invalid", 1000}});
    Backup("localhost", 4000, 'B');
    EXPECT_EQ(ChooseLoginServer(), 0u);
    EXPECT_STREQ(g_config.serverHost, "127.0.0.1");
    EXPECT_EQ(g_config.serverPort, 4000);

    Servers({{"nosuch.invalid", 1000}});
    Backup("10.0.0.9", 4000, 'L');
    // These values are set beforehand so the test can show that a failed choice leaves the host
    // and port untouched.
    std::strcpy(g_config.serverHost, "before");
    g_config.serverPort = 7;
    EXPECT_EQ(ChooseLoginServer(), 1u);
    EXPECT_STREQ(g_config.serverHost, "before");
    EXPECT_EQ(g_config.serverPort, 7);
    EXPECT_EQ(GetResultCode(), 0x102u);
}

// A count of 17 fails when all 16 stored entries fail to resolve. A count of -3 fails even though
// entry 0 holds a dotted address, so no entry is tried.
TEST_F(ServerChoiceTest, OnlySixteenServersAreTried) {
    Servers({});
    g_config.serverCount = 17;
    for (int i = 0; i < 16; ++i) std::strcpy(g_config.serverIps[i], "nosuch.invalid");
    EXPECT_EQ(ChooseLoginServer(), 1u);

    g_config.serverCount = -3;
    std::strcpy(g_config.serverIps[0], "10.0.0.1");
    EXPECT_EQ(ChooseLoginServer(), 1u);
}

}  // namespace
