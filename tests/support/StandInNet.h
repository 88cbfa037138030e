// Starts the network layer with every server slot on a stand-in platform server on loopback,
// and takes the tester's account as far into the lobby as a test needs.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "net/AccountMessages.h"
#include "net/LobbyMessages.h"
#include "net/MessageLayer.h"
#include "net/ServerSlots.h"
#include "net/UdpTransport.h"
#include "stubs/platform-server/AccountHandlers.h"
#include "stubs/platform-server/LobbyHandlers.h"
#include "stubs/platform-server/PlatformServer.h"
#include "tests/support/StepClock.h"

namespace testsupport {

// True when the layer is up and every slot resolves to the stand-in.
inline bool ConnectToStandIn(const stub::PlatformServer& server) {
    SetListenPortRange(0, 0);
    if (NetInit(server.SlotPort(0), "127.0.0.1", 0) != 0u) return false;
    for (int16_t slot = 1; slot < kServerSlotCount; ++slot) {
        std::string host = "127.0.0.1";
        if (SetServerEndpoint(slot, server.SlotPort(slot), host) != 0u) return false;
    }
    return true;
}

// The stand-in started with its account and lobby handlers (default scripts), and the layer
// on it (ConnectToStandIn).
inline ::testing::AssertionResult StartStandIn(stub::PlatformServer& server) {
    std::string error;
    if (!server.Start(&error)) return ::testing::AssertionFailure() << error;
    stub::RegisterAccountHandlers(server);
    stub::RegisterLobbyHandlers(server);
    if (!ConnectToStandIn(server)) return ::testing::AssertionFailure() << "no network layer on the stand-in";
    return ::testing::AssertionSuccess();
}

enum class StandInDepth { LoggedIn, InChannel, InRoom };

// Runs one waiting request and gives its result: directly, or on a worker while a stepped
// clock moves (StepClock::Blocking).
using RequestRunner = std::function<uint32_t(const std::function<uint32_t()>&)>;

inline uint32_t RunDirectly(const std::function<uint32_t()>& request) { return request(); }

// The tester ("tester"/"tester") logs in on the stand-in (account and lobby handlers
// registered), then enters channel 201 and room 4001 as far as `depth` says.
inline ::testing::AssertionResult EnterStandIn(StandInDepth depth, const RequestRunner& run = RunDirectly) {
    if (const uint32_t r =
            run([] { return NetLogin(u"tester", u"tester", 0, 1, nullptr, nullptr, 0, kDefaultTimeout); }))
        return ::testing::AssertionFailure() << "login gave " << r;
    if (depth == StandInDepth::LoggedIn) return ::testing::AssertionSuccess();
    if (const uint32_t r = run([] {
            return NetEnterChannel(201, 0, 0, nullptr, nullptr, 1, nullptr, nullptr, 0, kDefaultTimeout);
        }))
        return ::testing::AssertionFailure() << "entering channel 201 gave " << r;
    if (depth == StandInDepth::InChannel) return ::testing::AssertionSuccess();
    if (const uint32_t r = run([] { return NetJoinRoom(4001, 0xFFFFFFFFu, 1, nullptr, nullptr, 0, kDefaultTimeout); }))
        return ::testing::AssertionFailure() << "joining room 4001 gave " << r;
    return ::testing::AssertionSuccess();
}

// EnterStandIn with each request on a worker while `steps` moves the clock.
inline ::testing::AssertionResult EnterStandIn(StandInDepth depth, const StepClock& steps) {
    return EnterStandIn(depth, [&](const std::function<uint32_t()>& request) { return steps.Blocking(request); });
}

}  // namespace testsupport
