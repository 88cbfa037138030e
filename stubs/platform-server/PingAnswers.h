// Ping answers of the stand-in: the slot sockets echo pings (registered with the default
// handlers), and PingPorts plays proxies whose candidate ports answer or stay silent as
// scripted per port.
#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "stubs/platform-server/PlatformServer.h"

namespace stub {

constexpr uint16_t kPingId = 0xF000;

// The reply to a ping: a 9-byte prefix of the answering side, then the echoed send tick.
Reply PingReply(const ReceivedRequest& request);
void RegisterPingHandlers(PlatformServer& server);

struct PortScript {
    bool answer = true;     // false: the port is open but never answers
    uint32_t delayMs = 0;   // wait before answering
    bool hold = false;      // answers wait for Release (a test steps its clock meanwhile)
};

class PingPorts {
public:
    explicit PingPorts(std::string host = "127.0.0.1") : host_(std::move(host)) {}
    ~PingPorts();
    PingPorts(const PingPorts&) = delete;
    PingPorts& operator=(const PingPorts&) = delete;

    // Opens a socket on a port the system chooses; 0 on failure. Call before Start.
    uint16_t Add(const PortScript& script);
    bool Start();
    void Stop();
    // Pings that reached the port (retransmits included).
    int Received(uint16_t port) const;
    // Sends the answers the port holds.
    void Release(uint16_t port);

private:
    struct Port {
        int fd = -1;
        uint16_t port = 0;
        PortScript script;
    };
    struct Due {
        std::chrono::steady_clock::time_point at;
        int fd;
        sockaddr_in to;
        Bytes datagram;
    };
    void Run();

    std::string host_;
    std::vector<Port> ports_;
    std::vector<Due> due_;
    std::vector<std::pair<uint16_t, Due>> held_;  // under lock_
    std::vector<Due> released_;                   // under lock_
    std::map<uint16_t, int> received_;
    mutable std::mutex lock_;
    std::thread thread_;
    std::atomic<bool> running_{false};
};

}  // namespace stub
