/*
 * Reads and writes the server and proxy list's XML files and fetches the published proxy list.
 * LoadProxyConfig merges the proxy and plain server entries of the proxy configuration file into
 * free entries of the group array, skipping duplicates; LoadScannedProxies merges remembered scan
 * results with their port states and reselects the saved default host, and SaveScannedProxies
 * writes them back. FetchProxyConfig asks for the list's address without waiting;
 * OnProxyUrlFetched finds the prober through a map keyed by its downloader and calls
 * DownloadProxyConfig, which downloads the file and wakes the ping thread. EndFetch detaches a
 * fetch under its lock so no completion reaches a prober afterwards; the list itself is guarded by
 * ServerListLock.
 */
#include "ui/entry/ProxyList.h"

#include <libxml/parser.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <thread>

#include "net/MessageLayer.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"
#include "base/ConfigXml.h"
#include "ui/entry/ServerList.h"
#include "web/WebEndpoints.h"

namespace {

const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// The first element child of that name; a null node or no match gives null.
const xmlNode* FindChild(const xmlNode* node, const char* name) {
    if (!node) return nullptr;
    for (const xmlNode* c = node->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && xmlStrcmp(c->name, X(name)) == 0) return c;
    return nullptr;
}

// Converts text in the system code page, up to its first zero or `size` bytes, to UTF-8.
std::string ToUtf8(const char* systemText, size_t size) {
    const std::u16string w = platform::BytesToUtf16(systemText, strnlen(systemText, size), platform::kCodePageAnsi);
    return platform::Utf16ToBytes(w.data(), w.size(), platform::kCodePageUtf8);
}

// Resolves a host text in place; one that does not resolve is kept as it stands.
void ResolveInPlace(ServerGroup& g) {
    std::string host(g.host, strnlen(g.host, kServerHostSize));
    // A zero result from NetResolveHost counts as resolved; the resolved text replaces the host
    // only when it fits with its terminating zero.
    if (NetResolveHost(host) == 0 && host.size() < kServerHostSize) g.SetHost(host.c_str());
}

bool PlaceInFreeEntry(ServerGroup* groups, const ServerGroup& g) {
    // The search starts at 1, so entry 0 is never filled here; when all entries are taken the
    // group is dropped and false returned.
    for (int i = 1; i < kServerListSize; ++i)
        if (!groups[i].inUse) {
            groups[i].CopyFrom(g);
            return true;
        }
    return false;
}

bool InUseEqual(const ServerGroup* groups, const ServerGroup& g) {
    for (int i = 0; i < kServerListSize; ++i)
        if (groups[i].inUse && groups[i].Equals(g)) return true;
    return false;
}

// Entries without a name or a host are skipped.
bool ReadNameAndHost(const xmlNode* node, ServerGroup& g) {
    ReadChildText(node, "name", g.name, kServerNameSize);
    ReadChildText(node, "ip", g.host, kServerHostSize);
    // Both texts are zero-filled first by ReadChildText when the child exists, so a missing or
    // empty name or host gives false.
    return g.name[0] && g.host[0];
}

bool ValidPort(int32_t port) { return port >= 0 && port <= 0xFFFF; }

std::string Decimal(int32_t v) { return std::to_string(v); }

}  // namespace

// Missing child or zero size returns false with the buffer untouched; otherwise the buffer is
// zeroed so the result is always terminated.
bool ReadChildText(const xmlNode* node, const char* child, char* buffer, size_t size) {
    const xmlNode* c = FindChild(node, child);
    if (!c || size == 0) return false;
    std::memset(buffer, 0, size);
    const std::string utf8 = NodeText(c);
    std::u16string w = platform::BytesToUtf16(utf8.data(), utf8.size(), platform::kCodePageUtf8);
    if (w.size() > size - 1) w.resize(size - 1);  // a character is at least one byte
    std::string bytes = platform::Utf16ToBytes(w.data(), w.size(), platform::kCodePageAnsi);
    // Characters are dropped from the end until the system code page bytes fit: with size 16 and
    // fifteen two-byte characters, 30 bytes shrink to seven characters, 14 bytes.
    while (bytes.size() > size - 1) {
        w.pop_back();
        bytes = platform::Utf16ToBytes(w.data(), w.size(), platform::kCodePageAnsi);
    }
    std::memcpy(buffer, bytes.data(), bytes.size());
    return true;
}

// On any failure *out is left as it was, so callers preset their defaults, such as port -1.
bool ReadChildInt(const xmlNode* node, const char* child, int32_t* out) {
    const xmlNode* c = FindChild(node, child);
    if (!c) return false;
    const std::optional<int32_t> v = ParseInt(NodeText(c));
    if (!v) return false;
    *out = *v;
    return true;
}

bool AddTypedElement(xmlNode* parent, const char* name, const char* type, const char* value, xmlNode** out) {
    if (!parent || !name) return false;
    xmlNode* node = xmlNewDocNode(parent->doc, nullptr, X(name), nullptr);
    if (!node) return false;
    if (!xmlAddChild(parent, node)) {
        xmlFreeNode(node);
        return false;
    }
    if (type) {
        // An existing declaration of the data-types namespace in scope is reused; otherwise "dt"
        // is declared on the new node, which then gets its dt:dt type attribute.
        xmlNs* ns = xmlSearchNsByHref(parent->doc, node, X(kDataTypesNs));
        if (!ns) ns = xmlNewNs(node, X(kDataTypesNs), X("dt"));
        if (!ns || !xmlSetNsProp(node, ns, X("dt"), X(type))) return false;
    }
    if (value) SetNodeText(node, value);
    // *out is set only on full success.
    if (out) *out = node;
    return true;
}

void ServerProber::LoadProxyConfig(ServerGroup* groups) {
    ConfigDoc doc;
    if (!doc.Load(PathOf(kProxyConfigFile))) return;
    for (const xmlNode* node : doc.Select("//proxyservercfg/proxyserver")) {
        ServerGroup g;
        if (!ReadNameAndHost(node, g)) continue;
        ResolveInPlace(g);
        int32_t port = -1, base = 0, step = 0, count = 0;
        ReadChildInt(node, "port", &port);
        ReadChildInt(node, "portbase", &base);
        ReadChildInt(node, "scanstep", &step);
        ReadChildInt(node, "scancount", &count);
        g.normalServer = 0;
        if (InUseEqual(groups, g)) continue;
        // A configured port goes first with state 0, ahead of the shuffled scan ports.
        if (ValidPort(port)) g.AddPort(uint32_t(port), 0);  // known to work
        BuildShuffledPortList(base, step, count, g);
        // -1: no port chosen yet for this proxy.
        g.port = -1;
        g.inUse = 1;
        PlaceInFreeEntry(groups, g);
    }
    for (const xmlNode* node : doc.Select("//proxyservercfg/server")) {
        ServerGroup g;
        if (!ReadNameAndHost(node, g)) continue;
        ResolveInPlace(g);
        int32_t port = -1;
        ReadChildInt(node, "port", &port);
        g.normalServer = 1;
        if (InUseEqual(groups, g)) continue;
        // Plain servers carry no port list, just one fixed port or -1.
        g.portCount = 0;
        g.port = ValidPort(port) ? port : -1;
        g.inUse = 1;
        PlaceInFreeEntry(groups, g);
    }
}

void ServerProber::LoadScannedProxies(ServerGroup* list) {
    {
        std::lock_guard<std::mutex> lock(ServerListLock());
        // Nothing is merged while entry 0 is unused; only this check holds the lock, the file is
        // read without it.
        if (!list[0].inUse) return;
    }
    ConfigDoc doc;
    if (!doc.Load(PathOf(kScannedProxiesFile))) return;
    for (const xmlNode* node : doc.Select("//proxyscanned/proxyserver")) {
        ServerGroup t;
        if (!ReadNameAndHost(node, t)) continue;
        int32_t portsel = -1, normal = 0;
        ReadChildInt(node, "portsel", &portsel);
        ReadChildInt(node, "normalserver", &normal);
        t.port = ValidPort(portsel) ? portsel : -1;
        t.normalServer = normal != 0;
        for (const xmlNode* c = node->children; c; c = c->next) {
            if (c->type != XML_ELEMENT_NODE || xmlStrcmp(c->name, X("portpair")) != 0) continue;
            int32_t port = 0, status = 0;
            if (!ReadChildInt(c, "port", &port) || !ReadChildInt(c, "status", &status)) continue;
            if (!ValidPort(port)) continue;
            // States 0 and -2 are kept; any other value, such as 5, becomes -1.
            if (status != 0 && status != -2) status = -1;  // anything else is still to be tried
            if (!t.AddPort(uint32_t(port), status)) break;  // more than the list holds
        }
        // The lock is held per entry, only for the duplicate check and the merge.
        std::lock_guard<std::mutex> lock(ServerListLock());
        if (InUseEqual(list, t)) continue;
        PickRandomPort(t);
        t.inUse = 1;
        PlaceInFreeEntry(list, t);
    }
    const xmlNode* root = doc.SelectFirst("//proxyscanned");
    char defaultIp[kServerHostSize] = {};
    int32_t normal = 0;
    if (root && ReadChildText(root, "defaultip", defaultIp, sizeof defaultIp)) {
        ReadChildInt(root, "normalserver", &normal);
        // The default host is reselected after every entry is merged, so it can match a scanned
        // one.
        SelectByHost(defaultIp, normal != 0);
    }
}

bool ServerProber::SaveScannedProxies(const ServerGroup* list) {
    static const char kStart[] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<proxyscanned xmlns:dt=\"urn:schemas-microsoft-com:datatypes\"/>";
    // Starts from a fixed skeleton that already declares the dt namespace; parsing uses no
    // network.
    ConfigDoc doc(xmlReadMemory(kStart, int(sizeof kStart - 1), nullptr, "UTF-8",
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    xmlNode* root = doc.get() ? doc.SelectFirst("//proxyscanned") : nullptr;
    if (!root) return false;
    int32_t selected;
    {
        std::lock_guard<std::mutex> lock(ServerListLock());
        selected = g_selectedServerGroup;
    }
    if (selected >= 0 && selected < kServerListSize && list[selected].inUse) {
        const ServerGroup& s = list[selected];
        // The default host and its kind are written only when the selection names an entry in use.
        AddTypedElement(root, "defaultip", "string", ToUtf8(s.host, kServerHostSize).c_str(), nullptr);
        AddTypedElement(root, "normalserver", "int", Decimal(s.normalServer).c_str(), nullptr);
    }
    for (int i = 0; i < kServerListSize; ++i) {
        const ServerGroup& g = list[i];
        const uint32_t count = std::min(g.portCount, kMaxProxyPorts);
        if (!g.inUse) continue;
        // An entry is kept when it has no ports or at least one port not in state -2; three ports
        // all at -2 drop it.
        bool worthKeeping = count == 0;
        for (uint32_t j = 0; j < count; ++j) worthKeeping |= g.ports[j].state != -2;
        if (!worthKeeping) continue;  // tried afresh from the published list next time
        xmlNode* entry = nullptr;
        if (!AddTypedElement(root, "proxyserver", nullptr, nullptr, &entry)) return false;
        // An entry without a name stays as an empty proxyserver element, which LoadScannedProxies
        // skips for lack of a name.
        if (!g.name[0]) continue;
        AddTypedElement(entry, "name", "string", ToUtf8(g.name, kServerNameSize).c_str(), nullptr);
        AddTypedElement(entry, "ip", "string", ToUtf8(g.host, kServerHostSize).c_str(), nullptr);
        AddTypedElement(entry, "portsel", "int", Decimal(g.port).c_str(), nullptr);
        AddTypedElement(entry, "normalserver", "int", Decimal(g.normalServer).c_str(), nullptr);
        for (uint32_t j = 0; j < count; ++j) {
            xmlNode* pair = nullptr;
            if (!AddTypedElement(entry, "portpair", nullptr, nullptr, &pair)) return false;
            AddTypedElement(pair, "port", "int", Decimal(int32_t(g.ports[j].port)).c_str(), nullptr);
            AddTypedElement(pair, "status", "int", Decimal(g.ports[j].state).c_str(), nullptr);
        }
    }
    return doc.Save(PathOf(kScannedProxiesFile));
}

// --- fetching the published list ------------------------------------------------

// The completion finds its prober through the downloader that ran the query, and works
// under `lock`; EndFetch clears `prober` under the same lock, so once it has returned
// nothing of the fetch touches the prober or the list any more.
struct ServerProber::Fetch {
    // `prober` is cleared under `lock` by EndFetch; `ended` tells a completion waiting for the
    // lock to do nothing.
    std::mutex lock;
    ServerProber* prober = nullptr;
    std::atomic<bool> ended{false};
};

namespace {

std::mutex& FetchesLock() {
    // Allocated and never freed, so it outlives static destruction like the map below.
    static std::mutex* m = new std::mutex;
    return *m;
}
// The fetch of each prober's downloader; left alive past static destruction because the
// global prober's destructor still looks here.
std::map<const CDlDlg*, std::shared_ptr<ServerProber::Fetch>>& Fetches() {
    static auto* m = new std::map<const CDlDlg*, std::shared_ptr<ServerProber::Fetch>>;
    return *m;
}

bool HasHttpScheme(const std::string& url) {
    auto startsWith = [&](const char* scheme) {
        const size_t n = std::strlen(scheme);
        if (url.size() <= n) return false;
        for (size_t i = 0; i < n; ++i)
            if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
        return true;
    };
    return startsWith("http://") || startsWith("https://");
}

std::string Trimmed(const std::string& text) {
    const char* blanks = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(blanks);
    // All blanks, or empty text, give an empty string.
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

bool IsUsableProxyUrl(const std::string& text) {
    if (text.empty() || text.size() > kProxyUrlMax) return false;
    for (unsigned char ch : text)
        if (ch < 0x21 || ch == 0x7F) return false;  // one URL: no blanks, no line breaks
    // Anything else (file:, a bare name) would fetch from where the list must not come.
    return HasHttpScheme(text);
}

void OnProxyUrlFetched(DownloadResult* result) {
    if (!result || !result->succeeded || !result->downloader) return;
    std::shared_ptr<ServerProber::Fetch> fetch;
    {
        std::lock_guard<std::mutex> lock(FetchesLock());
        auto it = Fetches().find(result->downloader);
        // A downloader with no registered fetch, such as one already ended, is ignored.
        if (it == Fetches().end()) return;
        // The shared pointer copied out keeps the fetch alive even when EndFetch erases it from
        // the map meanwhile.
        fetch = it->second;
    }
    std::lock_guard<std::mutex> lock(fetch->lock);
    // Checked under the fetch's own lock, so once EndFetch holds that lock no download is started
    // any more.
    if (fetch->ended || !fetch->prober) return;
    fetch->prober->DownloadProxyConfig(result->text);
}

void ServerProber::FetchProxyConfig() {
    // A fetch still running for this downloader is ended first, so at most one is registered per
    // prober.
    EndFetch();
    auto fetch = std::make_shared<Fetch>();
    fetch->prober = this;
    {
        std::lock_guard<std::mutex> lock(FetchesLock());
        // Registered before the query starts, so a completion arriving at once finds it.
        Fetches()[&downloader_] = fetch;
    }
    // When the query cannot be started the fetch is ended at once.
    if (!downloader_.HttpGet(UrlListAddress(kUrlKeyProxy).c_str(), nullptr, 0, &OnProxyUrlFetched,
                             kDlAsync | kDlCancelFirst))
        EndFetch();
}

void ServerProber::EndFetch() {
    std::shared_ptr<Fetch> fetch;
    {
        std::lock_guard<std::mutex> lock(FetchesLock());
        auto it = Fetches().find(&downloader_);
        if (it == Fetches().end()) return;
        fetch = std::move(it->second);
        Fetches().erase(it);
    }
    // Set before taking the lock, so a completion still waiting for it returns without
    // downloading.
    fetch->ended = true;
    // A completion that already holds the lock may be about to start the list's download:
    // cancel until it lets go, so it never runs the download to its time-out.
    std::unique_lock<std::mutex> lock(fetch->lock, std::defer_lock);
    // While a completion holds the lock, the downloader is cancelled every 2 ms until it lets go.
    while (!lock.try_lock()) {
        downloader_.Cancel();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    downloader_.Cancel();  // the query itself, when it is still running
    fetch->prober = nullptr;
}

bool ServerProber::DownloadProxyConfig(const std::string& reply) {
    const std::string url = Trimmed(reply);
    if (!IsUsableProxyUrl(url)) return false;
    // Without a folder of its own the prober downloads into the program folder.
    const std::string folder = folder_.empty() ? platform::ProgramFolder().string() : folder_;
    DownloadItem item;
    if (!MakeDownloadItem(item, url, folder, kProxyConfigFile))
        return false;  // the address or the folder does not fit its field
    // The downloader writes "<target>.tmp" and renames it over the target only after a
    // complete transfer, so the ping thread reads either the old list or the whole new one.
    if (!downloader_.Download({item}, nullptr, nullptr, 0)) return false;
    // Set before Wake, so the woken ping thread sees the new list's state.
    loadState_ = 1;
    Wake();  // the ping thread reads it now rather than at its next round
    return true;
}
