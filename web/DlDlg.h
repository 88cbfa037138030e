// CDlDlg: the program's HTTP download engine over libcurl's easy interface, with the
// progress window "UrlDownloadDlg" for file downloads that name a parent window.
//
// Each user owns one downloader; it runs one transfer at a time, either on the caller's
// thread or (flag kDlAsync) on a thread of its own. A text fetch (HttpGet) collects the
// body in memory; a file download (Download) writes each item to "<localPath>.tmp" and
// renames that over the target only after a complete transfer with HTTP status 200, so a
// target file is either the old one or the whole new one; a run that ends otherwise removes
// the ".tmp" file. Redirects are followed and the final status counts; only http and https
// are fetched.
//
// Completion: the callback gets a DownloadResult that lives for the call only. Without a
// progress window it runs on the transfer thread (or the caller's thread for synchronous
// runs); with one it runs on the main thread, after the window has closed. Every piece of
// work for the main thread goes through one ordered queue drained by a one-shot timer on
// channel 0, so results of several downloaders finishing together are all delivered.
//
// libcurl's global state must be initialised before the first transfer (the main object
// does it at start-up).
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace CEGUI {
class EventArgs;
}

constexpr size_t kDownloadTextSize = 260;
// Largest body a fetch into memory keeps: every text the program fetches is a few
// kilobytes, so a longer one fails rather than grow without end.
constexpr size_t kMaxFetchedBody = size_t(1) << 20;

// A plain record, copied by value: the address and the target file (empty for a fetch
// into memory). Both texts are NUL-terminated narrow (GBK) text.
struct DownloadItem {
    char url[kDownloadTextSize] = {};
    char localPath[kDownloadTextSize] = {};
};
static_assert(sizeof(DownloadItem) == 520, "a download item is two 260-byte texts");

// Fills an item for the file `fileName` (a name from outside, e.g. a server's list) in
// `folder`; false, item untouched, when the name is not a single plain name or either
// text does not fit.
bool MakeDownloadItem(DownloadItem& item, const std::string& url, const std::string& folder,
                      const std::string& fileName);

class CDlDlg;

struct DownloadResult {
    uint8_t succeeded = 0;      // 1 when every item of the run came through
    std::string text;           // the fetched body (text fetches); empty after a bad status
    CDlDlg* downloader = nullptr;
};
using DownloadCallback = void (*)(DownloadResult* result);

// Flags of the start requests.
constexpr int32_t kDlAsync = 1;        // run on a new thread, return true at once
constexpr int32_t kDlCancelFirst = 2;  // Cancel() a running transfer first

// Time limits of one transfer. Tests shorten them; the program keeps the defaults.
struct DownloadLimits {
    long timeoutWithWindowSec = 1200;  // whole transfer, progress-window downloads
    long timeoutSec = 10;              // whole transfer, every other fetch
    long lowSpeedBytes = 1024;         // give up below this many bytes per second ...
    long lowSpeedSec = 30;             // ... kept up for this long
};

// Progress window states (State()).
constexpr uint32_t kDlStarted = 0;
constexpr uint32_t kDlWindowShown = 1;
constexpr uint32_t kDlCancelRequested = 2;
constexpr uint32_t kDlWindowClosed = 3;

struct DownloadRun;

class CDlDlg {
public:
    CDlDlg();
    // Ends a running transfer (as Cancel does) so that nothing refers to this object
    // afterwards; its callback is not called any more.
    ~CDlDlg();
    CDlDlg(const CDlDlg&) = delete;
    CDlDlg& operator=(const CDlDlg&) = delete;

    // Fetches url into memory; a body longer than kMaxFetchedBody fails the fetch. False
    // when a transfer is running (or, asynchronous, the thread cannot start). Asynchronous: true at once. Synchronous: the outcome; then
    // min(body length, size - 1) bytes are copied to output and terminated, also after a
    // failure (an empty text after a bad status); null output or size < 1 copies nothing.
    bool HttpGet(const char* url, char* output, int32_t size, DownloadCallback callback,
                 int32_t flags);
    // HttpGet of the first item's url; false for an empty list.
    bool HttpGetFirst(const std::vector<DownloadItem>& items, char* output, int32_t size,
                      DownloadCallback callback, int32_t flags);
    // Fetches every item into its file, in order; the first failure ends the run (files of
    // earlier items stay, the failed item's target is untouched and its ".tmp" file gone). With a parent window name
    // (a path under the root window, or the root's name) the progress window opens there.
    // False, without a callback, when a transfer is running, the list is empty, a target
    // path is unusable (empty last part, or a ".." part) or, with a parent name, a progress
    // window is open anywhere.
    bool Download(const std::vector<DownloadItem>& items, DownloadCallback callback,
                  const char* parentWindow, int32_t flags);
    // Asks the running transfer to stop (libcurl ends it at its next progress call) and
    // waits up to about 5 s for it. A transfer that has still not ended is left to finish
    // on its own: it no longer touches this object; its window closes and the callback
    // reports failure now. Without a transfer it only sets the state.
    void Cancel();

    bool IsBusy() const { return busy_.load(); }
    uint32_t State() const { return state_.load(); }
    uint8_t Succeeded() const { return succeeded_.load(); }
    void SetLimits(const DownloadLimits& limits);

    // The progress window's Cancel button.
    static bool OnCancelClicked(const CEGUI::EventArgs& args);

private:
    bool Start(std::shared_ptr<DownloadRun> run, int32_t flags, char* output, int32_t size);
    std::shared_ptr<DownloadRun> CurrentRun();

    static uint8_t TransferThread(const std::shared_ptr<DownloadRun>& run);
    static size_t WriteToBody(char* bytes, size_t size, size_t count, void* run);
    static size_t WriteToFile(char* bytes, size_t size, size_t count, void* run);
    static int UpdateProgressBar(void* run, int64_t total, int64_t received, int64_t,
                                 int64_t);
    static void EndRun(const std::shared_ptr<DownloadRun>& run);
    static void NotifyCompletion(const std::shared_ptr<DownloadRun>& run);
    static void ShowProgressWindow(const std::shared_ptr<DownloadRun>& run);
    static void SetCurrentFileText(const std::shared_ptr<DownloadRun>& run);
    static void CloseProgressWindow(const std::shared_ptr<DownloadRun>& run);

    std::atomic<bool> busy_{false};
    std::atomic<uint32_t> state_{kDlStarted};
    std::atomic<uint8_t> succeeded_{0};
    DownloadLimits limits_;
    std::mutex lock_;                     // guards current_ and limits_
    std::shared_ptr<DownloadRun> current_;
};
