// The stand-in's answers to the lobby and room messages of a channel: room lists in
// pages of 10 (all rooms, rooms with a free seat, matchmaking entries), user pages of
// 12, user records and avatars, the password, lobby and room chat (distributed lines
// numbered by the server, own lines echoed and acknowledged in the sender's next sync),
// broadcasts, rooms with their seat lists (join, create, ready, seat changes, leave),
// game states, match statistics, game data and automatic matching. Users are known by
// the header's user id. Requests are read with the stand-in's own decoding.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "stubs/platform-server/PlatformServer.h"

namespace stub {

struct LobbyUser {
    uint32_t userId = 0;
    std::u16string name;
    std::u16string note;
    std::u16string password;  // for the password change
    uint32_t avatarId = 0;
};

// The rest of a user's record (0x2007): avatar look (the user's avatarId is its first
// style), level and game blocks, team.
struct LobbyUserRecord {
    uint8_t styleKind = 1;
    uint16_t style2 = 2, style3 = 3;
    uint64_t experience = 500;
    uint32_t level = 3;
    std::u16string title = u"新手";
    uint16_t gameKind = 0;  // 1: a score game
    uint32_t wins = 7, losses = 2;
    uint64_t highScore = 0;
    std::u16string teamName;
};

struct LobbyRoom {
    uint32_t roomId = 0;
    std::u16string name;
    uint32_t password = 0xFFFFFFFFu;  // none
    uint8_t flags = 0;
    uint8_t seatCount = 4;
    std::vector<uint32_t> members;  // user ids in seats 0, 1, ...
    bool standing = false;          // stays listed when its last player leaves
};

// An automatic-match candidate and where it answers pings.
struct MatchCandidateScript {
    uint32_t userId = 0;
    uint32_t address = 0x0100007Fu;  // as the wire carries it
    uint32_t port = 0;
};

struct LobbyScript {
    std::vector<LobbyUser> users;
    std::vector<LobbyRoom> rooms;
    std::vector<uint32_t> matchEntries;  // entry ids listed under filter 2
    std::vector<uint32_t> avatarIds;
    std::map<uint32_t, LobbyUserRecord> records;  // by user id; others get the defaults
    // Automatic matching: candidates listed by the first reports, then a match (never
    // with -1). Candidates of `matchCandidates` answer pings where they say; when it is
    // empty, `candidates` are listed at the host address on ports 7100, 7101...
    std::vector<uint32_t> candidates;
    std::vector<MatchCandidateScript> matchCandidates;
    int reportsBeforeMatch = 1;
    uint32_t nextRoomId = 5001;
    uint8_t roomSize = 8;  // the channel's: created rooms get at most this many seats
    uint32_t hostAddress = 0x0100007Fu;  // 127.0.0.1 as the wire carries it
};

// The users of the account script's log-ins, a few rooms and avatars.
LobbyScript DefaultLobbyScript();
// The default lobby as the program's local run has it: "快来玩" (4001) is empty and stays
// when its last player leaves, so two copies of the program can both enter it and play.
LobbyScript LocalRunLobbyScript();

// Installs the handlers of both groups. Calling it again replaces the script and forgets
// every room, chat line and session state.
void RegisterLobbyHandlers(PlatformServer& server, const LobbyScript& script = DefaultLobbyScript());

}  // namespace stub
