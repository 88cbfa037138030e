// The game roster; see GameRoster.h.
#include "ui/lobby/GameRoster.h"

#include <algorithm>
#include <cstring>

#include "net/MessageLayer.h"
#include "net/ReplyRecords.h"

GameRoster g_gameRoster;

// Value-initialising zeroes every field. Both ping arrays are then set to -1, because 0 in
// seatPing means the own seat, not "unknown".
void ClearGameRoster() {
    g_gameRoster = GameRoster{};
    std::fill(std::begin(g_gameRoster.seatPing), std::end(g_gameRoster.seatPing), -1);
    std::fill(std::begin(g_gameRoster.serverPing), std::end(g_gameRoster.serverPing), -1);
}

void CopyRoomSeatsToRoster() {
    GameRoster& r = g_gameRoster;
    for (int i = 0; i < kRosterSeats; ++i) {
        const RoomSeat& s = g_roomSeats[i];
        std::memcpy(r.seatNames[i], s.name, sizeof r.seatNames[i]);
        // The last char16_t is forced to NUL, so a name that fills all 20 units still ends inside
        // the array.
        r.seatNames[i][19] = 0;
        r.seatUserIds[i] = s.userId;
        r.seatFlags[i] = s.seatFlags;
        r.seatTag[i][0] = s.tag[0];
        r.seatTag[i][1] = s.tag[1];
        r.seatAddress[i] = s.address;
        r.seatPort[i] = s.port;
        r.serverPing[i] = int32_t(s.serverPing);
    }
    // The clamp keeps the count within the arrays: a negative count becomes 0 and anything above 8
    // becomes 8.
    r.seatCount = std::clamp<int8_t>(g_roomSeatCount, 0, kRosterSeats);
    const int32_t own = g_ownSeat.load();
    // An own seat outside 0..7, such as -1, leaves isRoomOwner at 0 instead of indexing outside
    // seatFlags.
    r.isRoomOwner = (own >= 0 && own < kRosterSeats && (r.seatFlags[own] & kSeatOwner)) ? 1 : 0;
}
