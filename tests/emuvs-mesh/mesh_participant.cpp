// One participant of a mesh match as a process of its own, for the multi-process tests:
// it finds the others through the stand-in platform server, takes the host's state, plays
// `frames` frames with input words made from its index and the frame, and prints a hash
// of every confirmed word and slot map, and of the state it received.
//
//   mesh_participant --ports P0,P1,P2,P3,P4 --index I --host H --players M --ids A,B,...
//                    --key K --frames F --local-port L [--hand-over FRAME] [--no-interfaces]
//
// The game socket binds L + I. --hand-over puts seat hand-over code 1 into player 0's
// word of that frame. --no-interfaces registers no local addresses, so that every
// datagram takes the public route (through an address translator of the test's).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "emuvs/netplay/MeshSync.h"
#include "net/GameSocket.h"
#include "net/MessageLayer.h"
#include "net/MessageTable.h"
#include "net/PeerMessages.h"
#include "platform/Clock.h"

namespace {

std::vector<long> Numbers(const std::string& text) {
    std::vector<long> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) out.push_back(std::strtol(item.c_str(), nullptr, 10));
    return out;
}

uint32_t WordOf(int index, int32_t frame) {
    uint32_t h = 2166136261u ^ uint32_t(index * 7919 + frame);
    h *= 16777619u;
    return (h ^ (h >> 13)) & 0x0FFFFFFFu;
}

void Fnv(uint64_t& h, const void* data, size_t size) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    for (size_t i = 0; i < size; ++i) h = (h ^ p[i]) * 1099511628211ull;
}

bool NoInterfaces(std::vector<uint32_t>& out) {
    out.clear();
    return true;
}

std::vector<uint8_t> HostState() {
    std::vector<uint8_t> s(20000);
    for (size_t i = 0; i < s.size(); ++i) s[i] = uint8_t((i * 131) ^ (i >> 5));
    return s;
}

}  // namespace

int Run(int index, int host, int players, uint32_t key, int32_t frames, int32_t handOver, long localPort,
        const std::vector<long>& ids);

int main(int argc, char** argv) {
    std::vector<long> ports, ids;
    int index = -1, host = 0, players = 0;
    uint32_t key = 1;
    int32_t frames = 0, handOver = -1;
    long localPort = 0;
    bool noInterfaces = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* v = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--no-interfaces") {
            noInterfaces = true;
            continue;
        }
        ++i;
        if (a == "--ports") ports = Numbers(v);
        else if (a == "--index") index = std::atoi(v);
        else if (a == "--host") host = std::atoi(v);
        else if (a == "--players") players = std::atoi(v);
        else if (a == "--ids") ids = Numbers(v);
        else if (a == "--key") key = uint32_t(std::strtoul(v, nullptr, 10));
        else if (a == "--frames") frames = std::atoi(v);
        else if (a == "--local-port") localPort = std::atol(v);
        else if (a == "--hand-over") handOver = std::atoi(v);
        else return 2;
    }
    const int n = int(ids.size());
    if (ports.size() < 5 || index < 0 || index >= n || frames <= 0 || frames > 8000) return 2;
    if (noInterfaces) SetInterfaceLister(&NoInterfaces);
    SetListenPortRange(0, 0);
    if (NetInit(uint32_t(ports[0]), "127.0.0.1", 0) != 0) return 3;
    for (int16_t slot = 1; slot < 5; ++slot) {
        std::string address = "127.0.0.1";
        SetServerEndpoint(slot, uint32_t(ports[size_t(slot)]), address);
    }
    g_ownUserId = int32_t(ids[size_t(index)]);
    EnableServerSlot(SlotChannel, 1);
    // A logged-in client has talked to the server before: the server answers the game
    // socket's registration at the session's own socket, which it learns from that.
    NetUnregisterGameAddress(1, nullptr, nullptr, 0, kDefaultTimeout);
    const int result = Run(index, host, players, key, frames, handOver, localPort, ids);
    NetCleanup();
    return result;
}

int Run(int index, int host, int players, uint32_t key, int32_t frames, int32_t handOver, long localPort,
        const std::vector<long>& ids) {
    const int n = int(ids.size());
    netplay::MeshSync& mesh = netplay::ProgramMesh();
    std::vector<int32_t> userIds(ids.begin(), ids.end());
    if (mesh.Start(uint8_t(index), uint8_t(host), n, players, key, userIds.data(), int32_t(localPort)) != 0) {
        std::fprintf(stderr, "participant %d: start failed\n", index);
        return 4;
    }
    const std::vector<uint8_t> state = HostState();
    mesh.SetState(state.data(), int32_t(state.size()));
    const uint32_t begin = platform::TickCount();
    for (uint32_t done = 0; !done;) {
        mesh.StateExchange(nullptr, &done);
        if (platform::TicksSince(platform::TickCount(), begin) > 30000) {
            std::fprintf(stderr, "participant %d: state phase did not end\n", index);
            return 5;
        }
    }
    std::vector<uint8_t> received(state.size());
    uint32_t size = uint32_t(received.size());
    const bool stateOk = mesh.GetState(received.data(), &size) == 0 && received == state;

    // Play: queue words a little ahead of the confirmed frames, exchange until every
    // participant is known to hold every frame, then a little longer for stragglers.
    int32_t queued = 0;
    int32_t confirmed = -1;
    const uint32_t start = platform::TickCount();
    uint32_t allHeldSince = 0;
    for (;;) {
        while (queued < frames + 8 && queued <= confirmed + 60) {
            uint32_t word = WordOf(index, queued + netplay::kMeshInputDelay);
            if (queued + netplay::kMeshInputDelay == handOver && mesh.ownPlayer == 0) word |= 1u << 28;
            mesh.QueueLocalInput(word, queued);
            ++queued;
        }
        mesh.SyncExchange(&confirmed);
        bool allHeld = confirmed >= frames;
        {
            std::lock_guard<std::recursive_mutex> guard(mesh.meshLock);
            for (int j = 0; j < n && allHeld; ++j)
                for (int p = 0; p < mesh.meshPlayers && allHeld; ++p) allHeld = mesh.peers[j].knownFrame[p] >= frames;
        }
        const uint32_t now = platform::TickCount();
        if (allHeld && !allHeldSince) allHeldSince = now;
        if (allHeldSince && platform::TicksSince(now, allHeldSince) > 500) break;
        if (platform::TicksSince(now, start) > 60000) {
            std::fprintf(stderr, "participant %d: confirmed only %d frames\n", index, confirmed);
            return 6;
        }
    }
    uint64_t hash = 1469598103934665603ull;
    for (int32_t f = 0; f < frames; ++f) {
        uint32_t words[8] = {};
        uint8_t map[8] = {};
        if (mesh.GetInputs(words, f) != 0 || mesh.GetSlotMap(map, f) != 0) return 7;
        Fnv(hash, words, sizeof words);
        Fnv(hash, map, sizeof map);
    }
    uint8_t lastMap[8] = {};
    mesh.GetSlotMap(lastMap, frames - 1);
    std::printf("confirmed %016llx state %s player %d seat-of-0 %d\n", static_cast<unsigned long long>(hash),
                stateOk ? "ok" : "bad", int(mesh.ownPlayer.load()), int(lastMap[0]));
    std::fflush(stdout);
    mesh.Stop();
    return 0;
}
