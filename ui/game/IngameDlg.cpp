// The in-game window; see IngameDlg.h.
#include "ui/game/IngameDlg.h"
#include "ui/game/IngameInternal.h"

#include <CEGUI/CEGUI.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "emuvs/CoreLoader.h"
#include "emuvs/GameVideo.h"
#include "emuvs/HostControls.h"
#include "emuvs/OfflineGame.h"
#include "matchstate/Kof97Stats.h"
#include "matchstate/TournamentReport.h"
#include "net/BlackList.h"
#include "net/ChatStore.h"
#include "net/MessageLayer.h"
#include "net/ResultCode.h"
#include "net/RoomMessages.h"
#include "platform/Clock.h"
#include "base/Config.h"
#include "base/LaunchCommandLine.h"
#include "base/TextConv.h"
#include "shell/WindowLoad.h"
#include "shell/LiveLoop.h"
#include "shell/WindowPath.h"
#include "shell/WindowUtils.h"
#include "ui/ChatPager.h"
#include "ui/GameOnlyToggle.h"
#include "ui/game/ConfigDlg.h"
#include "ui/game/PlayModeDispatch.h"
#include "ui/game/ResultDlg.h"
#include "ui/lobby/ImSystem.h"
#include "ui/lobby/GameRoster.h"
#include "ui/lobby/UserInfoCache.h"
#include "web/AvatarSystem.h"

// Value-initializes every field to zero, then sets four fields to -1. Starting stateCallCount at
// -1 means the first OnGameState call raises it to 0, and 0 % 10 == 0, so that first call runs the
// full refresh. An exitCountdown of -1 makes IngameExitCountdown return at once. A resultHolder of
// -1 fails the >= 0 checks in ShowPlayerPanel until a seat has been found.
IngameState g_ingame = [] {
    IngameState s{};
    s.stateCallCount = -1;
    s.resultHolder1 = -1;
    s.resultHolder2 = -1;
    s.exitCountdown = -1;
    return s;
}();

namespace {

// chatPage value for the newest page. UpdateIngameState replaces the chat text only while chatPage
// holds it, and OnSend and OnRoomSelected reset chatPage to it.
constexpr int32_t kNewestChatPage = -1;
constexpr char kRoot[] = "Ingame";
constexpr char kImageset[] = "InGameVs";
constexpr char kImagesetProbe[] = "InGameVs/Panel";
constexpr char kBackgroundImage[] = "set:BgAndBtns image:bg.png";
// rttBySlot value for a seat with no round-trip sample. It is shown as '?' and skipped by the ping
// averaging in OnGameState.
constexpr uint32_t kUnknownRtt = 0xFFFF;
// Scancodes compared against CEGUI::KeyEventArgs::scancode in OnKeyDown and OnInputKeyDown.
constexpr uint8_t kScanEnter = 0x1C, kScanTab = 0x0F, kScanUp = 0xC8, kScanDown = 0xD0, kScanRightCtrl = 0x9D,
                  kScanEscape = 0x01;

// Guards seatInfoId and seatInfo. CreateIngameWindow and OnSeatUserInfo write them, and SeatInfo
// reads them, always under this lock.
std::mutex g_seatInfoLock;

// Null when the window is absent. Callers check before use.
CEGUI::Window* W(const char* path) { return FindWindow(path); }

// Throws a CEGUI UnknownObjectException instead of returning null. The throw inside
// IngameExitCountdown lands in its catch (...), which closes the window.
CEGUI::Window& Required(const char* path) {
    CEGUI::Window* w = FindWindow(path);
    if (!w) CEGUI_THROW(CEGUI::UnknownObjectException(CEGUI::String("no window ") + path));
    return *w;
}

// Converts the UTF-8 text to a CEGUI string and writes it through SetTextIfChanged, which is given
// the lookup result as it is.
void SetText(const char* path, const std::string& utf8) { SetTextIfChanged(W(path), CeguiText(utf8.c_str())); }

template <typename... A>
std::string Format(const char* format, A... args) {
    // snprintf truncates anything longer than 511 bytes and always NUL-terminates, so the returned
    // string is at most 511 characters.
    char text[512];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

// Clamps the roster's seat count into 0..kIngameSeats, so loops over it can index the fixed
// per-seat arrays. For example, -3 gives 0 and kIngameSeats + 2 gives kIngameSeats.
int32_t SeatCount() {
    const int32_t n = g_gameRoster.seatCount;
    return n < 0 ? 0 : n > kIngameSeats ? kIngameSeats : n;
}
bool StakeRoom() { return g_gameRoster.competitiveRoom != 0; }
bool Tournament() { return g_launchMode == kLaunchMatchService; }
// Bounds-checks the index before reading seatFlags, so out-of-range seats count as closed.
bool IsSeatOpen(int32_t i) { return i >= 0 && i < kIngameSeats && (g_gameRoster.seatFlags[i] & kSeatOpen); }

std::string SeatName(int32_t i) {
    // Stops at the first zero unit or at the array's capacity, whichever comes first, so an
    // unterminated name is read no further than its buffer.
    const char16_t* name = g_gameRoster.seatNames[i];
    size_t n = 0;
    while (n < sizeof g_gameRoster.seatNames[i] / sizeof(char16_t) && name[n]) ++n;
    return U16ToUtf8(std::u16string(name, n));
}
// Closed seats show a fixed placeholder instead of a possibly stale name.
std::string PanelName(int32_t p) { return IsSeatOpen(p) ? SeatName(p) : "-XXXX-"; }

// Both blobs are built once, on first use, and live for the rest of the program. UpdateCB reads
// word 0, which must be at least 4, and takes word 1 as the kind. Any kind other than
// kRoomPollKind returns the game-state blob.
const std::vector<uint8_t>& Context(uint32_t kind) {
    static const std::vector<uint8_t> poll = MakeContextBlob(&Ingame::kRoomPollKind, 4);
    static const std::vector<uint8_t> state = MakeContextBlob(&Ingame::kGameStateKind, 4);
    return kind == Ingame::kRoomPollKind ? poll : state;
}

// Reads the 32-bit little-endian word at the given index byte by byte, so the context needs no
// alignment. Bytes 04 00 00 00 at index 0 give 4.
uint32_t ContextWord(const uint8_t* context, int index) {
    const uint8_t* p = context + 4 * index;
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void LogException(const CEGUI::String& message, const char* where) {
    // The location text is appended to the message. Nothing is logged when no CEGUI Logger
    // singleton exists.
    if (CEGUI::Logger* log = CEGUI::Logger::getSingletonPtr()) log->logEvent(message + where, CEGUI::Standard);
}

// A null text clears the error line. ObCount is hidden because the error and the watcher count
// share that spot, and UpdateIngameState shows ObCount again later.
void ShowError(const char16_t* text) {
    if (CEGUI::Window* w = W("Ingame/ErrorMsg")) w->setText(CeguiText(text ? std::u16string(text) : u""));
    if (CEGUI::Window* w = W("Ingame/ObCount")) w->hide();
}

// Sends a PushButton click event to the window, which runs its subscribed handler, such as OnExit
// or OnSend, just as a real click would.
void FireClick(const char* path) {
    CEGUI::Window* w = W(path);
    if (!w) return;
    CEGUI::WindowEventArgs args(w);
    w->fireEvent(CEGUI::PushButton::EventClicked, args, CEGUI::PushButton::EventNamespace);
}

// Sends a left-button mouse click, the event that OnRoomSelected and OnImSelected are subscribed
// to.
void FireSelect(const char* path) {
    CEGUI::Window* w = W(path);
    if (!w) return;
    CEGUI::MouseEventArgs args(w);
    args.button = CEGUI::LeftButton;
    w->fireEvent(CEGUI::Window::EventMouseClick, args, CEGUI::Window::EventNamespace);
}

// True when the local slot is in range and maps to a player slot below the core's player count,
// that is, when the local user controls a player rather than watching.
bool LocalHoldsSeat() {
    const uint8_t local = g_ingame.slotCopy.localSlot;
    return local < kIngameSeats && int32_t(g_ingame.slotCopy.playerSlotBySlot[local]) < GetCorePlayerCount();
}

// In stake rooms, Exit stays locked while the latest round is unsettled and fewer than
// kStakeExitLockMs have passed since SettleStakeRound stamped roundEndTick.
bool StakeExitLocked() {
    return StakeRoom() && g_ingame.roundSettled == 0 &&
           platform::TicksSince(platform::TickCount(), g_ingame.roundEndTick) < Ingame::kStakeExitLockMs;
}

// The opponent of a full two-seat room: user id and seat.
bool BlockListTarget(int32_t* seat) {
    // Counts open seats whose user id, read as signed, is positive. Only a room with exactly two
    // seats, both taken, has a target.
    const int32_t n = SeatCount();
    int taken = 0;
    for (int32_t i = 0; i < n; ++i)
        if ((g_gameRoster.seatFlags[i] & kSeatOpen) && int32_t(g_gameRoster.seatUserIds[i]) > 0) ++taken;
    if (n != 2 || taken != 2) return false;
    *seat = g_gameRoster.seatUserIds[0] == uint32_t(g_ownUserId.load()) ? 1 : 0;
    return true;
}

void ShowBlockListBox() {
    CEGUI::Window* box = W("Ingame/AddToBlack");
    if (!box) return;
    int32_t seat = 0;
    // Only visibility changes here. The selection and the OnBlackListClick subscription were set
    // once, in CreateIngameWindow.
    box->setVisible(BlockListTarget(&seat));
}

void ShowPagingControls(bool on) {
    // The page buttons and page number are shown only for room chat.
    for (const char* path : {"Ingame/MsgPrePage", "Ingame/MsgNxtPage", "Ingame/MsgPageNo"})
        if (CEGUI::Window* w = W(path)) w->setVisible(on);
}

void UpdatePageNumber(uint32_t pageCount) {
    // Builds the page label from the current chatPage and the total page count passed in.
    SetText("Ingame/MsgPageNo", ChatPageNumberText(g_ingame.chatPage, int32_t(pageCount)));
}

CEGUI::Scrollbar* ChatScrollbar() {
    // Null when ChatMsg is missing or is not a MultiLineEditbox.
    auto* box = dynamic_cast<CEGUI::MultiLineEditbox*>(W("Ingame/ChatMsg"));
    return box ? box->getVertScrollbar() : nullptr;
}

void ScrollChatToEnd() {
    // Document size minus page size is the last scroll position, so this shows the bottom of the
    // text.
    if (CEGUI::Scrollbar* bar = ChatScrollbar())
        bar->setScrollPosition(bar->getDocumentSize() - bar->getPageSize());
}

std::u16string PageText() {
    // Copies g_roomChatPage up to its first zero unit or kChatPageUnits. Every caller runs it
    // between LockNet and UnlockNet, because the buffer is shared with the network layer.
    size_t n = 0;
    while (n < kChatPageUnits && g_roomChatPage[n]) ++n;
    return std::u16string(g_roomChatPage, n);
}

// Reads `page` of the room chat and shows it.
void ShowChatPage(bool older) {
    uint32_t count = 0;
    std::u16string text;
    // The page count, the page move, the page read and the copy of its text all happen under the
    // net lock. The lock is released before any CEGUI call, so it is never held while the GUI
    // works.
    LockNet();
    GetRoomChatPageCount(&count);
    // older steps back with ChatPageBack, otherwise forward with ChatPageOn, both bounded by the
    // page count just read.
    g_ingame.chatPage = older ? ChatPageBack(g_ingame.chatPage, int32_t(count)) : ChatPageOn(g_ingame.chatPage, int32_t(count));
    ReadRoomChatPage(g_ingame.chatPage);
    text = PageText();
    UnlockNet();
    SetTextIfChanged(W("Ingame/ChatMsg"), CeguiText(text));
    UpdatePageNumber(count);
    // Runs after the text is set, so the scroll range already reflects the new page.
    ScrollChatToEnd();
}

// Undoes what Enter does in OnKeyDown. It clears and deactivates the chat input, closes the IME
// and gives the keyboard back to the game.
void DeactivateInput() {
    if (CEGUI::Window* input = W("Ingame/MsgToSend")) {
        input->setText("");
        input->deactivate();
    }
    CloseIme();
    EnableGameInput(1);
}

void SettlePendingRound() {
    // roundSettled makes this add the round's values only once per round.
    if (g_ingame.roundSettled != 0) return;
    // A negative value count adds nothing, and a count above kGameStateValues is capped. For
    // example, values {5, -5} added to totals {10, -10} give {15, -15}, and a second call is then
    // a no-op.
    const int n = g_ingame.serverValueCount < 0 ? 0 : std::min<int>(g_ingame.serverValueCount, kGameStateValues);
    for (int i = 0; i < n; ++i) g_ingame.roundTotals[i] += g_ingame.serverValues[i];
    g_ingame.roundSettled = 1;
}

// Runs on every UpdateIngameState tick in stake rooms while a finished round is unsettled. It
// keeps reporting the local outcome until the server answers.
void StakeReportStep() {
    if (g_ingame.roundSettled != 0) return;
    // The round counts as settled once the server reports state 3, or once its round counter has
    // moved away from the value captured in SettleStakeRound.
    if (g_ingame.serverState == 3 || g_ingame.serverRoundCounter != g_ingame.roundCounterAtEnd) {
        SettlePendingRound();
        Ingame::ShowStakeTotals();
        return;
    }
    // Waits while a game-state report is in flight (pendingBits bit 2) or while an answer is not
    // yet consumed (freshBits bit 2).
    if ((g_ingame.pendingBits & 2) || (g_ingame.freshBits & 2)) return;
    // Even attempts send the stored outcome and odd attempts send 255, the same value
    // UpdateIngameState polls with. Attempts 0, 1, 2 therefore send outcome, 255, outcome.
    const uint32_t state = (g_ingame.reportAttempts % 2 == 0) ? uint32_t(g_ingame.roundOutcome) : 255u;
    NetReportGameState(state, 0, Ingame::UpdateCB, Context(Ingame::kGameStateKind).data(), 0, kDefaultTimeout);
    // InjectGameStateResult clears this bit when the answer arrives, whether it succeeded or
    // failed.
    g_ingame.pendingBits |= 2;
    g_ingame.reportAttempts += 1;
}

void CloseSequence() {
    if (!RootWindow()) return;  // no GUI: nothing to close, nowhere to show the result
    // The IM windows are destroyed before the root window that holds their panes.
    DestroyImWindows();
    if (CEGUI::Window* root = W(kRoot)) {
        root->activate();
        if (CEGUI::Window* parent = root->getParent()) parent->removeChild(root);
        CEGUI::WindowManager::getSingleton().destroyWindow(root);
    }
    CEGUI::ImageManager& images = CEGUI::ImageManager::getSingleton();
    // The imageset is dropped only when its probe image is defined, mirroring the load check in
    // CreateIngameWindow.
    if (images.isDefined(kImagesetProbe)) images.destroyImageCollection(kImageset);
    // Restores the background that CreateIngameWindow cleared.
    SetImageProperty(RootWindow(), "Image", kBackgroundImage);
    LockNet();
    // Resets the ready-seat count under the net lock, because it is shared with the network layer.
    g_readySeats = 0;
    UnlockNet();
    CreateResultWindow();  // sends the ready cancel and waits for it first
    if (CEGUI::System* system = CEGUI::System::getSingletonPtr())
        system->getDefaultGUIContext().getMouseCursor().show();
}

// Returns (0, 0) when no CEGUI System exists.
CEGUI::Vector2f CursorPosition() {
    if (CEGUI::System* system = CEGUI::System::getSingletonPtr())
        return system->getDefaultGUIContext().getMouseCursor().getPosition();
    return CEGUI::Vector2f(0, 0);
}

// Missing windows are skipped, so a layout without one of the widgets still loads.
void Subscribe(const char* path, const CEGUI::String& event, bool (*handler)(const CEGUI::EventArgs&)) {
    if (CEGUI::Window* w = W(path)) w->subscribeEvent(event, CEGUI::Event::Subscriber(handler));
}

}  // namespace

// The window counts as open exactly while a window named kRoot can be found.
bool IsIngameWindowOpen() { return W(kRoot) != nullptr; }

void CreateIngameWindow() {
    // Needs a GUI root, and returns at once when the window is already open, so repeated calls
    // create only one window.
    if (!RootWindow() || IsIngameWindowOpen()) return;
    CEGUI::Window* root = nullptr;
    try {
        CEGUI::ImageManager& images = CEGUI::ImageManager::getSingleton();
        // The imageset is loaded only when its probe image is not yet defined, so reopening does
        // not load it twice.
        if (!images.isDefined(kImagesetProbe)) images.loadImageset("InGameVs.imageset");
        root = LoadLayoutUnder(RootWindow(), "ingamevs.layout");
    } catch (const CEGUI::Exception& e) {
        // A CEGUI exception during loading is logged, and the function returns before any dialog
        // state has changed.
        LogException(e.getMessage(), " CreateIngameWindow() in game");
        return;
    }
    if (!root) return;
    // The root background is cleared while the in-game window is up. CloseSequence puts
    // kBackgroundImage back.
    SetImageProperty(RootWindow(), "Image", "");
    // CloseIngameWindow switches the loop mode back to kLoopGui.
    g_liveMain.loopMode = kLoopPlay;

    using namespace Ingame;
    const CEGUI::String& clicked = CEGUI::PushButton::EventClicked;
    Subscribe("Ingame/Exit", clicked, OnExit);
    Subscribe("Ingame/Send", clicked, OnSend);
    // All six step buttons share OnStepPlayer, which tells them apart by window name.
    for (const char* path : {"Ingame/PrePlayer1", "Ingame/NxtPlayer1", "Ingame/PrePlayer2", "Ingame/NxtPlayer2",
                             "Ingame/PrePlayer", "Ingame/NxtPlayer"})
        Subscribe(path, clicked, OnStepPlayer);
    Subscribe("Ingame/SetupGame", clicked, OnSetupGame);
    Subscribe("Ingame/MsgToSend", CEGUI::Window::EventKeyDown, OnInputKeyDown);
    Subscribe("Ingame/MsgToSend", CEGUI::Window::EventMouseClick, OnInputClick);

    // Volume: the handler runs for the position set here.
    Subscribe("Ingame/Vol", CEGUI::Scrollbar::EventScrollPositionChanged, OnVolumeChanged);
    if (auto* vol = dynamic_cast<CEGUI::Scrollbar*>(W("Ingame/Vol"))) {
        // The stored fraction is scaled to the scroll range. For example, audiovol 0.5 with a
        // range of 100 gives position 50.
        vol->setScrollPosition(g_config.audiovol * (vol->getDocumentSize() - vol->getPageSize()));
        // With audio turned off, the slider, the game volume and the stored volume are all forced
        // to 0.
        if (g_config.useaudio == 0) {
            vol->setScrollPosition(0);
            SetGameVolume(0);
            g_config.audiovol = 0;
        }
    }

    // Block-list box.
    if (auto* box = dynamic_cast<CEGUI::ToggleButton*>(W("Ingame/AddToBlack"))) {
        int32_t seat = 0;
        if (BlockListTarget(&seat)) {
            // The selection is set before the handler is subscribed, so this initial state does
            // not run OnBlackListClick.
            box->setSelected(IsBlackListed(g_gameRoster.seatUserIds[seat]));
            box->subscribeEvent(CEGUI::ToggleButton::EventSelectStateChanged,
                                CEGUI::Event::Subscriber(OnBlackListClick));
            box->show();
        } else {
            box->hide();
        }
    }

    const int32_t seats = SeatCount();
    for (int32_t i = 0; i < seats; ++i) {
        {
            std::lock_guard<std::mutex> lock(g_seatInfoLock);
            g_ingame.seatInfoId[i] = g_gameRoster.seatUserIds[i];
            g_ingame.seatInfo[i].userId = 0xFFFFFFFFu;
        }
        const uint32_t index = uint32_t(i);
        // The context carries the seat index, which OnSeatUserInfo reads back as
        // ContextWord(context, 1).
        const std::vector<uint8_t> context = MakeContextBlob(&index, 4);
        GetUserInfo(g_ingame.seatInfoId[i], OnSeatUserInfo, context.data());
    }

    // 0xFF per seat means no player slot until OnGameState copies in the live map and refreshes
    // the panels.
    std::memset(g_ingame.seatMapSnapshot, 0xFF, sizeof g_ingame.seatMapSnapshot);
    // Ping averaging starts over, and ReportPings again needs kPingReportSamples fresh samples per
    // seat.
    std::memset(g_ingame.pingSamples, 0, sizeof g_ingame.pingSamples);
    g_ingame.panel1Participant = 0;
    g_ingame.panel2Participant = 1;
    g_ingame.ownPanelParticipant = g_ownSeat.load();
    // Makes the first OnGameState call choose the initial panel participants.
    g_ingame.firstStateCall = 1;

    SetGameStateCallback(OnGameState);
    SetConnectProgressCallback(OnConnectProgress);

    root->subscribeEvent(CEGUI::Window::EventMouseMove, CEGUI::Event::Subscriber(OnMouseMove));
    root->subscribeEvent(CEGUI::Window::EventKeyDown, CEGUI::Event::Subscriber(OnKeyDown));
    root->activate();

    // A stake room starts clean. The shared room state is zeroed under the net lock, and the local
    // copy shows all values, kGameStateValues of them, as zero.
    if (StakeRoom()) {
        LockNet();
        g_roomGameState.roundCounter = 0;
        g_roomGameState.state = 0;
        UnlockNet();
        g_ingame.serverRoundCounter = 0;
        // 0xFFFFFFFF is the round counter captured at round end until a round ends.
        // StakeReportStep returns before it compares it while roundSettled is 1.
        g_ingame.roundCounterAtEnd = 0xFFFFFFFFu;
        g_ingame.serverState = 0;
        g_ingame.serverFlag = 0;
        g_ingame.serverEndFlag = 0;
        g_ingame.serverValueCount = kGameStateValues;
        // Nothing is pending, so StakeReportStep does nothing until SettleStakeRound clears this
        // flag.
        g_ingame.roundSettled = 1;
        std::memset(g_ingame.serverValues, 0, sizeof g_ingame.serverValues);
        std::memset(g_ingame.roundTotals, 0, sizeof g_ingame.roundTotals);
        ShowStakeTotals();
    }

    const CEGUI::Vector2f cursor = CursorPosition();
    // The throttle starts from the current cursor, and RedrawRateHook consults it afterwards.
    StartRedrawThrottle(g_ingame.throttle, cursor.d_x, cursor.d_y, platform::TickCount());
    SetRedrawRateHook(Ingame::RedrawRateHook);

    // Removing before adding keeps a reopened window from registering the timer twice.
    RemoveTimer(UpdateIngameState, 0);
    AddTimer(UpdateIngameState, 0, 500, 0, 0);
    // Clears the fresh and in-flight bits, and starts the tick count so the first tick starts a
    // chat sync.
    g_ingame.freshBits = 0;
    g_ingame.updateTick = 0;
    g_ingame.pendingBits = 0;

    g_ingame.gameOnlyView = 0;
    SetGameOnlyView(0);
    // The viewport is reset first, then set from the pixel offsets of GameRect. Only the offset
    // parts of its position and size are used; the scale parts are ignored.
    SetGameViewport(0, 0, 0, 0, 0);
    if (CEGUI::Window* rect = W("Ingame/GameRect")) {
        const CEGUI::UVector2 pos = rect->getPosition();
        const CEGUI::USize size = rect->getSize();
        SetGameViewport(int32_t(pos.d_x.d_offset), int32_t(pos.d_y.d_offset), int32_t(size.d_width.d_offset),
                        int32_t(size.d_height.d_offset), 1);
    }

    // The chat box also gets OnKeyDown, so Enter, Escape and Tab work while it has focus.
    Subscribe("Ingame/ChatMsg", CEGUI::Window::EventKeyDown, OnKeyDown);
    Subscribe("Ingame/MsgPrePage", clicked, OnOlderPage);
    Subscribe("Ingame/MsgNxtPage", clicked, OnNewerPage);
    g_ingame.chatPage = kNewestChatPage;
    // The paging controls stay hidden until room chat is selected on the call below.
    ShowPagingControls(false);

    Subscribe("Ingame/MsgSelect/IM", CEGUI::Window::EventMouseClick, OnImSelected);
    // Keeps the IM radio's own text so BlinkImLabel can restore it. The zeroed buffer and a copy
    // of size minus 1 keep it NUL-terminated even when the text is truncated.
    std::memset(g_ingame.imLabel, 0, sizeof g_ingame.imLabel);
    if (CEGUI::Window* im = W("Ingame/MsgSelect/IM")) {
        const CEGUI::String label = im->getText();
        std::strncpy(g_ingame.imLabel, label.c_str(), sizeof g_ingame.imLabel - 1);
    }
    Subscribe("Ingame/MsgSelect/Room", CEGUI::Window::EventMouseClick, OnRoomSelected);
    // Runs OnRoomSelected, which needs the subscription on the line above. It shows the paging
    // controls and loads the newest room chat page.
    FireSelect("Ingame/MsgSelect/Room");

    CreateImWindows(FindWindow("Ingame/IMChat/IMList"), FindWindow("Ingame/IMChat/IMCtrl"),
                    FindWindow("Ingame/IMChat/IMChatBox"), nullptr, BlinkImLabel, 1);

    // Resets the kof97 round count and the upload serial used by OnGameState, and stops any
    // countdown.
    g_ingame.kof97RoundsSeen = 0;
    g_ingame.gameDataSerial = 0;
    g_ingame.exitCountdown = -1;

    // Tournament games disable Exit. OnKeyDown also ignores Escape in tournaments.
    if (Tournament())
        if (CEGUI::Window* exit = W("Ingame/Exit")) exit->setEnabled(false);
}

void CloseIngameWindow() {
    // Stops the setup dialog and both timers before the window goes away.
    CloseGameSetupWindow();
    g_liveMain.loopMode = kLoopGui;
    RemoveTimer(UpdateIngameState, 0);
    RemoveTimer(IngameExitCountdown, 0);

    // Fills the match statistics from the last game-state and stats copies taken in OnGameState.
    FillMatchStatistics(g_ingame.stateCopy.readerInstalled, int16_t(g_ingame.stateCopy.kind), SeatCount(),
                        g_ingame.statsCopy);

    Ingame::ReportPings();

    // A countdown runs instead of closing at once when the connection broke (round state 2), when
    // a session result is pending, or when the stake server ended the game.
    const bool countdown = g_ingame.stateCopy.roundState == 2 || g_lastSessionResult != 0 ||
                           (StakeRoom() && g_ingame.serverEndFlag != 0);
    if (!countdown) {
        CloseSequence();
    } else {
        // IngameExitCountdown decrements before it shows anything. Ticks one to five show 5 down
        // to 1, and tick six reaches 0 and closes.
        g_ingame.exitCountdown = 6;
        if (CEGUI::Window* box = W("Ingame/MsgBox")) box->show();
        AddTimer(IngameExitCountdown, 0, 1000, 0, 0);
    }

    // A session that ended with result 0 keeps its save-state buffer. Otherwise the buffer is
    // freed unless keepSaveState was already set.
    if (g_lastSessionResult == 0 && GetSaveStateBuffer() != nullptr) g_gameRoster.keepSaveState = 1;
    if (g_gameRoster.keepSaveState == 0) FreeSaveStateBuffer();
}

void IngameExitCountdown(TimerArg) {
    // Returns at once when no countdown is running.
    if (g_ingame.exitCountdown < 0) return;
    try {
        g_ingame.exitCountdown -= 1;
        if (g_ingame.exitCountdown == 0) {
            // In tournaments, state 91 is reported before the window closes.
            if (Tournament()) ReportGameState(91);
            RemoveTimer(IngameExitCountdown, 0);
            g_ingame.exitCountdown = -1;
            CloseSequence();
            return;
        }
        std::string text;
        // Picks the text: a broken connection when there is no session result and round state is
        // 2, a stake end reason when the server set a flag, and otherwise the stored session error
        // text.
        if (g_lastSessionResult == 0 && g_ingame.stateCopy.roundState == 2) {
            text = Format("网络连接中断 游戏将在%d秒后退出...", g_ingame.exitCountdown);
        } else if (StakeRoom() && g_ingame.serverEndFlag != 0) {
            static const char* const reasons[] = {"结果不一致", "对方用户掉线", "其中一方铜板不足", "服务器提交错误"};
            const int flag = g_ingame.serverEndFlag;
            // Flags 1 to 4 index the reasons table, and any other flag gets the fallback text.
            const char* reason = flag >= 1 && flag <= 4 ? reasons[flag - 1] : "未知错误";
            text = Format("%s 将在%d秒后退出...", reason, g_ingame.exitCountdown);
        } else {
            size_t n = 0;
            while (n < kSessionErrorUnits && g_lastSessionError[n]) ++n;
            text = Format("%s 将在%d秒后退出...", U16ToUtf8(std::u16string(g_lastSessionError, n)).c_str(),
                          g_ingame.exitCountdown);
        }
        // A missing MsgBox throws here, which falls into the catch below.
        CEGUI::Window& box = Required("Ingame/MsgBox");
        SetTextIfChanged(&box, CeguiText(text.c_str()));
        if (StakeRoom()) {
            // Each countdown tick in a stake room settles any unsettled round and refreshes the
            // totals.
            SettlePendingRound();
            Ingame::ShowStakeTotals();
        }
    } catch (...) {
        // Stopping the countdown alone would leave the window over an ended session with
        // nothing that closes it: close now.
        g_ingame.exitCountdown = -1;
        RemoveTimer(IngameExitCountdown, 0);
        try {
            CloseSequence();
        } catch (const CEGUI::Exception& e) {
            LogException(e.getMessage(), " IngameExitCountdown() in game");
        } catch (...) {
            LogException("unknown Error", " IngameExitCountdown() in game");
        }
    }
}

void UpdateIngameState(TimerArg) {
    try {
        // Ticks 0, 10, 20 and so on start a room chat sync. In stake rooms with no report in
        // flight they also send a 255 poll.
        if (g_ingame.updateTick % 10 == 0) {
            NetSyncRoomChat(0, Ingame::UpdateCB, Context(Ingame::kRoomPollKind).data(), 0, kDefaultTimeout);
            if (StakeRoom() && !(g_ingame.pendingBits & 2)) {
                NetReportGameState(255, 0, Ingame::UpdateCB, Context(Ingame::kGameStateKind).data(), 0,
                                   kDefaultTimeout);
                g_ingame.pendingBits |= 2;
            }
        }
        g_ingame.updateTick += 1;
        // Runs every tick, so a settled outcome is reported without waiting for the 10-tick sync.
        if (StakeRoom()) StakeReportStep();
        // The counter has already been incremented, so % 10 == 0 matches the tick after each sync.
        // The error line also clears whenever fresh answers arrive from tick 10 on.
        if ((g_ingame.freshBits != 0 && g_ingame.updateTick >= 10) || g_ingame.updateTick % 10 == 0) {
            if (CEGUI::Window* w = W("Ingame/ErrorMsg")) w->setText("");
            if (CEGUI::Window* w = W("Ingame/ObCount")) w->show();
        }

        uint32_t pageCount = 0;
        std::u16string page;
        // All data shared with the network layer is copied under the lock, and the GUI is updated
        // only after UnlockNet.
        LockNet();
        if (g_ingame.freshBits & 1) {
            GetRoomChatPageCount(&pageCount);
            page = PageText();
        }
        if (StakeRoom() && (g_ingame.freshBits & 2)) {
            g_ingame.serverRoundCounter = g_roomGameState.roundCounter;
            g_ingame.serverState = int8_t(g_roomGameState.state);
            g_ingame.serverFlag = int8_t(g_roomGameState.flag);
            // valueCount is capped at kGameStateValues, while all the value slots are copied
            // regardless of the count.
            g_ingame.serverValueCount = int16_t(std::min<uint32_t>(g_roomGameState.valueCount, kGameStateValues));
            for (size_t i = 0; i < kGameStateValues; ++i) g_ingame.serverValues[i] = int32_t(g_roomGameState.values[i]);
        }
        UnlockNet();

        if (g_ingame.freshBits & 1) {
            g_ingame.freshBits &= ~1u;
            UpdatePageNumber(pageCount);
            // Only the newest-page view follows incoming chat. ChatFollowScroll gets the old
            // position, the old end and the new end, and returns the position to restore.
            if (g_ingame.chatPage == kNewestChatPage) {
                CEGUI::Scrollbar* bar = ChatScrollbar();
                const float p = bar ? bar->getScrollPosition() : 0;
                const float m = bar ? bar->getDocumentSize() - bar->getPageSize() : 0;
                SetTextIfChanged(W("Ingame/ChatMsg"), CeguiText(page));
                if (bar) bar->setScrollPosition(ChatFollowScroll(p, m, bar->getDocumentSize() - bar->getPageSize()));
                if (CEGUI::Window* state = W("Ingame/GameState")) {
                    const std::string status = state->getText().c_str();
                    // ObCount shows the game-state text followed by the watcher count.
                    SetText("Ingame/ObCount", status + Format("[%d人观看]", int(g_uploadState.watcherCount)));
                }
                if (W("Ingame/RoomNumber")) SetText("Ingame/RoomNumber", Format("[房间号%x]", unsigned(g_roomId.load())));
            }
        }
        if (StakeRoom() && (g_ingame.freshBits & 2)) {
            g_ingame.freshBits &= ~2u;
            // Server state 3 ends the game. Its flag becomes the end flag, which makes
            // CloseIngameWindow start the countdown when it is nonzero.
            if (g_ingame.serverState == 3) {
                g_ingame.serverEndFlag = g_ingame.serverFlag;
                RequestSessionStop();
            }
        }
    } catch (const CEGUI::Exception& e) {
        LogException(e.getMessage(), " UpdateIngameState() in game");
    } catch (...) {
        LogException("unknown Error", " UpdateIngameState() in game");
    }
}

namespace Ingame {

void UpdateCB(uint32_t result, const uint8_t* context) {
    // A null context, such as OnSend's, or a short one gives kind 0xFFFFFFFF. That kind takes the
    // generic path, which only shows errors.
    const uint32_t kind = context && ContextWord(context, 0) >= 4 ? ContextWord(context, 1) : 0xFFFFFFFFu;
    TimerCallback task = kind == kRoomPollKind ? InjectRoomPollResult
                         : kind == kGameStateKind ? InjectGameStateResult
                                                  : InjectUpdateCBResult;
    // The result is handed to a timer task chosen by kind, so the GUI and state updates happen in
    // a timer callback rather than in the network callback.
    AddTimer(task, result, 1, 1, 0);
}

void InjectRoomPollResult(TimerArg result) {
    // A successful chat poll sets fresh bit 1, which UpdateIngameState consumes by refreshing the
    // chat.
    if (result == 0) g_ingame.freshBits |= 1;
    InjectUpdateCBResult(result);
}

void InjectGameStateResult(TimerArg result) {
    // Success sets fresh bit 2. The in-flight bit clears either way, so StakeReportStep and the
    // poll can send again.
    if (result == 0) g_ingame.freshBits |= 2;
    g_ingame.pendingBits &= ~2u;
    InjectUpdateCBResult(result);
}

void InjectUpdateCBResult(TimerArg result) {
    try {
        // Any nonzero result shows the current result text on the error line.
        if (result != 0) ShowError(GetResultText());
    } catch (const CEGUI::Exception& e) {
        LogException(e.getMessage(), " InjectUpdateCBResult() in game");
    } catch (...) {
        LogException("unknown Error", " InjectUpdateCBResult() in game");
    }
}

void OnSeatUserInfo(uint32_t result, const uint8_t* context, UserInfo record) {
    // Requires the four-byte seat index written by CreateIngameWindow.
    if (!context || ContextWord(context, 0) < 4) return;
    const uint32_t seat = ContextWord(context, 1);
    if (seat >= uint32_t(kIngameSeats)) return;
    std::lock_guard<std::mutex> lock(g_seatInfoLock);
    // Answers for an id other than the one last requested for this seat are stale and are dropped.
    // A failure marks the record invalid.
    if (g_ingame.seatInfoId[seat] != record.userId) return;
    if (result == 0)
        g_ingame.seatInfo[seat] = record;
    else
        g_ingame.seatInfo[seat].userId = 0xFFFFFFFFu;
}

// No bounds check: seat must be below kIngameSeats. ShowPlayerPanel passes only indexes in
// 0..SeatCount()-1.
UserInfo SeatInfo(int seat) {
    std::lock_guard<std::mutex> lock(g_seatInfoLock);
    return g_ingame.seatInfo[seat];
}

uint8_t RedrawRateHook() {
    // Returns 1 while playing or while the chat input is active. Otherwise the throttle decides
    // from the cursor position and the current tick.
    if (g_playMode != 0) return 1;
    if (CEGUI::Window* input = W("Ingame/MsgToSend"))
        if (input->isActive()) return 1;
    const CEGUI::Vector2f cursor = CursorPosition();
    return RedrawThrottleActive(g_ingame.throttle, cursor.d_x, cursor.d_y, platform::TickCount()) ? 1 : 0;
}

bool OnMouseMove(const CEGUI::EventArgs& args) {
    const auto& mouse = static_cast<const CEGUI::MouseEventArgs&>(args);
    // The cursor is shown again when the throttle reports the move. The event always counts as
    // handled.
    if (RedrawThrottleMove(g_ingame.throttle, mouse.position.d_x, mouse.position.d_y, platform::TickCount()))
        if (CEGUI::System* system = CEGUI::System::getSingletonPtr())
            system->getDefaultGUIContext().getMouseCursor().show();
    return true;
}

void BlinkImLabel(uint8_t on) {
    // on = 1 blanks the label and 0 restores the saved text, so alternating calls from the IM code
    // make it blink.
    if (CEGUI::Window* im = W("Ingame/MsgSelect/IM")) im->setText(on ? CEGUI::String() : CeguiText(g_ingame.imLabel));
}

bool OnSend(const CEGUI::EventArgs&) {
    CEGUI::Window* input = W("Ingame/MsgToSend");
    if (!input) return true;
    const CEGUI::String typed = input->getText();
    // A message of bad length shows the error in the ObCount spot and drops the typed text.
    if (!ChatSendLengthOk(typed.length())) {
        if (CEGUI::Window* w = W("Ingame/ErrorMsg")) w->setText(CeguiText(u"发送消息长度错误"));
        if (CEGUI::Window* w = W("Ingame/ObCount")) w->hide();
        DeactivateInput();
        return true;
    }
    const std::u16string text = WideText(typed);
    // IM messages clear the input only when SendImMessage returns 0. The input stays active, so
    // the user can keep typing.
    if (g_ingame.chatTarget == 2) {
        if (SendImMessage(text.c_str()) == 0) input->setText("");
        return true;
    }
    // Room chat is sent with a null context, so UpdateCB only reports errors for it.
    NetSendRoomChat(text.c_str(), 0, UpdateCB, nullptr, 0, kDefaultTimeout);
    uint32_t count = 0;
    std::u16string page;
    LockNet();
    // Jumps to the newest page and reads it right away under the net lock, so the view moves there
    // before the server answers.
    g_ingame.chatPage = kNewestChatPage;
    ReadRoomChatPage(kNewestChatPage);
    GetRoomChatPageCount(&count);
    page = PageText();
    UnlockNet();
    UpdatePageNumber(count);
    DeactivateInput();
    SetTextIfChanged(W("Ingame/ChatMsg"), CeguiText(page));
    ScrollChatToEnd();
    // A follow-up poll with the poll context sets fresh bit 1 once the server answers, so the sent
    // line appears when the server's copy arrives.
    NetSyncRoomChat(0, UpdateCB, Context(kRoomPollKind).data(), 0, kDefaultTimeout);
    return true;
}

bool OnOlderPage(const CEGUI::EventArgs&) {
    ShowChatPage(true);
    return true;
}

bool OnNewerPage(const CEGUI::EventArgs&) {
    ShowChatPage(false);
    return true;
}

bool OnRoomSelected(const CEGUI::EventArgs&) {
    // The radio states are set explicitly, because the selection may also come from FireSelect or
    // Right Ctrl. chatTarget is 1 for room chat and 2 for IM.
    if (auto* room = dynamic_cast<CEGUI::RadioButton*>(W("Ingame/MsgSelect/Room"))) room->setSelected(true);
    if (auto* im = dynamic_cast<CEGUI::RadioButton*>(W("Ingame/MsgSelect/IM"))) im->setSelected(false);
    g_ingame.chatTarget = 1;
    if (CEGUI::Window* chat = W("Ingame/ChatMsg")) chat->show();
    ShowBlockListBox();
    if (CEGUI::Window* panes = W("Ingame/IMChat")) panes->hide();
    SetImChatActive(0);
    ShowImList(0);
    BlinkImLabel(0);
    ShowPagingControls(true);
    g_ingame.chatPage = kNewestChatPage;
    // Runs OnNewerPage from the newest-page marker, which loads and shows the current room chat
    // page.
    FireClick("Ingame/MsgNxtPage");
    return true;
}

bool OnImSelected(const CEGUI::EventArgs&) {
    if (auto* room = dynamic_cast<CEGUI::RadioButton*>(W("Ingame/MsgSelect/Room"))) room->setSelected(false);
    if (auto* im = dynamic_cast<CEGUI::RadioButton*>(W("Ingame/MsgSelect/IM"))) im->setSelected(true);
    g_ingame.chatTarget = 2;
    if (CEGUI::Window* chat = W("Ingame/ChatMsg")) chat->hide();
    if (CEGUI::Window* box = W("Ingame/AddToBlack")) box->hide();
    if (CEGUI::Window* panes = W("Ingame/IMChat")) panes->show();
    SetImChatActive(1);
    ShowImList(1);
    BlinkImLabel(0);
    ShowPagingControls(false);
    return true;
}

void ToggleGameOnly() {
    // Ignored in the GUI loop mode and while the setup dialog is open.
    if (g_liveMain.loopMode == kLoopGui || IsGameSetupWindowOpen()) return;
    // Switches to room chat before entering the game-only view.
    if (!g_ingame.gameOnlyView) FireSelect("Ingame/MsgSelect/Room");
    // The flag is passed by pointer to ToggleGameOnlyView.
    ToggleGameOnlyView(&g_ingame.gameOnlyView);
}

bool OnKeyDown(const CEGUI::EventArgs& args) {
    const auto& key = static_cast<const CEGUI::KeyEventArgs&>(args);
    // Handled keys return true so CEGUI treats them as consumed. Any other key returns false.
    switch (key.scancode) {
    case kScanEnter:
        // Enter moves focus to the chat input, takes the keyboard from the game and opens the IME,
        // except in the game-only view.
        if (!g_ingame.gameOnlyView) {
            if (CEGUI::Window* input = W("Ingame/MsgToSend")) input->activate();
            EnableGameInput(0);
            OpenIme();
        }
        return true;
    case kScanEscape:
        // Escape goes through the Exit button's handler, so the exit locks in OnExit still apply.
        if (!Tournament() && !IsGameSetupWindowOpen()) FireClick("Ingame/Exit");
        return true;
    case kScanTab:
        ToggleGameOnly();
        return true;
    default:
        return false;
    }
}

bool OnInputKeyDown(const CEGUI::EventArgs& args) {
    const auto& key = static_cast<const CEGUI::KeyEventArgs&>(args);
    switch (key.scancode) {
    case kScanEnter:
        FireClick("Ingame/Send");
        return true;
    case kScanTab:
        ToggleGameOnly();
        // Entering the game-only view from the input also releases it, restoring game input.
        if (g_ingame.gameOnlyView) {
            if (CEGUI::Window* input = W("Ingame/MsgToSend")) input->deactivate();
            CloseIme();
            EnableGameInput(1);
        }
        return true;
    case kScanUp:
    case kScanDown:
        // Up and Down walk the IM contacts only in IM mode.
        if (!g_ingame.gameOnlyView && g_ingame.chatTarget != 1) {
            if (key.scancode == kScanUp)
                SelectPrevImContact();
            else
                SelectNextImContact();
        }
        return true;
    case kScanRightCtrl:
        // Right Ctrl flips between room chat and IM by clicking the other radio.
        if (!g_ingame.gameOnlyView) FireSelect(g_ingame.chatTarget == 1 ? "Ingame/MsgSelect/IM" : "Ingame/MsgSelect/Room");
        return true;
    default:
        return false;
    }
}

bool OnInputClick(const CEGUI::EventArgs&) {
    // Clicking the input in the normal view takes the keyboard for chat. In the game-only view the
    // input is deactivated instead.
    if (!g_ingame.gameOnlyView) {
        EnableGameInput(0);
        OpenIme();
    } else if (CEGUI::Window* input = W("Ingame/MsgToSend")) {
        input->deactivate();
    }
    return true;
}

bool OnVolumeChanged(const CEGUI::EventArgs&) {
    auto* vol = dynamic_cast<CEGUI::Scrollbar*>(W("Ingame/Vol"));
    if (!vol) return true;
    const float range = vol->getDocumentSize() - vol->getPageSize();
    // f is the slider fraction, clamped to 0..1, and a zero range gives 0. The game volume is
    // log10(1 + 9f): 0 gives 0, 1 gives 1, and 0.5 gives about 0.74.
    float f = range > 0 ? vol->getScrollPosition() / range : 0.0f;
    f = f < 0 ? 0 : f > 1 ? 1 : f;
    SetGameVolume(float(std::log10(1.0 + 9.0 * f)));
    // The linear fraction is stored, which CreateIngameWindow scales back into a slider position.
    g_config.audiovol = f;
    return true;
}

bool OnBlackListClick(const CEGUI::EventArgs&) {
    // Ignored in rooms with more than two seats. BlockListTarget also requires both seats taken.
    if (SeatCount() > 2) return true;
    auto* box = dynamic_cast<CEGUI::ToggleButton*>(W("Ingame/AddToBlack"));
    int32_t seat = 0;
    if (!box || !BlockListTarget(&seat)) return true;
    const uint32_t id = g_gameRoster.seatUserIds[seat];
    CEGUI::Window* error = W("Ingame/ErrorMsg");
    if (box->isSelected()) {
        const std::u16string name = Utf8ToU16(SeatName(seat));
        // A nonzero return from AddToBlackList selects the failure text.
        const bool full = AddToBlackList(id, name.c_str()) != 0;
        if (error) error->setText(CeguiText(full ? u"黑名单满，添加失败" : u"黑名单添加成功"));
    } else {
        RemoveFromBlackList(id);
        if (error) error->setText(CeguiText(u"黑名单删除成功"));
    }
    // ObCount is hidden so the message shows in its spot.
    if (CEGUI::Window* ob = W("Ingame/ObCount")) ob->hide();
    return true;
}

bool OnSetupGame(const CEGUI::EventArgs&) {
    CreateGameSetupWindow(kRoot);
    return true;
}

bool OnExit(const CEGUI::EventArgs&) {
    CEGUI::Window* exit = W("Ingame/Exit");
    // While a round is being played, while only watching, or while the stake exit lock holds, the
    // button is disabled instead of acting. OnGameState enables it again by state.
    if (g_ingame.stateCopy.roundState == 1 || !LocalHoldsSeat() || StakeExitLocked()) {
        if (exit) exit->setEnabled(false);
        return true;
    }
    RequestSessionStop();
    return true;
}

bool OnStepPlayer(const CEGUI::EventArgs& args) {
    // Decodes the window name: the "Nxt" prefix steps forward, and the last character picks panel
    // 1, panel 2 or, for anything else, the own panel.
    const CEGUI::String name = static_cast<const CEGUI::WindowEventArgs&>(args).window->getName();
    const int32_t n = SeatCount();
    if (n <= 0) return true;
    const std::string id = name.c_str();
    const bool next = id.compare(0, 3, "Nxt") == 0;
    int32_t* panel = id.back() == '1'   ? &g_ingame.panel1Participant
                     : id.back() == '2' ? &g_ingame.panel2Participant
                                        : &g_ingame.ownPanelParticipant;
    if (next) {
        *panel = ((*panel + 1) % n + n) % n;
    } else {
        *panel -= 1;
        // Wraps back by one n, so participant 0 goes to 3 with n = 4.
        if (*panel < 0) *panel += n;
    }
    if (panel == &g_ingame.panel1Participant)
        ShowPlayerPanel(*panel, "Ingame/Avatar1", "Ingame/Header1", "Ingame/Result1");
    else if (panel == &g_ingame.panel2Participant)
        ShowPlayerPanel(*panel, "Ingame/Avatar2", "Ingame/Header2", "Ingame/Result2");
    else
        ShowOwnPanel(*panel, "Ingame/MyGameState");
    return true;
}

void ReportPings() {
    uint32_t ids[kIngameSeats], times[kIngameSeats];
    int32_t count = 0;
    for (int32_t i = 0; i < SeatCount(); ++i) {
        // Skips seats with no positive user id, no name, or fewer than kPingReportSamples averaged
        // samples.
        if (int32_t(g_gameRoster.seatUserIds[i]) <= 0 || g_gameRoster.seatNames[i][0] == 0) continue;
        if (g_ingame.pingSamples[i] < kPingReportSamples) continue;
        ids[count] = g_gameRoster.seatUserIds[i];
        times[count] = uint32_t(g_gameRoster.seatPing[i]);
        ++count;
    }
    // Sends the averaged pings kept in seatPing, and only when at least one seat qualifies.
    if (count > 0) NetReportPings(count, ids, times, 0, nullptr, nullptr, 0, kDefaultTimeout);
}

// ---- Game-state callback and panels.

int32_t StakeRoundOutcome(const GameStateRecord& previous, const GameStateRecord& current) {
    // -1 means no round ended: the record is unchanged, the match is not versus, or the state did
    // not just leave round state 1.
    if (std::memcmp(&previous, &current, sizeof current) == 0) return -1;
    if (current.kind != kMatchVersus) return -1;
    if (previous.roundState != 1 || current.roundState == 1) return -1;
    const VersusSeat* a = previous.versus;
    const VersusSeat* b = current.versus;
    // Each side's wins must equal the other side's losses, both before and after the round.
    // Otherwise the outcome is 254.
    const bool consistent = a[0].wins == a[1].losses && a[0].losses == a[1].wins && b[0].wins == b[1].losses &&
                            b[0].losses == b[1].wins;
    if (!consistent) return 254;
    // Unsigned loss deltas. For example, losses {2, 3} before and {2, 4} after give lost1 = 1,
    // which returns 0. No new loss returns 2, and a decrease wraps to a large delta and returns
    // 254.
    const uint32_t lost0 = b[0].losses - a[0].losses, lost1 = b[1].losses - a[1].losses;
    if (lost0 == 0 && lost1 == 0) return 2;
    if (lost1 == 1 && lost0 == 0) return 0;
    if (lost0 == 1 && lost1 == 0) return 1;
    return 254;
}

void SettleStakeRound(const GameStateRecord& previous, const GameStateRecord& current) {
    const int32_t outcome = StakeRoundOutcome(previous, current);
    if (outcome < 0) return;
    // Opens a pending round for StakeReportStep, resets its attempt count and captures the server
    // round counter. It also starts the exit lock timer.
    g_ingame.roundSettled = 0;
    g_ingame.roundOutcome = outcome;
    g_ingame.reportAttempts = 0;
    g_ingame.roundCounterAtEnd = g_ingame.serverRoundCounter;
    g_ingame.roundEndTick = platform::TickCount();
}

void ShowStakeTotals() {
    // Each side shows its last server value and its running total, from entries 0 and 1.
    SetText("Ingame/GamingResult1", Format("上局：%d 累计：%d", g_ingame.serverValues[0], g_ingame.roundTotals[0]));
    SetText("Ingame/GamingResult2", Format("上局：%d 累计：%d", g_ingame.serverValues[1], g_ingame.roundTotals[1]));
}

std::string RoundTripText(uint32_t kind, const NetSyncStatus& slot, int32_t playerCount, int32_t seatCount) {
    const int32_t local = slot.localSlot;
    // Clamps the seat count the same way SeatCount does.
    const int32_t n = seatCount < 0 ? 0 : seatCount > kIngameSeats ? kIngameSeats : seatCount;
    const auto mark = [](char c) { return Format("   %c ms", c); };
    const auto time = [](uint32_t ms, char c) { return Format("%4d%cms", int(ms), c); };
    const bool localSeat = local < kIngameSeats && int32_t(slot.playerSlotBySlot[local]) < playerCount;
    if (kind == kMatchVersus) {
        // A local user who is not seated gets the '-' mark.
        if (!localSeat) return mark('-');
        // In versus, the opponent is whichever seat holds the other of player slots 0 and 1.
        const uint8_t opponent = slot.playerSlotBySlot[local] == 0 ? 1 : 0;
        for (int32_t i = 0; i < n; ++i)
            if (slot.playerSlotBySlot[i] == opponent)
                return slot.rttBySlot[i] == kUnknownRtt ? mark('?') : time(slot.rttBySlot[i], ' ');
        return mark('?');
    }
    if (kind == kMatchCoop) {
        if (!localSeat) return mark('-');
        // In co-op, the largest known RTT among the other seated players is shown, with '+' when
        // some are unknown. For example, RTTs of 40 and 70 plus one unknown give "  70+ms".
        int32_t best = -1;
        bool unknown = false;
        for (int32_t i = 0; i < n; ++i) {
            if (i == local || int32_t(slot.playerSlotBySlot[i]) >= playerCount) continue;
            if (slot.rttBySlot[i] == kUnknownRtt)
                unknown = true;
            else if (int32_t(slot.rttBySlot[i]) > best)
                best = slot.rttBySlot[i];
        }
        if (best < 0) return mark('?');
        return time(uint32_t(best), unknown ? '+' : ' ');
    }
    return mark('?');
}

int32_t ConnectProgressValue(const uint32_t* progress, int32_t local, int32_t host, int32_t seatCount) {
    if (!progress) return 0;
    // The host shows the integer average over the other open seats, so progress values 50 and 100
    // give 75. Others show the host's own progress.
    if (local == host) {
        int64_t sum = 0;
        int32_t count = 0;
        for (int32_t i = 0; i < seatCount && i < kIngameSeats; ++i) {
            if (i == local || !IsSeatOpen(i)) continue;
            sum += progress[i];
            ++count;
        }
        return count ? int32_t(sum / count) : 0;
    }
    // An out-of-range host, like a null progress array, gives 0.
    return host >= 0 && host < kIngameSeats ? int32_t(progress[host]) : 0;
}

void OnConnectProgress(const uint32_t* progress, uint32_t done, int32_t local, int32_t host) {
    CEGUI::Window* box = W("Ingame/MsgBox");
    if (!box) return;
    // The box stays visible while done is 0.
    box->setVisible(done == 0);
    SetTextIfChanged(box, CeguiText(Format("网络同步中... %3d %%", ConnectProgressValue(progress, local, host, SeatCount())).c_str()));
}

// Any of the three window paths may be null to skip that part. OnGameState passes only the result
// window.
void ShowPlayerPanel(int32_t p, const char* avatar, const char* header, const char* result) {
    const int32_t n = SeatCount();
    if (p < 0 || p >= n) return;
    const int32_t players = GetCorePlayerCount();
    const bool open = IsSeatOpen(p);
    if (avatar) {
        if (CEGUI::Window* w = W(avatar)) {
            const UserInfo info = SeatInfo(p);
            const AvatarStyle& look = info.avatar;
            // Closed seats get avatar style kind 0xFF.
            CreateAvatarWindow(w, open ? look.styleKind : 0xFF, int16_t(look.style3), look.style1, look.style2,
                               int32_t(info.level.level));
        }
    }
    if (header) {
        std::string text = " [X]";
        if (open) {
            const uint8_t seat = g_ingame.seatMapSnapshot[p];
            // Open seats show their 1-based player slot, or "-P" when watching. The owner's seat
            // replaces the leading space with '!'. Closed seats keep "[X]".
            text = int32_t(seat) < players ? Format(" [%dP]", seat + 1) : std::string(" [-P]");
            if (g_gameRoster.seatFlags[p] & kSeatOwner) text[0] = '!';
        }
        SetText(header, text);
    }
    if (!result) return;
    const std::string name = PanelName(p);
    if (g_ingame.statsCopy.kind == kMatchVersus) {
        for (int32_t i = 0; i < n; ++i) {
            // The holders of slots 0 and 1 keep their previous values when no seat holds the slot
            // now.
            if (g_ingame.seatMapSnapshot[i] == 0) g_ingame.resultHolder1 = i;
            if (g_ingame.seatMapSnapshot[i] == 1) g_ingame.resultHolder2 = i;
        }
        const int32_t h1 = g_ingame.resultHolder1, h2 = g_ingame.resultHolder2;
        if (h1 >= 0 && h2 >= 0 && h1 < kIngameSeats && h2 < kIngameSeats && W("Ingame/Result")) {
            const VersusParticipantStats& s = g_ingame.statsCopy.versus[h1];
            // The head-to-head score is the slot-0 holder's wins and losses against the slot-1
            // holder.
            SetText("Ingame/Result", Format("1P %d:%d 2P", int(s.winsAgainst[h2]), int(s.lossesAgainst[h2])));
        }
        const VersusParticipantStats& own = g_ingame.statsCopy.versus[p];
        SetText(result, Format("%s\n胜：%d 负：%d", name.c_str(), int(own.wins), int(own.losses)));
    } else if (g_ingame.statsCopy.kind == kMatchCoop) {
        // Only a positive best gain moves resultHolder1. An out-of-range holder falls back to seat
        // 0.
        int64_t best = 0;
        for (int32_t i = 0; i < n; ++i)
            if (g_ingame.statsCopy.coop[i].bestGain > best) {
                best = g_ingame.statsCopy.coop[i].bestGain;
                g_ingame.resultHolder1 = i;
            }
        if (W("Ingame/Result")) {
            const int32_t h = g_ingame.resultHolder1 >= 0 && g_ingame.resultHolder1 < kIngameSeats ? g_ingame.resultHolder1 : 0;
            SetText("Ingame/Result", Format("最高分：%" PRId64, g_ingame.statsCopy.coop[h].bestGain));
        }
        SetText(result, Format("%s\n最高分：%" PRId64, name.c_str(), g_ingame.statsCopy.coop[p].bestGain));
    }
}

void ShowOwnPanel(int32_t p, const char* window) {
    const int32_t n = SeatCount();
    if (p < 0 || p >= n || !window) return;
    const int32_t players = GetCorePlayerCount();
    const std::string name = PanelName(p);
    // -1 when the seat holds no player slot.
    const int32_t seat = int32_t(g_ingame.seatMapSnapshot[p]) < players ? g_ingame.seatMapSnapshot[p] : -1;
    const int32_t own = g_ownSeat.load();
    const uint16_t rtt = g_ingame.slotCopy.rttBySlot[p];
    // Shows "-" for the own seat and "?" for an unknown RTT.
    const std::string t = p == own ? "-" : rtt == kUnknownRtt ? "?" : Format("%d", int(rtt));
    std::string text = Format("[%d/%d] (%sms)\n%s(%d)\n", p + 1, n, t.c_str(), name.c_str(),
                              int(g_gameRoster.seatUserIds[p]));
    const auto waiting = [&](uint32_t idle) {
        // Remaining seconds are (1920 - idle) / 60, clamped at 0. For example, idle 600 gives 22.
        int64_t left = (1920 - int64_t(idle)) / 60;
        return Format("等待%dP开始 [还剩%d秒]", seat + 1, int(left < 0 ? 0 : left));
    };
    if (g_ingame.statsCopy.kind == kMatchVersus) {
        const VersusParticipantStats& s = g_ingame.statsCopy.versus[p];
        if (seat >= 0) {
            const uint8_t other = seat == 0 ? 1 : 0;
            uint32_t w = 0, l = 0;
            // The head-to-head score comes from the seat holding the other player slot, and stays
            // 0:0 when no seat holds it.
            for (int32_t j = 0; j < n; ++j)
                if (g_ingame.seatMapSnapshot[j] == other) {
                    w = s.winsAgainst[j];
                    l = s.lossesAgainst[j];
                    break;
                }
            // Idle counts below 120 show the controlling line, and higher counts show the waiting
            // text.
            text += s.idleFrames < 120 ? Format("控制%dP中 胜:%d 负:%d\n", seat + 1, int(w), int(l)) : waiting(s.idleFrames);
        } else {
            text += Format("空闲 总计-胜:%d 负:%d", int(s.wins), int(s.losses));
        }
    } else if (g_ingame.statsCopy.kind == kMatchCoop) {
        const CoopParticipantStats& s = g_ingame.statsCopy.coop[p];
        if (seat >= 0)
            text += s.idleFrames < 120 ? Format("控制%dP中 本币分:%" PRId64 "\n", seat + 1, s.currentGain)
                                       : waiting(s.idleFrames);
        else
            text += Format("空闲 最高分:%" PRId64 " 经验:%d", s.bestGain, int(s.totalPlayFrames / 3600u));
    }
    SetText(window, text);
}

void RefreshPanels() {
    const int32_t n = SeatCount();
    const int32_t own = g_ownSeat.load();
    // In versus, the panels follow the seats holding slots 0 and 1, with seats 0 and 1 as
    // defaults.
    if (g_ingame.statsCopy.kind == kMatchVersus) {
        g_ingame.panel1Participant = 0;
        g_ingame.panel2Participant = 1;
        for (int32_t i = 0; i < n; ++i) {
            if (g_ingame.seatMapSnapshot[i] == 0) g_ingame.panel1Participant = i;
            if (g_ingame.seatMapSnapshot[i] == 1) g_ingame.panel2Participant = i;
        }
    } else if (g_ingame.statsCopy.kind == kMatchCoop) {
        g_ingame.panel1Participant = own;
        int32_t second = -1;
        // In co-op, the second panel takes the first other open seat with a positive best gain.
        // Failing that it takes seat 0 if seat 0 is open and not the own seat, then the first
        // other open seat. With none found it stays 0.
        for (int32_t i = 0; i < n && second < 0; ++i)
            if (i != own && IsSeatOpen(i) && g_ingame.statsCopy.coop[i].bestGain > 0) second = i;
        if (second < 0) {
            second = 0;
            if (second == own || !IsSeatOpen(0))
                for (int32_t i = 0; i < n; ++i)
                    if (i != own && IsSeatOpen(i)) {
                        second = i;
                        break;
                    }
        }
        g_ingame.panel2Participant = second;
    } else {
        g_ingame.panel1Participant = 0;
        g_ingame.panel2Participant = 1;
    }
    g_ingame.ownPanelParticipant = own;
    ShowPlayerPanel(g_ingame.panel1Participant, "Ingame/Avatar1", "Ingame/Header1", "Ingame/Result1");
    ShowPlayerPanel(g_ingame.panel2Participant, "Ingame/Avatar2", "Ingame/Header2", "Ingame/Result2");
    ShowOwnPanel(g_ingame.ownPanelParticipant, "Ingame/MyGameState");
}

void OnGameState(const GameStateRecord* state, const MatchSummary* summary, const MatchStats* stats,
                 const NetSyncStatus* slot, uint8_t stopping) {
    // A call with any null pointer is ignored.
    if (!state || !summary || !stats || !slot) return;
    // The stake settlement and the tournament progress report compare the previous copy with the
    // new state, so they must run before the copies below overwrite it.
    if (StakeRoom()) SettleStakeRound(g_ingame.stateCopy, *state);
    if (Tournament()) {
        ReportMatchProgress(g_ingame.stateCopy, *state);
        if (stopping) ReportMatchResult(*state);
    }
    g_ingame.stateCopy = *state;
    g_ingame.summaryCopy = *summary;
    g_ingame.statsCopy = *stats;
    g_ingame.slotCopy = *slot;
    const int32_t n = SeatCount();

    if (std::u16string(g_currentRomName) == u"kof97") {
        const VersusSeat& s0 = g_ingame.stateCopy.versus[0];
        // A change in seat 0's total round count means a round finished, and that triggers one
        // kof97 stats upload.
        const int32_t rounds = int32_t(s0.wins + s0.losses + s0.draws);
        if (rounds != g_ingame.kof97RoundsSeen) {
            g_ingame.kof97RoundsSeen = rounds;
            // The first call, with a null buffer, returns the packed size. The second fills the
            // buffer after a 4-byte little-endian serial.
            const uint32_t packed =
                PackKof97Stats(u"kof97", g_ingame.seatMapSnapshot, n, &g_ingame.statsCopy, nullptr);
            if (packed > 0) {
                std::vector<uint8_t> buffer;
                try {
                    buffer.resize(4 + size_t(packed));
                } catch (const std::bad_alloc&) {
                    // When the allocation fails, the upload is skipped.
                    buffer.clear();
                }
                if (!buffer.empty()) {
                    const uint32_t serial = g_ingame.gameDataSerial++;
                    for (int i = 0; i < 4; ++i) buffer[i] = uint8_t(serial >> (8 * i));
                    PackKof97Stats(u"kof97", g_ingame.seatMapSnapshot, n, &g_ingame.statsCopy, buffer.data() + 4);
                    NetUploadGameData(0, n, buffer.data(), int32_t(buffer.size()), 0, nullptr, nullptr, 0,
                                      int32_t(kGameDataTimeoutMs));
                }
            }
        }
    }

    if (Tournament() && g_matchFinished == 1) RequestSessionStop();

    const int32_t own = g_ownSeat.load();
    // The first call picks the initial panels: in co-op the own seat plus seat 1 (or seat 0 when
    // own is 0), otherwise seats 0 and 1.
    if (g_ingame.firstStateCall == 1) {
        g_ingame.firstStateCall = 0;
        if (g_ingame.stateCopy.kind == kMatchCoop) {
            g_ingame.panel1Participant = own;
            g_ingame.panel2Participant = own == 0 ? 1 : 0;
        } else {
            g_ingame.panel1Participant = 0;
            g_ingame.panel2Participant = 1;
        }
        g_ingame.ownPanelParticipant = own;
    }

    g_ingame.stateCallCount += 1;
    // Only every tenth call, or a stopping call, refreshes the GUI. Starting from -1, those are
    // calls 1, 11, 21 and so on.
    if (g_ingame.stateCallCount % 10 != 0 && !stopping) return;

    // Compares only the first n slot entries. The whole map is copied, and the panels are rebuilt
    // when they differ.
    if (std::memcmp(g_ingame.slotCopy.playerSlotBySlot, g_ingame.seatMapSnapshot, size_t(n)) != 0) {
        std::memcpy(g_ingame.seatMapSnapshot, g_ingame.slotCopy.playerSlotBySlot, sizeof g_ingame.seatMapSnapshot);
        RefreshPanels();
    }

    CEGUI::Window* exit = W("Ingame/Exit");
    const bool seated = LocalHoldsSeat();
    const char* status = nullptr;
    // Sets the status text and the Exit enablement by round state. State 1 locks Exit, state 0
    // enables it only for seated users outside the stake lock, and state 2 enables it. Other
    // states leave both unchanged.
    switch (g_ingame.stateCopy.roundState) {
    case 1:
        status = seated ? "对战中" : "观战中";
        if (exit) exit->setEnabled(false);
        break;
    case 0:
        if (seated) {
            status = "准备中";
            if (exit) exit->setEnabled(!StakeExitLocked());
        } else {
            status = "观战中";
            if (exit) exit->setEnabled(false);
        }
        break;
    case 2:
        status = "连接中断";
        if (exit) exit->setEnabled(true);
        break;
    default:
        break;
    }
    if (status) SetText("Ingame/GameState", status);

    ShowPlayerPanel(g_ingame.panel1Participant, nullptr, nullptr, "Ingame/Result1");
    ShowPlayerPanel(g_ingame.panel2Participant, nullptr, nullptr, "Ingame/Result2");
    ShowOwnPanel(g_ingame.ownPanelParticipant, "Ingame/MyGameState");

    SetText("Ingame/Ping", RoundTripText(g_ingame.stateCopy.kind, g_ingame.slotCopy, GetCorePlayerCount(), n));

    const uint8_t local = g_ingame.slotCopy.localSlot;
    for (int32_t i = 0; i < n; ++i) {
        const uint16_t rtt = g_ingame.slotCopy.rttBySlot[i];
        // Skips the local seat, unknown or high RTTs, and seats that already have 0x8000 samples.
        if (i == local || rtt == kUnknownRtt || rtt >= 0x8000 || g_ingame.pingSamples[i] >= 0x8000) continue;
        const uint32_t avg = uint32_t(g_gameRoster.seatPing[i]);
        // Running average: new = (avg * k + rtt) / (k + 1). For example, avg 40 over k = 3 samples
        // with rtt 60 gives (120 + 60) / 4 = 45.
        g_gameRoster.seatPing[i] = int32_t((avg * g_ingame.pingSamples[i] + rtt) / (g_ingame.pingSamples[i] + 1));
        g_ingame.pingSamples[i] += 1;
    }
}

}  // namespace Ingame
