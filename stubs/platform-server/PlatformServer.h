// The stand-in of the platform's servers: one object (one thread) on loopback UDP that
// serves the five server slots (login, channel, instant-message, relay, data), each on a
// port of its own, and a sixth socket from which scripted replies come "from a wrong
// address". It answers every request once (a retransmit gets the same reply again),
// answers keep-alives, forwards relayed datagrams to the slot named in their tail and
// answers them through the relay, and follows a script per message id.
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

#include "stubs/platform-server/RendezvousService.h"
#include "stubs/platform-server/StubWire.h"

namespace stub {

constexpr int kSlots = 5;
constexpr int kRelaySlot = 3;
constexpr uint16_t kKeepAliveId = 0x4001;

// What the server does with requests of one message id.
struct Rule {
    bool refuse = false;     // reply with `code` instead of the request's own id
    uint16_t code = 0;
    bool hasBody = false;    // reply body instead of the handler's
    Bytes body;
    uint32_t delayMs = 0;    // wait before the (first) reply
    int dropFirst = 0;       // transmissions left unanswered before the reply; -1: all
    bool duplicate = false;  // send each reply twice
    bool wrongAddress = false;  // reply from the extra socket, not the slot's
};

// Parses a script: one rule per line, "<id> [code=<hex>|reason=<n>] [body=<hex>]
// [delay=<ms>] [drop=<n>|drop=all] [dup] [wrong-address]"; '#' starts a comment.
bool ParseScript(const std::string& text, std::map<uint16_t, Rule>& rules, std::string* error);

// One received request (or keep-alive), as the server saw it.
struct ReceivedRequest {
    int slot = -1;             // the slot it was meant for (through the relay: the tail's)
    bool viaRelay = false;
    sockaddr_in from{};
    MessageHeader header;
    Bytes body;
    uint8_t flags = 0;
    uint32_t relayAddress = 0;  // network order
    uint16_t relayPort = 0;
    int transmission = 1;      // 1 for the first copy of this request id, 2 for the next...
    int batchSize = 1;         // messages in the datagram it came in
    // Where the user's last datagram from its listen socket (not flagged as leaving the
    // game socket) came from; `from` until there was one.
    sockaddr_in sessionAddress{};
};

// A handler makes the reply body (and may change the reply's message id) for a request.
struct Reply {
    uint16_t id = 0;
    Bytes body;
    bool hasTo = false;  // send it to `to` instead of the request's sender
    sockaddr_in to{};
};
using Handler = std::function<Reply(const ReceivedRequest&)>;

class PlatformServer {
public:
    // basePort 0: every socket on a port the system chooses (the rendezvous service still
    // on the channel slot's port + 1); else slot k on basePort + k, except the
    // instant-message slot (2) on basePort + 6, whose place the rendezvous service takes at
    // the channel slot's port + 1, and the extra socket on basePort + 5.
    explicit PlatformServer(std::string host = "127.0.0.1", uint16_t basePort = 0);
    ~PlatformServer();
    PlatformServer(const PlatformServer&) = delete;
    PlatformServer& operator=(const PlatformServer&) = delete;

    bool Start(std::string* error = nullptr);
    void Stop();

    uint16_t SlotPort(int slot) const { return ports_[slot]; }
    uint16_t WrongAddressPort() const { return ports_[kSlots]; }
    const std::string& Host() const { return host_; }
    uint16_t RendezvousPort() const { return rendezvous_.Port(); }
    RendezvousService& Rendezvous() { return rendezvous_; }

    void SetRule(uint16_t messageId, const Rule& rule);
    void SetRules(const std::map<uint16_t, Rule>& rules);
    void ClearRules();
    void SetHandler(uint16_t messageId, Handler handler);

    std::vector<ReceivedRequest> Received() const;
    // Copies of a message id received (keep-alives: kKeepAliveId).
    int CountReceived(uint16_t messageId) const;
    int RepliesSent() const { return repliesSent_; }
    int BadCheckWords() const { return badCheckWords_; }
    void ClearLog();

    // Waits (real time) until `done` holds; false after `ms`.
    bool WaitFor(const std::function<bool()>& done, int ms = 5000) const;

private:
    struct Pending {  // one request id from one client
        bool answered = false;
        int transmissions = 0;
        bool scheduled = false;
        Bytes reply;
        int replySocket = -1;
        sockaddr_in to{};
        bool duplicate = false;
        std::chrono::steady_clock::time_point seen;
    };
    struct Scheduled {
        std::chrono::steady_clock::time_point due;
        std::string key;
    };

    void Run();
    void OnDatagram(int socketIndex, const uint8_t* data, size_t length, const sockaddr_in& from);
    void OnRequest(ReceivedRequest& request, int replySocket);
    void SendReply(Pending& p);
    void FlushDue();
    int SlotOfPort(uint16_t port) const;
    bool BindSockets(const in_addr& address);

    std::string host_;
    uint16_t basePort_;
    int sockets_[kSlots + 1];
    uint16_t ports_[kSlots + 1] = {};
    int wakeFd_ = -1;
    std::thread thread_;
    std::atomic<bool> running_{false};

    mutable std::mutex lock_;
    std::map<uint16_t, Rule> rules_;
    std::map<uint16_t, Handler> handlers_;
    std::vector<ReceivedRequest> log_;
    std::map<std::string, Pending> pending_;
    std::map<uint32_t, sockaddr_in> listenAddresses_;  // user id -> listen socket
    std::vector<Scheduled> schedule_;
    std::atomic<int> repliesSent_{0};
    std::atomic<int> badCheckWords_{0};
    RendezvousService rendezvous_;
};

// The handlers of the messages the stand-in knows; each message module adds its own.
void RegisterDefaultHandlers(PlatformServer& server);

}  // namespace stub
