// A second client for the peer tests: it watches a stream at the stand-in, holds the
// segments it fetched and answers other viewers' probes on its listen socket.
//   net_peer_client DATA_PORT STREAM_ID_HEX SEGMENTS
// SEGMENTS is a comma-separated list of segment indexes to fetch. It prints
// "ready <listen port>" when it holds them, then reads commands from stdin:
// "peers" (fetch the stream's peers; prints "peers <count>") and "quit" (or the end of
// input).
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "net/MessageLayer.h"
#include "net/ReplyRecords.h"
#include "net/StreamMessages.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: net_peer_client DATA_PORT STREAM_ID_HEX SEGMENTS\n";
        return 2;
    }
    const uint16_t port = uint16_t(std::atoi(argv[1]));
    const std::string hex = argv[2];
    if (hex.size() != 32) return 2;
    uint8_t id[16];
    for (int i = 0; i < 16; ++i) id[i] = uint8_t(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    std::vector<uint32_t> segments;
    std::stringstream list(argv[3]);
    for (std::string s; std::getline(list, s, ',');)
        if (!s.empty()) segments.push_back(uint32_t(std::stoul(s)));

    SetListenPortRange(0, 0);
    if (NetInit(port, "127.0.0.1", 0) != 0) return 1;
    std::string host = "127.0.0.1";
    SetServerEndpoint(SlotData, port, host);
    g_ownUserId = 9002;
    if (NetOpenStream(id, 1, nullptr, nullptr, 0, kDefaultTimeout) != 0) return 1;
    for (uint32_t s : segments)
        if (NetGetStreamSegment(id, s, 1, nullptr, nullptr, 0, kDefaultTimeout) != 0) return 1;
    std::cout << "ready " << GetListenPort() << std::endl;

    for (std::string command; std::getline(std::cin, command) && command != "quit";) {
        if (command == "peers") {
            const uint32_t r = NetGetStreamPeers(id, 1, nullptr, nullptr, 0, kDefaultTimeout);
            LockNet();
            const uint32_t count = g_peerCount;
            UnlockNet();
            std::cout << "peers " << (r == 0 ? int(count) : -1) << std::endl;
        }
    }
    NetCleanup();
    return 0;
}
