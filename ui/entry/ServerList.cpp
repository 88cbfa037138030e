/*
 * Holds the ten-entry server and proxy list that the login window shows, and the prober that keeps
 * it current. A background ping thread reads the proxy list files when told to, sends probe rounds
 * to each proxy's untried candidate ports and pings each chosen port. Replies come back on the
 * network thread, find their entry by the sequence number they carry, and write states and times
 * into the list under ServerListLock. Between rounds SettlePorts picks an answering port or drops
 * one that stopped answering, and main-thread timers rebuild and relabel the combo box from locked
 * copies of the list. Start clears entries 1 to 9 and launches the thread; StopPingThread ends it,
 * and the thread saves the scanned list on the way out unless it was abandoned.
 */
#include "ui/entry/ServerList.h"

#include <CEGUI/CEGUI.h>
#include <arpa/inet.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <future>
#include <vector>

#include "net/Fields.h"
#include "net/MessageLayer.h"
#include "net/PingMessage.h"
#include "platform/Clock.h"
#include "platform/CodePage.h"
#include "base/Config.h"
#include "shell/ListItems.h"
#include "shell/WindowPath.h"

ServerGroup g_serverList[kServerListSize];
int32_t g_selectedServerGroup = 0;
ServerProber g_serverProber;

namespace {

// Both counters are raised before use, so the first numbers handed out are 2 and 0 stays free for
// "no round"; a reply whose number no entry still holds marks nothing.
uint32_t g_probeSeq = 1;
uint32_t g_pingSeq = 1;

// Where the ping handlers store the times; read by the completion callbacks on the same
// (network) thread right after the handler, under ServerListLock. The handles stay
// registered for the whole run, as the list does.
int32_t g_probeTimes[kServerListSize][kMaxProxyPorts];
int32_t g_pingTimes[kServerListSize];
PingResultHandle g_probeHandles[kServerListSize][kMaxProxyPorts];
PingResultHandle g_pingHandles[kServerListSize];

// Registers a time slot for every entry and every candidate once for the whole run, whichever of
// Start and ProbeServer comes first; each handle is registered with its slot and with
// ServerListLock, and the reply handlers read the slot under that lock.
void RegisterTimeTargets() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int i = 0; i < kServerListSize; ++i) {
            g_pingHandles[i] = RegisterPingResult(&g_pingTimes[i], &ServerListLock());
            for (uint32_t j = 0; j < kMaxProxyPorts; ++j)
                g_probeHandles[i][j] = RegisterPingResult(&g_probeTimes[i][j], &ServerListLock());
        }
    });
}

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Tick comparison across wrap-around: now 5 and when 0xFFFFFFF0 differ by 21 as a signed value, so
// the tick counts as due though it is numerically smaller; this holds while the two lie less than
// 2^31 ms apart.
bool Due(uint32_t now, uint32_t when) { return int32_t(now - when) >= 0; }

// Copies at most size - 1 bytes, stopping at the first zero, and zero-fills the rest, so dst is
// always terminated and keeps no bytes of an older text; a null src stores an empty text. size
// must be at least 1.
void CopyText(char* dst, size_t size, const char* src) {
    const size_t n = src ? strnlen(src, size - 1) : 0;
    std::memcpy(dst, src, n);
    std::memset(dst + n, 0, size - n);
}

// The text need not be terminated inside size: conversion stops at the first zero or after size
// bytes.
std::u16string FromSystemText(const char* text, size_t size) {
    return platform::BytesToUtf16(text, strnlen(text, size), platform::kCodePageAnsi);
}

// A request context of u32 words. Probe pings carry {handle, sequence, port, entry,
// candidate}; proxy pings {handle, sequence, entry}. The handle comes first: NetPing
// takes it from there.
std::vector<uint8_t> WordContext(std::initializer_list<uint32_t> words) {
    // Four bytes per word in the order given, so {handle, seq, port, entry, candidate} gives 20
    // bytes. The reply handlers read the blob's first word as this data size and the words from
    // offset 4 on, so in a probe context seq sits at 8, port at 12, entry at 16 and candidate at
    // 20.
    std::vector<uint8_t> data(words.size() * 4);
    size_t at = 0;
    for (uint32_t w : words) {
        PutU32(data.data() + at, int32_t(w));
        at += 4;
    }
    return MakeContextBlob(data.data(), uint32_t(data.size()));
}
// Five and three words of four bytes: the least data size a reply's context must declare before
// its handler reads the words.
constexpr uint32_t kProbeContextSize = 20;
constexpr uint32_t kPingContextSize = 12;

// Marks every candidate with this port of the proxies of this probe round.
void MarkProbeResult(uint32_t seq, uint32_t port, int32_t rtt) {
    // A sequence number stands for one entry's round, so this marks that entry only; every
    // candidate carrying the port is set, and an entry whose round ResetProbe cleared to 0 is
    // skipped. An rtt of -1 makes the candidate failed (-2), anything else answered (0) with the
    // time kept.
    for (ServerGroup& g : g_serverList) {
        if (!g.inUse || g.probeSeq != seq) continue;
        for (uint32_t j = 0; j < g.portCount; ++j)
            if (g.ports[j].port == port) {
                g.ports[j].state = rtt == -1 ? -2 : 0;
                g.ports[j].rtt = rtt;
            }
    }
}

// pingAnswered is set on failure too, so PingProxies no longer counts the ping as waiting and may
// send the next one at once.
void MarkPingResult(uint32_t seq, int32_t rtt) {
    for (ServerGroup& g : g_serverList)
        if (g.inUse && g.pingSeq == seq) {
            g.ping = rtt;
            g.pingAnswered = 1;
        }
}

// A result of 0 takes the time the ping layer left in this candidate's registered slot; any other
// result reports the candidate failed. Indexes taken from the context are checked before they
// touch the arrays.
void OnProxyProbeReply(uint32_t result, const uint8_t* context) {
    if (!context || GetU32(context) < kProbeContextSize) return;
    const uint32_t seq = GetU32(context + 8), port = GetU32(context + 12);
    const uint32_t group = GetU32(context + 16), candidate = GetU32(context + 20);
    if (group >= uint32_t(kServerListSize) || candidate >= kMaxProxyPorts) return;
    std::lock_guard<std::mutex> lock(ServerListLock());
    MarkProbeResult(seq, port, result == 0 ? g_probeTimes[group][candidate] : -1);
}

void OnProxyPingReply(uint32_t result, const uint8_t* context) {
    if (!context || GetU32(context) < kPingContextSize) return;
    const uint32_t seq = GetU32(context + 8), group = GetU32(context + 12);
    if (group >= uint32_t(kServerListSize)) return;
    std::lock_guard<std::mutex> lock(ServerListLock());
    MarkPingResult(seq, result == 0 ? g_pingTimes[group] : -1);
}

void LogGuiError(const char* routine, const char* what) {
    if (CEGUI::Logger* log = CEGUI::Logger::getSingletonPtr())
        log->logEvent(CEGUI::String(routine) + "() in login window: " + what, CEGUI::Errors);
}

// Null when the login window or the combo is not there, or the window found is not a combo box;
// both combo tasks then do nothing.
CEGUI::Combobox* ServerCombo() { return dynamic_cast<CEGUI::Combobox*>(FindWindow(kServerComboPath)); }

}  // namespace

// Created on first use, so it is ready for any thread and for code that runs before main.
std::mutex& ServerListLock() {
    static std::mutex m;
    return m;
}

// --- ServerGroup ----------------------------------------------------------------

bool ServerGroup::Equals(const ServerGroup& other) const {
    // Name and candidate ports play no part: two entries for the same host and of the same kind
    // count as one when the files are merged.
    return std::strncmp(host, other.host, kServerHostSize) == 0 && normalServer == other.normalServer;
}

// The sequence numbers, ticks and pingAnswered stay as they were in this entry; ping is reset so a
// time measured for the previous occupant is not shown for the new one. The copied texts are cut
// at their last byte in case the source was not terminated.
void ServerGroup::CopyFrom(const ServerGroup& other) {
    if (this == &other) return;
    std::memcpy(name, other.name, kServerNameSize);
    std::memcpy(host, other.host, kServerHostSize);
    name[kServerNameSize - 1] = 0;
    host[kServerHostSize - 1] = 0;
    port = other.port;
    portCount = std::min(other.portCount, kMaxProxyPorts);
    std::copy(other.ports, other.ports + portCount, ports);
    normalServer = other.normalServer;
    inUse = other.inUse;
    ping = -2;
}

// The new candidate's time is -2, not yet measured.
bool ServerGroup::AddPort(uint32_t candidate, int32_t state) {
    if (portCount >= kMaxProxyPorts) return false;
    ports[portCount++] = {candidate, state, -2};
    return true;
}

void ServerGroup::SetName(const char* text) { CopyText(name, kServerNameSize, text); }
void ServerGroup::SetHost(const char* text) { CopyText(host, kServerHostSize, text); }

// --- list building --------------------------------------------------------------

void BuildShuffledPortList(int32_t portBase, int32_t scanStep, int32_t scanCount, ServerGroup& group) {
    // Example: base 7000, step 10, count 3 gives 7000, 7010, 7020; the product is formed in 64
    // bits and only then cut to 32, so a large step cannot overflow a signed int. A negative count
    // adds nothing and more than 20 is capped.
    const int n = std::clamp(scanCount, 0, int32_t(kMaxProxyPorts));
    std::vector<uint32_t> candidates;
    for (int i = 0; i < n; ++i) candidates.push_back(uint32_t(int64_t(portBase) + int64_t(i) * scanStep));
    // Shuffled in full before appending, so a list cut short by an explicit port drops
    // candidates at random rather than the last ones.
    std::vector<bool> taken(candidates.size(), false);
    // Each pass draws r below the number left and walks to the r-th untaken candidate: with three
    // candidates, the middle one taken and r = 1, index 0 uses up r, index 1 is skipped and index
    // 2 is chosen. The loop stops early once the group is full.
    for (size_t left = candidates.size(); left > 0; --left) {
        size_t r = size_t(std::rand()) % left;
        size_t k = 0;
        for (;; ++k)
            if (!taken[k] && r-- == 0) break;
        taken[k] = true;
        if (!group.AddPort(candidates[k], -1)) break;
    }
}

// The entry is built outside the lock because resolving may wait on the network; only the final
// copy into entry 0 is locked. The resolved text replaces the settings' host only when it fits
// with its terminator.
void AddConfiguredProxyServer() {
    ServerGroup g;
    g.SetName(g_config.proxyName);
    std::string host(g_config.proxyIp, strnlen(g_config.proxyIp, sizeof g_config.proxyIp));
    if (NetResolveHost(host) == 0 && host.size() < sizeof g_config.proxyIp)
        CopyText(g_config.proxyIp, sizeof g_config.proxyIp, host.c_str());
    g.SetHost(g_config.proxyIp);
    BuildShuffledPortList(g_config.proxyPortBase, g_config.proxyScanStep, g_config.proxyScanCount, g);
    // Any negative port from the settings becomes -1, no port chosen, so the prober probes the
    // candidates for one.
    g.port = g_config.proxyPort >= 0 ? g_config.proxyPort : -1;
    g.inUse = 1;
    g.normalServer = 0;
    std::lock_guard<std::mutex> lock(ServerListLock());
    g_serverList[0].CopyFrom(g);
}

uint32_t GetTime64(uint32_t* out) {
    // Seconds since the epoch with only the low 32 bits kept; the constructor seeds rand with it.
    const uint32_t now = uint32_t(uint64_t(std::time(nullptr)));
    if (out) *out = now;
    return now;
}

// --- combo box ------------------------------------------------------------------

std::string ServerComboText(const ServerGroup& group) {
    // Three cases, in this order: a proxy whose last ping failed or that has no port shows "name
    // ?ms"; a measured time shows e.g. "Main  42ms"; otherwise just the name, as for a listed
    // server, which is never pinged, or a proxy whose port is not yet pinged. snprintf cuts the
    // result to 127 bytes.
    char text[kServerNameSize];
    const std::string name(group.name, strnlen(group.name, kServerNameSize));
    if (!group.normalServer && (group.ping == -1 || group.port < 0))
        std::snprintf(text, sizeof text, "%s   ?ms", name.c_str());
    else if (group.ping >= 0)
        std::snprintf(text, sizeof text, "%s %3dms", name.c_str(), group.ping);
    else
        std::snprintf(text, sizeof text, "%s", name.c_str());
    return text;
}

void FillServerCombo(TimerArg) {
    CEGUI::Combobox* combo = ServerCombo();
    if (!combo) return;
    try {
        combo->resetList();
        std::vector<ServerGroup> list;
        {
            // The list is copied under the lock and the GUI is driven from the copy, so no GUI
            // call runs with ServerListLock held.
            std::lock_guard<std::mutex> lock(ServerListLock());
            list.assign(g_serverList, g_serverList + kServerListSize);
        }
        // The item id counts only listed entries while the user data keeps the list index: with
        // entries 0 and 3 in use the items get ids 0 and 1 and data 0 and 3, which is how
        // RefreshServerPingTexts finds each item's entry.
        uint32_t id = 0;
        for (int i = 0; i < kServerListSize; ++i)
            if (list[i].inUse)
                combo->addItem(new MyListItem(CeguiText(FromSystemText(list[i].name, kServerNameSize)), id++,
                                              reinterpret_cast<void*>(uintptr_t(i))));
    } catch (const CEGUI::Exception& e) {
        // After an error the ping texts are not refreshed here; they stay until a later refresh.
        LogGuiError("FillServerCombo", e.getMessage().c_str());
        return;
    }
    // Items are created with bare names; this sets the ping texts at once instead of after the
    // next ping round.
    RefreshServerPingTexts(0);
}

void RefreshServerPingTexts(TimerArg) {
    CEGUI::Combobox* combo = ServerCombo();
    if (!combo) return;
    try {
        std::vector<ServerGroup> list;
        int32_t selected;
        {
            std::lock_guard<std::mutex> lock(ServerListLock());
            list.assign(g_serverList, g_serverList + kServerListSize);
            // The selection is read under the same lock as the list, so both come from one moment.
            selected = g_selectedServerGroup;
        }
        // Texts that did not change are not set again: the list stays clean and the main
        // loop draws nothing for a refresh that found nothing new.
        bool changed = false;
        for (size_t i = 0; i < combo->getItemCount(); ++i) {
            CEGUI::ListboxItem* item = combo->getListboxItemFromIndex(i);
            const uintptr_t index = reinterpret_cast<uintptr_t>(item->getUserData());
            // An item whose entry was dropped since the fill keeps its last text.
            if (index >= uintptr_t(kServerListSize) || !list[index].inUse) continue;
            const std::string text = ServerComboText(list[index]);
            const CEGUI::String shown = CeguiText(FromSystemText(text.c_str(), text.size() + 1));
            // The call comes first so it runs for every item even after changed is already true.
            changed = SetTextIfChanged(item, shown) || changed;
            // The selected entry's text is also written into the combo's own text.
            if (int32_t(index) == selected) changed = SetTextIfChanged(combo, shown) || changed;
        }
        if (changed) {
            // The drop list is told its items changed so it lays them out again, and the combo is
            // redrawn.
            combo->getDropList()->handleUpdatedItemData();
            combo->invalidate();
        }
    } catch (const CEGUI::Exception& e) {
        LogGuiError("RefreshServerPingTexts", e.getMessage().c_str());
    }
}

// --- prober ---------------------------------------------------------------------

struct ServerProber::Run {
    // Each run has its own stop flag, so a thread abandoned by StopPingThread keeps seeing its
    // stop while a new Start begins with a fresh one.
    std::atomic<uint8_t> stop{0};
    // Decided against the thread's own save step: either the thread saves first and the stopper
    // waits on the lock, or the thread sees this set and skips the save.
    bool abandoned = false;  // under saveLock
    std::mutex saveLock;
    // Set by the thread as its last step; finished lets the stopper wait for it with a time limit.
    std::promise<void> done;
    std::shared_future<void> finished = done.get_future().share();
};

// Runs once, with the global g_serverProber, so shuffles and port choices differ from one start of
// the program to the next unless both fall in the same second.
ServerProber::ServerProber() { std::srand(GetTime64()); }

// Unlike StopPingThread this waits for the thread without a limit; a thread already detached is
// not joinable and is not waited for.
ServerProber::~ServerProber() {
    std::lock_guard<std::mutex> control(controlLock_);
    if (run_) run_->stop = 1;
    Wake();
    EndFetch();
    if (pingThread_.joinable()) pingThread_.join();
}

std::string ServerProber::PathOf(const char* file) const {
    // An empty folder leaves the bare file name, relative to the current folder.
    if (folder_.empty()) return file;
    return folder_ + "/" + file;
}

void ServerProber::Start(uint32_t mode) {
    std::lock_guard<std::mutex> control(controlLock_);
    // A second Start while the thread runs does nothing; a thread that ended without being joined
    // (it clears running_ itself before saving) is joined here before its handle is reused.
    if (running_) return;
    if (pingThread_.joinable()) pingThread_.join();
    RegisterTimeTargets();
    // Mode 1 makes the thread read the files at its first step; with mode 0 the fetch's completion
    // later sets 1, which also ends the thread's wait.
    loadState_ = mode;
    if (mode == 0) FetchProxyConfig();
    {
        std::lock_guard<std::mutex> lock(ServerListLock());
        // Entry 0, the settings' proxy, is kept; the others come back when the thread reads the
        // files.
        for (int i = 1; i < kServerListSize; ++i) g_serverList[i].inUse = 0;
    }
    AddTimer(&FillServerCombo, 0, 1, 1, 0);
    run_ = std::make_shared<Run>();
    // Set before the thread exists, so IsRunning and ProbeServer see it at once.
    running_ = 1;
    pingThread_ = std::thread(&ServerProber::PingThread, this, run_);
}

void ServerProber::StopPingThread(void (*callback)(), uint32_t timeoutMs) {
    bool ended;
    {
        // The login worker and the closing window may stop the thread at the same moment;
        // only one of them may join it.
        std::lock_guard<std::mutex> control(controlLock_);
        // The stop flag and Wake come before the timed wait so a thread sleeping in WaitUntilDue
        // returns at once.
        if (run_) run_->stop = 1;
        Wake();
        EndFetch();  // a list that arrives later is not wanted any more
        if (pingThread_.joinable()) {
            // A zero timeout only checks whether the thread has already finished.
            if (run_->finished.wait_for(std::chrono::milliseconds(timeoutMs)) == std::future_status::ready) {
                pingThread_.join();
            } else {
                // The thread holds no lock of ours between its steps and sees its stop flag
                // at the next one; it is left to end by itself, without writing the file.
                std::lock_guard<std::mutex> lock(run_->saveLock);
                run_->abandoned = true;
                pingThread_.detach();
                // Cleared here because the abandoned thread skips the step that would clear it,
                // and Start must be able to begin a new run.
                running_ = 0;
            }
        }
        run_.reset();
        // The callback runs outside controlLock_ and only when no thread is left running.
        ended = !running_;
    }
    if (callback && ended) callback();
}

void ServerProber::Wake() {
    { std::lock_guard<std::mutex> lock(wakeLock_); }
    wake_.notify_all();
}

void ServerProber::WaitUntilDue(const Run& run, uint32_t due) {
    std::unique_lock<std::mutex> lock(wakeLock_);
    for (;;) {
        // The conditions are read under wakeLock_, the lock Wake takes, so a stop set before Wake
        // is never missed.
        if (run.stop || loadState_ == 1) return;
        const uint32_t now = platform::TickCount();
        if (Due(now, due)) return;
        // An injected clock moves without notice: look at it again shortly.
        const uint32_t wait = platform::TickSourceInjected() ? 2 : due - now;
        // Example: now 1000 and due 1400 wait up to 400 ms; the loop checks again after any wake,
        // early or spurious.
        wake_.wait_for(lock, std::chrono::milliseconds(wait));
    }
}

int32_t ServerProber::PingTimeout() const {
    // A negative setting, the default -2 included, means kDefaultTimeoutMs.
    return pingTimeoutMs_ >= 0 ? pingTimeoutMs_ : int32_t(kDefaultTimeoutMs);
}

namespace {

// A proxy whose chosen port stopped answering loses it, so that the next probe round tries
// every candidate again; a proxy without a port whose candidates have all answered or
// failed chooses one.
void SettlePorts() {
    // Examples: a proxy on port 7000 whose last ping failed goes back to no port with every
    // candidate pending, so the next round probes them all; a proxy without a port whose
    // candidates are all answered or failed gets a random answered one, or stays at -1 when none
    // answered. A proxy with no candidates at all also stays at -1.
    std::lock_guard<std::mutex> lock(ServerListLock());
    for (ServerGroup& g : g_serverList) {
        if (!g.inUse || g.normalServer) continue;
        if (g.port >= 0 && g.ping == -1) {
            g.ping = -2;
            g.port = -1;
            for (uint32_t j = 0; j < g.portCount; ++j) g.ports[j].state = -1;
        } else if (g.port < 0 && std::none_of(g.ports, g.ports + g.portCount,
                                              [](const ProxyPortEntry& e) { return e.state == -1; })) {
            ServerProber::PickRandomPort(g);
        }
    }
}

}  // namespace

void ServerProber::PingThread(std::shared_ptr<Run> run) {
    // Already set by Start; set again here as the thread's own state.
    running_ = 1;
    uint32_t nextProbe = platform::TickCount(), nextPing = nextProbe;
    while (!run->stop) {
        SettlePorts();  // what the replies that came while waiting changed
        if (loadState_ == 1) {
            ReadFiles();
            AddTimer(&FillServerCombo, 0, 1, 1, 0);
            // A time limit of 1 ms: the round is sent and the call returns almost at once, since
            // the replies are handled by callbacks, not waited for.
            ProbeProxies(nullptr, 1, nullptr, nullptr, 1000, 0, &run->stop);
            nextProbe = platform::TickCount() + 4000;
        }
        if (Due(platform::TickCount(), nextProbe)) {
            ProbeProxies(nullptr, 1, nullptr, nullptr, 1000, 0, &run->stop);
            // Probe rounds come every 4000 ms and ping rounds every 1000 ms, each ping round
            // relabelling the combo box.
            nextProbe = platform::TickCount() + 4000;
        }
        if (Due(platform::TickCount(), nextPing)) {
            PingProxies(1, nullptr, 1000, 0, &run->stop);
            nextPing = platform::TickCount() + 1000;
            AddTimer(&RefreshServerPingTexts, 0, 1, 1, 0);
        }
        SettlePorts();
        // Due(nextProbe, nextPing) holds when the probe is not earlier than the ping, so the
        // thread sleeps until whichever comes first.
        WaitUntilDue(*run, Due(nextProbe, nextPing) ? nextPing : nextProbe);
    }
    {
        std::lock_guard<std::mutex> lock(run->saveLock);
        if (!run->abandoned) {
            // Cleared before the save, so ProbeServer may run while the file is written; done is
            // set only after it, so a stopper's wait covers the save.
            running_ = 0;
            ServerGroup list[kServerListSize];
            {
                std::lock_guard<std::mutex> listLock(ServerListLock());
                // The list is saved from a copy, keeping file writing out of the lock.
                std::copy(g_serverList, g_serverList + kServerListSize, list);
            }
            SaveScannedProxies(list);
        }
    }
    run->done.set_value();
}

void ServerProber::ReadFiles() {
    ServerGroup groups[kServerListSize];
    // LoadProxyConfig fills a local array; LoadScannedProxies writes the list directly.
    LoadProxyConfig(groups);
    LoadScannedProxies(g_serverList);
    // Set before merging so the thread does not read the files again on its next pass.
    loadState_ = 2;
    std::lock_guard<std::mutex> lock(ServerListLock());
    auto inGroups = [&](const ServerGroup& e) {
        return std::any_of(groups, groups + kServerListSize, [&](const ServerGroup& g) { return g.inUse && g.Equals(e); });
    };
    // Entries 1 to 9 absent from the config files are dropped; entry 0 stays whatever the files
    // hold.
    for (int i = 1; i < kServerListSize; ++i)
        if (g_serverList[i].inUse && !inGroups(g_serverList[i])) g_serverList[i].inUse = 0;
    // Config entries not yet listed, entry 0 included in that check, fill the first free slots
    // from 1; those left over when all slots are taken are dropped.
    for (const ServerGroup& g : groups) {
        if (!g.inUse) continue;
        if (std::any_of(g_serverList, g_serverList + kServerListSize,
                        [&](const ServerGroup& e) { return e.inUse && e.Equals(g); }))
            continue;
        for (int i = 1; i < kServerListSize; ++i)
            if (!g_serverList[i].inUse) {
                g_serverList[i].CopyFrom(g);
                break;
            }
    }
}

bool ServerProber::ProbeServer(const char* host, int32_t timeoutMs, int32_t* outPort, ProbePollCallback poll,
                               uint32_t pollIntervalMs, uintptr_t pollArgument) {
    // Refused while the ping thread runs, since it owns the probing then.
    if (running_) return false;
    RegisterTimeTargets();
    std::string selectedHost;
    // With no host the selected entry's host is copied under the lock; an index out of range
    // leaves it empty.
    if (!host) {
        std::lock_guard<std::mutex> lock(ServerListLock());
        if (g_selectedServerGroup >= 0 && g_selectedServerGroup < kServerListSize)
            selectedHost.assign(g_serverList[g_selectedServerGroup].host,
                                strnlen(g_serverList[g_selectedServerGroup].host, kServerHostSize));
        // selectedHost lives until the return, so the pointer stays valid through the probe.
        host = selectedHost.c_str();
    }
    return ProbeProxies(host, timeoutMs, outPort, poll, pollIntervalMs, pollArgument, nullptr);
}

void ServerProber::ResetProbe(const char* host, int32_t) {
    // The port argument is not used; every proxy entry with this host is reset.
    if (!host) return;
    std::lock_guard<std::mutex> lock(ServerListLock());
    for (ServerGroup& g : g_serverList) {
        // A listed server's port is the one it was listed with, not a probe's finding: a
        // proxy on the same host must not make that server unusable.
        if (!g.inUse || g.normalServer || std::strncmp(g.host, host, kServerHostSize) != 0) continue;
        g.port = -1;
        for (ProxyPortEntry& e : g.ports) e.state = -1;
        // The probes of the round before are forgotten with it: their time-outs fall due
        // about when that round's window ends, and one marking a candidate failed after
        // this would leave the next round nothing to send.
        g.probeSeq = 0;
    }
}

void ServerProber::SelectGroup(int32_t index) {
    // An index out of range leaves the selection unchanged.
    if (index < 0 || index >= kServerListSize) return;
    std::lock_guard<std::mutex> lock(ServerListLock());
    g_selectedServerGroup = index;
}

void ServerProber::SelectByHost(const char* host, bool normalServer) {
    if (!host) return;
    // Cut to 63 characters and resolved because listed hosts are stored dotted once resolved; the
    // text is compared whatever NetResolveHost returns. The first in-use entry of that host and
    // kind becomes selected; without one the selection stays.
    std::string resolved(host, strnlen(host, kServerHostSize - 1));
    NetResolveHost(resolved);
    std::lock_guard<std::mutex> lock(ServerListLock());
    for (int i = 0; i < kServerListSize; ++i) {
        const ServerGroup& g = g_serverList[i];
        if (g.inUse && resolved == g.host && (g.normalServer != 0) == normalServer) {
            g_selectedServerGroup = i;
            return;
        }
    }
}

uint32_t ServerProber::ResolveToAddress(const char* host) {
    // A text of 128 characters or more is refused before it is copied.
    if (!host || !*host || strnlen(host, 128) >= 128) return 0;
    std::string text(host);
    if (NetResolveHost(text) != 0) return 0;
    in_addr a{};
    // An unresolved text must never become the broadcast address.
    if (inet_pton(AF_INET, text.c_str(), &a) != 1) return 0;
    return a.s_addr;
}

int32_t ServerProber::PickRandomPort(ServerGroup& g) {
    // A chosen port is kept; otherwise the choice is uniform among answered candidates. Example:
    // states 0, -2, 0, -1 give two answered; r = 1 is used up at index 0, index 1 is skipped and
    // index 2 is chosen.
    if (g.port >= 0) return g.port;
    const uint32_t count = std::min(g.portCount, kMaxProxyPorts);
    uint32_t answered = 0;
    for (uint32_t j = 0; j < count; ++j) answered += g.ports[j].state == 0;
    if (answered == 0) {
        g.port = -1;
        return -1;
    }
    uint32_t r = uint32_t(std::rand()) % answered;
    for (uint32_t j = 0; j < count; ++j)
        if (g.ports[j].state == 0 && r-- == 0) {
            g.port = int32_t(g.ports[j].port);
            break;
        }
    return g.port;
}

void ServerProber::SendProbeRound(int index, uint32_t address) {
    struct Send {
        uint32_t candidate, port;
    };
    std::vector<Send> sends;
    uint32_t seq;
    {
        // Pending candidates are gathered and the round numbered under the lock, and sent after it
        // is released, as the network layer is never called with the lock held.
        std::lock_guard<std::mutex> lock(ServerListLock());
        ServerGroup& g = g_serverList[index];
        const uint32_t count = std::min(g.portCount, kMaxProxyPorts);
        for (uint32_t j = 0; j < count; ++j)
            if (g.ports[j].state == -1) sends.push_back({j, g.ports[j].port});
        // With nothing pending no new number is issued and the entry keeps its last round.
        if (sends.empty()) return;
        seq = ++g_probeSeq;
        g.probeSeq = seq;
        // Each slot holds -1 until the ping layer writes this round's time, so a reply never reads
        // a time left from an earlier round.
        for (const Send& s : sends) g_probeTimes[index][s.candidate] = -1;
    }
    for (const Send& s : sends) {
        bool sent = false;
        // Without an address, or when the send fails, the candidate is marked failed at once under
        // this round's number, so waits see it settled.
        if (address != 0) {
            const std::vector<uint8_t> context =
                WordContext({g_probeHandles[index][s.candidate], seq, s.port, uint32_t(index), s.candidate});
            // Only the low 16 bits of the candidate go out as the port.
            sent = NetPing(address, s.port & 0xFFFFu, 0, &OnProxyProbeReply, context.data(), 0, pingTimeoutMs_) == 0;
        }
        if (!sent) {
            std::lock_guard<std::mutex> lock(ServerListLock());
            MarkProbeResult(seq, s.port, -1);
            continue;
        }
        // The pause follows successful sends only.
        SleepMs(sendGapMs_);
    }
    std::lock_guard<std::mutex> lock(ServerListLock());
    // Stamped once the whole round has gone out.
    g_serverList[index].probeTick = platform::TickCount();
}

// Two modes. With no host a round goes to every proxy, and the result is true once no proxy has a
// pending candidate, false at the time limit or a stop. With a host only proxies of that host are
// probed: one with a chosen port returns it at once, otherwise the wait ends at the first
// candidate of the last matching entry that answered or failed, and PickRandomPort chooses among
// those answered so far.
bool ServerProber::ProbeProxies(const char* host, int32_t timeoutMs, int32_t* outPort, ProbePollCallback poll,
                                uint32_t pollIntervalMs, uintptr_t pollArgument, const std::atomic<uint8_t>* stop) {
    if (outPort) *outPort = -1;
    int found = -1;
    bool known = false;
    const uint32_t start = platform::TickCount();
    uint32_t nextPoll = start + pollIntervalMs;
    auto pollIfDue = [&] {
        if (poll && Due(platform::TickCount(), nextPoll)) {
            poll(pollArgument);
            nextPoll = platform::TickCount() + pollIntervalMs;
        }
    };
    auto stopped = [&] { return stop && stop->load(); };

    for (int i = 0; i < kServerListSize && !known; ++i) {
        char target[kServerHostSize];
        {
            std::lock_guard<std::mutex> lock(ServerListLock());
            const ServerGroup& g = g_serverList[i];
            // Listed servers are never probed.
            if (!g.inUse || g.normalServer) continue;
            if (host) {
                if (std::strncmp(g.host, host, kServerHostSize) != 0) continue;
                found = i;
                if (g.port >= 0) {
                    known = true;
                    continue;
                }
            }
            std::memcpy(target, g.host, kServerHostSize);
        }
        SendProbeRound(i, ResolveToAddress(target));
        if (stopped()) return false;
        pollIfDue();
    }

    // Asked for a host that no proxy in use has: nothing can answer, which is a miss (the
    // wait below would report every proxy probed and call it success).
    if (host && found < 0) return false;

    if (!known) {
        // -1 means the time spent sending plus kDefaultTimeoutMs: if the sends took 300 ms, the
        // deadline is start + 300 + the default.
        if (timeoutMs == -1) timeoutMs = int32_t(platform::TickCount() - start) + int32_t(kDefaultTimeoutMs);
        for (;;) {
            if (Due(platform::TickCount(), start + uint32_t(timeoutMs))) return false;
            if (stopped()) return false;
            pollIfDue();
            {
                std::lock_guard<std::mutex> lock(ServerListLock());
                auto open = [](const ServerGroup& g) {
                    return std::any_of(g.ports, g.ports + std::min(g.portCount, kMaxProxyPorts),
                                       [](const ProxyPortEntry& e) { return e.state == -1; });
                };
                if (found < 0) {
                    if (std::none_of(g_serverList, g_serverList + kServerListSize, [&](const ServerGroup& g) {
                            return g.inUse && !g.normalServer && open(g);
                        }))
                        return true;
                } else {
                    const ServerGroup& g = g_serverList[found];
                    if (std::any_of(g.ports, g.ports + std::min(g.portCount, kMaxProxyPorts),
                                    [](const ProxyPortEntry& e) { return e.state != -1; }))
                        break;
                }
            }
            SleepMs(1);
        }
    }
    if (found < 0) return false;
    std::lock_guard<std::mutex> lock(ServerListLock());
    // An entry whose settled candidates only failed yields -1, so false.
    const int32_t port = PickRandomPort(g_serverList[found]);
    if (outPort) *outPort = port;
    return port != -1;
}

// Pings only proxies with a chosen port; listed servers are never pinged. Each entry is followed
// by the send gap whether or not it was pinged, then the call waits out timeoutMs from its start,
// -1 meaning the sending time plus the default.
void ServerProber::PingProxies(int32_t timeoutMs, ProbePollCallback poll, uint32_t pollIntervalMs,
                               uintptr_t pollArgument, const std::atomic<uint8_t>* stop) {
    const uint32_t start = platform::TickCount();
    uint32_t nextPoll = start + pollIntervalMs;
    for (int i = 0; i < kServerListSize; ++i) {
        char target[kServerHostSize];
        int32_t port = -1;
        uint32_t seq = 0;
        {
            std::lock_guard<std::mutex> lock(ServerListLock());
            ServerGroup& g = g_serverList[i];
            if (!g.inUse) continue;
            // A ping still waiting for its answer or its time-out is not replaced: its
            // result would find a newer sequence number and be dropped, and a proxy that
            // stopped answering would keep its last time.
            const bool waiting = g.pingSeq != 0 && !g.pingAnswered &&
                                 !Due(platform::TickCount(), g.pingTick + uint32_t(PingTimeout()) + 1000);
            // Example: with a 3000 ms time-out, an unanswered ping sent at tick 10000 blocks a new
            // one until tick 14000.
            if (!g.normalServer && g.port >= 0 && !waiting) {
                seq = ++g_pingSeq;
                g.pingSeq = seq;
                g.pingAnswered = 0;
                g.pingTick = platform::TickCount();
                // -1 until the ping layer writes a time for this ping.
                g_pingTimes[i] = -1;
                port = g.port;
                std::memcpy(target, g.host, kServerHostSize);
            }
        }
        if (port >= 0) {
            const uint32_t address = ResolveToAddress(target);
            const std::vector<uint8_t> context = WordContext({g_pingHandles[i], seq, uint32_t(i)});
            // A host that does not resolve, or a send that fails, counts as a failed ping at once.
            if (address == 0 ||
                NetPing(address, uint32_t(port) & 0xFFFFu, 0, &OnProxyPingReply, context.data(), 0, pingTimeoutMs_) != 0) {
                std::lock_guard<std::mutex> lock(ServerListLock());
                MarkPingResult(seq, -1);
            }
        }
        SleepMs(sendGapMs_);
        if (stop && stop->load()) return;
        if (poll && Due(platform::TickCount(), nextPoll)) {
            poll(pollArgument);
            nextPoll = platform::TickCount() + pollIntervalMs;
        }
    }
    if (timeoutMs == -1) timeoutMs = int32_t(platform::TickCount() - start) + int32_t(kDefaultTimeoutMs);
    while (!Due(platform::TickCount(), start + uint32_t(timeoutMs)) && !(stop && stop->load())) SleepMs(1);
}
