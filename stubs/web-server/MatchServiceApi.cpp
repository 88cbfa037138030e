#include "stubs/web-server/MatchServiceApi.h"

#include <string>

namespace webstub {

namespace {

// The API server's form: a "data" member that holds JSON as a string.
std::string Wrapped(const std::string& inner) {
    std::string escaped;
    for (char c : inner) {
        if (c == '"' || c == '\\') escaped += '\\';
        escaped += c;
    }
    return "{\"code\":0,\"data\":\"" + escaped + "\"}";
}

}  // namespace

void ServeMatchServiceApi(WebServer& server, const MatchServiceTeam& team) {
    server.Script("/api/getGameInfo", Answer(200, Wrapped(R"({"user":"tester","pwd":"tester","round":3})")));
    server.Script("/api/getTeamInfo",
                  Answer(200, Wrapped("{\"room_id\":" + std::to_string(team.roomId) +
                                      ",\"room_pwd\":" + std::to_string(team.roomPassword) +
                                      ",\"channel_svr_id\":" + std::to_string(team.channelServerId) + "}")));
}

}  // namespace webstub
