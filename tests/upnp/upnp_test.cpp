/*
 * Tests the UPnP module's mapping queue with its router call, removal call, sleep and address
 * source replaced through its setters. The fixture's hooks record each request in an Observed, can
 * hold router calls open to keep the worker busy, and make sleeps return at once while noting
 * their lengths. TearDown releases any held call, shuts the module down and puts the hooks back.
 * The gateway tests instead run the miniupnpc-based calls against a stub gateway on a local web
 * server and check what reached it.
 */
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "net/Upnp.h"
#include "base/Config.h"
#include "base/TextConv.h"
#include "stubs/web-server/UpnpGateway.h"
#include "tests/support/WaitLimit.h"

namespace {

// What the worker was asked to do, seen from the router's side and from its pauses.
struct Observed {
    // Guards every field below; the hooks write under it from the module's threads while the tests
    // read.
    std::mutex lock;
    std::condition_variable changed;
    // Each router call's record, in the order the calls began.
    std::vector<UpnpMappingRecord> calls;
    // inCall is the number of router calls running now; mostInCall is the highest it reached, used
    // to show calls never overlap.
    int inCall = 0, mostInCall = 0;
    // While true, each router call blocks until it is cleared or the wait limit passes.
    bool holdCalls = false;
    bool overheld = false;  // a held call gave up at the wait limit
    // The length in ms of each sleep the module asked for, in order.
    std::vector<uint32_t> sleeps;

    // Waits up to 20 s for pred, checked under the lock on each notify; returns pred's last value,
    // so false means it timed out.
    template <typename Pred>
    bool WaitFor(Pred pred) {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(20), pred);
    }
};
// Lets the plain function CountingSleep reach the fixture's Observed; set in SetUp and cleared in
// TearDown.
Observed* g_seen = nullptr;

// Records the length and returns at once, so the module's rests cost no time and their sequence
// can be checked.
void CountingSleep(uint32_t ms) {
    std::lock_guard<std::mutex> hold(g_seen->lock);
    g_seen->sleeps.push_back(ms);
    g_seen->changed.notify_all();
}

// The address the module is told this machine has; cases set it, including empty.
std::string g_address;
std::string FixedAddress() { return g_address; }

class UpnpQueue : public ::testing::Test {
protected:
    void SetUp() override {
        g_seen = &seen_;
        // Zeroes every setting so only upnpmap, and the gateway where a test sets it, differ from
        // zero.
        std::memset(&g_config, 0, sizeof g_config);
        g_config.upnpmap = 1;
        g_address = "192.168.7.20";
        UpnpSetSleep(CountingSleep);
        UpnpSetAddressSource(FixedAddress);
        // Records the request, counts it as running and wakes waiters before it may block, so a
        // test can see the call start while it is still held; it always reports success.
        UpnpSetRouterCall([this](const UpnpMappingRecord& r) {
            std::unique_lock<std::mutex> hold(seen_.lock);
            seen_.calls.push_back(r);
            seen_.mostInCall = std::max(seen_.mostInCall, ++seen_.inCall);
            seen_.changed.notify_all();
            // Held until the test lets go, for the suite's wait limit at most: a shutdown that
            // waits for this call must not wait for good.
            if (!seen_.changed.wait_for(hold, testsupport::kWaitLimit, [this] { return !seen_.holdCalls; }))
                seen_.overheld = true;
            --seen_.inCall;
            return true;
        });
    }
    void TearDown() override {
        {
            // A failed check must not leave an add waiting for ever.
            std::lock_guard<std::mutex> hold(seen_.lock);
            seen_.holdCalls = false;
            seen_.changed.notify_all();
            EXPECT_FALSE(seen_.overheld) << "a router call was held for the whole wait limit";
        }
        // The hooks are cleared only after UpnpShutdown, so the module still has them while it
        // shuts down.
        UpnpShutdown();
        UpnpSetRouterCall(nullptr);
        UpnpSetRemovalCall(nullptr);
        UpnpSetSleep(nullptr);
        UpnpSetAddressSource(nullptr);
        g_seen = nullptr;
    }
    Observed seen_;
};

// Each setting maps its port + 1 and then the port itself; a port out of range is skipped and the
// result is then 1. Setting 65535 maps only 65535 and setting 0 only 1, while -1 maps the fixed
// 514 and 513, and -2 maps nothing.
TEST_F(UpnpQueue, GamePortsOfEachSetting) {
    struct Case {
        int32_t setting;
        const char* address;
        std::vector<std::u16string> ports;
        uint32_t result;
    } cases[] = {
        {-1, "192.168.7.20", {u"514", u"513"}, 0},
        {-2, "192.168.7.20", {}, 1},
        {6000, "192.168.7.20", {u"6001", u"6000"}, 0},
        {65535, "192.168.7.20", {u"65535"}, 1},  // 65536 is refused
        {0, "192.168.7.20", {u"1"}, 1},
        {6000, "", {u"6001", u"6000"}, 0},  // no adapter: the router is asked anyway
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        seen_.calls.clear();
        g_address = c.address;
        ASSERT_EQ(UpnpInit(), 0u);
        EXPECT_EQ(UpnpMapGamePorts(c.setting), c.result);
        // With no expected ports the wait succeeds at once.
        ASSERT_TRUE(seen_.WaitFor([&] { return seen_.calls.size() >= c.ports.size(); }));
        EXPECT_EQ(UpnpShutdown(), 0u);
        // Checked after UpnpShutdown, so a surplus call would have arrived by now and fail the
        // exact count.
        ASSERT_EQ(seen_.calls.size(), c.ports.size());
        for (size_t i = 0; i < c.ports.size(); ++i) {
            const UpnpMappingRecord& r = seen_.calls[i];
            EXPECT_EQ(r.remoteHost, u"");
            EXPECT_EQ(r.externalPort, c.ports[i]);
            EXPECT_EQ(r.internalPort, c.ports[i]);
            EXPECT_EQ(r.protocol, u"UDP");
            // An empty address gives an empty internalClient, not a skipped call.
            EXPECT_EQ(r.internalClient, Utf8ToU16(c.address));
            EXPECT_EQ(r.enabled, u"Yes");
            EXPECT_EQ(r.description, u"TolVEX Upnp module");
        }
    }
    seen_.calls.clear();
    ASSERT_EQ(UpnpInit(), 0u);
    // The second argument 1 gives a TCP mapping, where the game ports above are UDP; this Init is
    // shut down by TearDown.
    EXPECT_EQ(UpnpAddMapping(7000, 1), 0u);
    ASSERT_TRUE(seen_.WaitFor([&] { return seen_.calls.size() == 1; }));
    EXPECT_EQ(seen_.calls[0].protocol, u"TCP");
}

TEST_F(UpnpQueue, SecondRecordWaitsForTheFirstToFinish) {
    // Set before the first record is queued, so its router call blocks from the start.
    seen_.holdCalls = true;
    ASSERT_EQ(UpnpInit(), 0u);
    ASSERT_EQ(UpnpMapGamePorts(6000), 0u);
    // The worker hands the first record over (and rests 1000 ms), then finds the engine
    // busy for ten 100 ms steps while handling the second wake-up and the two progress
    // messages: the second record stays queued.
    ASSERT_TRUE(seen_.WaitFor([&] {
        if (seen_.calls.empty()) return false;  // the add thread has reached the router
        // Only sleeps after the 1000 ms rest count, so rests taken before the first hand-over
        // cannot meet the bound of 13.
        auto handed = std::find(seen_.sleeps.begin(), seen_.sleeps.end(), 1000u);
        return handed != seen_.sleeps.end() && std::count(handed, seen_.sleeps.end(), 100u) >= 13;
    }));
    {
        std::lock_guard<std::mutex> hold(seen_.lock);
        // A single call while the first is held shows the second record is still queued and not
        // sent alongside it.
        ASSERT_EQ(seen_.calls.size(), 1u);
        EXPECT_EQ(seen_.calls[0].externalPort, u"6001");
        seen_.holdCalls = false;
        seen_.changed.notify_all();
    }
    // The first add's finish message wakes the worker for the second.
    ASSERT_TRUE(seen_.WaitFor([&] { return seen_.calls.size() == 2; }));
    EXPECT_EQ(seen_.calls[1].externalPort, u"6000");
    EXPECT_EQ(UpnpShutdown(), 0u);
    // The two adds never ran at the same time.
    EXPECT_EQ(seen_.mostInCall, 1);
}

// A match's socket that bound a port the start-up mappings miss (one the system handed
// out) has it mapped while the match runs and removed at its end; a covered port is left
// as the start-up mapped it.
TEST_F(UpnpQueue, MatchPortOutsideTheStartUpMappings) {
    std::vector<UpnpMappingRecord> removed;
    UpnpSetRemovalCall([&](const UpnpMappingRecord& r) {
        std::lock_guard<std::mutex> hold(seen_.lock);
        removed.push_back(r);
        seen_.changed.notify_all();
        return true;
    });
    struct Case {
        int32_t setting;
        uint16_t bound;
        bool mapped;
    } cases[] = {{-1, 513, false}, {-1, 514, false}, {-1, 41000, true}, {6000, 6001, false}, {6000, 513, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bound);
        seen_.calls.clear();
        removed.clear();
        ASSERT_EQ(UpnpInit(), 0u);
        ASSERT_EQ(UpnpMapGamePorts(c.setting), 0u);
        EXPECT_EQ(UpnpMapMatchPort(c.bound), 0u);
        EXPECT_EQ(UpnpMapMatchPort(c.bound), 0u) << "mapped once";
        // Unmapping gives 0 only when it removed a mapping this match made; a covered port was
        // never added, so it gives 1.
        EXPECT_EQ(UpnpUnmapMatchPort(c.bound), c.mapped ? 0u : 1u);
        EXPECT_EQ(UpnpUnmapMatchPort(c.bound), 1u) << "removed once";
        // Two start-up adds always, plus one add and one removal for an uncovered port.
        const size_t adds = c.mapped ? 3 : 2, removals = c.mapped ? 1 : 0;
        ASSERT_TRUE(seen_.WaitFor([&] { return seen_.calls.size() >= adds && removed.size() >= removals; }));
        EXPECT_EQ(UpnpShutdown(), 0u);
        ASSERT_EQ(seen_.calls.size(), c.mapped ? 3u : 2u);
        ASSERT_EQ(removed.size(), c.mapped ? 1u : 0u);
        if (!c.mapped) continue;
        const std::u16string port = Utf8ToU16(std::to_string(c.bound));
        // The match's add follows the two start-up adds, so it is calls[2].
        EXPECT_EQ(seen_.calls[2].externalPort, port);
        EXPECT_EQ(seen_.calls[2].internalPort, port);
        EXPECT_EQ(seen_.calls[2].protocol, u"UDP");
        EXPECT_EQ(removed[0].externalPort, port);
        EXPECT_EQ(removed[0].protocol, u"UDP");
    }
}

// With upnpmap 0, each entry point answers 1 and the router is never called.
TEST_F(UpnpQueue, SettingOffMapsNothing) {
    g_config.upnpmap = 0;
    EXPECT_EQ(UpnpInit(), 1u);
    EXPECT_EQ(UpnpMapGamePorts(6000), 1u);
    EXPECT_EQ(UpnpAddMapping(6000, 0), 1u);
    EXPECT_EQ(UpnpMapMatchPort(41000), 1u);
    EXPECT_EQ(UpnpUnmapMatchPort(41000), 1u);
    EXPECT_EQ(UpnpShutdown(), 1u);
    EXPECT_TRUE(seen_.calls.empty());
}

TEST(UpnpAdapter, FirstAddressIsNotLoopback) {
    const std::string address = FirstAdapterAddress();
    if (!address.empty()) {
        // rfind from position 0 matches only a leading "127.", so this fails for any loopback
        // address; an empty address, meaning no adapter, passes untested.
        EXPECT_NE(address.rfind("127.", 0), 0u) << address;
        EXPECT_EQ(std::count(address.begin(), address.end(), '.'), 3) << address;
    }
}

// Fields in order: remote host, external port, internal port, protocol, client, enabled,
// description; both ports take the same value.
UpnpMappingRecord Record(const char16_t* port, const char16_t* protocol, const char16_t* client) {
    return {u"", port, port, protocol, client, u"Yes", u"TolVEX Upnp module"};
}

TEST(UpnpGatewayCall, AnswersOfTheGateway) {
    webstub::WebServer server;
    ASSERT_TRUE(server.Start());
    webstub::UpnpGateway gateway(server);
    const UpnpRouterCall call = MiniupnpcRouterCall(gateway.DescriptionUrl());
    struct Case {
        webstub::GatewayAnswer answer;
        bool added;
    } cases[] = {{webstub::GatewayAnswer::Add, true},
                 {webstub::GatewayAnswer::Refuse, false},
                 {webstub::GatewayAnswer::Silence, false}};  // miniupnpc gives up after its time-out
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.answer));
        gateway.SetAnswer(c.answer);
        const size_t before = gateway.Requests().size();
        // Whatever the gateway answers, each call makes exactly one request that names the port.
        EXPECT_EQ(call(Record(u"7000", u"TCP", u"10.0.0.5")), c.added);
        ASSERT_EQ(gateway.Requests().size(), before + 1);
        EXPECT_EQ(gateway.Requests().back().externalPort, "7000");
    }
    // Only the Add answer stores a mapping, so one of the three calls left one.
    EXPECT_EQ(gateway.Mappings().size(), 1u);
    // Removing: the mapping goes; one that is not there is refused.
    gateway.SetAnswer(webstub::GatewayAnswer::Add);
    const UpnpRouterCall removal = MiniupnpcRemovalCall(gateway.DescriptionUrl());
    EXPECT_TRUE(removal(Record(u"7000", u"TCP", u"10.0.0.5")));
    EXPECT_TRUE(gateway.Mappings().empty());
    // The second removal finds nothing and is refused, yet both removals reach the gateway, as the
    // next check counts.
    EXPECT_FALSE(removal(Record(u"7000", u"TCP", u"10.0.0.5")));
    ASSERT_EQ(gateway.Removals().size(), 2u);
    EXPECT_EQ(gateway.Removals()[0].externalPort, "7000");
    EXPECT_EQ(gateway.Removals()[0].protocol, "TCP");
    server.Stop();
    // With the server stopped the call fails instead of hanging.
    EXPECT_FALSE(call(Record(u"7000", u"TCP", u"10.0.0.5"))) << "no gateway there";
}

TEST(UpnpGatewayCall, GamePortsReachTheGateway) {
    webstub::WebServer server;
    ASSERT_TRUE(server.Start());
    webstub::UpnpGateway gateway(server);
    std::memset(&g_config, 0, sizeof g_config);
    g_config.upnpmap = 1;
    // No router call is installed here, so the module's own call reaches the stub through this
    // gateway setting.
    std::strcpy(g_config.upnpgateway, gateway.DescriptionUrl().c_str());
    // A sleep that returns at once keeps the module's rests from taking real time.
    UpnpSetSleep([](uint32_t) {});
    g_address = "192.168.7.20";
    UpnpSetAddressSource(FixedAddress);

    ASSERT_EQ(UpnpInit(), 0u);
    EXPECT_EQ(UpnpMapGamePorts(6000), 0u);
    // Each add reads the description, then asks the control address.
    EXPECT_TRUE(testsupport::PollUntil([&] { return gateway.Requests().size() >= 2; }, testsupport::kWaitLimit,
                                       std::chrono::milliseconds(5)))
        << "the gateway got " << gateway.Requests().size() << " of the two adds";
    EXPECT_EQ(UpnpShutdown(), 0u);
    UpnpSetSleep(nullptr);
    UpnpSetAddressSource(nullptr);

    const std::vector<webstub::GatewayMapping> added = gateway.Mappings();
    ASSERT_EQ(added.size(), 2u);
    const char* ports[] = {"6001", "6000"};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(added[i].remoteHost, "");
        EXPECT_EQ(added[i].externalPort, ports[i]);
        EXPECT_EQ(added[i].internalPort, ports[i]);
        EXPECT_EQ(added[i].protocol, "UDP");
        EXPECT_EQ(added[i].internalClient, "192.168.7.20");
        // The module's records carry u"Yes", but the gateway receives "1".
        EXPECT_EQ(added[i].enabled, "1");
        EXPECT_EQ(added[i].description, "TolVEX Upnp module");
        EXPECT_EQ(added[i].leaseDuration, "0");
    }
}

}  // namespace
