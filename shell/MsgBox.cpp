#include "shell/MsgBox.h"

#include <CEGUI/CEGUI.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "base/TextConv.h"
#include "base/TimerManager.h"
#include "shell/WindowLoad.h"
#include "shell/WindowPath.h"
#include "shell/WindowOrder.h"

namespace {

const char* const kLayout = "TLMsgBox.layout";
const char* const kRootName = "TLMsgBox";
const char* const kCaption = "MsgBox/Caption";
const char* const kText = "MsgBox/Text";
const char* const kOk = "MsgBox/OK";
const char* const kExit = "MsgBox/Exit";
const char* const kCaptcha = "MsgBox/CaptchaCode";

constexpr int32_t kBusyInterval = 100;
const char kSpinner[4] = {'-', '\\', '|', '/'};

struct BoxRequest {
    // The owner by its path under the root: it may be destroyed while the box is open, and
    // a stored pointer could then name another window.
    bool hasOwner = false;
    std::string ownerPath;
    std::u16string caption;
    std::u16string text;
    char16_t* answer = nullptr;
    int32_t answerSize = 0;
    uint32_t style = 0;
    int32_t x = -1;
    int32_t y = -1;
    MsgBoxCloseCallback onClose = nullptr;
    uintptr_t closeArgument = 0;
    MsgBoxPollCallback poll = nullptr;
    uintptr_t pollArgument = 0;
};

struct BoxState {
    bool open = false;
    uint32_t serial = 0;  // tells one box from the next across callbacks
    CEGUI::Window* root = nullptr;
    CEGUI::Window* field = nullptr;
    BoxRequest request;
    uint32_t busyStep = 0;
};

struct CaptchaImage {
    const uint8_t* pixels = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    CEGUI::String imageset;
};

BoxState g_box;
uint32_t g_lastSerial = 0;
CaptchaImage g_captcha;
std::deque<BoxRequest> g_waiting;

// The box's windows are forgotten when CEGUI destroys them, whoever does it.
bool Alive(const CEGUI::Window* window) { return window != nullptr; }

bool OnBoxDestroyed(const CEGUI::EventArgs&) {
    g_box.root = nullptr;
    g_box.field = nullptr;
    return false;
}

// "A/B/C" of a window under the root window; false for the root and for a window outside it.
bool PathUnderRoot(const CEGUI::Window* window, std::string* path) {
    const CEGUI::Window* root = RootWindow();
    if (!window || !root || window == root) return false;
    std::string names;
    for (const CEGUI::Window* w = window; w; w = w->getParent()) {
        if (w == root) {
            *path = names;
            return true;
        }
        names = names.empty() ? std::string(w->getName().c_str()) : std::string(w->getName().c_str()) + "/" + names;
    }
    return false;
}

CEGUI::Window* OwnerOf(const BoxRequest& r) { return r.hasOwner ? FindWindow(r.ownerPath.c_str()) : nullptr; }

CEGUI::Window* Part(const char* name) {
    if (!Alive(g_box.root) || !g_box.root->isChild(name)) return nullptr;
    return g_box.root->getChild(name);
}

bool FieldEditable() {
    return Alive(g_box.field) && g_box.field->isPropertyPresent("ReadOnly") &&
           !CEGUI::PropertyHelper<bool>::fromString(g_box.field->getProperty("ReadOnly"));
}

// The field's text without the line end a multi-line edit box always keeps.
CEGUI::String FieldText() {
    if (!Alive(g_box.field)) return CEGUI::String();
    CEGUI::String text = g_box.field->getText();
    if (!text.empty() && text[text.length() - 1] == '\n') text.erase(text.length() - 1);
    return text;
}

void SetFieldText(const CEGUI::String& text) {
    if (Alive(g_box.field)) g_box.field->setText(text);
}

void ClearAndFocusField() {
    if (!Alive(g_box.field)) return;
    g_box.field->activate();
    SetFieldText(CEGUI::String());
}

void StoreAnswer() {
    BoxRequest& r = g_box.request;
    if (!r.answer || r.answerSize < 1) return;
    const std::u16string text = WideText(FieldText());
    size_t n = std::min(text.size(), size_t(r.answerSize - 1));
    // Never end on the first half of a surrogate pair.
    if (n > 0 && n < text.size() && text[n - 1] >= 0xD800 && text[n - 1] < 0xDC00) --n;
    text.copy(r.answer, n);
    r.answer[n] = 0;
}

void ClearAnswer() {
    BoxRequest& r = g_box.request;
    if (r.answer && r.answerSize >= 1) r.answer[0] = 0;
}

void OnOk() {
    StoreAnswer();
    CloseMsgBox(kMsgBoxResultOk);
}

void OnExit() {
    ClearAnswer();
    CloseMsgBox(kMsgBoxResultExit);
}

bool OnOkClicked(const CEGUI::EventArgs&) {
    OnOk();
    return true;
}

bool OnExitClicked(const CEGUI::EventArgs&) {
    OnExit();
    return true;
}

bool Visible(const char* name) {
    CEGUI::Window* w = Part(name);
    return w && w->isVisible();
}

bool OnBoxKeyDown(const CEGUI::EventArgs& args) {
    const auto& key = static_cast<const CEGUI::KeyEventArgs&>(args);
    switch (key.scancode) {
    case CEGUI::Key::Return:
    case CEGUI::Key::NumpadEnter:
        if (FieldEditable())
            ClearAndFocusField();
        else if (Visible(kOk))
            OnOk();
        return true;
    case CEGUI::Key::Escape:
        if (Visible(kExit)) OnExit();
        return true;
    default:
        return false;
    }
}

bool OnFieldKeyDown(const CEGUI::EventArgs& args) {
    const auto& key = static_cast<const CEGUI::KeyEventArgs&>(args);
    if (key.scancode != CEGUI::Key::Return && key.scancode != CEGUI::Key::NumpadEnter)
        return false;
    OnOk();
    return true;
}

// The initial text of an answer box is a prompt that vanishes when the user starts typing.
bool OnFieldClicked(const CEGUI::EventArgs&) {
    SetFieldText(CEGUI::String());
    return false;
}

void ApplyCaptcha() {
    CEGUI::Window* image = Part(kCaptcha);
    if (!image) return;
    CEGUI::Renderer* renderer = CEGUI::System::getSingleton().getRenderer();
    const bool registered = g_captcha.pixels && g_captcha.width > 0 && g_captcha.height > 0 &&
                            renderer->isTextureDefined(g_captcha.imageset);
    if (!(g_box.request.style & kMsgBoxCaptcha) || !registered) {
        image->hide();
        return;
    }
    renderer->getTexture(g_captcha.imageset)
        .loadFromMemory(g_captcha.pixels, CEGUI::Sizef(g_captcha.width, g_captcha.height),
                        CEGUI::Texture::PF_RGBA);
    image->show();
    image->setAlwaysOnTop(true);
}

// With a single button shown, it sits in the middle.
void CentreLoneButton() {
    CEGUI::Window* ok = Part(kOk);
    CEGUI::Window* exit = Part(kExit);
    if (!ok || !exit || ok->isVisible() == exit->isVisible()) return;
    CEGUI::Window* lone = ok->isVisible() ? ok : exit;
    lone->setXPosition(CEGUI::UDim(0.5f, -lone->getPixelSize().d_width / 2));
}

// Without a GUI or its layout the box cannot be shown: the text goes to stderr and the box
// counts as dismissed (Exit), so that no caller waits for an answer that never comes.
void Unshowable(BoxRequest&& r, const char* why) {
    g_box = BoxState();
    std::fprintf(stderr, "message box not shown (%s): %s: %s\n", why,
                 U16ToUtf8(r.caption).c_str(), U16ToUtf8(r.text).c_str());
    g_box.open = true;
    g_box.serial = ++g_lastSerial;
    g_box.request = std::move(r);
    ClearAnswer();
    CloseMsgBox(kMsgBoxResultExit);
}

void Open(BoxRequest request) {
    CEGUI::Window* background = RootWindow();
    if (!background) return Unshowable(std::move(request), "no GUI");
    CEGUI::Window* root = nullptr;
    try {
        root = LoadLayoutUnder(background, kLayout);
    } catch (const CEGUI::Exception& e) {
        return Unshowable(std::move(request), e.getMessage().c_str());
    }
    if (!root) return Unshowable(std::move(request), "another box in its place");

    g_box = BoxState();
    g_box.open = true;
    g_box.serial = ++g_lastSerial;
    g_box.request = std::move(request);
    BoxRequest& r = g_box.request;
    // The box lives under the root window: disabling the root would disable the box too.
    if (CEGUI::Window* owner = OwnerOf(r)) owner->disable();
    g_box.root = root;
    root->subscribeEvent(CEGUI::Window::EventDestructionStarted, &OnBoxDestroyed);
    root->subscribeEvent(CEGUI::Window::EventKeyDown, &OnBoxKeyDown);
    root->activate();
    if (r.x != -1) root->setXPosition(CEGUI::UDim(0, float(r.x)));
    if (r.y != -1) root->setYPosition(CEGUI::UDim(0, float(r.y)));

    if (CEGUI::Window* exit = Part(kExit)) {
        exit->subscribeEvent(CEGUI::PushButton::EventClicked, &OnExitClicked);
        exit->setVisible((r.style & kMsgBoxExit) != 0);
    }
    if (CEGUI::Window* ok = Part(kOk)) {
        ok->subscribeEvent(CEGUI::PushButton::EventClicked, &OnOkClicked);
        ok->setVisible((r.style & kMsgBoxOk) != 0);
    }
    CentreLoneButton();
    if (CEGUI::Window* caption = Part(kCaption)) caption->setText(CeguiText(r.caption));

    g_box.field = Part(kText);
    if (g_box.field) {
        if (!(r.style & kMsgBoxAnswer)) {
            g_box.field->setProperty("ReadOnly", "true");
        } else {
            g_box.field->setProperty("ReadOnly", "false");
            g_box.field->subscribeEvent(CEGUI::Window::EventKeyDown, &OnFieldKeyDown);
            g_box.field->subscribeEvent(CEGUI::Window::EventMouseClick, &OnFieldClicked);
        }
        SetFieldText(CeguiText(r.text));
        // Focused at once, the field starts empty: a prompt left in it would end up in the
        // answer, since typing does not replace it.
        if ((r.style & kMsgBoxAnswer) && (r.style & kMsgBoxFocus)) ClearAndFocusField();
    }
    if (!(r.style & kMsgBoxAnswer) && (r.style & kMsgBoxBusy))
        AddTimer(&MsgBoxBusyTick, 0, kBusyInterval, 0, kMsgBoxTimerChannel);
    ApplyCaptcha();
}

}  // namespace

void ShowMsgBox(CEGUI::Window* owner, const char16_t* caption, const char16_t* text,
                char16_t* answer, int32_t answerSize, uint32_t style, int32_t x, int32_t y,
                MsgBoxCloseCallback onClose, uintptr_t closeArgument, MsgBoxPollCallback poll,
                uintptr_t pollArgument) {
    BoxRequest r;
    r.hasOwner = PathUnderRoot(owner, &r.ownerPath);
    r.caption = caption ? caption : u"";
    r.text = text ? text : u"";
    r.answer = answerSize >= 1 ? answer : nullptr;
    r.answerSize = answerSize;
    r.style = style;
    r.x = x;
    r.y = y;
    r.onClose = onClose;
    r.closeArgument = closeArgument;
    r.poll = poll;
    r.pollArgument = pollArgument;
    if (g_box.open) {
        g_waiting.push_back(std::move(r));
        return;
    }
    Open(std::move(r));
}

void CloseMsgBox(uint32_t result) {
    if (!g_box.open) return;
    const BoxRequest r = g_box.request;
    if (r.style & kMsgBoxBusy) RemoveTimer(&MsgBoxBusyTick, kMsgBoxTimerChannel);
    if (Alive(g_box.root)) {
        g_box.root->activate();
        if (CEGUI::Window* parent = g_box.root->getParent()) parent->removeChild(g_box.root);
        CEGUI::WindowManager::getSingleton().destroyWindow(g_box.root);
    }
    g_box = BoxState();
    if (CEGUI::Window* owner = OwnerOf(r)) {
        owner->enable();
        ActivateInPlace(owner);
    }
    if (r.onClose) r.onClose(result, r.closeArgument);

    // The callback may have opened a box of its own; waiting ones come after it.
    while (!g_box.open && !g_waiting.empty()) {
        BoxRequest next = std::move(g_waiting.front());
        g_waiting.pop_front();
        Open(std::move(next));
    }
}

void SetMsgBoxCaptcha(const uint8_t* pixels, int32_t width, int32_t height,
                      const char* imageset) {
    g_captcha.pixels = pixels;
    g_captcha.width = width;
    g_captcha.height = height;
    g_captcha.imageset = imageset ? imageset : "";
}

void MsgBoxBusyTick(uintptr_t) {
    if (!g_box.open || !(g_box.request.style & kMsgBoxBusy)) return;
    CEGUI::String text = FieldText();
    if (g_box.busyStep != 0 && !text.empty()) text.erase(text.length() - 1);
    text += CEGUI::utf32(kSpinner[g_box.busyStep % 4]);
    SetFieldText(text);
    ++g_box.busyStep;
    const BoxRequest r = g_box.request;
    const uint32_t serial = g_box.serial;
    const uint32_t done = r.poll ? r.poll(r.pollArgument) : 1;
    // The poll may have closed this box itself (and another may be open by now).
    if (done && g_box.open && g_box.serial == serial) CloseMsgBox(kMsgBoxResultDone);
}

bool IsMsgBoxOpen() { return g_box.open; }
