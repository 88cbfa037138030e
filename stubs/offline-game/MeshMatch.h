// The mesh match mode of the development program: one participant of a match of three to
// eight, player or observer, that meets the others through the stand-in platform server's
// game-address service and runs through the session runner's network-match branch.
#pragma once
#include <cstdint>
#include <string>

struct SessionStartRecord;

namespace offlinegame {

// What a participant needs to know of the match. The seats below the game's player count
// play; the others watch.
struct MeshSeats {
    int participants = 0;
    int ownSeat = 0;
    int hostSeat = 0;
    int32_t key = 1;
    const int32_t* ids = nullptr;  // `participants` user ids, by seat
    int32_t gamePort = -1;         // the game socket binds this + ownSeat; -1 the engine's default
    std::string sessionId;
    int32_t inputDelay = 0;
};

// "A,B,..." into up to 8 distinct positive ids; false when the list is malformed.
bool ParseIdList(const char* text, int32_t* ids, int* count);

// The match part of the start record of a mesh participant.
void FillMeshRecord(const MeshSeats& seats, SessionStartRecord* record);

}  // namespace offlinegame
