/*
 * Runs a UDP rendezvous service on its own thread. Start binds the service socket, a second socket
 * on a system-chosen port for wrong-address replies, and an eventfd, then starts Run. Run polls
 * all three, passes each datagram from the service socket to Handle and sends delayed replies once
 * they fall due. Handle checks the datagram, logs it, picks the scripted rule, updates the per-key
 * registration entry and builds the reply. Relayed requests enter Handle through HandleRelayed on
 * the caller's thread. Scripted state, entries, the log and the delay queue are all guarded by
 * lock_.
 */
#include "stubs/platform-server/RendezvousService.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace stub {
namespace {

// The head is the 2-byte command, the 4-byte session and a 40-byte key block of 20 UTF-16 units;
// the flags byte sits five bytes from the end, after the payload.
constexpr size_t kRequestHead = 46;  // command, session, key block
// Once the log reaches this size Handle drops its older half, so the log never grows past it.
constexpr size_t kLogLimit = 20000;

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// p[3] is widened before the 24-bit shift so a high byte above 0x7F cannot land in the sign bit of
// an int; bytes 00 10 00 00 give 0x1000.
uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
void Add16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void Add32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
// Copies the four bytes as they lie in memory, so an address already in network order goes out
// unchanged, unlike Add32, which writes little-endian.
void AddAddress(Bytes& b, uint32_t networkOrder) {
    const auto* p = reinterpret_cast<const uint8_t*>(&networkOrder);
    b.insert(b.end(), p, p + 4);
}

// Reads at most 20 little-endian units and stops at the first zero unit; a block with no zero unit
// yields all 20.
std::u16string KeyText(const uint8_t* block) {
    std::u16string key;
    for (int i = 0; i < 20; ++i) {
        const char16_t unit = char16_t(Le16(block + 2 * i));
        if (!unit) break;
        key += unit;
    }
    return key;
}

// A bad host sets EINVAL so the caller's strerror text fits. Port 0 lets the system pick, and
// getsockname reports the real port through bound. errno is saved across close so the bind failure
// is what gets reported.
int BindUdp(const std::string& host, uint16_t port, uint16_t* bound) {
    in_addr address{};
    if (inet_pton(AF_INET, host.c_str(), &address) != 1) {
        errno = EINVAL;
        return -1;
    }
    const int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) return -1;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr = address;
    local.sin_port = htons(port);
    if (bind(s, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        const int e = errno;
        close(s);
        errno = e;
        return -1;
    }
    socklen_t length = sizeof local;
    getsockname(s, reinterpret_cast<sockaddr*>(&local), &length);
    *bound = ntohs(local.sin_port);
    return s;
}

}  // namespace

RendezvousService::~RendezvousService() { Stop(); }

// fail formats the message from errno and calls Stop, which closes whatever was already opened.
// running_ is set before the thread starts so Run does not leave its loop at once.
bool RendezvousService::Start(const std::string& host, uint16_t port, std::string* error) {
    auto fail = [&](const std::string& what) {
        if (error) *error = what + ": " + std::strerror(errno);
        Stop();
        return false;
    };
    socket_ = BindUdp(host, port, &port_);
    if (socket_ < 0) return fail("rendezvous port " + std::to_string(port));
    wrongSocket_ = BindUdp(host, 0, &wrongPort_);
    if (wrongSocket_ < 0) return fail("rendezvous wrong-address socket");
    wakeFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) return fail("eventfd");
    running_ = true;
    thread_ = std::thread([this] { Run(); });
    return true;
}

// The eventfd write wakes poll at once instead of after its timeout. The thread is joined before
// any descriptor is closed. Each descriptor is set to -1, so a second call, such as the destructor
// after a failed Start, closes nothing twice.
void RendezvousService::Stop() {
    running_ = false;
    if (wakeFd_ >= 0) {
        const uint64_t one = 1;
        (void)!write(wakeFd_, &one, sizeof one);
    }
    if (thread_.joinable()) thread_.join();
    for (int* s : {&socket_, &wrongSocket_, &wakeFd_}) {
        if (*s >= 0) close(*s);
        *s = -1;
    }
}

// Clearing the transmission count makes dropFirst count from this rule onward.
void RendezvousService::SetRule(uint16_t command, const RendezvousRule& rule, const std::u16string& key) {
    std::lock_guard<std::mutex> lock(lock_);
    rules_[{key, command}] = rule;
    transmissions_.erase({key, command});
}

void RendezvousService::ClearRules() {
    std::lock_guard<std::mutex> lock(lock_);
    rules_.clear();
    transmissions_.clear();
}

void RendezvousService::SetPublicAddress(const std::u16string& key, const std::string& dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted.c_str(), &a);
    std::lock_guard<std::mutex> lock(lock_);
    publicAddresses_[key] = a.s_addr;
}

void RendezvousService::SetPortMapper(PortMapper mapper) {
    std::lock_guard<std::mutex> hold(lock_);
    portMapper_ = std::move(mapper);
}

// A report from source port `observed` is then stored with `published` as its public port.
void RendezvousService::MapPort(const std::u16string& key, uint16_t observed, uint16_t published) {
    std::lock_guard<std::mutex> lock(lock_);
    portMaps_[key][observed] = published;
}

std::vector<RendezvousSeen> RendezvousService::Received() const {
    std::lock_guard<std::mutex> lock(lock_);
    return log_;
}

// Counts only what the log still holds after trimming.
int RendezvousService::CountRequests(uint16_t command) const {
    std::lock_guard<std::mutex> lock(lock_);
    return int(std::count_if(log_.begin(), log_.end(), [&](const RendezvousSeen& s) { return s.command == command; }));
}

bool RendezvousService::IsRegistered(const std::u16string& key) const {
    std::lock_guard<std::mutex> lock(lock_);
    return entries_.count(key) > 0;
}

void RendezvousService::SendFromService(const sockaddr_in& to, const Bytes& bytes) { Send(socket_, to, bytes); }

void RendezvousService::Send(int socket, const sockaddr_in& to, const Bytes& bytes) {
    sendto(socket, bytes.data(), bytes.size(), MSG_DONTWAIT, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

// Runs on the caller's thread; Handle takes lock_ itself.
void RendezvousService::HandleRelayed(const uint8_t* data, size_t length, const sockaddr_in& client, int relaySocket) {
    Handle(data, length, client, relaySocket, true);
}

// The poll timeout is 100 ms, shortened to one more than the milliseconds left on the earliest
// delayed reply and floored at 0. The extra millisecond covers the truncation of duration_cast: a
// reply due in 30.4 ms gives 30 + 1 = 31, and an overdue reply gives 0.
void RendezvousService::Run() {
    std::vector<uint8_t> buffer(65536);
    while (running_) {
        int waitMs = 100;
        {
            std::lock_guard<std::mutex> lock(lock_);
            const auto now = std::chrono::steady_clock::now();
            for (const Delayed& d : delayed_) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(d.due - now).count();
                waitMs = std::max(0, std::min(waitMs, int(left) + 1));
            }
        }
        pollfd fds[3] = {{socket_, POLLIN, 0}, {wrongSocket_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        // An interrupted poll just repeats the loop; any other poll error ends the thread.
        if (poll(fds, 3, waitMs) < 0 && errno != EINTR) break;
        if (fds[0].revents & POLLIN) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n = recvfrom(socket_, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n > 0) Handle(buffer.data(), size_t(n), from, socket_, false);
        }
        // Datagrams reaching the wrong-address socket are read and dropped so its queue cannot
        // fill.
        if (fds[1].revents & POLLIN) (void)!recv(wrongSocket_, buffer.data(), buffer.size(), MSG_DONTWAIT);
        // Reading resets the eventfd counter; otherwise poll would keep reporting it ready.
        if (fds[2].revents & POLLIN) {
            uint64_t count = 0;
            (void)!read(wakeFd_, &count, sizeof count);
        }
        // Due replies are taken out under the lock and sent after it is released.
        std::vector<Delayed> due;
        {
            std::lock_guard<std::mutex> lock(lock_);
            const auto now = std::chrono::steady_clock::now();
            for (auto it = delayed_.begin(); it != delayed_.end();) {
                if (it->due <= now) {
                    due.push_back(std::move(*it));
                    it = delayed_.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (const Delayed& d : due) Send(d.socket, d.to, d.bytes);
    }
}

void RendezvousService::Handle(const uint8_t* data, size_t length, const sockaddr_in& client, int replySocket,
                               bool viaRelay) {
    // A datagram too short for the head, the flags byte and the four bytes after it is ignored
    // without being counted as a bad check word.
    if (length < kRequestHead + 5) return;
    if (!VerifyCheckWord(data, length)) {
        ++badCheckWords_;
        return;
    }
    RendezvousSeen seen;
    seen.flags = data[length - 5];
    size_t end = length - 5;
    // Flag bit 2 must match the path: a direct request with it set, or a relayed one without it,
    // is dropped unlogged.
    if (((seen.flags & 2) != 0) != viaRelay) return;  // a relay tail only through the relay
    // The six bytes before the flags hold the relay tail: the address copied raw and a
    // little-endian port. For a 60-byte relayed datagram, end goes 55 → 49, the tail is bytes
    // 49–54 and the payload bytes 46–48.
    if (viaRelay) {
        if (end < kRequestHead + 6) return;
        end -= 6;
        std::memcpy(&seen.tailAddress, data + end, 4);
        seen.tailPort = Le16(data + end + 4);
    }
    seen.command = Le16(data);
    seen.session = Le32(data + 2);
    seen.key = KeyText(data + 6);
    seen.payload.assign(data + kRequestHead, data + end);
    seen.from = client;
    seen.viaRelay = viaRelay;

    std::lock_guard<std::mutex> lock(lock_);
    // Even requests that are dropped, refused or of an unknown command are logged.
    if (log_.size() >= kLogLimit) log_.erase(log_.begin(), log_.begin() + kLogLimit / 2);
    log_.push_back(seen);

    // The exact (key, command) rule wins, then the empty-key rule, else a default rule. The
    // transmission count is kept under whichever key the lookup settled on, including the empty
    // key when neither rule exists. With dropFirst 2, transmissions 1 and 2 go unanswered and the
    // third is answered; -1 answers none.
    RendezvousRule rule;
    auto ruleIt = rules_.find({seen.key, seen.command});
    std::pair<std::u16string, uint16_t> ruleKey{seen.key, seen.command};
    if (ruleIt == rules_.end()) {
        ruleKey.first.clear();
        ruleIt = rules_.find(ruleKey);
    }
    if (ruleIt != rules_.end()) rule = ruleIt->second;
    const int transmission = ++transmissions_[ruleKey];
    if (rule.dropFirst < 0 || transmission <= rule.dropFirst) return;

    const Bytes& p = seen.payload;
    Bytes data_;
    bool ok = false;
    // ownHandle needs the request's session field to equal the handle that 0x1000 gave out for
    // this key.
    auto entry = entries_.find(seen.key);
    const bool known = entry != entries_.end();
    const bool ownHandle = known && entry->second.handle == seen.session;
    switch (seen.command) {
    // Registration needs an 80-byte payload: a 40-byte session-id text, then ten 4-byte interface
    // addresses copied raw. Registering again replaces the entry, which drops its ports and
    // announcement and gives a new handle counting up from 0x5100.
    case 0x1000:
        if (p.size() == 80) {
            Entry e;
            e.handle = nextHandle_++;
            e.sessionId = KeyText(p.data());
            std::memcpy(e.interfaces, p.data() + 40, 40);
            e.hasObserved = true;
            e.observed = client;
            entries_[seen.key] = e;
            Add32(data_, e.handle);
            ok = true;
        }
        break;
    case 0x1001:
        if (ownHandle) {
            entries_.erase(entry);
            ok = true;
        }
        break;
    case 0x1002:
        if (ownHandle) {
            entry->second.ports.clear();
            entry->second.announced = false;
            ok = true;
        }
        break;
    // The payload is two little-endian u32s: the port's key and the bound value. The public port
    // starts as the datagram's source port. The mapper is asked only when MapPort has no entry for
    // that port, and its answer is stored, so it is asked once per port. With MapPort(key, 40000,
    // 50000), a report from port 40000 stores {50000, bound}.
    case 0x1003:
        if (ownHandle && p.size() == 8) {
            uint32_t published = ntohs(client.sin_port);
            uint16_t mapped = 0;
            const auto known = portMaps_.find(seen.key);
            if ((known == portMaps_.end() || !known->second.count(uint16_t(published))) && portMapper_ &&
                portMapper_(seen.key, uint16_t(published), &mapped))
                portMaps_[seen.key][uint16_t(published)] = mapped;
            const auto map = portMaps_.find(seen.key);
            if (map != portMaps_.end()) {
                const auto port = map->second.find(uint16_t(published));
                if (port != map->second.end()) published = port->second;
            }
            entry->second.ports[Le32(p.data())] = {published, Le32(p.data() + 4)};
            ok = true;
        }
        break;
    // Any request naming the key may read its ports; no handle is needed. The reply is public then
    // bound, both as u32.
    case 0x1004:
        if (known && p.size() == 4) {
            const auto port = entry->second.ports.find(Le32(p.data()));
            if (port != entry->second.ports.end()) {
                Add32(data_, port->second.first);
                Add32(data_, port->second.second);
                ok = true;
            }
        }
        break;
    // A scripted public address replaces the one observed at registration, which was the
    // registering datagram's source.
    case 0x1005:
        if (known && entry->second.hasObserved) {
            const auto scripted = publicAddresses_.find(seen.key);
            AddAddress(data_, scripted != publicAddresses_.end() ? scripted->second
                                                                 : entry->second.observed.sin_addr.s_addr);
            ok = true;
        }
        break;
    // All ten interface slots go out, 40 bytes in all, in the order registration gave them.
    case 0x1006:
        if (known) {
            for (uint32_t a : entry->second.interfaces) AddAddress(data_, a);
            ok = true;
        }
        break;
    case 0x1007:
        if (ownHandle && p.size() == 4) {
            entry->second.announced = true;
            entry->second.sessionKey = Le32(p.data());
            ok = true;
        }
        break;
    case 0x1008:
        if (known && entry->second.announced) {
            Add32(data_, entry->second.sessionKey);
            ok = true;
        }
        break;
    // Unknown commands get no reply at all.
    default:
        return;
    }
    // Refusal is applied after the state change above, so, for example, a refused registration
    // still creates its entry.
    if (rule.refuse) ok = false;

    // Reply layout: the little-endian command, the body, the relay tail echoed back when relayed,
    // flags 2 or 0, then the check word.
    auto finish = [&](uint16_t command, const Bytes& body) {
        Bytes out;
        Add16(out, command);
        out.insert(out.end(), body.begin(), body.end());
        if (viaRelay) {
            AddAddress(out, seen.tailAddress);
            Add16(out, seen.tailPort);
        }
        out.push_back(viaRelay ? 2 : 0);
        AppendCheckWord(out);
        return out;
    };
    // A reply from wrongSocket_ reaches the client from a port other than the service's.
    const int socket = rule.wrongAddress ? wrongSocket_ : replySocket;
    std::vector<Bytes> replies;
    // The decoy flips the low four bits of the command, so 0x1003 gives 0x100C, and carries 40
    // bytes of 0xEE.
    if (rule.otherCommandFirst) replies.push_back(finish(uint16_t(seen.command ^ 0x000F), Bytes(40, 0xEE)));
    // A raw reply replaces the whole datagram, with no tail or check word added.
    if (rule.hasRaw)
        replies.push_back(rule.raw);
    else
        replies.push_back(finish(ok ? seen.command : uint16_t(seen.command | 0x100), ok ? data_ : Bytes{}));
    for (Bytes& r : replies) {
        // Every reply of the request gets the same delay, so a decoy and the answer keep their
        // order. The eventfd write makes Run recompute its poll timeout.
        if (rule.delayMs > 0) {
            delayed_.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(rule.delayMs), socket,
                                client, std::move(r)});
            const uint64_t one = 1;
            (void)!write(wakeFd_, &one, sizeof one);
        } else {
            Send(socket, client, r);
        }
    }
}

}  // namespace stub
