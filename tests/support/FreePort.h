// A loopback UDP port the system handed out, for tests that must name a port before the
// program that binds it starts. Let go, it can be taken by anything before the program
// binds it: where a test only names a port that the program may bind, HeldUdpPort keeps it
// taken instead, so that the program binds one of the system's and tells it.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace testsupport {

// Free a moment ago: the socket that held it is closed before the port is returned.
inline uint16_t FreeUdpPort() {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    close(fd);
    return ntohs(a.sin_port);
}

// A loopback port the system handed out (or `port`, where it was free), held until
// destruction: a UDP port a program must not take, or a TCP port bound and never listening,
// which refuses connections. port() is 0 when nothing was bound.
class HeldPort {
public:
    explicit HeldPort(int type, uint16_t port = 0) {
        fd_ = socket(AF_INET, type | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        socklen_t length = sizeof a;
        if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length) == 0)
            port_ = ntohs(a.sin_port);
    }
    ~HeldPort() { Release(); }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    uint16_t port() const { return port_; }
    // Lets the port go, for a program that must bind this very port: only right before it
    // binds, since anything may take it from then on.
    void Release() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

// `count` loopback UDP ports in a row (first(), first() + 1...), each held as HeldPort does,
// for a program given a range of ports; first() is 0 when no such row could be had.
class HeldUdpPortRow {
public:
    explicit HeldUdpPortRow(int count) {
        for (int attempt = 0; attempt < 100 && held_.empty(); ++attempt) {
            held_.push_back(std::make_unique<HeldPort>(SOCK_DGRAM));
            const uint32_t first = held_[0]->port();
            while (first != 0 && held_.size() < size_t(count) && first + held_.size() <= 65535) {
                held_.push_back(std::make_unique<HeldPort>(SOCK_DGRAM, uint16_t(first + held_.size())));
                if (held_.back()->port() == 0) break;
            }
            if (held_.back()->port() == 0 || held_.size() < size_t(count)) held_.clear();
        }
    }
    uint16_t first() const { return held_.empty() ? 0 : held_[0]->port(); }
    HeldPort& operator[](size_t i) { return *held_[i]; }

private:
    std::vector<std::unique_ptr<HeldPort>> held_;
};

class HeldUdpPort : public HeldPort {
public:
    HeldUdpPort() : HeldPort(SOCK_DGRAM) {}
};

}  // namespace testsupport
