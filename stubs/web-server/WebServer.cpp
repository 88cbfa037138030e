#include "stubs/web-server/WebServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace webstub {
namespace {

// A header block over 64 KiB or a body over 256 MiB ends the connection without a reply.
constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr size_t kMaxBodyBytes = 256u * 1024 * 1024;
constexpr int kIdleReadMs = 10000;  // a client that sends nothing for this long is dropped

std::string Lower(std::string text) {
    for (auto& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Removes spaces and tabs at the front, and spaces, tabs and CR at the back; an all-blank text
// gives "".
std::string Trim(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return "";
    size_t end = text.find_last_not_of(" \t\r");
    return text.substr(begin, end - begin + 1);
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Only the reason phrase; codes not listed get "Status".
const char* Reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Value of a parameter such as boundary=... or name="..." inside a header value.
bool HeaderParam(const std::string& value, const std::string& key, std::string& out) {
    // Splits at ';' and compares each key case-insensitively against key, which must be given in
    // lowercase; the first match wins. For example, 'form-data; name="a\"b"' with key "name" gives
    // a"b. If no item matches, the result is false and out is left unchanged.
    size_t pos = 0;
    while (pos < value.size()) {
        size_t semi = value.find(';', pos);
        std::string item = Trim(value.substr(pos, semi == std::string::npos ? std::string::npos : semi - pos));
        pos = semi == std::string::npos ? value.size() : semi + 1;
        size_t eq = item.find('=');
        if (eq == std::string::npos || Lower(Trim(item.substr(0, eq))) != key) continue;
        std::string v = Trim(item.substr(eq + 1));
        if (v.size() >= 2 && v.front() == '"') {
            // Quoted: backslash escapes the next character.
            std::string unquoted;
            // Stops at the first unescaped quote, or at the end if the quote is never closed.
            for (size_t i = 1; i < v.size() && v[i] != '"'; ++i) {
                if (v[i] == '\\' && i + 1 < v.size()) ++i;
                unquoted += v[i];
            }
            v = unquoted;
        }
        out = v;
        return true;
    }
    return false;
}

// Lines without a colon are skipped; names and values are trimmed, and repeated names are all kept
// in order.
void ParseHeaderLines(const std::string& block, HeaderList& headers) {
    size_t pos = 0;
    while (pos < block.size()) {
        size_t end = block.find("\r\n", pos);
        if (end == std::string::npos) end = block.size();
        std::string line = block.substr(pos, end - pos);
        pos = end + 2;
        size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    }
}

// Returns the first match, compared case-insensitively; an absent header and an empty one both
// give "".
std::string FindHeader(const HeaderList& headers, const std::string& name) {
    std::string key = Lower(name);
    for (const auto& h : headers)
        if (Lower(h.first) == key) return h.second;
    return "";
}

// MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE. The blocking send is
// repeated until every byte is out; an error or a zero-byte send gives false.
bool SendAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

}  // namespace

Reply Answer(int status, std::string body) {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

Reply Hang() {
    Reply reply;
    reply.hang = true;
    return reply;
}

// '+' becomes a space, and %XX is decoded only when two hex digits follow; anything else stays
// literal. For example, "a%2Fb+c%zz" gives "a/b c%zz".
std::string PercentDecode(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 && HexValue(text[i + 2]) >= 0) {
            out += char(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Returns true only on reaching the closing delimiter. Parts already parsed stay in parts even
// when a later malformed part makes it return false.
bool ParseMultipart(const std::string& contentType, const std::string& body, std::vector<Part>& parts) {
    parts.clear();
    if (Lower(contentType).rfind("multipart/", 0) != 0) return false;
    std::string boundary;
    if (!HeaderParam(contentType, "boundary", boundary) || boundary.empty()) return false;
    const std::string delimiter = "--" + boundary;
    size_t pos = body.find(delimiter);
    if (pos == std::string::npos) return false;
    while (true) {
        pos += delimiter.size();
        // After each delimiter, "--" ends the body, CRLF starts a part, and anything else fails.
        if (body.compare(pos, 2, "--") == 0) return true;  // closing delimiter
        if (body.compare(pos, 2, "\r\n") != 0) return false;
        pos += 2;
        size_t headerEnd = body.find("\r\n\r\n", pos);
        // A part's data ends at the CRLF before the next delimiter, since that CRLF belongs to the
        // delimiter. A blank line only counts as the end of the headers if it comes before that
        // point.
        size_t next = body.find("\r\n" + delimiter, pos);
        if (next == std::string::npos) return false;
        Part part;
        if (headerEnd != std::string::npos && headerEnd < next) {
            ParseHeaderLines(body.substr(pos, headerEnd - pos), part.headers);
            part.data = body.substr(headerEnd + 4, next - headerEnd - 4);
        } else if (body.compare(pos, 2, "\r\n") == 0) {
            part.data = body.substr(pos + 2, next - pos - 2);  // no headers at all
        } else {
            return false;
        }
        std::string disposition = FindHeader(part.headers, "Content-Disposition");
        // name stays empty when there is no name parameter; hasFileName tells filename="" apart
        // from no filename at all.
        HeaderParam(disposition, "name", part.name);
        part.hasFileName = HeaderParam(disposition, "filename", part.fileName);
        part.contentType = FindHeader(part.headers, "Content-Type");
        parts.push_back(std::move(part));
        // Moves to the start of the next delimiter, past its CRLF, so the loop's first step can
        // skip the delimiter itself.
        pos = next + 2;
    }
}

std::string Request::Header(const std::string& name) const { return FindHeader(headers, name); }

// Splits at '&' and decodes each side; an item without '=' gets the value "". For example,
// "a=1&&b" gives (a, 1), ("", "") and (b, ""). An empty query gives no pairs.
std::vector<std::pair<std::string, std::string>> Request::QueryPairs() const {
    std::vector<std::pair<std::string, std::string>> pairs;
    size_t pos = 0;
    while (pos <= query.size() && !query.empty()) {
        size_t amp = query.find('&', pos);
        std::string item = query.substr(pos, amp == std::string::npos ? std::string::npos : amp - pos);
        size_t eq = item.find('=');
        if (eq == std::string::npos)
            pairs.emplace_back(PercentDecode(item), "");
        else
            pairs.emplace_back(PercentDecode(item.substr(0, eq)), PercentDecode(item.substr(eq + 1)));
        if (amp == std::string::npos) break;
        pos = amp + 1;
    }
    return pairs;
}

std::vector<std::string> Request::QueryKeys() const {
    std::vector<std::string> keys;
    for (auto& p : QueryPairs()) keys.push_back(p.first);
    return keys;
}

// The first occurrence wins, and a missing key and an empty value both give "", which HasQuery can
// tell apart. Every call parses the query again.
std::string Request::Query(const std::string& key) const {
    for (auto& p : QueryPairs())
        if (p.first == key) return p.second;
    return "";
}

bool Request::HasQuery(const std::string& key) const {
    for (auto& p : QueryPairs())
        if (p.first == key) return true;
    return false;
}

// done is set by the connection's own thread after it closes fd, so the accept loop can join that
// thread without blocking.
struct WebServer::Connection {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
};

struct WebServer::Impl {
    int listenFd = -1;
    int wakeRead = -1;   // readable once Stop has begun: wakes every wait
    int wakeWrite = -1;
    std::thread acceptThread;
    std::mutex connectionsLock;
    std::vector<std::unique_ptr<Connection>> connections;
};

// Unmatched requests get a 404 until SetDefault replaces it.
WebServer::WebServer() : impl_(new Impl) { default_.status = 404; }

WebServer::~WebServer() { Stop(); }

// Calling Start while running does nothing and returns true. Port 0 lets the kernel pick a port,
// which getsockname reads back into port_.
bool WebServer::Start(uint16_t port) {
    if (impl_->listenFd >= 0) return true;
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    socklen_t len = sizeof addr;
    int pipeFds[2];
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 64) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 || ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        ::close(fd);
        return false;
    }
    impl_->listenFd = fd;
    impl_->wakeRead = pipeFds[0];
    impl_->wakeWrite = pipeFds[1];
    port_ = ntohs(addr.sin_port);
    // The accept thread starts only after every field it reads has been set.
    impl_->acceptThread = std::thread([this] { AcceptLoop(); });
    return true;
}

// The byte written to the pipe is never read, so wakeRead stays readable and every poll in
// AcceptLoop, Serve, Pause and SendUnlessStopped returns. The accept thread is joined first so no
// connection is added afterwards. Once the descriptors are reset, Stop does nothing again and
// Start may run anew.
void WebServer::Stop() {
    if (impl_->listenFd < 0) return;
    char byte = 1;
    (void)!::write(impl_->wakeWrite, &byte, 1);
    impl_->acceptThread.join();
    std::vector<std::unique_ptr<Connection>> connections;
    {
        std::lock_guard<std::mutex> lock(impl_->connectionsLock);
        // The list is swapped out under the lock and joined outside it.
        connections.swap(impl_->connections);
    }
    for (auto& c : connections) c->thread.join();
    ::close(impl_->listenFd);
    ::close(impl_->wakeRead);
    ::close(impl_->wakeWrite);
    impl_->listenFd = impl_->wakeRead = impl_->wakeWrite = -1;
}

std::string WebServer::BaseUrl() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }

void WebServer::Script(const std::string& path, Reply reply) { Script(path, std::vector<Reply>{std::move(reply)}); }

// Replacing a script starts its replies from the first one again.
void WebServer::Script(const std::string& path, std::vector<Reply> replies) {
    std::lock_guard<std::mutex> lock(lock_);
    scripts_[path] = std::move(replies);
    served_[path] = 0;
}

void WebServer::Handle(const std::string& path, Handler handler) {
    std::lock_guard<std::mutex> lock(lock_);
    handlers_[path] = std::move(handler);
}

void WebServer::SetDefault(Reply reply) {
    std::lock_guard<std::mutex> lock(lock_);
    default_ = std::move(reply);
}

void WebServer::ServeFolder(const std::filesystem::path& folder) {
    std::lock_guard<std::mutex> lock(lock_);
    folder_ = folder;
}

std::vector<Request> WebServer::Requests() const {
    std::lock_guard<std::mutex> lock(lock_);
    return requests_;
}

std::vector<Request> WebServer::RequestsTo(const std::string& path) const {
    std::lock_guard<std::mutex> lock(lock_);
    std::vector<Request> out;
    for (auto& r : requests_)
        if (r.path == path) out.push_back(r);
    return out;
}

size_t WebServer::RequestCount() const {
    std::lock_guard<std::mutex> lock(lock_);
    return requests_.size();
}

// True once at least n requests are recorded within ms. Record notifies recorded_; after
// ClearRequests the count starts again from zero.
bool WebServer::WaitForRequests(size_t n, uint32_t ms) const {
    std::unique_lock<std::mutex> lock(lock_);
    return recorded_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return requests_.size() >= n; });
}

void WebServer::ClearRequests() {
    std::lock_guard<std::mutex> lock(lock_);
    requests_.clear();
}

uint64_t WebServer::BodyBytesSent(const std::string& path) const {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = bytesSent_.find(path);
    return it == bytesSent_.end() ? 0 : it->second;
}

void WebServer::CountSent(const std::string& path, size_t bytes) {
    std::lock_guard<std::mutex> lock(lock_);
    bytesSent_[path] += bytes;
}

// A request is recorded before its reply is chosen, so WaitForRequests sees requests whose reply
// hangs.
void WebServer::Record(const Request& request) {
    if (logging_) {
        std::fprintf(stderr, "web-server: %s %s (%zu body bytes, %zu parts)\n", request.method.c_str(),
                     request.target.c_str(), request.body.size(), request.parts.size());
    }
    {
        std::lock_guard<std::mutex> lock(lock_);
        requests_.push_back(request);
    }
    recorded_.notify_all();
}

// Order: a script with at least one reply, then a handler, then the folder for GET, then the
// default. Scripted replies are served in turn and the last repeats: [A, B] serves A, B, B and so
// on, because index keeps growing and min clamps it.
Reply WebServer::NextReply(const Request& request) {
    std::filesystem::path folder;
    Handler handler;
    {
        std::lock_guard<std::mutex> lock(lock_);
        auto it = scripts_.find(request.path);
        if (it != scripts_.end() && !it->second.empty()) {
            size_t& index = served_[request.path];
            const Reply& reply = it->second[std::min(index, it->second.size() - 1)];
            ++index;
            return reply;
        }
        auto handled = handlers_.find(request.path);
        if (handled != handlers_.end()) handler = handled->second;
        folder = folder_;
        // A script with no replies falls through to the handler, the folder or the default.
        if (!handler && (folder.empty() || request.method != "GET")) return default_;
    }
    // The handler runs outside the lock, so it may call server methods that take it.
    if (handler) return handler(request);
    // A file under the served folder; the path may not climb out of it.
    std::filesystem::path relative = std::filesystem::path(PercentDecode(request.path)).relative_path();
    for (const auto& part : relative)
        if (part == "..") return default_;
    std::ifstream in(folder / relative, std::ios::binary);
    // default_ is read under the lock because SetDefault may change it meanwhile.
    if (!in || std::filesystem::is_directory(folder / relative)) {
        std::lock_guard<std::mutex> lock(lock_);
        return default_;
    }
    Reply reply;
    std::ostringstream content;
    content << in.rdbuf();
    reply.body = content.str();
    reply.contentType = "application/octet-stream";
    return reply;
}

void WebServer::AcceptLoop() {
    while (true) {
        // The one-second time-out lets finished connections be joined even when no client arrives.
        pollfd fds[2] = {{impl_->listenFd, POLLIN, 0}, {impl_->wakeRead, POLLIN, 0}};
        int n = ::poll(fds, 2, 1000);
        if (n < 0 && errno != EINTR) return;
        // Once Stop has begun, the loop returns without accepting anything more.
        if (fds[1].revents) return;
        // Join connections that have finished.
        {
            std::lock_guard<std::mutex> lock(impl_->connectionsLock);
            auto& list = impl_->connections;
            for (auto it = list.begin(); it != list.end();) {
                if ((*it)->done) {
                    (*it)->thread.join();
                    it = list.erase(it);
                } else {
                    ++it;
                }
            }
        }
        if (n <= 0 || !(fds[0].revents & POLLIN)) continue;
        int fd = ::accept4(impl_->listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        Connection* raw = connection.get();
        // The lock is held while the thread starts and is listed, so Stop's swap sees every
        // started thread. raw stays valid because its unique_ptr stays in the list until the
        // thread is joined.
        std::lock_guard<std::mutex> lock(impl_->connectionsLock);
        connection->thread = std::thread([this, raw] {
            Serve(*raw);
            ::close(raw->fd);
            raw->done = true;
        });
        impl_->connections.push_back(std::move(connection));
    }
}

// Waits ms (UINT32_MAX: without end) unless the server stops or the client goes away.
bool WebServer::Pause(int fd, uint32_t ms) {
    // Returns true only when the full time has passed, and false on stop, on the peer shutting
    // down or closing, or on a poll error; UINT32_MAX makes the wait -1, which never ends.
    auto start = std::chrono::steady_clock::now();
    while (true) {
        int wait = -1;
        if (ms != UINT32_MAX) {
            auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
            if (elapsed >= ms) return true;
            wait = int(ms - uint32_t(elapsed));
        }
        pollfd fds[2] = {{impl_->wakeRead, POLLIN, 0}, {fd, POLLRDHUP, 0}};
        int n = ::poll(fds, 2, wait);
        if (n < 0 && errno == EINTR) continue;
        // POLLRDHUP reports the peer ending its side; POLLERR and POLLHUP are reported even though
        // they are not asked for.
        if (n < 0 || fds[0].revents || fds[1].revents) return false;
    }
}

// Sends all of data unless the client goes away or the server stops first (a client that
// no longer reads does not hold up Stop).
bool WebServer::SendUnlessStopped(int fd, const char* data, size_t size) {
    while (size > 0) {
        pollfd fds[2] = {{fd, POLLOUT, 0}, {impl_->wakeRead, POLLIN, 0}};
        int n = ::poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || fds[1].revents || (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL))) return false;
        // MSG_DONTWAIT because a writable socket can still refuse a large send; a would-block
        // result goes back to poll.
        ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (sent <= 0) return false;
        data += sent;
        size -= size_t(sent);
    }
    return true;
}

// Repeats one chunk until at least endlessCap body bytes are out. For example, a cap of 40000 with
// 16384-byte data sends 3 chunks, 49152 bytes. A cap of 0 sends only the head. No closing zero
// chunk is ever sent.
void WebServer::SendEndless(int fd, const Request& request, const Reply& reply) {
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + Reason(reply.status) + "\r\n";
    head += "Content-Type: " + reply.contentType + "\r\n";
    head += "Transfer-Encoding: chunked\r\n";
    head += "Connection: close\r\n";
    for (const auto& h : reply.headers) head += h.first + ": " + h.second + "\r\n";
    head += "\r\n";
    if (!SendUnlessStopped(fd, head.data(), head.size())) return;
    const std::string data = reply.body.empty() ? std::string(16384, 'x') : reply.body;
    char size[32];
    // The chunk size is in hex: 16384 gives "4000".
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    const std::string chunk = size + data + "\r\n";
    for (size_t sent = 0; sent < reply.endlessCap; sent += data.size()) {
        if (!SendUnlessStopped(fd, chunk.data(), chunk.size())) return;
        CountSent(request.path, data.size());
    }
}

void WebServer::Serve(Connection& connection) {
    const int fd = connection.fd;
    std::string data;
    // Reads more bytes into data; false on end, error, idle time-out or stop.
    auto readMore = [&]() -> bool {
        pollfd fds[2] = {{fd, POLLIN, 0}, {impl_->wakeRead, POLLIN, 0}};
        int n;
        do {
            // Each wait lasts up to the idle limit and is retried when a signal interrupts it.
            n = ::poll(fds, 2, kIdleReadMs);
        } while (n < 0 && errno == EINTR);
        if (n <= 0 || fds[1].revents) return false;
        char buffer[16384];
        ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return false;
        data.append(buffer, size_t(got));
        return true;
    };

    size_t headerEnd;
    // Bytes after the blank line are the start of the body and stay in data.
    while ((headerEnd = data.find("\r\n\r\n")) == std::string::npos) {
        if (data.size() > kMaxHeaderBytes || !readMore()) return;
    }
    Request request;
    {
        size_t lineEnd = data.find("\r\n");
        std::istringstream line(data.substr(0, lineEnd));
        std::string version;
        // The request line is split on whitespace; a method and a target are required.
        line >> request.method >> request.target >> version;
        if (request.method.empty() || request.target.empty()) return;
        ParseHeaderLines(data.substr(lineEnd + 2, headerEnd - lineEnd - 2), request.headers);
        size_t q = request.target.find('?');
        // The path is the target before '?'; the query after it is kept undecoded.
        request.path = request.target.substr(0, q);
        if (q != std::string::npos) request.query = request.target.substr(q + 1);
    }
    data.erase(0, headerEnd + 4);

    // 100 Continue is sent before the body is read, so a client waiting for it goes on to send the
    // body.
    if (Lower(request.Header("Expect")) == "100-continue") {
        static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
        if (!SendAll(fd, kContinue, sizeof kContinue - 1)) return;
    }
    if (Lower(request.Header("Transfer-Encoding")).find("chunked") != std::string::npos) {
        std::string body;
        while (true) {
            size_t sizeEnd;
            while ((sizeEnd = data.find("\r\n")) == std::string::npos)
                if (!readMore()) return;
            // The size is read as hex and strtoul stops at the first non-hex character, so chunk
            // extensions are skipped. A size line that does not parse counts as 0 and ends the
            // body.
            size_t chunk = std::strtoul(data.substr(0, sizeEnd).c_str(), nullptr, 16);
            // Checking chunk alone first keeps body.size() + chunk from overflowing.
            if (chunk > kMaxBodyBytes || body.size() + chunk > kMaxBodyBytes) return;
            while (data.size() < sizeEnd + 2 + chunk + 2)
                if (!readMore()) return;
            body.append(data, sizeEnd + 2, chunk);
            // Drops the size line, the data and the CRLF that follows it; for the zero chunk,
            // those two bytes are the CRLF that ends the body.
            data.erase(0, sizeEnd + 2 + chunk + 2);
            if (chunk == 0) break;  // trailers are not used by our clients
        }
        request.body = std::move(body);
    } else {
        std::string lengthText = request.Header("Content-Length");
        // Without Content-Length the body is empty; bytes past length are ignored.
        size_t length = lengthText.empty() ? 0 : std::strtoull(lengthText.c_str(), nullptr, 10);
        if (length > kMaxBodyBytes) return;
        while (data.size() < length)
            if (!readMore()) return;
        request.body = data.substr(0, length);
    }
    // parts stays empty unless the body is multipart.
    ParseMultipart(request.Header("Content-Type"), request.body, request.parts);
    Record(request);

    Reply reply = NextReply(request);
    // A hang never answers and holds the connection until stop or until the client goes away.
    if (reply.hang) {
        Pause(fd, UINT32_MAX);
        return;
    }
    // The delay comes first; a close reply then drops the connection without sending anything.
    if (reply.delayMs && !Pause(fd, reply.delayMs)) return;
    if (reply.close) return;
    if (reply.endless) {
        SendEndless(fd, request, reply);
        return;
    }

    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + Reason(reply.status) + "\r\n";
    head += "Content-Type: " + reply.contentType + "\r\n";
    head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
    head += "Connection: close\r\n";
    for (const auto& h : reply.headers) head += h.first + ": " + h.second + "\r\n";
    head += "\r\n";
    if (!SendAll(fd, head.data(), head.size())) return;
    // truncateAt caps the bytes sent while Content-Length still states the full size, so the
    // client sees a short body. A pieceSize of 0 sends everything in one piece, and pauseMs falls
    // between pieces, never after the last.
    size_t total = std::min(reply.body.size(), reply.truncateAt);
    size_t piece = reply.pieceSize ? reply.pieceSize : total;
    for (size_t sent = 0; sent < total;) {
        size_t n = std::min(piece, total - sent);
        if (!SendAll(fd, reply.body.data() + sent, n)) return;
        CountSent(request.path, n);
        sent += n;
        if (sent < total && reply.pauseMs && !Pause(fd, reply.pauseMs)) return;
    }
    ::shutdown(fd, SHUT_WR);
    // Let the client read to the end before the socket closes.
    char sink[256];
    // Reading stops when the client closes, on an error, after a second without data, or on stop.
    pollfd fds[2] = {{fd, POLLIN, 0}, {impl_->wakeRead, POLLIN, 0}};
    while (::poll(fds, 2, 1000) > 0 && !fds[1].revents && ::recv(fd, sink, sizeof sink, 0) > 0) {
    }
}

}  // namespace webstub
