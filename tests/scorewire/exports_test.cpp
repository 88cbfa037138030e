// libscorewire.so as the program uses it: loaded from a folder of its own with its own
// config.ini, against the stand-in API server on loopback.
#include <curl/curl.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "stubs/web-server/WebServer.h"
#include "tests/scorewire/token_shape.h"

namespace fs = std::filesystem;

namespace {

using ReadFn = int (*)(const char*, int, char*, int*);
using CreateTeamFn = int (*)(const char*, int, const char*);
using StateFn = int (*)(const char*, int, int, const char*);
using ScoreFn = int (*)(const char*, int, int, int, int);
using UploadFn = int (*)(const char*, int, const char*);

// Holds the handle of the loaded copy of the library, the folder it was copied into, and the
// exports as resolved by name. These are shared by every test in the suite through g_library.
struct Library {
    void* handle = nullptr;
    fs::path folder;
    ReadFn GetGameInfoSync = nullptr;
    ReadFn GetTeamInfoSync = nullptr;
    ReadFn GetGameStateSync = nullptr;
    CreateTeamFn CreateTeamInfoSync = nullptr;
    StateFn UpdateGameStateSync = nullptr;
    ScoreFn UpdateGameScoreSync = nullptr;
    StateFn UpdateGameResultSync = nullptr;  // (sid, player, round, data)
    UploadFn UploadVideoFileSync = nullptr;
};

Library* g_library = nullptr;

// Resolves one export by name into its slot and fails the test when the name is not found.
template <typename Fn>
void Bind(Fn& slot, const char* name) {
    slot = reinterpret_cast<Fn>(dlsym(g_library->handle, name));
    ASSERT_NE(slot, nullptr) << name;
}

class ExportsTest : public ::testing::Test {
protected:
    // The library is copied into a folder of its own and loaded once for the whole suite. The
    // tests then steer it only by rewriting config.ini in that same folder.
    static void SetUpTestSuite() {
        curl_global_init(CURL_GLOBAL_DEFAULT);  // as the program does at start
        g_library = new Library;
        std::string pattern = std::string(TOLVEX_TEST_TMP) + "/scorewire-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        g_library->folder = pattern;
        fs::copy_file(SCOREWIRE_LIBRARY, g_library->folder / "libscorewire.so");
        // RTLD_NOW resolves every symbol at load, so a missing dependency fails here with dlerror
        // text, not inside some later call.
        g_library->handle = dlopen((g_library->folder / "libscorewire.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(g_library->handle, nullptr) << dlerror();
        Bind(g_library->GetGameInfoSync, "GetGameInfoSync");
        Bind(g_library->GetTeamInfoSync, "GetTeamInfoSync");
        Bind(g_library->GetGameStateSync, "GetGameStateSync");
        Bind(g_library->CreateTeamInfoSync, "CreateTeamInfoSync");
        Bind(g_library->UpdateGameStateSync, "UpdateGameStateSync");
        Bind(g_library->UpdateGameScoreSync, "UpdateGameScoreSync");
        Bind(g_library->UpdateGameResultSync, "UpdateGameResultSync");
        Bind(g_library->UploadVideoFileSync, "UploadVideoFileSync");
    }
    // The handle is closed before its folder is removed, and curl is cleaned up last, after the
    // library that used it is unloaded.
    static void TearDownTestSuite() {
        if (g_library->handle) dlclose(g_library->handle);
        fs::remove_all(g_library->folder);
        delete g_library;
        g_library = nullptr;
        curl_global_cleanup();
    }

    void SetUp() override {
        ASSERT_TRUE(server.Start());
        WriteConfig(server.BaseUrl(), 20000);
    }

    void WriteConfig(const std::string& url, uint32_t timeoutMs) {
        std::ofstream(g_library->folder / "config.ini")
            << "[APISERVER]\r\nURL=" << url << "\r\nTIMEOUT=" << timeoutMs << "\r\n";
    }

    void Script(const std::string& path, int status, const std::string& body) {
        server.Script(path, webstub::Answer(status, body));
    }

    // Bound when each test object is built, which happens after SetUpTestSuite has filled
    // g_library.
    const Library& lib = *g_library;
    webstub::WebServer server;
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}


// For every call the last request must be a GET to its own path. Its query keys must come in the
// listed order, followed by a trailing rnd token. A null data text leaves the data key out, while
// an empty one still sends "data=".
TEST_F(ExportsTest, EachCallSendsItsPathAndKeysInOrder) {
    server.SetDefault(webstub::Reply{});  // 200 with an empty body everywhere
    struct Case {
        const char* what;
        std::function<int()> call;
        std::string path;
        std::vector<std::pair<std::string, std::string>> pairs;  // without rnd
    };
    // The reading calls get a null buffer here, so they only fetch the reply and store its size in
    // length.
    int length = -1;
    const Case cases[] = {
        {"game info", [&] { return lib.GetGameInfoSync("S", 1, nullptr, &length); }, "/api/getGameInfo",
         {{"sid", "S"}, {"player", "1"}}},
        {"team info", [&] { return lib.GetTeamInfoSync("S2", 0, nullptr, &length); }, "/api/getTeamInfo",
         {{"sid", "S2"}, {"player", "0"}}},
        {"game state", [&] { return lib.GetGameStateSync("S", -3, nullptr, &length); }, "/api/getGameState",
         {{"sid", "S"}, {"player", "-3"}}},
        {"create team", [&] { return lib.CreateTeamInfoSync("S", 1, "{\"room_id\":7}"); }, "/api/createTeamInfo",
         {{"sid", "S"}, {"player", "1"}, {"data", "{\"room_id\":7}"}}},
        {"state with data", [&] { return lib.UpdateGameStateSync("S", 0, 20, "state"); }, "/api/updateGameState",
         {{"sid", "S"}, {"player", "0"}, {"data", "state"}, {"state", "20"}}},
        {"state without data", [&] { return lib.UpdateGameStateSync("S", 0, 40, nullptr); }, "/api/updateGameState",
         {{"sid", "S"}, {"player", "0"}, {"state", "40"}}},
        {"state with empty data", [&] { return lib.UpdateGameStateSync("S", 1, 10, ""); }, "/api/updateGameState",
         {{"sid", "S"}, {"player", "1"}, {"data", ""}, {"state", "10"}}},
        {"score", [&] { return lib.UpdateGameScoreSync("S", 1, 3, 2, 1); }, "/api/updateGameScore",
         {{"sid", "S"}, {"player", "1"}, {"win", "2"}, {"lose", "1"}, {"round", "3"}}},
        {"result", [&] { return lib.UpdateGameResultSync("S", 0, 5, "a b&c"); }, "/api/updateGameResult",
         {{"sid", "S"}, {"player", "0"}, {"data", "a b&c"}, {"round", "5"}}},
        {"result without data", [&] { return lib.UpdateGameResultSync("S", 0, 5, nullptr); }, "/api/updateGameResult",
         {{"sid", "S"}, {"player", "0"}, {"round", "5"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.ClearRequests();
        EXPECT_EQ(c.call(), 0);
        auto seen = server.Requests();
        ASSERT_GE(seen.size(), 1u);  // the reading calls retry an empty reply
        const auto& r = seen.back();
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.path, c.path);
        auto pairs = r.QueryPairs();
        // One pair more than listed, because rnd always comes last. It is checked and then popped,
        // so the rest can be compared exactly.
        ASSERT_EQ(pairs.size(), c.pairs.size() + 1) << r.query;
        EXPECT_EQ(pairs.back().first, "rnd");
        EXPECT_TRUE(IsToken(pairs.back().second)) << pairs.back().second;
        pairs.pop_back();
        EXPECT_EQ(pairs, c.pairs);
    }
    // The data text travels encoded.
    server.ClearRequests();
    lib.UpdateGameResultSync("S", 0, 5, "a b&c");
    // In the raw query "a b&c" shows up as a+b%26c, sitting between player and round. An unencoded
    // '&' would have split it into an extra key.
    EXPECT_NE(server.Requests().at(0).query.find("&data=a+b%26c&round=5&rnd="), std::string::npos);
}

// Left unencoded, this session id would add player=9 and win=99 keys. Encoded, it decodes back
// whole, and the key list keeps its six entries in order.
TEST_F(ExportsTest, SessionIdIsEncodedAndCannotAddKeys) {
    Script("/api/updateGameScore", 200, "");
    ASSERT_EQ(lib.UpdateGameScoreSync("s 1&player=9&win=99", 1, 3, 2, 1), 0);
    auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].Query("sid"), "s 1&player=9&win=99");
    EXPECT_EQ(seen[0].QueryKeys(), (std::vector<std::string>{"sid", "player", "win", "lose", "round", "rnd"}));
    EXPECT_EQ(seen[0].Query("player"), "1");
    // rfind from position 0 is a prefix test: the raw query has to begin with the encoded sid and
    // then the real player.
    EXPECT_EQ(seen[0].query.rfind("sid=s+1%26player%3D9%26win%3D99&player=1", 0), 0u) << seen[0].query;
}

// First step: a null buffer makes the call fetch the reply and report its length, here 3000.
// Second step: a buffer receives the cached reply plus a NUL without a new request.
TEST_F(ExportsTest, TwoCallHandBackOfALongReply) {
    std::string reply;
    // Builds exactly 3000 bytes by cycling through the alphabet, so a shifted or truncated copy
    // shows up.
    for (int i = 0; reply.size() < 3000; ++i) reply += char('a' + i % 26);
    Script("/api/getTeamInfo", 200, reply);
    int length = -1;
    ASSERT_EQ(lib.GetTeamInfoSync("S", 1, nullptr, &length), 0);
    EXPECT_EQ(length, 3000);
    EXPECT_EQ(server.RequestCount(), 1u);

    // Sixteen spare bytes filled with 0x55 reveal any write past length + 1.
    std::vector<char> buffer(3001 + 16, '\x55');
    ASSERT_EQ(lib.GetTeamInfoSync("S", 1, buffer.data(), &length), 0);
    EXPECT_EQ(server.RequestCount(), 1u);  // the second step sends nothing
    EXPECT_EQ(std::string(buffer.data(), 3000), reply);
    EXPECT_EQ(buffer[3000], '\0');
    EXPECT_EQ(buffer[3001], '\x55');  // nothing past length + 1
    EXPECT_EQ(length, 3000);

    // The three reading calls share what the last first step fetched.
    std::vector<char> other(3001, 0);
    // GetGameInfoSync hands back the text GetTeamInfoSync fetched, with no new request, so the
    // cache is shared across the reading calls.
    ASSERT_EQ(lib.GetGameInfoSync("S", 1, other.data(), &length), 0);
    EXPECT_EQ(std::string(other.data()), reply);
}

// A null length pointer is refused before any request goes out, whatever the buffer is.
TEST_F(ExportsTest, BufferFormsOfUnknownSizeAreRefused) {
    Script("/api/getGameInfo", 200, "{\"user\":\"u\"}");
    char buffer[64];
    std::memset(buffer, 0x55, sizeof buffer);
    EXPECT_EQ(lib.GetGameInfoSync("S", 1, buffer, nullptr), -1);
    EXPECT_EQ(lib.GetGameInfoSync("S", 1, nullptr, nullptr), -1);
    EXPECT_EQ(server.RequestCount(), 0u);
    EXPECT_EQ(buffer[0], 0x55);

    // A buffer sized for a shorter reply than the cached one is not written.
    int length = -1;
    ASSERT_EQ(lib.GetGameInfoSync("S", 1, nullptr, &length), 0);
    // The scripted body {"user":"u"} is 12 bytes long.
    ASSERT_EQ(length, 12);
    int shorter = 5;
    // A caller length of 5 is below the cached 12, so the call returns -1 and leaves the buffer as
    // it was.
    EXPECT_EQ(lib.GetGameInfoSync("S", 1, buffer, &shorter), -1);
    EXPECT_EQ(buffer[0], 0x55);
}

// Three empty replies and then a body make four requests in all. The length is 11, the size of
// {"round":3}.
TEST_F(ExportsTest, ReadingCallsRetryUntilAReplyArrives) {
    webstub::Reply empty, body;
    body.body = "{\"round\":3}";
    server.Script("/api/getGameInfo", std::vector<webstub::Reply>{empty, empty, empty, body});
    int length = -1;
    ASSERT_EQ(lib.GetGameInfoSync("S", 0, nullptr, &length), 0);
    EXPECT_EQ(length, 11);
    auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_NE(seen[0].Query("rnd"), seen[1].Query("rnd"));  // a new token each try

    // Ten empty replies: success with nothing in it, and no eleventh try.
    server.ClearRequests();
    // The one scripted empty reply serves every try, so the count shows the cap of ten tries.
    Script("/api/getGameState", 200, "");
    length = -1;
    ASSERT_EQ(lib.GetGameStateSync("S", 0, nullptr, &length), 0);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(server.RequestCount(), 10u);
}

// Every kind of broken reply makes both calls fail. The writing call sends once, and the reading
// call spends all ten tries.
TEST_F(ExportsTest, ErrorStatusesAndBrokenRepliesFail) {
    struct Case {
        const char* what;
        webstub::Reply reply;
    };
    webstub::Reply withBody, withoutBody, cut, closed;
    withBody.status = 500;
    withBody.body = "server error page";
    withoutBody.status = 500;
    cut.body = std::string(2000, 'x');
    cut.truncateAt = 700;
    closed.close = true;
    const Case cases[] = {{"500 with body", withBody}, {"500 empty", withoutBody},
                          {"body cut short", cut}, {"closed", closed}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        server.ClearRequests();
        server.Script("/api/createTeamInfo", c.reply);
        server.Script("/api/getGameInfo", c.reply);
        EXPECT_EQ(lib.CreateTeamInfoSync("S", 0, "{}"), -1);
        EXPECT_EQ(server.RequestsTo("/api/createTeamInfo").size(), 1u);  // no retry
        int length = 77;
        EXPECT_EQ(lib.GetGameInfoSync("S", 0, nullptr, &length), -1);
        EXPECT_EQ(length, 77);  // untouched on failure
        EXPECT_EQ(server.RequestsTo("/api/getGameInfo").size(), 10u);
    }
}

// Every call reads its reply into memory, which holds at most 1 MiB: an endless body, or
// one a byte too long, fails the call. The stand-in counts what it sent before the library
// gave up, per request: the bound plus what the sockets buffer.
TEST_F(ExportsTest, RepliesPastTheirBoundFail) {
    // A reply of exactly kBound bytes succeeds and one byte more fails.
    constexpr size_t kBound = size_t(1) << 20;
    // Allowance for bytes already taken up by socket buffers when the library gives up.
    constexpr size_t kSocketSlack = size_t(12) << 20;
    webstub::Reply endless;
    endless.endless = true;
    // Set well above kBound + kSocketSlack (13 MiB), so a read that never stops would push the
    // average per try past the limit.
    endless.endlessCap = size_t(64) << 20;
    int length = -1;
    const struct {
        const char* path;
        std::function<int()> call;
    } calls[] = {
        {"/api/getGameInfo", [&] { return lib.GetGameInfoSync("S", 0, nullptr, &length); }},
        {"/api/getTeamInfo", [&] { return lib.GetTeamInfoSync("S", 0, nullptr, &length); }},
        {"/api/getGameState", [&] { return lib.GetGameStateSync("S", 0, nullptr, &length); }},
        {"/api/createTeamInfo", [&] { return lib.CreateTeamInfoSync("S", 0, "{}"); }},
        {"/api/updateGameState", [&] { return lib.UpdateGameStateSync("S", 0, 10, nullptr); }},
        {"/api/updateGameScore", [&] { return lib.UpdateGameScoreSync("S", 0, 1, 1, 0); }},
        {"/api/updateGameResult", [&] { return lib.UpdateGameResultSync("S", 0, 1, nullptr); }},
    };
    for (const auto& c : calls) {
        SCOPED_TRACE(c.path);
        server.ClearRequests();
        server.Script(c.path, webstub::Answer(200, std::string(kBound, 'b')));
        length = -1;
        EXPECT_EQ(c.call(), 0);
        server.Script(c.path, webstub::Answer(200, std::string(kBound + 1, 'b')));
        EXPECT_EQ(c.call(), -1);
        // Byte and request counts taken before the endless reply, so only its own traffic is
        // measured.
        const uint64_t before = server.BodyBytesSent(c.path);
        const size_t asked = server.RequestCount();
        server.Script(c.path, endless);
        EXPECT_EQ(c.call(), -1);
        const size_t tries = server.RequestCount() - asked;
        ASSERT_GE(tries, 1u);
        const uint64_t sent = server.BodyBytesSent(c.path) - before;
        // The bytes sent are averaged per try, because a reading call may have retried.
        EXPECT_LT(sent / tries, kBound + kSocketSlack);
    }
}

TEST_F(ExportsTest, WithoutAServerAddressNothingIsSent) {
    int length = 77;
    for (const std::string& url : {std::string(""), std::string("api.example/"), std::string("ftp://127.0.0.1/")}) {
        SCOPED_TRACE(url);
        WriteConfig(url, 20000);
        EXPECT_EQ(lib.GetGameInfoSync("S", 0, nullptr, &length), -1);
        EXPECT_EQ(lib.UpdateGameStateSync("S", 0, 10, "state"), -1);
        EXPECT_EQ(lib.UploadVideoFileSync("S", 0, (g_library->folder / "none.rep").c_str()), -1);
    }
    fs::remove(g_library->folder / "config.ini");
    EXPECT_EQ(lib.CreateTeamInfoSync("S", 0, "{}"), -1);
    EXPECT_EQ(length, 77);
    EXPECT_EQ(server.RequestCount(), 0u);
    // With no usable address the upload does not create the missing file, although with a server
    // it would create one.
    EXPECT_FALSE(fs::exists(g_library->folder / "none.rep"));
}

TEST_F(ExportsTest, RefusedConnectionFails) {
    webstub::WebServer closedServer;
    ASSERT_TRUE(closedServer.Start());
    std::string url = closedServer.BaseUrl();
    closedServer.Stop();  // nothing listens there now
    WriteConfig(url, 20000);
    int length = 77;
    EXPECT_EQ(lib.GetGameInfoSync("S", 0, nullptr, &length), -1);
    EXPECT_EQ(lib.UpdateGameScoreSync("S", 0, 1, 1, 0), -1);
}

// The time-out is 600 ms and all three paths hang. Every call must fail, and all of them together
// must end within 30 s.
TEST_F(ExportsTest, AServerThatNeverAnswersEndsByTheTimeOut) {
    WriteConfig(server.BaseUrl(), 600);
    server.Script("/api/getGameInfo", webstub::Hang());
    server.Script("/api/updateGameState", webstub::Hang());
    server.Script("/api/uploadGameRecord", webstub::Hang());
    int length = 77;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(lib.GetGameInfoSync("S", 0, nullptr, &length), -1);
    EXPECT_EQ(lib.UpdateGameStateSync("S", 0, 10, "state"), -1);
    fs::path file = g_library->folder / "match.rep";
    std::ofstream(file, std::ios::binary) << "replay";
    EXPECT_EQ(lib.UploadVideoFileSync("S", 0, file.c_str()), -1);
    // The retries share the call's time-out instead of each waiting it out.
    EXPECT_LE(server.RequestsTo("/api/getGameInfo").size(), 2u);
    EXPECT_LT(SecondsSince(start), 30.0);
    EXPECT_EQ(length, 77);
}

TEST_F(ExportsTest, UploadPostsTheFileAsRecord) {
    Script("/api/uploadGameRecord", 200, "ok");
    fs::path file = g_library->folder / "match 1.rep";
    // The bytes include NUL and 0xFF, so any text handling of the file would damage the
    // comparison.
    std::string bytes("REP\0\x01\x02\xff", 7);
    bytes += std::string(5000, 'r');
    std::ofstream(file, std::ios::binary) << bytes;
    ASSERT_EQ(lib.UploadVideoFileSync("S&x=1", 1, file.c_str()), 0);
    auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].path, "/api/uploadGameRecord");
    // The upload query decodes to just sid and player with no rnd, and "S&x=1" stays one value.
    EXPECT_EQ(seen[0].QueryPairs(), (std::vector<std::pair<std::string, std::string>>{{"sid", "S&x=1"}, {"player", "1"}}));
    ASSERT_EQ(seen[0].parts.size(), 1u);
    EXPECT_EQ(seen[0].parts[0].name, "record");
    // The part's file name is the full path as passed in, spaces included.
    EXPECT_EQ(seen[0].parts[0].fileName, file.string());
    EXPECT_EQ(seen[0].parts[0].contentType, "application/octet-stream");
    EXPECT_EQ(seen[0].parts[0].data, bytes);
    EXPECT_EQ(fs::file_size(file), bytes.size());  // the file is left as it was
}

TEST_F(ExportsTest, UploadOutcomes) {
    // A missing file is created empty and sent as an empty record.
    Script("/api/uploadGameRecord", 200, "");
    // The file does not exist beforehand. The call creates it and sends it as an empty record
    // part.
    fs::path missing = g_library->folder / "missing.rep";
    EXPECT_EQ(lib.UploadVideoFileSync("S", 0, missing.c_str()), 0);
    EXPECT_TRUE(fs::exists(missing));
    ASSERT_EQ(server.Requests().size(), 1u);
    ASSERT_EQ(server.Requests()[0].parts.size(), 1u);
    EXPECT_EQ(server.Requests()[0].parts[0].data, "");

    // One that can be neither read nor created is not sent.
    server.ClearRequests();
    // A path inside a folder that does not exist can be neither read nor created.
    EXPECT_EQ(lib.UploadVideoFileSync("S", 0, (g_library->folder / "no-folder" / "x.rep").c_str()), -1);
    EXPECT_EQ(lib.UploadVideoFileSync("S", 0, nullptr), -1);
    EXPECT_EQ(server.RequestCount(), 0u);

    // The server refusing it is a failure.
    Script("/api/uploadGameRecord", 500, "");
    // Both 500 and 403 make the upload fail, even though the file was read and sent.
    EXPECT_EQ(lib.UploadVideoFileSync("S", 0, missing.c_str()), -1);
    Script("/api/uploadGameRecord", 403, "denied");
    EXPECT_EQ(lib.UploadVideoFileSync("S", 0, missing.c_str()), -1);
}

// Two threads interleave the two-step hand-back. Each second step must return that thread's own
// reply, not the one the other thread fetched in between.
TEST_F(ExportsTest, ThreadsDoNotMixTheirReplies) {
    Script("/api/getGameInfo", 200, std::string(40, 'g'));
    Script("/api/getTeamInfo", 200, std::string(4000, 't'));
    // A round counts as failed if either step returns non-zero, the size differs, or the copied
    // text is not the expected character repeated.
    auto worker = [&](ReadFn call, char expected, size_t size, int rounds, int* failures) {
        for (int i = 0; i < rounds; ++i) {
            int length = -1;
            if (call("S", 0, nullptr, &length) != 0 || size_t(length) != size) {
                ++*failures;
                continue;
            }
            std::this_thread::yield();  // let the other thread's first step in between
            // The buffer is filled with 1s, so only a written NUL ends the string at size.
            std::vector<char> buffer(size_t(length) + 1, 1);
            if (call("S", 0, buffer.data(), &length) != 0 || std::string(buffer.data()) != std::string(size, expected))
                ++*failures;
        }
    };
    int failuresA = 0, failuresB = 0;
    // The reply sizes of 40 and 4000 differ, so a reply crossed between threads already fails the
    // length check.
    std::thread a(worker, lib.GetGameInfoSync, 'g', 40, 30, &failuresA);
    std::thread b(worker, lib.GetTeamInfoSync, 't', 4000, 30, &failuresB);
    a.join();
    b.join();
    EXPECT_EQ(failuresA, 0);
    EXPECT_EQ(failuresB, 0);
}

}  // namespace
