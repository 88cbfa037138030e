/*
 * Runs the chooser's background jobs for custom games and the download of missing archives. A core
 * test runs BuildInitFile for one game on a detached thread. A core scan tries each libkormain
 * library in turn on an unknown archive until one returns 0. Both report progress through the
 * shared atomics and an animation timer, then pass their outcome to the main thread through a
 * timer to InjectTestResult or InjectScanResult. The scan's record goes through a mutex-guarded
 * mailbox into g_coreScanRecord; the name box then edits it, and OnGameNameAnswer adds it as a
 * custom game.
 */
#include "ui/entry/ChsGameInternal.h"

#include <CEGUI/CEGUI.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "emuvs/CoreLoader.h"
#include "emuvs/InitState.h"
#include "platform/CodePage.h"
#include "platform/Paths.h"
#include "platform/Thread.h"
#include "shell/MsgBox.h"
#include "shell/WindowPath.h"
#include "ui/entry/CustomGameList.h"
#include "ui/entry/EntryFlow.h"
#include "ui/entry/GameLoading.h"
#include "web/DlDlg.h"
#include "web/WebEndpoints.h"

// The animation timers remove themselves once they see this below zero.
std::atomic<int32_t> g_testAnimTick{-1};
std::atomic<int32_t> g_scanTotal{0};
std::atomic<int32_t> g_scanCurrent{0};
CoreScanRecord g_coreScanRecord = {};

namespace {

// A finished scan's record on its way to the main thread. A scan works on a record of its
// own and hands it over here, so a new scan never writes what the window still reads.
std::mutex g_scanMailLock;
CoreScanRecord g_scanMail = {};

// The game whose core test runs: the custom game records are the main thread's, so the
// test's outcome is written into its record there.
CatalogueRow g_testedGame{};
// Set only by a started test. InjectTestResult writes a record only while it is set.
bool g_testRunning = false;

// The copy is made under the lock. The timer then gets the address of g_coreScanRecord, not of the
// mailbox, so the main thread copies the mail into its own record.
void PostScanResult(const CoreScanRecord& record) {
    {
        std::lock_guard<std::mutex> lock(g_scanMailLock);
        g_scanMail = record;
    }
    AddTimer(&ChsGameDlg::InjectScanResult, reinterpret_cast<TimerArg>(&g_coreScanRecord), 1, 1, 0);
}

constexpr char kCoreFilePrefix[] = "libkormain";
constexpr char kCoreFileEnding[] = ".so";
constexpr int32_t kAnimStart = 100;

void SetError(const std::u16string& text) {
    if (CEGUI::Window* w = FindWindow(kChsErrorPath)) w->setText(CeguiText(text));
}

void EnableChooser() {
    if (CEGUI::Window* w = FindWindow(kChsGameRoot)) w->setEnabled(true);
    // The work is over: Escape leaves the chooser again.
    g_loadAnimTick = -1;
}

void ShowProgress(double value) {
    if (auto* bar = static_cast<CEGUI::ProgressBar*>(FindWindow(kChsProgressPath)))
        bar->setProgress(float(std::min(1.0, value)));
}

// CEGUI exceptions are logged with the calling function's name instead of leaving the timer
// callback.
void Animate(const std::u16string& text, const char* name) {
    try {
        SetError(text);
        ShowProgress(g_loadProgress.load());
    } catch (const CEGUI::Exception& e) {
        CEGUI::Logger::getSingleton().logEvent(e.getMessage() + name + "() in ChsGameDlg", CEGUI::Standard);
    } catch (...) {
        CEGUI::Logger::getSingleton().logEvent(CEGUI::String("unknown Error ") + name + "() in ChsGameDlg",
                                               CEGUI::Standard);
    }
}

// Truncates to units - 1 and always terminates, so units must be at least 1.
void CopyText(char16_t* out, size_t units, const std::u16string& text) {
    const size_t n = std::min(text.size(), units - 1);
    std::copy(text.begin(), text.begin() + n, out);
    out[n] = 0;
}

}  // namespace

// Accepts "libkormain.so" as suffix "" and "libkormain?.so" with one ASCII byte as the suffix, so
// "libkormainb.so" gives u"b" and "libkormain10.so" is skipped. An iterator error ends the list
// with what was found so far.
std::vector<CoreLibrary> ListCoreLibraries() {
    std::vector<CoreLibrary> libraries;
    const std::string prefix = kCoreFilePrefix;
    const std::string ending = kCoreFileEnding;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(std::filesystem::current_path(ec), ec);
         !ec && it != std::filesystem::directory_iterator() && libraries.size() < kMaxCoreLibraries;
         it.increment(ec)) {
        std::error_code typeError;
        // If the type cannot be read, is_directory returns false and the entry is checked as a
        // file.
        if (it->is_directory(typeError)) continue;
        const std::string file = it->path().filename().string();
        if (file.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string rest = file.substr(prefix.size());
        if (rest == ending)
            libraries.push_back({u""});
        else if (rest.size() == ending.size() + 1 && rest.compare(1, std::string::npos, ending) == 0 &&
                 uint8_t(rest[0]) < 0x80)
            libraries.push_back({std::u16string(1, char16_t(rest[0]))});
    }
    return libraries;
}

namespace ChsGameDlg {

// Sets, not adds, the progress, capped at 1.
int OnTestProgress(double total) {
    g_loadProgress = std::min(1.0, total);
    return 0;
}

// Runs on its own thread. Setting the tick to -1 before removing the timer also stops a tick that
// is already due.
uint32_t TestGameThread(const CatalogueRow& game) {
    g_testAnimTick = kAnimStart;
    g_loadProgress = 0.0;
    AddTimer(&TestGameInject, 0, 100, 0, 0);
    const uint32_t outcome = BuildInitFile(game.romName ? game.romName : u"", game.coreSuffix, &OnTestProgress);
    g_testAnimTick = -1;
    RemoveTimer(&TestGameInject, 0);
    AddTimer(&InjectTestResult, outcome, 1, 1, 0);
    return outcome;
}

// The game is copied both into g_testedGame and into the thread's lambda. If the thread cannot
// start, outcome 1 is posted with g_testRunning false, so no record changes.
void StartTestGameThread(const CatalogueRow& game) {
    try {
        g_testedGame = game;
        g_testRunning = true;
        platform::StartThread("core-test", [game] { TestGameThread(game); }).detach();
    } catch (const std::system_error&) {
        g_testRunning = false;
        AddTimer(&InjectTestResult, 1, 1, 1, 0);
    }
}

// The record is updated before the window check, so the outcome is kept even when the chooser has
// closed. changed is set only when the state differs. Outcome 0 clicks OK again; any other outcome
// shows the core's error and gives the chooser back.
void InjectTestResult(TimerArg outcome) {
    if (g_testRunning) {
        g_testRunning = false;
        if (CustomGameRecord* record = CustomRecordOf(g_testedGame)) {
            const int32_t state = outcome == 0 ? 1 : -1;
            if (record->testState != state) {
                record->testState = state;
                record->changed = 1;
            }
        }
    }
    if (!IsChsGameWindowOpen()) return;
    g_loadProgress = 1.0;
    ShowProgress(1.0);
    if (outcome == 0) {
        FireClick(kChsOkPath);
        SetError(u"");
        return;
    }
    SetError(GetCoreErrorText());
    EnableChooser();
}

// OK with a record resets it to untested, marks it changed and clicks OK again. Any other answer
// clears the error line and gives the chooser back.
void OnRetryTestAnswer(uint32_t button, uintptr_t argument) {
    auto* record = reinterpret_cast<CustomGameRecord*>(argument);
    if (button == kMsgBoxResultOk && record) {
        record->testState = 0;
        record->changed = 1;
        FireClick(kChsOkPath);
        return;
    }
    SetError(u"");
    EnableChooser();
}

// Works on a local record. No libraries, or an archive name of 32 units or more (no room for the
// terminator), fails at once with a fixed text and runs no core.
uint32_t ScanCoresThread(const std::u16string& archive) {
    CoreScanRecord r{};
    const std::vector<CoreLibrary> libraries = ListCoreLibraries();
    if (libraries.empty()) {
        r.result = 1;
        CopyText(r.errorText, kScanErrorUnits, u"未找到有效内核");
    } else if (archive.size() >= kScanRomUnits) {
        r.result = 1;
        CopyText(r.errorText, kScanErrorUnits, u"游戏文件名过长");
    } else {
        CopyText(r.romName, kScanRomUnits, archive);
        g_testAnimTick = kAnimStart;
        g_loadProgress = 0.0;
        g_scanTotal = int32_t(libraries.size());
        g_scanCurrent = 1;
        AddTimer(&ScanGameInject, 0, 100, 0, 0);
        for (size_t i = 0; i < libraries.size(); ++i) {
            g_scanCurrent = int32_t(i + 1);
            g_loadProgress = 0.0;
            // Each try stores its suffix and the core's error text, so a failed scan reports the
            // last library tried.
            r.result = BuildInitFile(r.romName, libraries[i].suffix.c_str(), &OnTestProgress);
            CopyText(r.coreSuffix, std::size(r.coreSuffix), libraries[i].suffix);
            CopyText(r.errorText, kScanErrorUnits, GetCoreErrorText());
            if (r.result == 0) break;
        }
        g_testAnimTick = -1;
        RemoveTimer(&ScanGameInject, 0);
    }
    PostScanResult(r);
    return r.result;
}

// A failed thread start posts a failure record whose error text is empty.
void StartScanCoresThread(const std::u16string& archive) {
    try {
        platform::StartThread("core-scan", [archive] { ScanCoresThread(archive); }).detach();
    } catch (const std::system_error&) {
        CoreScanRecord failed{};
        failed.result = 1;
        PostScanResult(failed);
    }
}

// A closed window leaves the mail untaken. On success the name box writes up to kScanTitleUnits
// units into the record's title, and the same pointer reaches OnGameNameAnswer.
void InjectScanResult(TimerArg argument) {
    if (!IsChsGameWindowOpen()) return;
    auto* r = reinterpret_cast<CoreScanRecord*>(argument);  // g_coreScanRecord: the main thread's
    {
        std::lock_guard<std::mutex> lock(g_scanMailLock);
        *r = g_scanMail;
    }
    g_loadProgress = 1.0;
    ShowProgress(1.0);
    if (r->result == 0) {
        SetError(u"");
        ShowMsgBox(FindWindow(kChsGameFrame), u"请输入游戏显示名", u"", r->title, int32_t(kScanTitleUnits),
                   kMsgBoxOk | kMsgBoxExit | kMsgBoxAnswer | kMsgBoxFocus, -1, -1, &OnGameNameAnswer,
                   argument);
        return;
    }
    SetError(r->errorText);
    EnableChooser();
}

// An empty title or another button adds nothing. A successful add rebuilds the game lists with the
// new ROM preselected.
void OnGameNameAnswer(uint32_t button, uintptr_t argument) {
    auto* r = reinterpret_cast<CoreScanRecord*>(argument);
    if (button == kMsgBoxResultOk && r && r->title[0]) {
        if (AddCustomGame(r->romName, r->coreSuffix, r->title)) {
            RebuildGameLists(r->romName);
            SetError(u"添加成功");
        } else {
            SetError(u"未知错误，添加失败");
        }
    } else {
        SetError(u"未输入游戏名，添加失败");
    }
    EnableChooser();
}

// Advances the counter on each tick until the test sets it below zero, then removes itself.
void TestGameInject(TimerArg) {
    if (g_testAnimTick < 0) {
        RemoveTimer(&TestGameInject, 0);
        return;
    }
    Animate(BusyText(u"正在测试中... %s", ++g_testAnimTick), "TestGameInject");
}

void ScanGameInject(TimerArg) {
    if (g_testAnimTick < 0) {
        RemoveTimer(&ScanGameInject, 0);
        return;
    }
    char counts[32];
    // For example the second of five libraries shows " 2/ 5 ".
    std::snprintf(counts, sizeof counts, "%2d/%2d ", int(g_scanCurrent), int(g_scanTotal));
    const std::u16string prefix = platform::BytesToUtf16(counts, std::strlen(counts), platform::kCodePageUtf8);
    Animate(BusyText(prefix + u"正在测试中... %s", ++g_testAnimTick), "ScanGameInject");
}

// Does nothing without a selected game; the row's address is the message box argument.
bool OnDownloadClicked(const CEGUI::EventArgs&) {
    const CatalogueRow* game = GetSelectedGame();
    if (!game) return true;
    ShowMsgBox(FindWindow(kChsGameRoot), u"缺少文件", u"缺少游戏文件是否下载？", nullptr, 0,
               kMsgBoxOk | kMsgBoxExit, -1, -1, &OnDownloadAnswer, reinterpret_cast<uintptr_t>(game));
    return true;
}

// A nonzero return from CheckGameRoms ends here without a download. Each archive marked missing is
// fetched from the list base followed by its UTF-8 name into the "ROMs" folder of the program
// folder.
void OnDownloadAnswer(uint32_t button, uintptr_t argument) {
    const auto* game = reinterpret_cast<const CatalogueRow*>(argument);
    if (button != kMsgBoxResultOk || !game || !game->romName) return;
    const char16_t* const* zips = nullptr;
    const uint32_t* missing = nullptr;
    uint32_t count = 0;
    if (CheckGameRoms(game->romName, nullptr, 0, &zips, &missing, &count, nullptr, 0)) return;
    const std::string folder = (platform::ProgramFolder() / "ROMs").string();
    std::string base;
    if (!FetchUrlBase(kUrlKeyRoms, base, 2048)) return;
    std::vector<DownloadItem> items;
    for (uint32_t i = 0; i < count && zips && zips[i]; ++i) {
        if (!missing[i]) continue;
        const std::u16string zip = zips[i];
        const std::string name = platform::Utf16ToBytes(zip.data(), zip.size(), platform::kCodePageUtf8);
        DownloadItem item;
        if (MakeDownloadItem(item, base + name, folder, name)) items.push_back(item);
    }
    // With nothing queued, the chooser stays enabled.
    if (items.empty()) return;
    if (CEGUI::Window* w = FindWindow(kChsGameRoot)) w->setEnabled(false);
    // A refused start has no completion: the dialog is given back at once.
    if (!LoadingDownloader().Download(items, &OnRomDownloadDone, "background_wnd", kDlAsync | kDlCancelFirst))
        if (CEGUI::Window* w = FindWindow(kChsGameRoot)) w->setEnabled(true);
}

// Gives the chooser back whatever the download's result.
void OnRomDownloadDone(DownloadResult*) {
    if (CEGUI::Window* w = FindWindow(kChsGameRoot)) w->setEnabled(true);
}

}  // namespace ChsGameDlg
