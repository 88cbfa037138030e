/*
 * Runs the registration window's handlers on the main thread and hands the network work to
 * detached worker threads. OnRegister checks the texts, copies them into the module's g_reg*
 * buffers and points the network at the login server. It then starts either RegisterThread or, for
 * an unprobed proxy, ProbeServerThread. Each worker posts its outcome back as a one-shot timer
 * task, InjectProbeResult or InjectRegisterResult. To retry with a probed port or a verification
 * answer, these tasks fire another Reg click, so OnRegister reads the texts again. The busy tick
 * counter, the probed port and the verify code are module-wide and are reset by
 * CreateRegisterWindow.
 */
#include "ui/entry/RegisterDlg.h"
#include "ui/entry/RegisterInternal.h"

#include <CEGUI/CEGUI.h>

#include <strings.h>

#include <atomic>
#include <string>
#include <thread>

#include "base/DeadStack.h"
#include "net/AccountMessages.h"
#include "net/MessageLayer.h"
#include "net/ResultCode.h"
#include "shell/WindowLoad.h"
#include "shell/MaskedText.h"
#include "shell/MsgBox.h"
#include "shell/LiveLoop.h"
#include "shell/WindowPath.h"
#include "ui/entry/EntryFlow.h"
#include "ui/entry/LoginDlg.h"
#include "ui/entry/LoginReplies.h"

namespace RegisterDlg {

namespace {

constexpr char kLayout[] = "regdlg.layout";
constexpr char kRoot[] = "RegisterDlg";
constexpr char kFrame[] = "RegisterDlg/RegisterDlg";
constexpr char kUserName[] = "RegisterDlg/RegisterDlg/UserName";
constexpr char kPassWord[] = "RegisterDlg/RegisterDlg/PassWord";
constexpr char kPassWordAg[] = "RegisterDlg/RegisterDlg/PassWordAg";
constexpr char kEmail[] = "RegisterDlg/RegisterDlg/Email";
constexpr char kErrorMsg[] = "RegisterDlg/RegisterDlg/ErrorMsg";
constexpr char kReg[] = "RegisterDlg/RegisterDlg/Reg";
constexpr char kRet[] = "RegisterDlg/RegisterDlg/Ret";
constexpr char kExit[] = "RegisterDlg/RegisterDlg/Exit";

constexpr char16_t kBusyFormat[] = u"正在注册中... %s";
constexpr size_t kBusyFormatUnits = 99;
constexpr int32_t kBusyInterval = 100;
constexpr int32_t kBusyFirstTick = 100;

// The texts the worker sends, written on the main thread before it starts.
char16_t g_regUser[kMaxNameUnits + 1];
char16_t g_regPassword[kMaxNameUnits + 1];
char16_t g_regEmail[kMaxEmailUnits + 1];
uint32_t g_regVerifyCode = 0;
char16_t g_regCaptchaAnswer[kCaptchaAnswerUnits];

// The worker's result as its own thread saw it; read by the main thread after the hand-over.
ResultState g_regResult;

// Negative means idle. BeginBusy sets it to 100, each RegInject tick adds one, and IsBusy tests
// for 0 or more.
int32_t g_regBusyTicks = -1;
std::u16string g_regBusyFormat;
// Atomic because ProbeServerThread stores it while the main thread reads it. Once it is 0 or more,
// later Reg clicks skip the probe until CreateRegisterWindow resets it.
std::atomic<int32_t> g_regProbedProxyPort{-1};

void Wipe(void* data, size_t bytes) { explicit_bzero(data, bytes); }
// Overwrites the string's units before clearing it. On an empty string the wipe covers zero bytes.
void Wipe(std::u16string& text) {
    Wipe(&text[0], text.size() * sizeof(char16_t));
    text.clear();
}

// The caller must leave room for size() plus one units. OnRegister's length checks guarantee this
// for the three buffers.
void CopyText(char16_t* out, const std::u16string& text) {
    text.copy(out, text.size());
    out[text.size()] = 0;
}

std::u16string EditText(const char* path) {
    CEGUI::Window* box = FindWindow(path);
    return box ? WideText(box->getText()) : std::u16string();
}

// A password box's text, without the text converters' copies; wiped by the caller.
std::u16string PasswordText(const char* path) {
    CEGUI::Window* box = FindWindow(path);
    return box ? PasswordUnits(box->getText()) : std::u16string();
}

void Subscribe(const char* path, const CEGUI::String& event, bool (*handler)(const CEGUI::EventArgs&)) {
    if (CEGUI::Window* window = FindWindow(path)) window->subscribeEvent(event, handler);
}

void ShowButtons(bool visible) {
    for (const char* path : {kExit, kRet, kReg})
        if (CEGUI::Window* button = FindWindow(path)) button->setVisible(visible);
}

void ShowTimeoutBox() {
    ShowMsgBox(FindWindow(kFrame), u"连接超时", u"请返回登陆界面切换节点！", nullptr, 0, kMsgBoxOk);
}

// Makes the worker's result the main thread's view for as long as `use` runs.
template <typename F>
void WithWorkerResult(F use) {
    // Only while this runs do GetResultText and GetResultCode report what the worker thread saw.
    AdoptResultState(g_regResult);
    use();
    ClearOwnResult();
}

bool IsScan(const CEGUI::EventArgs& args, CEGUI::Key::Scan key) {
    const auto* keyArgs = dynamic_cast<const CEGUI::KeyEventArgs*>(&args);
    return keyArgs && keyArgs->scancode == key;
}

}  // namespace

bool OnExit(const CEGUI::EventArgs&) {
    CloseRegisterWindow();
    CreateLoginWindow();
    // Unlike OnReturn, this also sets the main loop's quit flag after opening the login window.
    g_liveMain.quitFlag = 1;
    return true;
}

bool OnReturn(const CEGUI::EventArgs&) {
    CloseRegisterWindow();
    CreateLoginWindow();
    return true;
}

bool OnRegister(const CEGUI::EventArgs&) {
    // A click fired while a worker runs would share its texts.
    if (IsBusy()) return true;
    std::u16string user = EditText(kUserName);
    std::u16string password = PasswordText(kPassWord);
    std::u16string again = PasswordText(kPassWordAg);
    std::u16string email = EditText(kEmail);
    // Lengths in UTF-16 units: what the wire fields hold.
    const char16_t* refusal = nullptr;
    // The first failing check sets the refusal. For example, a 2-unit user name with a 20-unit
    // password gets the too-long text, because the length limit is tested before the minimum.
    if (user.size() > size_t(kMaxNameUnits) || password.size() > size_t(kMaxNameUnits))
        refusal = u"用户名或密码过长";
    else if (user.size() < size_t(kMinNameUnits) || password.size() < size_t(kMinNameUnits))
        refusal = u"用户名或密码过短";
    else if (email.size() > size_t(kMaxEmailUnits))
        refusal = u"EMAIL过长";
    else if (password != again)
        refusal = u"两次输入密码不符";
    if (!refusal) {
        CopyText(g_regUser, user);
        CopyText(g_regPassword, password);
        CopyText(g_regEmail, email);
    }
    // The local password copies are wiped on both paths. The module buffer keeps the password only
    // when a worker may still send it.
    Wipe(password);
    Wipe(again);
    if (refusal) {
        ShowStatus(refusal);
        return true;
    }

    // The alternate network is stopped before the login slot is repointed and started again
    // afterwards. Each early return wipes the stored password because no worker will run.
    NetAltStop();
    if (PointAtLoginServer() != 0) {
        Wipe(g_regPassword, sizeof g_regPassword);
        ShowStatus(GetResultText());
        return true;
    }
    if (NetAltStart() != 0) {
        Wipe(g_regPassword, sizeof g_regPassword);
        ShowStatus(u"网络初始化失败");
        return true;
    }
    if (ChosenEntryIsNormalServer() || g_regProbedProxyPort.load() >= 0) {
        // The busy state starts before the thread does, so a second click meets IsBusy and
        // returns.
        BeginBusy(kBusyFormat);
        std::thread(&RegisterThread).detach();
    } else {
        // The probe clicks Reg again when it found a port; the texts are read anew then.
        Wipe(g_regPassword, sizeof g_regPassword);
        // The probe runs without a password in the module buffer; a successful probe's Reg click
        // copies it in again.
        StartServerProbe(1);
    }
    return true;
}

bool TabTo(const char* windowPath, const CEGUI::EventArgs& key) {
    // Non-Tab keys return false and stay unhandled.
    if (!IsScan(key, CEGUI::Key::Tab)) return false;
    if (CEGUI::Window* window = FindWindow(windowPath)) window->activate();
    return true;
}

bool OnUserNameKey(const CEGUI::EventArgs& key) { return TabTo(kPassWord, key); }
bool OnPasswordKey(const CEGUI::EventArgs& key) { return TabTo(kPassWordAg, key); }
bool OnPasswordAgainKey(const CEGUI::EventArgs& key) { return TabTo(kEmail, key); }

bool OnEmailKey(const CEGUI::EventArgs& key) {
    if (!IsScan(key, CEGUI::Key::Return)) return false;
    FireClick(kReg);
    return true;
}

void ShowStatus(const char16_t* text) {
    if (CEGUI::Window* line = FindWindow(kErrorMsg)) line->setText(CeguiText(std::u16string(text ? text : u"")));
}

void BeginBusy(const char16_t* format) {
    g_regBusyFormat.assign(format ? format : u"");
    // Formats longer than 99 units are cut to 99.
    if (g_regBusyFormat.size() > kBusyFormatUnits) g_regBusyFormat.resize(kBusyFormatUnits);
    g_regBusyTicks = kBusyFirstTick;
    if (CEGUI::Window* root = FindWindow(kRoot)) root->disable();
    ShowButtons(false);
    // Ticks every 100 ms until EndBusy removes the timer.
    AddTimer(&RegInject, 0, kBusyInterval, 0, 0);
}

void EndBusy() {
    g_regBusyTicks = -1;
    RemoveTimer(&RegInject, 0);
    if (CEGUI::Window* root = FindWindow(kRoot)) root->enable();
    ShowButtons(true);
}

bool IsBusy() { return g_regBusyTicks >= 0; }

void RegInject(TimerArg) {
    // A tick that arrives after EndBusy removes its own timer and draws nothing.
    if (g_regBusyTicks < 0) {
        RemoveTimer(&RegInject, 0);
        return;
    }
    ++g_regBusyTicks;
    // CEGUI and other exceptions are logged here and stop at the timer task.
    try {
        if (CEGUI::Window* line = FindWindow(kErrorMsg))
            line->setText(CeguiText(BusyText(g_regBusyFormat, g_regBusyTicks)));
    } catch (const CEGUI::Exception& e) {
        CEGUI::Logger::getSingleton().logEvent(e.getMessage() + "RegInject() in RegDlg", CEGUI::Standard);
    } catch (...) {
        CEGUI::Logger::getSingleton().logEvent("unknown Error RegInject() in RegDlg", CEGUI::Standard);
    }
}

void StartServerProbe(int32_t kind) {
    if (kind != 1) return;
    BeginBusy(kBusyFormat);
    std::thread(&ProbeServerThread).detach();
}

void ProbeServerThread() {
    int32_t port = -1;
    const bool found = ProbeChosenEntry(&port);
    // The port is stored before the task is posted, so InjectProbeResult reads the value this
    // probe found.
    g_regProbedProxyPort.store(port);
    AddTimer(&InjectProbeResult, found ? 0 : 1, 1, 1, 0);
}

void InjectProbeResult(TimerArg failed) {
    // A worker can finish after the window is gone; its result is then dropped.
    if (!FindWindow(kRoot)) return;  // closed meanwhile (shutdown)
    // EndBusy must come before FireClick, or OnRegister would see IsBusy and ignore the click.
    EndBusy();
    if (!failed) {
        // The stored port is now 0 or more, so the repeated Reg click goes straight to
        // RegisterThread.
        UseChosenProxy(g_regProbedProxyPort.load());
        FireClick(kReg);
        return;
    }
    ShowStatus(u"连接超时");
    ShowTimeoutBox();
}

void RegisterThread() {
    const uint32_t result =
        NetRegister(g_regUser, g_regPassword, g_regEmail, g_regVerifyCode, 1, nullptr, nullptr, 0, kRegisterTimeoutMs);
    // The password buffer is cleared as soon as the request has returned, whatever the result.
    Wipe(g_regPassword, sizeof g_regPassword);
    WipeDeadStack();  // the request's callees held the password
    // The result state is copied before the task is posted, so the main thread reads a complete
    // snapshot.
    g_regResult = CurrentResultState();
    AddTimer(&InjectRegisterResult, result, 1, 1, 0);
}

void InjectRegisterResult(TimerArg result) {
    if (!FindWindow(kRoot)) return;  // closed meanwhile (shutdown)
    EndBusy();
    if (result != 0) {
        bool timedOut = false;
        WithWorkerResult([&] {
            ShowStatus(GetResultText());
            // Only a network timeout adds the box that sends the user back to switch entries.
            timedOut = GetResultCode() == ResNetTimeout;
        });
        if (timedOut) ShowTimeoutBox();
        return;
    }
    uint32_t code = 0;
    // A picture challenge asks the user. A code challenge answers itself through OnCaptchaClosed
    // as if OK were pressed. Any other kind counts as success.
    const uint32_t kind = ReadVerifyChallenge(&code);
    if (kind == kChallengePicture) {
        ShowStatus(u"");
        g_regCaptchaAnswer[0] = 0;
        // The code is zeroed so a failed answer cannot carry over into a later request.
        g_regVerifyCode = 0;
        DrawVerifyPicture(g_captchaPixels);
        // The box writes at most 11 units into g_regCaptchaAnswer and calls OnCaptchaClosed when
        // it closes.
        ShowMsgBox(FindWindow(kFrame), u"请输入验证码", u"", g_regCaptchaAnswer, kCaptchaAnswerUnits,
                   kMsgBoxOk | kMsgBoxExit | kMsgBoxAnswer | kMsgBoxCaptcha | kMsgBoxFocus, -1, -1,
                   &OnCaptchaClosed, 0);
    } else if (kind == kChallengeCode) {
        g_regVerifyCode = 0;
        WriteCodeAnswer(code, g_regCaptchaAnswer, kCaptchaAnswerUnits);
        OnCaptchaClosed(kMsgBoxResultOk, 0);
    } else {
        ShowStatus(u"注册成功");
    }
}

void OnCaptchaClosed(uint32_t button, uintptr_t) {
    // Any button other than OK leaves the registration unsent and only sets the status line.
    if (button != kMsgBoxResultOk) {
        ShowStatus(u"验证码错误");
        return;
    }
    // RegisterThread sends this code with the repeated registration that the click starts.
    g_regVerifyCode = VerifyCodeFromAnswer(g_regCaptchaAnswer);
    FireClick(kReg);
}

int32_t ProbedProxyPort() { return g_regProbedProxyPort.load(); }

}  // namespace RegisterDlg

void CreateRegisterWindow() {
    using namespace RegisterDlg;
    CEGUI::Window* background = RootWindow();
    // Returns without loading when there is no background window or the window is already open.
    if (!background || FindWindow(kRoot)) return;
    CEGUI::Window* root = nullptr;
    try {
        root = LoadLayoutUnder(background, kLayout);
    } catch (const CEGUI::Exception& e) {
        CEGUI::Logger::getSingleton().logEvent(CEGUI::String("CreateRegisterWindow: ") + e.getMessage(),
                                               CEGUI::Errors);
        return;
    }
    if (!root) return;
    for (const char* path : {kPassWord, kPassWordAg})
        if (CEGUI::Window* box = FindWindow(path)) box->setProperty("MaskText", "true");
    Subscribe(kExit, CEGUI::PushButton::EventClicked, &OnExit);
    Subscribe(kRet, CEGUI::PushButton::EventClicked, &OnReturn);
    Subscribe(kReg, CEGUI::PushButton::EventClicked, &OnRegister);
    Subscribe(kUserName, CEGUI::Window::EventKeyDown, &OnUserNameKey);
    Subscribe(kPassWord, CEGUI::Window::EventKeyDown, &OnPasswordKey);
    Subscribe(kPassWordAg, CEGUI::Window::EventKeyDown, &OnPasswordAgainKey);
    Subscribe(kEmail, CEGUI::Window::EventKeyDown, &OnEmailKey);
    // These module globals outlive the window, so each new window starts idle, unprobed and
    // without a code.
    g_regBusyTicks = -1;
    g_regProbedProxyPort.store(-1);
    g_regVerifyCode = 0;
    if (CEGUI::Window* user = FindWindow(kUserName)) user->activate();
}

void CloseRegisterWindow() {
    using namespace RegisterDlg;
    CEGUI::Window* root = FindWindow(kRoot);
    if (!root) return;
    // Removes the busy timer. A worker still running finds no root and drops its result.
    if (IsBusy()) EndBusy();
    root->activate();
    if (CEGUI::Window* parent = root->getParent()) parent->removeChild(root);
    CEGUI::WindowManager::getSingleton().destroyWindow(root);
}
