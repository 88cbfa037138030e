/*
 * Serves scripted replies over UDP on one thread. Start binds the slot sockets and the extra
 * socket, starts the rendezvous service, creates an eventfd, and launches Run. Run polls all of
 * them and hands each datagram to OnDatagram. OnDatagram passes relayed rendezvous requests to
 * that service, and parses everything else into messages for OnRequest. Under lock_, OnRequest
 * logs each request, tracks copies per sender socket and request id in pending_, and applies the
 * rule and handler. It then sends at once or schedules the reply for FlushDue. The test thread's
 * setters and getters share rules_, handlers_, log_ and the schedule through lock_.
 */
#include "stubs/platform-server/PlatformServer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>

namespace stub {
namespace {

// When the log reaches 20000 entries, the oldest 10000 are discarded before the next entry is
// added.
constexpr size_t kLogLimit = 20000;
// Pending entries not seen for 120 s are forgotten, so a later copy of the same request id from
// that sender is treated as new.
constexpr auto kForgetAfter = std::chrono::seconds(120);

// Address and port stay in network order. Two sockets of one client, or two request ids, therefore
// get distinct keys.
std::string KeyOf(const sockaddr_in& from, uint32_t request) {
    return std::to_string(from.sin_addr.s_addr) + ":" + std::to_string(from.sin_port) + ":" + std::to_string(request);
}

// Base 0 accepts "0x2006" as hex, "010" as octal and plain decimal. Empty text or trailing
// characters fail.
bool ParseNumber(const std::string& text, long& out) {
    if (text.empty()) return false;
    char* end = nullptr;
    out = std::strtol(text.c_str(), &end, 0);
    return *end == 0;
}

}  // namespace

// Rules are merged into `rules`, and a later line for the same id replaces an earlier one. Parsing
// stops at the first bad line and reports its 1-based number. Rules from earlier lines stay in the
// map.
bool ParseScript(const std::string& text, std::map<uint16_t, Rule>& rules, std::string* error) {
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    auto fail = [&](const std::string& what) {
        if (error) *error = "line " + std::to_string(number) + ": " + what;
        return false;
    };
    while (std::getline(lines, line)) {
        ++number;
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string word;
        if (!(words >> word)) continue;
        long id = 0;
        if (!ParseNumber(word, id) || id < 0 || id > 0xFFFF) return fail("bad message id '" + word + "'");
        Rule rule;
        while (words >> word) {
            const size_t eq = word.find('=');
            const std::string key = word.substr(0, eq);
            const std::string value = eq == std::string::npos ? "" : word.substr(eq + 1);
            long v = 0;
            // The code value goes through ParseNumber, so it takes the same forms as the id. If
            // both code and reason appear on a line, the last one wins.
            if (key == "code" && ParseNumber(value, v) && v >= 0 && v <= 0xFFFF) {
                rule.refuse = true;
                rule.code = uint16_t(v);
            } else if (key == "reason" && ParseNumber(value, v) && v >= 1 && v <= 15) {
                rule.refuse = true;
                // This keeps the id's top 4 bits and low byte and puts n in bits 8 to 11. For
                // example, id 0x2006 with reason=2 gives 0x2206.
                rule.code = uint16_t((id & 0xF000) | (v << 8) | (id & 0xFF));
            } else if (key == "body" && ParseHex(value, rule.body)) {
                rule.hasBody = true;
            } else if (key == "delay" && ParseNumber(value, v) && v >= 0) {
                rule.delayMs = uint32_t(v);
            } else if (key == "drop" && value == "all") {
                // -1 means no transmission is ever answered.
                rule.dropFirst = -1;
            } else if (key == "drop" && ParseNumber(value, v) && v >= 0) {
                rule.dropFirst = int(v);
            } else if (key == "dup" && value.empty()) {
                rule.duplicate = true;
            } else if (key == "wrong-address" && value.empty()) {
                rule.wrongAddress = true;
            } else {
                return fail("bad setting '" + word + "'");
            }
        }
        // A line with only an id stores a default Rule, which restores normal answers for that id.
        rules[uint16_t(id)] = rule;
    }
    return true;
}

PlatformServer::PlatformServer(std::string host, uint16_t basePort) : host_(std::move(host)), basePort_(basePort) {
    // -1 marks unopened sockets so that Stop closes only real ones.
    std::fill(std::begin(sockets_), std::end(sockets_), -1);
}

PlatformServer::~PlatformServer() { Stop(); }

// Index kSlots is the extra wrong-address socket. Any sockets left open by a failure are closed
// when Start's failure path calls Stop.
bool PlatformServer::BindSockets(const in_addr& address) {
    auto bindOne = [&](int i, uint16_t port) {
        sockets_[i] = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (sockets_[i] < 0) return false;
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr = address;
        local.sin_port = htons(port);
        if (bind(sockets_[i], reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return false;
        socklen_t length = sizeof local;
        getsockname(sockets_[i], reinterpret_cast<sockaddr*>(&local), &length);
        ports_[i] = ntohs(local.sin_port);
        return true;
    };
    if (basePort_) {
        for (int i = 0; i <= kSlots; ++i)
            if (!bindOne(i, uint16_t(basePort_ + (i == 2 ? 6 : i)))) return false;
        return rendezvous_.Start(host_, uint16_t(basePort_ + 2));
    }
    // Slot 1 is skipped here because its port must leave the next port free for the rendezvous
    // service.
    for (int i = 0; i <= kSlots; ++i)
        if (i != 1 && !bindOne(i, 0)) return false;
    // The rendezvous service sits at the channel slot's port + 1: look for a pair.
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (!bindOne(1, 0)) return false;
        // Port 65535 has no following port, so that attempt is discarded like a busy one.
        if (ports_[1] < 65535 && rendezvous_.Start(host_, uint16_t(ports_[1] + 1))) return true;
        close(sockets_[1]);
        sockets_[1] = -1;
    }
    // This makes Start's message read "address in use" after 50 failed pairs.
    errno = EADDRINUSE;
    return false;
}

bool PlatformServer::Start(std::string* error) {
    auto fail = [&](const std::string& what) {
        // Every failure closes whatever was opened and reports the step plus the errno text.
        if (error) *error = what + ": " + std::strerror(errno);
        Stop();
        return false;
    };
    in_addr address{};
    if (inet_pton(AF_INET, host_.c_str(), &address) != 1) {
        errno = EINVAL;
        return fail("bad host " + host_);
    }
    if (!BindSockets(address)) return fail("bind");
    // The eventfd lets Stop break Run's poll at once instead of waiting for its timeout.
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) return fail("eventfd");
    running_ = true;
    thread_ = std::thread([this] { Run(); });
    return true;
}

// This can run more than once, because each descriptor is reset to -1 after closing. The wake
// write comes before the join so that Run leaves poll. The join comes before closing so that Run
// never polls a closed socket.
void PlatformServer::Stop() {
    running_ = false;
    if (wakeFd_ >= 0) {
        const uint64_t one = 1;
        (void)!write(wakeFd_, &one, sizeof one);
    }
    if (thread_.joinable()) thread_.join();
    rendezvous_.Stop();
    for (int& s : sockets_) {
        if (s >= 0) close(s);
        s = -1;
    }
    if (wakeFd_ >= 0) close(wakeFd_);
    wakeFd_ = -1;
}

void PlatformServer::SetRule(uint16_t messageId, const Rule& rule) {
    std::lock_guard<std::mutex> lock(lock_);
    rules_[messageId] = rule;
}

// Ids missing from `rules` keep their current rule.
void PlatformServer::SetRules(const std::map<uint16_t, Rule>& rules) {
    std::lock_guard<std::mutex> lock(lock_);
    for (const auto& r : rules) rules_[r.first] = r.second;
}

void PlatformServer::ClearRules() {
    std::lock_guard<std::mutex> lock(lock_);
    rules_.clear();
}

// A later handler for the same id replaces the earlier one.
void PlatformServer::SetHandler(uint16_t messageId, Handler handler) {
    std::lock_guard<std::mutex> lock(lock_);
    handlers_[messageId] = std::move(handler);
}

std::vector<ReceivedRequest> PlatformServer::Received() const {
    std::lock_guard<std::mutex> lock(lock_);
    return log_;
}

// Counts come from the log, so ClearLog and log trimming reduce them.
int PlatformServer::CountReceived(uint16_t messageId) const {
    std::lock_guard<std::mutex> lock(lock_);
    return int(std::count_if(log_.begin(), log_.end(),
                             [&](const ReceivedRequest& r) { return r.header.id == messageId; }));
}

void PlatformServer::ClearLog() {
    std::lock_guard<std::mutex> lock(lock_);
    log_.clear();
}

// Polls `done` every 1 ms on the caller's thread, without lock_. It returns true at once if `done`
// already holds.
bool PlatformServer::WaitFor(const std::function<bool()>& done, int ms) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Only the five slots are searched; the extra socket's port gives -1.
int PlatformServer::SlotOfPort(uint16_t port) const {
    for (int i = 0; i < kSlots; ++i)
        if (ports_[i] == port) return i;
    return -1;
}

void PlatformServer::Run() {
    std::vector<uint8_t> buffer(65536);
    while (running_) {
        // waitMs starts at 100 and shrinks to the earliest scheduled reply's remaining
        // milliseconds plus 1, but never below 0. For example, a reply due in 30.4 ms gives 30 + 1
        // = 31, so poll ends after it is due.
        int waitMs = 100;
        {
            std::lock_guard<std::mutex> lock(lock_);
            const auto now = std::chrono::steady_clock::now();
            for (const Scheduled& s : schedule_) {
                const auto d = std::chrono::duration_cast<std::chrono::milliseconds>(s.due - now).count();
                waitMs = std::max(0, std::min(waitMs, int(d) + 1));
            }
        }
        pollfd fds[kSlots + 2];
        for (int i = 0; i <= kSlots; ++i) fds[i] = {sockets_[i], POLLIN, 0};
        fds[kSlots + 1] = {wakeFd_, POLLIN, 0};
        // Any poll error other than EINTR ends the loop.
        if (poll(fds, kSlots + 2, waitMs) < 0 && errno != EINTR) break;
        for (int i = 0; i <= kSlots; ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n = recvfrom(sockets_[i], buffer.data(), buffer.size(), MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&from), &fromLength);
            // Datagrams arriving on the extra socket are read and discarded.
            if (n > 0 && i < kSlots) OnDatagram(i, buffer.data(), size_t(n), from);
        }
        FlushDue();
    }
}

void PlatformServer::OnDatagram(int socketIndex, const uint8_t* data, size_t length, const sockaddr_in& from) {
    // The relay carries rendezvous requests too: flags 2 and the service's port in the tail.
    if (socketIndex == kRelaySlot && length >= 11 && (data[length - 5] & 2) &&
        (data[length - 7] | data[length - 6] << 8) == rendezvous_.Port()) {
        rendezvous_.HandleRelayed(data, length, from, sockets_[socketIndex]);
        return;
    }
    ClientDatagram d;
    // Unparseable datagrams are dropped without being counted, unlike bad check words.
    if (!ReadClientDatagram(data, length, d)) return;
    if (!d.checkWordValid) {
        ++badCheckWords_;
        return;
    }
    int slot = socketIndex;
    bool viaRelay = false;
    if (d.relayed) {
        // Only the relay forwards, and only to the stand-in's own slots.
        if (socketIndex != kRelaySlot) return;
        // Relayed messages are logged under the slot their tail names, but OnRequest still replies
        // through the relay socket.
        slot = SlotOfPort(d.relayPort);
        if (slot < 0) return;
        viaRelay = true;
    }
    for (Message& m : d.messages) {
        ReceivedRequest r;
        r.slot = slot;
        r.viaRelay = viaRelay;
        r.from = from;
        r.header = m.header;
        r.body = std::move(m.body);
        r.flags = d.flags;
        r.relayAddress = d.relayAddress;
        r.relayPort = d.relayPort;
        r.batchSize = int(d.messages.size());
        // Each message of a batch is handled as its own request.
        OnRequest(r, sockets_[socketIndex]);
    }
}

void PlatformServer::OnRequest(ReceivedRequest& r, int replySocket) {
    std::lock_guard<std::mutex> lock(lock_);
    const auto now = std::chrono::steady_clock::now();
    // Stale entries are purged on every request, not on a timer.
    for (auto it = pending_.begin(); it != pending_.end();)
        it = now - it->second.seen > kForgetAfter ? pending_.erase(it) : std::next(it);

    Pending& p = pending_[KeyOf(r.from, r.header.request)];
    p.seen = now;
    // Every copy is counted, including dropped ones and retransmits.
    r.transmission = ++p.transmissions;
    // Datagrams with flags bit 1 set leave the stored listen address alone. A user with no stored
    // address gets `from` as its session address.
    if (!(r.flags & 1)) listenAddresses_[r.header.user] = r.from;
    const auto listen = listenAddresses_.find(r.header.user);
    r.sessionAddress = listen != listenAddresses_.end() ? listen->second : r.from;
    if (log_.size() >= kLogLimit) log_.erase(log_.begin(), log_.begin() + kLogLimit / 2);
    log_.push_back(r);

    // A resend uses the stored bytes, socket and destination, even if the rules changed since the
    // first answer.
    if (p.answered) {  // a retransmit of what was answered: the reply may have been lost
        SendReply(p);
        return;
    }
    // Copies that arrive during the delay add no further reply; the single scheduled reply still
    // goes out.
    if (p.scheduled) return;

    const auto ruleIt = rules_.find(r.header.id);
    const Rule rule = ruleIt != rules_.end() ? ruleIt->second : Rule{};
    // For example, with dropFirst 2, copies 1 and 2 are ignored and copy 3 is answered. Because
    // nothing is stored, each later copy is judged again under the rules current at that time.
    if (rule.dropFirst < 0 || p.transmissions <= rule.dropFirst) return;

    Reply reply;
    reply.id = r.header.id;
    if (r.header.id == kKeepAliveId) {
        // Keep-alives echo at most the first 4 body bytes, and any handler is ignored.
        reply.body.assign(r.body.begin(), r.body.begin() + std::min<size_t>(4, r.body.size()));
    } else {
        const auto handler = handlers_.find(r.header.id);
        // With no handler, the reply keeps the request's id and has an empty body.
        if (handler != handlers_.end()) reply = handler->second(r);
    }
    if (rule.refuse) {
        reply.id = rule.code;
        reply.body.clear();
    }
    // A scripted body is applied after a refusal, so a refusal can still carry a body.
    if (rule.hasBody) reply.body = rule.body;

    Message m;
    m.header = r.header;
    m.header.id = reply.id;
    m.body = std::move(reply.body);
    p.reply = WriteSection(m);
    p.replySocket = rule.wrongAddress ? sockets_[kSlots] : replySocket;
    // A handler may redirect the reply away from the sender.
    p.to = reply.hasTo ? reply.to : r.from;
    p.duplicate = rule.duplicate;
    if (rule.delayMs > 0) {
        p.scheduled = true;
        // FlushDue finds the entry again through this same key.
        schedule_.push_back({now + std::chrono::milliseconds(rule.delayMs), KeyOf(r.from, r.header.request)});
        return;
    }
    p.answered = true;
    SendReply(p);
}

void PlatformServer::SendReply(Pending& p) {
    // Each copy counts in repliesSent_, so a duplicated reply counts twice. Send errors are
    // ignored.
    for (int copy = 0; copy < (p.duplicate ? 2 : 1); ++copy) {
        sendto(p.replySocket, p.reply.data(), p.reply.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&p.to),
               sizeof p.to);
        ++repliesSent_;
    }
}

void PlatformServer::FlushDue() {
    std::lock_guard<std::mutex> lock(lock_);
    const auto now = std::chrono::steady_clock::now();
    for (auto it = schedule_.begin(); it != schedule_.end();) {
        if (it->due > now) {
            ++it;
            continue;
        }
        auto p = pending_.find(it->key);
        // If the entry was purged meanwhile, the scheduled reply is dropped unsent.
        if (p != pending_.end()) {
            p->second.scheduled = false;
            // Marking the entry answered makes later copies get this reply again through
            // SendReply.
            p->second.answered = true;
            SendReply(p->second);
        }
        it = schedule_.erase(it);
    }
}

}  // namespace stub
