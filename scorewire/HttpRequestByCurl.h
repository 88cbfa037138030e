// HTTP requests over libcurl's multi interface. Each run builds its handles and releases
// them at its end, so between runs a request holds no libcurl resources.
#pragma once
#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "scorewire/ToolsInterface.h"

namespace HttpRequestByCURL {

// Receives (expected total, received so far) as decimal texts during a download.
using ProgressCallback = void (*)(const char* total, const char* received);

class CHttpRequestByCurl : public ToolsInterface::CSetOperation, public ToolsInterface::IHttpRequest {
public:
    CHttpRequestByCurl() = default;
    ~CHttpRequestByCurl() override;
    CHttpRequestByCurl(const CHttpRequestByCurl&) = delete;
    CHttpRequestByCurl& operator=(const CHttpRequestByCurl&) = delete;

    // 0 GET, 1 POST.
    virtual int MethodKind() const = 0;
    // Sets the method's own options on the easy handle; nonzero fails the set-up.
    virtual int ApplyMethodOptions(CURL* easy) = 0;

    int Perform() override;
    void Stop() override;
    bool Succeeded() const override { return succeeded; }
    void SetUrl(const std::string& text) override { url = text; }
    void SetUserAgent(const std::string& agent) override { userAgent = agent; }
    void SetHeaders(const std::vector<std::string>& lines) override { headers = lines; }
    void SetTimeout(int32_t, int32_t, int32_t, int32_t totalMs) override { timeoutMs = totalMs; }
    void SetCompletionEvent(platform::Event* event) override { completionEvent = event; }

    // Set directly by the creator.
    ProgressCallback progressCallback = nullptr;
    // A transfer that moves no byte for this long fails, and so does a connection that takes
    // this long (0: no limit); for uploads, whose whole duration has no sensible bound.
    uint32_t stallTimeoutMs = 0;

    // libcurl's callbacks.
    static size_t OnWrite(char* data, size_t size, size_t count, void* request);
    static int OnProgress(void* request, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t, curl_off_t);
    static size_t OnRead(char* buffer, size_t size, size_t count, void* stream);
    static int OnSeek(void* stream, curl_off_t offset, int origin);

protected:
    int RunTransfer();
    bool SetupEasyHandle();
    // One wait for socket activity: 1 activity or time-out, kRunError, kRunStopped.
    int WaitForActivity();
    int ReadCompletion();
    void ReleaseTransfer();

    CURLM* multiHandle = nullptr;
    CURL* easyHandle = nullptr;
    platform::Event* completionEvent = nullptr;
    std::thread workerThread;
    int32_t timeoutMs = -1;
    std::string url;
    std::string userAgent;
    std::vector<std::string> headers;
    uint32_t lastProgressTick = 0;
    curl_off_t lastMovedBytes = 0;  // bytes moved either way, and when that last changed
    uint32_t lastMovedTick = 0;
    std::atomic<bool> succeeded{false};
    curl_slist* headerList = nullptr;
    curl_mime* form = nullptr;  // built by a POST for one run

private:
    static void WorkerProc(CHttpRequestByCurl* request, platform::Event* done);

    // Guards multiHandle's lifetime against Stop's wake-up from another thread.
    std::mutex handleLock;
    std::atomic<bool> stopRequested{false};
};

class CGetByCurl : public CHttpRequestByCurl {
public:
    ~CGetByCurl() override;
    int MethodKind() const override { return 0; }
    int ApplyMethodOptions(CURL*) override { return 0; }
};

// One part of a POST. isFile: a multipart file part named fileName; else with a fileName:
// a multipart part without a file name; else a name=value pair of the URL-form body whose
// value is the stream's content, unencoded. The stream is not owned.
struct PostItem {
    std::string name;
    ToolsInterface::IMemFileOperation* stream = nullptr;
    bool isFile = false;
    std::string fileName;
};

class CPostByCurl : public CHttpRequestByCurl {
public:
    ~CPostByCurl() override;
    int MethodKind() const override { return 1; }
    int ApplyMethodOptions(CURL* easy) override;

    std::vector<PostItem> postItems;
    std::string postFields;

private:
    void AddFormField(const PostItem& item);
    void AddStreamPart(const PostItem& item, const char* fileName);
};

}  // namespace HttpRequestByCURL
