// The downloader against the loopback stand-in, without a GUI: text fetches into the
// caller's buffer, status rules, file targets written only when complete, multi-file runs,
// time limits, asynchronous runs, cancelling, and the requests it refuses.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "stubs/web-server/WebServer.h"
#include "tests/support/FreePort.h"
#include "tests/web/DownloadTestUtil.h"
#include "web/DlDlg.h"

namespace {

using dltest::BinaryBody;
using dltest::Completions;
using dltest::Item;
using dltest::ReadFile;
using dltest::Slow;
using dltest::WriteFile;
namespace fs = std::filesystem;

using webstub::Answer;

// Builds a 302 with an empty body whose Location header carries the given address, which may be a
// path on this server or an address with another scheme.
webstub::Reply Redirect(const std::string& location) {
    webstub::Reply r = Answer(302, "");
    r.headers.push_back({"Location", location});
    return r;
}

// Each test gets a fresh scratch folder, an emptied completion recorder, a started server and its
// own CDlDlg. SetUp runs the base first and TearDown runs it last, so the folder exists for the
// whole life of the server.
class Downloader : public dltest::DownloadFolder {
protected:
    void SetUp() override {
        DownloadFolder::SetUp();
        // ASSERT inside SetUp stops the test before its body runs if the server cannot start.
        ASSERT_TRUE(server.Start());
    }
    void TearDown() override {
        server.Stop();
        DownloadFolder::TearDown();
    }
    // Tests pass names without the leading slash that Script takes, e.g. Url("notice.txt") for the
    // scripted "/notice.txt".
    std::string Url(const std::string& path) { return server.BaseUrl() + path; }

    webstub::WebServer server;
    // A member, so completions can be matched against &dl and no state carries over between tests.
    CDlDlg dl;
};

// The size is the buffer length handed to HttpGet, and the copy keeps room for the terminator.
// With the 12-character body, 64 and 13 hold it all, 7 keeps 6 characters ("notice"), and 1 keeps
// only the terminator.
TEST_F(Downloader, TextFetchCopiesWhatFitsIntoTheCallersBuffer) {
    server.Script("/notice.txt", Answer(200, "notice=hello"));
    struct Case {
        int32_t size;
        const char* expected;
    };
    for (const Case& c : {Case{64, "notice=hello"}, Case{13, "notice=hello"}, Case{7, "notice"},
                          Case{1, ""}}) {
        SCOPED_TRACE(c.size);
        char out[64];
        std::memset(out, 'x', sizeof out);  // a stale buffer: the text still ends after the copy
        // A null callback and flags of 0 make this a plain synchronous fetch.
        EXPECT_TRUE(dl.HttpGet(Url("notice.txt").c_str(), out, c.size, nullptr, 0));
        EXPECT_STREQ(out, c.expected);
    }
    char untouched[4] = "abc";
    // A size of 0 means nothing is written, not even a terminator, so the old contents survive.
    EXPECT_TRUE(dl.HttpGet(Url("notice.txt").c_str(), untouched, 0, nullptr, 0));
    EXPECT_STREQ(untouched, "abc");
    // A null buffer still gives success, and the text then reaches only the callback.
    EXPECT_TRUE(dl.HttpGet(Url("notice.txt").c_str(), nullptr, 100, &Completions::Record, 0));

    // A synchronous run has called back on the caller's thread before it returns.
    const auto done = Completions::Get().List();
    // Exactly one entry, because the earlier calls passed no callback.
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].succeeded, 1);
    EXPECT_EQ(done[0].text, "notice=hello");
    EXPECT_EQ(done[0].downloader, &dl);
    EXPECT_EQ(done[0].thread, std::this_thread::get_id());
    // Succeeded() reports the outcome of the last run.
    EXPECT_EQ(dl.Succeeded(), 1);
}

// Only a final status 200 is an answer; a bad status reads as an empty text, a broken
// transfer keeps what arrived.
TEST_F(Downloader, StatusRules) {
    // The server sends the first 4 of the 10 bytes and then closes, so the fetch fails but keeps
    // "0123".
    webstub::Reply truncated = Answer(200, "0123456789");
    truncated.truncateAt = 4;
    // A default reply marked close ends the connection without sending any answer.
    webstub::Reply unanswered;
    unanswered.close = true;
    // The target of the "/redirect" case, scripted on its own because it is not in the table.
    server.Script("/final", Answer(200, "moved here"));
    struct Case {
        const char* path;
        webstub::Reply reply;
        bool ok;
        const char* text;
    };
    const std::vector<Case> cases = {
        {"/ok", Answer(200, "fine"), true, "fine"},
        {"/empty", Answer(200, ""), true, ""},
        {"/missing", Answer(404, "not here"), false, ""},
        {"/broken", Answer(500, "oops"), false, ""},
        {"/created", Answer(201, "other"), false, ""},
        {"/redirect", Redirect("/final"), true, "moved here"},
        {"/redirect-to-404", Redirect("/missing"), false, ""},
        {"/no-status", Answer(0, "what"), false, ""},
        {"/unanswered", unanswered, false, ""},
        {"/truncated", truncated, false, "0123"},
    };
    // All paths are scripted before the first fetch, so the redirect cases can already reach
    // "/missing".
    for (const Case& c : cases) server.Script(c.path, c.reply);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Cleared on every case, so done[0] belongs to this case.
        Completions::Get().Clear();
        // Zeroed so that a fetch that writes nothing still compares equal to "".
        char out[64] = {};
        // c.path + 1 skips the leading '/', because Url appends to the base address.
        EXPECT_EQ(dl.HttpGet(Url(c.path + 1).c_str(), out, sizeof out, &Completions::Record, 0),
                  c.ok);
        EXPECT_STREQ(out, c.text);
        const auto done = Completions::Get().List();
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0].succeeded, c.ok ? 1 : 0);
        EXPECT_EQ(done[0].text, c.text);
    }
}

TEST_F(Downloader, TargetsAreReplacedOnlyByACompleteTransfer) {
    // 3 MiB plus 17 bytes, i.e. 3145745 bytes, which is not a multiple of any power-of-two chunk
    // size, so a lost or repeated tail piece changes the file.
    const std::string body = BinaryBody(3 * 1024 * 1024 + 17);
    const std::string target = Path("game.zip");
    // Old contents in place prove that the target is replaced, not just created.
    WriteFile(target, "old contents");
    server.Script("/game.zip", Answer(200, body));
    ASSERT_TRUE(dl.Download({Item(Url("game.zip"), target)}, &Completions::Record, nullptr, 0));
    // A bare comparison rather than EXPECT_EQ, so that a mismatch does not print two
    // multi-megabyte strings.
    EXPECT_TRUE(ReadFile(target) == body) << "the target differs from what was served";
    // The transfer goes to "<target>.tmp" first, and that file must be gone after success.
    EXPECT_FALSE(fs::exists(target + ".tmp"));

    // A body cut short, an error status and a refused connection leave the target alone.
    webstub::Reply cut = Answer(200, BinaryBody(100000));
    // Half of the 100000 bytes arrive before the server closes.
    cut.truncateAt = 50000;
    server.Script("/cut.zip", cut);
    server.Script("/gone.zip", Answer(404, "no such file"));
    for (const char* path : {"cut.zip", "gone.zip"}) {
        SCOPED_TRACE(path);
        // No callback is passed here, so only the return value and the file are checked.
        EXPECT_FALSE(dl.Download({Item(Url(path), target)}, nullptr, nullptr, 0));
        EXPECT_TRUE(ReadFile(target) == body);
    }

    // An empty body makes an empty file.
    server.Script("/empty.txt", Answer(200, ""));
    // Non-empty old contents, so a size of 0 shows the file was really rewritten.
    WriteFile(Path("empty.txt"), "old");
    ASSERT_TRUE(dl.Download({Item(Url("empty.txt"), Path("empty.txt"))}, nullptr, nullptr, 0));
    EXPECT_TRUE(fs::exists(Path("empty.txt")));
    EXPECT_EQ(fs::file_size(Path("empty.txt")), 0u);
}

TEST_F(Downloader, AMultiFileRunStopsAtTheFirstFailure) {
    server.Script("/a.bin", Answer(200, "first file"));
    server.Script("/b.bin", Answer(404, ""));
    server.Script("/c.bin", Answer(200, "third file"));
    // The failing item's old file must survive its 404.
    WriteFile(Path("b.bin"), "b before");
    const std::vector<DownloadItem> items = {Item(Url("a.bin"), Path("a.bin")),
                                             Item(Url("b.bin"), Path("b.bin")),
                                             Item(Url("c.bin"), Path("c.bin"))};
    EXPECT_FALSE(dl.Download(items, &Completions::Record, nullptr, 0));
    EXPECT_EQ(ReadFile(Path("a.bin")), "first file");
    EXPECT_EQ(ReadFile(Path("b.bin")), "b before");
    // The run stops at b: c is neither written nor even requested.
    EXPECT_FALSE(fs::exists(Path("c.bin")));
    EXPECT_TRUE(server.RequestsTo("/c.bin").empty());
    const auto done = Completions::Get().List();
    // A single callback covers the whole run, not one per item.
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].succeeded, 0);

    // The same list, all served, comes through whole.
    server.Script("/b.bin", Answer(200, "second file"));
    Completions::Get().Clear();
    EXPECT_TRUE(dl.Download(items, &Completions::Record, nullptr, 0));
    EXPECT_EQ(ReadFile(Path("b.bin")), "second file");
    EXPECT_EQ(ReadFile(Path("c.bin")), "third file");
    ASSERT_EQ(Completions::Get().List().size(), 1u);
    EXPECT_EQ(Completions::Get().List()[0].succeeded, 1);
}

// The limits are the program's (10 s, 1024 bytes/s over 30 s) shortened for the test.
TEST_F(Downloader, SlowAndSilentServersHitTheTimeLimits) {
    // 16 bytes every 200 ms is 80 bytes/s, below the 1024 bytes/s floor, so about one second of
    // low speed ends the run. The whole 4000-byte body would have needed 50 s, and the 60 s
    // overall limit does not come into play.
    DownloadLimits limits;
    limits.timeoutSec = 60;
    limits.lowSpeedBytes = 1024;
    limits.lowSpeedSec = 1;
    dl.SetLimits(limits);
    server.Script("/trickle.bin", Slow(4000, 16, 200));  // about 80 bytes per second
    EXPECT_FALSE(dl.Download({Item(Url("trickle.bin"), Path("trickle.bin"))}, nullptr, nullptr, 0));
    // Nothing is left under the target name, not even a partial file.
    EXPECT_FALSE(fs::exists(Path("trickle.bin")));

    // The low-speed window is now 30 s, so only the 1 s overall limit can end a fetch from a
    // server that never answers.
    limits.timeoutSec = 1;
    limits.lowSpeedSec = 30;
    dl.SetLimits(limits);
    server.Script("/silent.txt", webstub::Hang());
    char out[16] = {};
    EXPECT_FALSE(dl.HttpGet(Url("silent.txt").c_str(), out, sizeof out, nullptr, 0));
}

// A fetch into memory keeps at most kMaxFetchedBody: a longer body, an endless one too,
// fails the fetch once that much has come, synchronous or not. The stand-in counts what it
// sent before the client gave up: the bound plus what the sockets buffer, not the cap.
TEST_F(Downloader, AFetchIntoMemoryStopsAtItsBound) {
    // A body of exactly the bound succeeds, and one more byte fails.
    server.Script("/full.txt", Answer(200, std::string(kMaxFetchedBody, 'f')));
    server.Script("/over.txt", Answer(200, std::string(kMaxFetchedBody + 1, 'o')));
    webstub::Reply endless;
    endless.endless = true;
    // Caps what the endless reply sends if the client never stops reading.
    endless.endlessCap = size_t(64) << 20;
    server.Script("/endless.txt", endless);

    // Null buffer and size 0: the full text is seen only through the callback.
    ASSERT_TRUE(dl.HttpGet(Url("full.txt").c_str(), nullptr, 0, &Completions::Record, 0));
    EXPECT_FALSE(dl.HttpGet(Url("over.txt").c_str(), nullptr, 0, &Completions::Record, 0));
    char out[64];
    // The three synchronous calls have already recorded callbacks 0 to 2, and the asynchronous
    // start adds the fourth later.
    EXPECT_FALSE(dl.HttpGet(Url("endless.txt").c_str(), out, sizeof out, &Completions::Record, 0));
    ASSERT_TRUE(dl.HttpGet(Url("endless.txt").c_str(), nullptr, 0, &Completions::Record, kDlAsync));
    // Needed because the fourth callback comes from the asynchronous run's own thread.
    ASSERT_TRUE(Completions::Get().WaitFor(4));
    const auto done = Completions::Get().List();
    ASSERT_EQ(done.size(), 4u);
    EXPECT_EQ(done[0].succeeded, 1);
    EXPECT_EQ(done[0].text.size(), kMaxFetchedBody);
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_EQ(done[i].succeeded, 0) << i;
        EXPECT_LE(done[i].text.size(), kMaxFetchedBody) << i;
    }
    // Two endless fetches.
    EXPECT_LT(server.BodyBytesSent("/endless.txt"), 2 * (kMaxFetchedBody + dltest::kSocketSlack));
}

TEST_F(Downloader, AsynchronousRunsCallBackOnTheirThreadAndRefuseASecondStart) {
    webstub::Reply late = Answer(200, "late answer");
    // The 300 ms delay keeps the first run busy while the second starts are tried.
    late.delayMs = 300;
    server.Script("/late.txt", late);
    ASSERT_TRUE(dl.HttpGet(Url("late.txt").c_str(), nullptr, 0, &Completions::Record, kDlAsync));
    EXPECT_TRUE(dl.IsBusy());
    // While a run is busy, both a text fetch and a file download are refused.
    EXPECT_FALSE(dl.HttpGet(Url("late.txt").c_str(), nullptr, 0, &Completions::Record, kDlAsync));
    EXPECT_FALSE(dl.Download({Item(Url("late.txt"), Path("late.txt"))}, &Completions::Record,
                             nullptr, 0));
    ASSERT_TRUE(Completions::Get().WaitFor(1));
    const auto done = Completions::Get().List();
    // Exactly one entry, so refused starts do not call back.
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0].succeeded, 1);
    EXPECT_EQ(done[0].text, "late answer");
    EXPECT_NE(done[0].thread, std::this_thread::get_id());
    // The thread clears busy before it calls back.
    EXPECT_FALSE(dl.IsBusy());
    // After the run ends, the same downloader accepts a new synchronous fetch.
    EXPECT_TRUE(dl.HttpGet(Url("late.txt").c_str(), nullptr, 0, nullptr, 0));
}

// Cancel stops the transfer through libcurl, also while the server sends nothing: the run
// ends on its own thread, which reports the failure, long before the wait for a stuck
// thread would give up and report from the caller's thread.
TEST_F(Downloader, CancelEndsARunningDownload) {
    server.Script("/big.bin", webstub::Hang());
    // Old contents that a cancelled download must not touch.
    WriteFile(Path("big.bin"), "kept");
    ASSERT_TRUE(dl.Download({Item(Url("big.bin"), Path("big.bin"))}, &Completions::Record,
                            nullptr, kDlAsync));
    // Waits until the request has arrived, so Cancel hits a running transfer rather than one still
    // connecting.
    ASSERT_TRUE(server.WaitForRequests(1));
    dl.Cancel();
    // As soon as Cancel returns, the downloader is no longer busy and its state records the
    // request.
    EXPECT_FALSE(dl.IsBusy());
    EXPECT_EQ(dl.State(), kDlCancelRequested);
    ASSERT_TRUE(Completions::Get().WaitFor(1));
    const auto done = Completions::Get().List();
    EXPECT_EQ(done[0].succeeded, 0);
    EXPECT_NE(done[0].thread, std::this_thread::get_id());
    EXPECT_EQ(ReadFile(Path("big.bin")), "kept");

    // A text fetch asked to cancel first ends the running one, which reports failure.
    Completions::Get().Clear();
    // 100 bytes every 100 ms is about 1000 bytes/s, so the 100000-byte body would take about 100 s
    // and is still running when the second fetch comes.
    server.Script("/slow.txt", Slow(100000, 100, 100));
    server.Script("/quick.txt", Answer(200, "quick"));
    ASSERT_TRUE(dl.HttpGet(Url("slow.txt").c_str(), nullptr, 0, &Completions::Record, kDlAsync));
    char out[16] = {};
    // Without kDlAsync this fetch is synchronous; kDlCancelFirst ends the running fetch before it
    // starts its own.
    EXPECT_TRUE(dl.HttpGet(Url("quick.txt").c_str(), out, sizeof out, &Completions::Record,
                           kDlCancelFirst));
    EXPECT_STREQ(out, "quick");
    const auto both = Completions::Get().List();
    // Both entries are present as soon as the synchronous call returns, with the cancelled fetch's
    // failure recorded first.
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(both[0].succeeded, 0);
    EXPECT_NE(both[0].thread, std::this_thread::get_id());
    EXPECT_EQ(both[1].succeeded, 1);
}

TEST_F(Downloader, CancelWithoutATransferOnlySetsTheState) {
    // Nothing is running, so Cancel only changes the state.
    dl.Cancel();
    EXPECT_EQ(dl.State(), kDlCancelRequested);
    server.Script("/f.txt", Answer(200, "f"));
    EXPECT_TRUE(dl.Download({Item(Url("f.txt"), Path("f.txt"))}, nullptr, nullptr, 0));
    // A new run sets the state back to started and is not hindered by the earlier cancel.
    EXPECT_EQ(dl.State(), kDlStarted);
    EXPECT_EQ(ReadFile(Path("f.txt")), "f");
}

TEST_F(Downloader, UnusableRequestsAreRefusedWithoutACallback) {
    server.Script("/f.txt", Answer(200, "f"));
    const std::string url = Url("f.txt");
    // An empty list is refused by both Download and HttpGetFirst.
    EXPECT_FALSE(dl.Download({}, &Completions::Record, nullptr, 0));
    EXPECT_FALSE(dl.HttpGetFirst({}, nullptr, 0, &Completions::Record, 0));
    // Each bad path is paired with a valid first item. The whole list is checked before any
    // transfer, so ok.txt is never fetched, as checked below.
    for (const std::string& path : {Path("../escape.txt"), Path("sub/../../escape.txt"),
                                    Path("folder/"), Path("."), std::string("..")}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(dl.Download({Item(url, Path("ok.txt")), Item(url, path)},
                                 &Completions::Record, nullptr, 0));
    }
    DownloadItem unterminated = Item(url, Path("x"));
    // Fills the whole path field, leaving no terminator.
    std::memset(unterminated.localPath, 'a', sizeof unterminated.localPath);
    EXPECT_FALSE(dl.Download({unterminated}, &Completions::Record, nullptr, 0));
    // An address too long for the item record is not cut and fetched elsewhere.
    const std::string longUrl = url + "?" + std::string(300, 'q');
    EXPECT_FALSE(dl.HttpGet(longUrl.c_str(), nullptr, 0, &Completions::Record, 0));
    // A null address is refused like the others.
    EXPECT_FALSE(dl.HttpGet(nullptr, nullptr, 0, &Completions::Record, 0));

    EXPECT_TRUE(Completions::Get().List().empty());
    // None of the refused requests reached the server.
    EXPECT_TRUE(server.RequestsTo("/f.txt").empty());
    EXPECT_FALSE(fs::exists(Path("ok.txt")));
    EXPECT_FALSE(dl.IsBusy());
}

// Addresses from outside may name other schemes; only http and https are fetched, also
// after a redirect.
TEST_F(Downloader, OnlyWebAddressesAreFetched) {
    WriteFile(Path("local.txt"), "local secret");
    const std::string fileUrl = "file://" + fs::absolute(Path("local.txt")).string();
    char out[32] = {};
    EXPECT_FALSE(dl.HttpGet(fileUrl.c_str(), out, sizeof out, nullptr, 0));
    EXPECT_STREQ(out, "");
    // The redirect leads to the same local file and must be refused as well.
    server.Script("/sneaky", Redirect(fileUrl));
    EXPECT_FALSE(dl.HttpGet(Url("sneaky").c_str(), out, sizeof out, nullptr, 0));
    EXPECT_STREQ(out, "");
}

TEST_F(Downloader, AFailedRenameFailsTheItem) {
    server.Script("/taken", Answer(200, "data"));
    // A non-empty folder under the target name, so moving the finished temporary file onto it
    // fails even though the transfer itself succeeds.
    fs::create_directories(Path("taken"));
    WriteFile(Path("taken/inside.txt"), "x");
    EXPECT_FALSE(
        dl.Download({Item(Url("taken"), Path("taken"))}, &Completions::Record, nullptr, 0));
    EXPECT_TRUE(fs::is_directory(Path("taken")));
    // The temporary file is removed when the move fails.
    EXPECT_FALSE(fs::exists(Path("taken.tmp")));
    ASSERT_EQ(Completions::Get().List().size(), 1u);
    EXPECT_EQ(Completions::Get().List()[0].succeeded, 0);
}

// Sorted, so the comparison does not depend on the order of directory entries.
std::vector<std::string> FolderNames(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Whatever ends a file download short leaves the folder as it was: no "<target>.tmp" beside
// the old target (or in place of a missing one), after the callback and afterwards.
TEST_F(Downloader, AFailedDownloadLeavesNoFileBehind) {
    // The port is held but no one accepts on it, so connecting to it is refused.
    testsupport::HeldPort refusing(SOCK_STREAM);  // bound, never listening: refuses
    ASSERT_NE(refusing.port(), 0);
    webstub::Reply cut = Answer(200, BinaryBody(100000));
    cut.truncateAt = 50000;
    server.Script("/missing.ini", Answer(404, "not here"));
    server.Script("/broken.ini", Answer(500, "oops"));
    server.Script("/cut.zip", cut);
    server.Script("/silent.xml", webstub::Hang());
    server.Script("/first.bin", Answer(200, "first"));
    // 4096 pieces of 1024 bytes at one piece per 100 ms cannot finish within the 1 s limit, so the
    // cancelled case fails whichever comes first.
    server.Script("/held.bin", Slow(4 << 20, 1024, 100));
    WriteFile(Path("config_ol.ini"), "old settings");
    DownloadLimits limits;
    // The one-second overall limit ends the silent case quickly.
    limits.timeoutSec = 1;
    dl.SetLimits(limits);

    struct Case {
        const char* name;
        std::vector<DownloadItem> items;
        bool cancel;
    };
    const std::string refusedUrl = "http://127.0.0.1:" + std::to_string(refusing.port()) + "/proxycfg.xml";
    const std::vector<Case> cases = {
        {"status 404 over an old target", {Item(Url("missing.ini"), Path("config_ol.ini"))}, false},
        {"status 500", {Item(Url("broken.ini"), Path("avacfg.xml"))}, false},
        {"connection refused", {Item(refusedUrl, Path("proxycfg.xml"))}, false},
        {"body cut short", {Item(Url("cut.zip"), Path("kof97.zip"))}, false},
        {"time-out", {Item(Url("silent.xml"), Path("neogeo.zip"))}, false},
        {"second item of a run fails",
         {Item(Url("first.bin"), Path("first.bin")), Item(Url("missing.ini"), Path("second.bin"))},
         false},
        {"cancelled", {Item(Url("held.bin"), Path("held.bin"))}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the two-item case writes first.bin, so it is removed before each case and added to
        // the expected listing only for that case.
        fs::remove(Path("first.bin"));
        const std::vector<std::string> before = FolderNames(folder_.dir);
        Completions::Get().Clear();
        // Cleared so that WaitForRequests(1) counts only this case's request.
        server.ClearRequests();
        if (c.cancel) {
            ASSERT_TRUE(dl.Download(c.items, &Completions::Record, nullptr, kDlAsync));
            ASSERT_TRUE(server.WaitForRequests(1));
            dl.Cancel();
        } else {
            EXPECT_FALSE(dl.Download(c.items, &Completions::Record, nullptr, 0));
        }
        // The synchronous cases have already called back; the wait matters for the cancelled
        // asynchronous run.
        ASSERT_TRUE(Completions::Get().WaitFor(1));
        EXPECT_EQ(Completions::Get().List()[0].succeeded, 0);
        std::vector<std::string> expected = before;
        // An item completed earlier in a failed run keeps its file.
        if (c.items.size() > 1) expected.push_back("first.bin");  // an earlier item stays
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(FolderNames(folder_.dir), expected);
    }
    // The 404 case left the old target exactly as it was.
    EXPECT_EQ(ReadFile(Path("config_ol.ini")), "old settings");
}

TEST(DownloadItems, OnlyPlainNamesFromOutsideBecomeTargets) {
    DownloadItem item;
    // The folder and the name are joined with one '/', and a trailing '/' on the folder is not
    // doubled: "ROMs/" plus "kof97.zip" gives "ROMs/kof97.zip".
    ASSERT_TRUE(MakeDownloadItem(item, "http://host/a.png", "guidata/imagesets", "a.png"));
    EXPECT_STREQ(item.url, "http://host/a.png");
    EXPECT_STREQ(item.localPath, "guidata/imagesets/a.png");
    ASSERT_TRUE(MakeDownloadItem(item, "http://host/b", "ROMs/", "kof97.zip"));
    EXPECT_STREQ(item.localPath, "ROMs/kof97.zip");
    for (const char* name : {"", ".", "..", "../x", "a/b", "a\\b", "/etc/passwd"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(MakeDownloadItem(item, "http://host/bad", "ROMs", name));
        // A refused name leaves the item as it was after the last success.
        EXPECT_STREQ(item.localPath, "ROMs/kof97.zip");
    }
    // An address or a folder too long for the item record is refused.
    EXPECT_FALSE(MakeDownloadItem(item, "http://host/" + std::string(300, 'u'), "ROMs", "x"));
    EXPECT_FALSE(MakeDownloadItem(item, "http://host/x", std::string(300, 'f'), "x"));
}

}  // namespace
