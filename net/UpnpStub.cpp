// Least form of the UPnP port mapping; see UpnpStub.h.
#include "net/UpnpStub.h"

uint32_t UpnpInit() { return 1; }
uint32_t UpnpMapGamePorts(int32_t) { return 1; }
uint32_t UpnpShutdown() { return 1; }
