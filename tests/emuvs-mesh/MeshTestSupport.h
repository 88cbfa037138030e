// Several mesh participants in one process: each engine reads a tick of its own, and
// packets go from one to another through Build/Parse as the engine's loops send them,
// with loss and blocked pairs chosen by the test. Building and reading take the engines'
// locks as their receive and send loops do, so that a test may read an engine from a
// thread of its own meanwhile.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <memory>
#include <random>
#include <vector>

#include "emuvs/netplay/MeshSync.h"

namespace meshtest {

using netplay::MeshSync;

// The fake address of participant i (network order does not matter here).
inline uint32_t AddressOf(int i) { return 0x0100007Fu + (uint32_t(i + 1) << 24); }

struct Mesh {
    struct Member {
        std::unique_ptr<MeshSync> engine;
        std::atomic<uint32_t> tick{100000};
    };
    std::vector<Member> members;
    std::mt19937 random{12345};
    double loss = 0.0;
    // Pairs whose datagrams never arrive, either way.
    std::function<bool(int, int)> blocked = [](int, int) { return false; };

    Mesh(int n, int m, uint8_t host = 0, uint32_t key = 0x1234ABCD) : members(size_t(n)) {
        for (int i = 0; i < n; ++i) {
            Member& member = members[size_t(i)];
            member.engine = std::make_unique<MeshSync>();
            member.engine->SetTickSource([](void* c) { return static_cast<std::atomic<uint32_t>*>(c)->load(); },
                                         &member.tick);
            member.engine->Prepare(uint8_t(i), host, n, m, key);
            for (int j = 0; j < n; ++j) {
                GameEndpoint& e = member.engine->peers[j].endpoint;
                e.userId = uint32_t(1000 + j);
                e.publicAddress = AddressOf(j);
                e.publicPort = uint32_t(7000 + j);
                e.gamePort = uint32_t(7000 + j);
                e.addressCount = 0;
            }
        }
    }
    MeshSync& operator[](int i) { return *members[size_t(i)].engine; }
    int size() const { return int(members.size()); }
    void Advance(uint32_t ticks) {
        for (Member& m : members) m.tick += ticks;
    }

    // One datagram from a to b at `level`, as the receive loop takes it. True when b took it.
    bool Deliver(int a, int b, int level, uint8_t route = 0) {
        uint8_t packet[netplay::kMeshPacketBytes];
        uint32_t length = sizeof packet;
        {
            std::lock_guard<std::recursive_mutex> hold((*this)[a].meshLock);
            if ((*this)[a].BuildMeshPacket(b, route, packet, &length, level) != 0) return false;
        }
        if (blocked(a, b) || std::uniform_real_distribution<double>(0, 1)(random) < loss) return false;
        return Take(a, b, packet, length, level);
    }

    // b reads a datagram that came from a's address and port.
    bool Take(int a, int b, const uint8_t* packet, uint32_t length, int level) {
        MeshSync& to = (*this)[b];
        std::lock_guard<std::recursive_mutex> hold(to.meshLock);
        if (!to.SourceMatchesSender(packet, length, AddressOf(a), uint16_t(7000 + a))) return false;
        if (to.ParseMeshPacket(packet, length, level) != 0) return false;
        uint8_t found = 255;
        if (netplay::MatchRoute(&found, to.peers[a].endpoint, AddressOf(a), uint16_t(7000 + a)) == 0 &&
            level >= 1 && to.peers[a].routeVia[b] == 255)
            to.peers[a].routeVia[b] = found;
        return true;
    }

    // Every participant sends every other one packet. Route phase: to every route; later
    // phases only where the destination's route for the sender is known.
    void Round(int level) {
        for (int a = 0; a < size(); ++a)
            for (int b = 0; b < size(); ++b) {
                if (a == b) continue;
                if (level >= 1 && (*this)[a].peers[b].routeVia[a] == 255) continue;
                Deliver(a, b, level);
            }
        Advance(20);
    }

    // What AnnounceLeaving sends, delivered to everyone else.
    void Leave(int a) {
        const uint8_t packet[4] = {uint8_t(a), netplay::kLeavingFlag, 0, uint8_t((*this)[a].meshKeyByte)};
        for (int b = 0; b < size(); ++b)
            if (b != a) Take(a, b, packet, sizeof packet, 2);
    }

    bool RoutesDone() {
        for (int i = 0; i < size(); ++i)
            if ((*this)[i].peers[i].syncState < 1) return false;
        return true;
    }
};

}  // namespace meshtest
