// The stand-in HTTP server itself: its parsers and its scripted replies, driven over a
// plain socket so that no client library hides what goes over the wire.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "stubs/web-server/WebServer.h"

namespace fs = std::filesystem;

namespace {

// A connection to the server with the request sent; -1 when it cannot connect.
int Connect(uint16_t port, const std::string& request) {
    // Connects to the IPv4 loopback address, with the port converted to network byte order.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    return fd;
}

// Sends raw bytes and reads until the server closes (or 10 s pass).
std::string Exchange(uint16_t port, const std::string& request) {
    // The marker string is distinct from the empty answer of a server that closes without sending
    // anything.
    int fd = Connect(port, request);
    if (fd < 0) return "<no connection>";
    std::string answer;
    char buffer[4096];
    pollfd p{fd, POLLIN, 0};
    // Each wait allows 10 s. The loop ends on timeout, on a poll or recv error, or when recv
    // returns 0 because the server closed.
    while (::poll(&p, 1, 10000) > 0) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        answer.append(buffer, size_t(n));
    }
    ::close(fd);
    return answer;
}

// Everything after the first blank line; empty when the headers never end.
std::string BodyOf(const std::string& answer) {
    size_t end = answer.find("\r\n\r\n");
    return end == std::string::npos ? "" : answer.substr(end + 4);
}

TEST(WebServerParsing, PercentDecode) {
    // '+' decodes to a space, and hex escapes are accepted in either case.
    EXPECT_EQ(webstub::PercentDecode("a+b%26c%e4%E4"), "a b&c\xe4\xe4");
    // A '%' without two hex digits after it is kept literally, with the characters that follow it.
    EXPECT_EQ(webstub::PercentDecode("%"), "%");
    EXPECT_EQ(webstub::PercentDecode("%4"), "%4");
    EXPECT_EQ(webstub::PercentDecode("%zz1"), "%zz1");
}

TEST(WebServerParsing, MultipartPartsAndMalformedBodies) {
    // The boundary is quoted in the header, and the parser must strip the quotes.
    const std::string type = "multipart/form-data; boundary=\"XyZ\"";
    // Part data that holds a NUL and a near-delimiter must come through whole.
    const std::string data = std::string("bin\r\n--XY") + '\0' + "data";
    // On the wire, the file name carries doubled backslashes inside its quotes, and the parser
    // undoes each escape: C:\\a\\b.rep becomes C:\a\b.rep.
    const std::string body =
        "--XyZ\r\nContent-Disposition: form-data; name=\"record\"; filename=\"C:\\\\a\\\\b.rep\"\r\n"
        "Content-Type: application/octet-stream\r\n\r\n" + data + "\r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello\r\n--XyZ--\r\n";
    std::vector<webstub::Part> parts;
    ASSERT_TRUE(webstub::ParseMultipart(type, body, parts));
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].name, "record");
    EXPECT_TRUE(parts[0].hasFileName);
    EXPECT_EQ(parts[0].fileName, "C:\\a\\b.rep");
    EXPECT_EQ(parts[0].contentType, "application/octet-stream");
    EXPECT_EQ(parts[0].data, data);
    EXPECT_EQ(parts[1].name, "note");
    EXPECT_FALSE(parts[1].hasFileName);
    EXPECT_EQ(parts[1].data, "hello");

    // Empty; a delimiter only; a part with no closing delimiter; headers with no blank line; no
    // delimiter at all. Each must be rejected.
    const std::string broken[] = {
        "",
        "--XyZ",
        "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nno end",
        "--XyZ\r\nheader without blank line\r\n--XyZ--",
        "garbage only",
    };
    // The same vector is reused across calls; only the return value is checked.
    for (const auto& b : broken) EXPECT_FALSE(webstub::ParseMultipart(type, b, parts)) << b;
    EXPECT_FALSE(webstub::ParseMultipart("multipart/form-data", body, parts));  // no boundary
    EXPECT_FALSE(webstub::ParseMultipart("text/plain; boundary=XyZ", body, parts));
}

class WebServerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.Start()); }
    webstub::WebServer server;
};

TEST_F(WebServerTest, ScriptedSequenceRepeatsItsLastReply) {
    webstub::Reply first, second;
    first.status = 503;
    first.body = "busy";
    second.body = "ready";
    server.Script("/seq", std::vector<webstub::Reply>{first, second});
    std::string get = "GET /seq?x=1 HTTP/1.1\r\nHost: h\r\n\r\n";
    // rfind with position 0 only matches at the start, so this checks that the answer begins with
    // the 503 status line.
    EXPECT_EQ(Exchange(server.Port(), get).rfind("HTTP/1.1 503", 0), 0u);
    // The second and later requests all get the last reply in the sequence, which defaults to
    // status 200.
    EXPECT_EQ(BodyOf(Exchange(server.Port(), get)), "ready");
    EXPECT_EQ(BodyOf(Exchange(server.Port(), get)), "ready");
    // An unscripted path gets 404 and is not counted among the /seq requests.
    std::string other = Exchange(server.Port(), "GET /none HTTP/1.1\r\n\r\n");
    EXPECT_EQ(other.rfind("HTTP/1.1 404", 0), 0u);
    auto seen = server.RequestsTo("/seq");
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].Query("x"), "1");
    // "host" finds the "Host" header, so header lookup ignores case.
    EXPECT_EQ(seen[0].Header("host"), "h");
}

TEST_F(WebServerTest, ChunkedBodyAndExpectContinue) {
    server.Script("/post", webstub::Reply{});
    std::string answer = Exchange(server.Port(),
                                  "POST /post HTTP/1.1\r\nTransfer-Encoding: chunked\r\nExpect: 100-continue\r\n\r\n"
                                  "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n");
    // Expect: 100-continue gets an interim "100 Continue" before the final status. The two chunks
    // of 5 and 6 bytes are joined into one body.
    EXPECT_EQ(answer.rfind("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200", 0), 0u);
    ASSERT_EQ(server.RequestCount(), 1u);
    EXPECT_EQ(server.Requests()[0].body, "hello world");
}

TEST_F(WebServerTest, TruncatedCloseAndServedFiles) {
    webstub::Reply cut;
    cut.body = "0123456789";
    cut.truncateAt = 4;
    server.Script("/cut", cut);
    webstub::Reply closed;
    closed.close = true;
    server.Script("/closed", closed);
    std::string answer = Exchange(server.Port(), "GET /cut HTTP/1.1\r\n\r\n");
    // Content-Length still announces all 10 bytes, while only the first 4 are sent before the
    // connection closes.
    EXPECT_NE(answer.find("Content-Length: 10\r\n"), std::string::npos);
    EXPECT_EQ(BodyOf(answer), "0123");
    EXPECT_EQ(Exchange(server.Port(), "GET /closed HTTP/1.1\r\n\r\n"), "");

    // The process id in the folder name keeps concurrent test runs from sharing a web root.
    fs::path folder = fs::path(TOLVEX_TEST_TMP) / ("webroot-" + std::to_string(::getpid()));
    fs::create_directories(folder / "sub");
    std::ofstream(folder / "sub" / "notice.txt") << "notice=hi";
    server.ServeFolder(folder / "sub");
    EXPECT_EQ(BodyOf(Exchange(server.Port(), "GET /notice.txt HTTP/1.1\r\n\r\n")), "notice=hi");
    std::ofstream(folder / "secret.txt") << "no";
    // secret.txt exists one level above the served folder, and climbing to it with ".." must get
    // 404.
    std::string climbed = Exchange(server.Port(), "GET /../secret.txt HTTP/1.1\r\n\r\n");
    EXPECT_EQ(climbed.rfind("HTTP/1.1 404", 0), 0u);
    fs::remove_all(folder);
}

TEST_F(WebServerTest, StopEndsHangingConnections) {
    webstub::Reply hang;
    hang.hang = true;
    server.Script("/hang", hang);
    std::string answer = "unset";
    // The client runs on its own thread because Exchange blocks until the hanging connection
    // closes.
    std::thread client([&] { answer = Exchange(server.Port(), "GET /hang HTTP/1.1\r\n\r\n"); });
    ASSERT_TRUE(server.WaitForRequests(1));
    server.Stop();
    client.join();
    EXPECT_EQ(answer, "");
    // After Stop, the port no longer accepts connections.
    EXPECT_EQ(Exchange(server.Port(), "GET / HTTP/1.1\r\n\r\n"), "<no connection>");
}

// An endless chunked body: framed chunks, no last chunk, every body byte counted; it ends
// at its cap, and a client that stops reading does not hold up Stop.
TEST_F(WebServerTest, EndlessChunkedBody) {
    webstub::Reply endless;
    endless.endless = true;
    endless.body = "abc";
    endless.endlessCap = 3000;
    server.Script("/endless", endless);
    const std::string answer = Exchange(server.Port(), "GET /endless?x=1 HTTP/1.1\r\n\r\n");
    EXPECT_NE(answer.find("\r\nTransfer-Encoding: chunked\r\n"), std::string::npos);
    EXPECT_EQ(answer.find("Content-Length"), std::string::npos);
    std::string want;
    // A cap of 3000 body bytes in 3-byte chunks makes 1000 framed chunks, with no closing
    // zero-length chunk.
    for (int i = 0; i < 1000; ++i) want += "3\r\nabc\r\n";
    EXPECT_EQ(BodyOf(answer), want);
    // The count covers body bytes only, not the chunk-size lines or CRLF framing.
    EXPECT_EQ(server.BodyBytesSent("/endless"), 3000u);
    EXPECT_EQ(server.BodyBytesSent("/other"), 0u);

    endless.body.clear();
    endless.endlessCap = SIZE_MAX;
    server.Script("/endless", endless);
    // This client sends its request and then never reads. The socket stays open until after Stop,
    // so Stop cannot rely on the client going away.
    const int fd = Connect(server.Port(), "GET /endless HTTP/1.1\r\n\r\n");
    ASSERT_GE(fd, 0);
    // Two requests in all: the first endless request and this one.
    ASSERT_TRUE(server.WaitForRequests(2));
    server.Stop();  // returns although the client reads nothing
    EXPECT_GE(server.BodyBytesSent("/endless"), 3000u);
    ::close(fd);
}

}  // namespace
