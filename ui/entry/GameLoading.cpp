/*
 * Loads a chosen game's emulator cores and enters one of its server channels, then hands the
 * outcome to the main thread. LoadingWorker runs on its own thread: it checks the ROMs, runs a
 * patch check when the server's name holds '#', loads the cores, points network slot 1 at the
 * server and enters the channel, answering code challenges. Every exit passes through Finish,
 * which stops the AuthInject animation timer and schedules InjectLoadResult to update the chooser.
 * Progress and the patch outcome are shared through atomics, and the verification list is shared
 * under g_checkLock. LaunchFileThread does the same load with no server and returns its result
 * directly.
 */
#include "ui/entry/GameLoading.h"
#include "ui/entry/ChsGameInternal.h"

#include <CEGUI/CEGUI.h>
#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "emuvs/CoreLoader.h"
#include "net/AccountMessages.h"
#include "net/MessageLayer.h"
#include "net/ResultCode.h"
#include "platform/CodePage.h"
#include "platform/Files.h"
#include "platform/Paths.h"
#include "platform/Thread.h"
#include "base/Checksums.h"
#include "base/Config.h"
#include "base/LaunchCommandLine.h"
#include "shell/MsgBox.h"
#include "shell/LiveLoop.h"
#include "shell/WindowPath.h"
#include "shell/WindowUtils.h"
#include "ui/entry/ChsGameDlg.h"
#include "ui/entry/CustomGameList.h"
#include "ui/entry/EntryFlow.h"
#include "ui/entry/LoginDlg.h"
#include "ui/entry/LoginReplies.h"
#include "ui/entry/PlayCounts.h"
#include "ui/game/PlayModeDispatch.h"
#include "ui/lobby/ChannelDlg.h"
#include "web/AvatarSystem.h"
#include "web/DlDlg.h"
#include "web/WebEndpoints.h"

// -1 while no channel is entered; Finish resets it on every result except LoadEntered.
int32_t g_currentChannelId = -1;
char16_t g_currentGameTitle[kCurrentTextUnits] = {};
char16_t g_currentServerName[kCurrentTextUnits] = {};
CatalogueRow g_currentGame = {};
ChannelEntry g_currentServer = {};

// Set only after a successful core load; while it is set, a new load reuses the cores and only
// fills the progress bar.
std::atomic<uint8_t> g_coresLoaded{0};
std::atomic<double> g_loadProgress{0.0};
// AuthInject keeps running only while this is 0 or more; -1 makes it remove itself.
std::atomic<int32_t> g_loadAnimTick{-1};
char16_t g_missingRomName[kMissingRomUnits] = {};
char16_t g_verifyAnswer[kVerifyAnswerUnits] = {};
// 0 while a patch check runs, 1 when it passed, 2 when it failed. It starts at 1, so no wait
// blocks before the first check.
std::atomic<int32_t> g_patchState{1};
std::atomic<uint8_t> g_patchRoomFlag{0};

CDlDlg& LoadingDownloader();

namespace {

// Buffer sizes for the HttpGet replies and the error line; the URL bases are read up to the first
// NUL of the reply.
constexpr size_t kUrlBaseBytes = 2048;
constexpr size_t kCustomGameBaseBytes = 260;
constexpr size_t kCheckTextBytes = 260;
constexpr size_t kLoadErrorUnits = 511;

std::mutex g_checkLock;  // the verification list: the worker fills it, the download's end reads it
std::vector<FileCheck> g_verificationList;

CDlDlg& LoadDownloader() { return LoadingDownloader(); }

std::string Utf8(const std::u16string& text) {
    return platform::Utf16ToBytes(text.data(), text.size(), platform::kCodePageUtf8);
}

// Names in addresses go in the system code page, percent-encoded.
std::string AddressName(const std::u16string& name) {
    return ChsGameDlg::PercentEncode(platform::Utf16ToBytes(name.data(), name.size(), platform::kCodePageGbk));
}

// Copies at most units-1 units and always writes a terminator, so `units` must be at least 1; a
// null text gives an empty string.
void CopyText(char16_t* out, size_t units, const char16_t* text) {
    size_t n = 0;
    for (; text && text[n] && n + 1 < units; ++n) out[n] = text[n];
    out[n] = 0;
}

// snprintf truncates a path longer than check.path to fit.
void AddCheck(const std::string& path, uint32_t expected) {
    FileCheck check{};
    std::snprintf(check.path, sizeof check.path, "%s", path.c_str());
    check.expected = expected;
    std::lock_guard<std::mutex> guard(g_checkLock);
    g_verificationList.push_back(check);
}

// An item whose URL or path would not fit with its terminator is dropped rather than truncated.
void AddDownload(std::vector<DownloadItem>& downloads, const std::string& url, const std::string& path) {
    DownloadItem item;
    if (url.size() >= sizeof item.url || path.size() >= sizeof item.localPath) return;
    std::memcpy(item.url, url.c_str(), url.size() + 1);
    std::memcpy(item.localPath, path.c_str(), path.size() + 1);
    downloads.push_back(item);
}

void SetError(const std::u16string& text) {
    if (CEGUI::Window* w = FindWindow(kChsErrorPath)) w->setText(CeguiText(text));
}

void EnableChooser() {
    if (CEGUI::Window* w = FindWindow(kChsGameRoot)) w->setEnabled(true);
}

void ShowProgress() {
    if (auto* bar = static_cast<CEGUI::ProgressBar*>(FindWindow(kChsProgressPath)))
        bar->setProgress(float(std::min(1.0, g_loadProgress.load())));
}

// Clears the flag with the unload, so the next load reads the cores again instead of reusing them.
void UnloadIfLoaded() {
    if (g_coresLoaded) {
        UnloadEmulatorCores();
        g_coresLoaded = 0;
    }
}

// Records the entered game in its custom-game record, as every successful load does.
void NoteCustomGameLoaded(const CatalogueRow& game, uint32_t checkValue) {
    if (game.gameId != kCustomCatalogueId) return;
    CustomGameRecord* record = CustomRecordOf(game);
    if (!record) return;
    record->testState = 1;
    if (record->checkValue != checkValue) record->checkValue = checkValue;
    ++record->playCount;
    record->changed = 1;
}

void SetCurrentGame(const CatalogueRow& game) {
    CopyText(g_currentRomName, kCurrentTextUnits, game.romName);
    CopyText(g_currentGameTitle, kCurrentTextUnits, game.displayName);
    // Only custom games get a check value; every other game stores 0.
    g_currentCustomGameValue = game.gameId == kCustomCatalogueId ? GetRomCheckValue() : 0;
    g_currentGame = game;
}

void ClearCurrentGame() {
    g_currentRomName[0] = 0;
    g_currentServerName[0] = 0;
    g_currentGameTitle[0] = 0;
}

// Waits for the patch check (it may end on the main thread, in the download's completion).
void WaitForPatchState() {
    while (g_patchState.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Stops the animation before scheduling the result, so no busy line is drawn after
// InjectLoadResult runs. Returns `result` so callers can write `return Finish(...)`.
uint32_t Finish(uint32_t result) {
    if (result != LoadEntered) g_currentChannelId = -1;
    g_loadAnimTick = -1;
    RemoveTimer(&ChsGameDlg::AuthInject, 0);
    AddTimer(&ChsGameDlg::InjectLoadResult, result, 1, 1, 0);
    return result;
}

}  // namespace

// Apart from the chooser's description fetches, which may run meanwhile.
CDlDlg& LoadingDownloader() {
    // Created on first use and never destroyed.
    static CDlDlg* downloader = new CDlDlg();
    return *downloader;
}

std::vector<FileCheck> PatchVerificationList() {
    std::lock_guard<std::mutex> guard(g_checkLock);
    // Returns a copy, so the caller can check the files without holding the lock.
    return g_verificationList;
}

namespace ChsGameDlg {

// The text between the first and second '#', read up to the first NUL or `units`. For example,
// "Room#kof#x" gives "kof", "Room#kof" gives "kof", and a name without '#' gives "".
std::u16string PatchNameOf(const char16_t* name, size_t units) {
    const std::u16string full(name, std::find(name, name + units, u'\0'));
    const size_t hash = full.find(u'#');
    if (hash == std::u16string::npos) return std::u16string();
    const size_t end = full.find(u'#', hash + 1);
    return full.substr(hash + 1, end == std::u16string::npos ? std::u16string::npos : end - hash - 1);
}

bool FetchUrlBase(const char* key, std::string& base, size_t size) {
    std::vector<char> text(size, '\0');
    const std::string address = UrlListAddress(key);
    // Fails on a refused fetch or an empty reply. The zero-filled buffer ends the text at the
    // reply's end.
    if (!LoadDownloader().HttpGet(address.c_str(), text.data(), int32_t(text.size()), nullptr, 0))
        return false;
    base = text.data();
    return !base.empty();
}

// Runs on the loader's thread. In replay mode progress is left alone. The compare-exchange loop
// adds `fraction` without losing a concurrent update and caps the sum: 0.7 plus 0.5 stores 1.0.
int OnLoadProgress(double fraction) {
    if (g_launchMode == kLaunchReplay) return 0;
    double now = g_loadProgress.load();
    while (!g_loadProgress.compare_exchange_weak(now, std::min(1.0, now + fraction))) {
    }
    return 0;
}

void CheckRemoteFile(const std::string& checkUrl, const std::string& fileUrl,
                     const std::string& localPath, std::vector<DownloadItem>& downloads) {
    char text[kCheckTextBytes] = {};
    const bool fetched = LoadDownloader().HttpGet(checkUrl.c_str(), text, int32_t(sizeof text), nullptr, 0);
    uint32_t expected = 0;
    if (fetched) {
        const std::string reply(text);
        const size_t hash = reply.find('#');
        unsigned int value = 0;
        // The reply reads "hex#flag". For example, "1A2B3C4D#1" gives expected 0x1A2B3C4D and sets
        // the room flag. Without '#', the whole reply is parsed and the flag is left as it was.
        if (std::sscanf(reply.substr(0, hash).c_str(), "%x", &value) == 1) expected = value;
        if (hash != std::string::npos) g_patchRoomFlag = reply.size() > hash + 1 && reply[hash + 1] == '1';
    }
    // A matching local file needs nothing. A failed fetch always downloads the file and records 0
    // as the expected value.
    if (fetched && CheckFileCrc(localPath, expected)) return;
    AddCheck(localPath, fetched ? expected : 0);
    AddDownload(downloads, fileUrl, localPath);
}

void CheckNeogeoBios(std::vector<DownloadItem>& downloads) {
    const std::string path = (platform::ProgramFolder() / "ROMs" / "neogeo.zip").string();
    std::vector<uint8_t> bytes;
    uint32_t crc = 0;
    // A missing or unreadable file leaves crc at 0, so its CRC never matches and it is queued.
    if (platform::ReadWholeFile(path, &bytes, size_t(INT32_MAX)))
        crc = Crc32(bytes.data(), int32_t(bytes.size()));
    if (crc == kNeogeoBiosCrc) return;
    AddCheck(path, kNeogeoBiosCrc);
    std::string base;
    // The check is recorded even when the URL base cannot be fetched and nothing is queued.
    if (FetchUrlBase(kUrlKeyRoms, base, kUrlBaseBytes)) AddDownload(downloads, base + "neogeo.zip", path);
}

// Leaves g_patchState at 1 or 2 unless a download starts; in that case OnPatchDownloadDone sets it
// on the main thread.
void CheckPatchFiles(const std::u16string& patchName) {
    // The name comes from a server's list: it names files, so only a plain name is used.
    if (!platform::IsPlainFileName(patchName) || patchName.find(u'#') != std::u16string::npos) {
        g_patchState = 2;
        return;
    }
    const std::filesystem::path folder = platform::ProgramFolder();
    const std::string datPath = (folder / "ROMs" / (Utf8(patchName) + ".dat")).string();
    const std::string intPath = (folder / "Init" / (Utf8(patchName) + ".int")).string();
    std::string base;
    if (!FetchUrlBase(kUrlKeyCustomGame, base, kCustomGameBaseBytes)) {
        g_patchState = 2;
        return;
    }
    {
        std::lock_guard<std::mutex> guard(g_checkLock);
        // Cleared first, so the files of an earlier patch are not verified again.
        g_verificationList.clear();
    }
    std::vector<DownloadItem> downloads;
    CheckNeogeoBios(downloads);
    const std::string name = AddressName(patchName);
    CheckRemoteFile(base + "ips/" + name + ".html", base + "ips/" + name + ".txt", datPath, downloads);
    CheckRemoteFile(base + "init/" + name + ".html", base + "init/" + name + ".txt", intPath, downloads);
    if (downloads.empty()) {
        g_patchState = 1;
        return;
    }
    // A refused start has no completion: the wait ends here instead of never.
    if (!LoadDownloader().Download(downloads, &ChsGameDlg::OnPatchDownloadDone, "background_wnd",
                                   kDlAsync | kDlCancelFirst))
        g_patchState = 2;
}

void OnPatchDownloadDone(DownloadResult* result) {
    // Passes only if the download succeeded and every listed file now matches its CRC.
    bool ok = result && result->succeeded;
    for (const FileCheck& check : PatchVerificationList()) ok = ok && CheckFileCrc(check.path, check.expected);
    g_patchState = ok ? 1 : 2;
}

uint32_t LoadingWorker(const CatalogueRow& game, const ChannelEntry& server) {
    CountGamePlay(game.gameId);
    ClearCurrentGame();
    g_loadProgress = 0.0;
    // A null ROM name is treated as empty.
    const char16_t* romName = game.romName ? game.romName : u"";

    if (!g_coresLoaded) {
        if (!CheckGameRoms(romName, g_missingRomName, kMissingRomUnits, nullptr, nullptr, nullptr, nullptr, 0))
            return Finish(LoadRomMissing);
        g_patchRoomFlag = 0;
        const std::u16string name(server.name, std::find(server.name, std::end(server.name), u'\0'));
        const std::u16string patch = PatchNameOf(server.name, std::size(server.name));
        // For example, a server named "Room#kof#" sets state 0, checks the patch "kof" and blocks
        // this thread until the state leaves 0.
        if (name.find(u'#') != std::u16string::npos) {
            g_patchState = 0;
            CheckPatchFiles(patch);
            WaitForPatchState();
            if (g_patchState == 2) return Finish(LoadCoreFailed);
        }
        // A server's patch names its own initial state and patch file; the replays of its
        // matches are the game's, where the replay list finds them wherever it is opened.
        const bool custom = game.gameId == kCustomCatalogueId;
        // The patch name reaches the loader when there is one; the ROM name is added as the last
        // argument only for a catalogue game with a patch.
        if (LoadEmulatorCores(romName, game.coreSuffix, &OnLoadProgress, patch.empty() ? nullptr : patch.c_str(),
                              custom || patch.empty() ? nullptr : romName) != 0)
            return Finish(LoadCoreFailed);
        g_coresLoaded = 1;
    } else {
        // With the cores already loaded, the progress bar jumps straight to full.
        OnLoadProgress(1.0);
    }

    char dotted[INET_ADDRSTRLEN] = {};
    // inet_ntop reads serverAddress as an IPv4 address in network byte order.
    inet_ntop(AF_INET, &server.serverAddress, dotted, sizeof dotted);
    std::string host = dotted;
    SetServerEndpoint(1, server.serverPort, host);
    AddTimer(&AuthInject, 0, 100, 0, 0);

    const bool custom = game.gameId == kCustomCatalogueId;
    bool entered = false;
    // Kind 0 means entered. A code challenge stores its code and retries with it, a picture
    // challenge hands the load to the user, and any other kind simply retries. If the attempts run
    // out, the cores are unloaded and the load fails.
    for (int attempt = 0; attempt < kEnterChannelAttempts && !entered; ++attempt) {
        const uint32_t checkValue = custom ? GetRomCheckValue() : 0;
        if (NetEnterChannel(server.channelId, g_verifyCode, checkValue, custom ? romName : nullptr,
                            custom ? game.displayName : nullptr, 1, nullptr, nullptr, 0,
                            kEnterChannelTimeoutMs) != 0) {
            UnloadIfLoaded();
            return Finish(LoadEnterFailed);
        }
        uint32_t code = 0;
        const uint32_t kind = ReadVerifyChallenge(&code);
        if (kind == 0) entered = true;
        else if (kind == kChallengeCode) g_verifyCode = code;
        else if (kind == kChallengePicture) return Finish(LoadCaptchaAsked);
    }
    if (!entered) {
        UnloadIfLoaded();
        return Finish(LoadVerifyFailed);
    }

    // The current game and server are recorded only after entry succeeds.
    g_currentChannelId = int32_t(server.channelId);
    SetCurrentGame(game);
    CopyText(g_currentServerName, kCurrentTextUnits, server.name);
    g_currentServer = server;
    NoteCustomGameLoaded(game, g_currentCustomGameValue);
    return Finish(LoadEntered);
}

void StartLoadingWorker(const CatalogueRow& game, const ChannelEntry& server) {
    try {
        // The lambda copies `game` and `server`, so the detached thread does not depend on the
        // caller's rows.
        platform::StartThread("loading", [game, server] { LoadingWorker(game, server); }).detach();
    } catch (const std::system_error&) {
        Finish(LoadCoreFailed);  // no thread: the dialog is given back
    }
}

void AuthInject(TimerArg) {
    if (g_loadAnimTick < 0) {
        RemoveTimer(&AuthInject, 0);
        return;
    }
    // Runs as a timer callback, so errors are logged instead of propagating.
    try {
        const int32_t tick = ++g_loadAnimTick;
        SetError(BusyText(u"正在登陆中... %s", tick));
        ShowProgress();
    } catch (const CEGUI::Exception& e) {
        CEGUI::Logger::getSingleton().logEvent(e.getMessage() + "AuthInject() in ChsGameDlg", CEGUI::Standard);
    } catch (...) {
        CEGUI::Logger::getSingleton().logEvent("unknown Error AuthInject() in ChsGameDlg", CEGUI::Standard);
    }
}

void InjectLoadResult(TimerArg result) {
    // A result that arrives after the chooser has closed is dropped.
    if (!IsChsGameWindowOpen()) return;
    switch (result) {
    case LoadEntered: {
        g_loadProgress = 1.0;
        // The ROM name is copied before the window closes. It names the game's own settings: these
        // are loaded if they exist, otherwise the current settings are saved under that name.
        const std::string rom = Utf8(g_currentRomName);
        CloseChsGameWindow();
        int32_t x = 0, y = 0;
        if (GetMainWindowRect(&x, &y, nullptr, nullptr) == 0) {
            g_config.lobbyRect.x = x;
            g_config.lobbyRect.y = y;
        }
        SaveConfig(&g_config, nullptr);
        ConfigData* loaded = new ConfigData();
        if (LoadConfig(loaded, rom.c_str()) == 0)
            g_config = *loaded;
        else
            SaveConfig(&g_config, rom.c_str());
        delete loaded;
        SetupRoomUserCountSpinner();
        if (g_launchMode == kLaunchMatchService) ScheduleAutoRoomEntry();
        return;
    }
    case LoadCoreFailed:
        SetError(GetCoreErrorText());
        EnableChooser();
        return;
    case LoadEnterFailed:
        SetError(GetResultText());
        EnableChooser();
        return;
    case LoadRomMissing: {
        const std::string host = WebHostAddress();
        std::u16string text = u"您还没有该游戏，请去" +
                              platform::BytesToUtf16(host.data(), host.size(), platform::kCodePageUtf8) +
                              u"下载该游戏ROMS" + std::u16string(g_missingRomName);
        // The message is cut to kLoadErrorUnits units.
        if (text.size() > kLoadErrorUnits) text.resize(kLoadErrorUnits);
        SetError(text);
        EnableChooser();
        return;
    }
    case LoadVerifyFailed:
        EnableChooser();
        // Handled as if the user had left the code box with Exit.
        OnCaptchaAnswer(kMsgBoxResultExit, 0);
        return;
    case LoadCaptchaAsked:
        EnableChooser();
        SetError(u"");
        // Answer and code are cleared before the box opens, because the box writes the user's
        // answer into g_verifyAnswer.
        std::memset(g_verifyAnswer, 0, sizeof g_verifyAnswer);
        g_verifyCode = 0;
        DrawVerifyPicture(g_captchaPixels);
        ShowMsgBox(FindWindow(kChsGameFrame), u"请输入验证码", u"", g_verifyAnswer,
                   int32_t(kVerifyAnswerUnits),
                   kMsgBoxOk | kMsgBoxExit | kMsgBoxAnswer | kMsgBoxCaptcha | kMsgBoxFocus, -1, -1,
                   &OnCaptchaAnswer, 0);
        return;
    default:
        EnableChooser();
        return;
    }
}

// OK turns the typed answer into g_verifyCode and clicks the chooser's OK again to restart the
// load. Any other button shows an error and unloads the cores.
void OnCaptchaAnswer(uint32_t button, uintptr_t) {
    if (button != kMsgBoxResultOk) {
        SetError(u"验证码错误");
        EnableChooser();
        UnloadIfLoaded();
        return;
    }
    g_verifyCode = VerifyCodeFromAnswer(g_verifyAnswer);
    FireClick(kChsOkPath);
}

// Keeps letters, digits and "-_.~"; every other byte becomes "%XX" in upper-case hex. For example,
// a space gives "%20" and byte 0xC4 gives "%C4".
std::string PercentEncode(const std::string& bytes) {
    std::string out;
    for (unsigned char c : bytes) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += char(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

}  // namespace ChsGameDlg

// Performs the same ROM check and core load as LoadingWorker, without a server or patch. It
// returns its result to the caller instead of scheduling InjectLoadResult, and ends the animation
// itself.
uint32_t LaunchFileThread(const CatalogueRow& game) {
    ClearCurrentGame();
    g_loadProgress = 0.0;
    const char16_t* romName = game.romName ? game.romName : u"";
    if (!g_coresLoaded) {
        if (!CheckGameRoms(romName, g_missingRomName, kMissingRomUnits, nullptr, nullptr, nullptr, nullptr, 0)) {
            g_currentChannelId = -1;
            g_loadAnimTick = -1;
            return LoadRomMissing;
        }
        if (LoadEmulatorCores(romName, game.coreSuffix, &ChsGameDlg::OnLoadProgress, nullptr) != 0) {
            g_currentChannelId = -1;
            g_loadAnimTick = -1;
            return LoadCoreFailed;
        }
        g_coresLoaded = 1;
    } else {
        ChsGameDlg::OnLoadProgress(1.0);
    }
    SetCurrentGame(game);
    NoteCustomGameLoaded(game, g_currentCustomGameValue);
    g_loadAnimTick = -1;
    return LoadEntered;
}
