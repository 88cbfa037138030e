// The stand-in's reading of a match-statistics upload (0x3009) as the lobby server sees
// it, and the replies a test scripts for it: the handler's own answer is status 2 with the
// level, game and coin records; these give status 3, or no answer at all.
#pragma once
#include <cstdint>
#include <utility>
#include <vector>

#include "stubs/platform-server/PlatformServer.h"

namespace stub {

struct MatchStatsUpload {
    uint16_t kind = 0xFFFF;
    uint32_t players = 0;
    std::vector<std::pair<uint32_t, uint32_t>> pairs;  // kind 0: (wins, losses) row by row
    std::vector<uint64_t> bestGains;                   // kind 1
    std::vector<uint32_t> minutes;                     // kind 1
};

// False when the body is not a whole upload of kind 0 or 1 for at most 8 players.
bool ReadMatchStatsUpload(const Bytes& body, MatchStatsUpload* out);
// Every upload the server received, in order (unreadable ones left out).
std::vector<MatchStatsUpload> ReceivedMatchStats(const PlatformServer& server);

// Scripted replies of the match-statistics request.
Rule MatchStatsFailedRule();  // status 3
Rule MatchStatsSilentRule();  // never answered

}  // namespace stub
