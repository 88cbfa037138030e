// Shared steps of the login and registration windows; see EntryFlow.h.
#include "ui/entry/EntryFlow.h"

#include <CEGUI/CEGUI.h>

#include <cstdio>
#include <cstring>
#include <mutex>

#include "net/MessageLayer.h"
#include "base/Config.h"
#include "shell/WindowPath.h"
#include "ui/entry/ServerList.h"

namespace {

// A snapshot of the chosen server group. When the index is out of range, only `index` is filled
// and the rest keep these defaults.
struct ChosenEntry {
    int32_t index = -1;
    bool inUse = false;
    bool normalServer = false;
    std::string host;
    int32_t port = -1;
};

// A copy taken under the list's lock, so that no network call runs while it is held.
ChosenEntry ReadChosenEntry() {
    ChosenEntry e;
    std::lock_guard<std::mutex> lock(ServerListLock());
    e.index = g_selectedServerGroup;
    // An out-of-range index returns at once, so callers must test `index` before using the other
    // fields.
    if (e.index < 0 || e.index >= kServerListSize) return e;
    const ServerGroup& g = g_serverList[e.index];
    e.inUse = g.inUse != 0;
    e.normalServer = g.normalServer != 0;
    // strnlen stops at kServerHostSize, so an unterminated host field is still read within bounds.
    e.host.assign(g.host, strnlen(g.host, kServerHostSize));
    e.port = g.port;
    return e;
}

// Reads a fixed-size settings field up to its first NUL, or its full size when it has none.
std::string ConfigText(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

}  // namespace

bool ChosenEntryIsNormalServer() {
    const ChosenEntry e = ReadChosenEntry();
    // Entry 0 never counts here, even when it is in use and a normal server.
    return e.index >= 1 && e.index < kServerListSize && e.inUse && e.normalServer;
}

uint32_t PointAtLoginServer() {
    const ChosenEntry e = ReadChosenEntry();
    uint32_t result;
    // The same test as ChosenEntryIsNormalServer, applied to one snapshot so the list cannot
    // change between the test and its use.
    if (e.index >= 1 && e.index < kServerListSize && e.inUse && e.normalServer) {
        std::string host = e.host;
        result = SetServerEndpoint(0, uint32_t(e.port), host);
    } else {
        std::string host = ConfigText(g_config.serverHost, sizeof g_config.serverHost);
        result = SetServerEndpoint(0, uint32_t(g_config.serverPort), host);
    }
    // For example, if the login server fails with 5 and the backup succeeds, the backup becomes
    // the settings' server and 0 is returned. If the backup also fails, its result is returned
    // instead of 5.
    if (result == 0 || g_config.backupServerFlag != 'B') return result;

    const std::string backup = ConfigText(g_config.backupServerHost, sizeof g_config.backupServerHost);
    std::string host = backup;
    const uint32_t backupResult = SetServerEndpoint(0, uint32_t(g_config.backupServerPort), host);
    if (backupResult != 0) return backupResult;
    // Zeroing first leaves no tail of a longer old host behind the copied name.
    std::memset(g_config.serverHost, 0, sizeof g_config.serverHost);
    std::memcpy(g_config.serverHost, backup.data(), backup.size());
    g_config.serverPort = g_config.backupServerPort;
    return 0;
}

bool ProbeChosenEntry(int32_t* outPort) {
    int32_t port = -1;
    g_serverProber.StopPingThread(nullptr, 4000);
    const ChosenEntry e = ReadChosenEntry();
    // With no valid entry the probe gets a null host, and no second try is made.
    const char* host = e.index >= 0 && e.index < kServerListSize ? e.host.c_str() : nullptr;
    bool found = g_serverProber.ProbeServer(host, 3000, &port, nullptr, 1000, 0);
    if (!found && host) {
        g_serverProber.ResetProbe(host, e.port);
        found = g_serverProber.ProbeServer(host, 3000, &port, nullptr, 1000, 0);
    }
    // A miss always reports -1, whatever the probe left in `port`.
    if (!found) port = -1;
    if (outPort) *outPort = port;
    return found;
}

uint32_t UseChosenProxy(int32_t probedPort) {
    const ChosenEntry e = ReadChosenEntry();
    if (e.index < 0 || e.index >= kServerListSize) return 1;
    // Only entry 0 takes its proxy port from the probe; every other entry leaves the settings'
    // proxy port as it was.
    if (e.index == 0) g_config.proxyPort = probedPort;
    std::string host = e.host;
    return SetProxyEndpoint(&host, uint32_t(e.port));
}

uint32_t VerifyCodeFromAnswer(const char16_t* answer) {
    if (!answer || !answer[0]) return 0;
    uint32_t value = 0;
    for (const char16_t* p = answer; *p; ++p) {
        // For example, "123" gives 123, "12a" gives 0xFFFFFFFF, and "4294967296" wraps to 0.
        if (*p < u'0' || *p > u'9') return 0xFFFFFFFFu;
        value = value * 10u + uint32_t(*p - u'0');  // a longer number wraps modulo 2^32
    }
    return value;
}

void WriteCodeAnswer(uint32_t code, char16_t* answer, size_t units) {
    if (!answer || units == 0) return;
    char digits[16];
    const int n = std::snprintf(digits, sizeof digits, "%u", code);
    // n counts digits without the terminator. For example, 4294967295 has 10 digits and needs at
    // least 11 units.
    if (n < 0 || size_t(n) >= units) {
        answer[0] = 0;
        return;
    }
    // Copies up to and including index n, so the terminator is copied too.
    for (int i = 0; i <= n; ++i) answer[i] = char16_t(digits[i]);
}

void FireClick(const char* windowPath) {
    CEGUI::Window* window = FindWindow(windowPath);
    if (!window) return;
    CEGUI::WindowEventArgs args(window);
    window->fireEvent(CEGUI::PushButton::EventClicked, args, CEGUI::PushButton::EventNamespace);
}

std::u16string BusyText(const std::u16string& format, int32_t ticks) {
    static const char16_t kSpinner[4] = {u'-', u'\\', u'|', u'/'};
    // The double modulo keeps negative ticks in range: -1 % 4 is -1, which becomes 3 and gives
    // "/". Only the first "%s" is replaced.
    const char16_t c = kSpinner[((ticks % 4) + 4) % 4];
    std::u16string out = format;
    const size_t at = out.find(u"%s");
    if (at != std::u16string::npos) out.replace(at, 2, 1, c);
    return out;
}
