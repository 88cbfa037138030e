// The local IPv4 addresses a client announces to the others of a match (through the
// game-address registration or the rendezvous), so that a peer on the same network can
// reach it without the address translator. A receiver takes datagrams from every address
// announced for a participant as that participant's, so the list stays as narrow as a
// route needs.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct LocalInterface {
    std::string name;
    unsigned flags = 0;    // the interface's IFF_* flags
    uint32_t address = 0;  // IPv4, network order
};

// The system's IPv4 interface addresses in its own order; false when it gives no list.
bool ListLocalInterfaces(std::vector<LocalInterface>& out);

// At most `limit` addresses, in the list's order, of the interfaces that are up with a
// carrier; loopback (the flag, or an address in 127/8) only when nothing else is, and an
// interface up without a carrier only when not even loopback is up. On another machine a
// loopback address names that machine itself, every local user's program included, and it
// would take a place that a LAN address may need.
std::vector<uint32_t> AnnouncedAddresses(const std::vector<LocalInterface>& interfaces, size_t limit);

// AnnouncedAddresses of the system's list; false when it gives no list.
bool SystemAnnouncedAddresses(std::vector<uint32_t>& out, size_t limit);

}  // namespace platform
