// A scripted room list for lobby tests: pages of 10 rows exactly as a test writes them
// (rooms with their hosts' ping ports and players, quick-match rows, rows of room id -1,
// playing rooms), a total of the test's choosing, and refusals. It replaces the lobby
// handlers' room list; every other lobby message keeps its handler.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "stubs/platform-server/PlatformServer.h"

namespace stub {

struct ScriptedRoomRow {
    uint8_t kind = 1;  // 0 empty, 1 room, 2 quick match
    uint32_t roomId = 0;
    std::u16string name;
    uint8_t flags = 0;                  // 1 password, 2 playing, 4 "c", 8 ready
    uint32_t hostAddress = 0x0100007Fu;  // 127.0.0.1 as the wire carries it
    uint16_t hostPort = 0;               // where the host answers pings
    std::u16string text;
    uint32_t firstUser = 0xFFFFFFFFu;
    uint8_t capacity = 2;
    uint8_t players = 1;
    char16_t tag[2] = {u'v', u'1'};
    uint32_t secondUser = 0xFFFFFFFFu;
    // Quick-match rows.
    uint32_t entryId = 0;
    uint32_t entryPlayers = 2;
    uint32_t entryFlags = 1;
};

// The server's thread answers from the script while the test changes it: its state is
// reached only through these calls, each under the script's lock.
class RoomListScript {
public:
    // All pages, 10 a page, and the total the replies give (-1: the number of rows).
    void SetRows(std::vector<ScriptedRoomRow> rows, int64_t total = -1);
    // Nonzero: every request is refused with this reason; 0 answers again.
    void SetRefusal(uint32_t reason);
    // (page, mode) of each request so far.
    std::vector<std::pair<uint32_t, uint32_t>> Asked() const;

    // The reply to one request, which Asked() then lists (the server's thread).
    Reply Answer(const ReceivedRequest& request);

private:
    mutable std::mutex lock_;
    std::vector<ScriptedRoomRow> rows_;
    int64_t total_ = -1;
    uint32_t refuseReason_ = 0;
    std::vector<std::pair<uint32_t, uint32_t>> asked_;
};

std::shared_ptr<RoomListScript> RegisterRoomListScript(PlatformServer& server);

}  // namespace stub
