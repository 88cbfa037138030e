// A room whose seat list a test writes directly: the stand-in answers chat syncs (with
// nothing new), ping reports, ready and cancel, seat lists, seat changes and leaving from
// it. Ready and cancel set the requester's ready flag; a seat change answers the scripted
// status and value and records what was asked. Refusals and silence come from the
// server's rules. Users are known by the header's user id.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "stubs/platform-server/PlatformServer.h"

namespace stub {

struct ScriptSeat {
    uint32_t userId = 0;  // 0: nobody
    std::u16string name;
    uint8_t flags = 2;  // 1 ready, 2 open, 4 owner
    char16_t tag[2] = {u'v', u'1'};
    uint32_t address = 0x0100007Fu;  // 127.0.0.1 as the wire carries it
    uint16_t port = 0;
    uint32_t serverPing = 0xFFFFFFFFu;
};

struct RoomScript {
    std::mutex lock;
    std::vector<ScriptSeat> seats;
    uint32_t stamp = 1;
    uint32_t changeStatus = 0;            // the answer to every seat change
    uint32_t changeValue = 0xFFFFFFFFu;
    std::vector<std::array<uint32_t, 3>> changes;  // {seat, action, stamp} as received
};

void RegisterRoomScript(PlatformServer& server, const std::shared_ptr<RoomScript>& room);

}  // namespace stub
