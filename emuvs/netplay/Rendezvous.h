// The rendezvous client of two-player matches: registers this participant with the
// rendezvous server (the channel server's host, port + 1) under its key, reports the ports
// of each peer link and learns the other participant's public address, ports and
// interface addresses, and waits until the other has announced the same match.
//
// One client object holds the whole state; the free functions act on the program's one
// client, so that tests can run two participants in one process. Requests go through the
// platform's relay when one is set. A reply is taken only from the address its request
// went to, and no more of it is copied than the command's reply holds.
#pragma once
#include <netinet/in.h>

#include <atomic>
#include <cstdint>

namespace netplay {

constexpr int kInterfaceSlots = 10;
constexpr int kKeyBlockWords = 10;  // 20 UTF-16 units
constexpr uint32_t kRendezvousMaxDatagram = 1024;

enum RendezvousCommand : uint16_t {
    CmdRegister = 0x1000,
    CmdUnregister = 0x1001,
    CmdClear = 0x1002,
    CmdReportPorts = 0x1003,
    CmdQueryPorts = 0x1004,
    CmdQueryAddress = 0x1005,
    CmdQueryInterfaces = 0x1006,
    CmdAnnounce = 0x1007,
    CmdPoll = 0x1008,
};
constexpr uint16_t kRefusalBit = 0x100;

// Bytes of reply data a command's answer carries.
uint32_t RendezvousReplySize(uint16_t command);

// Lists up to `capacity` IPv4 interface addresses (network order); false on failure.
using InterfaceLister = bool (*)(uint32_t* addresses, uint32_t capacity, uint32_t* count);
// The system's announced addresses (platform::SystemAnnouncedAddresses): interfaces that
// are up, loopback only when nothing else is, in the system's order.
bool ListSystemInterfaces(uint32_t* addresses, uint32_t capacity, uint32_t* count);

// The first 20 UTF-16 units of `text` (null-terminated, may be null), zero-filled.
void MakeKeyBlock(const char16_t* text, uint32_t block[kKeyBlockWords]);

class RendezvousClient {
public:
    RendezvousClient();
    ~RendezvousClient();
    RendezvousClient(const RendezvousClient&) = delete;
    RendezvousClient& operator=(const RendezvousClient&) = delete;

    uint32_t Open(const char* host, uint32_t port, const char16_t* ownKey, const char16_t* sessionIdText);
    uint32_t Close();
    uint32_t WaitForPeer(const char16_t* peerKey, uint32_t sessionKey, int32_t timeoutMs);
    uint32_t SetLocalPortOverride(int32_t port);
    void Abort() { abortFlag = 1; }

    // One exchange. `replyData` (room for RendezvousReplySize(command) bytes) receives the
    // answer's data. `fromSocket` -1 sends from the client's own socket.
    uint32_t Request(uint16_t command, uint32_t session, const uint32_t keyBlock[kKeyBlockWords],
                     const uint8_t* payload, int32_t payloadLength, uint8_t* replyData, int fromSocket = -1);

    uint32_t Register(const uint32_t keyBlock[kKeyBlockWords], const uint32_t sessionBlock[kKeyBlockWords]);
    uint32_t Unregister(const uint32_t keyBlock[kKeyBlockWords], uint32_t handle);
    uint32_t Clear(const uint32_t keyBlock[kKeyBlockWords], uint32_t handle);
    uint32_t ReportPorts(const uint32_t keyBlock[kKeyBlockWords], uint32_t handle, uint32_t computedPort,
                         uint32_t boundPort, int linkSocket);
    uint32_t QueryPorts(const uint32_t keyBlock[kKeyBlockWords], uint32_t portNumber, uint32_t* publicPort,
                        uint32_t* localPort);
    uint32_t QueryAddress(const uint32_t keyBlock[kKeyBlockWords], uint32_t* address);
    uint32_t QueryInterfaces(const uint32_t keyBlock[kKeyBlockWords], uint32_t addresses[kInterfaceSlots]);
    uint32_t Announce(const uint32_t keyBlock[kKeyBlockWords], uint32_t handle, uint32_t sessionKey);
    uint32_t Poll(const uint32_t keyBlock[kKeyBlockWords], uint32_t* sessionKey);

    void SetInterfaceLister(InterfaceLister lister) { lister_ = lister ? lister : &ListSystemInterfaces; }
    int Socket() const { return socket_.load(); }
    const sockaddr_in& ServerAddress() const { return server_; }

    // Read by the peer links.
    uint32_t ownKeyBlock[kKeyBlockWords] = {};
    uint32_t sessionIdBlock[kKeyBlockWords] = {};
    uint32_t interfaces[kInterfaceSlots] = {};  // network order
    uint32_t interfaceCount = 0;
    uint32_t registrationHandle = 0xFFFFFFFFu;
    uint32_t ownPublicAddress = 0;  // network order
    uint32_t behindNat = 0;
    std::atomic<int32_t> localPortOverride{-1};
    std::atomic<uint32_t> abortFlag{0};
    std::atomic<uint32_t> closingFlag{0};
    std::atomic<uint32_t> waitBusyFlag{0};

private:
    void CloseSocket();

    std::atomic<int> socket_{-1};
    sockaddr_in server_{};
    InterfaceLister lister_;
};

// The program's one client.
RendezvousClient& ProgramRendezvous();

uint32_t OpenRendezvous(const char* host, uint32_t port, const char16_t* ownKey, const char16_t* sessionIdText);
uint32_t CloseRendezvous();
uint32_t WaitForPeer(const char16_t* peerKey, uint32_t sessionKey, int32_t timeoutMs);
uint32_t SetLocalPortOverride(int32_t port);
void AbortRendezvous();

// The single exchanges, on the program's client (see the methods of the same meaning).
uint32_t RendezvousRequest(uint16_t command, uint32_t session, const uint32_t keyBlock[kKeyBlockWords],
                           const uint8_t* payload, int32_t payloadLength, uint8_t* replyData, int fromSocket = -1);
uint32_t RendezvousRegister(const uint32_t keyBlock[kKeyBlockWords], const uint32_t sessionBlock[kKeyBlockWords]);
uint32_t RendezvousUnregister(const uint32_t keyBlock[kKeyBlockWords], uint32_t handle);
uint32_t RendezvousClear(const uint32_t keyBlock[kKeyBlockWords], uint32_t handle);
uint32_t RendezvousReportPorts(const uint32_t keyBlock[kKeyBlockWords], uint32_t handle, uint32_t computedPort,
                               uint32_t boundPort, int linkSocket);
uint32_t RendezvousQueryPorts(const uint32_t keyBlock[kKeyBlockWords], uint32_t portNumber, uint32_t* publicPort,
                              uint32_t* localPort);
uint32_t RendezvousQueryAddress(const uint32_t keyBlock[kKeyBlockWords], uint32_t* address);
uint32_t RendezvousQueryInterfaces(const uint32_t keyBlock[kKeyBlockWords], uint32_t addresses[kInterfaceSlots]);
uint32_t RendezvousAnnounce(const uint32_t keyBlock[kKeyBlockWords], uint32_t handle, uint32_t sessionKey);
uint32_t RendezvousPoll(const uint32_t keyBlock[kKeyBlockWords], uint32_t* sessionKey);

}  // namespace netplay
