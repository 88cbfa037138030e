// Shared pieces of the network tests: the stand-in server in-process, a recorder of
// request completions, a raw loopback peer, and stepping of the network thread.
#pragma once
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/WaitLimit.h"
#include "net/Fields.h"
#include "net/MessageLayer.h"
#include "net/ResultCode.h"
#include "net/ServerSlots.h"
#include "stubs/platform-server/PlatformServer.h"
#include "tests/support/StandInNet.h"

namespace nettest {

// Completions seen by Record: the tag from the request context, the result, and the code
// the network thread read in the callback.
struct Completion {
    uint32_t tag;
    uint32_t result;
    uint32_t code;
};

inline std::mutex& CompletionLock() {
    static std::mutex m;
    return m;
}
inline std::vector<Completion>& Completions() {
    static std::vector<Completion> c;
    return c;
}
inline void Record(uint32_t result, const uint8_t* context) {
    const uint32_t tag = context && GetU32(context) >= 4 ? GetU32(context + 4) : 0;
    std::lock_guard<std::mutex> lock(CompletionLock());
    Completions().push_back({tag, result, GetResultCode()});
}
inline std::vector<Completion> CompletionsOf(uint32_t tag) {
    std::lock_guard<std::mutex> lock(CompletionLock());
    std::vector<Completion> out;
    for (const Completion& c : Completions())
        if (c.tag == tag) out.push_back(c);
    return out;
}

// Real time, the network thread woken before each pause.
inline bool WaitUntil(const std::function<bool()>& done, int ms = testsupport::kWaitLimitMs) {
    return testsupport::PollUntil(done, std::chrono::milliseconds(ms), std::chrono::milliseconds(1), &WakeNetThread);
}

// Two full passes of the network thread from now on, so one began after the caller's
// last change (a moved clock, a queued request).
inline void Pass() {
    const uint64_t start = GetNetTransportStats().passes;
    ASSERT_TRUE(WaitUntil([&] { return GetNetTransportStats().passes >= start + 2; }));
}

// Hands a request over without waiting; its context carries `tag`.
inline uint32_t Send(uint16_t id, std::vector<uint8_t> body, uint32_t tag, int32_t timeoutMs = kDefaultTimeout) {
    const std::vector<uint8_t> context = MakeContextBlob(&tag, 4);
    return SendRequest(id, uint32_t(body.size()), body.data(), 0, &Record, context.data(), 0, nullptr, timeoutMs);
}

// A UDP socket on loopback that plays a server or a peer by hand.
struct RawPeer {
    int fd = -1;
    uint16_t port = 0;
    RawPeer() {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t n = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        port = ntohs(a.sin_port);
    }
    ~RawPeer() { close(fd); }
    // One datagram within `ms`, or an empty vector.
    std::vector<uint8_t> Receive(int ms = testsupport::kWaitLimitMs, sockaddr_in* from = nullptr) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return {};
        std::vector<uint8_t> buf(65536);
        sockaddr_in src{};
        socklen_t n = sizeof src;
        const ssize_t got = recvfrom(fd, buf.data(), buf.size(), 0, reinterpret_cast<sockaddr*>(&src), &n);
        if (got <= 0) return {};
        if (from) *from = src;
        buf.resize(size_t(got));
        return buf;
    }
    void SendTo(uint16_t toPort, const std::vector<uint8_t>& data) {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(toPort);
        sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
};

inline ServerSlot SlotState(int slot) {
    std::lock_guard<std::mutex> lock(SlotLock());
    return g_serverSlots[slot];
}

// The layer started against the stand-in server, every slot pointed at it, none active.
class LayerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        {
            std::lock_guard<std::mutex> lock(CompletionLock());
            Completions().clear();
        }
        std::string error;
        ASSERT_TRUE(server.Start(&error)) << error;
        ASSERT_TRUE(testsupport::ConnectToStandIn(server));
    }
    void TearDown() override {
        NetCleanup();
        server.Stop();
    }
    stub::PlatformServer server;
};

}  // namespace nettest
