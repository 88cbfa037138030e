/*
 * Answers pings in two ways. PingReply builds the echo reply, and RegisterPingHandlers installs it
 * on the server for kPingId. PingPorts owns extra UDP sockets that are opened with Add before
 * Start. Its Run thread polls them, counts each ping per port, and queues an answer for each one.
 * An answer either goes to due_, where it is sent once its delay has passed, or to held_, where it
 * waits until Release moves it through released_ into due_. Both threads touch held_, released_
 * and received_ only under lock_, while due_ is used by Run alone.
 */
#include "stubs/platform-server/PingAnswers.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace stub {

namespace {
// The answer replaces the first 9 bytes of the ping body with zeros and echoes only the 4 bytes
// after them.
constexpr size_t kPrefix = 9;
}

Reply PingReply(const ReceivedRequest& request) {
    Reply reply;
    reply.id = request.header.id;
    reply.body.assign(kPrefix, 0);
    // A body shorter than 13 bytes gets only the zero prefix, with nothing echoed. A body of
    // exactly 13 bytes echoes its bytes 9 to 12.
    if (request.body.size() >= kPrefix + 4)
        reply.body.insert(reply.body.end(), request.body.begin() + kPrefix, request.body.begin() + kPrefix + 4);
    return reply;
}

void RegisterPingHandlers(PlatformServer& server) { server.SetHandler(kPingId, &PingReply); }

PingPorts::~PingPorts() {
    // Stop joins Run before the sockets are closed, so the thread never polls a closed descriptor.
    Stop();
    for (Port& p : ports_)
        if (p.fd >= 0) close(p.fd);
}

// Binding to port 0 lets the system choose a port, and getsockname reads it back. On failure
// nothing is added to ports_. This must come before Start, because Run builds its poll list from
// ports_ once.
uint16_t PingPorts::Add(const PortScript& script) {
    Port p;
    p.script = script;
    p.fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (p.fd < 0) return 0;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, host_.c_str(), &a.sin_addr);
    socklen_t len = sizeof a;
    if (bind(p.fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(p.fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
        close(p.fd);
        return 0;
    }
    p.port = ntohs(a.sin_port);
    ports_.push_back(p);
    return p.port;
}

bool PingPorts::Start() {
    // running_ is set before the thread exists so that Run's loop does not end at once. Start
    // always returns true.
    running_ = true;
    thread_ = std::thread([this] { Run(); });
    return true;
}

void PingPorts::Stop() {
    // exchange makes a second Stop, such as the destructor's, return without joining again.
    if (!running_.exchange(false)) return;
    if (thread_.joinable()) thread_.join();
}

// Held answers keep the due time computed when the ping arrived. If their delay has already
// passed, Run sends them on its next pass after moving them into due_. A port with nothing held is
// left unchanged.
void PingPorts::Release(uint16_t port) {
    std::lock_guard<std::mutex> lock(lock_);
    for (auto it = held_.begin(); it != held_.end();) {
        if (it->first != port) {
            ++it;
            continue;
        }
        released_.push_back(it->second);
        it = held_.erase(it);
    }
}

// Returns 0 for a port that never received a ping.
int PingPorts::Received(uint16_t port) const {
    std::lock_guard<std::mutex> lock(lock_);
    const auto it = received_.find(port);
    return it == received_.end() ? 0 : it->second;
}

void PingPorts::Run() {
    std::vector<uint8_t> buffer(65536);
    std::vector<pollfd> fds;
    for (const Port& p : ports_) fds.push_back({p.fd, POLLIN, 0});
    while (running_) {
        // The 5 ms timeout bounds how late a due answer goes out and how long Stop waits.
        poll(fds.data(), fds.size(), 5);
        const auto now = std::chrono::steady_clock::now();
        for (size_t i = 0; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t n = recvfrom(fds[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT,
                                       reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (n <= 0) continue;
            ClientDatagram d;
            // Datagrams that fail to parse or fail the check word are neither counted nor
            // answered.
            if (!ReadClientDatagram(buffer.data(), size_t(n), d) || !d.checkWordValid) continue;
            for (const Message& m : d.messages) {
                if (m.header.id != kPingId) continue;
                {
                    std::lock_guard<std::mutex> lock(lock_);
                    // Counting happens before the answer check, so silent ports still count every
                    // copy, retransmits included.
                    ++received_[ports_[i].port];
                }
                if (!ports_[i].script.answer) continue;
                ReceivedRequest r;
                r.header = m.header;
                r.body = m.body;
                Message out;
                out.header = m.header;
                out.body = PingReply(r).body;
                // The answer leaves the receiving socket toward the sender. For example, with
                // delayMs 200 it goes out on the first pass at least 200 ms after the ping
                // arrived.
                Due due{now + std::chrono::milliseconds(ports_[i].script.delayMs), fds[i].fd, from, WriteSection(out)};
                if (ports_[i].script.hold) {
                    std::lock_guard<std::mutex> lock(lock_);
                    held_.emplace_back(ports_[i].port, std::move(due));
                } else {
                    due_.push_back(std::move(due));
                }
            }
        }
        {
            std::lock_guard<std::mutex> lock(lock_);
            for (Due& d : released_) due_.push_back(std::move(d));
            released_.clear();
        }
        for (auto it = due_.begin(); it != due_.end();) {
            if (it->at > now) {
                ++it;
                continue;
            }
            // Send failures are ignored, and the entry is dropped either way.
            sendto(it->fd, it->datagram.data(), it->datagram.size(), MSG_DONTWAIT,
                   reinterpret_cast<const sockaddr*>(&it->to), sizeof it->to);
            it = due_.erase(it);
        }
    }
}

}  // namespace stub
