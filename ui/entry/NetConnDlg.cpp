// The match-connection window; see NetConnDlg.h.
#include "ui/entry/NetConnDlg.h"
#include "ui/entry/NetConnInternal.h"

#include <CEGUI/CEGUI.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>

#include "emuvs/CoreLoader.h"
#include "emuvs/HostControls.h"
#include "emuvs/OfflineGame.h"
#include "emuvs/SessionStart.h"
#include "matchstate/MatchState.h"
#include "matchstate/TournamentReport.h"
#include "net/MessageLayer.h"
#include "net/ReplyRecords.h"
#include "net/RoomMessages.h"
#include "platform/Clock.h"
#include "base/Config.h"
#include "base/LaunchCommandLine.h"
#include "shell/WindowLoad.h"
#include "shell/LiveLoop.h"
#include "shell/WindowPath.h"
#include "ui/game/ConfigDlg.h"
#include "ui/game/PlayModeDispatch.h"
#include "ui/lobby/GameRoster.h"
#include "ui/lobby/RoomDlg.h"
#include "ui/lobby/UserInfoCache.h"

int32_t g_connectTick = -1;
uint32_t g_connectStart = 0;
int32_t g_leaveCountdown = 0;
int32_t g_leftSeat = 0;
int32_t g_rightSeat = 0;
// The defaults the worker runs and the Escape key and room check use; tests swap in their own.
uint32_t (*g_netConnStartSync)() = &StartSessionNetSync;
void (*g_netConnAbort)() = &AbortSessionConnect;

namespace {

// Marks "no user": g_cachedUser holds nothing and no panel lookup has been requested yet.
constexpr uint32_t kNoUser = 0xFFFFFFFFu;
// The animation ticks every 100 ms and the failure countdown every second; Escape aborts only once
// 15000 ms have passed since the start.
constexpr uint32_t kConnectMs = 100;
constexpr uint32_t kLeaveMs = 1000;
constexpr uint32_t kEscapeAfterMs = 15000;
constexpr int32_t kFirstTick = 100;
constexpr int32_t kLeaveSeconds = 5;
constexpr int kRendezvousSlot = 1;  // the lobby server's slot

// The user-information cache calls back on the network thread as well as on this one.
std::mutex g_userLock;
// Starts with userId kNoUser, so ShowSeat finds no cached record until the first lookup succeeds.
UserInfo g_cachedUser = [] {
    UserInfo u{};
    u.userId = kNoUser;
    return u;
}();
uint32_t g_requestedUserId = kNoUser;

// Joined before each new start, because assigning to a std::thread that is still joinable calls
// std::terminate.
std::thread g_connectThread;

// The roster's seat count is clamped to 0..kRosterSeats, so every loop over seats indexes the
// roster arrays in range.
int SeatCount() { return std::clamp<int>(g_gameRoster.seatCount, 0, kRosterSeats); }
// Seats outside 0..SeatCount()-1 count as not taking part; inside, the seat's open flag decides.
bool TakesPart(int seat) { return seat >= 0 && seat < SeatCount() && (g_gameRoster.seatFlags[seat] & kSeatOpen); }
// Does no range check; every caller passes a seat already checked by TakesPart or a loop below
// SeatCount().
bool IsOwner(int seat) { return (g_gameRoster.seatFlags[seat] & kSeatOwner) != 0; }

void DebugLine(const char* line) {
    // Writes only when the TOLVEX_DEBUG environment variable is set.
    if (std::getenv("TOLVEX_DEBUG")) std::fprintf(stderr, "%s\n", line);
}

void LogFailure(const CEGUI::String& what) {
    if (CEGUI::Logger* log = CEGUI::Logger::getSingletonPtr()) log->logEvent(what, CEGUI::Standard);
}

// The digits are ASCII, so each byte widens to one UTF-16 unit unchanged; -12 gives u"-12".
std::u16string Decimal(int32_t value) {
    const std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
}

// The lowest owner seat, or -1 when no seat has the owner flag; callers clamp that to seat 0.
int32_t FirstOwnerSeat() {
    for (int s = 0; s < SeatCount(); ++s)
        if (IsOwner(s)) return s;
    return -1;
}

// Ties the kept or new save-state buffer to the record: resume the kept state where the
// own seat hosts a co-operative game, save the final state into the buffer otherwise.
void FillStateFields(SessionStartRecord* record) {
    // Every state field is reset first, so a record that matches no case below carries no
    // save-state buffer.
    record->stateFlags = 0;
    record->stateBufferSize = 0;
    record->loadStateBuffer = nullptr;
    record->saveStateBuffer = nullptr;
    const bool coop = IsCoopTitle(g_currentRomName);
    uint8_t* buffer = GetSaveStateBuffer();
    // Resume case: a buffer exists, the room keeps save states, this side hosts and the title is
    // co-operative; the kept state is loaded unless the room resets the relay, and the final state
    // is saved back into the same buffer.
    if (buffer && g_gameRoster.keepSaveState && record->localSlot == record->hostSlot && coop) {
        if (!g_gameRoster.resetRelay) record->stateFlags |= kStateLoad;
        record->stateFlags |= kStateSave;
        record->stateBufferSize = GetStateSize();
        record->loadStateBuffer = buffer;
        record->saveStateBuffer = buffer;
    }
    // No buffer yet: one is allocated and only saving is asked for, as there is nothing to resume;
    // when the allocation yields no buffer the record stays without state.
    if (!buffer) {
        AllocSaveStateBuffer();
        if (uint8_t* fresh = GetSaveStateBuffer()) {
            record->stateFlags |= kStateSave;
            record->stateBufferSize = GetStateSize();
            record->saveStateBuffer = fresh;
        }
    } else if (coop) {
        record->stateFlags |= kStateSave;
        record->stateBufferSize = GetStateSize();
        record->saveStateBuffer = buffer;
    }
}

CEGUI::Window* Part(const char* path) { return FindWindow(path); }

void ShowPanels() {
    NetConn::ShowSeat(Part("NetConn/Header1"), Part("NetConn/Avatar1"), g_leftSeat);
    NetConn::ShowSeat(Part("NetConn/Header2"), Part("NetConn/Avatar2"), g_rightSeat);
}

// Left panel: seat 0 when it takes part, else the first owner seat (0 without one); right panel:
// the own seat, or when that equals the left seat the first other seat taking part. Seats 1 and 2
// open, owner at 2, own seat 2: left 2, right 1.
void ChoosePanels() {
    g_leftSeat = 0;
    if (!TakesPart(0)) g_leftSeat = std::max(FirstOwnerSeat(), 0);
    g_rightSeat = g_ownSeat.load();
    if (g_rightSeat == g_leftSeat)
        for (int s = 0; s < SeatCount(); ++s)
            if (s != g_leftSeat && TakesPart(s)) {
                g_rightSeat = s;
                break;
            }
}

void DestroyWindow() {
    CEGUI::Window* root = RootWindow();
    if (!root || !root->isChild("NetConn")) return;
    CEGUI::Window* window = root->getChild("NetConn");
    // The window is activated, then detached from the root before the window manager destroys it.
    window->activate();
    root->removeChild(window);
    CEGUI::WindowManager::getSingleton().destroyWindow(window);
}

// Moves the right panel to the next (step 1) or previous (step -1) seat that takes part and is not
// the left seat, wrapping around; adding count keeps the modulo non-negative for -1. Four seats,
// right 3, step 1: 0, or 1 when 0 is the left seat. When no seat qualifies the loop ends back at
// the start seat.
void StepRightSeat(int step) {
    const int count = SeatCount();
    if (count <= 0) return;
    const int start = std::clamp<int>(g_rightSeat, 0, count - 1);
    int seat = start;
    do seat = (seat + step + count) % count;
    while (seat != start && (seat == g_leftSeat || !TakesPart(seat)));
    g_rightSeat = seat;
    NetConn::ShowSeat(Part("NetConn/Header2"), Part("NetConn/Avatar2"), g_rightSeat);
}

void Subscribe(const char* path, const CEGUI::String& event, bool (*handler)(const CEGUI::EventArgs&)) {
    if (CEGUI::Window* w = FindWindow(path)) w->subscribeEvent(event, CEGUI::Event::Subscriber(handler));
}

// Runs every 100 ms from ConnectInject. The counter starts at 100, so the first tick is 101, the
// panels refresh at 110 and every 10 ticks (1 s) after, and the room check runs at 120 and every
// 30 ticks (3 s) after.
void ConnectTick() {
    ++g_connectTick;
    const uint32_t elapsed = platform::TickCount() - g_connectStart;
    static const char* const kSpinner[4] = {"-", "\\", "|", "/"};
    char text[160];
    std::snprintf(text, sizeof text, elapsed < kEscapeAfterMs ? u8"正在连接... %s" : u8"正在连接（按ESC中断连接）... %s",
                  kSpinner[g_connectTick % 4]);
    if (CEGUI::Window* msg = Part("NetConn/Msg")) SetTextIfChanged(msg, CeguiText(text));
    if (g_connectTick % 10 == 0) ShowPanels();
    if (g_connectTick % 30 == 0) {
        NetGetRoomSeats(0, nullptr, nullptr, 0, kDefaultTimeout);
        LockNet();
        // The ready and open seat counts are compared under the network lock; fewer ready than
        // open seats aborts the connection.
        const bool dropped = g_readySeats < g_openSeats;
        UnlockNet();
        if (dropped) {
            DebugLine("tolvex: match connection aborted: the room shows fewer ready players than seats");
            g_netConnAbort();
        }
    }
}

// Starting from 5 the message shows 5, 4, 3, 2, 1 on five seconds; at 0 the timer is removed, the
// window closes and the room window opens; the decrement to -1 turns any later call into a no-op.
void LeaveTick() {
    if (g_leaveCountdown < 0) return;
    if (g_leaveCountdown > 0) {
        char text[160];
        std::snprintf(text, sizeof text, u8"连接失败，将在%d秒后退出...", int(g_leaveCountdown));
        if (CEGUI::Window* msg = Part("NetConn/Msg")) SetTextIfChanged(msg, CeguiText(text));
    } else {
        RemoveTimer(&NetConn::LeaveInject, 0);
        CloseNetConnWindow();
        CreateRoomWindow();
    }
    --g_leaveCountdown;
}

}  // namespace

int32_t NetConnLocalPort(int32_t forcePortBase) {
    // Only -2 draws a port; -1 and every other value come back as they are.
    if (forcePortBase != -2) return forcePortBase;
    // The window's own generator, so that the draw neither depends on nor disturbs rand().
    static std::minstd_rand generator{std::random_device{}()};
    return std::uniform_int_distribution<int32_t>(1024, 65534)(generator);
}

void FillNetConnRecord(SessionStartRecord* record) {
    ClearSessionStartRecord(record);
    // The shared helper would draw the random port from rand(); the window draws its own.
    ConfigData settings = g_config;
    settings.forceportbase = -1;
    FillSessionSettings(record, settings);
    record->localPort = NetConnLocalPort(g_config.forceportbase);
    // An inputlag of 0..6 is used as it stands; any other value, such as 9 or -1, gives
    // kDefaultInputDelay.
    record->inputDelay = g_config.inputlag >= 0 && g_config.inputlag <= 6 ? uint8_t(g_config.inputlag) : kDefaultInputDelay;

    const int seats = SeatCount();
    record->localSlot = g_ownSeat.load();
    record->sessionKey = g_roomId.load();
    record->participantCount = seats;
    record->hostSlot = std::max(FirstOwnerSeat(), 0);
    std::memset(record->participantNames, 0, sizeof record->participantNames);
    std::memset(record->participantKeys, 0, sizeof record->participantKeys);
    std::memset(record->basePorts, 0, sizeof record->basePorts);
    // Names and keys are filled for every seat, but a base port and the user id only for seats
    // taking part; the others get id -1.
    for (int s = 0; s < seats; ++s) {
        char16_t name[21] = {};
        std::copy(std::begin(g_gameRoster.seatNames[s]), std::end(g_gameRoster.seatNames[s]), name);
        CopySessionText(record->participantNames[s], kSessionNameUnits, name);
        const int32_t id = int32_t(g_gameRoster.seatUserIds[s]);
        // The key is the seat's user id as decimal text after a cast to int32_t, so 4321 gives
        // "4321" and ids above 0x7FFFFFFF come out negative.
        CopySessionText(record->participantKeys[s], kSessionNameUnits, Decimal(id).c_str());
        const bool taking = TakesPart(s);
        if (taking) record->basePorts[s] = kTakenSeatBasePort;
        record->participantIds[s] = taking ? id : -1;
    }
    // The session id goes to the rendezvous only, which needs it; it is never logged.
    CopySessionText(record->sessionIdText, kSessionNameUnits, Decimal(g_sessionId.load()).c_str());
    std::string host;
    uint32_t port = 0;
    std::memset(record->rendezvousHost, 0, sizeof record->rendezvousHost);
    // The rendezvous is the lobby server's host with the port one above the lobby's (7000 gives
    // 7001); the host is cut to fit, keeping the zero left by the memset before it.
    if (GetServerEndpoint(kRendezvousSlot, host, &port)) {
        std::strncpy(record->rendezvousHost, host.c_str(), sizeof record->rendezvousHost - 1);
        record->rendezvousPort = port + 1;
    }
    // The replay flag is set only when saveReplay is exactly 1.
    record->playFlags = g_gameRoster.saveReplay == 1 ? kPlaySaveReplay : 0;
    record->replayName[0] = 0;
    FillStateFields(record);
}

void CreateNetConnWindow() {
    CloseGameSetupWindow();
    CEGUI::Window* root = RootWindow();
    if (!root) return;
    // One connection at a time: the window of a running one stays as it is.
    if (g_connectTick >= 0 && IsNetConnWindowOpen()) return;
    // A window left from an ended connection is destroyed before the layout loads again.
    if (root->isChild("NetConn")) DestroyWindow();
    CEGUI::Window* window = nullptr;
    try {
        window = LoadLayoutUnder(root, "netconn.layout");
    } catch (const CEGUI::Exception& e) {
        LogFailure(e.getMessage() + " CreateNetConnWindow() in NetConn");
        return;
    }
    if (!window) return;
    window->subscribeEvent(CEGUI::Window::EventKeyDown, CEGUI::Event::Subscriber(&NetConn::OnKeyDown));
    window->activate();

    // The record is built and handed to the emulator host before the worker that connects is
    // started at the end.
    SessionStartRecord record;
    FillNetConnRecord(&record);
    SetSessionStartRecord(&record);

    ChoosePanels();
    ShowPanels();
    Subscribe("NetConn/PrePlayer", CEGUI::PushButton::EventClicked, &NetConn::PrevPlayer);
    Subscribe("NetConn/NxtPlayer", CEGUI::PushButton::EventClicked, &NetConn::NextPlayer);

    // A non-negative counter marks a running connection; ConnectInject, OnKeyDown and this
    // function's guard above all test it.
    g_connectTick = kFirstTick;
    g_connectStart = platform::TickCount();
    // A failure countdown still pending would otherwise close this new window and open the room.
    RemoveTimer(&NetConn::LeaveInject, 0);
    AddTimer(&NetConn::ConnectInject, 0, kConnectMs, 0, 0);
    // A worker of an earlier connection is joined first, so the assignment below never meets a
    // joinable thread.
    NetConn::JoinConnectThread();
    g_connectThread = std::thread(&NetConn::ConnectThread);
}

void CloseNetConnWindow() {
    DestroyWindow();
    LockNet();
    // The ready count is zeroed under the network lock before the ready state is cancelled with
    // the server.
    g_readySeats = 0;
    UnlockNet();
    NetCancelReady(1, nullptr, nullptr, 0, kDefaultTimeout);
    if (!g_gameRoster.keepSaveState) FreeSaveStateBuffer();
}

bool IsNetConnWindowOpen() {
    CEGUI::Window* root = RootWindow();
    return root && root->isChild("NetConn");
}

namespace NetConn {

UserInfo CachedUser() {
    // OnUserInfo may write from the network thread, so reads take a copy under the same mutex.
    std::lock_guard<std::mutex> hold(g_userLock);
    return g_cachedUser;
}

uint32_t RequestedUserId() {
    std::lock_guard<std::mutex> hold(g_userLock);
    return g_requestedUserId;
}

void ConnectThread() {
    // With no start function the connection counts as failed (result 1).
    const uint32_t result = g_netConnStartSync ? g_netConnStartSync() : 1;
    // The result goes through a one-shot 1 ms timer task, so InjectConnectResult and every window
    // change run on the main thread.
    AddTimer(&InjectConnectResult, TimerArg(result), 1, 1, 0);
}

void JoinConnectThread() {
    if (g_connectThread.joinable()) g_connectThread.join();
}

void ConnectInject(TimerArg) {
    // Once no connection runs the task removes its own timer instead of animating.
    if (g_connectTick < 0) {
        RemoveTimer(&ConnectInject, 0);
        return;
    }
    // Exceptions are logged here and never reach the timer manager.
    try {
        ConnectTick();
    } catch (const CEGUI::Exception& e) {
        LogFailure(e.getMessage() + "ConnectInject() in NetConn");
    } catch (...) {
        LogFailure("unknown Error ConnectInject() in NetConn");
    }
}

void InjectConnectResult(TimerArg result) {
    // The worker posted this as its last act.
    JoinConnectThread();
    g_connectTick = -1;
    g_connectStart = 0;
    RemoveTimer(&ConnectInject, 0);
    // Any nonzero result is a failure: five seconds of countdown, one LeaveInject per second.
    if (result != 0) {
        DebugLine("tolvex: match connection failed");
        g_leaveCountdown = kLeaveSeconds;
        AddTimer(&LeaveInject, 0, kLeaveMs, 0, 0);
        return;
    }
    // Success destroys the window directly, not through CloseNetConnWindow, so the ready state and
    // the save-state buffer stay; the main loop then runs the network match.
    DestroyWindow();
    if (g_launchMode == kLaunchMatchService) {
        g_drawRounds = 0;
        ReportGameState(GameStateConnected);
    }
    g_liveMain.loopMode = kLoopPlay;
    g_playMode = NetworkMatch;
}

void LeaveInject(TimerArg) {
    try {
        LeaveTick();
    } catch (const CEGUI::Exception& e) {
        LogFailure(e.getMessage() + "LeaveInject() in NetConn");
    } catch (...) {
        LogFailure("unknown Error LeaveInject() in NetConn");
    }
}

void ShowSeat(CEGUI::Window* header, CEGUI::Window* avatar, int32_t seat) {
    // A seat not taking part shows " [X]" and a hidden avatar, with no user lookup.
    if (!TakesPart(seat)) {
        if (header) SetTextIfChanged(header, " [X]");
        if (avatar) avatar->hide();
        return;
    }
    char text[16];
    // The header is " [nP]" for seats the emulator core has players for, else " [-P]"; an owner's
    // leading blank becomes '!', so seat 0 as owner of a two-player core reads "![1P]".
    if (seat < GetCorePlayerCount()) std::snprintf(text, sizeof text, " [%dP]", int(seat + 1));
    else std::snprintf(text, sizeof text, " [-P]");
    if (IsOwner(seat)) text[0] = '!';
    if (header) SetTextIfChanged(header, text);

    const uint32_t id = g_gameRoster.seatUserIds[seat];
    {
        std::lock_guard<std::mutex> hold(g_userLock);
        // The requested id is recorded before the lookup starts, because OnUserInfo drops any
        // reply for another id and may run before GetUserInfo returns.
        g_requestedUserId = id;
    }
    GetUserInfo(id, &OnUserInfo, nullptr);
    const UserInfo cached = CachedUser();
    if (avatar) {
        // Only a cached record for this very id is shown; otherwise the panel gets none, and a
        // later reply fills the cache for the next once-a-second refresh.
        ShowUserInfoPanel(avatar, cached.userId == id ? &cached : nullptr);
        avatar->show();
    }
}

void OnUserInfo(uint32_t result, const uint8_t*, UserInfo info) {
    std::lock_guard<std::mutex> hold(g_userLock);
    // A reply for a user no longer requested is dropped; a failed lookup for the requested one
    // clears the cache to kNoUser.
    if (info.userId != g_requestedUserId) return;
    if (result == 0) g_cachedUser = info;
    else g_cachedUser.userId = kNoUser;
}

bool PrevPlayer(const CEGUI::EventArgs&) {
    StepRightSeat(-1);
    return true;
}

bool NextPlayer(const CEGUI::EventArgs&) {
    StepRightSeat(1);
    return true;
}

bool OnKeyDown(const CEGUI::EventArgs& args) {
    const auto& key = static_cast<const CEGUI::KeyEventArgs&>(args);
    // Only Escape is handled; it is swallowed in a match-service launch and aborts a running
    // connection only after 15000 ms.
    if (key.scancode != CEGUI::Key::Escape) return false;
    if (g_launchMode == kLaunchMatchService) return true;
    if (g_connectTick >= 0 && platform::TickCount() - g_connectStart > kEscapeAfterMs) g_netConnAbort();
    return true;
}

}  // namespace NetConn
