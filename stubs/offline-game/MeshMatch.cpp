/*
 * Turns the --ids text into user ids and writes a mesh participant's match fields into the session
 * start record. Each taken seat gets its id, and the id's decimal text as both key and name. Every
 * base port is set to 0, and the session id, delay and game port are copied across.
 */
#include "stubs/offline-game/MeshMatch.h"

#include <cstdio>
#include <cstdlib>

#include "emuvs/CoreLoader.h"
#include "emuvs/SessionStart.h"
#include "base/TextConv.h"

namespace offlinegame {

// Every entry must start with a digit, lie in 1..0x7FFFFFFF, be new, and be followed by a comma or
// the end. So "3,5" gives two ids, while "3,,5", "3,3" or "3," fail; *count is written only on
// success.
bool ParseIdList(const char* text, int32_t* ids, int* count) {
    int n = 0;
    const char* p = text;
    for (;;) {
        if (n == kSessionSlots || *p < '0' || *p > '9') return false;
        char* end = nullptr;
        const long v = std::strtol(p, &end, 10);
        if (v < 1 || v > 0x7FFFFFFF) return false;
        for (int k = 0; k < n; ++k)
            if (ids[k] == v) return false;
        ids[n++] = int32_t(v);
        if (*end == '\0') break;
        if (*end != ',') return false;
        p = end + 1;
    }
    *count = n;
    return true;
}

void FillMeshRecord(const MeshSeats& seats, SessionStartRecord* record) {
    record->participantCount = seats.participants;
    record->localSlot = seats.ownSeat;
    record->hostSlot = seats.hostSeat;
    record->sessionKey = seats.key;
    for (int slot = 0; slot < kSessionSlots; ++slot) {
        const bool taken = slot < seats.participants;
        record->participantIds[slot] = taken ? seats.ids[slot] : -1;
        record->basePorts[slot] = 0;
        if (!taken) continue;
        const std::u16string id = Utf8ToU16(std::to_string(seats.ids[slot]));
        CopySessionText(record->participantKeys[slot], kSessionNameUnits, id.c_str());
        CopySessionText(record->participantNames[slot], kSessionNameUnits, id.c_str());
    }
    const std::u16string sessionId = Utf8ToU16(seats.sessionId);
    CopySessionText(record->sessionIdText, kSessionNameUnits, sessionId.c_str());
    record->inputDelay = uint8_t(seats.inputDelay);
    record->localPort = seats.gamePort;
    // A seat at or above the core's player count is reported as an observer.
    std::fprintf(stderr, "offline-game: seat %d of %d, %s\n", seats.ownSeat, seats.participants,
                 seats.ownSeat < GetCorePlayerCount() ? "player" : "observer");
}

}  // namespace offlinegame
