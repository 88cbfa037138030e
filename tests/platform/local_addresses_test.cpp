// The local addresses a client announces to the others of a match: interfaces that are
// up with a carrier, loopback only when nothing else is, the first ones in the system's order.
#include <arpa/inet.h>
#include <net/if.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/LocalAddresses.h"

namespace {

using platform::LocalInterface;

// Running stands for the carrier, so an interface needs both flags to count as up. Loopback is
// known by its flag or, as a case below shows, by a 127.x address.
constexpr unsigned kUp = IFF_UP | IFF_RUNNING;
constexpr unsigned kLoop = IFF_UP | IFF_RUNNING | IFF_LOOPBACK;

// Returns the address in network byte order, as inet_pton writes it; text that does not parse
// fails the test and yields 0.
uint32_t Ip(const char* text) {
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, text, &a), 1) << text;
    return a.s_addr;
}

// Builds a LocalInterface in its members' order: name, flags, address.
LocalInterface If(const char* name, unsigned flags, const char* address) { return {name, flags, Ip(address)}; }

// Turns the announced addresses back into dotted text so a mismatch prints readably;
// INET_ADDRSTRLEN fits the longest IPv4 text.
std::vector<std::string> Texts(const std::vector<uint32_t>& addresses) {
    std::vector<std::string> texts;
    for (uint32_t a : addresses) {
        char buffer[INET_ADDRSTRLEN];
        in_addr in{};
        in.s_addr = a;
        texts.push_back(inet_ntop(AF_INET, &in, buffer, sizeof buffer));
    }
    return texts;
}

TEST(LocalAddresses, WhatIsAnnounced) {
    struct Case {
        const char* what;
        std::vector<LocalInterface> interfaces;
        size_t limit;
        std::vector<std::string> announced;
    };
    // Together the cases fix a fallback order: running non-loopback interfaces first, then a
    // running loopback, then interfaces up without a carrier, else nothing. The limit cuts the
    // list in the system's order.
    const Case cases[] = {
        {"loopback first, then the LAN",
         {If("lo", kLoop, "127.0.0.1"), If("eth0", kUp, "192.168.1.5")},
         4,
         {"192.168.1.5"}},
        {"interfaces that are down are left out",
         {If("lo", kLoop, "127.0.0.1"), If("eth0", 0, "10.0.0.2"), If("wlan0", kUp, "192.168.1.7"),
          If("eth1", IFF_BROADCAST, "10.1.0.2")},
         4,
         {"192.168.1.7"}},
        {"loopback alone is up: it stays, for play on one machine",
         {If("lo", kLoop, "127.0.0.1"), If("eth0", IFF_BROADCAST, "10.0.0.2")},
         4,
         {"127.0.0.1"}},
        {"a loopback address on an interface without the flag is loopback too",
         {If("eth0", kUp, "10.0.0.2"), If("dummy0", kUp, "127.0.0.53"), If("lo", kLoop, "127.0.0.1")},
         4,
         {"10.0.0.2"}},
        {"more than four: the first four after loopback, in the system's order",
         {If("lo", kLoop, "127.0.0.1"), If("eth0", kUp, "10.0.0.2"), If("docker0", kUp, "172.17.0.1"),
          If("virbr0", kUp, "192.168.122.1"), If("tun0", kUp, "10.8.0.6"), If("wlan0", kUp, "192.168.1.9")},
         4,
         {"10.0.0.2", "172.17.0.1", "192.168.122.1", "10.8.0.6"}},
        {"the rendezvous takes ten",
         {If("lo", kLoop, "127.0.0.1"), If("eth0", kUp, "10.0.0.2"), If("docker0", kUp, "172.17.0.1")},
         10,
         {"10.0.0.2", "172.17.0.1"}},
        {"up without a carrier is left out as a down one is",
         {If("lo", kLoop, "127.0.0.1"), If("eth0", IFF_UP | IFF_BROADCAST, "10.0.0.2"),
          If("wlan0", kUp, "192.168.1.7")},
         4,
         {"192.168.1.7"}},
        {"up without a carrier beside loopback alone: loopback, for play on one machine",
         {If("lo", kLoop, "127.0.0.1"), If("eth0", IFF_UP | IFF_BROADCAST, "10.0.0.2")},
         4,
         {"127.0.0.1"}},
        {"up without a carrier, nothing else left: announced",
         {If("lo", IFF_LOOPBACK, "127.0.0.1"), If("eth0", IFF_UP, "10.0.0.2"), If("eth1", 0, "10.1.0.2")},
         4,
         {"10.0.0.2"}},
        {"nothing up", {If("lo", IFF_LOOPBACK, "127.0.0.1"), If("eth0", 0, "10.0.0.2")}, 4, {}},
        {"no interfaces", {}, 4, {}},
    };
    // Each case's description is printed with its failure, naming the rule that broke.
    for (const Case& c : cases)
        EXPECT_EQ(Texts(platform::AnnouncedAddresses(c.interfaces, c.limit)), c.announced) << c.what;
}

}  // namespace
