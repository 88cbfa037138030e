// The game ports of a test's mesh participants. A port picked free and let go before the
// participant binds it can be taken by anything else that runs meanwhile, so the test
// holds the port each participant is told to bind for the whole match: each binds a port
// the system hands out instead (as a user without privileges does with the default ports),
// and the test learns that port as the participant registers it at the stand-in server.
// Through the address-translating shim, each participant gets its public address then.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "stubs/platform-server/PeerHandlers.h"
#include "tests/support/UdpShim.h"

namespace meshtest {

class MeshGamePorts {
public:
    // Holds a loopback port for each of `n` participants.
    explicit MeshGamePorts(int n) : state_(std::make_shared<State>()) {
        for (int i = 0; i < n; ++i) {
            const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof a;
            if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) == 0)
                held_.push_back(ntohs(a.sin_port));
            else
                held_.push_back(0);
            fds_.push_back(fd);
        }
    }
    ~MeshGamePorts() {
        if (service_) service_->SetTranslator(nullptr);
        for (int fd : fds_)
            if (fd >= 0) close(fd);
    }
    MeshGamePorts(const MeshGamePorts&) = delete;
    MeshGamePorts& operator=(const MeshGamePorts&) = delete;

    // The port participant `index` is told to bind, held here.
    uint16_t Held(int index) const { return held_.at(size_t(index)); }
    // The port it bound, once it registered at the service; 0 before.
    uint16_t Bound(int index) const { return state_->bound.at(size_t(index)); }

    // Watches the registrations at `service` of the users firstId + index. With a shim,
    // each participant gets an endpoint there public at `publicPrefix` + (10 + index), which
    // the service reports for it, and `setUp` (impairments, blocked pairs) sees it before
    // anyone learns its address.
    void Watch(const std::shared_ptr<stub::PeerService>& service, uint32_t firstId,
               testsupport::UdpShim* shim = nullptr, std::string publicPrefix = "",
               std::function<void(int index, int endpoint)> setUp = {}) {
        service_ = service;
        const int n = int(held_.size());
        service->SetTranslator([state = state_, firstId, n, shim, publicPrefix, setUp](
                                   uint32_t user, uint32_t address, uint16_t port, uint32_t* publicAddress,
                                   uint32_t* publicPort) {
            const int index = int(user - firstId);
            if (user < firstId || index >= n || address != htonl(INADDR_LOOPBACK)) return false;
            state->bound.at(size_t(index)) = port;
            if (!shim) return false;
            const int endpoint = shim->AddEndpoint(port, publicPrefix + std::to_string(10 + index));
            if (endpoint < 0) return false;
            if (setUp) setUp(index, endpoint);
            const sockaddr_in pub = shim->PublicAddress(endpoint);
            *publicAddress = pub.sin_addr.s_addr;
            *publicPort = ntohs(pub.sin_port);
            return true;
        });
    }

private:
    struct State {
        std::array<std::atomic<uint16_t>, 8> bound{};
    };
    std::vector<uint16_t> held_;
    std::vector<int> fds_;
    std::shared_ptr<State> state_;
    std::shared_ptr<stub::PeerService> service_;
};

}  // namespace meshtest
