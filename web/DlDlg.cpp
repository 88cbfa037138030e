#include "web/DlDlg.h"

#include <CEGUI/CEGUI.h>
#include <curl/curl.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>
#include <type_traits>

#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Thread.h"
#include "base/TextConv.h"
#include "base/TimerManager.h"
#include "shell/WindowLoad.h"
#include "shell/WindowPath.h"

// One start request's transfer, shared by the downloader, its transfer thread and the
// tasks queued for the main thread, so that each keeps what it needs for as long as it
// needs it. The owner is reached only under ownerLock, and not at all once it let go.
struct DownloadRun : std::enable_shared_from_this<DownloadRun> {
    std::mutex ownerLock;
    CDlDlg* owner = nullptr;

    std::vector<DownloadItem> items;
    bool toFile = false;           // write function: WriteToFile, else WriteToBody
    bool withWindow = false;       // progress window and its progress function
    std::string parentWindow;
    DownloadCallback onComplete = nullptr;
    DownloadLimits limits;

    // Transfer thread only, until the run has ended.
    std::string body;
    FILE* file = nullptr;
    uint8_t succeeded = 0;

    std::atomic<bool> cancel{false};
    std::atomic<float> progress{0.0f};
    std::atomic<bool> progressQueued{false};
    std::mutex textLock;
    std::string statusText;        // UTF-8, the window's file line
};

static_assert(std::is_same<curl_off_t, int64_t>::value, "progress function signature");

namespace {

const char* const kLayout = "UrlDownloadDlg.layout";
const char* const kWindowName = "UrlDownloadDlg";
const char* const kFileLine = "UrlDownloadDlg/CurDownloadFile";
const char* const kProgressBar = "UrlDownloadDlg/PBar";
const char* const kCancelButton = "UrlDownloadDlg/Cancel";

// The progress window: at most one in the program, shown for one run. Main thread only,
// except `open`, which start requests on any thread read.
struct ProgressWindow {
    CEGUI::Window* root = nullptr;
    std::shared_ptr<DownloadRun> run;
    std::string shownParent;
};
ProgressWindow g_window;
// The run that holds the progress window, from its start request until the window's
// close task: a second request with a parent window is refused meanwhile.
std::atomic<DownloadRun*> g_windowClaim{nullptr};

// Work for the main thread, in the order it was posted. One timer callback drains the
// queue, so a later post replacing the pending timer loses nothing.
std::mutex g_tasksLock;
std::deque<std::function<void()>> g_tasks;

void RunMainThreadTasks(TimerArg) {
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard<std::mutex> guard(g_tasksLock);
            if (g_tasks.empty()) return;
            task = std::move(g_tasks.front());
            g_tasks.pop_front();
        }
        task();
    }
}

void PostToMainThread(std::function<void()> task) {
    {
        std::lock_guard<std::mutex> guard(g_tasksLock);
        g_tasks.push_back(std::move(task));
    }
    AddTimer(&RunMainThreadTasks, 0, 1, 1, 0);
}

// The window is forgotten when CEGUI destroys it, with its parent or by us.
bool Alive(const CEGUI::Window* window) { return window != nullptr; }

bool OnProgressWindowDestroyed(const CEGUI::EventArgs& args) {
    if (static_cast<const CEGUI::WindowEventArgs&>(args).window == g_window.root) g_window.root = nullptr;
    return false;
}

CEGUI::Window* WindowPart(const char* path) {
    if (!Alive(g_window.root) || !g_window.root->isChild(path)) return nullptr;
    return g_window.root->getChild(path);
}

bool ShownFor(const std::shared_ptr<DownloadRun>& run) {
    return g_window.run == run && Alive(g_window.root);
}

// UTF-8 text cut to at most `limit` bytes at a character boundary.
std::string CutUtf8(std::string text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

// The window's file line for a target path: "正在下载文件 <name>", or nothing when the path
// has no folder part.
std::string FileLineFor(const char* localPath) {
    const char* slash = std::strrchr(localPath, '/');
    const char* backslash = std::strrchr(localPath, '\\');
    const char* cut = slash > backslash ? slash : backslash;
    if (!cut) return std::string();
    const std::u16string name = platform::BytesToUtf16(cut + 1, std::strlen(cut + 1),
                                                       platform::kCodePageAnsi);
    return CutUtf8(u8"正在下载文件 " + U16ToUtf8(name), kDownloadTextSize - 1);
}

// A target path that names a file and cannot climb out of the folder it names.
bool UsableLocalPath(const char* path) {
    if (!path[0]) return true;  // a fetch into memory; such an item fails once data arrives
    std::string part;
    for (const char* p = path;; ++p) {
        if (*p == '/' || *p == '\\' || *p == '\0') {
            if (part == "..") return false;
            if (*p == '\0') return platform::IsPlainFileName(part);
            part.clear();
        } else {
            part += *p;
        }
    }
}

template <size_t N>
bool CopyText(char (&field)[N], const std::string& text) {
    if (text.size() >= N) return false;
    std::memcpy(field, text.c_str(), text.size() + 1);
    return true;
}

}  // namespace

bool MakeDownloadItem(DownloadItem& item, const std::string& url, const std::string& folder,
                      const std::string& fileName) {
    if (!platform::IsPlainFileName(fileName) || fileName.find('\\') != std::string::npos)
        return false;
    std::string path = folder;
    if (!path.empty() && path.back() != '/') path += '/';
    path += fileName;
    DownloadItem made;
    if (!CopyText(made.url, url) || !CopyText(made.localPath, path)) return false;
    item = made;
    return true;
}

CDlDlg::CDlDlg() = default;

CDlDlg::~CDlDlg() {
    if (busy_.load()) Cancel();
    std::shared_ptr<DownloadRun> run = CurrentRun();
    if (run) {
        std::lock_guard<std::mutex> guard(run->ownerLock);
        run->owner = nullptr;
    }
}

void CDlDlg::SetLimits(const DownloadLimits& limits) {
    std::lock_guard<std::mutex> guard(lock_);
    limits_ = limits;
}

std::shared_ptr<DownloadRun> CDlDlg::CurrentRun() {
    std::lock_guard<std::mutex> guard(lock_);
    return current_;
}

bool CDlDlg::HttpGet(const char* url, char* output, int32_t size, DownloadCallback callback,
                     int32_t flags) {
    if (flags & kDlCancelFirst) Cancel();
    DownloadItem item;
    // A cut address would fetch something else.
    if (!url || !CopyText(item.url, url)) return false;
    auto run = std::make_shared<DownloadRun>();
    run->toFile = false;
    run->onComplete = callback;
    run->items.push_back(item);
    return Start(std::move(run), flags, output, size);
}

bool CDlDlg::HttpGetFirst(const std::vector<DownloadItem>& items, char* output, int32_t size,
                          DownloadCallback callback, int32_t flags) {
    if (items.empty()) return false;
    return HttpGet(items.front().url, output, size, callback, flags);
}

bool CDlDlg::Download(const std::vector<DownloadItem>& items, DownloadCallback callback,
                      const char* parentWindow, int32_t flags) {
    if (flags & kDlCancelFirst) Cancel();
    if (items.empty()) return false;
    for (const DownloadItem& item : items) {
        if (!std::memchr(item.url, 0, sizeof item.url) ||
            !std::memchr(item.localPath, 0, sizeof item.localPath) ||
            !UsableLocalPath(item.localPath))
            return false;
    }
    auto run = std::make_shared<DownloadRun>();
    run->toFile = true;
    run->withWindow = parentWindow != nullptr;
    if (run->withWindow) {
        DownloadRun* none = nullptr;
        if (!g_windowClaim.compare_exchange_strong(none, run.get())) return false;
        run->parentWindow = parentWindow;
    }
    run->onComplete = callback;
    run->items = items;
    if (Start(run, flags, nullptr, 0)) return true;
    DownloadRun* mine = run.get();
    g_windowClaim.compare_exchange_strong(mine, nullptr);
    return false;
}

bool CDlDlg::Start(std::shared_ptr<DownloadRun> runToStart, int32_t flags, char* output,
                   int32_t size) {
    // The test and the setting of busy are one step, so two quick requests cannot both pass.
    if (busy_.exchange(true)) return false;
    std::shared_ptr<DownloadRun> run = std::move(runToStart);
    run->owner = this;
    {
        std::lock_guard<std::mutex> guard(lock_);
        run->limits = limits_;
        current_ = run;
    }
    if (run->toFile) state_.store(kDlStarted);
    succeeded_.store(0);

    if (flags & kDlAsync) {
        try {
            platform::StartThread("download", [run] { TransferThread(run); }).detach();
        } catch (const std::system_error&) {
            {
                std::lock_guard<std::mutex> guard(lock_);
                current_.reset();
            }
            busy_.store(false);
            return false;
        }
        return true;
    }
    const bool ok = TransferThread(run) != 0;
    if (output && size >= 1) {
        const size_t n = std::min(run->body.size(), size_t(size - 1));
        std::memcpy(output, run->body.data(), n);
        output[n] = '\0';
        output[size - 1] = '\0';
    }
    return ok;
}

uint8_t CDlDlg::TransferThread(const std::shared_ptr<DownloadRun>& run) {
    DownloadRun& r = *run;
    CURL* curl = nullptr;
    // The ".tmp" file of the item under way until it has replaced its target: whatever ends
    // the run before that (a failure, a bad status, a cancel, a time-out) removes it, so a
    // failed download leaves nothing in the target's folder.
    std::string unfinished;
    r.succeeded = 0;
    try {
        for (const DownloadItem& item : r.items) {
            if (r.cancel.load()) break;
            curl = curl_easy_init();
            std::string tmpPath;
            if (item.localPath[0]) {
                tmpPath = std::string(item.localPath) + ".tmp";
                if (r.file) std::fclose(r.file);
                r.file = std::fopen(tmpPath.c_str(), "wb");
                if (!r.file) break;
                unfinished = tmpPath;
                std::string line = FileLineFor(item.localPath);
                if (!line.empty()) {
                    {
                        std::lock_guard<std::mutex> guard(r.textLock);
                        r.statusText = std::move(line);
                    }
                    if (r.withWindow) PostToMainThread([run] { SetCurrentFileText(run); });
                }
            }
            if (!curl) break;

            curl_easy_setopt(curl, CURLOPT_URL, item.url);
            curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
            curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
            curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, r.toFile ? &WriteToFile : &WriteToBody);
            curl_easy_setopt(curl, CURLOPT_WRITEDATA, &r);
            curl_easy_setopt(curl, CURLOPT_TIMEOUT,
                             r.withWindow ? r.limits.timeoutWithWindowSec : r.limits.timeoutSec);
            curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
            curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, r.limits.lowSpeedBytes);
            curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, r.limits.lowSpeedSec);
            curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
            if (r.withWindow) PostToMainThread([run] { ShowProgressWindow(run); });
            // Every transfer gets the progress function: it is how a cancel ends it.
            r.progress.store(0.0f);
            curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
            curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &UpdateProgressBar);
            curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &r);

            if (curl_easy_perform(curl) != CURLE_OK) break;
            long status = 404;
            if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK ||
                status != 200) {
                r.body.clear();
                break;
            }
            curl_easy_cleanup(curl);
            curl = nullptr;
            if (r.file) {
                // Only a complete file replaces the target, in one step.
                const bool closed = std::fclose(r.file) == 0;
                r.file = nullptr;
                if (!closed || r.cancel.load() ||
                    std::rename(tmpPath.c_str(), item.localPath) != 0)
                    break;
                unfinished.clear();
            }
            if (&item == &r.items.back()) r.succeeded = 1;
        }
    } catch (...) {
        r.succeeded = 0;
    }
    if (r.file) {
        std::fclose(r.file);
        r.file = nullptr;
    }
    if (!unfinished.empty()) std::remove(unfinished.c_str());
    if (curl) curl_easy_cleanup(curl);
    const uint8_t outcome = r.succeeded;
    EndRun(run);
    return outcome;
}

void CDlDlg::EndRun(const std::shared_ptr<DownloadRun>& run) {
    {
        std::lock_guard<std::mutex> guard(run->ownerLock);
        CDlDlg* owner = run->owner;
        if (!owner) return;  // left behind by Cancel: it has reported the run already
        owner->succeeded_.store(run->succeeded);
        if (run->withWindow) PostToMainThread([run] { CloseProgressWindow(run); });
        owner->busy_.store(false);
    }
    if (run->withWindow)
        PostToMainThread([run] { NotifyCompletion(run); });
    else
        NotifyCompletion(run);
}

size_t CDlDlg::WriteToBody(char* bytes, size_t size, size_t count, void* data) {
    auto* r = static_cast<DownloadRun*>(data);
    if (!r) return 0;
    if (size * count > kMaxFetchedBody - r->body.size()) return 0;  // past the bound: a write error
    try {
        r->body.append(bytes, size * count);
    } catch (...) {
        return 0;  // libcurl ends the transfer with a write error
    }
    return size * count;
}

size_t CDlDlg::WriteToFile(char* bytes, size_t size, size_t count, void* data) {
    auto* r = static_cast<DownloadRun*>(data);
    if (!r || r->cancel.load() || !r->file) return 0;
    return std::fwrite(bytes, 1, size * count, r->file);
}

int CDlDlg::UpdateProgressBar(void* data, int64_t total, int64_t received, int64_t, int64_t) {
    auto* r = static_cast<DownloadRun*>(data);
    if (r->cancel.load()) return 1;  // libcurl ends the transfer (aborted by callback)
    if (!r->withWindow) return 0;
    const float progress = total > 0 ? float(double(received) / double(total)) : 0.0f;
    r->progress.store(progress);
    // One bar update waits in the queue at a time; it shows the latest value when it runs.
    if (!r->progressQueued.exchange(true)) {
        PostToMainThread([run = r->shared_from_this()] {
            run->progressQueued.store(false);
            if (!ShownFor(run)) return;
            if (auto* bar = dynamic_cast<CEGUI::ProgressBar*>(WindowPart(kProgressBar)))
                bar->setProgress(run->progress.load());
        });
    }
    return 0;
}

void CDlDlg::NotifyCompletion(const std::shared_ptr<DownloadRun>& run) {
    DownloadResult result;
    {
        std::lock_guard<std::mutex> guard(run->ownerLock);
        result.downloader = run->owner;
    }
    // A downloader that is gone (or gave the run up) has no one to tell.
    if (!run->onComplete || !result.downloader) return;
    result.succeeded = run->succeeded;
    result.text = run->body;
    run->onComplete(&result);
}

void CDlDlg::ShowProgressWindow(const std::shared_ptr<DownloadRun>& run) {
    if (run->cancel.load() || run->parentWindow.empty() || g_windowClaim.load() != run.get() ||
        Alive(g_window.root))
        return;
    CEGUI::Window* parent = FindWindow(run->parentWindow.c_str());
    if (!parent) return;
    CEGUI::Window* root = nullptr;
    try {
        root = LoadLayoutUnder(parent, kLayout);
    } catch (const CEGUI::Exception& e) {
        CEGUI::Logger::getSingleton().logEvent(
            CEGUI::String("ShowProgressWindow: ") + e.getMessage(), CEGUI::Errors);
        return;
    }
    if (!root) return;  // another run's window
    g_window.root = root;
    root->subscribeEvent(CEGUI::Window::EventDestructionStarted, &OnProgressWindowDestroyed);
    g_window.run = run;
    g_window.shownParent = run->parentWindow;
    root->activate();
    if (CEGUI::Window* cancel = WindowPart(kCancelButton))
        cancel->subscribeEvent(CEGUI::PushButton::EventClicked, &CDlDlg::OnCancelClicked);
    // The first file's line was set before the window existed.
    SetCurrentFileText(run);
    std::lock_guard<std::mutex> guard(run->ownerLock);
    if (run->owner) run->owner->state_.store(kDlWindowShown);
}

void CDlDlg::SetCurrentFileText(const std::shared_ptr<DownloadRun>& run) {
    if (!ShownFor(run)) return;
    CEGUI::Window* line = WindowPart(kFileLine);
    if (!line) return;
    std::string text;
    {
        std::lock_guard<std::mutex> guard(run->textLock);
        text = run->statusText;
    }
    if (!text.empty()) line->setText(reinterpret_cast<const CEGUI::utf8*>(text.c_str()));
}

void CDlDlg::CloseProgressWindow(const std::shared_ptr<DownloadRun>& run) {
    if (g_window.run == run) {
        if (Alive(g_window.root)) {
            g_window.root->activate();
            if (CEGUI::Window* parent = g_window.root->getParent())
                parent->removeChild(g_window.root);
            CEGUI::WindowManager::getSingleton().destroyWindow(g_window.root);
        }
        g_window = ProgressWindow();
    }
    DownloadRun* mine = run.get();
    g_windowClaim.compare_exchange_strong(mine, nullptr);
    std::lock_guard<std::mutex> guard(run->ownerLock);
    if (run->owner) run->owner->state_.store(kDlWindowClosed);
}

bool CDlDlg::OnCancelClicked(const CEGUI::EventArgs&) {
    std::shared_ptr<DownloadRun> run = g_window.run;
    CDlDlg* owner = nullptr;
    if (run) {
        std::lock_guard<std::mutex> guard(run->ownerLock);
        owner = run->owner;
    }
    if (owner) owner->Cancel();
    return true;
}

void CDlDlg::Cancel() {
    state_.store(kDlCancelRequested);
    std::shared_ptr<DownloadRun> run = CurrentRun();
    if (!run || !busy_.load()) return;
    run->cancel.store(true);
    for (int poll = 0; poll < 500 && busy_.load(); ++poll) platform::SleepMs(10);
    {
        std::lock_guard<std::mutex> guard(run->ownerLock);
        if (!busy_.load() || run->owner != this) return;
        // Still running (stuck where libcurl does not call back): let it finish alone.
        run->owner = nullptr;
        busy_.store(false);
    }
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (current_ == run) current_.reset();
    }
    if (run->withWindow) PostToMainThread([run] { CloseProgressWindow(run); });
    if (run->onComplete) {
        DownloadResult result;
        result.downloader = this;
        run->onComplete(&result);
    }
}
