// Key capture of the game set-up dialog: its devices, the capture loop and thread, and the
// prompt and completion tasks on the main thread.
#include <CEGUI/CEGUI.h>

#include <mutex>
#include <thread>

#include "emuvs/Input.h"
#include "emuvs/InputKeyboard.h"
#include "platform/Clock.h"
#include "base/TextConv.h"
#include "base/TimerManager.h"
#include "shell/WindowPath.h"
#include "ui/game/ConfigInternal.h"

// Non-null only between a successful OpenInputDevices and ReleaseInputDevices.
InputBackend* g_setupDirectInput = nullptr;
uint8_t g_setupKeyboard = 0;
// Slots are filled in order; only the first g_setupJoystickCount are live.
JoystickSlot g_setupJoysticks[kSetupMaxJoysticks];
int32_t g_setupJoystickCount = 0;

// Set on the main thread before the capture thread starts and cleared by that thread when it
// finishes. While set, it refuses new captures and Escape.
std::atomic<uint8_t> g_captureBusy{0};
// Raised by CloseGameSetupWindow and polled by CaptureInto; CreateGameSetupWindow lowers it again.
std::atomic<uint8_t> g_captureCancel{0};
// These two drive the blinking prompt in TipForPressKey while a capture waits.
std::atomic<uint8_t> g_capturePrompting{0};
std::atomic<int32_t> g_promptTick{0};

namespace {

// An axis counts as a direction once it passes half of its range either way.
constexpr int32_t kHalfAxis = kJoystickAxisRange / 2;
// At most one capture thread exists; it is joined before the next one starts and on close.
std::thread g_captureThread;

void SetParentEnabled(bool on) {
    if (CEGUI::Window* w = FindSetupParent()) w->setEnabled(on);
}

// The button's text: the code's name from the key-name table, GBK to UTF-8.
void ShowKeyName(CEGUI::Window* button, int32_t code) {
    if (!button) return;
    button->setText(CeguiText(GbkToUtf8(KeyNameFromCode(code))));
}

// A keyboard key the capture may take: one of the table's keyboard rows.
bool CapturableScanCode(int code) {
    // Codes below kKeyJoyLeft are keyboard rows of the key-name table; a code whose name is empty
    // cannot be bound.
    return code < static_cast<int>(kKeyJoyLeft) && KeyNameFromCode(code)[0] != 0;
}

// One pass over the devices: a code, or -1 when nothing capturable is held. Without the
// main window's focus nothing is read, like a foreground-only device.
int32_t ReadCapturedCode() {
    if (!KeyboardFocused()) return -1;
    if (g_setupDirectInput && g_setupKeyboard) {
        uint8_t keys[256];
        if (g_setupDirectInput->ReadKeyboard(keys))
            for (int code = 0; code < 256; ++code)
                if ((keys[code] & 0x80) && CapturableScanCode(code)) return code;
    }
    ConfigDlg::PollJoysticks();
    // Each row pairs a TestJoystickItem item with the key code it yields, checked in the order
    // left, right, up, down.
    static const int32_t kDirections[4][2] = {
        {2, kKeyJoyLeft}, {3, kKeyJoyRight}, {0, kKeyJoyUp}, {1, kKeyJoyDown}};
    for (const auto& d : kDirections)
        if (ConfigDlg::TestJoystickItem(d[0])) return d[1];
    // Buttons 0 to 15 are items 4 to 19; for example, button 3 tests item 7 and returns
    // kKeyJoyButton1 + 3.
    for (int button = 0; button < 16; ++button)
        if (ConfigDlg::TestJoystickItem(4 + button)) return kKeyJoyButton1 + button;
    return -1;
}

// Polls about once per millisecond until a code appears, the time limit passes or a cancel
// arrives. The destination is written only on success, so a timeout keeps the old binding.
bool CaptureInto(int32_t* destination) {
    const uint32_t t0 = platform::TickCount();
    for (;;) {
        const int32_t code = ReadCapturedCode();
        if (code >= 0) {
            *destination = code;
            return true;
        }
        platform::SleepMs(1);
        if (platform::TicksSince(platform::TickCount(), t0) > kCaptureTimeLimitMs) return false;
        if (g_captureCancel.load()) return false;
    }
}

// Runs on the capture thread. It starts the prompt timer with the button as its argument,
// captures, removes the timer and clears the flags, and only then schedules the completion task
// with the index. The thread itself touches no window.
void RunCapture(int i, bool combo) {
    g_promptTick = 0;
    g_capturePrompting = 1;
    CEGUI::Window* button = combo ? g_setupComboButtons[i] : g_setupKeyButtons[i];
    AddTimer(TipForPressKey, reinterpret_cast<uintptr_t>(button), 500, 0, 0);
    if (combo)
        ConfigDlg::CaptureComboKey(i);
    else
        ConfigDlg::CaptureKey(i);
    RemoveTimer(TipForPressKey, 0);
    g_captureBusy = 0;
    g_capturePrompting = 0;
    g_promptTick = 0;
    AddTimer(combo ? ConfigDlg::ShowCapturedComboKey : ConfigDlg::ShowCapturedKey,
             static_cast<uintptr_t>(i), 1, 1, 0);
}

// Does nothing once the dialog has closed. Otherwise it shows the new name, makes the button
// visible again after the blinking may have hidden it, clears the message and re-enables the
// parent.
void ShowCaptured(CEGUI::Window* button, int32_t code) {
    if (!FindSetupWindow(kSetupRoot)) return;
    ShowKeyName(button, code);
    if (button) button->show();
    if (CEGUI::Window* msg = FindSetupWindow(kSetupMsgPath)) msg->setText("");
    SetParentEnabled(true);
}

// Starts a capture on the clicked button of `buttons`; nothing when it is none of them.
bool StartCapture(const CEGUI::EventArgs& args, CEGUI::Window* const* buttons, int count, bool combo) {
    const CEGUI::Window* clicked = static_cast<const CEGUI::WindowEventArgs&>(args).window;
    int index = -1;
    for (int i = 0; i < count; ++i)
        if (buttons[i] && buttons[i] == clicked) index = i;
    // A click on an unknown button, or any click while a capture runs, is ignored; the event still
    // counts as handled.
    if (index < 0 || g_captureBusy.load()) return true;
    SetParentEnabled(false);
    // A finished std::thread must be joined before a new one is assigned to it, or the program
    // terminates.
    ConfigDlg::JoinCaptureThread();  // a finished earlier capture
    // Busy is set before the thread starts, so a second click in between is refused.
    g_captureBusy = 1;
    g_captureThread = std::thread(combo ? ConfigDlg::ComboCaptureThread : ConfigDlg::KeyCaptureThread, index);
    return true;
}

}  // namespace

// Runs on the main thread. On even ticks it shows the prompt and the button, and on odd ticks it
// clears the text and hides the button. Once prompting is cleared it only clears the text.
// Exceptions are logged here so none leaves the timer task.
void TipForPressKey(uintptr_t argument) {
    try {
        if (!FindSetupWindow(kSetupRoot)) return;
        auto* button = reinterpret_cast<CEGUI::Window*>(argument);
        const bool even = g_promptTick.load() % 2 == 0;
        const bool prompting = g_capturePrompting.load() != 0;
        if (CEGUI::Window* msg = FindSetupWindow(kSetupMsgPath))
            msg->setText(even && prompting ? CeguiText(u8"请按下一个键") : CEGUI::String());
        if (prompting && button) button->setVisible(even);
        ++g_promptTick;
    } catch (const CEGUI::Exception& e) {
        CEGUI::Logger::getSingleton().logEvent(e.getMessage() + "TipForPressKey() in ConfigDlg");
    } catch (...) {
        CEGUI::Logger::getSingleton().logEvent("unknown Error TipForPressKey() in ConfigDlg");
    }
}

namespace ConfigDlg {

// The dialog uses the backend shared with the game; if Open fails, g_setupDirectInput stays null.
bool OpenInputDevices() {
    InputBackend& backend = CurrentInputBackend();
    if (!backend.Open()) return false;
    g_setupDirectInput = &backend;
    g_setupKeyboard = 1;
    EnumJoysticks();
    return true;
}

// Clears every slot first, then stops at the first callback that returns false, which happens when
// the table is full.
void EnumJoysticks() {
    for (JoystickSlot& slot : g_setupJoysticks) slot = JoystickSlot();
    g_setupJoystickCount = 0;
    if (!g_setupDirectInput) return;
    const int attached = g_setupDirectInput->JoystickCount();
    for (int i = 0; i < attached; ++i)
        if (!EnumJoystickCallback(i)) break;
}

// Returns true to go on. A device that fails to open or to enumerate its objects is skipped and
// takes no slot; filling the last slot returns false.
bool EnumJoystickCallback(int index) {
    if (g_setupJoystickCount >= kSetupMaxJoysticks) return false;
    JoystickRecord record;
    record.device = g_setupDirectInput->OpenJoystick(index);
    if (!record.device) return true;
    const bool ok = record.device->EnumObjects(
        [&record](const JoystickObjectInstance& object) { return EnumJoystickObjectsCallback(object, &record); });
    if (!ok) return true;  // the device is released with the record
    JoystickSlot& slot = g_setupJoysticks[g_setupJoystickCount++];
    slot.hasXAxis = record.hasXAxis;
    slot.hasYAxis = record.hasYAxis;
    slot.sliderCount = record.sliderCount;
    slot.hatCount = record.povCount;
    slot.device = std::move(record.device);
    return g_setupJoystickCount < kSetupMaxJoysticks;
}

void PollJoysticks() {
    for (int i = 0; i < g_setupJoystickCount; ++i) {
        JoystickSlot& slot = g_setupJoysticks[i];
        // A failed read marks the state invalid, so TestJoystickItem skips that stick instead of
        // using an old state.
        slot.stateValid = slot.device && slot.device->Read(&slot.state) ? 1 : 0;
    }
}

// Items 0 to 3 are up, down, left and right. Each matches an axis past half its range or a hat
// reading equal to kHatFor[item]. Items 4 to 35 are buttons 0 to 31 with the high bit set. Any
// joystick that matches gives true.
bool TestJoystickItem(int32_t item) {
    static const uint32_t kHatFor[4] = {0, 18000, 27000, 9000};
    for (int i = 0; i < g_setupJoystickCount; ++i) {
        const JoystickSlot& slot = g_setupJoysticks[i];
        if (!slot.stateValid) continue;
        const JoystickState& s = slot.state;
        if (item >= 0 && item <= 3) {
            bool axis = false;
            switch (item) {
            case 0: axis = slot.hasYAxis && s.lY < -kHalfAxis; break;
            case 1: axis = slot.hasYAxis && s.lY > kHalfAxis; break;
            case 2: axis = slot.hasXAxis && s.lX < -kHalfAxis; break;
            default: axis = slot.hasXAxis && s.lX > kHalfAxis; break;
            }
            if (axis) return true;
            // Only the first four hats are read, and a negative count reads none.
            const int hats = slot.hatCount < 0 ? 0 : (slot.hatCount > 4 ? 4 : slot.hatCount);
            for (int h = 0; h < hats; ++h)
                if (s.rgdwPOV[h] == kHatFor[item]) return true;
        } else if (item >= 4 && item <= 35) {
            if (s.rgbButtons[item - 4] & 0x80) return true;
        }
    }
    return false;
}

void ReleaseJoysticks() {
    // Replacing each slot with a default one drops its device.
    for (JoystickSlot& slot : g_setupJoysticks) slot = JoystickSlot();
    g_setupJoystickCount = 0;
}

void ReleaseInputDevices() {
    if (!g_setupDirectInput) return;
    // The backend is shared with a running game session: the dialog gives back only its
    // own controller handles and never closes the backend under the session.
    g_setupKeyboard = 0;
    ReleaseJoysticks();
    g_setupDirectInput = nullptr;
}

bool CaptureKey(int i) {
    if (i < 0 || i >= kSetupKeyButtons) return false;
    // The capture writes straight into the working copy, so Cancel still discards it.
    return CaptureInto(&g_setupConfig.joyconfig[i]);
}

bool CaptureComboKey(int i) {
    if (i < 0 || i >= kSetupComboKeys) return false;
    return CaptureInto(&g_setupConfig.hotkeys[i].button);
}

void KeyCaptureThread(int i) { RunCapture(i, false); }
void ComboCaptureThread(int i) { RunCapture(i, true); }

void ShowCapturedKey(uintptr_t i) {
    // The timer argument is the index; out-of-range values are ignored.
    if (i < kSetupKeyButtons) ShowCaptured(g_setupKeyButtons[i], g_setupConfig.joyconfig[i]);
}

void ShowCapturedComboKey(uintptr_t i) {
    if (i < kSetupComboKeys) ShowCaptured(g_setupComboButtons[i], g_setupConfig.hotkeys[i].button);
}

void JoinCaptureThread() {
    // Blocks until the capture thread returns; a thread that was never started is skipped.
    if (g_captureThread.joinable()) g_captureThread.join();
}

bool OnKeyButtonClick(const CEGUI::EventArgs& args) {
    return StartCapture(args, g_setupKeyButtons, kSetupKeyButtons, false);
}

bool OnComboButtonClick(const CEGUI::EventArgs& args) {
    return StartCapture(args, g_setupComboButtons, kSetupComboKeys, true);
}

}  // namespace ConfigDlg
