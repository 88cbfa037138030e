// The game set-up dialog; the key capture is in ConfigDlgCapture.cpp.
#include "ui/game/ConfigDlg.h"
#include "ui/game/ConfigInternal.h"

#include <CEGUI/CEGUI.h>

#include <cstdio>
#include <cstring>

#include "emuvs/GameVideo.h"
#include "emuvs/HostControls.h"
#include "shell/WindowLoad.h"
#include "shell/MsgBox.h"
#include "base/TextConv.h"
#include "shell/WindowPath.h"
#include "ui/SpinnerLayout.h"
#include "ui/game/PlayModeDispatch.h"
#include "ui/lobby/ChannelDlg.h"

// Column k of the combination-key check grid maps to bit ComboMaskTable[k] of hotkeys[r].val;
// SetupKeyButtons reads these bits and OnComboCheckClick writes them.
const uint32_t ComboMaskTable[kSetupComboColumns] = {0x10, 0x20, 0x40, 0x80, 0x100, 0x200};

// The dialog's working copy of the settings: filled from g_config on open, edited by the handlers
// and the capture thread, and copied back only by ApplySettings.
ConfigData g_setupConfig;
// Name of the window the dialog opened under; FindSetupParent and OptionsShown read it, and
// snprintf truncates longer names to 259 characters.
char g_setupParentName[260] = {};
// Filled by SetupKeyButtons by index (entry i pairs with joyconfig[i]), null where the layout
// lacks a control, and cleared again on close.
CEGUI::Window* g_setupKeyButtons[kSetupKeyButtons] = {};
CEGUI::Window* g_setupComboButtons[kSetupComboKeys] = {};
CEGUI::Window* g_setupComboChecks[kSetupComboKeys][kSetupComboColumns] = {};
// The message box writes the typed port number here; OnPortAnswer parses it.
char16_t g_portAnswer[kPortAnswerUnits] = {};

namespace {

constexpr char kFrame[] = "GameSetup/GameSetup/";
const char* const kKeyButtonNames[kSetupKeyButtons] = {"U", "D", "L", "R", "1", "2", "3",
                                                        "4", "5", "6", "SEL", "STA", "COIN"};
// Controls that are hidden when the dialog is not opened under "Channel"; the key bindings stay
// visible.
const char* const kOptionNames[] = {"InputLag",   "PortSetting/Def", "PortSetting/Ran",
                                    "PortSetting/Fix", "PortSetting/PortNo", "FULL",
                                    "Wind",       "UseFilter",       "UseOpenGL",
                                    "UseAudio",   "UseVidSmooth",    "UseDirectOpt",
                                    "DisableWinScale", "InputLagU",  "InputLagD"};

// Builds the frame path plus name (at most 127 characters) and resolves it through
// FindSetupWindow, so it only finds controls inside the open dialog and returns null once it is
// closed.
CEGUI::Window* Control(const char* name) {
    char path[128];
    std::snprintf(path, sizeof path, "%s%s", kFrame, name);
    return FindSetupWindow(path);
}

// Tries FindWindow first, then searches every descendant of the root window; an empty or null name
// gives null.
CEGUI::Window* FindNamed(const char* name) {
    if (!name || !name[0]) return nullptr;
    if (CEGUI::Window* w = FindWindow(name)) return w;
    CEGUI::Window* root = RootWindow();
    return root ? root->getChildRecursive(CeguiText(name)) : nullptr;
}

// Skips a null window, so a layout without some control just leaves that control unwired.
template <typename Handler>
void Subscribe(CEGUI::Window* w, const CEGUI::String& event, Handler handler) {
    if (w) w->subscribeEvent(event, CEGUI::Event::Subscriber(handler));
}

// Radio buttons are tested before toggle buttons; a window of any other type, or null, is left
// unchanged.
void Select(const char* name, bool on) {
    CEGUI::Window* w = Control(name);
    if (auto* radio = dynamic_cast<CEGUI::RadioButton*>(w))
        radio->setSelected(on);
    else if (auto* toggle = dynamic_cast<CEGUI::ToggleButton*>(w))
        toggle->setSelected(on);
}

// Gives false for null and for windows that are neither toggle nor radio buttons.
bool IsSelected(const CEGUI::Window* w) {
    auto* toggle = dynamic_cast<const CEGUI::ToggleButton*>(w);
    if (toggle) return toggle->isSelected();
    auto* radio = dynamic_cast<const CEGUI::RadioButton*>(w);
    return radio && radio->isSelected();
}

// Any nonzero value becomes 0 and 0 becomes 1.
void Toggle(uint8_t* field) { *field = *field == 0 ? 1 : 0; }

void ShowPortNumber() {
    char text[16];
    std::snprintf(text, sizeof text, "%d", g_setupConfig.forceportbase);
    if (CEGUI::Window* no = Control("PortSetting/PortNo")) no->setText(text);
}

// Only an exact parent name of "Channel" shows the full option set.
bool OptionsShown() { return std::strcmp(g_setupParentName, "Channel") == 0; }

// Ties a check box to its ConfigData member and click handler, so one loop can set the initial
// state and subscribe each option.
struct Option {
    const char* name;
    uint8_t ConfigData::*field;
    bool (*handler)(const CEGUI::EventArgs&);
};
const Option kOptions[] = {
    {"UseFilter", &ConfigData::usefilter, ConfigDlg::OnUseFilterClick},
    {"UseOpenGL", &ConfigData::useopengl, ConfigDlg::OnUseOpenGlClick},
    {"UseAudio", &ConfigData::useaudio, ConfigDlg::OnUseAudioClick},
    {"UseVidSmooth", &ConfigData::usevidsmooth, ConfigDlg::OnUseVidSmoothClick},
    {"UseDirectOpt", &ConfigData::usedirectopt, ConfigDlg::OnUseDirectOptClick},
    {"DisableWinScale", &ConfigData::disablewinscale, ConfigDlg::OnDisableWinScaleClick},
};

}  // namespace

// The path must begin with the dialog's root name: exactly that name returns the dialog, and
// otherwise the next character must be '/' and the rest is looked up as a child path under the
// dialog. For example, with root R, "R/a/b" looks up "a/b", while "Rx/a" gives null.
CEGUI::Window* FindSetupWindow(const char* path) {
    CEGUI::Window* dialog = FindNamed(kSetupRoot);
    if (!dialog || !path) return nullptr;
    const size_t rootLength = std::strlen(kSetupRoot);
    if (std::strncmp(path, kSetupRoot, rootLength) != 0) return nullptr;
    if (path[rootLength] == 0) return dialog;
    if (path[rootLength] != '/') return nullptr;
    const CEGUI::String rest = CeguiText(path + rootLength + 1);
    return dialog->isChild(rest) ? dialog->getChild(rest) : nullptr;
}

CEGUI::Window* FindSetupParent() { return FindNamed(g_setupParentName); }

bool IsGameSetupWindowOpen() { return FindSetupWindow(kSetupRoot) != nullptr; }

// The parent name is stored before any lookup, because FindSetupParent and OptionsShown read it.
// Every early exit after the game was taken off the top puts it back on top.
void CreateGameSetupWindow(const char* parentName) {
    // A second open while the dialog exists does nothing, so neither the copy nor the devices are
    // reset.
    if (IsGameSetupWindowOpen()) return;
    SetGameOnTop(0);
    g_captureBusy = 0;
    g_captureCancel = 0;
    std::snprintf(g_setupParentName, sizeof g_setupParentName, "%s", parentName ? parentName : "");
    CEGUI::Window* parent = FindSetupParent();
    // With no parent found, the dialog is created under the root window.
    if (!parent) parent = RootWindow();
    if (!parent) return;
    CEGUI::Window* root = nullptr;
    try {
        CEGUI::ImageManager& images = CEGUI::ImageManager::getSingleton();
        // The image set is loaded only when it is not already defined; CloseGameSetupWindow
        // destroys it, so each open reloads it.
        if (!images.isDefined("GmSetup/Frame")) images.loadImageset("GmSetup.imageset");
        root = LoadLayoutUnder(parent, "gamesetup.layout", &LoadLayoutWithSpinners);
    } catch (const CEGUI::Exception& e) {
        CEGUI::Logger::getSingleton().logEvent(e.getMessage() + " CreateGameSetupWindow() in ConfigDlg");
        SetGameOnTop(1);
        return;
    }
    if (!root) {
        SetGameOnTop(1);
        return;
    }
    root->subscribeEvent(CEGUI::Window::EventKeyDown, CEGUI::Event::Subscriber(ConfigDlg::OnKeyDown));
    root->activate();

    ConfigDlg::ShowOptions(OptionsShown());
    // An out-of-range input lag is reset to 3 in g_config itself before the copy, so the copy
    // always lies within the spinner's range of 0 to 6.
    if (g_config.inputlag < 0 || g_config.inputlag > 6) g_config.inputlag = 3;
    // From here on only the copy is edited; g_config changes again only through Save.
    g_setupConfig = g_config;
    ConfigDlg::SetupKeyButtons();

    Subscribe(Control("FULL"), CEGUI::Window::EventMouseClick, ConfigDlg::OnFullScreenClick);
    Subscribe(Control("Wind"), CEGUI::Window::EventMouseClick, ConfigDlg::OnWindowedClick);
    // Both radio states come from the single fullscreen flag, so exactly one of them starts
    // selected.
    Select("FULL", g_setupConfig.fullscreen != 0);
    Select("Wind", g_setupConfig.fullscreen == 0);
    for (const Option& o : kOptions) {
        Select(o.name, g_setupConfig.*o.field != 0);
        Subscribe(Control(o.name), CEGUI::Window::EventMouseClick, o.handler);
    }
    if (auto* lag = dynamic_cast<CEGUI::Spinner*>(Control("InputLag"))) {
        // The spinner's edit box is made read-only and disabled, so the value changes only through
        // the spinner's own step controls.
        if (CEGUI::Window* edit = lag->getChild(CEGUI::Spinner::EditboxName)) {
            if (auto* box = dynamic_cast<CEGUI::Editbox*>(edit)) box->setReadOnly(true);
            edit->setEnabled(false);
        }
        lag->setStepSize(1);
        lag->setMaximumValue(6);
        lag->setMinimumValue(0);
        lag->setTextInputMode(CEGUI::Spinner::Integer);
        // The current value is set only after the range and mode, and before the change handler is
        // subscribed, so setting it does not run OnInputLagChanged.
        lag->setCurrentValue(g_setupConfig.inputlag);
        lag->subscribeEvent(CEGUI::Spinner::EventValueChanged,
                            CEGUI::Event::Subscriber(ConfigDlg::OnInputLagChanged));
    }
    Subscribe(Control("Save"), CEGUI::Window::EventMouseClick, ConfigDlg::OnSave);
    Subscribe(Control("Cancel"), CEGUI::Window::EventMouseClick, ConfigDlg::OnCancel);
    // Port wiring comes after the copy is taken, because SetupPortSetting reads forceportbase to
    // pick the radio button to click.
    ConfigDlg::SetupPortSetting();
    // The result is ignored: if the backend does not open, the dialog still works but
    // g_setupDirectInput stays null, so no keyboard is read during a capture.
    ConfigDlg::OpenInputDevices();
}

// The cancel flag is raised and the thread joined first. CaptureInto checks the flag about once
// per millisecond, so the thread ends before the devices it reads are released and the button
// pointers are cleared.
void CloseGameSetupWindow() {
    g_captureCancel = 1;
    ConfigDlg::JoinCaptureThread();
    g_captureBusy = 0;
    g_setupButtonBlink = 0;
    CEGUI::Window* root = FindSetupWindow(kSetupRoot);
    if (!root) {
        SetGameOnTop(1);
        return;
    }
    // Only a dialog opened under the lobby resets the channel state.
    if (OptionsShown()) ResetChannelState();
    ConfigDlg::ReleaseInputDevices();
    // A capture ended by this close never ran its completion task: give the parent back.
    if (CEGUI::Window* parent = FindSetupParent()) parent->setEnabled(true);
    // The root is detached from its parent before it is destroyed.
    if (CEGUI::Window* parent = root->getParent()) parent->removeChild(root);
    CEGUI::WindowManager::getSingleton().destroyWindow(root);
    // Clearing the pointers keeps a later handler or queued completion task from reaching
    // destroyed buttons.
    for (auto& w : g_setupKeyButtons) w = nullptr;
    for (auto& w : g_setupComboButtons) w = nullptr;
    for (auto& row : g_setupComboChecks)
        for (auto& w : row) w = nullptr;
    // This drops the image set that CreateGameSetupWindow loaded.
    if (CEGUI::ImageManager::getSingleton().isDefined("GmSetup/Frame"))
        CEGUI::ImageManager::getSingleton().destroyImageCollection("GmSetup");
    SetGameOnTop(1);
}

namespace ConfigDlg {

// Hiding the options also clears the message line.
void ShowOptions(bool visible) {
    for (const char* name : kOptionNames)
        if (CEGUI::Window* w = Control(name)) w->setVisible(visible);
    if (!visible)
        if (CEGUI::Window* msg = FindSetupWindow(kSetupMsgPath)) msg->setText("");
}

// Records each control by index and shows its current binding. Key buttons pair with joyconfig,
// HK1 and up pair with hotkeys[i].button, and check "HKCheck" plus row and column numbers pairs
// with one bit. For example, r=0, k=2 gives "HKCheck13", which shows bit ComboMaskTable[2] of
// hotkeys[0].val.
void SetupKeyButtons() {
    char name[32];
    for (int i = 0; i < kSetupKeyButtons; ++i) {
        CEGUI::Window* w = Control(kKeyButtonNames[i]);
        g_setupKeyButtons[i] = w;
        if (!w) continue;
        w->setText(CeguiText(GbkToUtf8(KeyNameFromCode(g_setupConfig.joyconfig[i]))));
        Subscribe(w, CEGUI::Window::EventMouseClick, OnKeyButtonClick);
    }
    for (int i = 0; i < kSetupComboKeys; ++i) {
        std::snprintf(name, sizeof name, "HK%d", i + 1);
        CEGUI::Window* w = Control(name);
        g_setupComboButtons[i] = w;
        if (!w) continue;
        w->setText(CeguiText(GbkToUtf8(KeyNameFromCode(g_setupConfig.hotkeys[i].button))));
        Subscribe(w, CEGUI::Window::EventMouseClick, OnComboButtonClick);
    }
    for (int r = 0; r < kSetupComboKeys; ++r)
        for (int k = 0; k < kSetupComboColumns; ++k) {
            std::snprintf(name, sizeof name, "HKCheck%d%d", r + 1, k + 1);
            CEGUI::Window* w = Control(name);
            g_setupComboChecks[r][k] = w;
            if (!w) continue;
            if (auto* box = dynamic_cast<CEGUI::ToggleButton*>(w))
                box->setSelected((g_setupConfig.hotkeys[r].val & ComboMaskTable[k]) != 0);
            Subscribe(w, CEGUI::Window::EventMouseClick, OnComboCheckClick);
        }
}

// Finds the clicked check in the grid, then sets or clears that row's bit to match the check's
// current selected state; a window not found in the grid changes nothing.
bool OnComboCheckClick(const CEGUI::EventArgs& args) {
    const CEGUI::Window* clicked = static_cast<const CEGUI::WindowEventArgs&>(args).window;
    for (int r = 0; r < kSetupComboKeys; ++r)
        for (int k = 0; k < kSetupComboColumns; ++k)
            if (g_setupComboChecks[r][k] && g_setupComboChecks[r][k] == clicked) {
                if (IsSelected(clicked))
                    g_setupConfig.hotkeys[r].val |= ComboMaskTable[k];
                else
                    g_setupConfig.hotkeys[r].val &= ~ComboMaskTable[k];
            }
    return true;
}

// The two radio buttons are kept exclusive by hand, and the copy's flag follows the choice.
bool OnFullScreenClick(const CEGUI::EventArgs&) {
    Select("FULL", true);
    Select("Wind", false);
    g_setupConfig.fullscreen = 1;
    return true;
}

bool OnWindowedClick(const CEGUI::EventArgs&) {
    Select("Wind", true);
    Select("FULL", false);
    g_setupConfig.fullscreen = 0;
    return true;
}

// Each option click flips its byte in the copy; the check box keeps its own visual state.
bool OnUseFilterClick(const CEGUI::EventArgs&) { Toggle(&g_setupConfig.usefilter); return true; }
bool OnUseOpenGlClick(const CEGUI::EventArgs&) { Toggle(&g_setupConfig.useopengl); return true; }
bool OnUseAudioClick(const CEGUI::EventArgs&) { Toggle(&g_setupConfig.useaudio); return true; }
bool OnUseVidSmoothClick(const CEGUI::EventArgs&) { Toggle(&g_setupConfig.usevidsmooth); return true; }
bool OnUseDirectOptClick(const CEGUI::EventArgs&) { Toggle(&g_setupConfig.usedirectopt); return true; }
bool OnDisableWinScaleClick(const CEGUI::EventArgs&) { Toggle(&g_setupConfig.disablewinscale); return true; }

// The spinner's floating value is truncated to an integer.
bool OnInputLagChanged(const CEGUI::EventArgs&) {
    if (auto* lag = dynamic_cast<CEGUI::Spinner*>(Control("InputLag")))
        g_setupConfig.inputlag = static_cast<int32_t>(lag->getCurrentValue());
    return true;
}

// forceportbase encodes the port choice: -1 is default, -2 is random, and any other value is a
// fixed port number. Only the fixed choice shows the number.
bool OnPortDefault(const CEGUI::EventArgs&) {
    g_setupConfig.forceportbase = -1;
    Select("PortSetting/Def", true);
    Select("PortSetting/Ran", false);
    Select("PortSetting/Fix", false);
    if (CEGUI::Window* no = Control("PortSetting/PortNo")) no->hide();
    return true;
}

bool OnPortRandom(const CEGUI::EventArgs&) {
    g_setupConfig.forceportbase = -2;
    Select("PortSetting/Ran", true);
    Select("PortSetting/Def", false);
    Select("PortSetting/Fix", false);
    if (CEGUI::Window* no = Control("PortSetting/PortNo")) no->hide();
    return true;
}

bool OnPortFixed(const CEGUI::EventArgs&) {
    // Switching to fixed from default or random starts at 7; a port that is already fixed is kept.
    if (g_setupConfig.forceportbase == -1 || g_setupConfig.forceportbase == -2)
        g_setupConfig.forceportbase = 7;
    Select("PortSetting/Fix", true);
    Select("PortSetting/Def", false);
    Select("PortSetting/Ran", false);
    if (CEGUI::Window* no = Control("PortSetting/PortNo")) {
        // The number control is shown only under "Channel", matching ShowOptions.
        no->setVisible(OptionsShown());
        ShowPortNumber();
    }
    return true;
}

bool OnPortNumberClick(const CEGUI::EventArgs&) {
    // The answer buffer is emptied so the box starts blank; OnPortAnswer runs when the box closes.
    g_portAnswer[0] = 0;
    ShowMsgBox(FindSetupWindow(kSetupRoot), u"请输入端口号1-65534", u"点击这里输入", g_portAnswer,
               kPortAnswerUnits, kMsgBoxOk | kMsgBoxExit | kMsgBoxAnswer, -1, -1, OnPortAnswer);
    return true;
}

// After wiring, a click is fired on the radio button for the stored choice, so the selection and
// the number's visibility are set by the same handlers a user click runs. A fixed port survives
// this, because OnPortFixed keeps values other than -1 and -2.
void SetupPortSetting() {
    Subscribe(Control("PortSetting/Def"), CEGUI::Window::EventMouseClick, OnPortDefault);
    Subscribe(Control("PortSetting/Ran"), CEGUI::Window::EventMouseClick, OnPortRandom);
    Subscribe(Control("PortSetting/Fix"), CEGUI::Window::EventMouseClick, OnPortFixed);
    Subscribe(Control("PortSetting/PortNo"), CEGUI::Window::EventMouseClick, OnPortNumberClick);
    const char* which = g_setupConfig.forceportbase == -1   ? "PortSetting/Def"
                        : g_setupConfig.forceportbase == -2 ? "PortSetting/Ran"
                                                            : "PortSetting/Fix";
    if (CEGUI::Window* w = Control(which)) {
        CEGUI::MouseEventArgs args(w);
        w->fireEvent(CEGUI::Window::EventMouseClick, args);
    }
}

// Accepts only ASCII digits, with no sign or spaces, and stops as soon as the running value passes
// 65534, so it cannot overflow. For example, "8080" gives 8080, "00012" gives 12, and "0", "65535"
// and "" fail. A null port only validates.
bool ParsePortAnswer(const char16_t* answer, int32_t* port) {
    if (!answer || !answer[0]) return false;
    int32_t value = 0;
    for (const char16_t* c = answer; *c; ++c) {
        if (*c < u'0' || *c > u'9') return false;
        value = value * 10 + (*c - u'0');
        if (value > 65534) return false;
    }
    if (value < 1) return false;
    if (port) *port = value;
    return true;
}

void OnPortAnswer(uint32_t result, uintptr_t) {
    // Exit keeps the current port; bad input shows an error box and also keeps it.
    if (result == kMsgBoxResultExit) return;
    int32_t port = 0;
    if (!ParsePortAnswer(g_portAnswer, &port)) {
        ShowMsgBox(FindSetupWindow(kSetupRoot), u"错误", u"端口输入错误", nullptr, 0, kMsgBoxOk);
        return;
    }
    g_setupConfig.forceportbase = port;
    ShowPortNumber();
}

void ApplySettings() {
    char rom[256];
    // The ROM name is converted to code page 65001 (UTF-8); an empty result makes SaveConfig
    // receive null.
    WideToMulti(g_currentRomName, 65001, rom, sizeof rom);
    // Only what the dialog edits goes back: other windows (the room's volume slider) may
    // have changed the rest of the record while the dialog was open.
    ConfigData& c = g_config;
    const ConfigData& s = g_setupConfig;
    c.fullscreen = s.fullscreen;
    c.useopengl = s.useopengl;
    c.usefilter = s.usefilter;
    c.useaudio = s.useaudio;
    c.usevidsmooth = s.usevidsmooth;
    c.usedirectopt = s.usedirectopt;
    c.disablewinscale = s.disablewinscale;
    c.inputlag = s.inputlag;
    c.forceportbase = s.forceportbase;
    std::memcpy(c.joyconfig, s.joyconfig, sizeof c.joyconfig);
    std::memcpy(c.hotkeys, s.hotkeys, sizeof c.hotkeys);
    // The scale filter follows the usefilter option as soon as it is saved.
    SetScale2x(c.usefilter);
    SaveConfig(&g_config, rom[0] ? rom : nullptr);
    // The bindings are widened to uint32_t arrays for the running session, one entry per binding
    // and per combination key.
    uint32_t keys[kConfigBindings], comboKeys[kConfigHotkeys], comboMasks[kConfigHotkeys];
    for (int i = 0; i < kConfigBindings; ++i) keys[i] = static_cast<uint32_t>(c.joyconfig[i]);
    for (int i = 0; i < kConfigHotkeys; ++i) {
        comboKeys[i] = static_cast<uint32_t>(c.hotkeys[i].button);
        comboMasks[i] = static_cast<uint32_t>(c.hotkeys[i].val);
    }
    UpdateSessionKeyBindings(keys, comboKeys, comboMasks);
}

bool OnSave(const CEGUI::EventArgs&) {
    // Save applies the copy and then closes; Cancel only closes, so the copy is dropped.
    ApplySettings();
    CloseGameSetupWindow();
    return true;
}

bool OnCancel(const CEGUI::EventArgs&) {
    CloseGameSetupWindow();
    return true;
}

// Escape clicks Cancel unless a capture is running, in which case it returns false and leaves the
// event unhandled. Return reactivates the window that got the key. Every other key is left
// unhandled.
bool OnKeyDown(const CEGUI::EventArgs& args) {
    const auto& key = static_cast<const CEGUI::KeyEventArgs&>(args);
    if (key.scancode == CEGUI::Key::Escape) {
        if (g_captureBusy.load()) return false;
        if (CEGUI::Window* cancel = Control("Cancel")) {
            CEGUI::KeyEventArgs copy = key;
            // A copy of the key arguments is fired, because fireEvent takes a non-const argument
            // object.
            cancel->fireEvent(CEGUI::Window::EventMouseClick, copy);
        }
        return true;
    }
    if (key.scancode == CEGUI::Key::Return) {
        key.window->activate();
        return true;
    }
    return false;
}

}  // namespace ConfigDlg
