// The fixture of window tests on the Null renderer with the real network layer against the
// stand-in platform server (nettest::LayerFixture): the GUI and the timer channels fresh,
// the GUI's stepped clock also the network layer's (StepUntil and Blocking move it alone or
// make main-loop steps, SteppedWaits.h), the account handlers on the stand-in. A test's SetUp adds the lobby
// handlers (with a script of its own) and takes the tester in (StandInNet.h), or enters a
// room with scripted seats.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "net/UdpTransport.h"
#include "platform/Clock.h"
#include "base/TimerManager.h"
#include "stubs/platform-server/AccountHandlers.h"
#include "stubs/platform-server/RoomScript.h"
#include "tests/support/NetTestSupport.h"
#include "tests/support/NullGui.h"
#include "tests/support/StandInNet.h"
#include "tests/support/StepClock.h"
#include "tests/support/SteppedWaits.h"

namespace testsupport {

class StandInWindowTest : public nettest::LayerFixture, protected SteppedWaits {
protected:
    enum class Steps { ClockAlone, MainLoop };
    // The waits move the clock alone, or make main-loop steps (clock, CEGUI and timers).
    explicit StandInWindowTest(Steps steps = Steps::ClockAlone)
        : SteppedWaits(
              [this, steps](uint32_t ms) {
                  if (steps == Steps::MainLoop)
                      gui->Step(ms);
                  else
                      clock->Advance(ms);
              },
              &WakeNetThread) {}
    void SetUp() override {
        gui = &NullGui::Get();
        gui->Reset();
        gui->ClearLog();
        InitTimers();
        clock = &gui->Clock();
        LayerFixture::SetUp();
        stub::RegisterAccountHandlers(server);
    }
    // The tester in room 4001 of channel 201 (the lobby's default handlers), the room's seats
    // scripted by `room`; `own` the tester's user id.
    ::testing::AssertionResult EnterScriptedRoom() {
        stub::RegisterLobbyHandlers(server);
        if (::testing::AssertionResult in = EnterStandIn(StandInDepth::InRoom, BlockingSteps()); !in) return in;
        own = uint32_t(g_ownUserId.load());
        room = std::make_shared<stub::RoomScript>();
        stub::RegisterRoomScript(server, room);
        return ::testing::AssertionSuccess();
    }
    // Runs `fn` on this (the main) thread while another moves the clock, for window code
    // that waits for its requests.
    void Stepped(const std::function<void()>& fn) { StepClock::Beside(*clock, fn, &WakeNetThread); }

    NullGui* gui = nullptr;
    platform::FakeClock* clock = nullptr;
    std::shared_ptr<stub::RoomScript> room;
    uint32_t own = 0;
};

}  // namespace testsupport
