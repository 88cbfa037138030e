/*
 * Runs one HTTP GET or POST through libcurl's multi interface, either on the calling thread or on
 * a worker thread that signals the caller's event. Perform starts a run. RunTransfer builds the
 * handles through SetupEasyHandle, which lets a POST add its body via ApplyMethodOptions, then
 * drives curl_multi_perform and curl_multi_poll until the transfer ends or Stop sets the flag.
 * ReleaseTransfer then frees the handles and clears the URL, agent, headers and event. Reply bytes
 * pass through OnWrite into the stream, OnProgress enforces the stall limit and throttles progress
 * reports, and OnRead and OnSeek feed upload parts from their streams.
 */
#include "scorewire/HttpRequestByCurl.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "platform/Clock.h"
#include "platform/Event.h"

namespace HttpRequestByCURL {

using ToolsInterface::kRunDone;
using ToolsInterface::kRunError;
using ToolsInterface::kRunStopped;

namespace {
constexpr int kPollMs = 1000;         // longest single wait; Stop wakes it at once
// Reports before a download completes come at most once per this interval.
constexpr uint32_t kProgressEveryMs = 500;
}  // namespace

// Every run releases its own handles, so once a threaded run is joined nothing is left;
// the response stream may already be gone and is not touched.
CHttpRequestByCurl::~CHttpRequestByCurl() { Stop(); }

CGetByCurl::~CGetByCurl() { Stop(); }
CPostByCurl::~CPostByCurl() { Stop(); }

int CHttpRequestByCurl::Perform() {
    // A previous threaded run must end before its handles and flags are reused; the id check is
    // there because std::thread refuses to join itself.
    if (workerThread.joinable() && workerThread.get_id() != std::this_thread::get_id()) workerThread.join();
    stopRequested = false;
    // Without an event the run is synchronous, and its kRunDone, kRunError or kRunStopped is
    // returned directly.
    if (!completionEvent) return RunTransfer();
    // The event is copied before the thread starts because ReleaseTransfer clears completionEvent
    // at the end of the run, before the worker signals.
    platform::Event* done = completionEvent;
    try {
        workerThread = std::thread(&CHttpRequestByCurl::WorkerProc, this, done);
    } catch (const std::system_error&) {
        // When no thread can be made, the event is still set so that a caller waiting on it is not
        // left blocked.
        done->Set();
    }
    // 1 is returned whether or not a thread started; the outcome is read through Succeeded once
    // the event is set.
    return 1;
}

void CHttpRequestByCurl::WorkerProc(CHttpRequestByCurl* request, platform::Event* done) {
    if (!request) return;
    request->RunTransfer();
    // The end of a threaded run is reported through the caller's event.
    if (done) done->Set();
}

void CHttpRequestByCurl::Stop() {
    {
        // The lock keeps ReleaseTransfer from cleaning up multiHandle between the null check and
        // curl_multi_wakeup.
        std::lock_guard<std::mutex> lock(handleLock);
        // RunTransfer checks the flag at the top of each pass and after each wait, so a Stop made
        // before the multi handle exists still ends the run at its first pass.
        stopRequested = true;
        if (multiHandle) curl_multi_wakeup(multiHandle);
    }
    // Waits for a threaded run to finish, so the handles are released by the time Stop returns.
    if (workerThread.joinable() && workerThread.get_id() != std::this_thread::get_id()) workerThread.join();
}

int CHttpRequestByCurl::RunTransfer() {
    // Open is called on every run; for the memory stream it moves the position back to 0, so a
    // reused stream is overwritten from its start.
    if (stream) stream->Open();
    // Stall and throttle state start fresh, with the stall clock set to now, so a connection that
    // never sends anything is timed from the start of the run.
    lastProgressTick = 0;
    lastMovedBytes = 0;
    lastMovedTick = platform::TickCount();
    succeeded = false;
    int result = kRunDone;
    if (!SetupEasyHandle()) {
        result = kRunError;
    } else {
        // Each pass lets libcurl do the work that is ready, then sleeps in WaitForActivity. The
        // loop ends on a stop, a multi error, no running transfer, or a failed wait.
        while (true) {
            if (stopRequested) {
                result = kRunStopped;
                break;
            }
            int running = 0;
            if (curl_multi_perform(multiHandle, &running) != CURLM_OK) {
                result = kRunError;
                break;
            }
            if (running == 0) {
                result = ReadCompletion();
                break;
            }
            int waited = WaitForActivity();
            if (waited != 1) {
                result = waited;
                break;
            }
        }
    }
    // Runs on every path, including a failed set-up, so the URL, agent and headers must be set
    // again before the next run.
    ReleaseTransfer();
    // Set only after the release, so Succeeded is never true while the stream is still open.
    succeeded = result == kRunDone;
    return result;
}

int CHttpRequestByCurl::WaitForActivity() {
    // curl_multi_poll waits no longer than libcurl's own next time-out, also when it has no
    // socket yet (name look-up), and curl_multi_wakeup ends it early.
    if (curl_multi_poll(multiHandle, nullptr, 0, kPollMs, nullptr) != CURLM_OK) return kRunError;
    // A stop seen after the wait wins over activity, so a wake-up from Stop ends the run without
    // another curl_multi_perform.
    return stopRequested ? kRunStopped : 1;
}

int CHttpRequestByCurl::ReadCompletion() {
    int result = kRunError;  // no completion message at all is not a success
    int left = 0;
    // Any message that is not a clean completion fails the run at once, even if another message
    // was fine.
    while (CURLMsg* message = curl_multi_info_read(multiHandle, &left)) {
        if (message->msg != CURLMSG_DONE || message->data.result != CURLE_OK) return kRunError;
        // An error status without a body never reaches OnWrite; it is a failure all the same.
        long status = 0;
        if (curl_easy_getinfo(message->easy_handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status >= 400)
            return kRunError;
        result = kRunDone;
    }
    return result;
}

bool CHttpRequestByCurl::SetupEasyHandle() {
    // After ReleaseTransfer the handle is always null, so each run starts with a new easy handle.
    if (!easyHandle) easyHandle = curl_easy_init();
    if (!easyHandle) return false;
    CURL* e = easyHandle;
    // libcurl takes 0 as no limit, so the default of -1 gives an unbounded transfer.
    long totalMs = timeoutMs > 0 ? long(timeoutMs) : 0L;  // libcurl refuses a negative limit
    // NOSIGNAL keeps libcurl from using signals, which matters when it runs on the worker thread.
    // NOPROGRESS 0 is what makes libcurl call OnProgress at all, and the stall check depends on
    // that.
    if (curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) != CURLE_OK ||
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L) != CURLE_OK ||
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &CHttpRequestByCurl::OnProgress) != CURLE_OK ||
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, this) != CURLE_OK ||
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &CHttpRequestByCurl::OnWrite) != CURLE_OK ||
        curl_easy_setopt(e, CURLOPT_WRITEDATA, this) != CURLE_OK ||
        curl_easy_setopt(e, CURLOPT_READFUNCTION, &CHttpRequestByCurl::OnRead) != CURLE_OK ||
        curl_easy_setopt(e, CURLOPT_URL, url.c_str()) != CURLE_OK ||
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, totalMs) != CURLE_OK)
        return false;
    // Only the connect phase gets a fixed bound from stallTimeoutMs; the rest of the stall rule is
    // enforced in OnProgress.
    if (stallTimeoutMs > 0 && curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(stallTimeoutMs)) != CURLE_OK)
        return false;
    for (const auto& line : headers) {
        // On a failed append, the list built so far stays in headerList and is freed by
        // ReleaseTransfer.
        curl_slist* grown = curl_slist_append(headerList, line.c_str());
        if (!grown) return false;
        headerList = grown;
    }
    if (headerList) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headerList);
    if (!userAgent.empty() && curl_easy_setopt(e, CURLOPT_USERAGENT, userAgent.c_str()) != CURLE_OK) return false;
    if (MethodKind() == 1 && ApplyMethodOptions(e) != 0) return false;
    // The multi handle is created under handleLock, so Stop never acts on a pointer that is being
    // set.
    std::lock_guard<std::mutex> lock(handleLock);
    if (!multiHandle) multiHandle = curl_multi_init();
    if (!multiHandle) return false;
    return curl_multi_add_handle(multiHandle, e) == CURLM_OK;
}

void CHttpRequestByCurl::ReleaseTransfer() {
    if (stream) stream->Close();
    {
        std::lock_guard<std::mutex> lock(handleLock);
        // The easy handle is removed from the multi handle before either one is cleaned up.
        if (multiHandle && easyHandle) curl_multi_remove_handle(multiHandle, easyHandle);
        if (easyHandle) curl_easy_cleanup(easyHandle);
        easyHandle = nullptr;
        if (multiHandle) curl_multi_cleanup(multiHandle);
        multiHandle = nullptr;
    }
    curl_slist_free_all(headerList);
    headerList = nullptr;
    curl_mime_free(form);  // after the easy handle that used it
    form = nullptr;
    // With the event cleared, the next Perform runs synchronously unless SetCompletionEvent is
    // called again.
    completionEvent = nullptr;
    url.clear();
    userAgent.clear();
    headers.clear();
}

size_t CHttpRequestByCurl::OnWrite(char* data, size_t size, size_t count, void* userData) {
    auto* request = static_cast<CHttpRequestByCurl*>(userData);
    // Without a request, the bytes are accepted and dropped.
    if (!request) return size * count;
    if (!request->easyHandle) return 0;
    long status = 0;
    if (curl_easy_getinfo(request->easyHandle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return 0;
    if (status >= 400 || !request->stream) return 0;  // refusing ends the transfer with an error
    // Any count below size * count makes libcurl abort the transfer with a write error.
    return request->stream->Write(data, size, count);
}

int CHttpRequestByCurl::OnProgress(void* userData, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t,
                                   curl_off_t uploadNow) {
    auto* request = static_cast<CHttpRequestByCurl*>(userData);
    // A nonzero return makes libcurl abort the transfer.
    if (!request) return -1;
    uint32_t now = platform::TickCount();
    if (request->stallTimeoutMs > 0) {
        // libcurl calls this at least once a second while a transfer waits.
        curl_off_t moved = downloadNow + uploadNow;
        // Example: with stallTimeoutMs 10000, if downloadNow + uploadNow stays at 2048 from tick
        // 5000, the first call at tick 15000 or later returns 1.
        if (moved != request->lastMovedBytes) {
            request->lastMovedBytes = moved;
            request->lastMovedTick = now;
        } else if (platform::TicksSince(now, request->lastMovedTick) >= request->stallTimeoutMs) {
            return 1;  // stalled: abort
        }
    }
    if (!request->progressCallback) return 0;
    char total[32], received[32];
    std::snprintf(total, sizeof total, "%" PRId64, int64_t(downloadTotal));
    std::snprintf(received, sizeof received, "%" PRId64, int64_t(downloadNow));
    // Reports only when the total is known. The last chunk (texts equal) is always reported; other
    // chunks are reported only if more than 500 ms have passed since the last report. Example:
    // total 1000 and received 1000, 100 ms after a report, is sent; received 600 at the same
    // moment is not.
    if (downloadTotal != 0 && (std::strcmp(total, received) == 0 ||
                               platform::TicksSince(now, request->lastProgressTick) > kProgressEveryMs)) {
        request->lastProgressTick = now;
        request->progressCallback(total, received);
    }
    return 0;
}

// The pointer is the stream that AddStreamPart gave to curl_mime_data_cb. The number returned is
// taken by libcurl as bytes supplied, and 0 marks the end of the data.
size_t CHttpRequestByCurl::OnRead(char* buffer, size_t size, size_t count, void* stream) {
    if (!stream) return 0;
    return static_cast<ToolsInterface::IMemFileOperation*>(stream)->Read(buffer, size, count);
}

// A null stream tells libcurl that seeking is impossible, while a failed Seek tells it the seek
// failed.
int CHttpRequestByCurl::OnSeek(void* stream, curl_off_t offset, int origin) {
    if (!stream) return CURL_SEEKFUNC_CANTSEEK;
    return static_cast<ToolsInterface::IMemFileOperation*>(stream)->Seek(int64_t(offset), origin) == 0
               ? CURL_SEEKFUNC_OK
               : CURL_SEEKFUNC_FAIL;
}

// ---- POST ---------------------------------------------------------------------------

int CPostByCurl::ApplyMethodOptions(CURL* easy) {
    postFields.clear();  // built afresh for every run
    // File items become named multipart parts; the rest go to AddFormField, which can still make a
    // multipart part.
    for (const auto& item : postItems) {
        if (item.isFile)
            AddStreamPart(item, item.fileName.c_str());
        else
            AddFormField(item);
    }
    // The form stays owned here and is freed in ReleaseTransfer. COPYPOSTFIELDS makes libcurl keep
    // its own copy of the text, so postFields may change once set-up has ended.
    if (form && curl_easy_setopt(easy, CURLOPT_MIMEPOST, form) != CURLE_OK) return 1;
    // Set after the form, so the URL-form body is the one sent when both exist.
    if (!postFields.empty() && curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, postFields.c_str()) != CURLE_OK)
        return 1;
    return 0;
}

// A multipart part whose bytes libcurl reads from the stream; fileName may be null.
void CPostByCurl::AddStreamPart(const PostItem& item, const char* fileName) {
    // The form is created on the first stream part and is reused for the rest of the run.
    if (!form) form = curl_mime_init(easyHandle);
    curl_mimepart* part = form ? curl_mime_addpart(form) : nullptr;
    if (!part) return;
    curl_off_t size = 0;
    if (item.stream) {
        // The size comes from seeking to the end and back to the start, and a negative Tell gives
        // 0. Example: a 5 MiB file yields 5242880.
        item.stream->Seek(0, 2);
        int64_t end = item.stream->Tell();
        item.stream->Seek(0, 0);
        size = end > 0 ? curl_off_t(end) : 0;
    }
    curl_mime_name(part, item.name.c_str());
    // No free callback is given, so libcurl never deletes the stream; the stream must live until
    // the transfer ends.
    curl_mime_data_cb(part, size, &CHttpRequestByCurl::OnRead, &CHttpRequestByCurl::OnSeek, nullptr, item.stream);
    if (fileName) curl_mime_filename(part, fileName);
    curl_mime_type(part, "application/octet-stream");
}

void CPostByCurl::AddFormField(const PostItem& item) {
    if (!item.fileName.empty()) {
        AddStreamPart(item, nullptr);
        return;
    }
    // Example: items a with value 1, then b with value 2, give "a=1&b=2".
    if (!postFields.empty()) postFields += '&';
    postFields += item.name;
    postFields += '=';
    // A null stream leaves the value empty, as in "a=".
    if (!item.stream) return;
    char chunk[1024];
    // The value is read from the stream's current position until Eof or a read of zero bytes.
    while (!item.stream->Eof()) {
        size_t n = item.stream->Read(chunk, 1, sizeof chunk);
        if (n == 0) break;
        postFields.append(chunk, n);
    }
}

}  // namespace HttpRequestByCURL
