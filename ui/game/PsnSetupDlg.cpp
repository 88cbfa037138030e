// Personal settings dialog; see PsnSetupDlg.h.
#include "ui/game/PsnSetupDlg.h"
#include "ui/game/PsnSetupInternal.h"

#include <CEGUI/CEGUI.h>

#include <strings.h>

#include <cstring>
#include <string>

#include "net/LobbyMessages.h"
#include "net/MessageLayer.h"
#include "net/ResultCode.h"
#include "shell/WindowLoad.h"
#include "shell/MaskedText.h"
#include "shell/MsgBox.h"
#include "shell/WindowPath.h"
#include "shell/WindowOrder.h"
#include "ui/lobby/ChannelDlg.h"
#include "ui/lobby/UserInfoCache.h"
#include "web/AvatarSystem.h"

// -1 while a save is pending, 0 after success and 1 after failure. OnRequestDone sets it, or a
// save handler sets it to 1 when its request cannot be sent. IsRequestDone polls it, so the busy
// box stays up until it leaves -1.
std::atomic<int32_t> g_psnRequestResult{-1};
// The result code taken on the network thread with the save's answer, or -1 before it arrives;
// ShowInfoSaveResult looks up its text.
std::atomic<int32_t> g_psnResultCode{-1};
// Counts the refreshes started since the dialog opened. A refresh is done once both reply counters
// below have reached it. For example, with count 2, two user-info replies and one avatar-list
// reply, it is still waiting.
std::atomic<uint32_t> g_psnRefreshCount{0};
std::atomic<uint32_t> g_psnUserInfoReplies{0};
std::atomic<uint32_t> g_psnAvatarListReplies{0};
// Each is set by the latest reply of its kind; RefreshResult reports failure if either is nonzero.
std::atomic<uint32_t> g_psnUserInfoFailed{0};
std::atomic<uint32_t> g_psnAvatarListFailed{0};
// 1 when the latest avatar list held any entry of styleKind 1; RefreshResult keeps UseCusAva
// disabled without it.
std::atomic<uint8_t> g_psnHasCustomAvatar{0};
// Guards g_psnUserInfo, g_psnAvatarId and g_psnAvatarStyle, which reply callbacks write and UI
// handlers read. Where the network lock is also held, it is taken first and this one inside it.
std::mutex g_psnLock;
UserInfo g_psnUserInfo{};
// The list id of the selected avatar and the look being edited; OnSaveAvatar sends both.
uint32_t g_psnAvatarId = 0;
AvatarStyle g_psnAvatarStyle{};

namespace {

constexpr char kChannelName[] = "Channel";
// The ranges the step buttons wrap through: character style3 0..9, background style1 0..14, frame
// style2 0..5.
constexpr int kCharacters = 10;
constexpr int kBackgrounds = 15;
constexpr int kFrames = 6;

// Paired by position with the handler table in CreatePsnSetupWindow. They are disabled while a
// refresh runs and enabled by a successful RefreshResult.
const char* const kEditButtons[] = {"SaveInfo", "SaveAva", "UseDefAva", "UseCusAva", "PreChar",
                                    "NxtChar",  "PreBg",   "NxtBg",     "PreFrm",    "NxtFrm"};

// Looked up by name first, then searched under the root window; null when neither finds it.
CEGUI::Window* ChannelWindow() {
    if (CEGUI::Window* w = FindWindow(kChannelName)) return w;
    CEGUI::Window* root = RootWindow();
    return root ? root->getChildRecursive(kChannelName) : nullptr;
}

// The dialog exists only as the kPsnSetupRoot child of the channel window, so null here means
// closed, and every helper below does nothing then.
CEGUI::Window* Dialog() {
    CEGUI::Window* channel = ChannelWindow();
    return channel && channel->isChild(kPsnSetupRoot) ? channel->getChild(kPsnSetupRoot) : nullptr;
}

// A window of the dialog's frame ("Exit", ...); null when the dialog is not open.
CEGUI::Window* Control(const char* name) {
    CEGUI::Window* dialog = Dialog();
    const CEGUI::String path = CEGUI::String(kPsnSetupRoot) + "/" + name;
    return dialog && dialog->isChild(path) ? dialog->getChild(path) : nullptr;
}

// The same, for code that reports a missing window as CEGUI does.
CEGUI::Window& Required(const char* name) {
    CEGUI::Window* w = Control(name);
    // RefreshResult catches this and logs it, leaving the rest of its updates undone.
    if (!w)
        CEGUI_THROW(CEGUI::UnknownObjectException(CEGUI::String("no window PsnSetupDlg/PsnSetupDlg/") + name));
    return *w;
}

// A missing window is skipped silently, as in ShowStatus and Subscribe.
void Enable(const char* name, bool on) {
    if (CEGUI::Window* w = Control(name)) w->setEnabled(on);
}

void EnableEditButtons(bool on) {
    for (const char* name : kEditButtons) Enable(name, on);
}

void ShowStatus(const char16_t* text) {
    if (CEGUI::Window* w = Control("ErrorMsg")) w->setText(CeguiText(text));
}

void Subscribe(const char* name, bool (*handler)(const CEGUI::EventArgs&)) {
    if (CEGUI::Window* w = Control(name))
        w->subscribeEvent(CEGUI::Window::EventMouseClick, CEGUI::Event::Subscriber(handler));
}

// Fires the click event as a user click would, so Escape and the opening refresh run the same
// handlers as the buttons.
void Click(CEGUI::Window* w) {
    if (!w) return;
    CEGUI::MouseEventArgs args(w);
    w->fireEvent(CEGUI::Window::EventMouseClick, args);
}

// Overwrites a password's characters before the buffer goes.
void Wipe(std::u16string& text) {
    // Writing through a volatile pointer keeps the zeroing stores from being dropped as dead
    // before the clear. An empty string gets a null pointer, but the loop then never runs.
    volatile char16_t* p = text.empty() ? nullptr : &text[0];
    for (size_t i = 0; i < text.size(); ++i) p[i] = 0;
    text.clear();
}

// From the caller's buffer: a std::u16string made on the way would be a copy of the
// password freed unwiped.
void PutField(uint8_t* out, const char16_t* text, size_t units) {
    // Stores each UTF-16 unit low byte first and stops at a zero or after units - 1 units. The
    // last unit keeps the caller's zero, so with units 3 and text "abcd" only 'a' and 'b' go into
    // bytes 0..3.
    for (size_t i = 0; i + 1 < units && text[i]; ++i) {
        out[2 * i] = uint8_t(text[i] & 0xFF);
        out[2 * i + 1] = uint8_t(text[i] >> 8);
    }
}

// Length runs to the first zero, or the whole field when it has none.
std::u16string FieldText(const char16_t* field, size_t units) {
    size_t n = 0;
    while (n < units && field[n]) ++n;
    return std::u16string(field, n);
}

// Copies list entry i into the selection (caller holds the network lock).
void SelectEntry(uint32_t i) {
    std::lock_guard<std::mutex> lock(g_psnLock);
    // i must be below ListCount(); every caller loops within it.
    g_psnAvatarId = g_avatarList.avatarIds[i];
    g_psnAvatarStyle = g_avatarList.styles[i];
}

// Clamped so a larger count in the reply never indexes past the fixed arrays.
uint32_t ListCount() { return g_avatarList.count < kMaxAvatars ? g_avatarList.count : uint32_t(kMaxAvatars); }

AvatarStyle SelectedStyle() {
    std::lock_guard<std::mutex> lock(g_psnLock);
    return g_psnAvatarStyle;
}

// Steps one field of the selected look through 0 .. count - 1, wrapping.
void StepStyle(uint16_t AvatarStyle::*field, int count, int step) {
    {
        std::lock_guard<std::mutex> lock(g_psnLock);
        // The first % pulls an out-of-range value back in, and adding count keeps a step of -1
        // non-negative. For example, a frame of 0 with step -1 gives (0 - 1 + 6) % 6 = 5.
        const int value = int(g_psnAvatarStyle.*field) % count;
        g_psnAvatarStyle.*field = uint16_t((value + step + count) % count);
    }
    // Called after the lock is released: UpdateAvatarPreviews takes g_psnLock itself, and
    // std::mutex is not recursive.
    PsnSetupDlg::UpdateAvatarPreviews();
}

// The character buttons: through the other custom avatars of the list on a custom avatar,
// else through the ten characters of the look.
void StepCharacter(int step) {
    if (SelectedStyle().styleKind != 1) {
        StepStyle(&AvatarStyle::style3, kCharacters, step);
        return;
    }
    LockNet();
    // Under the network lock, since both this and the walk below read g_avatarList.
    const int32_t at = PsnSetupDlg::FindSelectedAvatar();
    const int32_t count = int32_t(ListCount());
    bool moved = false;
    if (at >= 0) {
        for (int32_t k = 1; k < count; ++k) {
            // Looks k = 1 .. count - 1 entries away in the step direction, wrapping both ways. For
            // example, at 0 with step -1 and count 5, k = 1 gives 4. The current entry is never
            // revisited, so a lone custom avatar stays selected.
            const int32_t i = ((at + step * k) % count + count) % count;
            if (g_avatarList.styles[i].styleKind == 1) {
                SelectEntry(uint32_t(i));
                moved = true;
                break;
            }
        }
    }
    UnlockNet();
    if (moved) PsnSetupDlg::UpdateAvatarPreviews();
}

// Selects the first list entry of the given kind; with none, the selection, buttons and previews
// stay as they were.
void UseFirstOfKind(uint8_t kind) {
    LockNet();
    bool found = false;
    for (uint32_t i = 0; i < ListCount() && !found; ++i)
        if (g_avatarList.styles[i].styleKind == kind) {
            SelectEntry(i);
            found = true;
        }
    UnlockNet();
    if (!found) return;
    PsnSetupDlg::UpdateAvatarKindButtons();
    PsnSetupDlg::UpdateAvatarPreviews();
}

// After either refresh reply: the last of the pair hands over to the main thread.
void CheckRefreshDone() {
    // The reply that completes the pair schedules RefreshResult through AddTimer instead of
    // touching windows from the callback.
    const uint32_t count = g_psnRefreshCount.load();
    if (g_psnUserInfoReplies.load() == count && g_psnAvatarListReplies.load() == count)
        AddTimer(RefreshResult, 0, 1, 1, 0);
}

// Timers are paused until a result handler resumes them. The result is marked pending before
// sending, so the busy box cannot take an earlier save's result as this one's.
void StartSave() {
    PauseTimers(0);
    PsnSetupDlg::ResetRequestResult();
}

// A busy box over the dialog that checks IsRequestDone and runs onClose to show the outcome.
void ShowBusyBox(MsgBoxCloseCallback onClose) {
    ShowMsgBox(Dialog(), nullptr, u"正在保存 ", nullptr, 0, kMsgBoxBusy, -1, -1, onClose, 0,
               PsnSetupDlg::IsRequestDone, 0);
}

}  // namespace

// The old password starts at byte 0, the new one at 2 * kPsnPasswordUnits and the email at 4 *
// kPsnPasswordUnits. Each is UTF-16LE, and null counts as empty. The memset supplies every
// terminator and all padding.
void BuildPsnPasswordBody(const char16_t* oldPassword, const char16_t* newPassword, const char16_t* email,
                          uint8_t out[kPsnPasswordBodyBytes]) {
    std::memset(out, 0, kPsnPasswordBodyBytes);
    PutField(out, oldPassword ? oldPassword : u"", kPsnPasswordUnits);
    PutField(out + 2 * kPsnPasswordUnits, newPassword ? newPassword : u"", kPsnPasswordUnits);
    PutField(out + 4 * kPsnPasswordUnits, email ? email : u"", kPsnEmailUnits);
}

bool IsPsnSetupWindowOpen() { return Dialog() != nullptr; }

void CreatePsnSetupWindow() {
    CEGUI::Window* channel = ChannelWindow();
    // Needs the channel window; a second call while open does nothing.
    if (!channel || Dialog()) return;
    CEGUI::Window* root = nullptr;
    try {
        CEGUI::ImageManager& images = CEGUI::ImageManager::getSingleton();
        // The imageset is loaded only when its frame image is missing; ClosePsnSetupWindow
        // destroys it again.
        if (!images.isDefined("PsnSetup/Frame")) images.loadImageset("PsnSetup.imageset");
        root = LoadLayoutUnder(channel, "psnsetup.layout");
    } catch (const CEGUI::Exception& e) {
        CEGUI::Logger::getSingleton().logEvent(e.getMessage() + " CreatePsnSetupWindow() in psnsetup",
                                               CEGUI::Standard);
        return;
    }
    if (!root) return;
    root->subscribeEvent(CEGUI::Window::EventKeyDown, CEGUI::Event::Subscriber(PsnSetupDlg::OnKeyDown));
    root->activate();

    Subscribe("Exit", PsnSetupDlg::OnExit);
    Subscribe("Refresh", PsnSetupDlg::OnRefresh);
    bool (*const handlers[])(const CEGUI::EventArgs&) = {
        PsnSetupDlg::OnSaveInfo,      PsnSetupDlg::OnSaveAvatar,     PsnSetupDlg::OnUseDefaultAvatar,
        PsnSetupDlg::OnUseCustomAvatar, PsnSetupDlg::OnPrevCharacter, PsnSetupDlg::OnNextCharacter,
        PsnSetupDlg::OnPrevBackground, PsnSetupDlg::OnNextBackground, PsnSetupDlg::OnPrevFrame,
        PsnSetupDlg::OnNextFrame};
    static_assert(sizeof handlers / sizeof handlers[0] == sizeof kEditButtons / sizeof kEditButtons[0],
                  "one handler per edit button");
    for (size_t i = 0; i < sizeof kEditButtons / sizeof kEditButtons[0]; ++i) {
        Subscribe(kEditButtons[i], handlers[i]);
        // Edit buttons start disabled until a refresh succeeds.
        Enable(kEditButtons[i], false);
    }
    // Reset so the opening refresh is count 1 against zero replies.
    g_psnRefreshCount = 0;
    g_psnUserInfoReplies = 0;
    g_psnAvatarListReplies = 0;
    Click(Control("Refresh"));
}

void ClosePsnSetupWindow() {
    // A refresh completion still waiting on the timer is dropped along with the dialog.
    RemoveTimer(RefreshResult, 0);
    CEGUI::Window* root = Dialog();
    if (!root) return;
    ActivateInPlace(root);  // a box that came up over the lobby stays over it
    if (CEGUI::Window* parent = root->getParent()) parent->removeChild(root);
    CEGUI::WindowManager::getSingleton().destroyWindow(root);
    CEGUI::ImageManager& images = CEGUI::ImageManager::getSingleton();
    if (images.isDefined("PsnSetup/Frame")) images.destroyImageCollection("PsnSetup");
    // The cache takes the record as the saves left it.
    RequestUserInfo(uint32_t(g_ownUserId.load()), nullptr, nullptr);
    ResetChannelState();
}

// Runs once both replies of a refresh are in. On failure it shows the error text and re-enables
// only Refresh, leaving the edit buttons disabled.
void RefreshResult(TimerArg) {
    if (!Dialog()) return;  // closed before the answers came
    try {
        if (g_psnUserInfoFailed.load() || g_psnAvatarListFailed.load()) {
            Required("ErrorMsg").setText(CeguiText(u"刷新失败，请重新尝试"));
            Required("Refresh").setEnabled(true);
            return;
        }
        Required("ErrorMsg").setText("");
        Required("Refresh").setEnabled(true);
        for (const char* name : kEditButtons) Required(name).setEnabled(true);
        PsnSetupDlg::UpdateAvatarPreviews();
        const AvatarStyle style = SelectedStyle();
        // UseCusAva stays off without any custom avatar or when one is already selected; UseDefAva
        // stays off while kind 0 is selected.
        if (!g_psnHasCustomAvatar.load() || style.styleKind == 1) Required("UseCusAva").setEnabled(false);
        if (style.styleKind == 0) Required("UseDefAva").setEnabled(false);
        std::u16string email, name;
        {
            std::lock_guard<std::mutex> lock(g_psnLock);
            // Copied under the lock and set into windows after it. The Email box shows the
            // record's note field.
            email = FieldText(g_psnUserInfo.note, sizeof g_psnUserInfo.note / sizeof(char16_t));
            name = FieldText(g_psnUserInfo.name, sizeof g_psnUserInfo.name / sizeof(char16_t));
        }
        Required("Email").setText(CeguiText(email));
        Required("UserName").setText(CeguiText(name));
    } catch (const CEGUI::Exception& e) {
        CEGUI::Logger::getSingleton().logEvent(e.getMessage() + "RefreshResult() in psnsetup", CEGUI::Standard);
    } catch (...) {
        CEGUI::Logger::getSingleton().logEvent("unknown Error RefreshResult() in psnsetup", CEGUI::Standard);
    }
}

namespace PsnSetupDlg {

// Escape acts as a click on Exit, and Return activates the window that got the key. Other keys are
// left unhandled.
bool OnKeyDown(const CEGUI::EventArgs& args) {
    const auto& key = static_cast<const CEGUI::KeyEventArgs&>(args);
    if (key.scancode == CEGUI::Key::Escape) {
        Click(Control("Exit"));
        return true;
    }
    if (key.scancode == CEGUI::Key::Return) {
        if (key.window) key.window->activate();
        return true;
    }
    return false;
}

bool OnExit(const CEGUI::EventArgs&) {
    ClosePsnSetupWindow();
    return true;
}

bool OnRefresh(const CEGUI::EventArgs&) {
    Enable("Refresh", false);
    // Incremented before sending, so that both replies are counted against this refresh.
    ++g_psnRefreshCount;
    ShowStatus(u"正在刷新...");
    EnableEditButtons(false);
    // A request that cannot be sent never calls back: it counts as a failed reply, so that
    // the refresh ends and Refresh comes back.
    if (RequestUserInfo(uint32_t(g_ownUserId.load()), OnUserInfoDone, nullptr) != 0)
        OnUserInfoDone(1, nullptr, UserInfo{});
    // As above: a list request that cannot be sent counts as a failed reply.
    if (NetGetAvatarList(0, OnAvatarListDone, nullptr, 0, kPsnRequestTimeoutMs) != 0) OnAvatarListDone(1, nullptr);
    return true;
}

void OnUserInfoDone(uint32_t result, const uint8_t*, UserInfo info) {
    // A reply for another user id counts as failure, and the stored record stays as it was.
    const bool ok = result == 0 && int32_t(info.userId) == g_ownUserId.load();
    if (ok) {
        std::lock_guard<std::mutex> lock(g_psnLock);
        g_psnUserInfo = info;
    }
    g_psnUserInfoFailed = ok ? 0 : 1;
    ++g_psnUserInfoReplies;
    CheckRefreshDone();
}

void OnAvatarListDone(uint32_t result, const uint8_t*) {
    // Any nonzero result marks the list as failed.
    g_psnAvatarListFailed = result;
    g_psnHasCustomAvatar = 0;
    if (result == 0) {
        // The layer calls back after its handler let the lock go.
        LockNet();
        for (uint32_t i = 0; i < ListCount(); ++i) {
            // Selects the entry whose id equals avatarListExtra; with several, the last one wins,
            // and with none the previous selection stays.
            if (g_avatarList.avatarIds[i] == g_avatarList.avatarListExtra) SelectEntry(i);
            if (g_avatarList.styles[i].styleKind == 1) g_psnHasCustomAvatar = 1;
        }
        UnlockNet();
    }
    ++g_psnAvatarListReplies;
    CheckRefreshDone();
}

// The code is published before the result, and the poll waits for the result: a poll
// between the two stores must not take a pending result for a failure.
void OnRequestDone(uint32_t result, const uint8_t*) {
    g_psnResultCode = int32_t(GetResultCode());
    g_psnRequestResult = result != 0 ? 1 : 0;
}

void UpdateAvatarPreviews() {
    AvatarStyle style;
    int32_t level;
    {
        std::lock_guard<std::mutex> lock(g_psnLock);
        style = g_psnAvatarStyle;
        level = int32_t(g_psnUserInfo.level.level);
    }
    // style3 is the character, style1 the background and style2 the frame.
    const int16_t character = int16_t(style.style3), background = int16_t(style.style1),
                  frame = int16_t(style.style2);
    // The full avatar goes into Ava and each single layer into its own preview window.
    CreateAvatarWindow(Control("Ava"), style.styleKind, character, style.style1, style.style2, level);
    SetAvatarCharacter(Control("Char"), style.styleKind, character, level);
    SetAvatarBackground(Control("Bg"), style.styleKind, background, level);
    SetAvatarFrame(Control("Frm"), style.styleKind, frame, level);
}

// Only the button that switches away from the current kind is enabled.
void UpdateAvatarKindButtons() {
    const bool custom = SelectedStyle().styleKind == 1;
    Enable("UseDefAva", custom);
    Enable("UseCusAva", !custom);
}

// Returns the selected id's index in the list, or -1. Its caller holds the network lock because it
// reads g_avatarList.
int32_t FindSelectedAvatar() {
    uint32_t id;
    {
        std::lock_guard<std::mutex> lock(g_psnLock);
        id = g_psnAvatarId;
    }
    for (uint32_t i = 0; i < ListCount(); ++i)
        if (g_avatarList.avatarIds[i] == id) return int32_t(i);
    return -1;
}

bool OnUseDefaultAvatar(const CEGUI::EventArgs&) {
    UseFirstOfKind(0);
    return true;
}

bool OnUseCustomAvatar(const CEGUI::EventArgs&) {
    UseFirstOfKind(1);
    return true;
}

bool OnPrevCharacter(const CEGUI::EventArgs&) {
    StepCharacter(-1);
    return true;
}

bool OnNextCharacter(const CEGUI::EventArgs&) {
    StepCharacter(1);
    return true;
}

bool OnPrevBackground(const CEGUI::EventArgs&) {
    StepStyle(&AvatarStyle::style1, kBackgrounds, -1);
    return true;
}

bool OnNextBackground(const CEGUI::EventArgs&) {
    StepStyle(&AvatarStyle::style1, kBackgrounds, 1);
    return true;
}

bool OnPrevFrame(const CEGUI::EventArgs&) {
    StepStyle(&AvatarStyle::style2, kFrames, -1);
    return true;
}

bool OnNextFrame(const CEGUI::EventArgs&) {
    StepStyle(&AvatarStyle::style2, kFrames, 1);
    return true;
}

bool OnSaveInfo(const CEGUI::EventArgs&) {
    ShowStatus(u"");
    CEGUI::Window* oldBox = Control("OldPwd");
    CEGUI::Window* newBox = Control("PassWord");
    CEGUI::Window* againBox = Control("PassWordAg");
    CEGUI::Window* emailBox = Control("Email");
    // Without all four boxes, nothing is checked or sent.
    if (!oldBox || !newBox || !againBox || !emailBox) return true;
    // Checked in order: too long, too short, email too long, then mismatch. The first failure
    // shows its message and sends nothing.
    const size_t oldLength = oldBox->getText().length(), newLength = newBox->getText().length();
    if (oldLength > kPsnPasswordMax || newLength > kPsnPasswordMax) {
        ShowStatus(u"密码过长");
        return true;
    }
    if (oldLength < kPsnPasswordMin || newLength < kPsnPasswordMin) {
        ShowStatus(u"密码过短");
        return true;
    }
    if (emailBox->getText().length() > kPsnEmailMax) {
        ShowStatus(u"EMAIL过长");
        return true;
    }
    if (newBox->getText() != againBox->getText()) {
        ShowStatus(u"两次输入密码不符");
        return true;
    }
    // Marked pending before sending, so the box's poll waits for this request.
    StartSave();
    // Not through the text converters, whose buffers keep what they converted.
    std::u16string oldPassword = PasswordUnits(oldBox->getText());
    std::u16string newPassword = PasswordUnits(newBox->getText());
    const std::u16string email = WideText(emailBox->getText());
    uint8_t body[kPsnPasswordBodyBytes];
    BuildPsnPasswordBody(oldPassword.c_str(), newPassword.c_str(), email.c_str(), body);
    // The password copies are zeroed as soon as the body holds them.
    Wipe(oldPassword);
    Wipe(newPassword);
    // A send failure is recorded as a failed save so that the busy box can close.
    if (SendRequest(MsgChangePassword, sizeof body, body, 0, OnRequestDone, nullptr, 0, nullptr,
                    kPsnRequestTimeoutMs) != 0)
        g_psnRequestResult = 1;
    explicit_bzero(body, sizeof body);
    // The password boxes are emptied; the email stays.
    for (CEGUI::Window* box : {oldBox, newBox, againBox}) box->setText("");
    ShowBusyBox(ShowInfoSaveResult);
    return true;
}

bool OnSaveAvatar(const CEGUI::EventArgs&) {
    ShowStatus(u"");
    StartSave();
    uint32_t id;
    AvatarStyle style;
    {
        std::lock_guard<std::mutex> lock(g_psnLock);
        id = g_psnAvatarId;
        style = g_psnAvatarStyle;
    }
    // Sent in the order character, background, frame, kind.
    if (NetSetAvatar(id, style.style3, style.style1, style.style2, style.styleKind, 0, OnRequestDone, nullptr, 0,
                     kPsnRequestTimeoutMs) != 0)
        g_psnRequestResult = 1;
    ShowBusyBox(ShowAvatarSaveResult);
    return true;
}

void ResetRequestResult() {
    g_psnRequestResult = -1;
    g_psnResultCode = -1;
}

// True once a save's result is in, success or failure.
uint32_t IsRequestDone(uintptr_t) { return g_psnRequestResult.load() != -1; }

void ShowInfoSaveResult(uint32_t, uintptr_t) {
    if (g_psnRequestResult.load() != 0) {
        // The request's own code, taken on the network thread; this thread's last code may
        // belong to something else.
        const int32_t code = g_psnResultCode.load();
        // The text for the request's code comes first, then the thread's last result text, then
        // empty.
        const char16_t* reason = code != -1 ? LookupResultText(uint32_t(code)) : nullptr;
        if (!reason) reason = GetResultText();
        ShowStatus(reason ? reason : u"");
    } else {
        ShowStatus(u"保存成功");
    }
    // Undoes the pause from StartSave.
    ResumeTimers(0);
}

void ShowAvatarSaveResult(uint32_t, uintptr_t) {
    // The avatar save shows only success or failure, with no reason text.
    ShowStatus(g_psnRequestResult.load() != 0 ? u"保存失败" : u"保存成功");
    ResumeTimers(0);
}

}  // namespace PsnSetupDlg
