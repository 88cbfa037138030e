// The real program under Xvfb against the stand-in platform and web servers: a typed login
// opens the game chooser; kof98, whose archives are missing, offers their download; once
// they are fetched its servers are listed, one is chosen, and OK loads the game with the
// stand-in cores and enters the channel, which leaves the lobby frame. Screenshots of the
// chooser are saved in the build's test folder.
#include <gtest/gtest.h>
#include <irrlicht.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "stubs/platform-server/AccountHandlers.h"
#include "stubs/platform-server/ChooserChannels.h"
#include "stubs/platform-server/PlatformServer.h"
#include "stubs/web-server/ProductSite.h"
#include "stubs/web-server/WebServer.h"
#include "tests/support/ProgramFolder.h"

// Last: Xlib's macros (Bool, None, Status ...) would break the headers above.
#include "tests/support/WindowGrab.h"

namespace fs = std::filesystem;

namespace {

using testsupport::WaitFor;
using testsupport::XdoTool;

constexpr uint16_t kLoginId = 0x1001;
constexpr uint16_t kEnterChannelId = 0x1002;
constexpr uint16_t kChannelListId = 0x1003;

using Shot = testsupport::WindowShot;

// Places in the 800 x 600 window (the chooser's layout, centred, 640 x 460).
constexpr int kGameRowX = 160, kFirstFavouriteY = 157;
constexpr int kDownloadX = 525, kDownloadY = 431;
constexpr int kServerListX0 = 350, kServerListY0 = 130, kServerListX1 = 700, kServerListY1 = 300;
constexpr int kServerRowX = 450, kFirstServerY = 137;
constexpr int kOkX = 325, kOkY = 505;

std::string ReplaceAll(std::string text, const std::string& pattern, const std::string& with) {
    return std::regex_replace(text, std::regex(pattern), with);
}

int Differs(const Shot& a, const Shot& b, int x0, int y0, int x1, int y1) {
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) n += a.At(x, y) != b.At(x, y);
    return n;
}

TEST(ChooserProgram, LoginDownloadChooseAndEnterTheChannel) {
    stub::PlatformServer server;
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;
    stub::RegisterDefaultHandlers(server);
    stub::AccountScript script = stub::DefaultAccountScript();
    stub::AppendChooserChannels(script.channels);
    stub::RegisterAccountHandlers(server, script);

    const fs::path folder = testsupport::MakeProgramFolder("chooser-program", true);
    webstub::WebServer web;
    ASSERT_TRUE(web.Start());
    webstub::ProductSite site;
    site.patchInitState = folder / "Init" / "kof98.int";
    webstub::ServeProductSite(web, site);
    const std::string webPort = web.BaseUrl().substr(web.BaseUrl().rfind(':') + 1, std::string::npos);

    // Settings: the login server and the settings' proxy (the stand-in's relay) at the
    // stand-in, every web address at the web stand-in. No archives yet; kof98 the most played game, first among the favourites.
    testsupport::PointSettingsAt(folder, server.SlotPort(0), server.SlotPort(3));
    std::string config = testsupport::ReadText(folder / "config.xml");
    config = ReplaceAll(config, R"(http://127\.0\.0\.1:\d+/)", "http://127.0.0.1:" + webPort.substr(0, webPort.size() - 1) + "/");
    std::ofstream(folder / "config.xml") << config;
    for (auto& entry : fs::directory_iterator(folder / "ROMs"))
        if (entry.path().extension() == ".zip") fs::remove(entry.path());
    {
        std::ofstream favor(folder / "Favor.dat", std::ios::binary);
        for (int i = 0; i < 49; ++i) {
            const uint32_t v = i == 0 ? 1 : i == 2 ? 9 : 0;  // version 1; game 1 played 9 times
            for (int b = 0; b < 4; ++b) favor.put(char(v >> (8 * b)));
        }
    }

    testsupport::ProgramWindow program;
    ASSERT_TRUE(testsupport::StartProgramWindow(folder, &program));
    Display* display = program.display;
    const Window window = program.window;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const std::string id = std::to_string(window);
    auto click = [&](int x, int y) {
        EXPECT_EQ(XdoTool({"mousemove", "--window", id, std::to_string(x), std::to_string(y), "click", "1"}), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    };

    const Shot login = testsupport::GrabWindow(display, window);
    click(440, 217);
    EXPECT_EQ(XdoTool({"type", "--delay", "60", "tester"}), 0);
    EXPECT_EQ(XdoTool({"key", "--delay", "60", "Tab"}), 0);
    EXPECT_EQ(XdoTool({"type", "--delay", "60", "tester"}), 0);
    EXPECT_EQ(XdoTool({"key", "Return"}), 0);
    ASSERT_TRUE(WaitFor([&] { return server.CountReceived(kLoginId) > 0; }));
    // Each step waits for what it shows before the next: the program draws at its own pace.
    Shot chooser;
    ASSERT_TRUE(WaitFor(
        [&] {
            chooser = testsupport::GrabWindow(display, window);
            return chooser.width == 800 && Differs(chooser, login, 100, 130, 330, 440) > 5000;
        },
        30));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    chooser = testsupport::GrabWindow(display, window);
    EXPECT_TRUE(testsupport::SaveWindowShotPng(chooser, fs::path(TOLVEX_TEST_TMP) / "chooser.png"));

    // kof98, first among the favourites: its archives are missing, so the download panel.
    // A click the program missed is tried again; the attempts together wait up to a minute.
    Shot missing;
    bool offered = false;
    for (int attempt = 0; attempt < 5 && !offered; ++attempt) {
        click(kGameRowX, kFirstFavouriteY);
        offered = WaitFor(
            [&] {
                missing = testsupport::GrabWindow(display, window);
                return Differs(missing, chooser, kDownloadX - 50, kDownloadY - 10, kDownloadX + 50, kDownloadY + 10) > 300;
            },
            12);
    }
    ASSERT_TRUE(offered);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    missing = testsupport::GrabWindow(display, window);
    EXPECT_TRUE(testsupport::SaveWindowShotPng(missing, fs::path(TOLVEX_TEST_TMP) / "chooser-missing.png"));
    bool asked = false;
    for (int attempt = 0; attempt < 5 && !asked; ++attempt) {
        click(kDownloadX, kDownloadY);
        asked = WaitFor([&] { return Differs(testsupport::GrabWindow(display, window), missing, 250, 220, 550, 380) > 3000; }, 12);
    }
    ASSERT_TRUE(asked);
    EXPECT_EQ(XdoTool({"key", "Return"}), 0);  // OK of the question
    EXPECT_TRUE(WaitFor([&] { return fs::exists(folder / "ROMs" / "kof98.zip") && fs::exists(folder / "ROMs" / "neogeo.zip"); }));
    Shot servers;
    EXPECT_TRUE(WaitFor(
        [&] {
            servers = testsupport::GrabWindow(display, window);
            return server.CountReceived(kChannelListId) > 0 &&
                   Differs(servers, missing, kServerListX0, kServerListY0, kServerListX1, kServerListY1) > 100;
        }));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    servers = testsupport::GrabWindow(display, window);
    EXPECT_TRUE(testsupport::SaveWindowShotPng(servers, fs::path(TOLVEX_TEST_TMP) / "chooser-servers.png"));

    bool entering = false;
    for (int attempt = 0; attempt < 3 && !entering; ++attempt) {
        click(kServerRowX, kFirstServerY);
        click(kOkX, kOkY);
        entering = WaitFor([&] { return server.CountReceived(kEnterChannelId) > 0; }, 20);
    }
    EXPECT_TRUE(entering) << testsupport::ReadText(program.err);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const Shot lobby = testsupport::GrabWindow(display, window);
    EXPECT_TRUE(testsupport::SaveWindowShotPng(lobby, fs::path(TOLVEX_TEST_TMP) / "chooser-entered.png"));
    // The first server's name carries the patch "1": its files were fetched beside the program.
    EXPECT_TRUE(fs::exists(folder / "ROMs" / "1.dat"));
    EXPECT_TRUE(fs::exists(folder / "Init" / "1.int"));
    // The chooser is gone: its frame's area shows the lobby frame again.
    EXPECT_GT(Differs(lobby, servers, 80, 70, 720, 530), 20000);

    EXPECT_EQ(program.End(), 0);
    web.Stop();
    server.Stop();
    fs::remove_all(folder);
}

}  // namespace
