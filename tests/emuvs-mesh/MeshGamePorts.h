// The game ports of a test's mesh participants. A port picked free and let go before the
// participant binds it can be taken by anything else that runs meanwhile, so the test
// holds the port each participant is told to bind for the whole match: each binds a port
// the system hands out instead (as a user without privileges does with the default ports),
// and the test learns that port as the participant registers it at the stand-in server.
// Through the address-translating shim, each participant gets its public address then.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "stubs/platform-server/PeerHandlers.h"
#include "tests/support/FreePort.h"
#include "tests/support/UdpShim.h"

namespace meshtest {

class MeshGamePorts {
public:
    // Holds a loopback port for each of `n` participants.
    explicit MeshGamePorts(int n) : state_(std::make_shared<State>()) {
        for (int i = 0; i < n; ++i) held_.push_back(std::make_unique<testsupport::HeldUdpPort>());
    }
    ~MeshGamePorts() {
        if (service_) service_->SetTranslator(nullptr);
    }
    MeshGamePorts(const MeshGamePorts&) = delete;
    MeshGamePorts& operator=(const MeshGamePorts&) = delete;

    // The port participant `index` is told to bind, held here.
    uint16_t Held(int index) const { return held_.at(size_t(index))->port(); }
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
    std::vector<std::unique_ptr<testsupport::HeldUdpPort>> held_;
    std::shared_ptr<State> state_;
    std::shared_ptr<stub::PeerService> service_;
};

}  // namespace meshtest
