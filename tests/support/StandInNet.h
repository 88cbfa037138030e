// Starts the network layer with every server slot on a stand-in platform server on loopback.
#pragma once
#include <string>

#include "net/MessageLayer.h"
#include "net/ServerSlots.h"
#include "net/UdpTransport.h"
#include "stubs/platform-server/PlatformServer.h"

namespace testsupport {

// True when the layer is up and every slot resolves to the stand-in.
inline bool ConnectToStandIn(const stub::PlatformServer& server) {
    SetListenPortRange(0, 0);
    if (NetInit(server.SlotPort(0), "127.0.0.1", 0) != 0u) return false;
    for (int16_t slot = 1; slot < kServerSlotCount; ++slot) {
        std::string host = "127.0.0.1";
        if (SetServerEndpoint(slot, server.SlotPort(slot), host) != 0u) return false;
    }
    return true;
}

}  // namespace testsupport
