// The network replay window itself: creation and closing, controls, keys, the game-only
// view, the advert and the redraw throttle. See NetRplDlg.h.
#include "ui/game/NetRplDlg.h"
#include "ui/game/NetRplInternal.h"

#include <CEGUI/CEGUI.h>

#include <cmath>
#include <filesystem>

#include "emuvs/GameVideo.h"
#include "emuvs/HostControls.h"
#include "platform/Clock.h"
#include "base/Config.h"
#include "base/TextConv.h"
#include "shell/WindowLoad.h"
#include "shell/WindowOrder.h"
#include "shell/LiveLoop.h"
#include "shell/WindowPath.h"
#include "shell/WindowUtils.h"
#include "ui/GameOnlyToggle.h"
#include "ui/game/PlayModeDispatch.h"
#include "ui/game/RplListDlg.h"
#include "ui/lobby/ChannelDlg.h"
#include "web/LinkButtonPanel.h"
#include "web/OnlineConfigManager.h"

// Creates and closes the network replay window under the lobby window and wires its controls:
// exit, step, advert, volume, speed and save-replay buttons, keys and the game-only toggle.
// CreateNetRplWindow loads the layout, subscribes each handler, starts the watch through
// StartWatch, then opens the chat pane and the redraw throttle. The speed buttons, the game-only
// flag and the advert image-set name are shared with the playback and chat files through
// NetRplInternal.h. Speed radio buttons are changed from code only through SelectQuietly, which
// hides those changes from the click handler. CloseNetRplWindow undoes the opening: it destroys
// the window, frees its image sets, stops the session and removes the redraw hook.
WatchEntry g_netRplEntry;
CEGUI::Window* g_netRplSpeedButtons[kNetRplSpeedSlots];
// Emulation speed per button slot. Only Spd0 to Spd4 are looked up, so only the first five entries
// are reachable. Slot 0 gives level 0, and OnSpeedButton mutes the game for it.
const int32_t g_netRplSpeedTable[kNetRplSpeedSlots] = {0, 1, 2, 4, 8, 8, 8, 8, 8};
uint8_t g_netRplGameOnly = 0;
uint8_t g_netRplSaveReplay = 0;
std::string g_netRplAdvertImageset;

RedrawThrottle g_netRplThrottle;

namespace {



CEGUI::Vector2f CursorPosition() {
    return CEGUI::System::getSingleton().getDefaultGUIContext().getMouseCursor().getPosition();
}

template <class T>
T* As(CEGUI::Window* w) {
    return dynamic_cast<T*>(w);
}

void SetVolumeBar() {
    auto* bar = As<CEGUI::Scrollbar>(NetRplWindow("NetRplDlg/NetRpl/SetVol"));
    if (!bar) return;
    // The scroll range is the document size less the page size, for example 110 - 10 = 100. An
    // audiovol of 0.4 then puts the thumb at 40, and turning audio off puts it at 0.
    const float range = bar->getDocumentSize() - bar->getPageSize();
    bar->setScrollPosition(g_config.useaudio ? range * g_config.audiovol : 0.0f);
}

// Radio buttons report a user's click as a change of their state, which selecting one
// from code reports too: those changes are not clicks.
bool g_selectingFromCode = false;

// Sets a radio button without the change counting as a click. The flag is raised only around
// setSelected, so OnSpeedStateChanged ignores the resulting event. A window that is not a radio
// button, or a null one, is skipped.
void SelectQuietly(CEGUI::Window* w, bool on) {
    auto* radio = As<CEGUI::RadioButton>(w);
    if (!radio) return;
    g_selectingFromCode = true;
    radio->setSelected(on);
    g_selectingFromCode = false;
}

void SelectOnly(int slot) {
    for (int i = 0; i < kNetRplSpeedSlots; ++i) SelectQuietly(g_netRplSpeedButtons[i], i == slot);
}

// Passes on only a user's selection of a button. Deselections and selections made from code return
// at once. The same click may also reach OnSpeedButton through EventClicked, and a second call for
// the same button sets the same level again.
bool OnSpeedStateChanged(const CEGUI::EventArgs& args) {
    auto* radio = As<CEGUI::RadioButton>(static_cast<const CEGUI::WindowEventArgs&>(args).window);
    if (g_selectingFromCode || !radio || !radio->isSelected()) return true;
    return NetRplDlg::OnSpeedButton(args);
}

void Subscribe(const char* path, const CEGUI::String& event, bool (*handler)(const CEGUI::EventArgs&)) {
    if (CEGUI::Window* w = NetRplWindow(path)) w->subscribeEvent(event, CEGUI::Event::Subscriber(handler));
}

// The advert button: the configured picture when its file is there, and the link in any case.
void SetUpAdvert(CEGUI::Window* advert) {
    // Called only for its effect; the result is unused. The config lock is then held just long
    // enough to copy the image name and whether a link target exists.
    OnlineConfigManager::Instance();
    std::u16string imageName;
    bool hasLink = false;
    {
        std::lock_guard<std::recursive_mutex> guard(g_onlineConfigLock);
        if (OnlineConfig* config = OnlineConfigManager::GetConfig()) {
            imageName = config->watchAdvTextureFile;
            hasLink = !config->watchAdv.targetUrl.empty();
        }
    }
    // A picture file that is there but does not load leaves the layout's own images and no
    // link (a missing file keeps the link); nothing of it stays for the next opening.
    constexpr const char* kStates[] = {"NormalImage", "HoverImage", "PushedImage", "DisabledImage"};
    // The layout's own images are saved before anything is changed, so that the catch block can
    // restore them.
    CEGUI::String layoutImages[4];
    for (int i = 0; i < 4; ++i)
        if (advert->isPropertyPresent(kStates[i])) layoutImages[i] = advert->getProperty(kStates[i]);
    try {
        const std::string file = NetRplAdvertFileName(imageName);
        // The name is first reduced to a plain file name, so that the join cannot point outside
        // guidata/imagesets.
        if (!file.empty() && std::filesystem::is_regular_file(std::filesystem::path("guidata/imagesets") / file)) {
            AddImageFromFile(CeguiText(file.c_str()), CeguiText(file.c_str()));
            // The set name is stored before the properties are set. If setting a property throws,
            // the catch block can then destroy the set that was just loaded.
            g_netRplAdvertImageset = file;
            const std::string ref = "set:" + file + " image:full_image";
            for (const char* property : kStates) SetImageProperty(advert, property, ref);
        }
        // The link button data is stored as the window's user data, which OnLinkButtonClicked
        // reads. Without a configured target the user data is null.
        advert->setUserData(hasLink ? reinterpret_cast<void*>(LinkButtonData(LinkSource::WatchAdvert, 0)) : nullptr);
        advert->subscribeEvent(CEGUI::PushButton::EventClicked, CEGUI::Event::Subscriber(&OnLinkButtonClicked));
    } catch (const CEGUI::Exception&) {
        // The layout's images are restored and any loaded set is dropped. The subscription inside
        // the try may not have run, so a failed picture leaves no link.
        for (int i = 0; i < 4; ++i)
            if (advert->isPropertyPresent(kStates[i])) advert->setProperty(kStates[i], layoutImages[i]);
        if (!g_netRplAdvertImageset.empty()) DestroyImageFromFile(CeguiText(g_netRplAdvertImageset.c_str()));
        g_netRplAdvertImageset.clear();
    }
}

// An image set is known by its images ("NetRpl/Frame"): no image bears the set's own name.
bool HasImageset(const CEGUI::String& name) {
    // For name "NetRpl" the prefix is "NetRpl/", so an image such as "NetRpl/Frame" counts as the
    // set being loaded. The name alone would not match.
    const CEGUI::String prefix = name + "/";
    for (auto it = CEGUI::ImageManager::getSingleton().getIterator(); !it.isAtEnd(); ++it)
        if (it.getCurrentKey().compare(0, prefix.length(), prefix) == 0) return true;
    return false;
}

void SetUpGameRect() {
    // A fixed viewport is set first. It stays in force when the layout has no GameRect or when
    // reading it throws.
    SetGameViewport(52, 50, 538, 404, 1);
    try {
        if (CEGUI::Window* rect = NetRplWindow("NetRplDlg/GameRect")) {
            const CEGUI::UVector2 pos = rect->getPosition();
            const CEGUI::USize size = rect->getSize();
            // Only the pixel offsets of the layout's position and size are used; the scale parts
            // of the UDims are ignored.
            SetGameViewport(int32_t(pos.d_x.d_offset), int32_t(pos.d_y.d_offset), int32_t(size.d_width.d_offset),
                            int32_t(size.d_height.d_offset), 1);
        }
    } catch (const CEGUI::Exception&) {
    }
}

}  // namespace

CEGUI::Window* NetRplWindow(const char* path) {
    CEGUI::Window* channel = FindWindow("Channel");
    if (!channel) return nullptr;
    const CEGUI::String p = CeguiText(path);
    // The child is checked with isChild first, so a missing path gives null instead of reaching
    // getChild.
    return channel->isChild(p) ? channel->getChild(p) : nullptr;
}

std::string NetRplAdvertFileName(const std::u16string& name) {
    // Rejects an empty name, ".", and any name containing "..". For example "ad.png" passes, while
    // "a..b" and "../x" are refused.
    if (name.empty() || name == u"." || name.find(u"..") != std::u16string::npos) return {};
    for (char16_t c : name)
        if (c == u'/' || c == u'\\' || c == 0) return {};
    return U16ToUtf8(name);
}

std::u16string NetRplPlayerName(const WatchEntry& e, uint32_t i) {
    if (i >= kWatchPlayers) return {};
    const char16_t* name = e.playerNames[i];
    size_t n = 0;
    while (n < 20 && name[n]) ++n;
    return std::u16string(name, n);
}

// Answers 1 for a fast redraw and 0 for a slow one, as WantsFastRedraw decides.
uint8_t NetRplRedrawHook() { return NetRplDlg::WantsFastRedraw() ? 1 : 0; }

void CreateNetRplWindow() {
    auto& images = CEGUI::ImageManager::getSingleton();
    // The NetRpl image set is loaded only when none of its images is present, so opening the
    // window again does not load it twice.
    if (!HasImageset("NetRpl")) images.loadImageset("NetRpl.imageset");
    CEGUI::Window* channel = FindWindow("Channel");
    if (!channel) return;  // only the lobby opens it
    CEGUI::Window* root = CEGUI::WindowManager::getSingleton().loadLayoutFromFile("netrpl.layout");
    channel->addChild(root);
    Channel::HideFor("NetRplDlg");
    root->subscribeEvent(CEGUI::Window::EventKeyDown, CEGUI::Event::Subscriber(&NetRplDlg::OnKeyDown));
    root->activate();

    Subscribe("NetRplDlg/NetRpl/Exit", CEGUI::PushButton::EventClicked, &NetRplDlg::OnExit);
    Subscribe("NetRplDlg/NetRpl/Backward", CEGUI::PushButton::EventClicked, &RplListDlg::OnBackward);
    Subscribe("NetRplDlg/NetRpl/Forward", CEGUI::PushButton::EventClicked, &RplListDlg::OnForward);
    // The step buttons stay hidden until OnLoadProgress reports that loading is done.
    for (const char* step : {"NetRplDlg/NetRpl/Backward", "NetRplDlg/NetRpl/Forward"})
        if (CEGUI::Window* w = NetRplWindow(step)) w->hide();

    if (CEGUI::Window* advert = NetRplWindow("NetRplDlg/RplListDlg/Adv")) SetUpAdvert(advert);

    Subscribe("NetRplDlg/NetRpl/SetVol", CEGUI::Scrollbar::EventScrollPositionChanged, &NetRplDlg::OnVolumeChanged);
    SetVolumeBar();

    // All nine slots are cleared but only five are filled. The null slots are skipped by every
    // loop and by the key handler.
    for (auto& slot : g_netRplSpeedButtons) slot = nullptr;
    for (int i = 0; i < 5; ++i) {
        const std::string path = "NetRplDlg/NetRpl/Spd" + std::to_string(i);
        g_netRplSpeedButtons[i] = NetRplWindow(path.c_str());
    }
    for (CEGUI::Window* w : g_netRplSpeedButtons) {
        if (!w) continue;
        w->subscribeEvent(CEGUI::PushButton::EventClicked, CEGUI::Event::Subscriber(&NetRplDlg::OnSpeedButton));
        w->subscribeEvent(CEGUI::ToggleButton::EventSelectStateChanged, CEGUI::Event::Subscriber(&OnSpeedStateChanged));
        // Every speed button starts unselected; StartWatch then selects slot 1.
        SelectQuietly(w, false);
    }

    // The game-only view is reset before the viewport is taken from the layout and before the
    // watch starts.
    g_netRplGameOnly = 0;
    SetGameOnlyView(0);
    SetUpGameRect();
    NetRplDlg::StartWatch();

    if (auto* save = As<CEGUI::ToggleButton>(NetRplWindow("NetRplDlg/NetRpl/SaveRpl"))) {
        // The box is set to the stored flag before the handler is subscribed, so this initial
        // setting does not call SetSaveReplayFlag.
        save->setSelected(g_netRplSaveReplay != 0);
        save->subscribeEvent(CEGUI::ToggleButton::EventSelectStateChanged,
                             CEGUI::Event::Subscriber(&NetRplDlg::OnSaveReplayToggled));
    }
    // The chat pane and the redraw throttle are set up last, once the root window and its children
    // exist.
    NetRplDlg::InitChatPane();
    NetRplDlg::InitRedrawThrottle();
}

bool IsNetRplWindowOpen() { return NetRplWindow("NetRplDlg") != nullptr; }

void CloseNetRplWindow() {
    // The chat pane is closed while the window still exists.
    NetRplDlg::CloseChatPane();
    if (CEGUI::Window* root = NetRplWindow("NetRplDlg")) {
        ActivateInPlace(root);  // a box that came up over the lobby stays over it
        if (CEGUI::Window* parent = root->getParent()) parent->removeChild(root);
        CEGUI::WindowManager::getSingleton().destroyWindow(root);
    }
    Channel::ShowAgain();
    auto& images = CEGUI::ImageManager::getSingleton();
    // The image set is destroyed only after the windows that might use its images are gone.
    if (HasImageset("NetRpl")) images.destroyImageCollection("NetRpl");
    ResetChannelState();
    // Closing stops the session and returns the live loop to the GUI mode.
    RequestSessionStop();
    g_liveMain.loopMode = kLoopGui;
    if (!g_netRplAdvertImageset.empty()) {
        DestroyImageFromFile(CeguiText(g_netRplAdvertImageset.c_str()));
        g_netRplAdvertImageset.clear();
    }
    // Clears the redraw hook, which InitRedrawThrottle installed.
    SetRedrawRateHook(nullptr);
}

namespace NetRplDlg {

void StartWatch() {
    SetTextIfChanged(NetRplWindow("NetRplDlg/NetRpl/ErrorMsg"), "");
    const uint32_t players = NetRplPlayerCount(g_netRplEntry);
    for (uint32_t i = 0; i < players; ++i) {
        const std::string n = std::to_string(i + 1);
        if (CEGUI::Window* name = NetRplWindow(("NetRplDlg/NetRpl/Info/Name" + n).c_str())) {
            // The name rows are stacked 20 pixels apart from 10: i = 0 sits at 10, i = 1 at 30 and
            // i = 2 at 50.
            name->setYPosition(CEGUI::UDim(0, 10.0f + 20.0f * float(i)));
            name->show();
        }
        if (CEGUI::Window* result = NetRplWindow(("NetRplDlg/NetRpl/Info/Result" + n).c_str())) result->hide();
    }
    for (const char* path :
         {"NetRplDlg/NetRpl/TimeOb", "NetRplDlg/NetRpl/TimeRpl", "NetRplDlg/NetRpl/StatusOb", "NetRplDlg/NetRpl/StatusRpl"})
        SetTextIfChanged(NetRplWindow(path), "");
    // Any session still running is stopped before the loop switches to play mode with the network
    // replay play mode.
    RequestSessionStop();
    g_liveMain.loopMode = kLoopPlay;
    g_playMode = NetworkReplay;
    g_netRplGameOnly = 0;
    SetGameOnlyView(0);
    SetVolumeBar();
    // Speed level 1 goes with slot 1, whose table entry is 1, so the selected button matches the
    // speed.
    SetEmulationSpeed(1);
    SelectOnly(1);
}

bool OnKeyDown(const CEGUI::EventArgs& args) {
    const auto& key = static_cast<const CEGUI::KeyEventArgs&>(args);
    switch (key.scancode) {
    case CEGUI::Key::Escape:
        if (CEGUI::Window* exit = NetRplWindow("NetRplDlg/NetRpl/Exit")) {
            CEGUI::WindowEventArgs e(exit);
            // Escape runs the same path as a click on Exit, so it ends in CloseNetRplWindow.
            exit->fireEvent(CEGUI::PushButton::EventClicked, e);
        }
        return true;
    case CEGUI::Key::Return:
        // In the game-only view during play, Return does not move focus to the chat input.
        if (g_netRplGameOnly == 1 && g_liveMain.loopMode == kLoopPlay) return true;
        if (CEGUI::Window* input = NetRplWindow("NetRplDlg/MsgToSend")) input->activate();
        return true;
    case CEGUI::Key::Tab:
        // Tab toggles the game-only view only while the loop is out of GUI mode.
        if (g_liveMain.loopMode == kLoopGui) return true;
        ToggleGameOnlyView();
        return true;
    case CEGUI::Key::F1:
    case CEGUI::Key::F2:
    case CEGUI::Key::F3:
    case CEGUI::Key::F4:
    case CEGUI::Key::F5: {
        // F1 to F5 map to slots 0 to 4. The button is selected quietly, and its click event then
        // runs OnSpeedButton once.
        CEGUI::Window* button = g_netRplSpeedButtons[key.scancode - CEGUI::Key::F1];
        if (!button) return true;
        SelectQuietly(button, true);
        CEGUI::WindowEventArgs e(button);
        button->fireEvent(CEGUI::PushButton::EventClicked, e);
        return true;
    }
    default:
        return false;
    }
}

void ToggleGameOnlyView() { ::ToggleGameOnlyView(&g_netRplGameOnly); }

bool OnMouseMove(const CEGUI::EventArgs&) {
    const CEGUI::Vector2f cursor = CursorPosition();
    // Each move restarts the throttle's timing at the cursor position, which WantsFastRedraw later
    // compares against.
    RedrawThrottleMove(g_netRplThrottle, cursor.d_x, cursor.d_y, platform::TickCount());
    return true;
}

bool OnExit(const CEGUI::EventArgs&) {
    CloseNetRplWindow();
    return true;
}

bool OnSpeedButton(const CEGUI::EventArgs& args) {
    CEGUI::Window* clicked = static_cast<const CEGUI::WindowEventArgs&>(args).window;
    int slot = -1;
    // Clicks from a window that is not a speed button leave the speed unchanged.
    for (int i = 0; i < kNetRplSpeedSlots && slot < 0; ++i)
        if (g_netRplSpeedButtons[i] && g_netRplSpeedButtons[i] == clicked) slot = i;
    if (slot < 0) return true;
    for (int i = 0; i < kNetRplSpeedSlots; ++i)
        if (i != slot) SelectQuietly(g_netRplSpeedButtons[i], false);
    const int32_t level = g_netRplSpeedTable[slot];
    SetEmulationSpeed(level);
    // Level 0 mutes the game. Any other level restores the volume curve of OnVolumeChanged for the
    // stored audiovol.
    SetGameVolume(level == 0 ? 0.0f : std::log10(g_config.audiovol * 9.0f + 1.0f));
    return true;
}

bool OnVolumeChanged(const CEGUI::EventArgs& args) {
    auto* bar = As<CEGUI::Scrollbar>(static_cast<const CEGUI::WindowEventArgs&>(args).window);
    if (!bar) return true;
    const float range = bar->getDocumentSize() - bar->getPageSize();
    // The thumb position is scaled to 0..1, and an empty range gives 0. The game volume is
    // log10(9v + 1): v = 0 gives 0, v = 0.5 gives about 0.74, and v = 1 gives 1.
    const float v = range > 0.0f ? bar->getScrollPosition() / range : 0.0f;
    SetGameVolume(std::log10(v * 9.0f + 1.0f));
    g_config.audiovol = v;
    return true;
}

bool OnSaveReplayToggled(const CEGUI::EventArgs& args) {
    auto* box = As<CEGUI::ToggleButton>(static_cast<const CEGUI::WindowEventArgs&>(args).window);
    // A missing or non-toggle window counts as off.
    const uint8_t on = box && box->isSelected() ? 1 : 0;
    SetSaveReplayFlag(on);
    g_netRplSaveReplay = on;
    return true;
}

void InitRedrawThrottle() {
    Subscribe("NetRplDlg", CEGUI::Window::EventMouseMove, &OnMouseMove);
    const CEGUI::Vector2f cursor = CursorPosition();
    // The throttle starts at the current cursor and time, before the hook that queries it is
    // installed.
    StartRedrawThrottle(g_netRplThrottle, cursor.d_x, cursor.d_y, platform::TickCount());
    SetRedrawRateHook(&NetRplRedrawHook);
}

bool WantsFastRedraw() {
    // Outside the network replay play mode, and while the chat input is active, redrawing is
    // always fast. Otherwise the throttle decides from the cursor and the current tick.
    if (g_playMode != NetworkReplay) return true;
    try {
        CEGUI::Window* input = NetRplWindow("NetRplDlg/MsgToSend");
        if (input && input->isActive()) return true;
    } catch (const CEGUI::Exception&) {
    }
    const CEGUI::Vector2f cursor = CursorPosition();
    return RedrawThrottleActive(g_netRplThrottle, cursor.d_x, cursor.d_y, platform::TickCount());
}

}  // namespace NetRplDlg
