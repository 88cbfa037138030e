#include "base/LaunchCommandLine.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/Files.h"
#include "platform/Paths.h"

int32_t g_launchMode = kLaunchOrdinary;
int32_t g_launchPlayerIndex = 0;
char g_launchSessionId[kLaunchSessionIdBytes];
char g_launchFile[kLaunchFileBytes];
CatalogueRow g_launchGame;

TeamMatchInfo::TeamMatchInfo()
    : channelServerId(-1), roomId(-1), roomPassword(-1), fetched(0), joined(0) {}

ApiGameInfo::ApiGameInfo() : user(), password(), gameId(-1), fetched(0), round(-1) {}

TeamMatchInfo g_teamMatchInfo;
ApiGameInfo g_apiGameInfo;

namespace {

// The lock files that are the guard; kept open (and so held) until exit.
std::vector<int> g_instanceGuard;
std::atomic<void (*)(long)> g_raiseRunningCopy{nullptr};

// The display as the X library connects to it, from its spelling
// "[protocol/]host:number[.screen]": the screen is dropped, and the local server's spellings
// (no host, "unix" as the host or the protocol) are one, ":number". Any other host is kept
// as written, "localhost" among them (that is TCP, which the local server may not even
// accept); TCP is also what a host without a protocol is reached by, so "tcp/host" is
// "host" ("tcp/" with no host or the host "unix" reaches no such host: kept as written).
// A spelling that does not parse is kept whole.
std::string DisplayKey(const std::string& display) {
    const size_t slash = display.rfind('/');
    const std::string protocol = slash == std::string::npos ? std::string() : display.substr(0, slash);
    const std::string rest = slash == std::string::npos ? display : display.substr(slash + 1);
    const size_t colon = rest.rfind(':');
    if (colon == std::string::npos) return display;
    const std::string host = rest.substr(0, colon);
    const auto digits = [&](size_t from, size_t to) {
        return to > from && to - from <= 9 &&
               std::all_of(rest.begin() + from, rest.begin() + to, [](char c) { return c >= '0' && c <= '9'; });
    };
    const size_t dot = rest.find('.', colon + 1);
    const size_t numberEnd = dot == std::string::npos ? rest.size() : dot;
    if (!digits(colon + 1, numberEnd) || (dot != std::string::npos && !digits(dot + 1, rest.size()))) return display;
    const std::string number = std::to_string(std::stol(rest.substr(colon + 1, numberEnd - colon - 1)));
    if (protocol == "unix" || (slash == std::string::npos && (host.empty() || host == "unix"))) return ":" + number;
    if (protocol == "tcp" && !host.empty() && host != "unix") return host + ":" + number;
    return (slash == std::string::npos ? "" : protocol + "/") + host + ":" + number;
}

// Like the named mutex of a desktop session: one per user and display. The user's part is
// the folders the locks are kept in, which no other user can put a file in; the display's
// is its key, spelt as a plain file name.
std::string GuardName() {
    std::string name = "tvx_code@_platform.";
    const char* display = std::getenv("DISPLAY");
    const std::string key = DisplayKey(display ? display : "");
    platform::AppendFileNamePart(name, key);
    return name;
}

// Takes the value that starts at `value`: ends it at the next space and returns what
// follows that space, or null when the value runs to the end of the line.
char* EndValue(char* value) {
    char* space = std::strchr(value, ' ');
    if (!space) return nullptr;
    *space = 0;
    return space + 1;
}

int32_t DecimalValue(const char* text) {
    long v = std::strtol(text, nullptr, 10);
    if (v > INT32_MAX) return INT32_MAX;
    if (v < INT32_MIN) return INT32_MIN;
    return int32_t(v);
}

// Copies at most size - 1 bytes, never ending inside a UTF-8 sequence.
void CopyCut(char* out, size_t size, const char* text) {
    size_t n = std::strlen(text);
    if (n >= size) {
        n = size - 1;
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    }
    std::memcpy(out, text, n);
    out[n] = 0;
}

}  // namespace

bool ActivateRunningInstance() {
    if (!g_instanceGuard.empty()) return false;  // this process is the running copy
    platform::PrivateLockResult lock = platform::TryLockPrivateFiles(GuardName());
    if (!lock.heldElsewhere) {
        g_instanceGuard = std::move(lock.held);
        // No lock to be had (no private folder, not even in the home): run as the only copy.
        if (g_instanceGuard.empty() && std::getenv("TOLVEX_DEBUG"))
            std::fprintf(stderr, "tolvex: no folder of the user's alone to be had: "
                                 "started without the single-instance guard\n");
        return false;
    }
    // A holder that has not written its id yet has no window to raise either.
    if (auto raise = g_raiseRunningCopy.load(); raise && lock.holder > 0) raise(lock.holder);
    return true;
}

void SetRaiseRunningCopyHook(void (*raise)(long holder)) { g_raiseRunningCopy.store(raise); }

uint32_t ParseCommandLine(char* commandLine) {
    if (ActivateRunningInstance()) return 2;
    g_launchMode = kLaunchOrdinary;
    g_launchPlayerIndex = 0;
    g_launchSessionId[0] = 0;
    g_launchFile[0] = 0;
    g_launchGame = CatalogueRow{};
    if (!commandLine) return 1;

    char* value = std::strstr(commandLine, "/G:");
    if (!value) return 1;
    value += 3;
    char* rest = EndValue(value);
    g_launchMode = DecimalValue(value);
    if (!rest) return 1;

    if (g_launchMode != kLaunchMatchService) {
        value = std::strstr(rest, "/F:");
        if (!value) return 1;
        value += 3;
        EndValue(value);
        CopyCut(g_launchFile, sizeof g_launchFile, value);
        g_launchGame = GameRow(0);
        return 0;
    }

    value = std::strstr(rest, "/S:");
    if (!value) return 1;
    value += 3;
    rest = EndValue(value);
    CopyCut(g_launchSessionId, sizeof g_launchSessionId, value);
    if (!rest) return 1;
    value = std::strstr(rest, "/M:");
    if (!value) return 1;
    value += 3;
    EndValue(value);
    g_launchPlayerIndex = DecimalValue(value) != 0 ? 1 : 0;
    return 0;
}
