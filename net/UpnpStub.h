// Least form of the UPnP port mapping until it is built: no gateway is asked, as when
// mapping is not available (every call reports 1).
#pragma once
#include <cstdint>

uint32_t UpnpInit();
uint32_t UpnpMapGamePorts(int32_t portSetting);
uint32_t UpnpShutdown();
