// Stand-in HTTP server for the API server and the product's web endpoints. It listens on
// loopback only, answers each path from a script (status, body, delay, hang, close,
// truncated body, endless chunked body), records every request it receives, multipart parts
// included, and counts the body bytes it sends.
// One request per connection; every reply carries "Connection: close".
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace webstub {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Reply {
    int status = 200;
    std::string body;
    std::string contentType = "text/plain";
    HeaderList headers;         // extra header lines
    uint32_t delayMs = 0;       // pause before the reply starts
    bool hang = false;          // never answer: the connection stays open until Stop
    bool close = false;         // close the connection without answering
    // Announce the whole body's length but send only this many bytes, then close.
    size_t truncateAt = SIZE_MAX;
    // Send the body in pieces of this many bytes with pauseMs between them (0: at once).
    size_t pieceSize = 0;
    uint32_t pauseMs = 0;
    // A chunked body without end: `body` (16 KiB of 'x' when empty) goes out as one chunk
    // after another until the client goes away or the server stops; so that a client that
    // never gives up still ends, the connection closes mid-body after endlessCap bytes.
    bool endless = false;
    size_t endlessCap = size_t(256) << 20;
};

// The replies tests use most.
Reply Answer(int status, std::string body);
Reply Hang();

struct Part {
    std::string name;
    std::string fileName;       // empty when the part has none
    bool hasFileName = false;
    std::string contentType;
    HeaderList headers;
    std::string data;
};

struct Request {
    std::string method;
    std::string target;         // as on the request line
    std::string path;           // target before '?'
    std::string query;          // raw text after '?'
    HeaderList headers;
    std::string body;
    std::vector<Part> parts;    // multipart/form-data bodies only

    // First header of that name (case-insensitive), or "".
    std::string Header(const std::string& name) const;
    // Query pairs in order, percent- and plus-decoded.
    std::vector<std::pair<std::string, std::string>> QueryPairs() const;
    // Query keys in order.
    std::vector<std::string> QueryKeys() const;
    // Decoded value of the first key of that name, or "" (see HasQuery).
    std::string Query(const std::string& key) const;
    bool HasQuery(const std::string& key) const;
};

// Parsers, shared with the tests of the server itself.
std::string PercentDecode(const std::string& text);
// Splits a multipart body by the boundary of its Content-Type; false when it is malformed.
bool ParseMultipart(const std::string& contentType, const std::string& body, std::vector<Part>& parts);

class WebServer {
public:
    WebServer();
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Listens on 127.0.0.1; port 0 takes a free one. False when it cannot listen.
    bool Start(uint16_t port = 0);
    // Closes the listener and every open connection (hanging ones too) and joins all threads.
    void Stop();
    uint16_t Port() const { return port_; }
    // "http://127.0.0.1:<port>/"
    std::string BaseUrl() const;

    // Every request to path (the part before '?') gets this reply.
    void Script(const std::string& path, Reply reply);
    // Requests to path get these replies in order; the last one then repeats.
    void Script(const std::string& path, std::vector<Reply> replies);
    // Reply for paths without a script and without a file: 404, empty, by default.
    void SetDefault(Reply reply);
    // Requests to path that no script answers get the reply the handler makes (called on the
    // connection's thread, outside the server's lock).
    using Handler = std::function<Reply(const Request&)>;
    void Handle(const std::string& path, Handler handler);
    // GET requests of unscripted paths are answered from files under this folder.
    void ServeFolder(const std::filesystem::path& folder);

    std::vector<Request> Requests() const;
    std::vector<Request> RequestsTo(const std::string& path) const;
    size_t RequestCount() const;
    // True once at least n requests have been recorded, false when ms pass first.
    bool WaitForRequests(size_t n, uint32_t ms = 60000) const;
    void ClearRequests();
    // Body bytes sent in replies to path (the part before '?') since the server started.
    uint64_t BodyBytesSent(const std::string& path) const;

    // Prints each request to stderr as it is recorded.
    void SetLogging(bool on) { logging_ = on; }

private:
    struct Impl;
    struct Connection;
    void AcceptLoop();
    void Serve(Connection& connection);
    Reply NextReply(const Request& request);
    void Record(const Request& request);
    bool Pause(int fd, uint32_t ms);
    bool SendUnlessStopped(int fd, const char* data, size_t size);
    void CountSent(const std::string& path, size_t bytes);
    void SendEndless(int fd, const Request& request, const Reply& reply);

    std::unique_ptr<Impl> impl_;
    uint16_t port_ = 0;
    bool logging_ = false;
    mutable std::mutex lock_;
    mutable std::condition_variable recorded_;
    std::map<std::string, std::vector<Reply>> scripts_;
    std::map<std::string, size_t> served_;
    std::map<std::string, Handler> handlers_;
    Reply default_;
    std::filesystem::path folder_;
    std::vector<Request> requests_;
    std::map<std::string, uint64_t> bytesSent_;
};

}  // namespace webstub
