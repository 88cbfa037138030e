// The login server and proxy list of the login and registration windows: up to ten
// entries, entry 0 the proxy of the settings, the others from the proxy list files. The
// prober finds an answering candidate port of every proxy, measures round-trip times on a
// background thread while a login window is open, and keeps the window's combo box current.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/TimerManager.h"
#include "web/DlDlg.h"

constexpr int kServerListSize = 10;
constexpr uint32_t kMaxProxyPorts = 20;
constexpr size_t kServerNameSize = 128;
constexpr size_t kServerHostSize = 64;
constexpr char kServerComboPath[] = "LoginDlg/LoginDlg/ServerList";

// One candidate port of a proxy.
struct ProxyPortEntry {
    uint32_t port = 0;
    int32_t state = -1;  // -1 not yet answered, 0 answered, -2 failed
    int32_t rtt = -2;    // ms; -1 failed or timed out
};
static_assert(sizeof(ProxyPortEntry) == 12, "candidate port record");

struct ServerGroup {
    char name[kServerNameSize] = {};  // system code page
    char host[kServerHostSize] = {};  // dotted once resolved
    int32_t port = -1;                // the port to use; -1 none chosen
    int32_t ping = -2;                // ms; -2 not measured, -1 last ping failed
    uint32_t pingAnswered = 0;
    uint32_t portCount = 0;
    uint8_t inUse = 0;
    uint8_t normalServer = 0;
    uint32_t probeSeq = 0;
    uint32_t pingSeq = 0;
    uint32_t probeTick = 0;
    uint32_t pingTick = 0;
    ProxyPortEntry ports[kMaxProxyPorts];

    // Same host text and same kind.
    bool Equals(const ServerGroup& other) const;
    // Takes name, host, port, the used candidates, the kind and inUse; ping becomes -2.
    void CopyFrom(const ServerGroup& other);
    // Appends a candidate unless the list is full; false when it is.
    bool AddPort(uint32_t port, int32_t state);
    void SetName(const char* text);
    void SetHost(const char* text);
};
static_assert(sizeof(ServerGroup) == 468, "server list entry");

// The list and the selected entry live for the whole run. Every reader and writer holds
// ServerListLock (the main, ping, network and download threads share them); it is never
// held while calling into the network layer.
extern ServerGroup g_serverList[kServerListSize];
extern int32_t g_selectedServerGroup;
std::mutex& ServerListLock();

// Appends min(scanCount, room left) candidates portBase + i * scanStep in random order.
void BuildShuffledPortList(int32_t portBase, int32_t scanStep, int32_t scanCount, ServerGroup& group);

// Entry 0 from the proxy of the settings; the settings' host is resolved in place.
void AddConfiguredProxyServer();

// The current time in seconds (low 32 bits), also stored through `out` when given.
uint32_t GetTime64(uint32_t* out = nullptr);

// Main-thread tasks over the login window's combo box.
void FillServerCombo(TimerArg = 0);
void RefreshServerPingTexts(TimerArg = 0);
// The text the combo shows for an entry (system code page).
std::string ServerComboText(const ServerGroup& group);

using ProbePollCallback = void (*)(uintptr_t argument);

class ServerProber {
public:
    ServerProber();
    ~ServerProber();
    ServerProber(const ServerProber&) = delete;
    ServerProber& operator=(const ServerProber&) = delete;

    // Mode 0: fetch the proxy list first; 1: read the files at once. Nothing while the ping
    // thread runs.
    void Start(uint32_t mode);
    // Asks the ping thread to end and waits up to timeoutMs; a thread that does not end in
    // time is abandoned (it finishes on its own and writes nothing). Any thread may call it,
    // also while another stops or starts the ping thread: the calls take turns.
    void StopPingThread(void (*callback)(), uint32_t timeoutMs);
    bool IsRunning() const { return running_.load() != 0; }

    // Finds an answering port of the proxy `host` (null: the selected entry's host). False
    // while the ping thread runs or when no candidate answered in time.
    bool ProbeServer(const char* host, int32_t timeoutMs, int32_t* outPort, ProbePollCallback poll,
                     uint32_t pollIntervalMs, uintptr_t pollArgument);
    void ResetProbe(const char* host, int32_t port);
    void SelectGroup(int32_t index);
    void SelectByHost(const char* host, bool normalServer);

    bool ProbeProxies(const char* host, int32_t timeoutMs, int32_t* outPort, ProbePollCallback poll,
                      uint32_t pollIntervalMs, uintptr_t pollArgument, const std::atomic<uint8_t>* stop);
    void PingProxies(int32_t timeoutMs, ProbePollCallback poll, uint32_t pollIntervalMs, uintptr_t pollArgument,
                     const std::atomic<uint8_t>* stop);
    // Caller holds ServerListLock.
    static int32_t PickRandomPort(ServerGroup& group);
    // Network-order IPv4 address; 0 for no text, a text of 128 characters or more, or a
    // host that does not resolve.
    static uint32_t ResolveToAddress(const char* host);

    // The proxy list files (ProxyList.cpp), in the prober's folder.
    void LoadProxyConfig(ServerGroup* groups);
    void LoadScannedProxies(ServerGroup* list);
    bool SaveScannedProxies(const ServerGroup* list);
    // Asks the web host for the list's address, without waiting; its completion downloads
    // the list, after which loadState becomes 1. A fetch still under way is cancelled first.
    void FetchProxyConfig();
    // Downloads the list from `url` (the address reply: one http(s) address, blanks and line
    // ends around it ignored) into the program's folder, or the prober's folder when set,
    // replacing the old file only once the new one is complete. True and loadState 1 when
    // it arrived; false, file and loadState untouched, otherwise.
    bool DownloadProxyConfig(const std::string& url);

    uint32_t LoadState() const { return loadState_.load(); }
    struct Fetch;  // one fetch of the list, shared with its completion (opaque)

    // Where the files live ("" the current folder), the ping time-out and the pause between
    // two sends; tests shorten them. A proxy is not pinged again while its last ping can
    // still be answered, so that a ping that times out is the one its result is kept for.
    void SetFolder(const std::string& folder) { folder_ = folder; }
    const std::string& Folder() const { return folder_; }
    void SetPingTimeout(int32_t ms) { pingTimeoutMs_ = ms; }
    void SetSendGap(uint32_t ms) { sendGapMs_ = ms; }
    void SetDownloadLimits(const DownloadLimits& limits) { downloader_.SetLimits(limits); }

private:
    struct Run;  // one ping thread's own stop flag and completion
    void PingThread(std::shared_ptr<Run> run);
    // Sleeps until the tick `due`, a stop, or a proxy list waiting to be read.
    void WaitUntilDue(const Run& run, uint32_t due);
    // Wakes the ping thread's wait.
    void Wake();
    int32_t PingTimeout() const;
    void ReadFiles();
    void SendProbeRound(int index, uint32_t address);
    std::string PathOf(const char* file) const;
    // Cancels the fetch under way; a completion that comes later writes nothing.
    void EndFetch();

    std::mutex controlLock_;  // one Start or StopPingThread at a time: one joiner
    std::thread pingThread_;
    std::shared_ptr<Run> run_;
    std::atomic<uint8_t> running_{0};
    std::mutex wakeLock_;
    std::condition_variable wake_;
    std::atomic<uint32_t> loadState_{0};
    std::string folder_;
    int32_t pingTimeoutMs_ = -2;
    uint32_t sendGapMs_ = 25;
    CDlDlg downloader_;
};

// Completion of the address query: downloads the list the reply names.
void OnProxyUrlFetched(DownloadResult* result);

extern ServerProber g_serverProber;
