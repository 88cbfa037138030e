// The request classes against the stand-in HTTP server on loopback.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Event.h"
#include "scorewire/HttpRequestByCurl.h"
#include "scorewire/MemFileOperation.h"
#include "stubs/web-server/WebServer.h"
#include "tests/support/TestThread.h"
#include "tests/support/WaitLimit.h"

using HttpRequestByCURL::CGetByCurl;
using HttpRequestByCURL::CPostByCurl;
using HttpRequestByCURL::PostItem;
using MemFileOperation::CMemOperation;
using ToolsInterface::kRunDone;
using ToolsInterface::kRunError;
using ToolsInterface::kRunStopped;

namespace {

// Constructed during static initialisation, before any test body runs. This calls curl_global_init
// ahead of every easy handle and ahead of the test threads, because libcurl needs it before other
// calls in a threaded program. The matching cleanup runs at program exit.
struct CurlGlobal {
    CurlGlobal() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    ~CurlGlobal() { curl_global_cleanup(); }
} g_curlGlobal;

// Copies through the byte iterators rather than a C string, so embedded NUL bytes survive into the
// comparison.
std::string Content(const CMemOperation& stream) {
    return std::string(stream.Bytes().begin(), stream.Bytes().end());
}

// A memory sink that another thread may ask how much has arrived.
struct CountingSink : CMemOperation {
    // Counts only the bytes the base write actually accepted. The transfer thread updates the
    // atomic here while the test thread polls it.
    size_t Write(const void* data, size_t size, size_t count) override {
        size_t n = CMemOperation::Write(data, size, count);
        written += n;
        return n;
    }
    // Atomic because PollUntil reads it from the test thread while the request's thread writes
    // through Write.
    std::atomic<size_t> written{0};
};

// Uses the steady clock, so a wall-clock change during a test cannot distort the elapsed-time
// limits below.
double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

class RequestTest : public ::testing::Test {
protected:
    // An ASSERT in SetUp ends the test before its body runs if the server cannot start. The /hang
    // path is scripted to never answer, for the tests that need a transfer that waits forever.
    void SetUp() override {
        ASSERT_TRUE(server.Start());
        server.Script("/hang", webstub::Hang());
    }
    // Paths are passed without a leading slash, as in Url("x") reaching "/x", because the base URL
    // supplies it.
    std::string Url(const std::string& path) { return server.BaseUrl() + path; }
    // Points the request at a path of the server, with the fixture's sink for the reply.
    void Aim(HttpRequestByCURL::CHttpRequestByCurl& request, const std::string& path) {
        // The request holds a plain pointer to the fixture's sink. The sink is a fixture member,
        // so it outlives every request made in a test body.
        request.stream = &sink;
        request.SetUrl(Url(path));
    }

    webstub::WebServer server;
    CMemOperation sink;
};

TEST_F(RequestTest, GetOutcomesByStatusAndBody) {
    struct Case {
        int status;
        std::string body;
        int result;
        std::string stored;
    };
    // An error status leaves the stream empty even when the server sends a body. A 2xx status
    // counts as done even with no body.
    const Case cases[] = {
        {200, "hello body", kRunDone, "hello body"},
        {404, "not here", kRunError, ""},  // an error status never reaches the stream
        {200, "", kRunDone, ""},
        {500, "", kRunError, ""},          // nor counts as done without a body
        {204, "", kRunDone, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        // Scripting the same path again replaces its reply, so each case gets only its own status
        // and body.
        server.Script("/x", webstub::Answer(c.status, c.body));
        // A fresh stream and request for each case, so no content or state carries over from the
        // previous case.
        CMemOperation stream;
        CGetByCurl request;
        request.stream = &stream;
        request.SetUrl(Url("x"));
        EXPECT_EQ(request.Perform(), c.result);
        EXPECT_EQ(request.Succeeded(), c.result == kRunDone);
        EXPECT_EQ(Content(stream), c.stored);
    }
}

TEST_F(RequestTest, UnusableUrlIsAnError) {
    // Empty, scheme with no host, unknown scheme and an unclosed IPv6 bracket; each must fail at
    // Perform rather than at SetUrl.
    for (const char* url : {"", "http://", "notascheme://host/x", "http://[::1/x"}) {
        SCOPED_TRACE(url);
        CGetByCurl request;
        request.stream = &sink;
        request.SetUrl(url);
        EXPECT_EQ(request.Perform(), kRunError);
        EXPECT_FALSE(request.Succeeded());
    }
}

TEST_F(RequestTest, BodyCutShortIsAnError) {
    // The header still announces 5000 bytes, but the server stops after 1200. The short body must
    // turn the run into an error, not a done with partial data.
    webstub::Reply reply = webstub::Answer(200, std::string(5000, 'z'));
    reply.truncateAt = 1200;
    server.Script("/cut", reply);
    CGetByCurl request;
    Aim(request, "cut");
    EXPECT_EQ(request.Perform(), kRunError);
    EXPECT_FALSE(request.Succeeded());
}

TEST_F(RequestTest, ConnectionClosedWithoutReplyIsAnError) {
    // A default reply with close set: the server drops the connection without sending a status
    // line.
    webstub::Reply reply;
    reply.close = true;
    server.Script("/gone", reply);
    CGetByCurl request;
    Aim(request, "gone");
    EXPECT_EQ(request.Perform(), kRunError);
}

// With no stream to write into, the body cannot be stored, and the run is an error even though the
// server answered 200.
TEST_F(RequestTest, NoStreamRefusesTheBody) {
    server.Script("/x", webstub::Answer(200, "data"));
    CGetByCurl request;
    request.SetUrl(Url("x"));
    EXPECT_EQ(request.Perform(), kRunError);
}

TEST_F(RequestTest, SecondRunAfterSetUrlAndStopAfterARun) {
    server.Script("/one", webstub::Answer(200, "first"));
    server.Script("/two", webstub::Answer(200, "second"));
    CGetByCurl request;
    Aim(request, "one");
    ASSERT_EQ(request.Perform(), kRunDone);
    EXPECT_EQ(Content(sink), "first");
    request.Stop();  // nothing runs: harmless
    // The run released its URL with everything else; a new run needs it set again.
    EXPECT_EQ(request.Perform(), kRunError);
    request.SetUrl(Url("two"));
    ASSERT_EQ(request.Perform(), kRunDone);
    EXPECT_TRUE(request.Succeeded());
    // The memory stream is rewound for each run and overwritten from its start.
    EXPECT_EQ(Content(sink), "second");
    // Exactly one request each: the run without a URL sent nothing, and each successful run sent
    // once.
    EXPECT_EQ(server.RequestsTo("/one").size(), 1u);
    EXPECT_EQ(server.RequestsTo("/two").size(), 1u);
}

TEST_F(RequestTest, HeadersAndUserAgentAreSent) {
    server.Script("/h", webstub::Answer(200, "ok"));
    CGetByCurl request;
    // The query goes into the URL; the server records the path as "/h" and the query separately.
    Aim(request, "h?a=1");
    request.SetUserAgent("TolvexTest/1.0");
    request.SetHeaders({"X-One: 1", "X-Two: two"});
    ASSERT_EQ(request.Perform(), kRunDone);
    auto seen = server.RequestsTo("/h");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "GET");
    EXPECT_EQ(seen[0].query, "a=1");
    EXPECT_EQ(seen[0].Header("User-Agent"), "TolvexTest/1.0");
    EXPECT_EQ(seen[0].Header("X-One"), "1");
    EXPECT_EQ(seen[0].Header("X-Two"), "two");
}

TEST_F(RequestTest, StopFromAnotherThreadEndsAHangingTransferPromptly) {
    CGetByCurl request;
    Aim(request, "hang");
    // -1 is not one of the run results, so if Perform never returns and assigns, the check below
    // fails.
    int result = -1;
    auto start = std::chrono::steady_clock::now();
    testsupport::TestThread runner("the hanging transfer asked to stop", [&] { result = request.Perform(); },
                                   [&] { request.Stop(); });
    // Waits until the request is at the server, so Stop hits a transfer that is already waiting
    // rather than one not yet started.
    EXPECT_TRUE(server.WaitForRequests(1, testsupport::kWaitLimitMs)) << "the request did not reach the server";
    request.Stop();
    runner.Join();
    EXPECT_EQ(result, kRunStopped);
    EXPECT_FALSE(request.Succeeded());
    EXPECT_LT(SecondsSince(start), 8.0);  // without Stop it would never end
}

TEST_F(RequestTest, StopEndsASlowBodyMidway) {
    // 40 pieces of 100 bytes with a 200 ms pause between them: roughly eight seconds if left to
    // finish. Stopping after the first byte leaves the sink strictly between 0 and 4000 bytes.
    webstub::Reply slow = webstub::Answer(200, std::string(4000, 's'));
    slow.pieceSize = 100;
    slow.pauseMs = 200;
    server.Script("/slow", slow);
    CountingSink counting;
    CGetByCurl request;
    request.stream = &counting;
    request.SetUrl(Url("slow"));
    int result = -1;
    testsupport::TestThread runner("the slow transfer asked to stop", [&] { result = request.Perform(); },
                                   [&] { request.Stop(); });
    // Polls every 5 ms until the sink has received at least one byte, so Stop lands mid-body.
    EXPECT_TRUE(testsupport::PollUntil([&] { return counting.written > 0; }, testsupport::kWaitLimit,
                                       std::chrono::milliseconds(5)))
        << "no byte of the slow body arrived";
    request.Stop();
    runner.Join();
    EXPECT_EQ(result, kRunStopped);
    EXPECT_GT(counting.Size(), 0u);
    EXPECT_LT(counting.Size(), 4000u);
}

TEST_F(RequestTest, TimeOutEndsATransferThatGetsNoAnswer) {
    CGetByCurl request;
    Aim(request, "hang");
    // The run must end with an error, well under the eight-second limit checked below, although
    // the server never answers.
    request.SetTimeout(0, 0, 0, 300);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(request.Perform(), kRunError);
    EXPECT_LT(SecondsSince(start), 8.0);
}

TEST_F(RequestTest, StallLimitEndsOnlyATransferThatStopsMoving) {
    // 20 pieces 100 ms apart: about two seconds in all, with no gap near the 1500 ms stall limit,
    // so only the silent /hang run trips its limit.
    webstub::Reply trickle = webstub::Answer(200, std::string(2000, 't'));
    trickle.pieceSize = 100;
    trickle.pauseMs = 100;  // two seconds in all, never long without a byte
    server.Script("/trickle", trickle);

    CGetByCurl moving;
    Aim(moving, "trickle");
    moving.stallTimeoutMs = 1500;
    EXPECT_EQ(moving.Perform(), kRunDone);
    // The moving run wrote the whole body into the shared fixture sink.
    EXPECT_EQ(sink.Size(), 2000u);

    CGetByCurl stalled;
    Aim(stalled, "hang");
    stalled.stallTimeoutMs = 300;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(stalled.Perform(), kRunError);
    EXPECT_LT(SecondsSince(start), 8.0);
}

TEST_F(RequestTest, ThreadedRunSignalsItsCompletionEvent) {
    server.Script("/t", webstub::Answer(200, "threaded"));
    platform::Event done;
    CGetByCurl request;
    Aim(request, "t");
    request.SetCompletionEvent(&done);
    // With a completion event set, Perform is expected to return a nonzero value at once while a
    // worker runs the transfer. The outcome is read only after the event fires.
    EXPECT_NE(request.Perform(), 0);
    ASSERT_TRUE(done.Wait(10000));
    request.Stop();  // joins the finished worker
    EXPECT_TRUE(request.Succeeded());
    EXPECT_EQ(Content(sink), "threaded");
}

TEST_F(RequestTest, StopEndsAThreadedRunAndJoinsIt) {
    platform::Event done;
    CGetByCurl request;
    Aim(request, "hang");
    request.SetCompletionEvent(&done);
    EXPECT_NE(request.Perform(), 0);
    // Makes sure the worker's transfer is waiting at the server before Stop is called.
    ASSERT_TRUE(server.WaitForRequests(1));
    request.Stop();
    EXPECT_TRUE(done.IsSet());  // Stop returned after the worker ended
    EXPECT_FALSE(request.Succeeded());
}

// The event lives outside the block, so it can be checked after the request's destructor has run.
// Being set shows the destructor stopped the hanging worker before returning.
TEST_F(RequestTest, DestroyingARequestDuringAThreadedRunStopsIt) {
    platform::Event done;
    {
        CGetByCurl request;
        Aim(request, "hang");
        request.SetCompletionEvent(&done);
        request.Perform();
        ASSERT_TRUE(server.WaitForRequests(1));
    }
    EXPECT_TRUE(done.IsSet());
}

TEST_F(RequestTest, MultipartFilePartCarriesNameFileNameTypeAndBytes) {
    server.Script("/up", webstub::Answer(200, "stored"));
    // The length argument keeps the embedded NUL, the 0xff byte, the CRLF and the boundary-like
    // dashes. The const char* constructor alone would stop at the NUL.
    std::string bytes("rec\0\x01\xff\r\n--tail", 15);
    bytes += std::string(3000, 'q');  // beyond one read chunk
    CMemOperation file;
    // Write leaves the position at the end. The byte check below shows the upload still sends the
    // file from its start.
    file.Write(bytes.data(), 1, bytes.size());
    CPostByCurl request;
    Aim(request, "up?sid=1");
    PostItem item;
    item.name = "record";
    item.stream = &file;
    item.isFile = true;
    // A full path with a folder and a space; the server must receive it unchanged as the part's
    // file name.
    item.fileName = "/data/replays/match 1.rep";
    request.postItems.push_back(item);
    ASSERT_EQ(request.Perform(), kRunDone);
    EXPECT_EQ(Content(sink), "stored");
    auto seen = server.RequestsTo("/up");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    ASSERT_EQ(seen[0].parts.size(), 1u);
    const auto& part = seen[0].parts[0];
    EXPECT_EQ(part.name, "record");
    EXPECT_TRUE(part.hasFileName);
    EXPECT_EQ(part.fileName, "/data/replays/match 1.rep");
    // No type was set on the item, and the part arrives typed as generic binary.
    EXPECT_EQ(part.contentType, "application/octet-stream");
    EXPECT_EQ(part.data, bytes);
}

TEST_F(RequestTest, PostFormFieldsAndNamedStreamPart) {
    server.Script("/form", webstub::Answer(200, ""));
    CMemOperation a, b;
    a.PutString("x y");
    b.PutString("2");
    CPostByCurl request;
    Aim(request, "form");
    // Open puts each stream back at its start after PutString left it at the end.
    for (auto* item : {&a, &b}) item->Open();
    // Brace order follows the fields: name, stream, isFile, fileName. Non-file items with an empty
    // file name become one url-encoded form body joined with '&'.
    request.postItems.push_back({"a", &a, false, ""});
    request.postItems.push_back({"b", &b, false, ""});
    ASSERT_EQ(request.Perform(), kRunDone);
    auto seen = server.RequestsTo("/form");
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, "a=x y&b=2");  // values go unencoded, as given
    EXPECT_EQ(seen[0].Header("Content-Type"), "application/x-www-form-urlencoded");

    // A stream part with a name but no file name.
    CMemOperation data;
    data.PutString("payload");
    CPostByCurl part;
    Aim(part, "form");
    // A non-file item with a non-empty file name goes as a multipart part carrying only its name;
    // the file name given is not sent.
    part.postItems.push_back({"blob", &data, false, "anything"});
    ASSERT_EQ(part.Perform(), kRunDone);
    seen = server.RequestsTo("/form");
    // Requests to a path accumulate across runs, so the second POST is the second entry.
    ASSERT_EQ(seen.size(), 2u);
    ASSERT_EQ(seen[1].parts.size(), 1u);
    EXPECT_EQ(seen[1].parts[0].name, "blob");
    EXPECT_FALSE(seen[1].parts[0].hasFileName);
    EXPECT_EQ(seen[1].parts[0].data, "payload");
}

TEST_F(RequestTest, UploadRefusedByTheServerIsAnError) {
    // The server refuses the upload with 500 and no body; a failing status makes the upload an
    // error just as it does for a GET.
    server.Script("/up", webstub::Answer(500, ""));
    CMemOperation file;
    file.PutString("bytes");
    CPostByCurl request;
    Aim(request, "up");
    request.postItems.push_back({"record", &file, true, "r.rep"});
    EXPECT_EQ(request.Perform(), kRunError);
    EXPECT_FALSE(request.Succeeded());
}

// ---- progress ----

std::vector<std::pair<std::string, std::string>> g_reports;
// Keeps the two strings exactly as passed, so the test can compare them as text.
void RecordProgress(const char* total, const char* received) { g_reports.emplace_back(total, received); }

// Trace on the fake clock: the first report at t=10000 prints 300. At 10200 and with total 0,
// nothing is reported. At 10500, exactly 500 ms after the last report, still nothing; at 10501 the
// report prints 600. Received equal to total is reported whatever the time.
TEST(RequestProgress, ReportsAtOnceThenEveryHalfSecondAndAlwaysAtTheEnd) {
    platform::FakeClock clock(10000);
    g_reports.clear();
    CGetByCurl request;
    // Before a callback is set, OnProgress returns 0, letting the transfer go on, and records
    // nothing.
    EXPECT_EQ(CGetByCurl::OnProgress(&request, 1000, 300, 0, 0), 0);  // no callback: nothing
    request.progressCallback = &RecordProgress;
    auto progress = [&](curl_off_t total, curl_off_t now) { return CGetByCurl::OnProgress(&request, total, now, 0, 0); };
    EXPECT_EQ(progress(1000, 300), 0);  // first report at once
    clock.Advance(200);
    progress(1000, 400);                // within 500 ms: none
    progress(0, 450);                   // total unknown: none
    clock.Advance(300);
    progress(1000, 500);                // exactly 500 ms: still none
    clock.Advance(1);
    progress(1000, 600);                // past 500 ms
    progress(1000, 1000);               // complete: always
    using Report = std::pair<std::string, std::string>;
    EXPECT_EQ(g_reports, (std::vector<Report>{{"1000", "300"}, {"1000", "600"}, {"1000", "1000"}}));
    // A null request returns nonzero, which a libcurl progress callback uses to abort the
    // transfer.
    EXPECT_EQ(CGetByCurl::OnProgress(nullptr, 1, 1, 0, 0), -1);
}

TEST(RequestCallbacks, WriteWithoutARequestTakesEverything) {
    char data[10] = {};
    // libcurl treats a write callback returning less than size times count as a failure. 2 x 5 =
    // 10 here means every byte is taken. The idle request returns 0, which fails the write.
    EXPECT_EQ(CGetByCurl::OnWrite(data, 2, 5, nullptr), 10u);
    CGetByCurl idle;  // no transfer: no easy handle to ask for the status
    EXPECT_EQ(CGetByCurl::OnWrite(data, 2, 5, &idle), 0u);
}

}  // namespace
