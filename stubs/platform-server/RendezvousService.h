// The stand-in rendezvous service of two-player matches: UDP on the channel slot's port
// + 1. It keeps per key the registration handle, the login session id, the interface
// addresses, the observed address, the reported ports and the announced match key, and
// answers commands 0x1000 to 0x1008; a value that is not known yet, or a handle that does
// not match the key's, is refused (command OR 0x100). Replies end in a flags byte and a
// check word (through the relay: the relay tail, flags 2 and the check word).
//
// For tests it takes per key a scripted public address and port map (a NAT in front of
// that participant), and per command (optionally per key) a refusal, a delay, dropped
// transmissions, a reply from a wrong address, a raw reply, or a reply to another
// command sent first. It checks the check word of every request and counts requests.
#pragma once
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "stubs/platform-server/StubWire.h"

namespace stub {

struct RendezvousRule {
    bool refuse = false;
    uint32_t delayMs = 0;
    int dropFirst = 0;            // transmissions left unanswered; -1: all
    bool wrongAddress = false;    // reply from another socket
    bool hasRaw = false;          // send `raw` as the whole reply datagram
    Bytes raw;
    bool otherCommandFirst = false;  // a reply to another command comes first
};

struct RendezvousSeen {
    uint16_t command = 0;
    uint32_t session = 0;
    std::u16string key;
    Bytes payload;
    sockaddr_in from{};
    bool viaRelay = false;
    uint8_t flags = 0;
    uint32_t tailAddress = 0;  // network order, through the relay
    uint16_t tailPort = 0;
};

class RendezvousService {
public:
    RendezvousService() = default;
    ~RendezvousService();
    RendezvousService(const RendezvousService&) = delete;
    RendezvousService& operator=(const RendezvousService&) = delete;

    // Binds host:port (0: the system's choice); false when the port is taken.
    bool Start(const std::string& host, uint16_t port, std::string* error = nullptr);
    void Stop();
    uint16_t Port() const { return port_; }
    uint16_t WrongAddressPort() const { return wrongPort_; }

    // Script. An empty key applies to every key without a rule of its own.
    void SetRule(uint16_t command, const RendezvousRule& rule, const std::u16string& key = u"");
    void ClearRules();
    // The address and ports the service gives out for `key`, as a NAT in front of it would
    // show them: the public address instead of the observed one, and a map from the
    // source ports of its reports to public ports.
    void SetPublicAddress(const std::u16string& key, const std::string& dotted);
    void MapPort(const std::u16string& key, uint16_t observed, uint16_t published);
    // Asked for a port report of `key` from a source port MapPort did not name: true with the
    // public port to give out instead (kept for that port from then on). A test learns the
    // port a side bound this way and puts its translator in front of it. Runs under the
    // service's lock; nullptr removes it.
    using PortMapper = std::function<bool(const std::u16string& key, uint16_t observed, uint16_t* published)>;
    void SetPortMapper(PortMapper mapper);

    std::vector<RendezvousSeen> Received() const;
    int CountRequests(uint16_t command) const;
    int BadCheckWords() const { return badCheckWords_; }
    bool IsRegistered(const std::u16string& key) const;
    // Sends `bytes` from the service's socket (a stale datagram, for tests).
    void SendFromService(const sockaddr_in& to, const Bytes& bytes);

    // A request that the relay received with this service in its tail: answered through
    // `relaySocket`, with the relay tail.
    void HandleRelayed(const uint8_t* data, size_t length, const sockaddr_in& client, int relaySocket);

private:
    struct Entry {
        uint32_t handle = 0;
        std::u16string sessionId;
        uint32_t interfaces[10] = {};
        bool hasObserved = false;
        sockaddr_in observed{};
        std::map<uint32_t, std::pair<uint32_t, uint32_t>> ports;  // computed -> {public, bound}
        bool announced = false;
        uint32_t sessionKey = 0;
    };
    struct Delayed {
        std::chrono::steady_clock::time_point due;
        int socket;
        sockaddr_in to;
        Bytes bytes;
    };

    void Run();
    void Handle(const uint8_t* data, size_t length, const sockaddr_in& client, int replySocket, bool viaRelay);
    void Send(int socket, const sockaddr_in& to, const Bytes& bytes);

    int socket_ = -1;
    int wrongSocket_ = -1;
    int wakeFd_ = -1;
    uint16_t port_ = 0;
    uint16_t wrongPort_ = 0;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<int> badCheckWords_{0};

    mutable std::mutex lock_;
    uint32_t nextHandle_ = 0x5100;
    std::map<std::u16string, Entry> entries_;
    std::map<std::pair<std::u16string, uint16_t>, RendezvousRule> rules_;
    std::map<std::pair<std::u16string, uint16_t>, int> transmissions_;
    std::map<std::u16string, uint32_t> publicAddresses_;  // network order
    std::map<std::u16string, std::map<uint16_t, uint16_t>> portMaps_;
    PortMapper portMapper_;
    std::vector<RendezvousSeen> log_;
    std::vector<Delayed> delayed_;
};

}  // namespace stub
