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
constexpr uint32_t kEngineProgress = 33;  // lParam 0 started, 1 gateway reached, 2 add attempted
constexpr uint32_t kEngineFinished = 34;  // lParam 0 added, kFailed not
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
UpnpRouterCall g_routerOverride;

}  // namespace

// Adds one mapping at a time on an add thread of its own and tells the thread to notify
// when it is done; busy while that thread runs.
class CPortForwardEngine {
public:
    explicit CPortForwardEngine(UpnpRouterCall call) : call_(std::move(call)) {}
    // Waits for a running add: a gateway that does not answer holds it until miniupnpc
    // gives up.
    virtual ~CPortForwardEngine() {
        if (thread_.joinable()) thread_.join();
    }
    CPortForwardEngine(const CPortForwardEngine&) = delete;
    CPortForwardEngine& operator=(const CPortForwardEngine&) = delete;

    // False while an add is running.
    bool AddMapping(const UpnpMappingRecord& record, MessageQueue* notify) {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        if (busy_) return false;
        if (thread_.joinable()) thread_.join();  // the last add has ended: busy_ is clear
        record_ = record;
        notify_ = notify;
        busy_ = true;
        thread_ = platform::StartThread("upnp-add", [this] { AddMapThread(); });
        return true;
    }
    bool IsBusy() const { return busy_; }

private:
    void AddMapThread() {
        MessageQueue* notify;
        UpnpMappingRecord record;
        {
            std::lock_guard<std::recursive_mutex> hold(lock_);
            notify = notify_;
            record = record_;
        }
        notify->Post(kEngineNotify, kEngineProgress, 0);
        notify->Post(kEngineNotify, kEngineProgress, 1);
        const bool added = call_ && call_(record);
        notify->Post(kEngineNotify, kEngineProgress, 2);
        {
            std::lock_guard<std::recursive_mutex> hold(lock_);
            notify_ = nullptr;
            busy_ = false;
        }
        notify->Post(kEngineNotify, kEngineFinished, added ? 0 : kFailed);
    }

    std::recursive_mutex lock_;
    UpnpRouterCall call_;
    UpnpMappingRecord record_;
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
    std::deque<UpnpMappingRecord> waiting;
    std::vector<UpnpMappingRecord> handedOver;  // kept until shutdown; a failure is not retried
};
UpnpModule g_upnp;

// Hands the first waiting record to the engine once it is free; a record the engine
// stays busy for waits for the engine's finish message.
// Only the worker takes records off the waiting queue, so the first one stays first while
// the lock is let go for the pauses: a caller queuing the next record is not held up.
void HandOverNext() {
    UpnpModule& m = g_upnp;
    UpnpMappingRecord first;
    {
        std::lock_guard<std::recursive_mutex> hold(m.lock);
        if (m.waiting.empty() || !m.engine) return;
        first = m.waiting.front();
    }
    for (int i = 0; i < 10 && m.engine->IsBusy(); ++i) g_sleep(100);
    if (!m.engine->AddMapping(first, &m.workerQueue)) return;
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

bool AddOverMiniupnpc(const std::string& descriptionUrl, const UpnpMappingRecord& r) {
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
    const bool added = AddPortMapping(urls, data, r);
    FreeUPNPUrls(&urls);
    return added;
}

}  // namespace

UpnpRouterCall MiniupnpcRouterCall(std::string descriptionUrl) {
    return [url = std::move(descriptionUrl)](const UpnpMappingRecord& r) { return AddOverMiniupnpc(url, r); };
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
void UpnpSetAddressSource(std::string (*source)()) { g_addressSource = source ? source : FirstAdapterAddress; }
void UpnpSetSleep(void (*sleep)(uint32_t)) { g_sleep = sleep ? sleep : RealSleep; }

uint32_t UpnpInit() {
    UpnpModule& m = g_upnp;
    if (!g_config.upnpmap || m.engine) return 1;
    const std::string gateway(g_config.upnpgateway, strnlen(g_config.upnpgateway, sizeof g_config.upnpgateway));
    m.engine = std::make_unique<CPortForwardEngine>(g_routerOverride ? g_routerOverride : MiniupnpcRouterCall(gateway));
    m.workerQueue.Clear();
    m.worker = platform::StartThread("upnp-worker", UpnpWorkerThread);
    return 0;
}

uint32_t UpnpAddMapping(uint32_t port, int32_t protocol) {
    UpnpModule& m = g_upnp;
    if (!m.engine) return 1;
    UpnpMappingRecord r;
    r.externalPort = r.internalPort = Utf8ToU16(std::to_string(port));
    r.protocol = protocol == 1 ? u"TCP" : u"UDP";
    r.internalClient = Utf8ToU16(g_addressSource());
    r.enabled = u"Yes";
    r.description = kDescription;
    {
        std::lock_guard<std::recursive_mutex> hold(m.lock);
        m.waiting.push_back(std::move(r));
    }
    return m.workerQueue.Post(kWorkerQueued) ? 0 : 1;
}

uint32_t UpnpMapGamePorts(int32_t portSetting) {
    if (portSetting == -2) return 1;
    if (portSetting == -1) {
        const uint32_t first = UpnpAddMapping(514, 0);
        return first | UpnpAddMapping(513, 0);
    }
    uint32_t result = 0;
    for (int64_t port : {int64_t(portSetting) + 1, int64_t(portSetting)})
        result |= port >= 1 && port <= 65535 ? UpnpAddMapping(uint32_t(port), 0) : 1;
    return result;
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
    m.workerQueue.Clear();
    return 0;
}
