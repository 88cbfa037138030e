// Idle windows with the friend panes, drawn for real under Xvfb (run it through
// tools/xvfb-test.sh): the lobby's friend list and the replay list window, signed on at a
// stand-in platform server with one friend online. A loop like the program's GUI loop
// (a pass every 15 ms, timers, a frame only when the GUI changed) runs for the span;
// reported: the process's CPU as a share of one core ("cpu_share"), and frames drawn per
// second. Target: at most 2% of a core for an idle window.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <CEGUI/CEGUI.h>
#include <irrlicht.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "emuvs/CoreLoader.h"
#include "net/ImMessages.h"
#include "net/MessageLayer.h"
#include "net/ServerSlots.h"
#include "base/TimerManager.h"
#include "shell/WindowPath.h"
#include "stubs/platform-server/ImHandlers.h"
#include "stubs/platform-server/PlatformServer.h"
#include "tests/support/StandInNet.h"
#include "tests/support/XvfbGui.h"
#include "ui/game/PlayModeDispatch.h"
#include "ui/game/RplListDlg.h"
#include "ui/lobby/ImSystem.h"

namespace {

constexpr int kSpanSeconds = 10;

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The program's GUI pass for `seconds`: frames drawn, CPU share of one core.
std::pair<double, double> RunIdle(testsupport::XvfbGui& gui, int seconds) {
    CEGUI::System& system = CEGUI::System::getSingleton();
    irr::video::IVideoDriver* driver = gui.Device()->getVideoDriver();
    auto pass = [&](float elapsed) {
        gui.Device()->run();
        system.injectTimePulse(elapsed);
        system.getDefaultGUIContext().injectTimePulse(elapsed);
        TickTimers();
        if (!system.getDefaultGUIContext().isDirty()) return false;
        driver->beginScene(true, true, irr::video::SColor(150, 50, 50, 50));
        system.renderAllGUIContexts();
        driver->endScene();
        return true;
    };
    // Settle: the first status reports and the first drawing.
    for (int i = 0; i < 200; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        pass(0.015f);
    }
    int frames = 0;
    const double cpu0 = CpuSeconds();
    const auto start = std::chrono::steady_clock::now(), end = start + std::chrono::seconds(seconds);
    auto last = start;
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        const auto now = std::chrono::steady_clock::now();
        frames += pass(std::chrono::duration<float>(now - last).count() * 2.0f) ? 1 : 0;
        last = now;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return {frames / wall, (CpuSeconds() - cpu0) / wall};
}

struct World {
    testsupport::XvfbGui gui{800, 600};
    stub::PlatformServer server;
    std::shared_ptr<stub::ImService> service;
    CEGUI::Window* channel = nullptr;

    bool Start() {
        if (!gui.Ok()) return false;
        InitTimers();
        std::string error;
        if (!server.Start(&error)) return false;
        service = stub::RegisterImHandlers(server);
        service->AddAccount(1000, u"Me");
        service->AddAccount(77, u"Ann");
        service->AddAccount(78, u"Bo");
        service->MakeFriends(1000, 77);
        service->MakeFriends(1000, 78);
        service->SetPresence(77, 2, 3);
        if (!testsupport::ConnectToStandIn(server)) return false;
        g_ownUserId = 1000;
        EnableServerSlot(SlotChannel, 1);
        auto& wm = CEGUI::WindowManager::getSingleton();
        channel = wm.createWindow("DefaultWindow", "Channel");
        channel->setArea(CEGUI::URect({0, 0}, {0, 0}, {1, 0}, {1, 0}));
        RootWindow()->addChild(channel);
        auto part = [&](const char* n, float x0, float y0, float x1, float y1) {
            CEGUI::Window* w = wm.createWindow("DefaultWindow", n);
            w->setArea(CEGUI::URect({x0, 0}, {y0, 0}, {x1, 0}, {y1, 0}));
            channel->addChild(w);
            return w;
        };
        CreateImWindows(part("IMList", 0.7f, 0, 1, 0.6f), part("IMCtrl", 0.7f, 0.6f, 1, 0.7f),
                        part("IMChatMsg", 0.7f, 0.7f, 1, 1), nullptr, nullptr, 0);
        if (ImSignOn() != 0) return false;
        ShowImList(1);
        return true;
    }
};

World& TheWorld() {
    static World world;
    return world;
}

void Report(benchmark::State& state, std::pair<double, double> figures) {
    state.counters["frames_per_s"] = figures.first;
    state.counters["cpu_share"] = figures.second;
}

void LobbyFriendListIdle(benchmark::State& state) {
    World& w = TheWorld();
    if (!w.Start()) {
        state.SkipWithError("no display, stand-in or sign-on");
        return;
    }
    for (auto _ : state) Report(state, RunIdle(w.gui, kSpanSeconds));
}
BENCHMARK(LobbyFriendListIdle)->Iterations(1)->Unit(benchmark::kSecond);

void ReplayListIdle(benchmark::State& state) {
    World& w = TheWorld();
    if (!w.gui.Ok()) {
        state.SkipWithError("no display");
        return;
    }
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "idle-rpllist";
    std::filesystem::create_directories(folder / "Replay" / "kof98");
    std::filesystem::current_path(folder);
    const std::u16string rom = u"kof98";
    std::copy(rom.begin(), rom.end() + 1, g_sessionGameName);
    std::copy(rom.begin(), rom.end() + 1, g_currentRomName);
    CreateRplListWindow();  // takes the friend panes into its friends tab
    for (auto _ : state) Report(state, RunIdle(w.gui, kSpanSeconds));
}
BENCHMARK(ReplayListIdle)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

// The stand-in's, the network layer's and the GUI's threads are not wound down: the
// process ends once the figures are out.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::fflush(stdout);
    std::_Exit(0);
}
