// Window utilities without a display: button cool-downs on the Null renderer with a
// stepped clock, the announcement notice and its launch of the browser program.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/Config.h"
#include "shell/WindowUtils.h"
#include "stubs/web-server/WebServer.h"
#include "tests/support/NullGui.h"
#include "tests/support/TestThread.h"
#include "tests/support/WaitLimit.h"
#include "web/Announcement.h"

namespace fs = std::filesystem;

namespace {

using testsupport::NullGuiTest;

TEST_F(NullGuiTest, ButtonCooldownEnablesAfterFourTicks) {
    CEGUI::Window* button = gui.Root()->createChild("TaharezLook/Button", "CooldownButton");
    CEGUI::Window* other = gui.Root()->createChild("TaharezLook/Button", "OtherButton");
    button->setEnabled(false);
    other->setEnabled(false);
    StartButtonCooldowns();
    AddButtonCooldown(button, 4);
    AddButtonCooldown(other, 1);
    AddButtonCooldown(nullptr, 2);  // an entry without a window is dropped
    // A window destroyed during its cool-down is dropped without being touched.
    CEGUI::Window* gone = gui.Root()->createChild("TaharezLook/Button", "GoneButton");
    AddButtonCooldown(gone, 2);
    CEGUI::WindowManager::getSingleton().destroyWindow(gone);
    CEGUI::WindowManager::getSingleton().cleanDeadPool();
    // The clock moves in 50 ms steps; the timer runs at its first pass, then every 500 ms.
    uint32_t elapsed = 0;
    while (button->isDisabled() && elapsed < 5000) {
        gui.Step(50);
        elapsed += 50;
        if (elapsed == 50) {
            EXPECT_FALSE(other->isDisabled());
        }
    }
    EXPECT_GT(elapsed, 1500u) << "four ticks of 500 ms";
    EXPECT_LE(elapsed, 2100u);
    EXPECT_TRUE(button->isActive());
    RemoveTimer(TickButtonCooldowns, 0);
}

TEST(Announcement, AddressFromTheNotice) {
    struct Case {
        const char* name;
        std::string notice;
        std::string parsed;
        std::string checked;
    };
    const Case cases[] = {
        {"line break kept", "startup=http://a.example/n.htm\r\n[public]\r\nx=1",
         "http://a.example/n.htm\r\n", "http://a.example/n.htm"},
        {"no [public]", "k=v\nstartup=https://a.example/x?y=1&z=2",
         "https://a.example/x?y=1&z=2", "https://a.example/x?y=1&z=2"},
        {"no startup", "[public]\nurl=http://a.example/", "", ""},
        {"startup after [public]", "[public]\nstartup=http://a.example/", "", ""},
        {"empty address", "startup=\n[public]", "\n", ""},
        {"spaces inside", "startup=http://a.example/a b\n[public]", "http://a.example/a b\n", ""},
        {"two words", "startup=http://a.example/ --flag\n", "http://a.example/ --flag\n", ""},
        {"shell text", "startup=http://x/;rm -rf ~\n", "http://x/;rm -rf ~\n", ""},
        {"control character", "startup=http://x/\x01y", "http://x/\x01y", ""},
        {"not http", "startup=file:///etc/passwd\n", "file:///etc/passwd\n", ""},
        {"option-like", "startup=-e\n", "-e\n", ""},
        {"no host", "startup=http:///path\n", "http:///path\n", ""},
        {"upper-case scheme", "startup= HTTP://a.example/ \n", " HTTP://a.example/ \n",
         "HTTP://a.example/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ParseAnnouncementAddress(c.notice), c.parsed);
        EXPECT_EQ(CheckedAnnouncementAddress(ParseAnnouncementAddress(c.notice)), c.checked);
    }
}

// The stand-in browser appends its arguments, one line per start, then marks it done.
std::vector<std::string> WaitForLaunch(const fs::path& dir) {
    EXPECT_TRUE(testsupport::PollUntil([&] { return fs::exists(dir / "done"); }, testsupport::kWaitLimit,
                                       std::chrono::milliseconds(5)))
        << "the stand-in browser did not start";
    fs::remove(dir / "done");
    std::ifstream in(dir / "args.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(Announcement, NoticeReachesTheBrowserAsItsArgumentVector) {
    const fs::path dir = fs::path(TOLVEX_TEST_TMP) / ("announce-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    {
        std::ofstream script(dir / "surfex.exe");
        script << "#!/bin/sh\n(for a in \"$@\"; do printf '<%s>' \"$a\"; done; echo) >> args.log\n"
                  "touch done\n";
    }
    fs::permissions(dir / "surfex.exe", fs::perms::owner_all);
    const fs::path before = fs::current_path();
    fs::current_path(dir);

    webstub::WebServer web;
    ASSERT_TRUE(web.Start());
    std::snprintf(g_config.webBaseUrl, sizeof g_config.webBaseUrl, "http://127.0.0.1:%u",
                  unsigned(web.Port()));
    g_config.fullscreen = 0;
    const std::string title = kAnnouncementTitle;

    web.Script("/notice.txt", webstub::Answer(200, "\xEF\xBB\xBFstartup=http://127.0.0.1/n.htm?a=1&b=$(id)\r\n[public]\r\n"));
    EXPECT_EQ(AnnouncementThread(nullptr), 0u);
    EXPECT_EQ(WaitForLaunch(dir),
              (std::vector<std::string>{"<http://127.0.0.1/n.htm?a=1&b=$(id)><1><" + title + ">"}));

    // Refused addresses, full-screen mode and a failed fetch start nothing.
    for (const char* notice : {"startup=http://x/ y\n[public]", "startup=javascript:alert(1)\n",
                               "startup=http://x/;touch pwned\n", "[public]\n"}) {
        web.Script("/notice.txt", webstub::Answer(200, notice));
        AnnouncementThread(nullptr);
    }
    web.Script("/notice.txt", webstub::Answer(200, "startup=http://x/\n"));
    g_config.fullscreen = 1;
    AnnouncementThread(nullptr);
    g_config.fullscreen = 0;
    web.Script("/notice.txt", webstub::Answer(404, "startup=http://x/\n"));
    AnnouncementThread(nullptr);

    web.Script("/notice.txt", webstub::Answer(200, "startup=https://127.0.0.1/last"));
    AnnouncementThread(nullptr);
    std::vector<std::string> log = WaitForLaunch(dir);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1], "<https://127.0.0.1/last><1><" + title + ">");
    EXPECT_FALSE(fs::exists(dir / "pwned"));

    // Settings without a web data base (no update information yet): the built-in one, the
    // web host's "news" folder, serves; the web host is the stand-in here.
    const ConfigData saved = g_config;
    g_config.webBaseUrl[0] = '\0';
    std::snprintf(g_config.webHostUrl, sizeof g_config.webHostUrl, "%s", web.BaseUrl().c_str());
    web.Script("/news/notice.txt", webstub::Answer(200, "startup=https://127.0.0.1/built-in"));
    std::thread builtIn = StartAnnouncementThread();
    testsupport::TestThread("the announcement with the built-in notice", [&] { builtIn.join(); }).Join();
    log = WaitForLaunch(dir);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[2], "<https://127.0.0.1/built-in><1><" + title + ">");
    g_config = saved;

    // Without the browser program nothing starts and nothing fails.
    fs::remove(dir / "surfex.exe");
    AnnouncementThread(nullptr);
    CloseAnnouncementWindow();
    web.Stop();
    fs::current_path(before);
}

// The program's exit ends the announcement's fetch of a stalled notice at once instead of
// waiting for the fetch's own 10 s limit.
TEST(Announcement, EndingTheThreadCancelsAStalledNotice) {
    webstub::WebServer web;
    ASSERT_TRUE(web.Start());
    const ConfigData saved = g_config;
    std::snprintf(g_config.webBaseUrl, sizeof g_config.webBaseUrl, "http://127.0.0.1:%u", unsigned(web.Port()));
    web.Script("/notice.txt", webstub::Hang());
    std::thread announcement = StartAnnouncementThread();
    ASSERT_TRUE(web.WaitForRequests(1)) << "the announcement never asked for the notice";

    testsupport::TestThread ender("the end of the announcement with its notice stalled",
                                  [&] { EndAnnouncementThread(announcement); });
    // Well under the fetch's own 10 s: an end that only waits for it fails here.
    ender.Join(std::chrono::seconds(7));
    web.Stop();
    g_config = saved;
}

}  // namespace
