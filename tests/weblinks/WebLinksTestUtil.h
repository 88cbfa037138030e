// Helpers of the web-link tests: a scratch program folder that is the working folder while
// a test runs, stand-in programs that record how they were started, and the stand-in site.
#pragma once
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/WaitLimit.h"
#include "net/MessageLayer.h"
#include "base/Config.h"
#include "stubs/web-server/WebLinksSite.h"
#include "stubs/web-server/WebServer.h"
#include "ui/entry/LoginDlg.h"
#include "web/OnlineConfigManager.h"

namespace wltest {

namespace fs = std::filesystem;

struct CurlEnvironment : ::testing::Environment {
    void SetUp() override { curl_global_init(CURL_GLOBAL_ALL); }
    void TearDown() override { curl_global_cleanup(); }
};
inline const bool kCurlEnvironment = (::testing::AddGlobalTestEnvironment(new CurlEnvironment), true);

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

template <size_t N>
void SetText(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    text.copy(field, N - 1);
}

// A program that appends one "<arg1><arg2>..." line per start to "<itself>.log".
inline void WriteRecordingProgram(const fs::path& path) {
    WriteFile(path, "#!/bin/sh\n(for a in \"$@\"; do printf '<%s>' \"$a\"; done; echo) >> \"$0.log\"\n");
    fs::permissions(path, fs::perms::owner_all);
}

// The complete lines of a log once it has at least n of them (the starts are asynchronous);
// what it has after the suite's wait limit otherwise. A program writes its line in several pieces, so a line
// counts only once its newline is there.
inline std::vector<std::string> WaitForLines(const fs::path& log, size_t n) {
    std::vector<std::string> lines;
    const auto until = std::chrono::steady_clock::now() + testsupport::kWaitLimit;
    for (;;) {
        lines.clear();
        std::ifstream in(log, std::ios::binary);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (size_t from = 0, end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
            lines.push_back(text.substr(from, end - from));
        if (lines.size() >= n || std::chrono::steady_clock::now() > until) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return lines;
}

// The logged-in user the queries name; session -1 is logged out.
inline void SetUser(const std::u16string& name, int32_t userId, int32_t sessionId) {
    std::memset(g_loginUserName, 0, sizeof g_loginUserName);
    std::memcpy(g_loginUserName, name.data(), name.size() * sizeof(char16_t));
    g_ownUserId = userId;
    g_sessionId = sessionId;
}

// The image sets that ship with the program, into the working folder's guidata/imagesets
// (the tests point the image-set resource group there).
inline void CopyShippedImagesets() {
    for (const fs::directory_entry& file : fs::directory_iterator(fs::path(TOLVEX_BIN_DIR) / "guidata/imagesets"))
        fs::copy_file(file.path(), fs::path("guidata/imagesets") / file.path().filename(),
                      fs::copy_options::overwrite_existing);
}

// A scratch program folder (the working folder during the test) with guidata/imagesets,
// and the stand-in web server with the site's web links; the settings lead there.
class ProgramFolder {
public:
    void Make() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = fs::path(TOLVEX_TEST_TMP) /
              ("weblinks-" + std::string(info->test_suite_name()) + "-" + info->name() + "-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "guidata/imagesets");
        previous_ = fs::current_path();
        fs::current_path(dir);
        ASSERT_TRUE(server.Start());
        base = server.BaseUrl().substr(0, server.BaseUrl().size() - 1);
        SetText(g_config.webBaseUrl, base + "/web");
        SetText(g_config.webHostUrl, server.BaseUrl());
        SetText(g_config.idServiceUrl, server.BaseUrl());
        SetText(g_config.liveInfoUrl, base + "/tvxliveinf?");
        server.Handle("/tvxliveinf", [this](const webstub::Request& request) {
            return webstub::LiveInfoReply(request, kDefaultWebApiSignKey, liveResult, liveAuth);
        });
        server.Handle("/tvxplat/scrips/GetUrls.aspx",
                      [this](const webstub::Request&) { return webstub::Answer(200, base + "/portal/login?ticket=\r\n"); });
        webstub::ServeWebLinks(server, site);
    }
    void Remove(bool keep) {
        server.Stop();
        fs::current_path(previous_);
        if (!keep) fs::remove_all(dir);
        std::lock_guard<std::recursive_mutex> guard(g_onlineConfigLock);
        g_onlineConfig = OnlineConfig();
    }
    size_t Requests(const std::string& path) const { return server.RequestsTo(path).size(); }

    fs::path dir;
    webstub::WebServer server;
    webstub::WebLinksSite site;
    std::string base;  // the server's address without the trailing "/"
    int liveResult = 0;
    std::string liveAuth = "T";

private:
    fs::path previous_;
};

}  // namespace wltest
