#include "base/LaunchCommandLine.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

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

// The socket whose abstract address is the guard; kept open (and so held) until exit.
int g_instanceGuard = -1;
std::atomic<void (*)()> g_raiseRunningCopy{nullptr};

// Like the named mutex of a desktop session: one per user and display.
std::string GuardName() {
    std::string name = "tvx_code@_platform/" + std::to_string(getuid()) + "/";
    if (const char* display = std::getenv("DISPLAY")) name += display;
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
    if (g_instanceGuard >= 0) return false;  // this process is the running copy
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;  // no guard to be had: run as the only copy
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string name = GuardName();
    const size_t n = std::min(name.size(), sizeof(addr.sun_path) - 1);
    std::memcpy(addr.sun_path + 1, name.data(), n);  // leading zero: abstract namespace
    const socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + n);
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), length) == 0) {
        g_instanceGuard = fd;
        return false;
    }
    const int error = errno;
    close(fd);
    if (error != EADDRINUSE) return false;
    if (auto raise = g_raiseRunningCopy.load()) raise();
    return true;
}

void SetRaiseRunningCopyHook(void (*raise)()) { g_raiseRunningCopy.store(raise); }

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
