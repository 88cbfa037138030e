// Helpers of the downloader tests: libcurl's global state, a scratch folder per test, files,
// slow replies of the stand-in, and a recorder of completion callbacks.
#pragma once
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/WaitLimit.h"
#include "stubs/web-server/WebServer.h"
#include "tests/support/ConfigTestUtil.h"
#include "web/DlDlg.h"

namespace dltest {

namespace fs = std::filesystem;

using cfgtest::ReadFile;
using cfgtest::WriteFile;

// Every byte value, then a counting pattern: a body whose corruption shows anywhere.
// What loopback sockets may hold between a server that sends and a client that has
// stopped reading.
constexpr size_t kSocketSlack = size_t(12) << 20;

inline std::string BinaryBody(size_t size) {
    std::string body(size, '\0');
    for (size_t i = 0; i < size; ++i) body[i] = char((i * 131 + i / 256) & 0xFF);
    return body;
}

// A reply that trickles: `piece` bytes of BinaryBody(size) every `pauseMs`.
inline webstub::Reply Slow(size_t size, size_t piece, uint32_t pauseMs) {
    webstub::Reply r = webstub::Answer(200, BinaryBody(size));
    r.pieceSize = piece;
    r.pauseMs = pauseMs;
    return r;
}

inline DownloadItem Item(const std::string& url, const std::string& path = "") {
    DownloadItem item;
    EXPECT_LT(url.size(), sizeof item.url);
    EXPECT_LT(path.size(), sizeof item.localPath);
    url.copy(item.url, sizeof item.url - 1);
    path.copy(item.localPath, sizeof item.localPath - 1);
    return item;
}

// What the completion callbacks received, and on which thread.
struct Completion {
    uint8_t succeeded;
    std::string text;
    CDlDlg* downloader;
    std::thread::id thread;
};

class Completions {
public:
    // Never destroyed, and notified under its lock: a transfer thread may still be
    // finishing its callback when the program ends.
    static Completions& Get() {
        static Completions* recorder = new Completions;
        return *recorder;
    }
    static void Record(DownloadResult* result) {
        Completions& c = Get();
        std::lock_guard<std::mutex> guard(c.lock_);
        c.list_.push_back({result->succeeded, result->text, result->downloader,
                           std::this_thread::get_id()});
        c.changed_.notify_all();
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(lock_);
        list_.clear();
    }
    std::vector<Completion> List() {
        std::lock_guard<std::mutex> guard(lock_);
        return list_;
    }
    // True once n callbacks came, false after `ms` of real time.
    bool WaitFor(size_t n, int ms = testsupport::kWaitLimitMs) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, std::chrono::milliseconds(ms),
                                 [&] { return list_.size() >= n; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<Completion> list_;
};

// libCurl's global state, set up once for the test program as the main object does.
struct CurlEnvironment : ::testing::Environment {
    void SetUp() override { curl_global_init(CURL_GLOBAL_ALL); }
    void TearDown() override { curl_global_cleanup(); }
};
inline const bool kCurlEnvironment =
    (::testing::AddGlobalTestEnvironment(new CurlEnvironment), true);

// A fresh folder per test under the build's test-tmp folder, named after the test.
struct ScratchFolder {
    void Make(const std::string& name = "") {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string test = info ? std::string(info->test_suite_name()) + "-" + info->name()
                                      : name;
        dir = fs::path(TOLVEX_TEST_TMP) / ("web-" + test + "-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    // A failed test keeps its files to look at.
    void Remove(bool keep) {
        if (!keep) fs::remove_all(dir);
    }
    std::string Path(const std::string& name) const { return (dir / name).string(); }
    fs::path dir;
};

class DownloadFolder : public ::testing::Test {
protected:
    void SetUp() override {
        folder_.Make();
        Completions::Get().Clear();
    }
    void TearDown() override { folder_.Remove(HasFailure()); }
    std::string Path(const std::string& name) const { return folder_.Path(name); }
    ScratchFolder folder_;
};

}  // namespace dltest
