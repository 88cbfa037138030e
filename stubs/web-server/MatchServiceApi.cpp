/*
 * Answers the match-service API paths: a fixed game record, a team record that createTeamInfo
 * overwrites and getTeamInfo returns, and an accepted state update. The two team handlers share
 * one TeamRecord through a shared pointer, so the record lives as long as either handler, and what
 * one request reports is what later requests get. Until a report arrives, getTeamInfo answers with
 * the room built from MatchServiceTeam.
 */
#include "stubs/web-server/MatchServiceApi.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

namespace webstub {

namespace {

// The API server's form: a "data" member that holds JSON as a string.
std::string Wrapped(const std::string& inner) {
    std::string escaped;
    for (char c : inner) {
        // Only quotes and backslashes are escaped: {"a":1} becomes {\"a\":1} inside the data
        // string.
        if (c == '"' || c == '\\') escaped += '\\';
        escaped += c;
    }
    return "{\"code\":0,\"data\":\"" + escaped + "\"}";
}

// The value of one query parameter, URL-decoded ('+' a blank); empty when absent.
std::string QueryValue(const std::string& query, const std::string& name) {
    size_t at = 0;
    while (at <= query.size()) {
        const size_t end = std::min(query.find('&', at), query.size());
        // Matches only at the start of a parameter: for x=1&data=a%20b+c the scan skips x=1 and
        // decodes data to a b c.
        if (query.compare(at, name.size() + 1, name + "=") == 0) {
            std::string value;
            for (size_t i = at + name.size() + 1; i < end; ++i) {
                if (query[i] == '+') {
                    value += ' ';
                } else if (query[i] == '%' && i + 2 < end) {
                    value += char(std::strtol(query.substr(i + 1, 2).c_str(), nullptr, 16));
                    i += 2;
                } else {
                    value += query[i];
                }
            }
            return value;
        }
        at = end + 1;
    }
    return {};
}

// The team room a creating player reported last, which the joining player is then given.
struct TeamRecord {
    std::mutex lock;
    std::string reported;
};

}  // namespace

void ServeMatchServiceApi(WebServer& server, const MatchServiceTeam& team) {
    server.Script("/api/getGameInfo", Answer(200, Wrapped(R"({"user":"tester","pwd":"tester","round":3})")));
    const std::string named = "{\"room_id\":" + std::to_string(team.roomId) +
                              ",\"room_pwd\":" + std::to_string(team.roomPassword) +
                              ",\"channel_svr_id\":" + std::to_string(team.channelServerId) + "}";
    auto record = std::make_shared<TeamRecord>();
    server.Handle("/api/createTeamInfo", [record](const Request& request) {
        const std::string data = QueryValue(request.query, "data");
        // An empty or missing data parameter keeps the earlier record and answers code 1.
        if (data.empty()) return Answer(200, R"({"code":1})");
        std::lock_guard<std::mutex> lock(record->lock);
        record->reported = data;
        return Answer(200, R"({"code":0})");
    });
    server.Handle("/api/getTeamInfo", [record, named](const Request&) {
        std::lock_guard<std::mutex> lock(record->lock);
        // The last report goes back verbatim as the wrapped data string; the defaults give
        // {"room_id":4001,"room_pwd":-1,"channel_svr_id":115}.
        return Answer(200, Wrapped(record->reported.empty() ? named : record->reported));
    });
    server.Handle("/api/updateGameState", [](const Request&) { return Answer(200, R"({"code":0})"); });
}

}  // namespace webstub
