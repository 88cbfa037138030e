// Binding a UDP socket of net play: the port a setting names is a wish, not a need. The
// others learn the port a socket actually bound through the server it talks to, so a port
// that another program holds, or one below 1024 that a user without privileges may not
// bind, gives way to a port the system hands out rather than ending the match.
#pragma once
#include <cstdint>

namespace platform {

struct UdpBinding {
    uint16_t port = 0;  // the bound port (host order); 0 when nothing was bound
    int error = 0;      // errno of the failure when nothing was bound
    int refused = 0;    // why the port asked for gave way to the system's (EADDRINUSE, EACCES), else 0
};

// Binds `fd` to `address` (network order) at `port` (host order; 0 asks for the system's
// choice at once); when that port is taken or not permitted, at a port the system hands out.
UdpBinding BindUdpOrSystemPort(int fd, uint32_t address, uint16_t port);

}  // namespace platform
