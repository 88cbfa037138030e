// The recording stand-in of libscorewire.so; see FakeScorewire.h.
#include "FakeScorewire.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

namespace {

// One lock guards both the log and the scripted result, so a reset never interleaves with a
// recording call.
std::mutex g_lock;
// Every recorded call, each followed by a line feed; it grows until the next reset.
std::string g_log;
// What every recording call returns; only FakeScorewireReset sets it, and it is 0 until then.
int g_result = 0;

// Appends the line and reads the result under the same lock, so each call pairs its line with the
// result in force at that moment.
int Record(const std::string& line) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_log += line;
    g_log += '\n';
    return g_result;
}

// Line feeds (the Base64 text has them) become '|', so that each call stays one line.
std::string Text(const char* s) {
    // A null pointer is logged as the text (null), so the line still keeps every field.
    std::string text = s ? std::string(s) : std::string("(null)");
    std::replace(text.begin(), text.end(), '\n', '|');
    return text;
}
std::string Num(int v) { return std::to_string(v); }

}  // namespace

FAKE_SCOREWIRE_API void FakeScorewireReset(int result) {
    std::lock_guard<std::mutex> lock(g_lock);
    g_log.clear();
    g_result = result;
}

FAKE_SCOREWIRE_API int FakeScorewireLog(char* buffer, int size) {
    std::lock_guard<std::mutex> lock(g_lock);
    if (buffer && size > 0) {
        // Copies at most size - 1 bytes so the zero fits: a 10-byte log with size 4 gives its
        // first 3 bytes, and the return of 10 tells the caller to ask again with 11.
        const size_t n = std::min(g_log.size(), size_t(size - 1));
        std::memcpy(buffer, g_log.data(), n);
        buffer[n] = 0;
    }
    return int(g_log.size());
}

FAKE_SCOREWIRE_API int UpdateGameStateSync(const char* sid, int player, int state, const char* data) {
    return Record("state " + Text(sid) + " " + Num(player) + " " + Num(state) + " " + Text(data));
}

FAKE_SCOREWIRE_API int UpdateGameScoreSync(const char* sid, int player, int round, int win, int lose) {
    return Record("score " + Text(sid) + " " + Num(player) + " " + Num(round) + " " + Num(win) + " " + Num(lose));
}

FAKE_SCOREWIRE_API int UpdateGameResultSync(const char* sid, int player, int round, const char* data) {
    return Record("result " + Text(sid) + " " + Num(player) + " " + Num(round) + " " + Text(data));
}

FAKE_SCOREWIRE_API int UploadVideoFileSync(const char* sid, int player, const char* path) {
    return Record("upload " + Text(sid) + " " + Num(player) + " " + Text(path));
}
