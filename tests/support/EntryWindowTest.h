// The fixture of the entry-window tests on the Null renderer: the real network layer
// against the stand-in platform server, the settings and the server list restored after
// each test, and main-loop stepping until a condition holds.
#pragma once
#include <gtest/gtest.h>

#include <CEGUI/CEGUI.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "net/MessageLayer.h"
#include "net/ServerSlots.h"
#include "base/Config.h"
#include "base/LaunchCommandLine.h"
#include "shell/MsgBox.h"
#include "app/TvxLiveMain.h"
#include "stubs/platform-server/AccountHandlers.h"
#include "stubs/platform-server/PlatformServer.h"
#include "tests/support/StandInNet.h"
#include "tests/support/NullGui.h"
#include "tests/support/StepClock.h"
#include "tests/support/SteppedWaits.h"
#include "ui/entry/LoginDlg.h"
#include "ui/entry/ServerList.h"
#include "ui/lobby/ChannelDlg.h"

namespace entrytest {

namespace fs = std::filesystem;

// A window's text as UTF-8, or "<no window>".
inline std::string Text(const char* path) {
    CEGUI::Window* w = FindWindow(path);
    return w ? std::string(w->getText().c_str()) : std::string("<no window>");
}

// A fresh working folder of the test program's own under the build's test folder.
inline fs::path EnterTestFolder(const std::string& name) {
    const fs::path folder = fs::path(TOLVEX_TEST_TMP) / (name + "-" + std::to_string(getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder);
    fs::current_path(folder);
    return folder;
}

inline void LeaveTestFolder(const fs::path& folder) {
    fs::current_path(TOLVEX_TEST_TMP);
    fs::remove_all(folder);
}

class EntryWindowTest : public testsupport::NullGuiTest, protected testsupport::SteppedWaits {
protected:
    // StepUntil and Blocking: main-loop steps (at most 10 ms by default) on the test clock.
    EntryWindowTest() : SteppedWaits([this](uint32_t ms) { gui.Step(ms); }) {}
    void SetUp() override {
        NullGuiTest::SetUp();
        savedConfig_ = g_config;
        g_config.serverIps[0][0] = 0;
        g_config.backupServerFlag = 'N';
        g_launchMode = kLaunchOrdinary;
        g_returnedToLogin = 0;
        g_liveMain.quitFlag = 0;
    }

    // The stand-in with these accounts, the network layer started against it.
    void StartPlatform(const stub::AccountScript& script) {
        std::string error;
        ASSERT_TRUE(server.Start(&error)) << error;
        stub::RegisterDefaultHandlers(server);
        stub::RegisterAccountHandlers(server, script);
        ASSERT_TRUE(testsupport::ConnectToStandIn(server));
        LockNet();
        g_sessionId = -1;
        g_ownUserId = -1;
        UnlockNet();
    }

    void TearDown() override {
        if (IsMsgBoxOpen()) CloseMsgBox(kMsgBoxResultExit);
        CloseLoginWindow();
        CloseChannelWindow();
        g_serverProber.StopPingThread(nullptr, 4000);
        {
            std::lock_guard<std::mutex> lock(ServerListLock());
            for (ServerGroup& g : g_serverList) g = ServerGroup();
            g_selectedServerGroup = 0;
        }
        SetProxyEndpoint(nullptr, 0);
        NetCleanup();
        server.Stop();
        g_config = savedConfig_;
        g_launchMode = kLaunchOrdinary;
        g_liveMain.quitFlag = 0;
        NullGuiTest::TearDown();
    }

    // Stops the ping thread and makes entry `index` a normal server at the stand-in's login
    // slot, the chosen one, so that a login goes there without a probe.
    void PutDirectEntry(int index) {
        g_serverProber.StopPingThread(nullptr, 4000);
        std::lock_guard<std::mutex> lock(ServerListLock());
        ServerGroup& g = g_serverList[index];
        g = ServerGroup();
        g.SetName("direct");
        g.SetHost("127.0.0.1");
        g.port = server.SlotPort(0);
        g.normalServer = 1;
        g.inUse = 1;
        g_selectedServerGroup = index;
    }

    stub::PlatformServer server;
    ConfigData savedConfig_;
};

}  // namespace entrytest
