// The GUI's share of a displayed frame while the room's waiting game runs: the room window
// with two seated players is drawn on every 3rd displayed frame while the player uses it
// and on every 7th when idle (the room's redraw hook decides). Reported per displayed
// frame, and as a share of the 16.67 ms frame ("frame_share"). CEGUI's own work on its
// Null renderer: the geometry of every window, without the GPU's part.
#include <benchmark/benchmark.h>

#include <CEGUI/CEGUI.h>

#include <chrono>

#include "emuvs/CoreLoader.h"
#include "emuvs/GameVideo.h"
#include "base/TimerManager.h"
#include "tests/support/NullGui.h"
#include "ui/game/PlayModeDispatch.h"
#include "ui/lobby/GameRoster.h"
#include "ui/lobby/RoomInternal.h"

namespace {

void SeatTwoPlayers() {
    ClearGameRoster();
    g_gameRoster.seatCount = 2;
    const char16_t* names[2] = {u"tester", u"rival"};
    for (int i = 0; i < 2; ++i) {
        g_gameRoster.seatFlags[i] = kSeatOpen | (i == 0 ? kSeatOwner : kSeatReady);
        g_gameRoster.seatUserIds[i] = 10001 + uint32_t(i) * 9;
        for (int c = 0; names[i][c]; ++c) g_gameRoster.seatNames[i][c] = names[i][c];
        g_gameRoster.serverPing[i] = 30;
    }
}

void RoomGuiPerDisplayedFrame(benchmark::State& state) {
    auto& gui = testsupport::NullGui::Get();
    gui.Reset();
    InitTimers();
    g_corePlayerCount = 2;
    CreateRoomWindow();
    SeatTwoPlayers();
    FillRoomUserList();
    FillSeatCombo(FindWindow("Room/PlayersWindow/UserName2"));
    StartRoomOfflineGame();
    g_roomInUse = uint8_t(state.range(0));
    g_roomInUseSince = platform::TickCount();
    const int32_t divisor = GameRedrawDivisor(false);
    CEGUI::Window* room = FindWindow("Room");
    CEGUI::System::getSingleton().renderAllGUIContexts();  // the glyphs are made once, not per frame
    int64_t frame = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (++frame % divisor == 0) {
            room->invalidate(true);
            CEGUI::System::getSingleton().renderAllGUIContexts();
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["divisor"] = divisor;
    state.counters["frame_share"] = seconds / double(state.iterations()) / (1.0 / 60.0);
    // Closed as the program closes it: the friend panes it hosts are given back first.
    CloseRoomWindow();
    FreeTimers();
    gui.Reset();
}

}  // namespace

BENCHMARK(RoomGuiPerDisplayedFrame)->Arg(1)->ArgName("in_use")->Unit(benchmark::kMicrosecond);
BENCHMARK(RoomGuiPerDisplayedFrame)->Arg(0)->ArgName("in_use")->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
