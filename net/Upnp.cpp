#include "net/Upnp.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Thread.h"
#include "base/Config.h"
#include "base/TextConv.h"

namespace {

// Thread messages of the worker, and the engine's notification with its two kinds.
constexpr uint32_t kWorkerQuit = 1124;
constexpr uint32_t kWorkerQueued = 1125;
constexpr uint32_t kEngineNotify = 0xC0DE;
constexpr uint32_t kEngineProgress = 33;  // lParam 0 started, 1 gateway reached, 2 call attempted
constexpr uint32_t kEngineFinished = 34;  // lParam 0 done, kFailed not
constexpr int32_t kFailed = int32_t(0x80004005);

constexpr char16_t kDescription[] = u"TolVEX Upnp module";

struct Message {
    uint32_t id;
    uint32_t wParam;
    int32_t lParam;
};

// The message queue of one thread: posts never block, Get waits for the next one.
class MessageQueue {
public:
    bool Post(uint32_t id, uint32_t wParam = 0, int32_t lParam = 0) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            messages_.push_back({id, wParam, lParam});
        }
        posted_.notify_one();
        return true;
    }
    Message Get() {
        std::unique_lock<std::mutex> hold(lock_);
        posted_.wait(hold, [this] { return !messages_.empty(); });
        Message m = messages_.front();
        messages_.pop_front();
        return m;
    }
    void Clear() {
        std::lock_guard<std::mutex> hold(lock_);
        messages_.clear();
    }

private:
    std::mutex lock_;
    std::condition_variable posted_;
    std::deque<Message> messages_;
};

void RealSleep(uint32_t ms) { platform::SleepMs(ms); }
void (*g_sleep)(uint32_t) = RealSleep;
std::string (*g_addressSource)() = FirstAdapterAddress;
UpnpRouterCall g_routerOverride, g_removalOverride;

// A record on its way to the router: a mapping to add, or one of a match to remove.
struct UpnpRequest {
    UpnpMappingRecord record;
    bool remove = false;
};

}  // namespace

// Adds or removes one mapping at a time on an add thread of its own and tells the thread
// to notify when it is done; busy while that thread runs.
class CPortForwardEngine {
public:
    CPortForwardEngine(UpnpRouterCall add, UpnpRouterCall remove) : call_(std::move(add)), remove_(std::move(remove)) {}
    // Waits for a running add: a gateway that does not answer holds it until miniupnpc
    // gives up.
    virtual ~CPortForwardEngine() {
        if (thread_.joinable()) thread_.join();
    }
    CPortForwardEngine(const CPortForwardEngine&) = delete;
    CPortForwardEngine& operator=(const CPortForwardEngine&) = delete;

    // False while an add or a removal is running.
    bool AddMapping(const UpnpMappingRecord& record, MessageQueue* notify) { return Begin({record, false}, notify); }
    bool RemoveMapping(const UpnpMappingRecord& record, MessageQueue* notify) { return Begin({record, true}, notify); }
    bool IsBusy() const { return busy_; }

private:
    bool Begin(const UpnpRequest& request, MessageQueue* notify) {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        if (busy_) return false;
        if (thread_.joinable()) thread_.join();  // the last add has ended: busy_ is clear
        request_ = request;
        notify_ = notify;
        busy_ = true;
        thread_ = platform::StartThread("upnp-add", [this] { AddMapThread(); });
        return true;
    }

    void AddMapThread() {
        MessageQueue* notify;
        UpnpRequest request;
        {
            std::lock_guard<std::recursive_mutex> hold(lock_);
            notify = notify_;
            request = request_;
        }
        notify->Post(kEngineNotify, kEngineProgress, 0);
        notify->Post(kEngineNotify, kEngineProgress, 1);
        const UpnpRouterCall& call = request.remove ? remove_ : call_;
        const bool added = call && call(request.record);
        notify->Post(kEngineNotify, kEngineProgress, 2);
        {
            std::lock_guard<std::recursive_mutex> hold(lock_);
            notify_ = nullptr;
            busy_ = false;
        }
        notify->Post(kEngineNotify, kEngineFinished, added ? 0 : kFailed);
    }

    std::recursive_mutex lock_;
    UpnpRouterCall call_, remove_;
    UpnpRequest request_;
    MessageQueue* notify_ = nullptr;
    std::thread thread_;
    std::atomic<bool> busy_{false};
};

namespace {

struct UpnpModule {
    std::recursive_mutex lock;
    std::unique_ptr<CPortForwardEngine> engine;
    std::thread worker;
    std::atomic<bool> workerRunning{false};
    MessageQueue workerQueue;
    std::deque<UpnpRequest> waiting;
    std::vector<UpnpRequest> handedOver;  // kept until shutdown; a failure is not retried
    std::vector<uint16_t> startPorts;     // queued by UpnpMapGamePorts
    std::vector<uint16_t> matchPorts;     // mapped for a running match
};
UpnpModule g_upnp;

// Hands the first waiting record to the engine once it is free; a record the engine
// stays busy for waits for the engine's finish message.
// Only the worker takes records off the waiting queue, so the first one stays first while
// the lock is let go for the pauses: a caller queuing the next record is not held up.
void HandOverNext() {
    UpnpModule& m = g_upnp;
    UpnpRequest first;
    {
        std::lock_guard<std::recursive_mutex> hold(m.lock);
        if (m.waiting.empty() || !m.engine) return;
        first = m.waiting.front();
    }
    for (int i = 0; i < 10 && m.engine->IsBusy(); ++i) g_sleep(100);
    const bool handed = first.remove ? m.engine->RemoveMapping(first.record, &m.workerQueue)
                                     : m.engine->AddMapping(first.record, &m.workerQueue);
    if (!handed) return;
    g_sleep(1000);
    std::lock_guard<std::recursive_mutex> hold(m.lock);
    m.handedOver.push_back(std::move(m.waiting.front()));
    m.waiting.pop_front();
}

void UpnpWorkerThread() {
    UpnpModule& m = g_upnp;
    m.workerRunning = true;
    for (;;) {
        const Message msg = m.workerQueue.Get();
        g_sleep(100);
        if (msg.id == kWorkerQuit) break;
        if (msg.id == kWorkerQueued || (msg.id == kEngineNotify && msg.wParam == kEngineFinished)) HandOverNext();
    }
    m.workerRunning = false;
}

// The static mapping of one record at the gateway's control address: no lease. miniupnpc
// always asks for an enabled one, which is what every record says.
bool AddPortMapping(const UPNPUrls& urls, const IGDdatas& data, const UpnpMappingRecord& r) {
    if (!urls.controlURL || !urls.controlURL[0] || !data.first.servicetype[0]) return false;
    const std::string external = U16ToUtf8(r.externalPort), internal = U16ToUtf8(r.internalPort);
    const std::string client = U16ToUtf8(r.internalClient), description = U16ToUtf8(r.description);
    const std::string protocol = U16ToUtf8(r.protocol), remote = U16ToUtf8(r.remoteHost);
    return UPNP_AddPortMapping(urls.controlURL, data.first.servicetype, external.c_str(), internal.c_str(),
                               client.c_str(), description.c_str(), protocol.c_str(),
                               remote.empty() ? nullptr : remote.c_str(), "0") == UPNPCOMMAND_SUCCESS;
}

bool DeletePortMapping(const UPNPUrls& urls, const IGDdatas& data, const UpnpMappingRecord& r) {
    if (!urls.controlURL || !urls.controlURL[0] || !data.first.servicetype[0]) return false;
    const std::string external = U16ToUtf8(r.externalPort), protocol = U16ToUtf8(r.protocol);
    const std::string remote = U16ToUtf8(r.remoteHost);
    return UPNP_DeletePortMapping(urls.controlURL, data.first.servicetype, external.c_str(), protocol.c_str(),
                                  remote.empty() ? nullptr : remote.c_str()) == UPNPCOMMAND_SUCCESS;
}

// Finds the gateway and makes one call at its control address.
bool OverMiniupnpc(const std::string& descriptionUrl, const UpnpMappingRecord& r,
                   bool (*command)(const UPNPUrls&, const IGDdatas&, const UpnpMappingRecord&)) {
    UPNPUrls urls{};
    IGDdatas data{};
    char lanAddress[64] = {};
    bool found = false;
    if (!descriptionUrl.empty()) {
        found = UPNP_GetIGDFromUrl(descriptionUrl.c_str(), &urls, &data, lanAddress, sizeof lanAddress) == 1;
    } else {
        int error = 0;
        if (UPNPDev* devices = upnpDiscover(2000, nullptr, nullptr, 0, 0, 2, &error)) {
            const int kind = UPNP_GetValidIGD(devices, &urls, &data, lanAddress, sizeof lanAddress);
            freeUPNPDevlist(devices);
            if (kind == 1 || kind == 2)
                found = true;
            else if (kind != 0)
                FreeUPNPUrls(&urls);
        }
    }
    if (!found) return false;
    const bool done = command(urls, data, r);
    FreeUPNPUrls(&urls);
    return done;
}

// The record of a UDP or TCP mapping of `port` to itself on this machine.
UpnpMappingRecord MakeRecord(uint32_t port, int32_t protocol) {
    UpnpMappingRecord r;
    r.externalPort = r.internalPort = Utf8ToU16(std::to_string(port));
    r.protocol = protocol == 1 ? u"TCP" : u"UDP";
    r.internalClient = Utf8ToU16(g_addressSource());
    r.enabled = u"Yes";
    r.description = kDescription;
    return r;
}

uint32_t Queue(UpnpMappingRecord record, bool remove) {
    UpnpModule& m = g_upnp;
    {
        std::lock_guard<std::recursive_mutex> hold(m.lock);
        m.waiting.push_back({std::move(record), remove});
    }
    return m.workerQueue.Post(kWorkerQueued) ? 0 : 1;
}

}  // namespace

UpnpRouterCall MiniupnpcRouterCall(std::string descriptionUrl) {
    return [url = std::move(descriptionUrl)](const UpnpMappingRecord& r) {
        return OverMiniupnpc(url, r, AddPortMapping);
    };
}

UpnpRouterCall MiniupnpcRemovalCall(std::string descriptionUrl) {
    return [url = std::move(descriptionUrl)](const UpnpMappingRecord& r) {
        return OverMiniupnpc(url, r, DeletePortMapping);
    };
}

std::string FirstAdapterAddress() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return "";
    std::string address;
    for (ifaddrs* a = list; a && address.empty(); a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
        if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
        char text[INET_ADDRSTRLEN] = {};
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) address = text;
    }
    freeifaddrs(list);
    return address;
}

void UpnpSetRouterCall(UpnpRouterCall call) { g_routerOverride = std::move(call); }
void UpnpSetRemovalCall(UpnpRouterCall call) { g_removalOverride = std::move(call); }
void UpnpSetAddressSource(std::string (*source)()) { g_addressSource = source ? source : FirstAdapterAddress; }
void UpnpSetSleep(void (*sleep)(uint32_t)) { g_sleep = sleep ? sleep : RealSleep; }

uint32_t UpnpInit() {
    UpnpModule& m = g_upnp;
    if (!g_config.upnpmap || m.engine) return 1;
    const std::string gateway(g_config.upnpgateway, strnlen(g_config.upnpgateway, sizeof g_config.upnpgateway));
    m.engine = std::make_unique<CPortForwardEngine>(g_routerOverride ? g_routerOverride : MiniupnpcRouterCall(gateway),
                                                    g_removalOverride ? g_removalOverride
                                                                      : MiniupnpcRemovalCall(gateway));
    m.workerQueue.Clear();
    m.worker = platform::StartThread("upnp-worker", UpnpWorkerThread);
    return 0;
}

uint32_t UpnpAddMapping(uint32_t port, int32_t protocol) {
    if (!g_upnp.engine) return 1;
    return Queue(MakeRecord(port, protocol), false);
}

uint32_t UpnpMapGamePorts(int32_t portSetting) {
    if (portSetting == -2) return 1;
    std::vector<int64_t> ports = {514, 513};
    if (portSetting != -1) ports = {int64_t(portSetting) + 1, int64_t(portSetting)};
    uint32_t result = 0;
    for (int64_t port : ports) {
        const uint32_t queued = port >= 1 && port <= 65535 ? UpnpAddMapping(uint32_t(port), 0) : 1;
        if (queued == 0) {
            std::lock_guard<std::recursive_mutex> hold(g_upnp.lock);
            g_upnp.startPorts.push_back(uint16_t(port));
        }
        result |= queued;
    }
    return result;
}

uint32_t UpnpMapMatchPort(uint16_t port) {
    UpnpModule& m = g_upnp;
    if (!m.engine || port == 0) return 1;
    {
        std::lock_guard<std::recursive_mutex> hold(m.lock);
        const auto has = [port](const std::vector<uint16_t>& ports) {
            return std::find(ports.begin(), ports.end(), port) != ports.end();
        };
        if (has(m.startPorts) || has(m.matchPorts)) return 0;
        m.matchPorts.push_back(port);
    }
    return Queue(MakeRecord(port, 0), false);
}

uint32_t UpnpUnmapMatchPort(uint16_t port) {
    UpnpModule& m = g_upnp;
    if (!m.engine) return 1;
    {
        std::lock_guard<std::recursive_mutex> hold(m.lock);
        const auto it = std::find(m.matchPorts.begin(), m.matchPorts.end(), port);
        if (it == m.matchPorts.end()) return 1;
        m.matchPorts.erase(it);
    }
    return Queue(MakeRecord(port, 0), true);
}

uint32_t UpnpShutdown() {
    UpnpModule& m = g_upnp;
    if (!m.engine) return 1;
    m.workerQueue.Post(kWorkerQuit);
    if (m.worker.joinable()) m.worker.join();
    m.engine.reset();  // waits for a running add
    std::lock_guard<std::recursive_mutex> hold(m.lock);
    m.waiting.clear();
    m.handedOver.clear();
    m.startPorts.clear();
    m.matchPorts.clear();
    m.workerQueue.Clear();
    return 0;
}
