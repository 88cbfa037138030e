// The replay list window: opening and closing, the file list, play requests, export,
// speed, seek, volume, keys and the redraw throttle. Playback handlers are in
// RplListPlayback.cpp, the chat pane in RplListChat.cpp.
#include "ui/game/RplListDlg.h"
#include "ui/game/RplListInternal.h"

#include <CEGUI/CEGUI.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "emuvs/CoreLoader.h"
#include "emuvs/GameVideo.h"
#include "emuvs/HostControls.h"
#include "emuvs/Replay.h"
#include "platform/Clock.h"
#include "base/Config.h"
#include "base/LaunchCommandLine.h"
#include "shell/WindowLoad.h"
#include "shell/ListItems.h"
#include "base/TextConv.h"
#include "shell/LiveLoop.h"
#include "shell/WindowPath.h"
#include "shell/WindowOrder.h"
#include "ui/GameOnlyToggle.h"
#include "ui/game/PlayModeDispatch.h"
#include "ui/lobby/ChannelDlg.h"

// File name to play, without its folder. OnPlay admits only names shorter than kRplListNameUnits
// units, so at least one terminating zero from the clearing memset always stays.
// StartLaunchFilePlayback leaves it all zero.
char16_t g_replayName[kRplListNameUnits] = {};
uint8_t g_replayRestartPending = 0;
// The three export flags are set one at a time by ChooseExport and OnExportNone. OnPlaybackStarted
// turns them into the session's play flags, with AVI checked first, then FLV, then WEBM.
uint8_t g_rplListExportAvi = 0;
uint8_t g_rplListExportFlv = 0;
uint8_t g_rplListExportWebm = 0;
uint8_t g_rplListUse480p = 0;
uint8_t g_rplListGameOnly = 0;
// Only slots 0 to 4 get a button when the window is created; slots 5 to 8 stay null. A slot's
// speed is the same index in g_rplListSpeedTable, e.g. slot 3 gives speed 4 and slot 0 gives speed
// 0.
CEGUI::Window* g_rplListSpeedButtons[kRplListSpeedSlots] = {};
int32_t g_rplListSpeedTable[kRplListSpeedSlots] = {0, 1, 2, 4, 8, 8, 8, 8, 8};
// Fed with cursor positions and ticks by OnMouseMove and read by WantsFastRedraw to choose the
// redraw rate during a local replay.
RedrawThrottle g_rplListThrottle;

namespace {

namespace fs = std::filesystem;

constexpr char kImageset[] = "RplList";
constexpr char kImagesetFile[] = "RplList.imageset";
constexpr char kLayoutFile[] = "rpllist.layout";
constexpr char kChannelRoot[] = "Channel";
// Capacity in char16_t units of the folder buffer that BuildReplayFolderPath fills in OnRefresh.
constexpr size_t kReplayFolderUnits = 260;

// Disabled by RequestPlayback while an export is chosen and re-enabled by OnPlaybackEnded. "None"
// is not among them, so the user can still cancel an export during playback.
const char* const kExportButtons[] = {"RplListDlg/RplList/Avi", "RplListDlg/RplList/Flv",
                                      "RplListDlg/RplList/Webm", "RplListDlg/RplList/Use480p"};

bool LaunchMode1() { return g_launchMode == kLaunchReplay; }

template <typename Handler>
void Subscribe(const char* path, const CEGUI::String& event, Handler handler) {
    // A path with no window is skipped without error, so a layout lacking a control leaves that
    // handler unsubscribed.
    if (CEGUI::Window* w = RplListDlg::Find(path)) w->subscribeEvent(event, CEGUI::Event::Subscriber(handler));
}

void SetSelected(CEGUI::Window* w, bool on) {
    // A null window or one that is neither type is ignored, so callers may pass slots or paths
    // that do not exist.
    if (auto* radio = dynamic_cast<CEGUI::RadioButton*>(w))
        radio->setSelected(on);
    else if (auto* toggle = dynamic_cast<CEGUI::ToggleButton*>(w))
        toggle->setSelected(on);
}
void SetSelected(const char* path, bool on) { SetSelected(RplListDlg::Find(path), on); }

bool IsSelected(const char* path) {
    // A missing window or a window of another type reads as not selected.
    CEGUI::Window* w = RplListDlg::Find(path);
    if (auto* radio = dynamic_cast<CEGUI::RadioButton*>(w)) return radio->isSelected();
    auto* toggle = dynamic_cast<CEGUI::ToggleButton*>(w);
    return toggle && toggle->isSelected();
}

void ShowError(const char* utf8) {
    if (CEGUI::Window* w = RplListDlg::Find("RplListDlg/RplList/ErrorMsg")) w->setText(CeguiText(utf8));
}

// A click on a push button, as the user's would arrive.
void FireClick(CEGUI::Window* button, const CEGUI::EventArgs& args) {
    // fireEvent takes non-const args, so the cast lets a handler forward the very args it
    // received, e.g. a double click on the list reaching OnPlay.
    if (button) button->fireEvent(CEGUI::PushButton::EventClicked, const_cast<CEGUI::EventArgs&>(args));
}
void FireClick(CEGUI::Window* button) {
    if (!button) return;
    // Used where no event is at hand, e.g. the initial Refresh click and the automatic OK in
    // launch mode 1.
    CEGUI::WindowEventArgs args(button);
    button->fireEvent(CEGUI::PushButton::EventClicked, args);
}
// A radio button or check box reacts to the window's own click event.
void FireToggleClick(CEGUI::Window* w) {
    if (!w) return;
    CEGUI::MouseEventArgs args(w);
    // Only the mouse click event is fired, which the export and speed handlers subscribe to. The
    // selection itself must be set by the caller, as OnKeyDown does before calling this.
    args.button = CEGUI::LeftButton;
    w->fireEvent(CEGUI::Window::EventMouseClick, args);
}

// The slider shows `audiovol` (0 without sound); the position handler stores it back.
void ShowVolume() {
    auto* bar = dynamic_cast<CEGUI::Scrollbar*>(RplListDlg::Find("RplListDlg/RplList/SetVol"));
    if (!bar) return;
    // The usable travel is the document size less the page size. With a document of 1 and a page
    // of 0, an audiovol of 0.5 puts the thumb at 0.5.
    const float range = bar->getDocumentSize() - bar->getPageSize();
    // Without audio the slider goes to 0, and through OnVolumeChanged audiovol is then stored as 0
    // as well.
    const float position = g_config.useaudio ? range * g_config.audiovol : 0.0f;
    const float before = bar->getScrollPosition();
    bar->setScrollPosition(position);
    // An unchanged position fires nothing; the setting must still follow the slider.
    if (bar->getScrollPosition() == before) {
        CEGUI::WindowEventArgs args(bar);
        RplListDlg::OnVolumeChanged(args);
    }
}

void SetExportControlsEnabled(bool enabled) {
    for (const char* path : kExportButtons)
        if (CEGUI::Window* w = RplListDlg::Find(path)) w->setEnabled(enabled);
}

bool ExportChosen() { return g_rplListExportAvi || g_rplListExportFlv || g_rplListExportWebm; }

// The common part of every play request.
void RequestPlayback(const std::u16string* name) {
    // Any running session is asked to stop first. The new request is then marked pending so that
    // the ending of the old session does not reset the window, which OnPlaybackEnded checks.
    RequestSessionStop();
    g_liveMain.loopMode = kLoopPlay;
    g_playMode = LocalReplay;
    g_replayRestartPending = 1;
    g_rplListGameOnly = 0;
    SetGameOnlyView(0);
    // Null keeps g_replayName as the caller left it. StartLaunchFilePlayback clears it beforehand
    // so the runtime picks the command-line file.
    if (name) {
        std::memset(g_replayName, 0, sizeof g_replayName);
        std::memcpy(g_replayName, name->data(), name->size() * sizeof(char16_t));
    }
    ShowVolume();
    // Each play request starts at normal speed, with only Spd1 shown as selected.
    SetEmulationSpeed(1);
    for (CEGUI::Window* w : g_rplListSpeedButtons) SetSelected(w, false);
    SetSelected("RplListDlg/RplList/Spd1", true);
    if (ExportChosen()) SetExportControlsEnabled(false);
}

// Acts as a hand-made radio group over the three export choices and None. If a replay is already
// playing, it re-fires OK so the playback restarts with the new export.
void ChooseExport(const char* chosen, uint8_t avi, uint8_t flv, uint8_t webm, const CEGUI::EventArgs& args) {
    for (const char* path : {"RplListDlg/RplList/Avi", "RplListDlg/RplList/Flv", "RplListDlg/RplList/Webm",
                             "RplListDlg/RplList/None"})
        SetSelected(path, std::strcmp(path, chosen) == 0);
    g_rplListExportAvi = avi;
    g_rplListExportFlv = flv;
    g_rplListExportWebm = webm;
    g_rplListUse480p = IsSelected("RplListDlg/RplList/Use480p") ? 1 : 0;
    if (g_liveMain.loopMode == kLoopPlay) FireClick(RplListDlg::Find("RplListDlg/RplList/OK"), args);
}

void TakeGameViewport() {
    // The fixed rectangle 52, 50, 538, 404 is set first so the game has a viewport even if the
    // layout lacks GameRect or reading it throws.
    SetGameViewport(52, 50, 538, 404, 1);
    try {
        CEGUI::Window* rect = RplListDlg::Find("RplListDlg/GameRect");
        if (!rect) return;
        const CEGUI::UVector2& pos = rect->getPosition();
        const CEGUI::USize& size = rect->getSize();
        // Only the pixel offsets of GameRect's position and size are used; any relative scale part
        // is ignored.
        SetGameViewport(int32_t(pos.d_x.d_offset), int32_t(pos.d_y.d_offset), int32_t(size.d_width.d_offset),
                        int32_t(size.d_height.d_offset), 1);
    } catch (const CEGUI::Exception&) {
        // The first viewport stays.
    }
}

CEGUI::Vector2f CursorPosition() {
    CEGUI::System* system = CEGUI::System::getSingletonPtr();
    if (!system) return CEGUI::Vector2f(0, 0);
    // Without a CEGUI system the cursor reads as (0, 0).
    return system->getDefaultGUIContext().getMouseCursor().getPosition();
}

}  // namespace

bool IsRplListWindowOpen() { return RplListDlg::Find(kRplListRoot) != nullptr; }

void CreateRplListWindow() {
    // A second call while the window exists does nothing, so the window is never built twice.
    if (IsRplListWindowOpen()) return;
    // The window is placed under the lobby window when there is one, otherwise under the root.
    // Find looks in the same two places.
    CEGUI::Window* parent = FindWindow(kChannelRoot);
    if (!parent) parent = RootWindow();
    if (!parent) return;
    CEGUI::Window* root = nullptr;
    try {
        CEGUI::ImageManager& images = CEGUI::ImageManager::getSingleton();
        // The image set is loaded only when its frame image is undefined, so reopening does not
        // load it again. CloseRplListWindow destroys it.
        if (!images.isDefined("RplList/Frame"))
            images.loadImageset(kImagesetFile);
        root = LoadLayoutUnder(parent, kLayoutFile);
    } catch (const CEGUI::Exception& e) {
        CEGUI::Logger::getSingleton().logEvent(e.getMessage() + " CreateRplListWindow() in rpllist");
        return;
    }
    if (!root) return;
    // The lobby's windows would stay drawn and clickable beside and under the list's own.
    Channel::HideFor(kRplListRoot);
    root->subscribeEvent(CEGUI::Window::EventKeyDown, CEGUI::Event::Subscriber(RplListDlg::OnKeyDown));
    root->activate();

    Subscribe("RplListDlg/RplList/Exit", CEGUI::PushButton::EventClicked, RplListDlg::OnExit);
    Subscribe("RplListDlg/RplList/Refresh", CEGUI::PushButton::EventClicked, RplListDlg::OnRefresh);
    // The list is filled at once by firing the Refresh handler just subscribed.
    FireClick(RplListDlg::Find("RplListDlg/RplList/Refresh"));

    Subscribe("RplListDlg/RplList/OK", CEGUI::PushButton::EventClicked, RplListDlg::OnPlay);
    Subscribe("RplListDlg/RplList/Backward", CEGUI::PushButton::EventClicked, RplListDlg::OnBackward);
    Subscribe("RplListDlg/RplList/Forward", CEGUI::PushButton::EventClicked, RplListDlg::OnForward);
    // Seek buttons stay hidden until OnPlaybackStarted shows them, and OnPlaybackEnded hides them
    // again.
    for (const char* path : {"RplListDlg/RplList/Backward", "RplListDlg/RplList/Forward"})
        if (CEGUI::Window* w = RplListDlg::Find(path)) w->hide();

    Subscribe("RplListDlg/RplList/SetVol", CEGUI::Scrollbar::EventScrollPositionChanged, RplListDlg::OnVolumeChanged);
    ShowVolume();

    Subscribe("RplListDlg/RplList/ReplayList", CEGUI::Window::EventMouseDoubleClick, RplListDlg::OnListDoubleClick);

    SetSelected("RplListDlg/RplList/None", true);
    for (const char* path : {"RplListDlg/RplList/Avi", "RplListDlg/RplList/Flv", "RplListDlg/RplList/Webm"})
        SetSelected(path, false);
    Subscribe("RplListDlg/RplList/Avi", CEGUI::Window::EventMouseClick, RplListDlg::OnExportAvi);
    Subscribe("RplListDlg/RplList/Flv", CEGUI::Window::EventMouseClick, RplListDlg::OnExportFlv);
    Subscribe("RplListDlg/RplList/Webm", CEGUI::Window::EventMouseClick, RplListDlg::OnExportWebm);
    Subscribe("RplListDlg/RplList/None", CEGUI::Window::EventMouseClick, RplListDlg::OnExportNone);
    SetSelected("RplListDlg/RplList/Use480p", false);
    Subscribe("RplListDlg/RplList/Use480p", CEGUI::Window::EventMouseClick, RplListDlg::OnUse480p);

    // Cleared first so slots 5 to 8, which get no button, are null. OnSpeedButton and OnKeyDown
    // rely on that.
    for (CEGUI::Window*& w : g_rplListSpeedButtons) w = nullptr;
    char path[64];
    for (int i = 0; i < 5; ++i) {
        // Paths run Spd0 to Spd4, matching the speed table slots 0 to 4.
        std::snprintf(path, sizeof path, "RplListDlg/RplList/Spd%d", i);
        g_rplListSpeedButtons[i] = RplListDlg::Find(path);
        Subscribe(path, CEGUI::Window::EventMouseClick, RplListDlg::OnSpeedButton);
        SetSelected(g_rplListSpeedButtons[i], false);
    }

    // Export, 480p and game-only settings start off on every opening, matching the None radio
    // selected above.
    g_rplListExportAvi = g_rplListExportFlv = g_rplListExportWebm = 0;
    g_rplListUse480p = 0;
    g_rplListGameOnly = 0;
    SetGameOnlyView(0);
    TakeGameViewport();

    // In launch mode 1 no chat pane is set up; CloseRplListWindow skips closing it under the same
    // test.
    if (!LaunchMode1()) RplListDlg::InitChatPane();
    RplListDlg::InitRedrawThrottle();

    if (LaunchMode1()) {
        // In launch mode 1 OK starts the command-line file at once through OnPlay. Refresh and OK
        // are then disabled so no other file can be chosen.
        FireClick(RplListDlg::Find("RplListDlg/RplList/OK"));
        for (const char* p : {"RplListDlg/RplList/Refresh", "RplListDlg/RplList/OK"})
            if (CEGUI::Window* w = RplListDlg::Find(p)) w->disable();
        if (CEGUI::Window* send = RplListDlg::Find("RplListDlg/Send")) send->hide();
    }
}

void CloseRplListWindow() {
    CEGUI::Window* root = RplListDlg::Find(kRplListRoot);
    if (!root) return;
    // The chat pane is closed while its windows still exist, before the root is destroyed.
    if (!LaunchMode1()) RplListDlg::CloseChatPane();
    ActivateInPlace(root);  // a box that came up over the lobby stays over it
    if (CEGUI::Window* parent = root->getParent()) parent->removeChild(root);
    CEGUI::WindowManager::getSingleton().destroyWindow(root);
    Channel::ShowAgain();
    // The stored pointers would point into the destroyed tree, so they are cleared.
    for (CEGUI::Window*& w : g_rplListSpeedButtons) w = nullptr;
    CEGUI::ImageManager& images = CEGUI::ImageManager::getSingleton();
    if (images.isDefined("RplList/Frame")) images.destroyImageCollection(kImageset);
    ResetChannelState();
    // Any playback is stopped and the main loop is put back into GUI mode.
    RequestSessionStop();
    g_liveMain.loopMode = kLoopGui;
    // In launch mode 1, closing the window also clicks the lobby's exit, so the program leaves the
    // lobby.
    if (LaunchMode1()) FireClick(FindWindow("Channel/Exit"));
}

namespace RplListDlg {

CEGUI::Window* Find(const char* path) {
    if (!path) return nullptr;
    CEGUI::Window* parent = FindWindow(kChannelRoot);
    // Paths are looked up relative to the lobby window while the list is its child, otherwise
    // relative to the root. Both match where CreateRplListWindow may have placed it.
    if (!parent || !parent->isChild(kRplListRoot)) parent = RootWindow();
    if (!parent) return nullptr;
    const CEGUI::String p = CeguiText(path);
    try {
        return parent->isChild(p) ? parent->getChild(p) : nullptr;
    } catch (const CEGUI::Exception&) {
        return nullptr;
    }
}

// --- Redraw throttle --------------------------------------------------------------

void InitRedrawThrottle() {
    if (CEGUI::Window* root = Find(kRplListRoot))
        root->subscribeEvent(CEGUI::Window::EventMouseMove, CEGUI::Event::Subscriber(OnMouseMove));
    const CEGUI::Vector2f cursor = CursorPosition();
    // The throttle starts from the current cursor position and tick, so the first movement is
    // measured from there.
    StartRedrawThrottle(g_rplListThrottle, cursor.d_x, cursor.d_y, platform::TickCount());
    // The hook reports 1 for fast redraw and 0 for slow.
    SetRedrawRateHook([]() -> uint8_t { return WantsFastRedraw() ? 1 : 0; });
}

bool OnMouseMove(const CEGUI::EventArgs& args) {
    const auto& mouse = static_cast<const CEGUI::MouseEventArgs&>(args);
    RedrawThrottleMove(g_rplListThrottle, mouse.position.d_x, mouse.position.d_y, platform::TickCount());
    return true;
}

bool WantsFastRedraw() {
    // Outside a local replay, redraws are always fast; only an idle replay window is throttled.
    if (g_playMode != LocalReplay) return true;
    // Typing into the chat box also keeps redraws fast.
    if (CEGUI::Window* input = Find("RplListDlg/MsgToSend"))
        if (input->isActive() && input->isVisible()) return true;
    const CEGUI::Vector2f cursor = CursorPosition();
    return RedrawThrottleActive(g_rplListThrottle, cursor.d_x, cursor.d_y, platform::TickCount());
}

// --- Handlers ---------------------------------------------------------------------

bool OnExit(const CEGUI::EventArgs&) {
    CloseRplListWindow();
    return true;
}

bool OnRefresh(const CEGUI::EventArgs&) {
    if (LaunchMode1()) return true;
    auto* list = dynamic_cast<CEGUI::Listbox*>(Find("RplListDlg/RplList/ReplayList"));
    if (!list) return true;
    list->resetList();
    char16_t folder[kReplayFolderUnits];
    // A failing folder build shows an error and leaves the list empty.
    if (BuildReplayFolderPath(g_sessionGameName, folder, kReplayFolderUnits) != 0) {
        ShowError(u8"获取录像列表失败");
        return true;
    }
    const fs::path path(U16ToUtf8(folder));
    std::error_code ec;
    // The folder is created if missing. Errors go to ec, so an unreadable folder ends the loop
    // rather than throwing.
    fs::create_directories(path, ec);
    fs::directory_iterator it(path, ec);
    // Each listed file gets the next index, starting at 0, counting files only.
    uint32_t index = 0;
    const fs::directory_iterator end;
    while (!ec && it != end) {
        std::error_code typeError;
        // Folders are skipped. An entry whose type cannot be read counts as not a folder and is
        // listed.
        if (!it->is_directory(typeError)) {
            const std::string name = it->path().filename().string();
            list->addItem(new MyListItem(CeguiText(name.c_str()), index++));
        }
        it.increment(ec);
    }
    if (ec) ShowError(u8"获取录像列表失败");
    return true;
}

bool OnPlay(const CEGUI::EventArgs&) {
    if (LaunchMode1()) {
        StartLaunchFilePlayback();
        return true;
    }
    // The previous message is cleared so that only this request's error, if any, remains shown.
    ShowError("");
    auto* list = dynamic_cast<CEGUI::Listbox*>(Find("RplListDlg/RplList/ReplayList"));
    CEGUI::ListboxItem* item = list ? list->getFirstSelectedItem() : nullptr;
    if (!item) {
        ShowError(u8"未选定录像文件");
        return true;
    }
    const std::u16string name = WideText(item->getText());
    // Names of kRplListNameUnits units or more are refused, since g_replayName must keep a
    // terminating zero. For example, 63 units fit and 64 do not.
    if (name.size() >= size_t(kRplListNameUnits)) {
        ShowError(u8"文件名过长");
        return true;
    }
    RequestPlayback(&name);
    return true;
}

// The runtime opens the command-line file when the record names no file.
void StartLaunchFilePlayback() {
    std::memset(g_replayName, 0, sizeof g_replayName);
    RequestPlayback(nullptr);
}

bool OnListDoubleClick(const CEGUI::EventArgs& args) {
    // A double click acts as a press on OK with the same args, so it follows every OnPlay rule,
    // including launch mode 1.
    FireClick(Find("RplListDlg/RplList/OK"), args);
    return true;
}

bool OnBackward(const CEGUI::EventArgs&) {
    ReplayControl(ReplayStepBack, nullptr);
    return true;
}

bool OnForward(const CEGUI::EventArgs&) {
    ReplayControl(ReplayStepForward, nullptr);
    return true;
}

bool OnVolumeChanged(const CEGUI::EventArgs&) {
    auto* bar = dynamic_cast<CEGUI::Scrollbar*>(Find("RplListDlg/RplList/SetVol"));
    if (!bar) return true;
    const float range = bar->getDocumentSize() - bar->getPageSize();
    // Position is mapped to 0..1, with 0 for a slider with no travel.
    const float fraction = range > 0.0f ? bar->getScrollPosition() / range : 0.0f;
    // The game gets a log10 curve of the fraction: 0 gives 0, 0.5 gives log10(5.5), about 0.74,
    // and 1 gives 1. The linear fraction is what is saved.
    SetGameVolume(float(std::log10(double(fraction) * 9.0 + 1.0)));
    g_config.audiovol = fraction;
    return true;
}

bool OnExportAvi(const CEGUI::EventArgs& args) {
    ChooseExport("RplListDlg/RplList/Avi", 1, 0, 0, args);
    return true;
}
bool OnExportFlv(const CEGUI::EventArgs& args) {
    ChooseExport("RplListDlg/RplList/Flv", 0, 1, 0, args);
    return true;
}
bool OnExportWebm(const CEGUI::EventArgs& args) {
    ChooseExport("RplListDlg/RplList/Webm", 0, 0, 1, args);
    return true;
}

bool OnExportNone(const CEGUI::EventArgs&) {
    // Choosing None while an export was chosen asks the running session to stop. It does not start
    // a new playback.
    if (ExportChosen()) RequestSessionStop();
    for (const char* path : {"RplListDlg/RplList/Avi", "RplListDlg/RplList/Flv", "RplListDlg/RplList/Webm"})
        SetSelected(path, false);
    SetSelected("RplListDlg/RplList/None", true);
    g_rplListExportAvi = g_rplListExportFlv = g_rplListExportWebm = 0;
    // The 480p flag is re-read from its box so it matches the window.
    g_rplListUse480p = IsSelected("RplListDlg/RplList/Use480p") ? 1 : 0;
    return true;
}

bool OnUse480p(const CEGUI::EventArgs& args) {
    g_rplListUse480p = IsSelected("RplListDlg/RplList/Use480p") ? 1 : 0;
    // The playback is restarted only when it would change output, that is, during play with an
    // export chosen.
    if (g_liveMain.loopMode == kLoopPlay && ExportChosen()) FireClick(Find("RplListDlg/RplList/OK"), args);
    return true;
}

bool OnSpeedButton(const CEGUI::EventArgs& args) {
    // The clicked window is matched by pointer against the stored buttons. A click that matches
    // none is ignored.
    const CEGUI::Window* clicked = static_cast<const CEGUI::WindowEventArgs&>(args).window;
    int slot = -1;
    for (int i = 0; i < kRplListSpeedSlots; ++i)
        if (clicked && g_rplListSpeedButtons[i] == clicked) slot = i;
    if (slot < 0) return true;
    const int32_t speed = g_rplListSpeedTable[slot];
    // Other buttons with the same speed keep their selection; only those with a different speed
    // are cleared.
    for (int i = 0; i < kRplListSpeedSlots; ++i)
        if (i != slot && g_rplListSpeedButtons[i] && g_rplListSpeedTable[i] != speed)
            SetSelected(g_rplListSpeedButtons[i], false);
    SetEmulationSpeed(speed);
    // Speed 0 mutes the game. Any other speed restores the volume curve from the saved audiovol.
    SetGameVolume(speed == 0 ? 0.0f : float(std::log10(double(g_config.audiovol) * 9.0 + 1.0)));
    return true;
}

bool OnKeyDown(const CEGUI::EventArgs& args) {
    const auto& key = static_cast<const CEGUI::KeyEventArgs&>(args);
    switch (key.scancode) {
    // Escape acts as a click on Exit and so closes the window.
    case CEGUI::Key::Escape:
        FireClick(Find("RplListDlg/RplList/Exit"));
        return true;
    case CEGUI::Key::Return:
        // Return focuses the chat input, except while the game-only view covers a running
        // playback.
        if (!(g_rplListGameOnly && g_liveMain.loopMode == kLoopPlay))
            if (CEGUI::Window* input = Find("RplListDlg/MsgToSend")) input->activate();
        return true;
    case CEGUI::Key::Tab:
        ToggleGameOnlyView(&g_rplListGameOnly);
        return true;
    case CEGUI::Key::F1:
    case CEGUI::Key::F2:
    case CEGUI::Key::F3:
    case CEGUI::Key::F4:
    case CEGUI::Key::F5: {
        // F1 to F5 map to slots 0 to 4. F3, for example, gives slot 2, speed 2. The box is
        // selected and its click fired, so OnSpeedButton runs as for a mouse click.
        const int slot = int(key.scancode) - int(CEGUI::Key::F1);
        CEGUI::Window* button = g_rplListSpeedButtons[slot];
        SetSelected(button, true);
        FireToggleClick(button);
        return true;
    }
    default:
        // Other keys return false and stay unhandled.
        return false;
    }
}

}  // namespace RplListDlg
