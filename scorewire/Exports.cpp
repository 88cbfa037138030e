// The library's eight exported calls.
#include <string>

#include "scorewire/ApiClient.h"
#include "scorewire/Scorewire.h"

namespace {

using scorewire::UrlEncode;

// "api/<call>?sid=<sid>&player=<player>"; the session id comes from the command line and is
// encoded so that it cannot add keys of its own.
std::string CallPath(const char* call, const char* sid, int player) {
    // Encoding keeps a sid such as "a&b" as the single value "a%26b"; player is written in
    // decimal.
    return std::string("api/") + call + "?sid=" + UrlEncode(sid ? sid : "") + "&player=" + std::to_string(player);
}

// Reads the settings afresh on each call and makes a single GET without retries, returning 0 or
// -1.
int Report(const std::string& path) {
    scorewire::ApiSettings settings = scorewire::ReadApiSettings(scorewire::ConfigFile());
    std::string reply;  // the reporting calls do not use the reply
    return scorewire::HttpGetText(settings.baseUrl, path, reply, settings.timeoutMs);
}

}  // namespace

extern "C" {

SCOREWIRE_API int GetGameInfoSync(const char* sid, int player, char* buffer, int* length) {
    // Called first with a null buffer to learn the length, then with a buffer of length + 1 bytes
    // to receive the text.
    return scorewire::ReadingCall(CallPath("getGameInfo", sid, player), buffer, length);
}

SCOREWIRE_API int GetTeamInfoSync(const char* sid, int player, char* buffer, int* length) {
    return scorewire::ReadingCall(CallPath("getTeamInfo", sid, player), buffer, length);
}

SCOREWIRE_API int GetGameStateSync(const char* sid, int player, char* buffer, int* length) {
    return scorewire::ReadingCall(CallPath("getGameState", sid, player), buffer, length);
}

SCOREWIRE_API int CreateTeamInfoSync(const char* sid, int player, const char* data) {
    // A null data is sent as an empty data key.
    return Report(CallPath("createTeamInfo", sid, player) + "&data=" + UrlEncode(data ? data : ""));
}

SCOREWIRE_API int UpdateGameStateSync(const char* sid, int player, int state, const char* data) {
    std::string path = CallPath("updateGameState", sid, player);
    // A null data leaves the data key out altogether, unlike CreateTeamInfoSync.
    if (data) path += "&data=" + UrlEncode(data);
    return Report(path + "&state=" + std::to_string(state));
}

SCOREWIRE_API int UpdateGameScoreSync(const char* sid, int player, int round, int win, int lose) {
    // The keys follow in the order win, lose, round.
    return Report(CallPath("updateGameScore", sid, player) + "&win=" + std::to_string(win) +
                  "&lose=" + std::to_string(lose) + "&round=" + std::to_string(round));
}

SCOREWIRE_API int UpdateGameResultSync(const char* sid, int player, int round, const char* data) {
    std::string path = CallPath("updateGameResult", sid, player);
    if (data) path += "&data=" + UrlEncode(data);
    return Report(path + "&round=" + std::to_string(round));
}

SCOREWIRE_API int UploadVideoFileSync(const char* sid, int player, const char* path) {
    // A null path is refused before the settings are read.
    if (!path) return -1;
    scorewire::ApiSettings settings = scorewire::ReadApiSettings(scorewire::ConfigFile());
    // The file's path also serves as the file name of the "record" part.
    return scorewire::UploadFile(settings.baseUrl, CallPath("uploadGameRecord", sid, player), path,
                                 settings.timeoutMs);
}

}  // extern "C"
