// Shared pieces of the two-player net-play tests: a program clock that a thread steps
// fast, key texts, and small UDP helpers on loopback.
#pragma once
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/WaitLimit.h"
#include "emuvs/netplay/PeerLink.h"
#include "platform/Clock.h"

namespace nptest {

// The program's clock, moved by `stepMs` for every millisecond of real time, so that the
// protocol's limits of many seconds pass quickly and every wait still sees time move.
class DrivenClock {
public:
    explicit DrivenClock(uint32_t stepMs) : clock_(100000), step_(stepMs) {
        thread_ = std::thread([this] {
            while (!stop_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                clock_.Advance(step_);
            }
        });
    }
    ~DrivenClock() {
        stop_ = true;
        thread_.join();
    }
    uint32_t Now() const { return clock_.Now(); }

private:
    platform::FakeClock clock_;
    std::atomic<uint32_t> step_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

inline sockaddr_in Loopback(uint16_t port, const char* address = "127.0.0.1") {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address, &a.sin_addr);
    a.sin_port = htons(port);
    return a;
}

// A UDP socket bound on loopback; closed with the object.
class TestSocket {
public:
    explicit TestSocket(const char* address = "127.0.0.1", uint16_t port = 0) {
        fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = Loopback(port, address);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t length = sizeof a;
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
        address_ = a;
    }
    ~TestSocket() { close(fd_); }
    TestSocket(const TestSocket&) = delete;
    TestSocket& operator=(const TestSocket&) = delete;
    int fd() const { return fd_; }
    uint16_t port() const { return ntohs(address_.sin_port); }
    const sockaddr_in& address() const { return address_; }

    void SendTo(const sockaddr_in& to, const std::vector<uint8_t>& bytes) const {
        sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    // One datagram within `ms` of real time; empty with *got false otherwise.
    std::vector<uint8_t> Receive(int ms, bool* got = nullptr, sockaddr_in* from = nullptr) const {
        pollfd p{fd_, POLLIN, 0};
        std::vector<uint8_t> bytes;
        if (got) *got = false;
        if (poll(&p, 1, ms) <= 0) return bytes;
        bytes.resize(2048);
        sockaddr_in source{};
        socklen_t length = sizeof source;
        const ssize_t n = recvfrom(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&source), &length);
        bytes.resize(n > 0 ? size_t(n) : 0);
        if (got) *got = n >= 0;
        if (from) *from = source;
        return bytes;
    }
    bool Pending() const {
        pollfd p{fd_, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }

private:
    int fd_ = -1;
    sockaddr_in address_{};
};

// Opens both links of a pair on loopback ports the system hands out and gives the ports
// they bound, their peers still to be set (SetPeerAddress): a port picked free and let go
// before a link binds it can be taken by anything that runs meanwhile.
inline bool OpenOnSystemPorts(netplay::PeerLink* const links[2], uint16_t ports[2]) {
    for (int i = 0; i < 2; ++i) {
        if (links[i]->OpenForTest(0, Loopback(0), true) != 0) return false;
        ports[i] = ntohs(links[i]->LoopbackAddress().sin_port);
        if (ports[i] == 0) return false;
    }
    return true;
}

inline std::vector<uint8_t> Control(uint8_t type, uint8_t flags, uint32_t tick, uint32_t id) {
    std::vector<uint8_t> d{type, flags};
    for (int i = 0; i < 4; ++i) d.push_back(uint8_t(tick >> (8 * i)));
    for (int i = 0; i < 4; ++i) d.push_back(uint8_t(id >> (8 * i)));
    return d;
}

inline uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

inline bool WaitUntil(const std::function<bool()>& done, int ms = testsupport::kWaitLimitMs) {
    return testsupport::PollUntil(done, std::chrono::milliseconds(ms));
}

}  // namespace nptest
