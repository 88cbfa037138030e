/*
 * Asks the API server for this launch's team match and stores the room, room password and channel
 * server in g_teamMatchInfo, setting its fetched flag so later calls answer true without asking
 * again. Every call is counted, but only calls 1, 6, 11 and so on reach the server. The reply is a
 * JSON object whose "data" member is a string that holds a second JSON object with the room
 * members.
 */
#include "ui/entry/TeamInfo.h"

#include <cstring>
#include <string>

#include "matchstate/ScorewireCalls.h"
#include "base/JsonText.h"
#include "base/LaunchCommandLine.h"

namespace {

int g_teamInfoCalls = 0;

// A member that is present must be of its type: the reader never guesses.
bool IntMember(const Json::Value& object, const char* name, int32_t* out) {
    // A missing member reads as null, so asInt gives 0 and the call still succeeds; only a present
    // member of another type fails.
    const Json::Value& v = object[name];
    if (!v.isNull() && !v.isInt()) return false;
    *out = v.asInt();
    return true;
}

}  // namespace

int TeamInfoCalls() { return g_teamInfoCalls; }
void ResetTeamInfoCalls() { g_teamInfoCalls = 0; }

bool FetchTeamInfo() {
    ++g_teamInfoCalls;
    if (g_teamMatchInfo.fetched == 1) return true;
    // Counts 1, 6, 11 give a remainder of 1 and query the server; counts 2 to 5 return false at
    // once.
    if (g_teamInfoCalls % 5 != 1) return false;

    const int player = g_launchPlayerIndex != 0 ? 1 : 0;
    int length = 0;
    // The first call passes no buffer and only asks for the reply length.
    if (ApiGetTeamInfo(g_launchSessionId, player, nullptr, &length) != 0 || length <= 0)
        return false;
    // One extra unit leaves room for a terminator; the resize below trims the text at the first
    // NUL.
    std::string text(size_t(length) + 1, '\0');
    if (ApiGetTeamInfo(g_launchSessionId, player, &text[0], &length) != 0) return false;
    text.resize(strnlen(text.c_str(), text.size()));

    Json::Value outer;
    if (!ParseJson(text, &outer) || !outer.isObject()) return false;
    int32_t code = 0;
    if (!IntMember(outer, "code", &code) || code != 0) return false;
    const Json::Value& data = outer["data"];
    if (!data.isString()) return false;
    Json::Value inner;
    if (!ParseJson(data.asString(), &inner) || !inner.isObject()) return false;
    int32_t room = 0, password = 0, server = 0;
    if (!IntMember(inner, "room_id", &room) || !IntMember(inner, "room_pwd", &password) ||
        !IntMember(inner, "channel_svr_id", &server))
        return false;
    g_teamMatchInfo.roomId = room;
    g_teamMatchInfo.roomPassword = password;
    g_teamMatchInfo.channelServerId = server;
    g_teamMatchInfo.fetched = 1;
    return true;
}
