/*
 * Binds a UDP socket at the wished port. When that port is taken or not permitted, it binds at a
 * port the system picks, then reads back the port actually bound through getsockname.
 */
#include "platform/UdpBind.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

namespace platform {

namespace {

int BindAt(int fd, uint32_t address, uint16_t port) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = address;
    local.sin_port = htons(port);
    // Gives 0 on success, otherwise the errno of the failed bind.
    return bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 ? 0 : errno;
}

}  // namespace

UdpBinding BindUdpOrSystemPort(int fd, uint32_t address, uint16_t port) {
    UdpBinding result;
    int error = BindAt(fd, address, port);
    // A failed bind leaves the socket unbound, so the same socket can try again.
    if (port != 0 && (error == EADDRINUSE || error == EACCES)) {
        result.refused = error;
        error = BindAt(fd, address, 0);
    }
    if (error != 0) {
        result.error = error;
        // refused is cleared so that a failure reports only error, with port left at 0.
        result.refused = 0;
        return result;
    }
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) != 0) {
        result.error = errno;
        result.refused = 0;
        return result;
    }
    // With port 0 asked for, this is where the system's choice becomes known.
    result.port = ntohs(bound.sin_port);
    return result;
}

}  // namespace platform
