// Mesh packets: section sizes, what a reader refuses and what it merges, levels, state
// chunks and their checks, the input section's limits, leaves, mutated packets, and
// datagrams that do not unpack on the game socket.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

#include "MeshTestSupport.h"
#include "net/GameSocket.h"

using meshtest::Mesh;
using netplay::MeshSync;

namespace {

// Builds one packet from `from` to participant `to` at the given level. The buffer starts at
// kMeshPacketBytes, `length` carries that room in and the written size out, and the vector is cut
// to that size. A nonzero return is recorded as a failure, but the packet is still returned and
// the test goes on.
std::vector<uint8_t> Build(MeshSync& from, int to, int level, uint8_t route = 0) {
    std::vector<uint8_t> packet(netplay::kMeshPacketBytes);
    uint32_t length = uint32_t(packet.size());
    EXPECT_EQ(from.BuildMeshPacket(to, route, packet.data(), &length, level), 0u);
    packet.resize(length);
    return packet;
}

// The same size and seed give the same bytes on every run, so each seeded case repeats exactly.
// Only the low byte of each draw is kept, so the bytes barely compress.
std::vector<uint8_t> Noise(size_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> out(size);
    for (uint8_t& b : out) b = uint8_t(random());
    return out;
}

}  // namespace

TEST(MeshPacket, RouteSectionSizeFollowsParticipants) {
    // The header is 4 bytes, so two participants give a 24-byte packet and eight give 270. At
    // level 0, byte 1 (the section flags) names the route section alone.
    for (const auto& [n, sectionSize] : {std::pair{2, 20u}, std::pair{8, 266u}}) {
        Mesh mesh(n, n);
        const auto packet = Build(mesh[0], 1, 0);
        EXPECT_EQ(packet.size(), 4 + sectionSize) << n;
        EXPECT_EQ(packet[1], netplay::RouteSection);
        // ParseMeshPacket answers 0 for a packet it takes and 1 for one it refuses.
        EXPECT_EQ(mesh[1].ParseMeshPacket(packet.data(), uint32_t(packet.size()), 0), 0u);
        // One byte short of the section is refused.
        EXPECT_EQ(mesh[1].ParseMeshPacket(packet.data(), uint32_t(packet.size() - 1), 0), 1u);
    }
}

// Three participants, with mesh[1] receiving. The cases show the header bytes the reader checks:
// byte 0 is the sender, byte 1 the sections, byte 2 the route and byte 3 the match key. Byte 4
// opens the route section with its stage.
TEST(MeshPacket, RefusesWhatTheHeaderOrRouteSectionForbids) {
    Mesh mesh(3, 2);
    const auto good = Build(mesh[0], 1, 0);
    struct Case {
        const char* what;
        size_t at;
        uint8_t value;
    } cases[] = {
        {"other match's key", 3, uint8_t(good[3] + 1)},
        {"sender 255", 0, 255},
        {"sender beyond the participants", 0, 3},
        {"sender is the receiver", 0, 1},
        {"stage 3", 4, 3},
        {"route byte 5", 2, 5},
    };
    // Each case changes one byte of a copy of the good packet, so any refusal comes from that byte
    // alone.
    for (const Case& c : cases) {
        auto packet = good;
        packet[c.at] = c.value;
        EXPECT_EQ(mesh[1].ParseMeshPacket(packet.data(), uint32_t(packet.size()), 0), 1u) << c.what;
    }
    // A null buffer is refused, and so is a length shorter than the 4-byte header.
    EXPECT_EQ(mesh[1].ParseMeshPacket(nullptr, 100, 0), 1u);
    EXPECT_EQ(mesh[1].ParseMeshPacket(good.data(), 3, 0), 1u);
    uint8_t small[3];
    uint32_t room = sizeof small;
    // Three bytes cannot hold the header, so building fails.
    EXPECT_EQ(mesh[0].BuildMeshPacket(1, 0, small, &room, 0), 1u);
    uint8_t buffer[64];
    // Destinations -1 and 3 lie outside participants 0 to 2, and routes -1 and 5 are out of range.
    // Each is refused even with 64 bytes of room.
    for (const auto& [dest, route] : {std::pair{-1, 0}, std::pair{3, 0}, std::pair{1, -1}, std::pair{1, 5}}) {
        room = sizeof buffer;
        EXPECT_EQ(mesh[0].BuildMeshPacket(dest, route, buffer, &room, 0), 1u) << dest << " " << route;
    }
    // A route section that does not fit the room fails the whole packet.
    room = 10;
    EXPECT_EQ(mesh[0].BuildMeshPacket(1, 0, buffer, &room, 0), 1u);
}

// SourceMatchesSender compares the datagram's source address and port with what the receiver knows
// of the participant named in byte 0. Participant 0's own address on port 7000 passes; participant
// 2's address and an address nobody holds do not.
TEST(MeshPacket, SourceMustBeTheNamedSender) {
    Mesh mesh(3, 3);
    const auto packet = Build(mesh[0], 1, 0);
    const uint32_t size = uint32_t(packet.size());
    MeshSync& to = mesh[1];
    EXPECT_TRUE(to.SourceMatchesSender(packet.data(), size, meshtest::AddressOf(0), 7000));
    EXPECT_FALSE(to.SourceMatchesSender(packet.data(), size, meshtest::AddressOf(2), 7000));
    EXPECT_FALSE(to.SourceMatchesSender(packet.data(), size, 0xFFFFFFFFu, 7000));
    // A local address counts too.
    GameEndpoint& e = to.peers[0].endpoint;
    // The receiver's record of participant 0 gets a second local address with game port 6000.
    // Before the barrier, port 6001 on that address still passes.
    e.addressCount = 2;
    e.localAddresses[1] = 0x0A0A0A0Au;
    e.gamePort = 6000;
    EXPECT_TRUE(to.SourceMatchesSender(packet.data(), size, 0x0A0A0A0Au, 6001));
    // While routes are found, another port of the address is taken (its route follows it);
    // once the own barrier is complete only the learned ports are.
    EXPECT_TRUE(to.SourceMatchesSender(packet.data(), size, meshtest::AddressOf(0), 7100));
    // peers[1] is the receiver's own entry. syncState 1 there marks its own route barrier
    // complete, and from then on only public port 7000 and game port 6000 are accepted.
    to.peers[1].syncState = 1;
    EXPECT_FALSE(to.SourceMatchesSender(packet.data(), size, meshtest::AddressOf(0), 7100));
    EXPECT_FALSE(to.SourceMatchesSender(packet.data(), size, 0x0A0A0A0Au, 6001));
    EXPECT_TRUE(to.SourceMatchesSender(packet.data(), size, 0x0A0A0A0Au, 6000));
    EXPECT_TRUE(to.SourceMatchesSender(packet.data(), size, meshtest::AddressOf(0), 7000));
}

// A leave is final, so only the port learned for its sender may say it. Before the own
// route barrier any port of the sender's address passes the source check: the leave is
// refused then, whatever its port, and its port becomes no route's.
TEST(MeshPacket, ALeaveCountsOnlyFromTheLearnedPort) {
    Mesh mesh(3, 3);
    MeshSync& to = mesh[1];
    // A leave is the bare four-byte header: sender 0, the leaving flag as the only section bit,
    // route 0 and this match's key byte.
    const uint8_t leave[4] = {0, netplay::kLeavingFlag, 0, uint8_t(to.meshKeyByte)};
    for (uint16_t port : {7100, 7000}) {
        EXPECT_TRUE(to.SourceMatchesSender(leave, 4, meshtest::AddressOf(0), port));
        EXPECT_EQ(to.ParseMeshPacket(leave, 4, 0), 1u) << port;
        EXPECT_FALSE(to.Gone(0)) << port;
    }
    // At most 200 rounds. After each round, while port 7100 still passes the source check, the
    // leave is offered again and must be refused, so no leave counts at any moment before the
    // barrier closes.
    for (int r = 0; r < 200 && !mesh.RoutesDone(); ++r) {
        mesh.Round(0);
        std::lock_guard<std::recursive_mutex> hold(to.meshLock);
        if (to.SourceMatchesSender(leave, 4, meshtest::AddressOf(0), 7100)) {
            EXPECT_EQ(to.ParseMeshPacket(leave, 4, 0), 1u);
        }
    }
    ASSERT_TRUE(mesh.RoutesDone());
    EXPECT_FALSE(to.Gone(0));
    // The barrier fixed 7000 as participant 0's public port. So 7100 no longer passes, and a leave
    // from 7000 is taken at level 1 and marks participant 0 gone.
    EXPECT_EQ(to.peers[0].endpoint.publicPort, 7000u);
    EXPECT_FALSE(to.SourceMatchesSender(leave, 4, meshtest::AddressOf(0), 7100));
    ASSERT_TRUE(to.SourceMatchesSender(leave, 4, meshtest::AddressOf(0), 7000));
    EXPECT_EQ(to.ParseMeshPacket(leave, 4, 1), 0u);
    EXPECT_TRUE(to.Gone(0));
}

TEST(MeshPacket, RouteAddressAndMatchRoute) {
    GameEndpoint e;
    // Every field not set below holds 0xFF bytes rather than zeros.
    std::memset(&e, 0xFF, sizeof e);
    e.publicAddress = 1;
    e.publicPort = 7000;
    e.gamePort = 6000;
    e.addressCount = 2;
    e.localAddresses[0] = 2;
    e.localAddresses[1] = 3;
    uint32_t address = 0;
    uint16_t port = 0;
    // Route 0 is the public address with the public port. Route k from 1 up is localAddresses[k -
    // 1] with the game port, so route 2 gives address 3 and port 6000.
    ASSERT_EQ(netplay::RouteAddress(0, e, &address, &port), 0u);
    EXPECT_EQ(address, 1u);
    EXPECT_EQ(port, 7000);
    ASSERT_EQ(netplay::RouteAddress(2, e, &address, &port), 0u);
    EXPECT_EQ(address, 3u);
    EXPECT_EQ(port, 6000);
    // With two local addresses, only routes 0 to 2 exist; 3 and 255 fail.
    EXPECT_EQ(netplay::RouteAddress(3, e, &address, &port), 1u);
    EXPECT_EQ(netplay::RouteAddress(255, e, &address, &port), 1u);
    uint8_t route = 0;
    // MatchRoute works the other way round. Address 3 is localAddresses[1], so the route is 2 and
    // port 6100 replaces the game port. Address 1 is the public one, giving route 0 and replacing
    // the public port with 7100.
    ASSERT_EQ(netplay::MatchRoute(&route, e, 3, 6100), 0u);
    EXPECT_EQ(route, 2);
    EXPECT_EQ(e.gamePort, 6100u);
    ASSERT_EQ(netplay::MatchRoute(&route, e, 1, 7100), 0u);
    EXPECT_EQ(route, 0);
    EXPECT_EQ(e.publicPort, 7100u);
    // An unknown address fails and leaves route at 255, the same value routeVia holds below for a
    // pair with no route.
    EXPECT_EQ(netplay::MatchRoute(&route, e, 9, 1), 1u);
    EXPECT_EQ(route, 255);
}

TEST(MeshPacket, ThreeWitnessesFromOneSender) {
    Mesh mesh(3, 3);
    // Participant 0 heard 2 at stage 0: its mask names 2 in the sections it writes.
    mesh[0].stageMask[0] |= 4;
    // Four packets, more than the three witness entries, all from sender 0.
    for (int i = 0; i < 4; ++i) {
        const auto packet = Build(mesh[0], 1, 0);
        ASSERT_EQ(mesh[1].ParseMeshPacket(packet.data(), uint32_t(packet.size()), 0), 0u);
    }
    // Each of the three entries the receiver keeps for participant 2 at stage 0 reads 0, the only
    // sender.
    for (int k = 0; k < 3; ++k) EXPECT_EQ(mesh[1].peers[1].stageWitness[2][k][0], 0) << k;
    // Bits 1 and 4 of the receiver's stage-0 mask, for participants 0 and 2, are both set.
    EXPECT_EQ(mesh[1].stageMask[0] & 5, 5);
}

TEST(MeshPacket, RouteBarrierCompletesForEightAndThroughAThird) {
    // Eight participants, run once with every pair open and once with 0 and 1 unable to reach each
    // other in either direction. Each run is limited to 50 rounds.
    for (int blockedPair : {0, 1}) {
        Mesh mesh(8, 4);
        if (blockedPair)
            mesh.blocked = [](int a, int b) { return (a == 0 && b == 1) || (a == 1 && b == 0); };
        int rounds = 0;
        while (!mesh.RoutesDone() && rounds < 50) {
            mesh.Round(0);
            ++rounds;
        }
        EXPECT_TRUE(mesh.RoutesDone()) << blockedPair;
        // Every reachable pair learned its route; the blocked one never does.
        EXPECT_EQ(mesh[0].peers[1].routeVia[0] == 255, blockedPair == 1);
        // Participant 0 reaches participant 2 on route 0, the public address and port.
        EXPECT_EQ(mesh[0].peers[2].routeVia[0], 0);
    }
}

// A participant that falls behind in the route phase while the others already send the
// state: they go on serving it route sections, also through a third for a blocked pair,
// until it is known to hold state of its own.
TEST(MeshPacket, LateParticipantStillCompletesItsRouteBarrier) {
    // Each of 200 seeds drives a different random order of deliveries among three participants,
    // where 0 and 1 cannot reach each other; each seed gets at most 3000 steps.
    const auto state = Noise(3000, 4);
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        Mesh mesh(3, 3);
        mesh.blocked = [](int a, int b) { return (a == 0 && b == 1) || (a == 1 && b == 0); };
        std::mt19937 random(seed);
        bool stateSet[3] = {};
        // A participant reads and writes at level 1 once its own entry shows syncState of at least
        // 1, meaning its barrier is done, and at level 0 before that.
        auto level = [&](int i) { return mesh[i].peers[i].syncState >= 1 ? 1 : 0; };
        int steps = 0;
        for (; steps < 3000 && !mesh.RoutesDone(); ++steps) {
            // b is one of the other two: (a + 1) % 3 or (a + 2) % 3.
            const int a = int(random() % 3), b = int((a + 1 + random() % 2) % 3);
            // Most of what is meant for participant 1 is late or lost.
            if (mesh.blocked(a, b) || (b == 1 && random() % 4 != 0)) continue;
            const auto packet = Build(mesh[a], b, level(a));
            mesh[b].ParseMeshPacket(packet.data(), uint32_t(packet.size()), level(b));
            // Each participant gets the state once, at the first step it is at level 1. So the
            // others send state while participant 1 may still be in the route phase.
            for (int i = 0; i < 3; ++i)
                if (level(i) == 1 && !stateSet[i]) {
                    ASSERT_EQ(mesh[i].SetState(state.data(), int32_t(state.size())), 0u);
                    stateSet[i] = true;
                }
        }
        ASSERT_TRUE(mesh.RoutesDone()) << "seed " << seed << ": participant 1 at route stage "
                                       << int(mesh[1].peers[1].routeStage);
    }
}

TEST(MeshPacket, LevelsLimitWhatIsRead) {
    Mesh mesh(2, 2);
    MeshSync& a = mesh[0];
    MeshSync& b = mesh[1];
    const auto state = Noise(3000, 1);
    // Both sides hold the same 3000 bytes, so the sizes in the packet agree with the receiver's
    // own.
    ASSERT_EQ(a.SetState(state.data(), int32_t(state.size())), 0u);
    ASSERT_EQ(b.SetState(state.data(), int32_t(state.size())), 0u);
    // Words 0x100 to 0x104 are queued for local frames 0 to 4. The checks below find them at
    // frames 3 to 7.
    for (int f = 0; f < 5; ++f) a.QueueLocalInput(0x100u + uint32_t(f), f);
    a.AdvanceConfirmedFrames();
    const auto packet = Build(a, 1, 2);
    ASSERT_EQ(packet[1], netplay::RouteSection | netplay::StateSection | netplay::TimingSection | netplay::InputSection);
    // At level 0 only the route section is read. No state size is learned, and high stays at 2,
    // the frame held before.
    ASSERT_EQ(b.ParseMeshPacket(packet.data(), uint32_t(packet.size()), 0), 0u);
    EXPECT_EQ(b.state.packedSize, netplay::kSizeUnlearned);
    EXPECT_EQ(b.rings.high[0], 2);
    // Level 1 adds the state section, so the packed size now matches the sender's. Inputs are
    // still not read, and the sender is not yet at syncState 2.
    ASSERT_EQ(b.ParseMeshPacket(packet.data(), uint32_t(packet.size()), 1), 0u);
    EXPECT_EQ(b.state.packedSize, a.state.packedSize);
    EXPECT_EQ(b.rings.high[0], 2);
    EXPECT_LT(b.peers[0].syncState, 2);
    // Level 2 reads the input section. Five words raise high from 2 to 7, frame 7 holds 0x104 (the
    // last word queued), and the sender reaches syncState 2.
    ASSERT_EQ(b.ParseMeshPacket(packet.data(), uint32_t(packet.size()), 2), 0u);
    EXPECT_EQ(b.rings.high[0], 7);
    EXPECT_EQ(b.Confirmed(0, 7), 0x104u);
    EXPECT_EQ(b.peers[0].syncState, 2);
}

TEST(MeshPacket, StateChunksOnlyInOrderAndSizesOnlyWhenPlausible) {
    Mesh mesh(2, 2);
    MeshSync& host = mesh[0];
    MeshSync& b = mesh[1];
    const auto state = Noise(2000, 2);
    ASSERT_EQ(host.SetState(state.data(), 2000), 0u);
    ASSERT_EQ(b.SetState(state.data(), 2000), 0u);
    // The host heard that b holds 0 bytes.
    host.peers[1].stateOffset = 0;
    // Build takes its chunk from the offset the host holds for b: offset 0 gives the first chunk,
    // 512 the second.
    const auto first = Build(host, 1, 1);
    host.peers[1].stateOffset = 512;
    const auto second = Build(host, 1, 1);
    // The second chunk first: skipped, its bytes consumed.
    ASSERT_EQ(b.ParseMeshPacket(second.data(), uint32_t(second.size()), 1), 0u);
    EXPECT_EQ(b.peers[1].stateOffset, 0u);
    // b's own entry counts the bytes it holds. The first chunk raises it to 512, and the second,
    // now in order, to 1024, so each chunk here is 512 bytes.
    ASSERT_EQ(b.ParseMeshPacket(first.data(), uint32_t(first.size()), 1), 0u);
    EXPECT_EQ(b.peers[1].stateOffset, 512u);
    ASSERT_EQ(b.ParseMeshPacket(second.data(), uint32_t(second.size()), 1), 0u);
    EXPECT_EQ(b.peers[1].stateOffset, 1024u);

    // Sizes from a packet: only b's own raw size and a packed size zlib can give for it.
    struct Case {
        // raw and packed are the sizes written into the packet. rawTaken and packedTaken say
        // whether the receiver must learn each one.
        uint32_t raw, packed;
        bool rawTaken, packedTaken;
    } cases[] = {
        {2000, 1500, true, true},
        {4000, 1500, false, true},
        {2000, 0, true, false},
        {2000, uint32_t(compressBound(2000)) + 1, true, false},
        {2000, 8000000, true, false},
    };
    for (const Case& c : cases) {
        // A fresh mesh per case, so no size is learned before the altered packet arrives.
        Mesh fresh(2, 2);
        MeshSync& r = fresh[1];
        ASSERT_EQ(r.SetState(state.data(), 2000), 0u);
        auto packet = Build(fresh[0], 1, 1);
        const size_t at = 4 + 20;  // after the route section
        // The raw size goes to bytes 24 to 27 and the packed size to 28 to 31, little-endian, over
        // what Build wrote.
        for (int i = 0; i < 4; ++i) {
            packet[at + i] = uint8_t(c.raw >> (8 * i));
            packet[at + 4 + i] = uint8_t(c.packed >> (8 * i));
        }
        ASSERT_EQ(r.ParseMeshPacket(packet.data(), uint32_t(packet.size()), 1), 0u);
        EXPECT_EQ(r.state.rawSize != netplay::kSizeUnlearned, c.rawTaken) << c.raw << " " << c.packed;
        EXPECT_EQ(r.state.packedSize != netplay::kSizeUnlearned, c.packedTaken) << c.raw << " " << c.packed;
        // The packed buffer exists only when the packed size was taken.
        EXPECT_EQ(r.state.packed.empty(), !c.packedTaken);
        // done starts at 7, so reading 0 afterwards shows StateProgress wrote it in every case.
        uint32_t progress[8] = {}, done = 7;
        r.StateProgress(progress, &done);
        EXPECT_EQ(done, 0u);
    }
}

TEST(MeshPacket, StateOfSizeUnlearnedIsPackedAgain) {
    // Incompressible bytes pack a little longer than they are: find the length that level 9
    // packs to exactly 65,535 bytes.
    const auto noise = Noise(65535, 3);
    uint32_t size = 0;
    // Lengths 65,400 to 65,534 are tried in turn, and the first whose level-9 output is exactly
    // 65,535 bytes is kept. The assertion below fails the test if none is found.
    for (uint32_t l = 65400; l < 65535 && !size; ++l) {
        uLongf packed = compressBound(l);
        std::vector<uint8_t> out(packed);
        ASSERT_EQ(compress2(out.data(), &packed, noise.data(), l, 9), Z_OK);
        if (packed == 65535) size = l;
    }
    ASSERT_NE(size, 0u);
    Mesh mesh(2, 2);
    ASSERT_EQ(mesh[0].SetState(noise.data(), int32_t(size)), 0u);
    ASSERT_EQ(mesh[1].SetState(noise.data(), int32_t(size)), 0u);
    // For this state the sender still records a packed size other than kSizeUnlearned.
    EXPECT_NE(mesh[0].state.packedSize, netplay::kSizeUnlearned);
    mesh[0].peers[1].stateOffset = 0;
    for (int i = 0; i < 400 && mesh[1].peers[1].syncState < 2; ++i) {
        // Copying the receiver's own offset into the sender's record of it makes every delivery
        // carry the next chunk. There are at most 400 deliveries, ending once the receiver reaches
        // syncState 2.
        mesh[0].peers[1].stateOffset = mesh[1].peers[1].stateOffset;
        mesh.Deliver(0, 1, 1);
    }
    std::vector<uint8_t> out(size);
    uint32_t got = size;
    // GetState must give back exactly the original length and bytes.
    ASSERT_EQ(mesh[1].GetState(out.data(), &got), 0u);
    EXPECT_EQ(got, size);
    EXPECT_EQ(0, std::memcmp(out.data(), noise.data(), size));
}

TEST(MeshPacket, AtMost255FramesOfAPlayerAPacket) {
    Mesh mesh(2, 2);
    MeshSync& a = mesh[0];
    // Each word equals its local frame number, so a word read back names the frame it was queued
    // for.
    for (int f = 0; f < 400; ++f) a.QueueLocalInput(uint32_t(f), f);
    a.AdvanceConfirmedFrames();
    // 400 words after the held frame 2 put the newest at frame 402.
    ASSERT_EQ(a.rings.high[0], 402);
    const auto packet = Build(a, 1, 2);
    MeshSync& b = mesh[1];
    ASSERT_EQ(b.ParseMeshPacket(packet.data(), uint32_t(packet.size()), 2), 0u);
    // b held frame 2; the run starts again there and carries 255 words.
    EXPECT_EQ(b.rings.high[0], 2 + 254);
    // Frame 256 holds the word queued for local frame 253.
    EXPECT_EQ(b.Confirmed(0, 256), 253u);
}

TEST(MeshPacket, InputRunsBeyondTheNewestOrNegativeAreNotStored) {
    Mesh mesh(2, 2);
    MeshSync& b = mesh[1];
    // Header, an empty route/state-free timing... only an input section at level 2.
    auto make = [&](int32_t base, uint8_t delta, uint8_t count) {
        // Byte 3 must equal the match key byte the receivers check, here the low byte of
        // 0x1234ABCD.
        std::vector<uint8_t> p = {0, netplay::InputSection, 0, uint8_t(0x1234ABCD & 0xFF)};
        // Next come the base frame as four little-endian bytes, then the player byte, a zero, the
        // delta and the count, followed by `count` four-byte words.
        for (int i = 0; i < 4; ++i) p.push_back(uint8_t(uint32_t(base) >> (8 * i)));
        p.push_back(1);  // player 0
        p.push_back(0);
        p.push_back(delta);
        p.push_back(count);
        for (int i = 0; i < count; ++i)
            for (int k = 0; k < 4; ++k) p.push_back(uint8_t(0xA0 + i));
        return p;
    };
    // The run starts at base + delta. Frame 10 lies past frame 3, the one after the held frame 2,
    // so the packet is taken but nothing is stored.
    auto gap = make(10, 0, 2);
    EXPECT_EQ(b.ParseMeshPacket(gap.data(), uint32_t(gap.size()), 2), 0u);
    EXPECT_EQ(b.rings.high[0], 2);
    // A negative base makes the whole packet refused.
    auto negative = make(-5, 0, 1);
    EXPECT_EQ(b.ParseMeshPacket(negative.data(), uint32_t(negative.size()), 2), 1u);
    // 0 + 3 = 3 follows the held frame 2, so frames 3 and 4 are kept and high reaches 4.
    auto adjoining = make(0, 3, 2);
    EXPECT_EQ(b.ParseMeshPacket(adjoining.data(), uint32_t(adjoining.size()), 2), 0u);
    EXPECT_EQ(b.rings.high[0], 4);
    // Three words are announced but the last byte is cut off, so the packet is refused.
    auto cut = make(0, 5, 3);
    EXPECT_EQ(b.ParseMeshPacket(cut.data(), uint32_t(cut.size() - 1), 2), 1u);
}

TEST(MeshPacket, MutatedPacketsNeverOverrun) {
    Mesh mesh(4, 3);
    const auto state = Noise(5000, 4);
    for (int i = 0; i < 4; ++i) mesh[i].SetState(state.data(), 5000);
    mesh[0].peers[1].stateOffset = 0;
    for (int f = 0; f < 40; ++f) mesh[0].QueueLocalInput(uint32_t(f) * 7, f);
    mesh[0].AdvanceConfirmedFrames();
    // The good packet is built at level 2 after the state and 40 inputs are in place. Every round
    // mutates a fresh copy of it.
    const auto good = Build(mesh[0], 1, 2);
    std::mt19937 random(99);
    MeshSync target;
    for (int round = 0; round < 1500; ++round) {
        auto packet = good;
        const int flips = 1 + int(random() % 6);
        // One to six bytes are overwritten at random positions, then the packet is cut to a length
        // from 4 to its full size.
        for (int k = 0; k < flips; ++k) packet[random() % packet.size()] = uint8_t(random());
        packet.resize(4 + random() % (packet.size() - 3));
        // Prepare resets the target each round, so mutations never pile up. The parse result is
        // ignored; only the bounds below matter.
        ASSERT_EQ(target.Prepare(1, 0, 4, 3, 0x1234ABCD), 0u);
        target.SetState(state.data(), 5000);
        target.ParseMeshPacket(packet.data(), uint32_t(packet.size()), 2);
        // Whatever is taken, the target's own offset stays within its packed buffer, and no
        // player's ring goes beyond frame 257.
        EXPECT_LE(target.peers[1].stateOffset, target.state.packed.size() + 0u);
        for (int p = 0; p < 3; ++p) EXPECT_LT(target.rings.high[p], 2 + 256) << round;
    }
}

namespace {
// Reports loopback, in network byte order, as the only interface address.
bool LoopbackOnly(std::vector<uint32_t>& out) {
    out = {htonl(INADDR_LOOPBACK)};
    return true;
}
}  // namespace

// Datagrams that do not unpack, each in front of a good one on the game socket: one
// receive step skips them and still reads every good datagram behind them.
TEST(MeshPacket, UndecodableDatagramsDoNotEndTheReceiveStep) {
    // The lister is installed before the socket opens and removed at the end.
    SetInterfaceLister(&LoopbackOnly);
    ASSERT_EQ(OpenGameSocket(0), 0u);
    sockaddr_in game{};
    game.sin_family = AF_INET;
    game.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    game.sin_port = htons(GetGameSocketPort());
    // Participant 1 sends from a socket of the test's.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in own = game;
    own.sin_port = 0;
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&own), sizeof own), 0);
    socklen_t size = sizeof own;
    getsockname(fd, reinterpret_cast<sockaddr*>(&own), &size);

    Mesh mesh(2, 2);
    MeshSync& a = mesh[0];
    MeshSync& b = mesh[1];
    // With a's own entry at syncState 1, only the learned port passes the source check. So a's
    // record of participant 1 is set to fd's exact address and port.
    a.peers[0].syncState = 1;  // past the route barrier: the sender's port counts too
    a.peers[1].endpoint.publicAddress = own.sin_addr.s_addr;
    a.peers[1].endpoint.publicPort = ntohs(own.sin_port);
    auto send = [&](const std::vector<uint8_t>& bytes) {
        ASSERT_EQ(sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&game), sizeof game),
                  ssize_t(bytes.size()));
    };
    constexpr int kGood = 8;
    for (int k = 0; k < kGood; ++k) {
        // Ahead of each good packet go 40 + k random bytes that do not unpack.
        send(Noise(40 + k, uint32_t(k)));
        b.QueueLocalInput(0x100u + uint32_t(k), k);
        b.AdvanceConfirmedFrames();
        // Each good packet carries b's newest input and is sent zlib-packed at level 9, the form
        // the receive step unpacks.
        const auto packet = Build(b, 0, 2);
        std::vector<uint8_t> packed(compressBound(uLong(packet.size())));
        uLongf length = packed.size();
        ASSERT_EQ(compress2(packed.data(), &length, packet.data(), uLong(packet.size()), 9), Z_OK);
        packed.resize(length);
        send(packed);
    }
    int32_t confirmed = -1;
    // One SyncExchange must read past all eight bad datagrams: high for player 1 reaches 2 + 8,
    // and its newest word is 0x107.
    a.SyncExchange(&confirmed);
    EXPECT_EQ(a.rings.high[1], 2 + kGood);
    EXPECT_EQ(a.Confirmed(1, 2 + kGood), 0x100u + kGood - 1);
    close(fd);
    CloseGameSocket();
    SetInterfaceLister(nullptr);
}

// A datagram that unpacks to more than the caller's room is dropped; nothing is written
// past the room.
TEST(MeshPacket, ADatagramLargerThanTheRoomIsDropped) {
    SetInterfaceLister(&LoopbackOnly);
    ASSERT_EQ(OpenGameSocket(0), 0u);
    sockaddr_in game{};
    game.sin_family = AF_INET;
    game.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    game.sin_port = htons(GetGameSocketPort());
    // fd is not bound; the first sendto gives it a port.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // 100 bytes of 0x5A are packed once and sent again for each room.
    const std::vector<uint8_t> body(100, 0x5A);
    std::vector<uint8_t> packed(compressBound(uLong(body.size())));
    uLongf packedLength = packed.size();
    ASSERT_EQ(compress2(packed.data(), &packedLength, body.data(), uLong(body.size()), 9), Z_OK);
    for (const uint32_t room : {16u, 100u}) {
        ASSERT_EQ(sendto(fd, packed.data(), packedLength, 0, reinterpret_cast<const sockaddr*>(&game), sizeof game),
                  ssize_t(packedLength));
        // Eight guard bytes of 0xEE follow the room; they must survive both receives.
        std::vector<uint8_t> buffer(room + 8, 0xEE);
        uint32_t length = room, address = 0;
        uint16_t port = 0;
        // length carries the room in and the unpacked size out. A 16-byte room is below the 100
        // unpacked bytes and gets kMeshDatagramDropped, while a 100-byte room takes the datagram
        // whole.
        const uint32_t got = netplay::ReceiveMeshDatagram(60000, buffer.data(), &length, &address, &port);
        if (room < body.size()) {
            EXPECT_EQ(got, netplay::kMeshDatagramDropped);
        } else {
            EXPECT_EQ(got, 0u);
            EXPECT_EQ(length, body.size());
        }
        for (uint32_t i = room; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << room << " " << i;
    }
    close(fd);
    CloseGameSocket();
    SetInterfaceLister(nullptr);
}
