// The UDP transport to the platform's servers: one network thread owns the listen socket,
// holds every request that waits for an answer, sends them to the five server slots in
// small compressed batches, repeats them until the server acknowledges them, keeps quiet
// slots alive, matches replies and fails requests whose time-out has passed.
//
// Requests reach the thread through an in-process queue that wakes its wait. A reply is
// taken only from the address its request was sent to (the slot's server, the relay
// that carried it, or the probed peer); request ids come from the kernel's random
// source. All timing is on platform::TickCount, so tests can drive it with a FakeClock.
#pragma once
#include <netinet/in.h>

#include <atomic>
#include <cstdint>

// Completion of a request: result 0 when the reply carried the request's own message id,
// 1 for a refusal, a refused duplicate, a full queue or a time-out. Runs on the network
// thread after the message's handler, outside the network lock.
using RequestCallback = void (*)(uint32_t result, const uint8_t* requestContext);

// At most this many requests (probes not counted) wait for an answer.
constexpr uint32_t kMaxPendingRequests = 15;
constexpr uint32_t kKeepAliveMs = 30000;

// What the network thread does with a completed request (the message layer's handlers):
// `reply` gives 0, or the result code with which the reply was refused.
struct TransportDispatch {
    uint32_t (*reply)(uint16_t messageId, const uint8_t* body, uint32_t bodyLength, const uint8_t* handlerContext);
    void (*failure)(uint16_t messageId, uint16_t resultCode, const uint8_t* handlerContext);
    void (*timeout)(uint16_t messageId, const uint8_t* handlerContext);
};

// Starts the listen socket and the network thread, which hands completed requests to
// `dispatch`; slot 0 gets the login server. 0 on success; 1 with the result code and text set.
uint32_t InitUdpTransport(uint16_t loginServerPort, const char* loginServerAddress, const TransportDispatch& dispatch);
// Stops the thread (a synchronous caller still waiting is released with 1) and closes the
// socket. 0.
uint32_t ShutdownUdpTransport();

// Hands a request to the network thread. Without wait: 0 when handed over, 1 when not.
// With wait: the request's outcome, 0 or 1; it ends by its time-out at the latest, also
// when the transport stops. A handler or callback (on the network thread) must not wait:
// such a call is refused. The contexts are blobs {u32 length, bytes}, copied here.
uint32_t UdpSockSend(const uint8_t* body, uint32_t userId, uint16_t messageId, uint8_t timeoutClass,
                     uint32_t bodyLength, uint32_t sessionId, uint32_t timeoutMs, uint8_t wait,
                     RequestCallback callback, const uint8_t* requestContext, uint32_t ignored,
                     const uint8_t* handlerContext);

// The listen socket takes the first free port from a random start in [first, first +
// count); (0, 0) lets the system choose (tests). The default is 8020 and 80 ports.
void SetListenPortRange(uint16_t first, uint16_t count);
// The bound listen port, 0 while stopped.
uint16_t GetListenPort();
bool IsNetThreadRunning();

// The game socket's descriptor while open, else -1. Batches marked for it leave from it.
extern std::atomic<int> g_gameSocket;

// Counters of the network thread, for tests and diagnostics.
struct NetTransportStats {
    uint64_t passes;             // loop passes completed
    uint64_t datagramsReceived;
    uint64_t datagramsSent;      // batches, keep-alives and probes
    uint64_t keepAlivesSent;
    uint64_t repliesMatched;
    uint64_t sectionsUnmatched;  // no pending request with that id from that sender
    uint64_t localCommandsDropped;
};
NetTransportStats GetNetTransportStats();
// Requests handed over and not yet ended (their callback has run or their waiting caller
// woke): a test's clock may run ahead of real time only while this is 0.
uint32_t NetRequestsOutstanding();
// Sends one datagram from the listen socket (the network thread's probe answers).
void SendFromListenSocket(const uint8_t* data, uint32_t length, const sockaddr_in& to);
// Makes the thread run a pass now (tests that moved a FakeClock).
void WakeNetThread();
