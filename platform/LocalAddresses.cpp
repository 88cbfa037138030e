#include "platform/LocalAddresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>

#include <functional>

namespace platform {

bool ListLocalInterfaces(std::vector<LocalInterface>& out) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        LocalInterface entry;
        entry.name = i->ifa_name ? i->ifa_name : "";
        entry.flags = i->ifa_flags;
        entry.address = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
        out.push_back(entry);
    }
    freeifaddrs(list);
    return true;
}

namespace {

bool Loopback(const LocalInterface& i) { return (i.flags & IFF_LOOPBACK) || (ntohl(i.address) >> 24) == 127; }

}  // namespace

std::vector<uint32_t> AnnouncedAddresses(const std::vector<LocalInterface>& interfaces, size_t limit) {
    // An interface that is up without a carrier (no IFF_RUNNING: a cable out, a radio not
    // joined) reaches no one, as a down one does; it is announced only when nothing else is
    // left, loopback included.
    auto up = [](const LocalInterface& i) { return (i.flags & IFF_UP) != 0; };
    auto carries = [&](const LocalInterface& i) { return up(i) && (i.flags & IFF_RUNNING); };
    const std::function<bool(const LocalInterface&)> tiers[] = {
        [&](const LocalInterface& i) { return carries(i) && !Loopback(i); },
        [&](const LocalInterface& i) { return up(i) && Loopback(i); },
        up,
    };
    std::vector<uint32_t> chosen;
    for (const auto& take : tiers) {
        for (const LocalInterface& i : interfaces)
            if (chosen.size() < limit && take(i)) chosen.push_back(i.address);
        if (!chosen.empty()) break;
    }
    return chosen;
}

bool SystemAnnouncedAddresses(std::vector<uint32_t>& out, size_t limit) {
    std::vector<LocalInterface> interfaces;
    if (!ListLocalInterfaces(interfaces)) return false;
    out = AnnouncedAddresses(interfaces, limit);
    return true;
}

}  // namespace platform
