// The waiting player's controls in the room: Ready, Exit, the single-player game with its
// volume, pause and control selection, the keys, the redraw rate while the game runs and
// the room of a match-service launch; see RoomDlg.h.
#include <CEGUI/CEGUI.h>

#include <algorithm>
#include <cmath>

#include "emuvs/CoreLoader.h"
#include "emuvs/GameVideo.h"
#include "emuvs/HostControls.h"
#include "matchstate/MatchState.h"
#include "matchstate/TournamentReport.h"
#include "net/MessageLayer.h"
#include "net/ReplyRecords.h"
#include "net/RoomMessages.h"
#include "platform/Clock.h"
#include "base/Config.h"
#include "base/LaunchCommandLine.h"
#include "shell/LiveLoop.h"
#include "shell/WindowPath.h"
#include "ui/entry/LoginDlg.h"
#include "ui/game/ConfigDlg.h"
#include "ui/game/PlayModeDispatch.h"
#include "ui/lobby/ChannelDlg.h"
#include "ui/lobby/GameRoster.h"
#include "ui/lobby/RoomChatLink.h"
#include "ui/lobby/RoomInternal.h"

CEGUI::Window* g_controlRadios[8] = {};
RedrawThrottle g_roomThrottle;
uint8_t& g_roomInUse = g_roomThrottle.active;
uint32_t& g_roomInUseSince = g_roomThrottle.activeSince;
int32_t& g_roomMoveCount = g_roomThrottle.moveCount;
uint32_t& g_roomLastMoveTick = g_roomThrottle.lastMove;
int32_t g_readyTimeoutTicks = 0;
uint8_t g_autoReadyPending = 1;

namespace {


// Looks the window up by path and sets its text only through SetTextIfChanged; a missing window is
// skipped without error.
void SetText(const char* path, const char* utf8) {
    if (CEGUI::Window* w = FindWindow(path)) SetTextIfChanged(w, CeguiText(utf8));
}

void Show(const char* path, bool on) {
    if (CEGUI::Window* w = FindWindow(path)) w->setVisible(on);
}

// Raises a Clicked event on the button so its subscribed handler (such as Room::OnExit) runs. When
// the click is forwarded from another event, that event's handled flag is copied onto the new one.
void FireClick(const char* path, const CEGUI::EventArgs* from = nullptr) {
    CEGUI::Window* w = FindWindow(path);
    if (!w) return;
    CEGUI::WindowEventArgs args(w);
    if (from) args.handled = from->handled;
    w->fireEvent(CEGUI::PushButton::EventClicked, args, CEGUI::PushButton::EventNamespace);
}

// False both when the event's window is not a ToggleButton and when it is one that is not
// selected.
bool Checked(const CEGUI::EventArgs& args) {
    const auto* w = dynamic_cast<const CEGUI::ToggleButton*>(static_cast<const CEGUI::WindowEventArgs&>(args).window);
    return w && w->isSelected();
}

// Both outputs stay 0 when no CEGUI system exists, so callers always get defined coordinates.
void CursorPosition(float* x, float* y) {
    *x = *y = 0;
    if (!CEGUI::System::getSingletonPtr()) return;
    const CEGUI::Vector2f p =
        CEGUI::System::getSingleton().getDefaultGUIContext().getMouseCursor().getPosition();
    *x = p.d_x;
    *y = p.d_y;
}

bool GameSetupOpen() { return IsGameSetupWindowOpen(); }

}  // namespace

// Maps the linear slider fraction 0..1 onto 0..1 on a log curve. For example, 0 gives log10(1) =
// 0, 1 gives log10(10) = 1 and 0.5 gives log10(5.5) ≈ 0.74, so the low end of the slider rises
// fastest.
float RoomVolumeCurve(float v) { return float(std::log10(9.0 * double(v) + 1.0)); }

// Switches the main loop to play mode with an offline game. It shows the volume, pause and control
// panels, unpauses, and makes player 0 the controlled one, with its radio selected to match.
void StartRoomOfflineGame() {
    g_liveMain.loopMode = kLoopPlay;
    g_playMode = OfflineGame;
    if (auto* slider = dynamic_cast<CEGUI::Scrollbar*>(FindWindow("Room/SetVol"))) {
        const float range = slider->getDocumentSize() - slider->getPageSize();
        // The slider shows the saved volume as a share of its scrollable range, or 0 when audio is
        // off.
        slider->setScrollPosition(g_config.useaudio ? range * std::clamp(g_config.audiovol, 0.0f, 1.0f) : 0.0f);
    }
    for (const char* path : {"Room/VolSta", "Room/SetVol", "Room/UpperSta", "Room/PauseGame", "Room/1PCtrlSelect"})
        Show(path, true);
    if (auto* pause = dynamic_cast<CEGUI::ToggleButton*>(FindWindow("Room/PauseGame"))) pause->setSelected(false);
    SetControlledPlayer(0);
    // All radios are cleared before the first one is selected, so exactly one ends up selected.
    for (CEGUI::Window* w : g_controlRadios)
        if (auto* radio = dynamic_cast<CEGUI::RadioButton*>(w)) radio->setSelected(false);
    if (auto* first = dynamic_cast<CEGUI::RadioButton*>(g_controlRadios[0])) first->setSelected(true);
}

// Feeds mouse moves on the room window to the throttle, seeds the throttle with the current cursor
// and tick, and only then installs the hook, so its first query starts from a defined state.
void InstallRoomRedrawHook() {
    if (CEGUI::Window* room = FindWindow("Room"))
        room->subscribeEvent(CEGUI::Window::EventMouseMove, CEGUI::Event::Subscriber(&Room::OnMouseMove));
    float x = 0, y = 0;
    CursorPosition(&x, &y);
    StartRedrawThrottle(g_roomThrottle, x, y, platform::TickCount());
    SetRedrawRateHook(&RoomRedrawHook);
}

// Returns 1 for a full redraw rate outside the offline game and while the chat input has focus.
// During the offline game, the throttle decides from the cursor position and the tick.
uint8_t RoomRedrawHook() {
    if (g_playMode != OfflineGame) return 1;
    if (CEGUI::Window* input = FindWindow("Room/MsgToSend"); input && input->isActive()) return 1;
    float x = 0, y = 0;
    CursorPosition(&x, &y);
    return RedrawThrottleActive(g_roomThrottle, x, y, platform::TickCount()) ? 1 : 0;
}

// Sets up a match-service launch: seat changes, chat send and Exit are disabled, and replay saving
// is forced on. On the first call it presses Ready and, for launch player 0, starts a one-second
// timeout timer; on later calls it presses Exit.
void SetupServiceRoom() {
    for (const char* path : {"Room/PosChange/Add", "Room/PosChange/Del", "Room/PosChange/Open", "Room/PosChange/Close",
                             "Room/Send", "Room/PosChange/MoveDown", "Room/Exit"})
        if (CEGUI::Window* w = FindWindow(path)) w->setEnabled(false);
    Show("Room/SetupGame", false);
    if (auto* box = dynamic_cast<CEGUI::ToggleButton*>(FindWindow("Room/SaveRpl"))) {
        box->setSelected(true);
        box->setEnabled(false);
    }
    g_gameRoster.saveReplay = 1;
    if (g_autoReadyPending) {
        FireClick("Room/Ready");
        g_autoReadyPending = 0;
        g_readyTimeoutTicks = 0;
        if (g_launchPlayerIndex == 0) AddTimer(&Room::ServiceReadyTimeout, 0, 1000, 0, 0);
    } else {
        FireClick("Room/Exit");
    }
}

namespace Room {

// Runs once a second. The timer stops as soon as a network match is playing. Once more than
// kReadyTimeoutSeconds calls pass without a match, it reports the state and presses Exit; with a
// limit of 30, the 31st call exits.
void ServiceReadyTimeout(TimerArg) {
    if (g_liveMain.loopMode == kLoopPlay && g_playMode == NetworkMatch) {
        RemoveTimer(&ServiceReadyTimeout, 0);
        return;
    }
    if (++g_readyTimeoutTicks <= kReadyTimeoutSeconds) return;
    g_readyTimeoutTicks = 0;
    RemoveTimer(&ServiceReadyTimeout, 0);
    ReportGameState(23);
    FireClick("Room/Exit");
}

bool OnReady(const CEGUI::EventArgs&) {
    // On a failed request the error text is shown and Ready stays enabled, so the player can press
    // it again.
    if (NetSetReady(1, nullptr, nullptr, 0, kDefaultTimeout) != 0) {
        SetText("Room/ErrorMsg", u8"服务器通讯错误");
        if (CEGUI::Window* w = FindWindow("Room/Ready")) w->setEnabled(true);
        return true;
    }
    if (g_launchMode == kLaunchMatchService && g_launchPlayerIndex == 0) ReportGameState(22);
    SetText("Room/ErrorMsg", u8"等待其他玩家");
    if (CEGUI::Window* w = FindWindow("Room/Ready")) w->setEnabled(false);
    // While waiting, a single-player game starts, except for co-op titles, where only the room
    // owner gets it.
    if (!IsCoopTitle(g_currentRomName) || g_gameRoster.isRoomOwner) StartRoomOfflineGame();
    // Bit 2 asks for a seat refresh. RequestRoomRefresh also restarts the update timer.
    RequestRoomRefresh(2);
    return true;
}

bool OnExit(const CEGUI::EventArgs&) {
    // The seat counts are refreshed first so the test below uses current server numbers.
    NetGetRoomSeats(1, nullptr, nullptr, 0, kDefaultTimeout);
    LockNet();
    const int32_t ready = g_readySeats, open = g_openSeats;
    UnlockNet();
    // Leaving is refused once every open seat is ready, because the next update starts the match.
    // The ready >= 1 test keeps a room with no ready seats and no open seats from blocking Exit.
    if (ready >= 1 && ready == open) {
        SetText("Room/ErrorMsg", u8"游戏即将开始，不允许退出");
        return true;
    }
    NetCancelReady(1, nullptr, nullptr, 0, kDefaultTimeout);
    CloseRoomWindow();
    // A match-service launch returns to the login window and asks the main loop to quit; other
    // launches return to the channel.
    if (g_launchMode == kLaunchMatchService) {
        CreateLoginWindow();
        g_returnedToLogin = 1;
        g_liveMain.quitFlag = 1;
    } else {
        CreateChannelWindow();
    }
    return true;
}

bool OnSetupGame(const CEGUI::EventArgs&) {
    CreateGameSetupWindow("Room");
    return true;
}

bool OnSaveReplayChanged(const CEGUI::EventArgs& args) {
    g_gameRoster.saveReplay = Checked(args) ? 1 : 0;
    return true;
}

bool OnResetRelayChanged(const CEGUI::EventArgs& args) {
    g_gameRoster.resetRelay = Checked(args) ? 1 : 0;
    return true;
}

bool OnVolumeChanged(const CEGUI::EventArgs&) {
    auto* slider = dynamic_cast<CEGUI::Scrollbar*>(FindWindow("Room/SetVol"));
    if (!slider) return true;
    const float range = slider->getDocumentSize() - slider->getPageSize();
    // The position is turned into a fraction of the scrollable range; a range of 0 or less gives 0
    // instead of dividing. For example, document 110 and page 10 give range 100, so position 50
    // gives v = 0.5 and a volume of about 0.74.
    const float v = range > 0 ? std::clamp(slider->getScrollPosition() / range, 0.0f, 1.0f) : 0.0f;
    SetGameVolume(RoomVolumeCurve(v));
    // The config keeps the linear fraction; the curve is applied each time the volume is set.
    g_config.audiovol = v;
    return true;
}

bool OnPauseChanged(const CEGUI::EventArgs& args) {
    // Ignored in the GUI loop, where no game is running to pause.
    if (g_liveMain.loopMode == kLoopGui) return true;
    if (Checked(args)) {
        SetGameVolume(0);
        // Pausing mutes and stops emulation; resuming restores the saved volume through the same
        // curve.
        SetEmulationSpeed(0);
    } else {
        SetGameVolume(RoomVolumeCurve(g_config.audiovol));
        SetEmulationSpeed(1);
    }
    return true;
}

bool OnControlSelect(const CEGUI::EventArgs& args) {
    const CEGUI::Window* clicked = static_cast<const CEGUI::WindowEventArgs&>(args).window;
    int slot = -1;
    for (int i = 0; i < 8; ++i)
        if (g_controlRadios[i] && g_controlRadios[i] == clicked) slot = i;
    if (slot < 0) return true;
    for (int i = 0; i < 8; ++i)
        if (auto* radio = dynamic_cast<CEGUI::RadioButton*>(g_controlRadios[i])) radio->setSelected(i == slot);
    SetControlledPlayer(slot);
    return true;
}

// Return focuses the chat input, except in the game-only view while playing. Escape clicks Exit
// unless the game setup window is open or the launch is a match service. Tab toggles the game-only
// view while playing. Any other key returns false so it passes on.
bool OnKeyDown(const CEGUI::EventArgs& args) {
    const auto& key = static_cast<const CEGUI::KeyEventArgs&>(args);
    const bool playing = g_liveMain.loopMode == kLoopPlay;
    switch (key.scancode) {
        case CEGUI::Key::Return:
            if (RoomGameOnlyView() && playing) return true;
            if (CEGUI::Window* input = FindWindow("Room/MsgToSend")) input->activate();
            return true;
        case CEGUI::Key::Escape:
            if (g_launchMode == kLaunchMatchService) return true;
            if (!GameSetupOpen()) FireClick("Room/Exit", &args);
            return true;
        case CEGUI::Key::Tab:
            if (playing && !GameSetupOpen()) ToggleRoomGameOnlyView();
            return true;
        case CEGUI::Key::F5:
        case CEGUI::Key::F6:
        case CEGUI::Key::F7:
        case CEGUI::Key::F8: {
            CEGUI::Window* panel = FindWindow("Room/1PCtrlSelect");
            // The index relies on F5 to F8 being consecutive scancodes, so F5 picks radio 0 and F8
            // radio 3. A radio on a hidden panel or a disabled radio is ignored.
            auto* radio = dynamic_cast<CEGUI::RadioButton*>(g_controlRadios[key.scancode - CEGUI::Key::F5]);
            if (panel && panel->isVisible() && radio && !radio->isDisabled()) {
                radio->setSelected(true);
                CEGUI::WindowEventArgs click(radio);
                // A mouse click is fired, not just a select, so that OnControlSelect runs and sets
                // the controlled player.
                radio->fireEvent(CEGUI::Window::EventMouseClick, click, CEGUI::Window::EventNamespace);
            }
            return true;
        }
        default:
            return false;
    }
}

bool OnMouseMove(const CEGUI::EventArgs&) {
    float x = 0, y = 0;
    CursorPosition(&x, &y);
    // Each move feeds the throttle, which RoomRedrawHook then queries.
    RedrawThrottleMove(g_roomThrottle, x, y, platform::TickCount());
    return true;
}

}  // namespace Room
