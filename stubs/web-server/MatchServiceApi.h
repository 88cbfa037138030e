// The API server's answers for a local match-service launch ("/G:0"): the game record
// names the stand-in's "tester" account; the team record is the team room the creating
// player (/M:0) reported last with createTeamInfo, and before any report a kof97 channel of
// the stand-in platform server (stubs/platform-server/ChooserChannels.h) and a room in it.
// State reports are accepted. Tests script their own replies over these.
#pragma once
#include <cstdint>

#include "stubs/web-server/WebServer.h"

namespace webstub {

struct MatchServiceTeam {
    uint32_t channelServerId = 115;
    uint32_t roomId = 4001;  // the stand-in lobby's open room "快来玩"
    int32_t roomPassword = -1;
};

void ServeMatchServiceApi(WebServer& server, const MatchServiceTeam& team = MatchServiceTeam());

}  // namespace webstub
