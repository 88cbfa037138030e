// Tests behind a proxy: a user's shell may name one (http_proxy, ALL_PROXY...), and libcurl
// would carry every fetch from the loopback stand-ins to it. Neither a program a test starts
// nor the test program's own fetches may go there. A recording stand-in plays the proxy and
// answers whatever reaches it with a text of its own, so a fetch that went through it shows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "stubs/web-server/WebServer.h"
#include "tests/support/ChildEnvironment.h"
#include "tests/support/ConfigTestUtil.h"
#include "tests/support/WaitLimit.h"
#include "tests/web/DownloadTestUtil.h"
#include "web/DlDlg.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using webstub::Answer;

// The names a user's shell sets for a proxy, in both cases where libcurl reads both.
const char* const kProxyNames[] = {"http_proxy",  "https_proxy", "HTTP_PROXY", "HTTPS_PROXY",
                                   "ALL_PROXY",   "all_proxy",   "ftp_proxy"};
// Where the child test of ATestProgramStartedBehindAProxyFetchesStraight fetches.
const char* const kProbeUrlName = "WEB_PROXY_TEST_PROBE_URL";

// The site and the proxy in front of it.
struct SiteBehindProxy {
    SiteBehindProxy() {
        EXPECT_TRUE(site.Start());
        EXPECT_TRUE(proxy.Start());
        site.Script("/probe.txt", Answer(200, "from the stand-in"));
        proxy.SetDefault(Answer(200, "through the proxy"));
    }
    ~SiteBehindProxy() {
        proxy.Stop();
        site.Stop();
    }
    std::string ProbeUrl() const { return site.BaseUrl() + "probe.txt"; }
    std::vector<std::string> ProxySettings() const {
        std::vector<std::string> entries;
        for (const char* name : kProxyNames)
            entries.push_back(std::string(name) + "=http://127.0.0.1:" + std::to_string(proxy.Port()));
        return entries;
    }
    // As a user's shell behind a proxy has them: loopback left out of the proxy.
    std::vector<std::string> ShellSettings() const {
        std::vector<std::string> entries = ProxySettings();
        entries.push_back("no_proxy=127.0.0.1,localhost");
        entries.push_back("NO_PROXY=127.0.0.1,localhost");
        return entries;
    }
    webstub::WebServer site;
    webstub::WebServer proxy;
};

// This process's environment with the proxy settings, as a shell behind a proxy gives it;
// the process's own settings are back as they were afterwards.
class ProxiesInThisProcess {
public:
    explicit ProxiesInThisProcess(const std::vector<std::string>& entries) {
        for (const std::string& entry : entries) {
            const std::string name = entry.substr(0, entry.find('='));
            const char* old = std::getenv(name.c_str());
            saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
            setenv(name.c_str(), entry.c_str() + name.size() + 1, 1);
        }
    }
    ~ProxiesInThisProcess() {
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

struct Outcome {
    int status = -1;     // exit code; -1 when it did not end normally in time
    std::string output;  // stdout and stderr
};

// Runs program with args and the environment, its output into a file of the test's.
Outcome RunProgram(const std::string& program, std::vector<std::string> args, char* const* envp) {
    const fs::path log = fs::path(TOLVEX_TEST_TMP) / ("proxy-probe-" + std::to_string(getpid()) + ".log");
    fs::create_directories(log.parent_path());
    args.insert(args.begin(), program);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    Outcome outcome;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        outcome.output = "cannot start " + program;
        return outcome;
    }
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + testsupport::kWaitLimit;
    pid_t ended = 0;
    while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (ended == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        outcome.output = program + " did not end within the wait limit\n";
    } else if (WIFEXITED(status)) {
        outcome.status = WEXITSTATUS(status);
    }
    outcome.output += cfgtest::ReadFile(log.string());
    fs::remove(log);
    return outcome;
}

// A program started with a ChildEnvironment fetches from the stand-in directly although the
// test's own environment names a proxy; one the test names itself still reaches it, as the
// user's proxy reaches the product, whatever the shell leaves out of its own proxy, unless
// the test leaves it out too.
TEST(ProxySettings, AProgramATestStartsReachesTheLoopbackStandIns) {
    SiteBehindProxy net;
    const ProxiesInThisProcess shell(net.ShellSettings());

    const testsupport::ChildEnvironment env;
    Outcome probe = RunProgram(WEB_FETCH_PROBE, {net.ProbeUrl()}, env.envp());
    EXPECT_EQ(probe.status, 0) << probe.output;
    EXPECT_EQ(probe.output, "from the stand-in\n");
    EXPECT_EQ(net.proxy.RequestCount(), 0u);
    EXPECT_EQ(net.site.RequestsTo("/probe.txt").size(), 1u);

    const testsupport::ChildEnvironment named({net.ProxySettings().front()});
    probe = RunProgram(WEB_FETCH_PROBE, {net.ProbeUrl()}, named.envp());
    EXPECT_EQ(probe.output, "through the proxy\n");
    EXPECT_EQ(net.proxy.RequestCount(), 1u);
    EXPECT_EQ(net.site.RequestsTo("/probe.txt").size(), 1u);

    const testsupport::ChildEnvironment leftOut({net.ProxySettings().front(), "no_proxy=127.0.0.1"});
    probe = RunProgram(WEB_FETCH_PROBE, {net.ProbeUrl()}, leftOut.envp());
    EXPECT_EQ(probe.output, "from the stand-in\n");
    EXPECT_EQ(net.proxy.RequestCount(), 1u);
    EXPECT_EQ(net.site.RequestsTo("/probe.txt").size(), 2u);
}

// Started by the test below with the proxy settings and the address in its environment;
// alone, it fetches from a stand-in of its own.
TEST(ProxySettings, InProcessFetchGoesStraightToTheStandIn) {
    std::optional<SiteBehindProxy> own;
    std::string url;
    if (const char* given = std::getenv(kProbeUrlName)) {
        url = given;
    } else {
        own.emplace();
        url = own->ProbeUrl();
    }
    CDlDlg dl;
    char text[64] = {};
    EXPECT_TRUE(dl.HttpGet(url.c_str(), text, sizeof text, nullptr, 0));
    EXPECT_STREQ(text, "from the stand-in");
}

// The test program itself started from a shell behind a proxy: its main keeps the proxy
// away from every test's fetches.
TEST(ProxySettings, ATestProgramStartedBehindAProxyFetchesStraight) {
    SiteBehindProxy net;
    std::vector<std::string> entries = net.ProxySettings();
    entries.push_back(std::string(kProbeUrlName) + "=" + net.ProbeUrl());
    for (char** e = environ; *e; ++e) entries.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);

    const Outcome child = RunProgram(fs::read_symlink("/proc/self/exe").string(),
                              {"--gtest_filter=ProxySettings.InProcessFetchGoesStraightToTheStandIn"},
                              envp.data());
    EXPECT_EQ(child.status, 0) << child.output;
    EXPECT_EQ(net.proxy.RequestCount(), 0u);
    EXPECT_EQ(net.site.RequestsTo("/probe.txt").size(), 1u);
}

}  // namespace
