// The login window; see LoginDlg.h.
#include "ui/entry/LoginDlg.h"
#include "ui/entry/LoginInternal.h"

#include <CEGUI/CEGUI.h>
#include <libxml/tree.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "matchstate/ScorewireCalls.h"
#include "matchstate/TournamentReport.h"
#include "net/AccountMessages.h"
#include "net/MessageLayer.h"
#include "net/ResultCode.h"
#include "platform/Clock.h"
#include "base/DeadStack.h"
#include "base/Config.h"
#include "base/ConfigXml.h"
#include "base/Des.h"
#include "base/JsonText.h"
#include "base/LaunchCommandLine.h"
#include "shell/WindowLoad.h"
#include "shell/LiveLoop.h"
#include "shell/MaskedText.h"
#include "shell/MsgBox.h"
#include "base/TextConv.h"
#include "base/UpdateInfo.h"
#include "shell/WindowPath.h"
#include "shell/WindowUtils.h"
#include "ui/entry/EntryFlow.h"
#include "ui/entry/LoginReplies.h"
#include "ui/entry/RegisterDlg.h"
#include "ui/entry/SavedLogin.h"
#include "ui/entry/ServerList.h"
#include "ui/lobby/ChannelDlg.h"
#include "web/DlDlg.h"
#include "web/LinkButtonPanel.h"
#include "web/OnlineConfigManager.h"

// Set from the sent password only after a successful login, passed to SaveLogin, then wiped at
// once; nothing later in this file reads it.
char16_t g_loginPassword[kLoginNameUnits];
// Busy state of the window: -1 when idle, otherwise a tick counter that BeginBusy starts at 100
// and AuthInject raises every 100 ms for the busy text. Escape is ignored while it is not -1.
int32_t g_loginBusyTicks = -1;
// Proxy port found by the server probe; -1 means no probe has succeeded for the chosen entry. A
// new server selection or a new window resets it, so the next login probes again.
int32_t g_probedProxyPort = -1;
// Verification code sent with the login: 0 on a first attempt, set from the captcha answer by
// OnCaptchaClosed before the login button is fired again.
uint32_t g_verifyCode = 0;
char16_t g_captchaAnswer[kCaptchaAnswerUnits];
// 1 when the password is to be kept with the saved login. It starts from whether a saved password
// was found and follows the check box.
uint8_t g_savePassword = 0;

namespace {

const char* const kLayout = "logindlg.layout";
constexpr size_t kAnnouncementUrlBytes = 1024;
constexpr size_t kAnnouncementBytes = 256;
constexpr size_t kAnnouncementTextBytes = 1024;
constexpr size_t kApiErrorBytes = 256;
constexpr size_t kApiFieldBytes = sizeof(ApiGameInfo::user);
// Budget of the version check; with kLoginExtraMs it sets the login request's time-out (see
// LoginRequestTimeout).
constexpr uint32_t kVersionTimeoutMs = 6000;
constexpr uint32_t kLoginExtraMs = 8000;
// Result bits posted by LoginThread. It starts from 1 (failed), ORs in 2 once the version check
// passes, and clears 1 when the login passes: 1 means the version check failed, 3 means the login
// failed, 2 means success.
constexpr uint32_t kResultLoginFailed = 1;
constexpr uint32_t kResultVersionOk = 2;

constexpr char16_t kBusyLoggingIn[] = u"正在登陆中... %s";
constexpr char16_t kTimeoutCaption[] = u"连接超时";
constexpr char16_t kTimeoutText[] = u"请切换登录节点，重新登录";

// The hidden version text: seven function keys (F12 F1 F11 F2 F10 F3 F9) reveal the build's
// version text, kept enciphered under the update key of the settings (its default key).
constexpr uint32_t kVersionKeys[7] = {88, 59, 87, 60, 68, 61, 67};
constexpr uint8_t kVersionBlock[64] = {
    0x11, 0xcc, 0xa7, 0xfc, 0x05, 0xdc, 0x68, 0xdb, 0xb0, 0x51, 0x16, 0xf6, 0xa2, 0x92, 0x35, 0x67,
    0x06, 0x90, 0x70, 0x22, 0xd2, 0x75, 0x0b, 0x01, 0x27, 0xb3, 0xa1, 0xf2, 0x85, 0xbc, 0x98, 0x58,
    0x05, 0x91, 0xbf, 0xf0, 0x3b, 0x86, 0x6b, 0xf5, 0x05, 0x91, 0xbf, 0xf0, 0x3b, 0x86, 0x6b, 0xf5,
    0x05, 0x91, 0xbf, 0xf0, 0x3b, 0x86, 0x6b, 0xf5, 0x05, 0x91, 0xbf, 0xf0, 0x3b, 0x86, 0x6b, 0xf5,
};

// Busy text format for AuthInject, cut by BeginBusy to at most 99 units.
std::u16string g_busyFormat;
// How many keys of kVersionKeys have been typed in order. It is reset only when a window is
// created, so after a full match further keys do nothing.
int32_t g_versionKeyPosition = 0;
bool g_settingUp = false;  // the window fills its own check box: not a user's click

// What the login thread sends; written on the main thread before it starts, wiped once the
// thread's result is in.
char16_t g_sendUser[kLoginFieldChars + 1];
// One unit longer than the field, and the copy in OnLogin takes at most kLoginFieldChars units
// after a memset, so both buffers always end in a zero.
char16_t g_sendPassword[kLoginFieldChars + 1];
ResultState g_loginResultState;  // the login thread's result code, for the main thread

// StartWorker joins the previous thread before reusing this handle, so a login and a probe never
// overlap.
std::thread g_loginThread;  // the login or the probe thread, one at a time
// True from StartWorker until the body returns; CloseLoginWindow uses it to choose between joining
// and detaching.
std::atomic<bool> g_workerRunning{false};
// The announcement fetch runs detached and ends on its own: a window closed meanwhile
// neither waits for it nor cancels it, and its late result is kept for the next window.
std::atomic<bool> g_announcementDone{true};

char g_announcementUrl[kAnnouncementUrlBytes];
char g_announcementDownload[kAnnouncementBytes];
char g_announcementText[kAnnouncementTextBytes];
// Set once the first window has started a fetch; later windows show the stored g_announcementText
// instead of fetching again.
uint8_t g_announcementFetched = 0;

// The configured link buttons; the flag is set while they exist.
LinkButtonPanel g_loginLinkPanel;
// Guards against building the buttons twice, since ShowLinkButtons runs both directly and from its
// timer.
uint8_t g_loginLinkPanelShown = 0;

// Builds the link buttons once the online configuration is there; until then a 500 ms
// timer looks again, so that a configuration that arrives after the window opened still
// shows its buttons.
void ShowLinkButtons(TimerArg) {
    // A closed window or buttons already built both end the polling timer.
    CEGUI::Window* dlg = FindWindow(kLoginRoot);
    if (!dlg || g_loginLinkPanelShown) {
        RemoveTimer(&ShowLinkButtons, 0);
        return;
    }
    if (!OnlineConfigManager::Instance().loaded.load()) return;
    RemoveTimer(&ShowLinkButtons, 0);
    g_loginLinkPanel.Create(dlg, kLoginRoot);
    g_loginLinkPanelShown = 1;
}

// Last error text of get_gameinfo_from_svr; empty after a failure that is meant to be retried on
// the next tick.
char g_apiError[kApiErrorBytes];

CDlDlg& AnnouncementDownloader() {
    // Never destroyed: a fetch may still run while the program ends.
    static CDlDlg* downloader = new CDlDlg;
    return *downloader;
}

// explicit_bzero is not removed by the optimiser even when the buffer is never read again, unlike
// a plain memset before free.
void Wipe(void* data, size_t size) { explicit_bzero(data, size); }
// The string forms wipe only the characters in use, up to size().
void Wipe(std::string& text) {
    if (!text.empty()) explicit_bzero(&text[0], text.size());
}
void Wipe(std::u16string& text) {
    if (!text.empty()) explicit_bzero(&text[0], text.size() * sizeof(char16_t));
}

void SetText(const char* path, const CEGUI::String& text) {
    if (CEGUI::Window* w = FindWindow(path)) w->setText(text);
}

// ---- The password's forms. It goes from the box's code points to UTF-16 and back without
// the text converters, whose buffers are freed unwiped, and every form is wiped after use.

// The saved password into the box, without a UTF-8 copy on the way.
void SetPasswordBox(const char16_t* password) {
    // Surrogate pairs are joined into one code point, e.g. D83D DE00 gives 0x10000 + (0x3D << 10)
    // + 0x200 = 0x1F600. A lead surrogate without a trail, or a zero after it, passes through as
    // it is.
    CEGUI::String text;
    for (size_t i = 0; password[i]; ++i) {
        uint32_t c = password[i];
        if (c >= 0xD800 && c < 0xDC00 && password[i + 1] >= 0xDC00 && password[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (password[++i] - 0xDC00);
        text += CEGUI::utf32(c);
    }
    SetText(kLoginPasswordPath, text);
    // The temporary CEGUI copy holds the password too, so it is wiped once the box has its own.
    WipeCeguiString(text);
}

void SetVisible(const char* path, bool visible) {
    if (CEGUI::Window* w = FindWindow(path)) w->setVisible(visible);
}

void SetEnabled(const char* path, bool enabled) {
    if (CEGUI::Window* w = FindWindow(path)) w->setEnabled(enabled);
}

// Worker threads report through this rather than touching the windows themselves; the task runs
// later with the argument as its TimerArg.
void Post(TimerCallback task, TimerArg argument) { AddTimer(task, argument, 1, 1, 0); }

void JoinWorker() {
    if (g_loginThread.joinable()) g_loginThread.join();
}

template <typename Body>
void StartWorker(Body body) {
    // Joining first means the handle is never overwritten while joinable, which would terminate
    // the program.
    JoinWorker();
    g_workerRunning = true;
    g_loginThread = std::thread([body] {
        body();
        // Cleared only after the body, including its Post, has returned.
        g_workerRunning = false;
    });
}

// Valid UTF-8 throughout (CEGUI mangles anything else).
bool IsUtf8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // Trailing byte count from the lead byte: 0xxxxxxx takes 0, 110xxxxx 1, 1110xxxx 2,
        // 11110xxx 3. Any other lead, such as a continuation byte 10xxxxxx, gives 4 and fails.
        const size_t more = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 4;
        // Rejects a sequence that runs past the end: for "C3" alone, size - i = 1 <= 1.
        if (more == 4 || text.size() - i <= more) return false;
        for (size_t k = 1; k <= more; ++k)
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) return false;
        i += more + 1;
    }
    return true;
}

// The part of a downloaded text that can be shown: UTF-8 as it is (a sequence cut at the
// end dropped), anything else read as GBK.
std::string ShowableText(const char* bytes) {
    // Announcement text, for example ending with E4 B8 from a three-byte character cut by the
    // download buffer.
    std::string text(bytes);
    if (IsUtf8(text)) return text;
    // Drops one to three bytes. In that example, cut 1 leaves a dangling E4 and fails; cut 2
    // leaves valid text whose dropped part starts with lead E4 >= 0xC0, so that prefix is
    // returned.
    for (size_t cut = 1; cut <= 3 && cut <= text.size(); ++cut)
        if (IsUtf8(text.substr(0, text.size() - cut))) {
            const unsigned char lead = static_cast<unsigned char>(text[text.size() - cut]);
            if (lead >= 0xC0) return text.substr(0, text.size() - cut);
        }
    char converted[kAnnouncementTextBytes];
    // Neither whole nor cut text is UTF-8: the bytes are converted from GBK into a buffer of the
    // announcement's size.
    GbkToUtf8(text.c_str(), converted, sizeof converted);
    return converted;
}

// True when the URL names a host after "http://", is followed by a '/', and the host
// (without a port) resolves.
bool UrlHostResolves(const std::string& url) {
    const size_t scheme = url.find("http://");
    if (scheme == std::string::npos) return false;
    const size_t start = scheme + 7;
    const size_t slash = url.find('/', start);
    if (slash == std::string::npos) return false;
    std::string host = url.substr(start, slash - start);
    const size_t colon = host.find(':');
    if (colon != std::string::npos) host.resize(colon);
    if (host.empty()) return false;
    return NetResolveHost(host) == 0;
}

// Config fields may fill their whole array with no terminator, so the length is bounded by the
// field size.
std::string ConfigString(const char* field, size_t size) { return std::string(field, strnlen(field, size)); }

// ---- Worker threads.

void LoginThread() {
    // The ping thread is stopped, waiting up to 4000 ms, before the login uses the network.
    g_serverProber.StopPingThread(nullptr, 4000);
    uint32_t result = kResultLoginFailed;
    const uint32_t start = platform::TickCount();
    // The login is attempted only when the version check passes; its time-out is whatever remains
    // of the 6 s version budget plus 8 s.
    if (NetCheckVersion(kClientVersion, 1, nullptr, nullptr, 0, int32_t(kVersionTimeoutMs)) == 0) {
        result |= kResultVersionOk;
        if (NetLogin(g_sendUser, g_sendPassword, g_verifyCode, 1, nullptr, nullptr, 0,
                     LoginRequestTimeout(start)) == 0)
            result &= ~kResultLoginFailed;
    }
    // Before the result is posted: once the main thread has it, the login is over, and the
    // dead frames of the request's callees must hold no copy of the password by then.
    WipeDeadStack();
    // The worker's result code and text are captured here, since GetResultText on the main thread
    // reads its own state; OnLoginResult adopts this copy.
    g_loginResultState = CurrentResultState();
    Post(&LoginDlg::OnLoginResult, result);
}

void ProbeServerThread() {
    // ProbeChosenEntry fills g_probedProxyPort; 0 is posted on success and 1 on failure.
    const bool found = ProbeChosenEntry(&g_probedProxyPort);
    Post(&LoginDlg::InjectProbeResult, found ? 0 : 1);
}

void StartServerProbe(int kind) {
    // Only kind 1 starts a probe; OnLogin always passes 1.
    if (kind != 1) return;
    LoginDlg::BeginBusy(kBusyLoggingIn);
    StartWorker(ProbeServerThread);
}

bool FetchAnnouncement() {
    std::memset(g_announcementDownload, 0, sizeof g_announcementDownload);
    const size_t length = strnlen(g_announcementUrl, sizeof g_announcementUrl);
    // The URL has to fit, with its terminator, in the download item's url field, so an empty or
    // over-long URL fails the fetch at once.
    if (length == 0 || length >= kDownloadTextSize) return false;  // no room in a download item
    std::vector<DownloadItem> items(1);
    std::memcpy(items[0].url, g_announcementUrl, length);
    // The downloaded bytes land in the 256-byte g_announcementDownload, which InjectAnnouncement
    // terminates at its last byte.
    return AnnouncementDownloader().HttpGetFirst(items, g_announcementDownload, int32_t(sizeof g_announcementDownload),
                                                 nullptr, 0);
}

void AnnouncementThread() {
    const bool ok = FetchAnnouncement();
    // Posted before g_announcementDone is set, so a window created meanwhile does not start a
    // second fetch while this result is still due.
    Post(&LoginDlg::InjectAnnouncement, ok ? 0 : 1);
    g_announcementDone = true;
}

// ---- Steps of the login result.

void ShowTimeoutBox() {
    // Closing the box opens the server drop list, so the user can pick another login node as the
    // text asks.
    ShowMsgBox(FindWindow(kLoginFrame), kTimeoutCaption, kTimeoutText, nullptr, 0, kMsgBoxOk, -1, -1,
               &LoginDlg::ShowServerDropList);
}

void ApplyVersionText() {
    const std::string version = ReadVersionText();
    const char* text = version.c_str();
    // Nothing to do when the reply had no version text or it matches the stored update text.
    if (!text[0] || std::strncmp(text, g_config.updatebin, sizeof g_config.updatebin) == 0) return;
    std::memset(g_config.updatebin, 0, sizeof g_config.updatebin);
    std::strncpy(g_config.updatebin, text, sizeof g_config.updatebin - 1);  // at most 1023 bytes
    // Re-read the settings so the new update information applies at once; a settings file
    // that cannot be written or read back leaves the settings in use, decoded afresh.
    if (SaveConfig(&g_config, nullptr) == 0) {
        auto fresh = std::make_unique<ConfigData>();
        if (LoadConfig(fresh.get(), nullptr) == 0) {
            g_config = *fresh;
            return;
        }
    }
    DecodeUpdateInfo(&g_config);
}

// Runs only after a successful login with no challenge pending; g_sendUser and g_sendPassword
// still hold what was sent.
void LoginSucceeded() {
    std::memset(g_loginUserName, 0, sizeof g_loginUserName);
    std::memset(g_loginPassword, 0, sizeof g_loginPassword);
    std::memcpy(g_loginUserName, g_sendUser, sizeof g_sendUser);
    std::memcpy(g_loginPassword, g_sendPassword, sizeof g_sendPassword);
    // With saving switched off, only the user name is stored.
    SaveLogin(g_loginUserName, g_savePassword ? g_loginPassword : nullptr);
    // Nothing after the login needs the password: the saved login has it when it is kept,
    // and a match-service launch that comes back to this window ends the program.
    Wipe(g_loginPassword, sizeof g_loginPassword);
    Wipe(g_apiGameInfo.password, sizeof g_apiGameInfo.password);
    // The window is closed, and its worker joined, before the channel window is created.
    CloseLoginWindow();
    if (g_launchMode == kLaunchMatchService) ReportGameState(10);
    CreateChannelWindow();
}

uint32_t ScanCodeOf(const CEGUI::EventArgs& args) {
    // Valid only for key events; every handler that calls it is subscribed to EventKeyDown.
    return static_cast<uint32_t>(static_cast<const CEGUI::KeyEventArgs&>(args).scancode);
}

template <typename Handler>
void Subscribe(const char* path, const CEGUI::String& event, Handler handler) {
    // A window missing from the layout is skipped rather than failing the whole window.
    if (CEGUI::Window* w = FindWindow(path)) w->subscribeEvent(event, CEGUI::Event::Subscriber(handler));
}

bool SetApiError(const char* text) {
    // Returns false so that callers can write "return SetApiError(...)".
    std::snprintf(g_apiError, sizeof g_apiError, "%s", text);
    return false;
}

}  // namespace

int32_t LoginRequestTimeout(uint32_t versionStartTick) {
    // Example: the version check took 2000 ms, so 4000 ms remain and the login gets 12000 ms. A
    // check that took 7000 ms leaves 0, and the login gets 8000 ms.
    const uint32_t elapsed = platform::TicksSince(platform::TickCount(), versionStartTick);
    const uint32_t remaining = elapsed >= kVersionTimeoutMs ? 0 : kVersionTimeoutMs - elapsed;
    return int32_t(remaining + kLoginExtraMs);
}

bool IsLoginWindowOpen() {
    CEGUI::Window* root = RootWindow();
    // Results posted by workers use this to drop themselves once the window has gone.
    return root && root->isChild(kLoginRoot);
}

bool IsAnnouncementFetchRunning() { return !g_announcementDone; }

void CreateLoginWindow() {
    CEGUI::Window* root = RootWindow();
    // A second call while the window exists does nothing.
    if (!root || root->isChild(kLoginRoot)) return;
    CEGUI::Window* dlg = nullptr;
    try {
        dlg = LoadLayoutUnder(root, kLayout);
    } catch (const CEGUI::Exception& e) {
        CEGUI::Logger::getSingleton().logEvent(e.getMessage() + " CreateLoginWindow() in LoginDlg");
        return;
    }
    if (!dlg) return;
    // From here until the saved login is filled in, OnSavePassword ignores the check box's change
    // events.
    g_settingUp = true;
    // Copy the first configured server into the current login server.
    if (g_config.serverIps[0][0]) {
        std::memcpy(g_config.serverHost, g_config.serverIps[0], sizeof g_config.serverHost);
        g_config.serverPort = g_config.serverPorts[0];
    }
    dlg->subscribeEvent(CEGUI::Window::EventKeyDown, CEGUI::Event::Subscriber(&LoginDlg::OnKeyDown));
    dlg->activate();
    // Tried at once; the 500 ms timer is added only when the configuration was not yet loaded.
    ShowLinkButtons(0);
    if (!g_loginLinkPanelShown) AddTimer(&ShowLinkButtons, 0, 500, 0, 0);
    if (auto* password = static_cast<CEGUI::Editbox*>(FindWindow(kLoginPasswordPath))) password->setTextMasked(true);
    if (auto* combo = static_cast<CEGUI::Combobox*>(FindWindow(kServerComboPath))) combo->setShowHorzScrollbar(false);

    Subscribe(kLoginExitPath, CEGUI::PushButton::EventClicked, &LoginDlg::OnExit);
    Subscribe(kLoginButtonPath, CEGUI::PushButton::EventClicked, &LoginDlg::OnLogin);
    Subscribe(kLoginRegisterPath, CEGUI::PushButton::EventClicked, &LoginDlg::OnRegister);
    Subscribe(kLoginUpdatePath, CEGUI::PushButton::EventClicked, &LoginDlg::OnUpdate);
    Subscribe(kLoginUserNamePath, CEGUI::Window::EventKeyDown, &LoginDlg::OnUserNameKey);
    Subscribe(kLoginPasswordPath, CEGUI::Window::EventKeyDown, &LoginDlg::OnPasswordKey);
    Subscribe(kServerComboPath, CEGUI::Combobox::EventListSelectionAccepted, &LoginDlg::OnServerSelected);
    Subscribe(kLoginSavePasswordPath, CEGUI::ToggleButton::EventSelectStateChanged, &LoginDlg::OnSavePassword);
    SetVisible(kLoginUpdatePath, false);

    char16_t user[kSavedLoginChars] = {}, password[kSavedLoginChars] = {};
    LoadSavedLogin(user, password);
    // A saved password turns saving on; a saved login without one leaves it off.
    g_savePassword = password[0] ? 1 : 0;
    if (auto* box = static_cast<CEGUI::ToggleButton*>(FindWindow(kLoginSavePasswordPath)))
        box->setSelected(g_savePassword != 0);
    SetText(kLoginUserNamePath, CeguiText(std::u16string(user)));
    SetPasswordBox(password);
    // The local copy is wiped once the box holds the password.
    Wipe(password, sizeof password);
    g_settingUp = false;

    if (!g_announcementFetched) {
        const std::string url = LoginDlg::BuildAnnouncementUrl();
        std::memset(g_announcementUrl, 0, sizeof g_announcementUrl);
        std::strncpy(g_announcementUrl, url.c_str(), sizeof g_announcementUrl - 1);
        std::snprintf(g_announcementText, sizeof g_announcementText, "%s", u8"正在获取公告信息...");
        SetText(kLoginAnnouncementPath, CeguiText(g_announcementText));
        g_announcementFetched = 1;
        // If an earlier window's fetch is still running, none is started; its late result fills
        // g_announcementText and this window's label.
        if (g_announcementDone) {
            g_announcementDone = false;
            std::thread([] { AnnouncementThread(); }).detach();  // this window's, not the start-up one
        }
    } else {
        SetText(kLoginAnnouncementPath, CeguiText(g_announcementText));
    }

    g_loginBusyTicks = -1;
    g_probedProxyPort = -1;
    g_versionKeyPosition = 0;
    // Replay launches do not ping servers.
    if (g_launchMode != kLaunchReplay) g_serverProber.Start(0);
    if (g_launchMode == kLaunchMatchService || g_launchMode == kLaunchReplay) {
        // A launch that comes back to the login window exits at once; otherwise the automatic
        // login is polled every second.
        if (g_returnedToLogin) {
            FireClick(kLoginExitPath);
        } else {
            LoginDlg::DisableButtons();
            AddTimer(&LoginDlg::AutoLoginTick, 0, 1000, 0, 0);
        }
    }
}

void CloseLoginWindow() {
    // Waits up to 1000 ms for the ping thread.
    g_serverProber.StopPingThread(nullptr, 1000);
    RemoveTimer(&LoginDlg::AuthInject, 0);
    RemoveTimer(&LoginDlg::AutoLoginTick, 0);
    // A worker still waiting for the server (the program is ending) is not waited for: its
    // requests end with their time-outs, and its result finds no window and is dropped.
    if (g_loginThread.joinable()) {
        // A finished worker is joined, so its posted result is already queued and removed by the
        // RemoveTimer calls below; that is why the result timers are removed only after this step.
        if (g_workerRunning)
            g_loginThread.detach();
        else
            g_loginThread.join();
    }
    RemoveTimer(&LoginDlg::OnLoginResult, 0);
    RemoveTimer(&LoginDlg::InjectProbeResult, 0);
    RemoveTimer(&ShowLinkButtons, 0);
    if (g_loginLinkPanelShown) {
        g_loginLinkPanel.Destroy();
        g_loginLinkPanelShown = 0;
    }
    CEGUI::Window* root = RootWindow();
    if (!root || !root->isChild(kLoginRoot)) return;
    // The password box wipes its text as it is destroyed (shell/MaskedText).
    CEGUI::Window* dlg = root->getChild(kLoginRoot);
    dlg->activate();
    root->removeChild(dlg);
    CEGUI::WindowManager::getSingleton().destroyWindow(dlg);
    // Reset only when a window was actually destroyed.
    g_loginBusyTicks = -1;
}

const char* ApiGameInfoError() { return g_apiError; }

bool get_gameinfo_from_svr() {
    g_apiError[0] = 0;
    LoginDlg::ShowStatus("get game info from api server ");
    // Any non-zero launch player index is sent as player 1.
    const int player = g_launchPlayerIndex != 0 ? 1 : 0;
    int length = 0;
    // Two calls: the first, with no buffer, asks only for the length; the second fills a buffer
    // one byte longer, so a reply of exactly that length still ends in a zero.
    if (ApiGetGameInfo(g_launchSessionId, player, nullptr, &length) != 0)
        return SetApiError("api server cannot connected");
    if (length <= 0) return SetApiError("api server json length not correct");
    std::string text(size_t(length) + 1, '\0');
    if (ApiGetGameInfo(g_launchSessionId, player, &text[0], &length) != 0)
        return SetApiError("api server cannot connected");
    // Trims the string to the text actually written.
    text.resize(strnlen(text.c_str(), text.size()));

    // The reply carries the password: every copy is wiped on the way out.
    struct WipeOnExit {
        std::string& text;
        std::string data;
        ~WipeOnExit() {
            Wipe(text);
            Wipe(data);
        }
    } guard{text, std::string()};

    Json::Value outer;
    if (!ParseJson(text, &outer) || !outer.isObject()) return SetApiError("api server json parse error");
    const Json::Value& code = outer["code"];
    if (!code.isNull() && !code.isInt()) return SetApiError("api server json member type not correct");
    // A missing code reads as 0 in jsoncpp and passes; any non-zero code fails.
    if (code.asInt() != 0) return SetApiError("api server json parse code not correct");
    const Json::Value& data = outer["data"];
    if (!data.isNull() && !data.isString()) return SetApiError("api server json member type not correct");
    // The "data" member is itself JSON inside a string, parsed a second time below; a missing one
    // reads as "".
    guard.data = data.asString();
    Json::Value inner;
    // Not JSON yet (or nothing this program reads as JSON): the next tick asks again.
    if (!ParseJson(guard.data, &inner) || !inner.isObject()) return false;
    const Json::Value& user = inner["user"];
    const Json::Value& pwd = inner["pwd"];
    const Json::Value& round = inner["round"];
    if ((!user.isNull() && !user.isString()) || (!pwd.isNull() && !pwd.isString()) ||
        (!round.isNull() && !round.isInt()))
        return SetApiError("api server json member type not correct");
    // Missing members read as empty strings and fail the check below; a missing round reads as 0.
    std::string userText = user.asString(), pwdText = pwd.asString();
    bool ok = false;
    // Lengths must leave room for a terminating zero in the fixed fields, which is why the test is
    // >=.
    if (userText.empty() || pwdText.empty()) {
        SetApiError("api server user/pwd empty");
    } else if (userText.size() >= kApiFieldBytes || pwdText.size() >= kApiFieldBytes) {
        SetApiError("api server user/pwd too long");
    } else {
        g_apiGameInfo.round = round.asInt();
        g_apiGameInfo.gameId = 0;
        std::memset(g_apiGameInfo.user, 0, sizeof g_apiGameInfo.user);
        std::memset(g_apiGameInfo.password, 0, sizeof g_apiGameInfo.password);
        std::memcpy(g_apiGameInfo.user, userText.data(), userText.size());
        std::memcpy(g_apiGameInfo.password, pwdText.data(), pwdText.size());
        // Once fetched is set, AutoLoginTick stops asking the API server.
        g_apiGameInfo.fetched = 1;
        ok = true;
    }
    Wipe(pwdText);
    return ok;
}

namespace LoginDlg {

// Status and error messages share one label.
void ShowStatus(const char* text) { SetText(kLoginErrorPath, CeguiText(text)); }

void BeginBusy(const char16_t* format) {
    g_busyFormat.assign(format ? format : u"");
    if (g_busyFormat.size() > 99) g_busyFormat.resize(99);
    // Any value other than -1 marks the window as busy; AuthInject counts up from here.
    g_loginBusyTicks = 100;
    // The whole window is disabled and the action buttons hidden until EndBusy reverses both.
    SetEnabled(kLoginRoot, false);
    for (const char* path : {kLoginExitPath, kLoginButtonPath, kLoginRegisterPath, kLoginSavePasswordPath})
        SetVisible(path, false);
    AddTimer(&AuthInject, 0, 100, 0, 0);
}

void EndBusy() {
    g_loginBusyTicks = -1;
    RemoveTimer(&AuthInject, 0);
    SetEnabled(kLoginRoot, true);
    for (const char* path : {kLoginExitPath, kLoginButtonPath, kLoginRegisterPath, kLoginSavePasswordPath})
        SetVisible(path, true);
}

void AuthInject(TimerArg) {
    // Stops itself once EndBusy or CloseLoginWindow has set the counter to -1.
    if (g_loginBusyTicks < 0) {
        RemoveTimer(&AuthInject, 0);
        return;
    }
    try {
        ++g_loginBusyTicks;
        // BusyText formats the stored format with the tick count.
        SetText(kLoginErrorPath, CeguiText(BusyText(g_busyFormat, g_loginBusyTicks)));
    } catch (const CEGUI::Exception& e) {
        CEGUI::Logger::getSingleton().logEvent(e.getMessage() + "AuthInject() in LoginDlg", CEGUI::Standard);
    } catch (...) {
        CEGUI::Logger::getSingleton().logEvent("unknown Error AuthInject() in LoginDlg", CEGUI::Standard);
    }
}

void DisableButtons() {
    // Used while an automatic login runs; the save-password box is left as it is.
    for (const char* path : {kLoginExitPath, kLoginButtonPath, kLoginRegisterPath}) SetEnabled(path, false);
}

// Close callback of the API error box: its click ends the program.
void ClickExit(uint32_t, uintptr_t) { FireClick(kLoginExitPath); }

void ShowServerDropList(uint32_t, uintptr_t) {
    if (auto* combo = static_cast<CEGUI::Combobox*>(FindWindow(kServerComboPath))) combo->showDropList();
}

bool OnKeyDown(const CEGUI::EventArgs& args) {
    const uint32_t scan = ScanCodeOf(args);
    if (scan == CEGUI::Key::Escape) {
        // Escape is swallowed even when it does nothing, in match-service mode or while busy.
        if (g_launchMode != kLaunchMatchService && g_loginBusyTicks == -1) FireClick(kLoginExitPath);
        return true;
    }
    // F11 and F12 are tested apart because their scan codes do not follow F10.
    if ((scan >= CEGUI::Key::F1 && scan <= CEGUI::Key::F10) || scan == CEGUI::Key::F11 || scan == CEGUI::Key::F12) {
        OnVersionKey(scan);
        return true;
    }
    return false;
}

bool OnExit(const CEGUI::EventArgs&) {
    if (g_launchMode != kLaunchReplay) g_serverProber.StopPingThread(nullptr, 1000);
    // Only the flag is set; the loop that reads it ends the program.
    g_liveMain.quitFlag = 1;
    return true;
}

bool OnLogin(const CEGUI::EventArgs&) {
    CEGUI::Window* userBox = FindWindow(kLoginUserNamePath);
    CEGUI::Window* passwordBox = FindWindow(kLoginPasswordPath);
    if (!userBox || !passwordBox) return true;
    // The wire fields hold UTF-16 units: a character outside the basic plane takes two.
    std::u16string user = WideText(userBox->getText());
    // PasswordUnits builds the UTF-16 form directly from the box's code points, and the guard
    // below wipes it on every return.
    std::u16string password = PasswordUnits(passwordBox->getText());
    struct WipeOnExit {
        std::u16string& text;
        ~WipeOnExit() { Wipe(text); }
    } wipe{password};
    if (user.size() > kLoginFieldChars || password.size() > kLoginFieldChars) {
        ShowStatus(u8"用户名或密码过长");
        return true;
    }
    // Three units is the shortest accepted, e.g. "ab" is refused.
    if (user.size() < 3 || password.size() < 3) {
        ShowStatus(u8"用户名或密码过短");
        return true;
    }
    // PointAtLoginServer's failure text is shown as it is.
    if (PointAtLoginServer() != 0) {
        SetText(kLoginErrorPath, CeguiText(std::u16string(GetResultText())));
        return true;
    }
    // The alternate network layer is always stopped before being started again, and stopped once
    // more if the start fails.
    NetAltStop();
    if (NetAltStart() != 0) {
        NetAltStop();
        ShowStatus(u8"网络初始化失败");
        return true;
    }
    // An entry that is not a normal server needs a probed proxy port first. On success
    // InjectProbeResult uses the port and fires the login button again, and that second pass gets
    // past this test.
    if (!ChosenEntryIsNormalServer() && g_probedProxyPort < 0) {
        StartServerProbe(1);
        return true;
    }
    std::memset(g_sendUser, 0, sizeof g_sendUser);
    std::memset(g_sendPassword, 0, sizeof g_sendPassword);
    std::memcpy(g_sendUser, user.data(), std::min(user.size(), kLoginFieldChars) * sizeof(char16_t));
    std::memcpy(g_sendPassword, password.data(), std::min(password.size(), kLoginFieldChars) * sizeof(char16_t));
    BeginBusy(kBusyLoggingIn);
    // LoginThread reads g_sendUser and g_sendPassword, which are filled before it starts and not
    // touched again until its result arrives.
    StartWorker(LoginThread);
    return true;
}

bool OnRegister(const CEGUI::EventArgs&) {
    // The login window is closed before the register window is created.
    CloseLoginWindow();
    CreateRegisterWindow();
    return true;
}

bool OnUpdate(const CEGUI::EventArgs&) {
    // gup.xml is updated first so that the updater reads the address chosen from the settings.
    UpdateGupInfoUrl();
    const std::string path = UpdaterPath();
    if (path.empty()) {
        ShowStatus(u8"获取当前路径失败");
        return true;
    }
    std::vector<std::string> args;
    // The user name is passed only when a session is open, i.e. g_sessionId is not -1.
    if (g_sessionId.load() != -1) args.push_back("-u" + U16ToUtf8(g_loginUserName));
    args.push_back("-c" + std::to_string(kUpdaterClientCode));
    if (!LaunchProcess(path, args)) {
        ShowStatus(u8"启动更新程序错误");
        return true;
    }
    // Once the updater has started, the client exits through the exit button.
    FireClick(kLoginExitPath);
    return true;
}

bool OnUserNameKey(const CEGUI::EventArgs& args) {
    // Only Tab is handled here; other keys go on to the box.
    if (ScanCodeOf(args) != CEGUI::Key::Tab) return false;
    if (CEGUI::Window* w = FindWindow(kLoginPasswordPath)) w->activate();
    return true;
}

bool OnPasswordKey(const CEGUI::EventArgs& args) {
    const uint32_t scan = ScanCodeOf(args);
    if (scan != CEGUI::Key::Return) return false;
    FireClick(kLoginButtonPath);
    return true;
}

bool OnServerSelected(const CEGUI::EventArgs&) {
    auto* combo = static_cast<CEGUI::Combobox*>(FindWindow(kServerComboPath));
    CEGUI::ListboxItem* item = combo ? combo->getSelectedItem() : nullptr;
    if (item) {
        // The item's user data carries the server group index.
        g_serverProber.SelectGroup(int32_t(reinterpret_cast<uintptr_t>(item->getUserData())));
        // The new entry has not been probed yet, so the next login probes again.
        g_probedProxyPort = -1;
    }
    return true;
}

bool OnSavePassword(const CEGUI::EventArgs&) {
    if (g_settingUp) return true;
    auto* box = static_cast<CEGUI::ToggleButton*>(FindWindow(kLoginSavePasswordPath));
    const uint8_t on = box && box->isSelected() ? 1 : 0;
    // Repeated events with no change are ignored.
    if (on == g_savePassword) return true;
    g_savePassword = on;
    // Unchecking clears the saved login at once; checking takes effect only at the next successful
    // login.
    if (!on) SaveLogin(nullptr, nullptr);
    return true;
}

void OnLoginResult(TimerArg resultWord) {
    // The worker posted its result just before ending, so this join does not wait long and frees
    // the handle for the next start.
    JoinWorker();
    if (!IsLoginWindowOpen()) {
        Wipe(g_sendPassword, sizeof g_sendPassword);
        return;
    }
    EndBusy();
    // The worker's result code and text become the main thread's, so GetResultText and
    // GetResultCode below report the login.
    AdoptResultState(g_loginResultState);
    // The version text is applied even when the login itself failed, as long as the version check
    // passed (result 3).
    if (resultWord & kResultVersionOk) ApplyVersionText();
    if (resultWord & kResultLoginFailed) {
        Wipe(g_sendPassword, sizeof g_sendPassword);
        SetText(kLoginErrorPath, CeguiText(std::u16string(GetResultText())));
        const uint32_t code = GetResultCode();
        if (code == ResVersionTooOld) SetVisible(kLoginUpdatePath, true);
        if (code == ResNetTimeout) ShowTimeoutBox();
        // Pinging restarts, with argument 1, after a failed login.
        g_serverProber.Start(1);
        return;
    }
    uint32_t challengeCode = 0;
    const uint32_t kind = ReadVerifyChallenge(&challengeCode);
    // Both challenge kinds wipe the sent password: the retry rereads it from the password box.
    if (kind == kChallengePicture) {
        Wipe(g_sendPassword, sizeof g_sendPassword);
        ShowStatus("");
        std::memset(g_captchaAnswer, 0, sizeof g_captchaAnswer);
        g_verifyCode = 0;
        DrawVerifyPicture(g_captchaPixels);
        // The message box writes the typed answer into g_captchaAnswer, up to kCaptchaAnswerUnits
        // units, and calls OnCaptchaClosed when closed.
        ShowMsgBox(FindWindow(kLoginFrame), u"请输入验证码", u"", g_captchaAnswer, int32_t(kCaptchaAnswerUnits),
                   kMsgBoxOk | kMsgBoxExit | kMsgBoxAnswer | kMsgBoxCaptcha | kMsgBoxFocus, -1, -1, &OnCaptchaClosed);
        return;
    }
    if (kind == kChallengeCode) {
        Wipe(g_sendPassword, sizeof g_sendPassword);
        std::memset(g_captchaAnswer, 0, sizeof g_captchaAnswer);
        g_verifyCode = 0;
        // A code challenge needs no user input: the answer is written from the challenge code and
        // the login retried as if OK had been pressed.
        WriteCodeAnswer(challengeCode, g_captchaAnswer, kCaptchaAnswerUnits);
        OnCaptchaClosed(kMsgBoxResultOk, 0);
        return;
    }
    LoginSucceeded();
    Wipe(g_sendPassword, sizeof g_sendPassword);
}

void OnCaptchaClosed(uint32_t button, uintptr_t) {
    if (button == kMsgBoxResultOk) {
        // The retried login sends this code, since LoginThread passes g_verifyCode.
        g_verifyCode = VerifyCodeFromAnswer(g_captchaAnswer);
        FireClick(kLoginButtonPath);
        return;
    }
    // In match-service mode any other button ends the program.
    if (g_launchMode == kLaunchMatchService) FireClick(kLoginExitPath);
    ShowStatus(u8"验证码错误");
    g_serverProber.Start(1);
}

void InjectProbeResult(TimerArg failed) {
    JoinWorker();
    if (!IsLoginWindowOpen()) return;
    EndBusy();
    // On success the probed port is used and the login button fired again, which now passes
    // OnLogin's probe check.
    if (!failed) {
        UseChosenProxy(g_probedProxyPort);
        FireClick(kLoginButtonPath);
        return;
    }
    ShowStatus(u8"连接超时");
    ShowTimeoutBox();
}

std::string BuildAnnouncementUrl() {
    const std::string url = ConfigString(g_config.announceurl, sizeof g_config.announceurl);
    const std::string alternate = ConfigString(g_config.announceAltUrl, sizeof g_config.announceAltUrl);
    // 'F' always uses the alternate URL. 'B' uses it only when the primary URL's host does not
    // resolve, a lookup made on the calling thread. Any other flag keeps the primary.
    if (g_config.announceAltFlag == 'F') return alternate;
    if (g_config.announceAltFlag == 'B' && !UrlHostResolves(url)) return alternate;
    return url;
}

void InjectAnnouncement(TimerArg result) {
    if (result) {
        std::snprintf(g_announcementText, sizeof g_announcementText, "%s", u8"获取公告信息失败");
    } else {
        // The download may fill the buffer to the end, so its last byte is forced to zero before
        // it is read as text.
        g_announcementDownload[sizeof g_announcementDownload - 1] = 0;
        std::snprintf(g_announcementText, sizeof g_announcementText, "%s",
                      ShowableText(g_announcementDownload).c_str());
    }
    SetText(kLoginAnnouncementPath, CeguiText(g_announcementText));
}

std::string DecipherVersionText(const char* key) {
    // One byte longer than the block and zero-filled, so the result always ends in a zero.
    uint8_t plain[sizeof kVersionBlock + 1] = {};
    if (DesDecrypt(kVersionBlock, int32_t(sizeof kVersionBlock), plain, key) != 0) return std::string();
    std::string text(reinterpret_cast<const char*>(plain));
    // A wrong key yields bytes that are usually not UTF-8, and those show as an empty text.
    return IsUtf8(text) ? text : std::string();
}

void OnVersionKey(uint32_t scanCode) {
    constexpr int32_t kLength = int32_t(sizeof kVersionKeys / sizeof kVersionKeys[0]);
    if (g_versionKeyPosition >= kLength) return;
    if (scanCode == kVersionKeys[g_versionKeyPosition])
        ++g_versionKeyPosition;
    else
        g_versionKeyPosition = scanCode == kVersionKeys[0] ? 1 : 0;
    if (g_versionKeyPosition < kLength) return;
    // The settings' own key is used only when it is non-empty and ends within its field; otherwise
    // the default key is used.
    const bool ownKey = g_config.updateKey[0] && std::memchr(g_config.updateKey, 0, sizeof g_config.updateKey);
    SetText(kLoginVersionPath, CeguiText(DecipherVersionText(ownKey ? g_config.updateKey : kDefaultUpdateKey).c_str()));
}

void UpdateGupInfoUrl() {
    ConfigDoc doc;
    if (!doc.Load("gup.xml")) return;
    xmlNodePtr root = xmlDocGetRootElement(doc.get());
    xmlNodePtr infoUrl = nullptr;
    // Only the first InfoUrl element directly under a GUPInput root is changed.
    if (root && xmlStrcmp(root->name, BAD_CAST "GUPInput") == 0)
        for (xmlNodePtr n = root->children; n && !infoUrl; n = n->next)
            if (n->type == XML_ELEMENT_NODE && xmlStrcmp(n->name, BAD_CAST "InfoUrl") == 0) infoUrl = n;
    std::string text = infoUrl ? NodeText(infoUrl) : std::string();
    if (!text.empty()) {
        auto replace = [&](const char* gbkUrl) {
            char utf8[kConfigUrlSize * 3];
            text = GbkToUtf8(gbkUrl, utf8, sizeof utf8);
            SetNodeText(infoUrl, text);
            doc.Save("gup.xml");
        };
        // The forced address replaces the text and is saved. The 'B' check then tests that new
        // text and may replace it again with the alternate address.
        if (g_config.updateInfoUrlForced[0]) replace(g_config.updateInfoUrlForced);
        // The check looks at the address the updater will be given (the forced one, if any).
        if (g_config.updateInfoUrlFlag == 'B' && !UrlHostResolves(text)) replace(g_config.updateInfoUrlAlt);
    }
}

void AutoLoginTick(TimerArg) {
    if (!g_apiGameInfo.fetched && !get_gameinfo_from_svr()) {
        // An error text means a failure that will not be retried: the box's click ends the program
        // and the polling stops. With no text the next tick asks again.
        if (g_apiError[0]) {
            ShowMsgBox(FindWindow(kLoginFrame), u"server connect", Utf8ToU16(g_apiError).c_str(), nullptr, 0,
                       kMsgBoxOk, -1, -1, &ClickExit);
            RemoveTimer(&AutoLoginTick, 0);
        }
        return;
    }
    auto* combo = static_cast<CEGUI::Combobox*>(FindWindow(kServerComboPath));
    // The fill waits until the server combo holds at least two items.
    if (!combo || combo->getItemCount() < 2) return;
    RemoveTimer(&AutoLoginTick, 0);
    AutoLoginFill();
}

void AutoLoginFill() {
    // The API server's texts are UTF-8.
    SetText(kLoginUserNamePath, CeguiText(g_apiGameInfo.user));
    // The password goes straight from the UTF-8 field into a CEGUI string, without another
    // converted copy.
    CEGUI::String password(reinterpret_cast<const CEGUI::utf8*>(g_apiGameInfo.password));
    SetText(kLoginPasswordPath, password);
    WipeCeguiString(password);  // a long one is on the heap
    // The click runs the normal OnLogin path with the filled boxes.
    FireClick(kLoginButtonPath);
}

}  // namespace LoginDlg
